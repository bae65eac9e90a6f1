// The inserter's serial messages: the vendor-and-version enquiry, the trigger command and the enquiry answer
// that says the inserter is there. The layout is the inserter's, byte for byte:
//
//   enquiry   SOH ? CR
//   trigger   SOH N_T "<text>" T2 I=<iii> D=<mmm>:<ss> CR   (interval in three digits, duration as minutes and
//                                                            seconds)
//   answer    ^A? CR, then whatever the inserter adds
//
// The text travels between double quotes and the command ends at CR, so a text byte below 0x20, a double
// quote or DEL would end the field early and start a command of its own on the inserter: such a text is
// never framed (FirstUnsafeByte finds it).
#pragma once

#include "base/types.h"

#include <array>
#include <vector>

namespace qz::interactivetrigger {

inline constexpr std::array<BYTE, 3> kEnquiry = {0x01, 0x3F, 0x0D};
inline constexpr std::array<BYTE, 4> kEnquiryAnswer = {0x5E, 0x41, 0x3F, 0x0D};
// What a trigger message adds to its text.
inline constexpr LONG kFramingBytes = 26;

// True for a byte that may stand inside the quoted text: 0x20 to 0x7E but the double quote, and 0x80 to 0xFF.
constexpr bool SafeTextByte(BYTE b) { return b >= 0x20 && b != 0x22 && b != 0x7F; }

// The position of the first byte of the text that may not stand inside the quotes, or -1 when there is none.
inline LONG FirstUnsafeByte(const BYTE* text, LONG length) {
  for (LONG i = 0; i < length; ++i)
    if (!SafeTextByte(text[i])) return i;
  return -1;
}

// The trigger message for a text of 1 to 256 bytes, an interval of 1 to 999 and a duration of 1 to 999 seconds
// (the caller has checked them).
inline std::vector<BYTE> TriggerMessage(const BYTE* text, LONG length, LONG interval, LONG duration) {
  std::vector<BYTE> m;
  m.reserve(static_cast<size_t>(length) + kFramingBytes);
  auto put = [&m](const char* s) {
    while (*s) m.push_back(static_cast<BYTE>(*s++));
  };
  auto digits = [&m](LONG value, int count) {
    LONG scale = 1;
    for (int i = 1; i < count; ++i) scale *= 10;
    for (; scale > 0; scale /= 10) m.push_back(static_cast<BYTE>('0' + (value / scale) % 10));
  };
  m.push_back(0x01);
  put("N_T \"");
  m.insert(m.end(), text, text + length);
  put("\" T2 I=");
  digits(interval, 3);
  put(" D=");
  digits(duration / 60, 3);
  m.push_back(':');
  digits(duration % 60, 2);
  m.push_back(0x0D);
  return m;
}

}  // namespace qz::interactivetrigger
