// The fail-mode keywords of the text and field elements: "IGNORE", "THROW", "LOG" and "ALT".
#pragma once

#include "idl/halvora.h"

#include <string_view>

namespace qz::markup {

// The mode a keyword text sets: the first of "IGNORE", "THROW", "LOG", "ALT" equal to it without regard to
// ASCII letter case; FM_Ignore_e for any other text; `current` for an empty text.
tagQZFailMode FailModeFromKeyword(std::u16string_view text, tagQZFailMode current);

// The keyword that sets mode: "THROW", "LOG", "ALT", and "IGNORE" for any other value.
std::u16string_view FailModeKeyword(tagQZFailMode mode);

}  // namespace qz::markup
