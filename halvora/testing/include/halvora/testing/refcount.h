// The reference count of a COM object as its own AddRef and Release report it, for tests of who holds what.
#pragma once

#include "com/unknown.h"

namespace qz::testing {

// The object's count now (an AddRef and a Release, so the count is left as it was).
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace qz::testing
