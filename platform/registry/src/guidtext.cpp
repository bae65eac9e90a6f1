// GUID text in registry form.
#include "guidtext.h"

#include <cstdio>

namespace qz::reg {

// Writes a GUID as braced, upper-case hexadecimal text and reads such text back, in either case of
// digits. Both directions use the same fixed layout of 38 characters.
std::u16string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(buf, buf + 38);
}

bool ParseGuidText(std::u16string_view t, GUID* g) {
  if (t.size() != 38 || t[0] != u'{' || t[37] != u'}') return false;
  uint8_t bytes[16];
  int n = 0;
  // Hyphens stand at 9, 14, 19 and 24 and the groups between them have even lengths, so a digit
  // pair never straddles one and exactly 16 bytes are filled.
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (t[i] != u'-') return false;
      ++i;
      continue;
    }
    int v = 0;
    for (int j = 0; j < 2; ++j) {
      char16_t c = t[i + j];
      int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes[n++] = static_cast<uint8_t>(v);
    i += 2;
  }
  // Reached only after the whole text has parsed, so a failure leaves *g untouched.
  g->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace qz::reg
