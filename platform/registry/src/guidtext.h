// GUIDs in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, as class keys are named.
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>

namespace qz::reg {

std::u16string GuidText(const GUID& g);
// Accepts exactly the braced form (hex digits in either case).
bool ParseGuidText(std::u16string_view text, GUID* g);

}  // namespace qz::reg
