// The name of a serial line as a device's settings give it (ComPortSource): one key name below the serial
// port's "Serial Port" key, so no separator, no "." or "..", not empty. A name with a separator would open
// the settings of another key, wherever it points.
#pragma once

#include <string_view>

namespace qz::halvora {

inline bool ValidPortName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/") == std::u16string_view::npos && name.find(u"..") == std::u16string_view::npos;
}

}  // namespace qz::halvora
