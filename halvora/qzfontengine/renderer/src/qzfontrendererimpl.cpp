// QZFontRendererImpl: the shared renderer logic; see qzfontengine/qzfontrendererimpl.h.
#include "qzfontengine/qzfontrendererimpl.h"

#include "framework/qzmethodframe.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// Replaced by a space ahead of each cache lookup, so both characters share one entry and
// CreateGlyph is not asked for U+00A0.
constexpr char16_t kNoBreakSpace = 0x00A0;

// Pins a 64-bit sum to the LONG range: 2147483647 + 1 gives 2147483647 instead of wrapping to a
// negative number.
LONG Saturate(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// The number of characters a walk over the text visits: up to count, stopping at a 0 character.
LONG CountChars(const char16_t* text, LONG count) {
  // The count is tested before the character is read, so text[count] is never touched and a
  // counted text needs no terminator. "ab", 0, "c" with count 4 gives 2.
  LONG n = 0;
  while (n < count && text[n] != 0) ++n;
  return n;
}

// Entry i of a kerning array; 0 past its end (no array, or a short one).
LONG KernAt(const std::vector<LONG>& kerning, LONG i) {
  return static_cast<size_t>(i) < kerning.size() ? kerning[static_cast<size_t>(i)] : 0;
}

// A margin widened by a shadow offset; 1 when the sum does not fit.
LONG Widened(int64_t margin) { return margin > std::numeric_limits<LONG>::max() ? 1 : static_cast<LONG>(margin); }

}  // namespace

// A shadow offset of (-3, 2) gives left 4, right 1, top 1, bottom 3; adding the outline bit raises
// this to 4, 2, 2, 3.
QZEffectMargins EffectMargins(const tagQZRenderContext& context) {
  QZEffectMargins m;
  if (context.dwStyle & QZRCS_Shadow) {
    const POINT s = context.ptShadowOffset;
    // Widened to 64 bits before the subtraction, because negating the smallest LONG would
    // overflow.
    if (s.x < 0) m.left = Widened(1 - int64_t{s.x});
    if (s.x > 0) m.right = Widened(int64_t{s.x} + 1);
    if (s.y < 0) m.top = Widened(1 - int64_t{s.y});
    if (s.y > 0) m.bottom = Widened(int64_t{s.y} + 1);
  }
  // Comes after the shadow step, which assigns margins outright; in the other order a margin that
  // fell back to 1 would undercut the outline's minimum of 2.
  if (context.dwStyle & QZRCS_Outline) {
    for (LONG* margin : {&m.left, &m.right, &m.top, &m.bottom}) *margin = std::max<LONG>(*margin, 2);
  }
  return m;
}

QZFontRendererImpl::QZFontRendererImpl() = default;

// By now the concrete renderer is already destroyed, so Reset must not call any of the hooks.
QZFontRendererImpl::~QZFontRendererImpl() { Reset(); }

const CLSID& QZFontRendererImpl::GetObjectCLSID() const { return GUID_NULL; }

HRESULT QZFontRendererImpl::CreateBase(LPWSTR lpwsName, LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle,
                                       DWORD dwCharSet) {
  CQZMethodContext ctx(GetObjectCLSID(), u"Create");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, lpwsName != nullptr, u"lpwsName");
    // Read into a local first: when the hook fails, the metrics and attributes already held stay
    // as they were.
    QZDefaultFontMetrics metrics;
    qz::ChainIfFailed(GetDefaultFontMetrics(&metrics), ctx, u"Get default font metrics from derived class");
    metrics_ = metrics;
    face_name_ = lpwsName;
    height_ = lHeight;
    width_ = lWidth;
    weight_ = lWeight;
    style_ = eStyle;
    charset_ = dwCharSet;
  });
}

// References handed out by GetGlyph and GetOutlineGlyph dangle after this, and the attributes are
// cleared outside the lock, so no other call may be running on the renderer.
void QZFontRendererImpl::Reset() {
  {
    std::lock_guard guard(lock_);
    outlines_.clear();
    glyphs_.clear();
  }
  face_name_.clear();
  height_ = width_ = weight_ = 0;
  style_ = FS_Normal_e;
  charset_ = 0;
  metrics_ = QZDefaultFontMetrics{};
}

// ---- glyph caches ---------------------------------------------------------------------------------------------

const QZGlyph& QZFontRendererImpl::GetGlyph(char16_t ch) {
  if (ch == kNoBreakSpace) ch = u' ';
  std::lock_guard guard(lock_);
  auto found = glyphs_.find(ch);
  // The reference stays usable after the lock is released: the map owns the glyph through a
  // pointer, and later insertions do not move it.
  if (found != glyphs_.end()) return *found->second;
  std::unique_ptr<QZGlyph> glyph = CreateGlyph(ch);
  if (!glyph) glyph = std::make_unique<QZGlyph>();  // nothing drawn, no advance
  return *glyphs_.emplace(ch, std::move(glyph)).first->second;
}

const QZGlyph& QZFontRendererImpl::GetOutlineGlyph(char16_t ch) {
  if (ch == kNoBreakSpace) ch = u' ';
  std::lock_guard guard(lock_);
  auto found = outlines_.find(ch);
  if (found != outlines_.end()) return *found->second;
  auto outline = std::make_unique<QZGlyph>();
  // GetGlyph takes the lock again on this thread, which works because a critical section may be
  // re-entered by its owner; a plain std::mutex would deadlock. The edge glyph keeps the advances
  // of the softened one, so the outline and text passes stay aligned.
  outline->AssignFrom(GetGlyph(ch), QZMaskKind::kEdge);
  return *outlines_.emplace(ch, std::move(outline)).first->second;
}

// ---- IQZFontRenderer ------------------------------------------------------------------------------------------

HRESULT QZFontRendererImpl::GetFontMetrics(tagQZRenderContext* psContext, tagQZFontMetric* psMetrics) {
  return Method(u"GetFontMetrics", [&](const CQZMethodContext& ctx) {
    // The output is checked and zeroed before the context is looked at, so a refused context still
    // leaves the caller with zeros.
    qz::CheckPointer(ctx, psMetrics, u"psMetrics");
    *psMetrics = tagQZFontMetric{};
    qz::CheckParameter(ctx, psContext != nullptr, u"psContext");
    const QZEffectMargins m = EffectMargins(*psContext);
    // With ascent 12, descent 4, height 16 and margins of 2 the caller gets 14, 6 and 20.
    psMetrics->lAscent = Saturate(int64_t{metrics_.lAscent} + m.top);
    psMetrics->lDescent = Saturate(int64_t{metrics_.lDescent} + m.bottom);
    psMetrics->lHeight = Saturate(int64_t{metrics_.lHeight} + m.top + m.bottom);
    psMetrics->lAveCharWidth = Saturate(int64_t{metrics_.lAveCharWidth} + m.left + m.right);
  });
}

HRESULT QZFontRendererImpl::RenderText(LPWSTR lpwsText, LONG lCount, POINT ptCursor, tagQZRenderContext* psContext) {
  return Method(u"RenderText", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    tagQZFontMetric metrics;
    // This call also rejects a null psContext, so it has to stay ahead of the dereference below.
    qz::ChainIfFailed(GetFontMetrics(psContext, &metrics), ctx, u"Get font's metrics");
    const tagQZRenderContext& context = *psContext;
    const LONG count = CountChars(lpwsText, lCount);
    const bool has_area = context.szSize.cx > 0 && context.szSize.cy > 0;
    // Null pixels are accepted when nothing could be drawn: an empty target or no characters.
    qz::CheckParameter(ctx, context.pdwBits != nullptr || !has_area || count == 0, u"pdwBits");

    int64_t baseline = ptCursor.y;
    switch (context.eCursorAlign) {
      case CA_Top_e:
        // The ascent contains the top margin, so ptCursor.y is the upper edge of the effects, not
        // of the letters: y = 100 with ascent 14 puts the baseline at 114.
        baseline += metrics.lAscent;
        break;
      case CA_Center_e:
        baseline += metrics.lAscent / 2 - metrics.lDescent;
        break;
      case CA_Bottom_e:
        baseline -= metrics.lDescent;
        break;
      case CA_Baseline_e:
      // An unknown alignment is treated as baseline alignment.
      default:
        break;
    }
    POINT cursor = ptCursor;
    // Makes room for effects that reach left: with a shadow offset of -3 the margin is 4, so x =
    // 10 becomes 14 and the shadow pen starts at 11.
    cursor.x = Saturate(int64_t{cursor.x} + EffectMargins(context).left);

    const std::vector<LONG> kerning =
        (context.dwStyle & QZRCS_Kerning) ? GetKerningArray(lpwsText, count) : std::vector<LONG>{};
    // Each pass covers the whole text before the next begins, so the shadow of a later character
    // cannot fall on the face of an earlier one.
    if (context.dwStyle & QZRCS_Shadow) DrawPass(Pass::kShadow, lpwsText, count, kerning, cursor, baseline, context);
    if (context.dwStyle & QZRCS_Outline) DrawPass(Pass::kOutline, lpwsText, count, kerning, cursor, baseline, context);
    DrawPass(Pass::kText, lpwsText, count, kerning, cursor, baseline, context);
  });
}

void QZFontRendererImpl::DrawPass(Pass pass, const char16_t* text, LONG count, const std::vector<LONG>& kerning,
                                  POINT cursor, int64_t baselineY, const tagQZRenderContext& context) {
  // The target origin stays (0, 0), so the pen is measured from the first pixel of the context.
  QZGlyphTarget target;
  target.pdwBits = context.pdwBits;
  target.lWidth = context.szSize.cx;
  target.lHeight = context.szSize.cy;
  target.lPitch = context.lPitch;
  target.lPenX = cursor.x;
  target.lPenY = baselineY;
  switch (pass) {
    case Pass::kShadow:
      target.dwColor = context.dwShadowColor;
      target.lPenX += context.ptShadowOffset.x;
      target.lPenY += context.ptShadowOffset.y;
      break;
    case Pass::kOutline:
      target.dwColor = context.dwOutlineColor;
      break;
    case Pass::kText:
      target.dwColor = context.dwTextColor;
      break;
  }
  for (LONG i = 0; i < count; ++i) {
    const QZGlyph& glyph = pass == Pass::kOutline ? GetOutlineGlyph(text[i]) : GetGlyph(text[i]);
    glyph.Draw(target);
    // The 64-bit cast comes first so that the whole sum is 64-bit. Advance 10, spacing 1 and
    // kerning -2 move the pen by 9; GetTextExtent and GetTextFit add up the same three parts and
    // must change along with this line.
    target.lPenX += int64_t{context.lCharSpacing} + glyph.lCellIncX + KernAt(kerning, i);
    target.lPenY += glyph.lCellIncY;
  }
}

HRESULT QZFontRendererImpl::GetTextExtent(LPWSTR lpwsText, LONG lCount, tagQZRenderContext* psContext, SIZE* lpSize) {
  return Method(u"GetTextExtent", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lpSize, u"lpSize");
    *lpSize = SIZE{};
    tagQZFontMetric metrics;
    // Refuses a null psContext before the style is read below.
    qz::ChainIfFailed(GetFontMetrics(psContext, &metrics), ctx, u"Get font's metrics");
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    const LONG count = CountChars(lpwsText, lCount);
    const std::vector<LONG> kerning =
        (psContext->dwStyle & QZRCS_Kerning) ? GetKerningArray(lpwsText, count) : std::vector<LONG>{};
    int64_t cx = 0;
    for (LONG i = 0; i < count; ++i) {
      // Spacing is counted after the last character too: three advances of 10 with spacing 1 and
      // no kerning give 33, and margins of 1 make the extent 35.
      cx += int64_t{GetGlyph(lpwsText[i]).lCellIncX} + psContext->lCharSpacing + KernAt(kerning, i);
    }
    const QZEffectMargins m = EffectMargins(*psContext);
    lpSize->cx = Saturate(cx + m.left + m.right);
    lpSize->cy = metrics.lHeight;
  });
}

HRESULT QZFontRendererImpl::GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, tagQZRenderContext* psContext,
                                       LONG* plFit) {
  return Method(u"GetTextFit", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plFit, u"plFit");
    *plFit = 0;
    qz::CheckParameter(ctx, psContext != nullptr, u"psContext");
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    const QZEffectMargins m = EffectMargins(*psContext);
    // May be negative: a maximum width of 0 with margins of 1 leaves -2, so even a character
    // without an advance does not fit.
    const int64_t available = int64_t{lMaxWidth} - m.left - m.right;
    const LONG count = CountChars(lpwsText, lCount);
    const std::vector<LONG> kerning =
        (psContext->dwStyle & QZRCS_Kerning) ? GetKerningArray(lpwsText, count) : std::vector<LONG>{};
    int64_t width = 0;
    for (LONG i = 0; i < count; ++i) {
      width += int64_t{GetGlyph(lpwsText[i]).lCellIncX} + psContext->lCharSpacing;
      // Compared before the kerning is added. With advances of 10, kerning -2 and 28 available,
      // the widths tested are 10, 18, 26 and 34, so three characters fit; without kerning the
      // third would reach 30 and only two would.
      if (width > available) break;
      ++*plFit;
      width += KernAt(kerning, i);
    }
  });
}
