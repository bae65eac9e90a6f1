// Headers of the component libraries built on the framework, compiled once (see cmake/qz.cmake).
#pragma once

#include "std.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/marshal.h"
#include "com/object.h"
#include "com/objectmap.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "registry/registry.h"
