// What the data-access tests share.
#pragma once

#include "com/variant.h"

namespace adotest {

// An optional argument left out, as a caller of the objects' methods passes it.
inline qz::Variant Missing() { return qz::Variant::Error(DISP_E_PARAMNOTFOUND); }

}  // namespace adotest
