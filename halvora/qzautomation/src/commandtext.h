// Scans over an automation text, four UTF-16 units a step where the machine is little-endian: the end of a
// line (the channel splits a text at "|" and carriage return) and the end of a run of blanks (leading blanks
// leave the parser's start state as it is). A publisher's text is often long; these make a pass over it cost
// little more than a read of its units.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qz::automation {

namespace detail {

inline constexpr bool kUnitWords = std::endian::native == std::endian::little;

// Four units, the first lowest.
inline uint64_t FourUnits(const char16_t* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bit 15 of each unit of `w` equal to `c`; the lowest such bit is exact (a borrow may set bits above it).
inline uint64_t UnitsEqual(uint64_t w, char16_t c) {
  constexpr uint64_t kOnes = 0x0001000100010001ULL;
  constexpr uint64_t kHigh = 0x8000800080008000ULL;
  const uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}

}  // namespace detail

// The index of the first "|" or carriage return at or after `from`, or the text's length.
inline size_t LineEnd(std::u16string_view text, size_t from) {
  size_t at = from;
  if constexpr (detail::kUnitWords) {
    for (; at + 4 <= text.size(); at += 4) {
      const uint64_t w = detail::FourUnits(text.data() + at);
      const uint64_t found = detail::UnitsEqual(w, u'|') | detail::UnitsEqual(w, u'\r');
      if (found != 0) return at + static_cast<size_t>(std::countr_zero(found)) / 16;
    }
  }
  while (at < text.size() && text[at] != u'|' && text[at] != u'\r') ++at;
  return at;
}

// The index of the first unit at or after `from` that is not a blank (U+0020), or the text's length.
inline size_t BlanksEnd(std::u16string_view text, size_t from) {
  size_t at = from;
  if constexpr (detail::kUnitWords) {
    constexpr uint64_t kFourBlanks = 0x0020002000200020ULL;
    while (at + 4 <= text.size() && detail::FourUnits(text.data() + at) == kFourBlanks) at += 4;
  }
  while (at < text.size() && text[at] == u' ') ++at;
  return at;
}

}  // namespace qz::automation
