// The module (library or program) that holds an address, by its load base.
#include "user/user.h"

#include <dlfcn.h>

HINSTANCE qz::user::ModuleOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}
