// QZMarkupLayout: text runs, inline fonts and colours, line and page breaks; see qzmarkuplayout.h.
#include "qzmarkuplayout.h"

#include "qzmarkupsteps.h"

using qz::markupsteps::Query;

namespace {

// Counts the no-break space as blank, which IsBlankChar in qzmarkupsteps.h does not. A no-break
// space is thus removed at the start of a line, yet a remainder made of it still counts as text to
// place.
bool LeadingBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; }

}  // namespace

// Makes sure that the element has a resolved text, then lays out that text rather than the raw
// one.
HRESULT QZMarkupLayout::ProcessMEText(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEText");
  return qz::FunctionFrame(ctx, [&] {
    auto text = Query<IQZMEText>(ctx, el, u"Query for IQZMEText interface");
    qz::Bstr value;
    qz::ChainIfFailed(text->GetText(&value), text, ctx, u"Get text from markup element");
    tagQZMarkupElementType resolved = QZMET_Unknown_e;
    qz::ChainIfFailed(el->GetResolvedType(&resolved), el, ctx, u"Get resolved type.");
    // An element that already has a resolved type keeps its resolved text; appending again would
    // add the raw text to it. Setting the type here also keeps ProcessTextSegment from appending
    // the text itself.
    if (resolved == QZMET_Unknown_e) {
      const std::u16string v = value.ToU16();
      qz::ChainIfFailed(el->AppendResolvedText(const_cast<LPWSTR>(v.c_str())), el, ctx, u"Set resolved text.");
      qz::ChainIfFailed(el->SetResolvedType(QZMET_Text_e), el, ctx, u"Set resolved type.");
    }
    qz::Bstr resolvedText;
    qz::ChainIfFailed(el->GetResolvedText(&resolvedText), el, ctx, u"Get text from markup element.");
    qz::ChainIfFailed(ProcessTextSegment(g, t, resolvedText.ToU16(), el), ctx, u"Process text");
  });
}

// Cuts the text into pieces that fit the current line, places each as an element of its own and
// breaks the line between them. For text in a list item it also allows for the separator and
// terminator that ProcessMEList has stored, and it reports text it had to drop through
// item_text_dropped_.
HRESULT QZMarkupLayout::ProcessTextSegment(IQZGraphic* g, const FILETIME* t, std::u16string text,
                                           IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessTextSegment");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, g, u"pIQZGraphic");
    qz::CheckPointer(ctx, context_.Get(), u"m_pCurContext");
    qz::CheckPointer(ctx, el, u"pIQZMarkupElement");
    // An empty text or a single space is laid out without regard to the list's separator and
    // terminator.
    const bool blank = text.empty() || text == u" ";
    auto draw = Query<IQZGraphicDraw>(ctx, g, u"Query for IQZGraphicDraw interface");
    tagQZMarkupElementType resolved = QZMET_Unknown_e;
    qz::ChainIfFailed(el->GetResolvedType(&resolved), el, ctx, u"Getting resolved type.");
    const std::u16string received = text;
    // The separator is put in front once a piece of item text was placed since the list began:
    // with ", " pending, "Rome" is laid out as ", Rome". The element's resolved text is taken from
    // received and stays free of it.
    if (!blank && in_list_item_ && separator_pending_) text = separator_ + text;
    if (resolved != QZMET_Text_e) {
      qz::ChainIfFailed(el->SetResolvedType(QZMET_Text_e), el, ctx, u"Setting resolved type.");
      qz::ChainIfFailed(el->AppendResolvedText(const_cast<LPWSTR>(received.c_str())), el, ctx,
                        u"Setting resolved type.");
    }
    tagQZICTContextStruct p = ContextProps(ctx, QZCTX_PageRect | QZCTX_LineRect, u"Get current context's properties");
    const LONG lineWidth = p.rcLine.right - p.rcLine.left;
    const LONG pageHeight = p.rcPage.bottom - p.rcPage.top;
    // Both tests compare what is left with the full size at the moment of the call, because
    // placing text and breaking lines change R() during the loop.
    auto lineEmpty = [&] { return R().width_left == lineWidth; };
    auto pageEmpty = [&] { return R().height_left == pageHeight; };
    std::u16string rest = text;
    while (!rest.empty()) {
      // Without height left, the remaining text is not placed. Measuring goes on, since it has to
      // find the size of text that exceeds the page.
      if (R().height_left <= 0 && !measuring) break;
      // Blanks at a line's start are removed, so text wrapped after a word does not begin the next
      // line with a space.
      if (lineEmpty()) {
        size_t n = 0;
        while (n < rest.size() && LeadingBlank(rest[n])) ++n;
        rest.erase(0, n);
        if (rest.empty()) break;
      }
      LONG pos = 0;
      tagQZBreakType type = BT_Invalid_e;
      qz::ChainIfFailed(draw->GetTextLineBreak(rest.data(), static_cast<LONG>(rest.size()), R().width_left, &pos, &type),
                        draw, ctx, u"Find place to break text");
      bool drop = false;
      bool placed = false;
      // Nothing is placed if no character fits, or if the break falls inside a word while the line
      // already holds something. The word is then tried again on the next line, where it has the
      // full width.
      if (pos > 0 && !(type == BT_Char_e && !lineEmpty())) {
        std::u16string segment = rest.substr(0, static_cast<size_t>(pos));
        std::u16string after = rest.substr(static_cast<size_t>(pos));
        bool terminatorPresent = false;
        // The last piece of an item's text must leave room for the terminator, or the terminator
        // would end up alone on the next line.
        if (!blank && in_list_item_ && after.empty() && !terminator_.empty()) {
          if (segment.size() >= terminator_.size() &&
              segment.compare(segment.size() - terminator_.size(), terminator_.size(), terminator_) == 0) {
            terminatorPresent = true;
          } else {
            std::u16string probe = segment + terminator_;
            LONG q = 0;
            tagQZBreakType type2 = BT_Invalid_e;
            qz::ChainIfFailed(draw->GetTextLineBreak(probe.data(), static_cast<LONG>(probe.size()), R().width_left, &q,
                                                     &type2),
                              draw, ctx, u"Find place to break text");
            // The text plus terminator breaks earlier than the text alone, so the characters past
            // q go back to the remainder. If "New York" fits with pos 8 but "New York;" breaks at
            // q 4, "New " is placed now and "York" moves on.
            if (q < pos) {
              after = segment.substr(static_cast<size_t>(q)) + after;
              segment.resize(static_cast<size_t>(q));
              pos = q;
            }
            type = type2;
          }
        }
        SIZE size{};
        qz::ChainIfFailed(draw->GetTextExtent(segment.data(), -1, &size), draw, ctx, u"Get extent of current text segment");
        if (type == BT_Char_e) {
          // The word is too long even for an empty line. If its remainder will not fit on the next
          // line either, the text is dropped, except on an empty page, where the broken word is
          // placed anyway.
          HRESULT fit = WillWordFitOnNextLine(after, size.cy, draw.Get());
          qz::ChainIfFailed(fit, ctx, u"Testing if character break should be processed.");
          if (fit == S_FALSE && !pageEmpty()) drop = true;
        } else if (!measuring && field_text_ && R().height_left > 0) {
          // Field text is dropped unless some height remains after the line spacing and the text.
          // With a spacing of 4 and a text height of 26, 30 left gives 0 and drops it, while 31
          // left keeps it. The 64-bit type keeps the subtraction from overflowing.
          if (int64_t{R().height_left} - settings.line_spacing - size.cy <= 0) drop = true;
        }
        if (!drop) {
          // Written for each piece placed, so ProcessMEList sees in terminator_present_ the state
          // of the last one.
          if (in_list_item_) {
            separator_pending_ = true;
            terminator_present_ = terminatorPresent;
          }
          const RECT rc{0, 0, size.cx, size.cy};
          qz::ChainIfFailed(CreateTextElement(segment, rc), ctx, u"Create a new text element");
          qz::ChainIfFailed(AlignElement(g, *t), ctx, u"Align a new text element");
          qz::ChainIfFailed(SaveElement(), ctx, u"Save a new text element");
          placed = true;
          rest = std::move(after);
        }
      }
      if (drop) {
        rest.clear();
        field_text_ = false;
        // ProcessMEList reads this flag and does not count the list item as good.
        item_text_dropped_ = true;
        break;
      }
      // Trailing blanks alone do not open a new line.
      if (rest.empty() || qz::markupsteps::OnlyBlanks(rest)) break;
      // Not even an empty line takes a character, so further breaks would repeat without progress.
      if (pos == 0 && lineEmpty()) break;
      (void)placed;
      HRESULT br = ProcessLineBreak(g, t);
      qz::ChainIfFailed(br, ctx, u"Process line break");
      if (br == S_FALSE) break;
      if (br != S_OK && R().height_left <= 0 && measuring) break;  // no new line opened: nowhere to go on
    }
  });
}

// Opens a context, changes its font as the markup asks and installs it. The context stays in force
// until ProcessMEPopContext deletes it.
HRESULT QZMarkupLayout::ProcessMEFont(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEFont");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(CreateContext(), ctx, u"Create a new context");
    auto fontEl = Query<IQZMEFont>(ctx, el, u"Query for IQZMEFont interface");
    tagQZMEFontInfo info{};
    qz::ChainIfFailed(fontEl->GetFontInfo(&info, sizeof info), fontEl, ctx, u"Get font info from markup elememt");
    tagQZPFontStruct f{};
    // Runs before UpdateFont, so relative sizes refer to the font without this element's own
    // changes.
    auto currentHeight = [&](std::u16string_view step) -> int64_t {
      tagQZICTContextStruct p = ContextProps(ctx, QZCTX_Font, u"Get current context's properties");
      // Attach takes over the reference held in the struct without adding one, so it is released
      // on return and also when a check raises.
      qz::ComPtr<IQZPFont> font;
      font.Attach(p.pIQZPFont);
      qz::CheckPointer(ctx, font.Get(), u"sPropContext.pIQZPFont");
      LONG h = 0;
      qz::ChainIfFailed(font->GetHeight(&h), font, ctx, step);
      return h;
    };
    bool sized = false;
    int64_t height = 0;
    if (info.dwFlags & QZMEFI_FaceName) {
      size_t n = 0;
      // Copies at most 31 characters and leaves room for the closing null; a longer name is cut.
      for (; n < 31 && info.wszFaceName[n]; ++n) f.wsFaceName[n] = info.wszFaceName[n];
      f.wsFaceName[n] = 0;
      f.dwValidFields |= QZPF_FaceName;
    }
    if (info.dwFlags & QZMEFI_Size) {
      if (info.eFontSizeType == QZMEFST_Points_e) {
        height = info.nFontSize;
        sized = true;
      } else if (info.eFontSizeType == QZMEFST_BaseRelative_e) {
        qz::CheckPointer(ctx, settings.font.Get(), u"m_pIQZPFontBase");
        LONG base = 0;
        qz::ChainIfFailed(settings.font->GetHeight(&base), settings.font, ctx, u"Get base font's height");
        // Each step is a tenth of the base height and 0 is the base itself: with a base of 20,
        // size 2 gives 12 * 20 * 10 / 100 = 24.
        height = (int64_t{info.nFontSize} + 10) * base * 10 / 100;
        sized = true;
      } else if (info.eFontSizeType == QZMEFST_CurrentRelative_e) {
        // Each step is a fifth of the current height: with 20 in force, size -1 gives 4 * 20 * 20
        // / 100 = 16.
        height = (int64_t{info.nFontSize} + 5) * currentHeight(u"Get height from current font") * 20 / 100;
        sized = true;
      }
    }
    if (info.dwFlags & QZMEFI_Weight) {
      f.lWeight = info.nFontWeight;
      f.dwValidFields |= QZPF_Weight;
    }
    if (info.dwFlags & QZMEFI_Italic) {
      f.eStyle = info.bFontItalic ? FS_Italic_e : FS_Normal_e;
      f.dwValidFields |= QZPF_Style;
    }
    if ((info.dwFlags & QZMEFI_Format) &&
        (info.eFontFormat == QZMEFF_Superscript_e || info.eFontFormat == QZMEFF_Subscript_e)) {
      // Replaces a height worked out from a size in the same element. A current height of 24 gives
      // 16.
      height = 2 * currentHeight(u"Get current font's height") / 3;
      sized = true;
      tagQZICTContextStruct p{};
      p.dwValidFields = QZCTX_ElemAlign;
      p.eElemAlign = info.eFontFormat == QZMEFF_Superscript_e ? EA_Top_e : EA_Bottom_e;
      qz::ChainIfFailed(context_->SetProperties(&p), context_, ctx, u"Set new context's new properties");
    }
    if (sized) {
      // Heights are computed wide and kept to what a renderer can draw: 0 would fail the engine, a huge one
      // would rasterise gigabytes.
      f.lHeight = static_cast<LONG>(std::clamp<int64_t>(height, 1, kMaxMarkupFontHeight));
      f.dwValidFields |= QZPF_Height;
    }
    qz::ChainIfFailed(context_->UpdateFont(&f), context_, ctx, u"Update current context's font");
    qz::ChainIfFailed(InstallContext(g), ctx, u"Install new context");
  });
}

HRESULT QZMarkupLayout::ProcessMEColor(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEColor");
  return qz::FunctionFrame(ctx, [&] {
    // A context is opened for other colour types too, although their colour is not applied, so a
    // later pop removes this context and not the one beneath it.
    qz::ChainIfFailed(CreateContext(), ctx, u"Create a new context");
    auto colorEl = Query<IQZMEColor>(ctx, el, u"Query for IQZMEColor interface");
    tagQZMEColorType type = QZMECT_Foreground_e;
    DWORD rgba = 0;
    qz::ChainIfFailed(colorEl->GetColor(&type, &rgba), colorEl, ctx, u"Get color info from markup element");
    if (type == QZMECT_Foreground_e) {
      qz::ChainIfFailed(context_->UpdateColor(rgba), context_, ctx, u"Update new context's color");
    }
    qz::ChainIfFailed(InstallContext(g), ctx, u"Install new context");
  });
}

HRESULT QZMarkupLayout::ProcessMEPopContext(IQZGraphic* g, const FILETIME*, IQZMarkupElement*) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEPopContext");
  return qz::FunctionFrame(ctx, [&] {
    // The deletion comes first, so that the install puts the settings of the enclosing context
    // back into the graphic.
    qz::ChainIfFailed(DeleteContext(), ctx, u"Delete current context");
    qz::ChainIfFailed(InstallContext(g), ctx, u"Install new context");
  });
}

HRESULT QZMarkupLayout::ProcessMELineBreak(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessMELineBreak");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, context_ != nullptr, u"No current context");
    auto br = Query<IQZMELineBreak>(ctx, el, u"Query for IQZMELineBreak interface");
    LONG force = 0;
    qz::ChainIfFailed(br->GetForceBreak(&force), br, ctx, u"Getting hard/soft break.");
    if (!force) {
      tagQZICTContextStruct p = ContextProps(ctx, QZCTX_LineRect, u"Get current context's properties");
      // A soft break on a line that is still empty does nothing; a forced one goes on and yields a
      // blank line.
      if (R().width_left == p.rcLine.right - p.rcLine.left) return;
    }
    qz::ChainIfFailed(ProcessLineBreak(g, t), ctx, u"Process line break");
  });
}

HRESULT QZMarkupLayout::ProcessMEPageBreak(IQZGraphic* g, const FILETIME* t, IQZMarkupElement*) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEPageBreak");
  return qz::FunctionFrame(ctx, [&] { qz::ChainIfFailed(ProcessPageBreak(g, t), ctx, u"Process page break"); });
}

// Closes the current line and opens the next in the same line rectangle. S_OK means that a new
// line is open; other success codes mean it is not, and ProcessTextSegment uses them to decide
// whether to go on.
HRESULT QZMarkupLayout::ProcessLineBreak(IQZGraphic* g, const FILETIME* t) {
  CQZMethodContext ctx = MethodContext(u"ProcessLineBreak");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (R().height_left <= 0 && !measuring) return QZCT_S_PageFull;
    qz::ChainIfFailed(FormatLine(g, *t), ctx, u"Format the current line");
    HRESULT saved = SaveLine();
    qz::ChainIfFailed(saved, ctx, u"Save the current line");
    // If the line was not saved with S_OK, no new one is opened and the caller gets the code
    // unchanged.
    if (saved != S_OK) return saved;
    tagQZICTContextStruct p =
        ContextProps(ctx, QZCTX_LineRect | QZCTX_Ascent | QZCTX_Descent, u"Get current context's properties");
    qz::ChainIfFailed(CreateLine(p.rcLine), ctx, u"Create a new line");
    // CreateLine receives only the rectangle, so the ascent and descent of the current context are
    // filled in afterwards.
    R().ascent = p.lAscent;
    R().descent = p.lDescent;
    return S_OK;
  });
}

// Closes the current page and opens one with the same rectangle. It is refused during tentative
// processing, because a saved page could not be taken back if the construct then failed.
HRESULT QZMarkupLayout::ProcessPageBreak(IQZGraphic* g, const FILETIME* t) {
  CQZMethodContext ctx = MethodContext(u"ProcessPageBreak");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, !Tentative(), u"Not in normal processing state.");
    tagQZICTContextStruct p = ContextProps(ctx, QZCTX_PageRect, u"Get current context's properties");
    qz::ChainIfFailed(FormatPage(g, *t), ctx, u"Format the current page");
    qz::ChainIfFailed(SavePage(), ctx, u"Save the current page");
    qz::ChainIfFailed(CreatePage(p.rcPage), ctx, u"Create a new page");
  });
}
