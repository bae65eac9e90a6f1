// CoQZMEBitmap: the bitmap element; see coqzmebitmap.h.
#include "coqzmebitmap.h"

#include <string>

namespace {

// Where the alternative text lies in the record: 128 UTF-16 units from byte 268, NUL-terminated unless it
// fills them all.
constexpr size_t kAltTextOffset = 268;
constexpr size_t kAltTextUnits = 128;

}  // namespace

HRESULT CoQZMEBitmap::GetBitmapInfo(tagQZMEBitmapInfo* pBitmapInfo, DWORD dwSize) {
  return Method(u"GetBitmapInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pBitmapInfo, u"pBitmapInfo");
    record_.CopyTo(pBitmapInfo, dwSize);
  });
}

HRESULT CoQZMEBitmap::SetBitmapInfo(tagQZMEBitmapInfo* pBitmapInfo, DWORD dwSize) {
  return Method(u"SetBitmapInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pBitmapInfo, u"pBitmapInfo");
    QZMERecord<sizeof(tagQZMEBitmapInfo)> record;
    record.Assign(pBitmapInfo, dwSize);
    std::u16string alt_text;
    alt_text.reserve(kAltTextUnits);
    for (size_t i = 0; i < kAltTextUnits; ++i) {
      char16_t unit = record.ReadU16(kAltTextOffset + 2 * i);
      if (unit == 0) break;
      alt_text += unit;
    }
    record_ = record;
    resolved_text_.swap(alt_text);
  });
}
