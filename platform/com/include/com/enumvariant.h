// IEnumVARIANT, the enumeration of automation collections, and an implementation over a list of values.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"

#include <vector>

QZ_INTERFACE(IEnumVARIANT, IUnknown, "00020404-0000-0000-C000-000000000046") {
  // Copies up to celt values into rgVar (whose entries the caller then owns and clears): S_OK when celt were
  // delivered, S_FALSE when the end came first. pCeltFetched may be null.
  virtual HRESULT Next(ULONG celt, VARIANT * rgVar, ULONG * pCeltFetched) = 0;
  // S_FALSE when the end came before celt values were skipped.
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  // A second enumeration over the same values, at the same position.
  virtual HRESULT Clone(IEnumVARIANT * *ppEnum) = 0;
};
using LPENUMVARIANT = IEnumVARIANT*;

namespace qz {

// An enumeration over items (taken over; clones share them).
HRESULT CreateEnumVariant(std::vector<Variant> items, IEnumVARIANT** out);

}  // namespace qz
