// Registering a deliverable of the build tree (build/lib) as its installer would, for tests that create its
// classes through the registry.
#pragma once

#include "base/hresult.h"
#include "testing/sandbox.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace qz::testing {

// Loads build/lib/<name>.so and runs its DllRegisterServer; a failure is the test's.
inline void RegisterLibrary(const std::string& name) {
  void* library = dlopen((BinDir() + "/../lib/" + name + ".so").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto do_register = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(do_register, nullptr) << name;
  ASSERT_EQ(S_OK, do_register()) << name;
}

}  // namespace qz::testing
