// Headers of the test programs, compiled once (see cmake/qz.cmake).
#pragma once

#include "std.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
