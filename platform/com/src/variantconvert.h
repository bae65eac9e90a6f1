// The conversion rules behind VariantChangeType (variantconvert.cpp).
#pragma once

#include "com/variant.h"

#include <cstdint>

namespace qz::variantconvert {

// Converts a non-BYREF variant to vt (which differs from v.vt) into the empty variant out.
HRESULT Convert(const VARIANT& v, VARTYPE vt, uint16_t flags, VARIANT* out);

}  // namespace qz::variantconvert
