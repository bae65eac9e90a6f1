// Every kernel-object call of the platform layer in one include.
#pragma once

#include "kernel/criticalsection.h"
#include "kernel/debugger.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/interlocked.h"
#include "kernel/mutex.h"
#include "kernel/process.h"
#include "kernel/semaphore.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
