// GUIDs in registry form, as class keys are named and CLSID values hold them: the braced form only.
#pragma once

#include "com/guid.h"

#include <string>
#include <string_view>

namespace qz::reg {

inline std::u16string GuidText(const GUID& g) { return GuidToString(g); }
inline bool ParseGuidText(std::u16string_view text, GUID* g) {
  return text.size() == 38 && text.front() == u'{' && ParseGuid(text, g);
}

}  // namespace qz::reg
