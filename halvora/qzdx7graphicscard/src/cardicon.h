// The card window's icon: resource 203 of this library, a 32 x 32 image made in code.
#pragma once

#include "user/user.h"

namespace qzdx7 {

inline constexpr WORD kCardIconResource = 203;

// This library, as the module LoadImageW finds the icon in.
HINSTANCE CardLibrary();

}  // namespace qzdx7
