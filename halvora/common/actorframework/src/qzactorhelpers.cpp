// The shared actor helpers; see qzactorhelpers.h.
#include "actorframework/qzactorhelpers.h"

#include <algorithm>

CQZDateTime CalcNextSecondTime(const CQZDateTime& t) {
  CQZDateTime v = t;
  v.AddMilliseconds(1015);
  const SYSTEMTIME st = v.GetSystemTime();
  v.SubtractMilliseconds(st.wMilliseconds);
  return v;
}

DWORD UnpremultiplyRGBA(DWORD pixel) {
  const DWORD a = pixel >> 24;
  if (a == 0) return 0;
  auto channel = [&](int shift) {
    const DWORD c = (pixel >> shift) & 0xFF;
    return std::min<DWORD>((c * 255 + a / 2) / a, 255) << shift;
  };
  return (a << 24) | channel(16) | channel(8) | channel(0);
}

LONG CountCharsInSet(std::u16string_view set, std::u16string_view text, LONG start, LONG end) {
  const LONG length = static_cast<LONG>(std::min<size_t>(text.size(), 0x7FFFFFFF));
  if (end == -1 || end > length) end = length;
  if (start < 0) start = 0;  // never before the text
  LONG i = start;
  while (i < end && set.find(text[static_cast<size_t>(i)]) != std::u16string_view::npos) ++i;
  return i > start ? i - start : 0;
}

CQZTraceStream& GetDefaultTraceStream(CQZTraceStreamRegistry& registry) { return registry.GetStream(0); }
