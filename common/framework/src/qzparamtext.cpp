// Text forms of error-item parameters; see framework/qzparamtext.h.
#include "framework/qzparamtext.h"

#include "base/utf.h"
#include "com/guid.h"
#include "framework/qzdatetime.h"

#include <cinttypes>
#include <cstdio>

namespace qz {

namespace {

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return out;
}

}  // namespace

std::u16string ParamTextInt32(int32_t v) { return ParamTextInt64(v); }

std::u16string ParamTextInt64(int64_t v) { return DecimalText(v); }

std::u16string ParamTextUInt64(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  return Ascii(buf);
}

std::u16string ParamTextReal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return Ascii(buf);
}

std::u16string ParamTextGuid(const GUID& g) { return GuidToString(g); }

std::u16string ParamTextRect(const RECT& rc) {
  return u"Left: " + ParamTextInt32(rc.left) + u" Top: " + ParamTextInt32(rc.top) + u" Right: " +
         ParamTextInt32(rc.right) + u" Bottom: " + ParamTextInt32(rc.bottom);
}

std::u16string ParamTextPair(LONG x, LONG y) { return u"x: " + ParamTextInt32(x) + u" y: " + ParamTextInt32(y); }

std::u16string ParamTextPointer(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
  return Ascii(buf);
}

std::u16string ParamTextFileTime(const FILETIME& ft) { return CQZDateTime(ft).Format(); }

std::u16string ParamTextDateTime(const CQZDateTime& dt) { return dt.Format(); }

std::u16string ParamTextUtf8(std::string_view utf8) { return ToUtf16(utf8); }

}  // namespace qz
