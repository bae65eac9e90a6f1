// Forwards to the shared test double in testing/ while test programs still reach it through this directory.
#pragma once

#include "testing/fakelogger.h"
