// CoQZGDIFontRenderer: the renderer's font over the platform's font layer; see coqzgdifontrenderer.h.
#include "coqzgdifontrenderer.h"

#include "com/marshal.h"
#include "framework/qzmethodframe.h"

namespace {

// Adapts one platform font to what the renderer base asks for: glyph bitmaps, kerning amounts and
// default metrics. Create opens the font, copies its kerning pairs into a map and then sets up the
// base, and the hooks work from that state. Without an open font CreateGlyph gives an empty glyph
// and GetDefaultFontMetrics fails, while GetKerningArray finds no pairs and gives zeros.
constexpr char16_t AsSpace(char16_t ch) { return ch == 0x00A0 ? u' ' : ch; }

}  // namespace

HRESULT CoQZGDIFontRenderer::Create(LPWSTR lpwsName, LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle,
                                    DWORD dwCharSet) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsName != nullptr, u"lpwsName");
    // The flag is set before the font is opened, so a Create that fails further down also uses up
    // the renderer's one attempt.
    if (create_called_.exchange(true)) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Check Status")
          .Param(u"Reason", u"The renderer was already created")
          .Throw();
    }
    const qz::fonts::FontRequest request{
        .face_name = lpwsName,
        .height = lHeight,
        .width = lWidth,
        .weight = lWeight,
        .italic = (eStyle & FS_Italic_e) != 0,
        .charset = dwCharSet,
    };
    const HRESULT hr = qz::fonts::Font::Open(request, &font_);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"CreateFont")
          .Param(u"Face Name", lpwsName)
          .Param(u"Height", lHeight)
          .Param(u"Width", lWidth)
          .Throw();
    }
    for (const qz::fonts::KerningPair& pair : font_->KerningPairs())
      kerning_.emplace(std::pair{pair.first, pair.second}, pair.amount);  // a pair listed twice: the first wins
    qz::ChainIfFailed(CreateBase(lpwsName, lHeight, lWidth, lWeight, eStyle, dwCharSet), ctx, u"Create base class");
  });
}

std::unique_ptr<QZGlyph> CoQZGDIFontRenderer::CreateGlyph(char16_t ch) {
  auto glyph = std::make_unique<QZGlyph>();
  qz::fonts::GlyphBitmap bitmap;
  if (!font_ || !font_->RenderGlyph(ch, &bitmap)) return glyph;  // nothing to draw, no advance
  // The product is computed as int, so it does not overflow a byte: level 16 gives 4080 >> 6 = 63.
  for (BYTE& level : bitmap.levels) level = static_cast<BYTE>((level * 255) >> 6);
  // A bitmap without levels passes null for the pixels but still hands over its cell increments.
  glyph->Assign(bitmap.levels.empty() ? nullptr : bitmap.levels.data(), bitmap.width, bitmap.height, bitmap.origin_x,
                bitmap.origin_y, bitmap.cell_inc_x, bitmap.cell_inc_y, QZMaskKind::kSoften);
  return glyph;
}

std::vector<LONG> CoQZGDIFontRenderer::GetKerningArray(const char16_t* text, LONG count) {
  std::vector<LONG> amounts;
  if (!text || count <= 0) return amounts;
  // count is an upper limit: an earlier zero character ends the text and shortens the result.
  LONG n = 0;
  while (n < count && text[n] != 0) ++n;
  amounts.assign(static_cast<size_t>(n), 0);
  // Entry i holds the amount between characters i and i + 1, so the last entry stays 0: for "AV"
  // only entry 0 is looked up.
  for (LONG i = 0; i + 1 < n; ++i) {
    // A no-break space kerns like a plain space, because the pair is looked up with U+00A0 mapped
    // to U+0020.
    auto found = kerning_.find({AsSpace(text[i]), AsSpace(text[i + 1])});
    if (found != kerning_.end()) amounts[static_cast<size_t>(i)] = found->second;
  }
  return amounts;
}

HRESULT CoQZGDIFontRenderer::GetDefaultFontMetrics(QZDefaultFontMetrics* psMetrics) {
  CQZMethodContext ctx(CLSID_QZGDIFontRenderer, u"GetDefaultFontMetrics");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, psMetrics, u"psMetrics");
    *psMetrics = QZDefaultFontMetrics{};
    qz::fonts::OutlineMetrics m;
    if (!font_ || !font_->GetOutlineMetrics(&m))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"GetOutlineTextMetrics").Throw();
    psMetrics->lHeight = m.height;
    psMetrics->lAscent = m.ascent;
    psMetrics->lDescent = m.descent;
    psMetrics->lAveCharWidth = m.ave_char_width;
    psMetrics->lStrikeoutSize = m.strikeout_size;
    psMetrics->lStrikeoutPosition = m.strikeout_position;
    psMetrics->lUnderscoreSize = m.underscore_size;
    psMetrics->lUnderscorePosition = m.underscore_position;
  });
}
