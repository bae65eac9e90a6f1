// Identity helpers of the component model.
#include "com/unknown.h"

namespace qz {

bool IsSameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  ComPtr<IUnknown> ua, ub;
  if (FAILED(a->QueryInterface(&ua))) return false;
  if (FAILED(b->QueryInterface(&ub))) return false;
  return ua.Get() == ub.Get();
}

}  // namespace qz
