// CoQZHTMLTagIMG: the image tag; see coqzhtmltagimg.h.
#include "coqzhtmltagimg.h"

#include "com/wstring.h"
#include "coqzmebitmap.h"

using qz::markup::ReadAttribute;

namespace {

// A width or height: digits first, a number above 0, "%" directly after it for a font-relative size.
bool ReadDimension(const std::optional<qz::Bstr>& value, LONG* number, tagQZMEBitmapSizeType* type) {
  if (!value || value->Empty()) return false;
  const char16_t* text = value->Get();
  if (text[0] < u'0' || text[0] > u'9') return false;
  char16_t* end = nullptr;
  const LONG n = qz::WcsToL(text, &end, 10);
  if (n <= 0) return false;
  *number = n;
  *type = std::u16string_view(end) == u"%" ? QZMEBST_FontRelative_e : QZMEBST_Absolute_e;
  return true;
}

}  // namespace

tagQZMEBitmapInfo CoQZHTMLTagIMG::RecordOf(IQZHTMLTagElement* tag) {
  tagQZMEBitmapInfo info{};
  if (auto src = ReadAttribute(tag, u"SRC")) {
    info.dwFlags |= QZMEBI_Filename;
    qz::markup::CopyToField(info.wszFilename, std::size(info.wszFilename), src->View());
  }
  if (ReadDimension(ReadAttribute(tag, u"WIDTH"), &info.nBitmapWidth, &info.eWidthSizeType))
    info.dwFlags |= QZMEBI_Width;
  if (ReadDimension(ReadAttribute(tag, u"HEIGHT"), &info.nBitmapHeight, &info.eHeightSizeType))
    info.dwFlags |= QZMEBI_Height;
  if (auto alt = ReadAttribute(tag, u"ALT")) {
    info.dwFlags |= QZMEBI_AltText;
    qz::markup::CopyToField(info.wszAltText, std::size(info.wszAltText), alt->View());
  }
  if (auto align = ReadAttribute(tag, u"ALIGN")) {
    static constexpr std::u16string_view kAlignments[] = {u"top", u"middle", u"baseline", u"bottom"};
    int found = qz::markup::FindKeyword(align->View(), kAlignments);
    if (found >= 0) {
      info.eAlignment = static_cast<tagQZMEBitmapAlign>(found);
      info.dwFlags |= QZMEBI_Alignment;
    }
  }
  return info;
}

HRESULT CoQZHTMLTagIMG::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    tagQZMEBitmapInfo info = RecordOf(qz::markup::GetTagElement(ctx, pElement));
    if (nIndex != 0) return E_FAIL;
    if (info.dwFlags == 0) {
      qz::markup::LogWarning(ctx, u"IMG tag without a usable SRC, WIDTH, HEIGHT, ALT or ALIGN left out");
      return S_OK;
    }
    qz::ComPtr<IQZMEBitmap> bitmap = qz::markup::CreateElement<CoQZMEBitmap, IQZMEBitmap>(ctx);
    qz::ChainIfFailed(bitmap->SetBitmapInfo(&info, sizeof info), bitmap, ctx, u"Set Bitmap Info");
    qz::markup::HandOut(ctx, bitmap, riid, ppvObject, u"QI Bitmap ME");
    return S_OK;
  });
}
