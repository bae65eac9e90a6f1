// The card window's icon: resource 203 of this library, a 32 x 32 image made in code.
#pragma once

#include "user/user.h"

namespace qz::dx7 {

inline constexpr WORD kCardIconResource = 203;

// This library: the module that holds the icon and the card window's class.
HINSTANCE CardLibrary();

}  // namespace qz::dx7
