// Headers of the tests of component libraries built on the framework, compiled once (see cmake/qz.cmake).
#pragma once

#include "components.h"
#include "tests.h"

#include "registry/classes.h"
#include "registry/regvalue.h"
#include "testing/itemreader.h"
#include "testing/sandbox.h"
