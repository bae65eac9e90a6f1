// The standard headers most of the tree includes, compiled once per set of compiler flags (see cmake/qz.cmake).
// Every file still includes what it uses: a plain build (no QZ_PCH) compiles each file on its own includes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
