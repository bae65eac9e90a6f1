// CoQZGraphic: text state, measuring, line breaking and line-by-line drawing through the font renderer.
//
// Line breaking (GetTextLineBreak) takes as many characters as the renderer fits, then backs up to the last
// break opportunity: after a closing bracket, ampersand or plus (kept on the line), before an opening
// bracket, dollar or percent sign (moved to the next line), at a blank or tab (skipped at the start of the
// next line), or after the last hyphen when no blank follows it. A carriage return and linefeed inside the
// fitting part always ends the line after the pair. A linefeed alone is an ordinary character.
#include "coqzgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

// The text a call works on: up to lCount characters (all of them for a negative count), never past a 0.
std::u16string_view TextSpan(LPCWSTR text, LONG lCount) {
  // Callers reject a null text before coming here. The limit is tested before the character is
  // read, so a buffer of exactly lCount characters needs no terminating 0: "abc" with a count of 3
  // stops without looking at text[3].
  size_t n = 0;
  // A negative count becomes the largest size_t, which leaves the 0 as the one thing that ends the
  // scan.
  const size_t limit = lCount < 0 ? SIZE_MAX : static_cast<size_t>(lCount);
  while (n < limit && text[n] != 0) ++n;
  return {text, n};
}

LONG Length(std::u16string_view s) { return static_cast<LONG>(s.size()); }
// The interfaces take a non-const pointer, hence the cast. A view may end in the middle of a
// longer text, so the pointer must travel together with Length of the same view.
LPWSTR Chars(std::u16string_view s) { return const_cast<LPWSTR>(s.data()); }

// A 64-bit position cut back to the 32 bits of the interfaces (wrapping, as 32-bit arithmetic would).
LONG I32(int64_t v) { return static_cast<LONG>(static_cast<uint32_t>(v)); }

// Carriage return and linefeed are not blanks here, so skipping blanks at the start of a line
// never swallows a line end.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

// ---- measuring ------------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::GetTextExtent(LPWSTR lpwsText, LONG lCount, SIZE* lpSize) {
  return Method(u"GetTextExtent", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    qz::CheckPointer(ctx, lpSize, u"lpSize");
    *lpSize = {0, 0};
    // The size is zeroed before this check, so a caller without a font gets the error and an
    // extent of 0 by 0.
    qz::CheckPointer(ctx, m_pIQZFontRenderer.Get(), u"m_pIQZFontRenderer");
    const std::u16string_view text = TextSpan(lpwsText, lCount);
    // m_rc carries the character spacing and style stored by the setters below, so measuring and
    // drawing work from the same settings.
    qz::ChainIfFailed(m_pIQZFontRenderer->GetTextExtent(Chars(text), Length(text), &m_rc, lpSize),
                      m_pIQZFontRenderer, ctx, u"Get extent from renderer");
  });
}

HRESULT CoQZGraphic::GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG* plFit) {
  return Method(u"GetTextFit", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plFit, u"plFit");
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    *plFit = 0;
    qz::CheckPointer(ctx, m_pIQZFontRenderer.Get(), u"m_pIQZFontRenderer");
    // A width below one pixel succeeds with a fit of 0 and does not ask the renderer, though a
    // missing renderer has already been reported.
    if (lMaxWidth < 1) return;
    const std::u16string_view text = TextSpan(lpwsText, lCount);
    qz::ChainIfFailed(m_pIQZFontRenderer->GetTextFit(Chars(text), Length(text), lMaxWidth, &m_rc, plFit),
                      m_pIQZFontRenderer, ctx, u"Get extent from renderer");
  });
}

HRESULT CoQZGraphic::GetTextFontMetrics(tagQZFontMetric* pqzfmFont) {
  return Method(u"GetTextFontMetrics", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pqzfmFont, u"pqzfmFont");
    *pqzfmFont = {};
    qz::CheckPointer(ctx, m_pIQZFontRenderer.Get(), u"m_pIQZFontRenderer");
    qz::ChainIfFailed(m_pIQZFontRenderer->GetFontMetrics(&m_rc, pqzfmFont), m_pIQZFontRenderer, ctx,
                      u"Get current font renderer");
  });
}

// ---- line breaking ------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::GetTextLineBreak(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG* plBreakPos,
                                      tagQZBreakType* pbtBreakType) {
  // Starts from the number of characters that fit and moves that position to a better break. The
  // result counts characters from the start of the text, and blanks around the break are left for
  // RenderText to trim. When everything fits and there is no line end, the result is the whole
  // length with BT_None_e.
  return Method(u"GetTextLineBreak", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    qz::CheckPointer(ctx, plBreakPos, u"plBreakPos");
    *plBreakPos = 0;
    if (pbtBreakType) *pbtBreakType = BT_Invalid_e;

    std::u16string_view text = TextSpan(lpwsText, lCount);
    const LONG n = Length(text);
    LONG fit = n;
    // A negative width means no limit: the fit stays at the full length and no renderer is needed,
    // but the search for a break below still runs over the whole text.
    if (lMaxWidth >= 0) {
      qz::ChainIfFailed(GetTextFit(Chars(text), n, lMaxWidth, &fit), ctx, u"GetTextFit");
      fit = std::clamp<LONG>(fit, 0, n);  // a renderer never makes more fit than there is
    }
    tagQZBreakType type = BT_None_e;
    constexpr size_t npos = std::u16string_view::npos;
    const size_t crlf = text.find(u"\r\n");
    // Only the carriage return has to fit; the linefeed may lie just past the edge. In "ab\r\ncd"
    // with a fit of 3 the pair starts at 2, so the break becomes 4 and both characters are
    // consumed.
    if (crlf != npos && static_cast<LONG>(crlf) < fit) {
      fit = static_cast<LONG>(crlf) + 2;
      type = BT_Line_e;
    } else if (fit < n || lMaxWidth < 0) {
      // BT_Char_e stands unless a break opportunity turns up below; RenderText relies on it to
      // recognise a word that would be cut.
      type = BT_Char_e;
      if (lMaxWidth >= 0) {
        const size_t blank = text.find_first_of(u" \t", static_cast<size_t>(fit));
        // A blank directly behind the fitting part is taken in, so that a word ending exactly at
        // the edge counts as whole. "foo bar" with a fit of 3 becomes "foo ", whose blank at 3
        // gives a word break at 3; without this step it would be a character break.
        if (blank != npos && static_cast<LONG>(blank) == fit) ++fit;
        // Cutting the text here keeps the searches below from finding a break beyond what fits.
        text = text.substr(0, static_cast<size_t>(fit));
      }
      const size_t w = text.find_last_of(u" \t");
      const size_t close = text.find_last_of(u")]}&+");
      const size_t open = text.find_last_of(u"([{$%");
      // Position 0 does not count as an opportunity in any of these tests, so a bracket, blank or
      // hyphen that opens the text does not split it there.
      if (close != npos && close != 0) {
        fit = static_cast<LONG>(close) + 1;
        type = BT_Word_e;
        // A blank further right lets more text stay on the line. In "(a) bc d" the bracket at 2
        // gives 3, then the blank at 6 moves the break to 6.
        if (w != npos && static_cast<LONG>(w) > fit) fit = static_cast<LONG>(w);
      } else if (open != npos && open != 0) {
        // Breaking at the sign itself leaves it for the next line: "cost $5" breaks at 5, and
        // RenderText trims the blank before it.
        fit = static_cast<LONG>(open);
        type = BT_Word_e;
        if (w != npos && static_cast<LONG>(w) > fit) fit = static_cast<LONG>(w);
      } else if (w != npos && w != 0) {
        fit = static_cast<LONG>(w);
        type = BT_Word_e;
      }
      const size_t h = text.find_last_of(u'-');
      // The hyphen is tested last and replaces the position chosen above. It stays on its line, so
      // "well-known" cut after the k breaks at 5, giving "well-" and "known".
      if (h != npos && h != 0 && (w == npos || h > w)) {
        fit = static_cast<LONG>(h) + 1;
        type = BT_Word_e;
      }
    }
    *plBreakPos = fit;
    if (pbtBreakType) *pbtBreakType = type;
  });
}

// ---- drawing ----------------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::RenderText(LPWSTR lpwsText, LONG lCount, RECT* prcBounds, DWORD ulOptions, POINT ptCursor,
                                tagQZCursorAlign caCursorAlign, tagQZDrawResult* pDrawResult) {
  // Lays the text out line by line from the cursor: break, trim, align, draw, move down. Bounds
  // and cursor arrive in stage coordinates and are converted on entry, and results are converted
  // back at the end. With QZRT_MeasureOnly nothing is drawn and prcBounds receives the measured
  // rectangle instead.
  return Method(u"RenderText", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsText != nullptr, u"lpwsText");
    qz::CheckParameter(ctx, prcBounds != nullptr, u"prcBounds");
    if (pDrawResult) *pDrawResult = {};
    qz::CheckPointer(ctx, m_pIQZFontRenderer.Get(), u"m_pIQZFontRenderer");
    const bool measureOnly = (ulOptions & QZRT_MeasureOnly) != 0;
    const bool singleLine = (ulOptions & QZRT_SingleLine) != 0;

    // Everything below is in surface coordinates, computed in 64 bits so that no position overflows; values
    // handed on are cut back to 32 bits.
    const POINT origin = Origin();
    int64_t x = int64_t{ptCursor.x} - origin.x;
    int64_t y = int64_t{ptCursor.y} - origin.y;
    RECT bounds = *prcBounds;
    StageToSurfaceRect(bounds);
    const int64_t L = bounds.left, T = bounds.top;
    // R and Bt are not const because measuring replaces them with the extent of the text.
    int64_t R = bounds.right, Bt = bounds.bottom;
    LONG lineBreaks = 0;

    tagQZFontMetric M{};
    qz::ChainIfFailed(GetTextFontMetrics(&M), ctx, u"Get font metrics");
    // The cursor's y names one line of the text; y - align is the top of the line's box.
    int64_t align = M.lAscent;
    // With an ascent of 12, a height of 16 and y at 100, the line's box starts at 88 by default,
    // at 100 for top, 92 for center and 84 for bottom alignment.
    if (caCursorAlign == CA_Top_e) align = 0;
    if (caCursorAlign == CA_Center_e) align = M.lHeight / 2;
    if (caCursorAlign == CA_Bottom_e) align = M.lHeight;

    // A cursor at or beyond the right edge has no room left, so the text starts on the next line,
    // and that move counts as a line break. A cursor left of the bounds is just pulled in to the
    // edge.
    if (x >= R) {
      x = L;
      y += m_lLineHeight;
      lineBreaks = 1;
    } else if (x < L) {
      x = L;
    }
    int64_t top = y - align;
    // A first line that would start above the bounds is moved down to their top, whereas one that
    // would end below the bottom is an error when drawing. Measuring skips the bottom test because
    // it is there to find the height.
    if (y - align < T) {
      top = T;
    } else if (y - align + M.lHeight > Bt && !measureOnly) {
      qz::ErrorItem(ctx, qz::halvora::kMsgTextPosition, E_FAIL, u"Text Position Invalid")
          .Param(u"Text", static_cast<LPCWSTR>(lpwsText))
          .Param(u"ptStartCursor.y", I32(y))
          .Param(u"lAlignAdjust", I32(align))
          .Param(u"qzfmFont.lHeight", M.lHeight)
          .Param(u"first item - second item + third item", I32(M.lHeight + y - align))
          .Param(u"rcAdjBounds", RECT{I32(L), I32(T), I32(R), I32(Bt)})
          .Throw();
    }

    std::u16string_view remaining = TextSpan(lpwsText, lCount);
    std::u16string_view line;
    for (;;) {
      // Measuring a single line ignores the width and takes the whole text, so the loop ends
      // before any line breaking.
      if (measureOnly && singleLine) {
        line = remaining;
        break;
      }
      LONG breakPos = 0;
      tagQZBreakType breakType = BT_Invalid_e;
      // The remaining width is clamped, not wrapped: a span of 4294967295 would wrap to -1, which
      // GetTextLineBreak reads as no limit.
      qz::ChainIfFailed(GetTextLineBreak(Chars(remaining), Length(remaining), I32(std::clamp<int64_t>(R - x, INT32_MIN, INT32_MAX)), &breakPos, &breakType), ctx,
                        u"GetTextLineBreak");
      breakPos = std::clamp<LONG>(breakPos, 0, Length(remaining));
      // Without this exit a width too small for one character would repeat forever without
      // consuming text. Empty text at the start of a line leaves here too.
      if (breakPos == 0 && x == L) {
        line = {};  // nothing fits even at the start of a line
        break;
      }
      // Nothing is taken from remaining in this case. The next pass starts at L, where the same
      // text is either broken or ends the loop, so this cannot repeat endlessly.
      if (x > L && breakType == BT_Char_e) {
        line = {};  // a word would be cut after other text: it starts the next line whole
      } else {
        // The break splits into two positions: keep ends the visible line before trailing blanks
        // and line ends, and next starts the rest after leading blanks. For "foo  bar" broken at
        // 4, keep is 3 and next is 5, so neither space is drawn or measured.
        size_t keep = static_cast<size_t>(breakPos);
        while (keep > 0 && std::u16string_view(u" \t\n\r").find(remaining[keep - 1]) != std::u16string_view::npos) --keep;
        size_t next = static_cast<size_t>(breakPos);
        while (next < remaining.size() && IsBlank(remaining[next])) ++next;
        line = remaining.substr(0, keep);
        remaining = remaining.substr(next);
      }

      if (!measureOnly && !line.empty()) {
        // The exclusive lock covers one drawn line and is released at the end of this block,
        // before the next line is broken.
        GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
        int64_t drawX = x;
        if (ulOptions & (QZRT_Center | QZRT_Right)) {
          SIZE extent{};
          const bool center = (ulOptions & QZRT_Center) != 0;
          qz::ChainIfFailed(GetTextExtent(Chars(line), Length(line), &extent), ctx,
                            center ? u"Get text entexts" : u"Get text extents");
          // Alignment works between x and R, so a first line that starts at the cursor is aligned
          // in what is left of its row. With x 10, R 110 and a text 40 wide, centered text starts
          // at 40 and right-aligned text at 70.
          drawX = center ? (x - extent.cx + R) / 2 : R - extent.cx;
        }
        // Without a text colour object nothing is drawn, but layout and the returned position are
        // worked out as usual.
        if (m_pIQZPCText) {
          qz::ChainIfFailed(m_pIQZFontRenderer->RenderText(Chars(line), Length(line), POINT{I32(drawX), I32(top)}, &m_rc),
                            m_pIQZFontRenderer, ctx, u"Render text");
        }
      }

      if (remaining.empty() || singleLine) break;
      // The distance between lines is the line height set by SetTextLineHeight, while the room a
      // line needs is the font's own height.
      const int64_t next = top + m_lLineHeight;
      // Unlike a first line that does not fit, this is no error. The variable line still holds the
      // last line handled, which the code after the loop needs.
      if (next + M.lHeight > Bt && !measureOnly) break;  // the rest does not fit and is dropped
      x = L;
      top = next;
      ++lineBreaks;
    }

    // From here on line is the last line of the text, and its extent gives the position where the
    // text ends.
    SIZE extent{};
    qz::ChainIfFailed(GetTextExtent(Chars(line), Length(line), &extent), ctx, u"Get text extents");
    int64_t endX = x + extent.cx;
    if (ulOptions & QZRT_Center) {
      // This is the right end of the centered line: with x 10, R 110 and width 40 it gives 80,
      // matching a start of 40.
      endX = (extent.cx + x + R) / 2;
    } else if (ulOptions & QZRT_Right) {
      endX = R;
    }
    // Adding align back turns the top of the box into the same reference the caller's cursor used,
    // so the returned position can serve as the cursor for text that continues on this line.
    const int64_t endY = top + align;
    if (measureOnly) {
      // Only a single line narrows the right edge to the text; wrapped text keeps the given width
      // and gets a new bottom.
      if (singleLine) R = x + extent.cx;
      Bt = top + extent.cy;
      RECT measured{I32(L), I32(T), I32(R), I32(Bt)};
      SurfaceToStageRect(measured);
      *prcBounds = measured;
    }
    if (pDrawResult) *pDrawResult = {{I32(endX + origin.x), I32(endY + origin.y)}, lineBreaks};
  });
}

// ---- text state ------------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::QueryHeld(const CQZMethodContext& ctx, IUnknown* held, std::u16string_view name, REFIID riid,
                               void** ppInterface) {
  // Shared by the four getters below. The out pointer is cleared before the held object is
  // checked, so a caller sees null when nothing has been set. On success QueryInterface has added
  // a reference, which the caller must release.
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::CheckPointer(ctx, held, name);
    const HRESULT hr = held->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for requested interface").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZGraphic::GetTextFont(REFIID riid, void** ppInterface) {
  return Method(u"GetTextFont", [&](const CQZMethodContext& ctx) {
    return QueryHeld(ctx, m_pIQZPFont, u"m_pIQZPFont", riid, ppInterface);
  });
}

HRESULT CoQZGraphic::GetTextColor(REFIID riid, void** ppInterface) {
  return Method(u"GetTextColor", [&](const CQZMethodContext& ctx) {
    return QueryHeld(ctx, m_pIQZPCText, u"m_pIQZPCText", riid, ppInterface);
  });
}

HRESULT CoQZGraphic::GetTextOutlineColor(REFIID riid, void** ppInterface) {
  return Method(u"GetTextOutlineColor", [&](const CQZMethodContext& ctx) {
    return QueryHeld(ctx, m_pIQZPCOutline, u"m_pIQZPCOutline", riid, ppInterface);
  });
}

HRESULT CoQZGraphic::GetTextExtrusionColor(REFIID riid, void** ppInterface) {
  return Method(u"GetTextExtrusionColor", [&](const CQZMethodContext& ctx) {
    return QueryHeld(ctx, m_pIQZPCExtrusion, u"m_pIQZPCExtrusion", riid, ppInterface);
  });
}

HRESULT CoQZGraphic::SetTextFont(IQZPFont* pIQZPFont) {
  return Method(u"SetTextFont", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZPFont != nullptr, u"pIQZPFont");
    // The renderer goes into a local first, and both members change only after it was obtained. A
    // failing font therefore leaves the previous font and renderer in place as a matching pair.
    qz::ComPtr<IQZFontRenderer> renderer;
    qz::ChainIfFailed(pIQZPFont->GetRenderer(QZ_IID_PPV_ARGS(&renderer)), pIQZPFont,
                      ctx, u"Get font renderer");
    m_pIQZFontRenderer = renderer;
    m_pIQZPFont = pIQZPFont;
  });
}

// The colour object replaces the held one first; its value follows when it can be read.
HRESULT CoQZGraphic::SetColor(const CQZMethodContext& ctx, IQZPColor* color, qz::ComPtr<IQZPColor>& slot,
                              DWORD& value, std::u16string_view step) {
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, color != nullptr, u"pIQZPColor");
    slot = color;
    // The colour is read into a local so that a failed read cannot disturb the value in m_rc that
    // the renderer is given.
    DWORD read = 0;
    qz::ChainIfFailed(color->GetRGBA32(&read), color, ctx, step);
    value = read;
  });
}

HRESULT CoQZGraphic::SetTextColor(IQZPColor* pIQZPColor) {
  return Method(u"SetTextColor", [&](const CQZMethodContext& ctx) {
    // Setting this colour also enables drawing, since RenderText skips the renderer call while
    // m_pIQZPCText is empty.
    return SetColor(ctx, pIQZPColor, m_pIQZPCText, m_rc.dwTextColor, u"Get text color");
  });
}

HRESULT CoQZGraphic::SetTextOutlineColor(IQZPColor* pIQZPColor) {
  return Method(u"SetTextOutlineColor", [&](const CQZMethodContext& ctx) {
    return SetColor(ctx, pIQZPColor, m_pIQZPCOutline, m_rc.dwOutlineColor, u"Get outline color");
  });
}

HRESULT CoQZGraphic::SetTextExtrusionColor(IQZPColor* pIQZPColor) {
  return Method(u"SetTextExtrusionColor", [&](const CQZMethodContext& ctx) {
    // The extrusion colour is what the renderer knows as its shadow colour, just as the extrusion
    // offset is stored as the shadow offset.
    return SetColor(ctx, pIQZPColor, m_pIQZPCExtrusion, m_rc.dwShadowColor, u"Get text color");
  });
}

// Getters of stored values share one shape: check the out pointer, copy the value.
#define QZ_TEXT_GETTER(name, Type, param, value)                              \
  HRESULT CoQZGraphic::name(Type* param) {                                    \
    return Method(u## #name, [&](const CQZMethodContext& ctx) {               \
      qz::CheckPointer(ctx, param, u## #param);                               \
      *param = value;                                                         \
    });                                                                       \
  }

QZ_TEXT_GETTER(GetTextLineHeight, LONG, plLineHeight, m_lLineHeight)
QZ_TEXT_GETTER(GetTextInterCharSpacing, LONG, plInterCharSpacing, m_rc.lCharSpacing)
QZ_TEXT_GETTER(GetTextOutlineDepth, LONG, plDepth, m_lOutlineDepth)
QZ_TEXT_GETTER(GetTextExtrusionOffset, POINT, pptOffset, m_rc.ptShadowOffset)
QZ_TEXT_GETTER(GetTextEffects, DWORD, pdwEffects, m_dwEffects)
#undef QZ_TEXT_GETTER

HRESULT CoQZGraphic::SetTextLineHeight(LONG lLineHeight) {
  // Used by RenderText as the step from line to line. SetTextFont does not change it, so a font of
  // another size needs a matching call here.
  m_lLineHeight = lLineHeight;
  return S_OK;
}

HRESULT CoQZGraphic::SetTextInterCharSpacing(LONG lInterCharSpacing) {
  // Stored in m_rc, so it affects fitting and line breaks as well as drawing.
  m_rc.lCharSpacing = lInterCharSpacing;
  return S_OK;
}

HRESULT CoQZGraphic::SetTextOutlineDepth(LONG lDepth) {
  m_lOutlineDepth = lDepth;
  return S_OK;
}

HRESULT CoQZGraphic::SetTextExtrusionOffset(POINT ptOffset) {
  m_rc.ptShadowOffset = ptOffset;
  return S_OK;
}

// Effect 0x01 selects the renderer's outline pass; any of 0x08 to 0x40 its shadow pass; kerning is always on.
HRESULT CoQZGraphic::SetTextEffects(DWORD dwEffects) {
  // The flags are kept as given for GetTextEffects, because dwStyle folds several effects into one
  // shadow bit and they could not be recovered from it.
  m_dwEffects = dwEffects;
  m_rc.dwStyle = QZRCS_Kerning | ((dwEffects & QZTE_ShadowMask) ? QZRCS_Shadow : 0) |
                 ((dwEffects & QZTE_Outline) ? QZRCS_Outline : 0);
  return S_OK;
}

// Only the inner and outer levels exist; any other level is refused.
HRESULT CoQZGraphic::GetText3DContrast(tagQZ3DLevel eLevel, LONG* plPercent) {
  return Method(u"GetText3DContrast", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plPercent, u"plPercent");
    // The level is used as an array index below, so this check also keeps the access in range.
    qz::CheckParameter(ctx, eLevel == TDL_Inner_e || eLevel == TDL_Outer_e, u"eLevel");
    *plPercent = 100 - m_l3DContrast[eLevel];
  });
}

HRESULT CoQZGraphic::SetText3DContrast(tagQZ3DLevel eLevel, LONG lPercent) {
  return Method(u"SetText3DContrast", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lPercent >= 0 && lPercent <= 100, u"lPercent");
    qz::CheckParameter(ctx, eLevel == TDL_Inner_e || eLevel == TDL_Outer_e, u"eLevel");
    // Stored as the complement and turned back by GetText3DContrast: 30 percent is held as 70 and
    // read back as 30. Code that uses the array directly must expect the complement.
    m_l3DContrast[eLevel] = 100 - lPercent;
  });
}
