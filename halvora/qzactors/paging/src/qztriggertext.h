// The interactive trigger's text: the 16-bit checksum of the command text and the checksum's text as the
// costume's "checksum-format" writes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::triggertext {

// The one's-complement sum of the text read as little-endian 16-bit words (an odd last byte as a low byte),
// folded once, its two bytes swapped and complemented.
uint16_t Checksum(std::string_view text);

// The longest checksum text.
inline constexpr size_t kMaxChecksumText = 63;

// Writes value through format: plain text, "%%", and at most one integer conversion of the value, made of
// flags ("-+ #0"), a width, a precision, a length ("h", "hh", "l") and one of "d i u o x X". False (out left
// empty) for any other conversion, a second conversion, or a result longer than kMaxChecksumText.
bool FormatChecksum(std::string_view format, uint16_t value, std::string* out);

}  // namespace qz::triggertext
