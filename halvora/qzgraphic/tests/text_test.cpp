// Text drawing on the memory surface through a font renderer double (fixed 10 x 20 cells, ascent 16): the
// render context the surface fills, the text state, line breaking over a table of texts, and RenderText's
// placement of lines, measuring and refusals.
#include "halvora/testing/surfacedoubles.h"
#include "surfaces.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace qz::testing;

// Bundles a surface with its drawing interface, both on the same object, and the renderer double
// whose recorded calls the tests inspect. The renderer reaches the surface through the font, so it
// must exist before the font is made.
struct TextSurface {
  qz::ComPtr<IQZGraphic2> surface;
  qz::ComPtr<IQZGraphicDraw> draw;
  qz::ComPtr<FakeRenderer> renderer;

  explicit TextSurface(LONG width = 100, LONG height = 60, LONG originX = 0, LONG originY = 0, bool textColor = true) {
    surface = NewSurface(width, height, originX, originY);
    draw = surface.As<IQZGraphicDraw>();
    EXPECT_EQ(S_OK, FakeRenderer::CreateObject(&renderer));
    // The font is a local: after the constructor the surface's own reference keeps it in use.
    qz::ComPtr<FakeFont> font;
    EXPECT_EQ(S_OK, FakeFont::CreateObject(&font, renderer.Get()));
    EXPECT_EQ(S_OK, draw->SetTextFont(font.Get()));
    // Leaving the colour unset is a state of its own: RenderText then moves the cursor but does
    // not call the renderer.
    if (textColor) SetColor(0xFFFFFFFF);
  }
  // Makes a new colour object for each call, so a second call replaces the colour instead of
  // changing the object set before.
  void SetColor(DWORD rgba) {
    qz::ComPtr<FakeColor> color;
    EXPECT_EQ(S_OK, FakeColor::CreateObject(&color, rgba));
    EXPECT_EQ(S_OK, draw->SetTextColor(color.Get()));
  }
};

// The drawing interface takes a non-const pointer, hence the cast. The result points into the
// string and is valid only while that string lives: a named string, or a temporary until the end
// of the full expression.
LPWSTR W(const std::u16string& s) { return const_cast<LPWSTR>(s.c_str()); }

// The table shows how the bits combine: 0x10 is present in each style, 0x01 adds 0x04, and 0x08
// and 0x20 each add 0x08. For 0x41 the sum is 0x10 + 0x04 + 0x08 = 0x1C, while 0x02 and 0x80 add
// nothing.
TEST(TextState, EffectsSetTheRenderersStyle) {
  struct Case {
    DWORD effects, style;
  } const cases[] = {{0x00, 0x10}, {0x01, 0x14}, {0x20, 0x18}, {0x41, 0x1C}, {0x02, 0x10}, {0x08, 0x18}, {0x80, 0x10}};
  for (const Case& c : cases) {
    TextSurface t;
    ASSERT_EQ(S_OK, t.draw->SetTextEffects(c.effects));
    std::u16string text = u"a";
    RECT bounds{0, 0, 100, 60};
    ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{0, 0}, CA_Top_e, nullptr));
    // The style can be seen only in a recorded call, so the text has to be drawn; the size is
    // asserted before calls[0] is read.
    ASSERT_EQ(t.renderer->calls.size(), 1u);
    EXPECT_EQ(t.renderer->calls[0].context.dwStyle, c.style) << std::hex << c.effects;
    // The getter returns the bits as they were set, including those without influence on the
    // style.
    DWORD effects = 0;
    ASSERT_EQ(S_OK, t.draw->GetTextEffects(&effects));
    EXPECT_EQ(effects, c.effects);
  }
}

TEST(TextState, ContextCarriesColoursSpacingOffsetAndTheSurfacesPixels) {
  TextSurface t(40, 30);
  // Replaces the white from the constructor with a translucent colour, which shows that the
  // context carries straight colours; premultiplied, 0x80102030 would arrive as 0x80081018.
  t.SetColor(0x80102030);
  qz::ComPtr<FakeColor> outline, extrusion;
  ASSERT_EQ(S_OK, FakeColor::CreateObject(&outline, 0xFF00FF00));
  ASSERT_EQ(S_OK, FakeColor::CreateObject(&extrusion, 0x40000000));
  ASSERT_EQ(S_OK, t.draw->SetTextOutlineColor(outline.Get()));
  ASSERT_EQ(S_OK, t.draw->SetTextExtrusionColor(extrusion.Get()));
  ASSERT_EQ(S_OK, t.draw->SetTextExtrusionOffset(POINT{3, -2}));
  ASSERT_EQ(S_OK, t.draw->SetTextInterCharSpacing(2));
  outline->SetRGBA32(0xFF0000FF);  // a later change of the object does not reach the drawing

  std::u16string text = u"ab";
  RECT bounds{0, 0, 40, 30};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{0, 0}, CA_Top_e, nullptr));
  ASSERT_EQ(t.renderer->calls.size(), 1u);
  const tagQZRenderContext& rc = t.renderer->calls[0].context;
  EXPECT_EQ(rc.dwTextColor, 0x80102030u);
  EXPECT_EQ(rc.dwOutlineColor, 0xFF00FF00u);
  // The extrusion colour and its offset travel in the context's shadow fields.
  EXPECT_EQ(rc.dwShadowColor, 0x40000000u);
  EXPECT_EQ(rc.ptShadowOffset.x, 3);
  EXPECT_EQ(rc.ptShadowOffset.y, -2);
  EXPECT_EQ(rc.lCharSpacing, 2);
  EXPECT_EQ(rc.dwUnderlineColor, 0u);
  EXPECT_EQ(rc.eCursorAlign, CA_Top_e);
  // The renderer gets the surface's own memory and size, so it writes pixels without going through
  // the surface.
  EXPECT_EQ(rc.pdwBits, Bits(t.surface));
  EXPECT_EQ(rc.szSize.cx, 40);
  EXPECT_EQ(rc.szSize.cy, 30);
  // A surface with its own pixels passes -1 as pitch; a view passes its parent's row length
  // instead.
  EXPECT_EQ(rc.lPitch, -1);

  qz::ComPtr<IQZPColor> held;
  // Although the colour value was read when it was set, the object itself is also kept and comes
  // back as the same pointer.
  ASSERT_EQ(S_OK, t.draw->GetTextOutlineColor(IID_IQZPColor, held.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(held.Get(), static_cast<IQZPColor*>(outline.Get()));
}

// A view shares its parent's pixels but has its own text state, so font and colour are set on the
// view. The next row lies 50 pixels further on, not a view's width.
TEST(TextState, AViewDrawsIntoItsParentWithTheParentsPitch) {
  auto parent = NewSurface(50, 40);
  qz::ComPtr<IQZGraphic> view;
  ASSERT_EQ(S_OK, parent.As<IQZGraphicView>()->GetView(10, 10, 30, 25, &view));
  qz::ComPtr<IQZGraphicDraw> draw = view.As<IQZGraphicDraw>();
  qz::ComPtr<FakeRenderer> renderer;
  ASSERT_EQ(S_OK, FakeRenderer::CreateObject(&renderer));
  qz::ComPtr<FakeFont> font;
  ASSERT_EQ(S_OK, FakeFont::CreateObject(&font, renderer.Get()));
  ASSERT_EQ(S_OK, draw->SetTextFont(font.Get()));
  qz::ComPtr<FakeColor> color;
  ASSERT_EQ(S_OK, FakeColor::CreateObject(&color, 0xFFABCDEF));
  ASSERT_EQ(S_OK, draw->SetTextColor(color.Get()));
  std::u16string text = u"x";
  RECT bounds{0, 0, 30, 25};
  ASSERT_EQ(S_OK, draw->RenderText(W(text), -1, &bounds, 0, POINT{0, 0}, CA_Top_e, nullptr));
  EXPECT_EQ(renderer->calls.at(0).context.lPitch, 50);
  // The view starts at (10, 10), so one 10 x 20 cell covers parent columns 10 to 19 and rows 10 to
  // 29. The second check is its far corner, the third the first column beyond it.
  EXPECT_EQ(Pixel(parent, 10, 10), 0xFFABCDEFu);
  EXPECT_EQ(Pixel(parent, 19, 29), 0xFFABCDEFu);
  EXPECT_EQ(Pixel(parent, 20, 10), 0u);
}

// The levels start differently, inner at 50 and outer at 100, so reading both after a change to
// one shows that the values are separate.
TEST(TextState, ContrastIsKeptPerLevelAndRefusedOutsideZeroToHundred) {
  TextSurface t;
  LONG percent = -1;
  ASSERT_EQ(S_OK, t.draw->GetText3DContrast(TDL_Inner_e, &percent));
  EXPECT_EQ(percent, 50);
  ASSERT_EQ(S_OK, t.draw->GetText3DContrast(TDL_Outer_e, &percent));
  EXPECT_EQ(percent, 100);
  ASSERT_EQ(S_OK, t.draw->SetText3DContrast(TDL_Outer_e, 30));
  ASSERT_EQ(S_OK, t.draw->GetText3DContrast(TDL_Outer_e, &percent));
  EXPECT_EQ(percent, 30);
  ASSERT_EQ(S_OK, t.draw->GetText3DContrast(TDL_Inner_e, &percent));
  EXPECT_EQ(percent, 50);
  // The values next to the limits are tried; the limits 0 and 100 themselves are allowed.
  for (LONG bad : {-1, 101}) {
    EXPECT_EQ(E_INVALIDARG, t.draw->SetText3DContrast(TDL_Inner_e, bad));
    EXPECT_EQ(TakeFailure().param, u"lPercent");
  }
  // The casts build level values that name neither the inner nor the outer level; setter and
  // getter both have to refuse them.
  EXPECT_EQ(E_INVALIDARG, t.draw->SetText3DContrast(static_cast<tagQZ3DLevel>(2), 10));
  EXPECT_EQ(E_INVALIDARG, t.draw->GetText3DContrast(static_cast<tagQZ3DLevel>(-1), &percent));
}

// A font and a colour differ when their setter fails: the font is taken over only with its
// renderer, while a colour object stays set even though its value could not be read.
TEST(TextState, FontAndColourFailuresAreChainedAndChangeNothing) {
  TextSurface t;
  qz::ComPtr<FakeFont> noRenderer;
  ASSERT_EQ(S_OK, FakeFont::CreateObject(&noRenderer, nullptr));
  EXPECT_EQ(E_POINTER, t.draw->SetTextFont(noRenderer.Get()));
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(item.contexts.back().description, u"Get font renderer");
  qz::ComPtr<IQZPFont> held;
  ASSERT_EQ(S_OK, t.draw->GetTextFont(IID_IQZPFont, held.ReleaseAndGetVoidAddress()));
  EXPECT_NE(held.Get(), static_cast<IQZPFont*>(noRenderer.Get()));  // the earlier font stays

  // The third argument is the failure this double returns when it is asked for its value.
  qz::ComPtr<FakeColor> broken;
  ASSERT_EQ(S_OK, FakeColor::CreateObject(&broken, 0xFF123456, E_UNEXPECTED));
  EXPECT_EQ(E_UNEXPECTED, t.draw->SetTextColor(broken.Get()));
  EXPECT_EQ(TakeThreadItem().contexts.back().description, u"Get text color");
  qz::ComPtr<IQZPColor> color;
  ASSERT_EQ(S_OK, t.draw->GetTextColor(IID_IQZPColor, color.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(color.Get(), static_cast<IQZPColor*>(broken.Get()));  // the object is set; its value kept the old one
  std::u16string text = u"a";
  RECT bounds{0, 0, 100, 60};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{0, 0}, CA_Top_e, nullptr));
  // The white set by the constructor is still drawn, although GetTextColor already returns the
  // broken object.
  EXPECT_EQ(t.renderer->calls.at(0).context.dwTextColor, 0xFFFFFFFFu);

  // An object with no font and no colours shows which missing member each call names in its
  // failure.
  qz::ComPtr<IQZGraphicDraw> bare;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &bare, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(E_POINTER, bare->GetTextExtrusionColor(IID_IQZPColor, color.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(TakeFailure().param, u"m_pIQZPCExtrusion");
  // A colour is set here, so the failure comes from the interface asked for, not from a missing
  // object.
  EXPECT_EQ(E_NOINTERFACE, t.draw->GetTextColor(IID_IQZGraphic, color.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(TakeFailure().code, 0xC0001005u);
  SIZE size{};
  // Measuring depends on the renderer, which arrives with the font; without SetTextFont there is
  // nothing to measure with.
  EXPECT_EQ(E_POINTER, bare->GetTextExtent(W(text), -1, &size));
  EXPECT_EQ(TakeFailure().param, u"m_pIQZFontRenderer");
  EXPECT_EQ(E_INVALIDARG, bare->SetTextFont(nullptr));
  EXPECT_EQ(TakeFailure().param, u"pIQZPFont");
}

// A width of zero is answered directly: the output is set to 0, although it started at -1, and the
// renderer's counter stays at zero.
TEST(TextMeasure, FitOfNoWidthIsZeroWithoutAskingTheRenderer) {
  TextSurface t;
  std::u16string text = u"abc";
  LONG fit = -1;
  ASSERT_EQ(S_OK, t.draw->GetTextFit(W(text), -1, 0, &fit));
  EXPECT_EQ(fit, 0);
  EXPECT_EQ(t.renderer->fit_calls, 0);
  // All three characters would fit in 100, at 10 each, so the result of 2 comes from the count and
  // not from the width.
  ASSERT_EQ(S_OK, t.draw->GetTextFit(W(text), 2, 100, &fit));  // a count limits the text
  EXPECT_EQ(fit, 2);
  SIZE size{};
  ASSERT_EQ(S_OK, t.draw->GetTextExtent(W(text), -1, &size));
  EXPECT_EQ(size.cx, 30);
  EXPECT_EQ(size.cy, 20);
}

// The position is where the line ends. A blank is left outside, so "Hello world" in 80 fits 8
// characters and goes back to index 5. A hyphen stays on the line: in "ab cd-ef" at 70, fit 7, the
// hyphen at 5 gives 6. With no opportunity in reach the break falls at the fit itself, as in
// "abcdef" at 30, which gives 3 and BT_Char_e.
TEST(TextLineBreak, BreaksAtTheLastOpportunityWithinTheFit) {
  struct Case {
    std::u16string text;
    LONG maxWidth;  // 10 per character
    LONG pos;
    tagQZBreakType type;
  } const cases[] = {
      {u"Hello world", 80, 5, BT_Word_e},    // fit 8: back to the blank
      {u"Hello world", 50, 5, BT_Word_e},    // fit 5 ends at the blank: it is taken in, then the break is there
      {u"Hello world", 200, 11, BT_None_e},  // everything fits
      {u"ab\r\ncd", 200, 4, BT_Line_e},      // after the carriage return and linefeed
      {u"ab\ncd", 200, 5, BT_None_e},        // a linefeed alone is an ordinary character
      {u"a-b", 20, 2, BT_Word_e},            // after the hyphen
      {u"(abc)", 30, 3, BT_Char_e},          // the opening bracket at 0 is no opportunity
      {u"ab(cd", 40, 2, BT_Word_e},          // before an opening bracket
      {u"ab)cd", 40, 3, BT_Word_e},          // after a closing bracket
      {u"a+b c d", 60, 5, BT_Word_e},        // after the plus, then the later blank wins
      {u"abcdef", 30, 3, BT_Char_e},         // inside a word
      {u"ab cd-ef", 70, 6, BT_Word_e},       // the hyphen after the last blank wins
      {u"ab-cd ef", 70, 5, BT_Word_e},       // a blank after the hyphen wins
      {u"Hello world", -1, 5, BT_Word_e},    // no width: the last opportunity of the whole text
  };
  for (const Case& c : cases) {
    TextSurface t;
    // Both outputs start with values that no case expects, so one left unwritten is noticed.
    LONG pos = -1;
    tagQZBreakType type = BT_Invalid_e;
    ASSERT_EQ(S_OK, t.draw->GetTextLineBreak(W(c.text), -1, c.maxWidth, &pos, &type));
    // The message narrows each UTF-16 unit to a char, which works because these texts are plain
    // ASCII.
    EXPECT_EQ(pos, c.pos) << std::string(c.text.begin(), c.text.end()) << " in " << c.maxWidth;
    EXPECT_EQ(type, c.type) << std::string(c.text.begin(), c.text.end()) << " in " << c.maxWidth;
  }
  TextSurface t;
  LONG pos = 7;
  // A missing text is an invalid argument, a missing position output a bad pointer.
  EXPECT_EQ(E_INVALIDARG, t.draw->GetTextLineBreak(nullptr, -1, 10, &pos, nullptr));
  EXPECT_EQ(E_POINTER, t.draw->GetTextLineBreak(W(u"a"), -1, 10, nullptr, nullptr));
}

// Bounds, cursor and result are in stage coordinates, but the renderer gets surface pixels: 1005 -
// 1000 = 5 and 2003 - 2000 = 3. The second line is at 3 + 25 = 28.
TEST(TextRender, SplitsLinesAtLineBreaksAndAdvancesByTheLineHeight) {
  TextSurface t(100, 60, 1000, 2000);
  // A line height of 25 differs from the cell height of 20, so an advance by the wrong one of the
  // two would show.
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(25));
  std::u16string text = u"ab\r\ncd";
  RECT bounds{1000, 2000, 1100, 2060};
  tagQZDrawResult result{};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{1005, 2003}, CA_Top_e, &result));
  ASSERT_EQ(t.renderer->calls.size(), 2u);
  EXPECT_EQ(t.renderer->calls[0].text, u"ab");
  EXPECT_EQ(t.renderer->calls[0].at.x, 5);
  EXPECT_EQ(t.renderer->calls[0].at.y, 3);
  EXPECT_EQ(t.renderer->calls[1].text, u"cd");
  EXPECT_EQ(t.renderer->calls[1].at.x, 0);  // the next line starts at the left bound
  EXPECT_EQ(t.renderer->calls[1].at.y, 28);
  EXPECT_EQ(result.lNumLineBreaks, 1);
  // The cursor ends after the last line, back in stage coordinates: 1000 + 2 * 10 across and 2003
  // + 25 down.
  EXPECT_EQ(result.ptCursor.x, 1020);
  EXPECT_EQ(result.ptCursor.y, 2028);
  EXPECT_EQ(Pixel(t.surface, 5, 3), 0xFFFFFFFFu);
  // Two cells from column 5 fill columns 5 to 24, so 25 is the first untouched one.
  EXPECT_EQ(Pixel(t.surface, 25, 3), 0u);
}

// Eight characters fit in 80. "one two " goes back to the blank at 7; that blank is not carried
// over, so the next line begins with "three" and breaks before "four". What finds no room is
// dropped, and the call still succeeds.
TEST(TextRender, WrapsWordsAndDropsWhatNoLongerFitsBelow) {
  TextSurface t(100, 50);
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(20));
  std::u16string text = u"one two three four";
  RECT bounds{0, 0, 80, 50};
  tagQZDrawResult result{};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{0, 0}, CA_Top_e, &result));
  ASSERT_EQ(t.renderer->calls.size(), 2u);  // a third line would reach 60 > 50
  EXPECT_EQ(t.renderer->calls[0].text, u"one two");
  EXPECT_EQ(t.renderer->calls[1].text, u"three");
  EXPECT_EQ(t.renderer->calls[1].at.y, 20);
  // The break towards the dropped third line is not counted.
  EXPECT_EQ(result.lNumLineBreaks, 1);
}

// A cursor exactly on the exclusive right bound has no room left, so the text moves to the left
// bound, at 10 + 20 = 30.
TEST(TextRender, CursorPastTheRightEdgeStartsOnTheNextLine) {
  TextSurface t;
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(20));
  std::u16string text = u"ab";
  RECT bounds{0, 0, 60, 60};
  tagQZDrawResult result{};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{60, 10}, CA_Top_e, &result));
  ASSERT_EQ(t.renderer->calls.size(), 1u);
  EXPECT_EQ(t.renderer->calls[0].at.x, 0);
  EXPECT_EQ(t.renderer->calls[0].at.y, 30);
  EXPECT_GE(result.lNumLineBreaks, 1);
}

// From 50 to 80 only three of six characters fit, and the word has no break opportunity. A full
// line holds all 60, so the word moves down instead of being split into "abc" and "def".
TEST(TextRender, AWordThatWouldBeCutAfterOtherTextMovesToTheNextLineWhole) {
  TextSurface t;
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(20));
  std::u16string text = u"abcdef";
  RECT bounds{0, 0, 80, 60};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{50, 0}, CA_Top_e, nullptr));
  ASSERT_EQ(t.renderer->calls.size(), 1u);
  EXPECT_EQ(t.renderer->calls[0].text, u"abcdef");
  EXPECT_EQ(t.renderer->calls[0].at.x, 0);
  EXPECT_EQ(t.renderer->calls[0].at.y, 20);
}

// Vertical alignment says which part of the cell lies at y 30: the top is 30, 30 - 16 = 14, 30 -
// 20 / 2 = 20 or 30 - 20 = 10. Right alignment gives 100 - 20 = 80; centring gives 10 + (90 - 20)
// / 2 = 45 and wins when both options are set.
TEST(TextRender, AlignmentOfTheCursorAndOfEachLine) {
  struct Case {
    tagQZCursorAlign align;
    DWORD options;
    LONG x, top, endX;
  } const cases[] = {
      {CA_Top_e, 0, 10, 30, 30},
      {CA_Baseline_e, 0, 10, 14, 30},  // ascent 16
      {CA_Center_e, 0, 10, 20, 30},    // height / 2
      {CA_Bottom_e, 0, 10, 10, 30},
      {CA_Top_e, QZRT_Right, 80, 30, 100},
      {CA_Top_e, QZRT_Center, 45, 30, 65},  // between the start 10 and the right edge 100
      {CA_Top_e, QZRT_Center | QZRT_Right, 45, 30, 65},
  };
  for (const Case& c : cases) {
    TextSurface t;
    std::u16string text = u"ab";
    RECT bounds{0, 0, 100, 60};
    tagQZDrawResult result{};
    ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, c.options, POINT{10, 30}, c.align, &result));
    ASSERT_EQ(t.renderer->calls.size(), 1u);
    EXPECT_EQ(t.renderer->calls[0].at.x, c.x) << c.align << "/" << c.options;
    EXPECT_EQ(t.renderer->calls[0].at.y, c.top) << c.align << "/" << c.options;
    // The end is the line's start plus its width of 20. The returned y stays 30 whatever the
    // alignment, so further text can continue from the cursor with the same setting.
    EXPECT_EQ(result.ptCursor.x, c.endX) << c.align << "/" << c.options;
    EXPECT_EQ(result.ptCursor.y, 30) << c.align << "/" << c.options;
  }
}

// When measuring, the bounds are output too: the rectangle comes back with the extent, and its low
// bottom of 30 does not stop the second line.
TEST(TextRender, MeasureOnlyDrawsNothingAndReportsTheExtent) {
  TextSurface t(100, 60, 10, 10);
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(22));
  std::u16string text = u"ab\r\ncde";
  RECT bounds{10, 10, 110, 30};  // too low for a second line, yet measuring goes on
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, QZRT_MeasureOnly, POINT{10, 10}, CA_Top_e, nullptr));
  EXPECT_TRUE(t.renderer->calls.empty());
  EXPECT_EQ(bounds.left, 10);
  EXPECT_EQ(bounds.top, 10);
  // The right bound is kept even though the wider line takes just 30 of its 100 pixels.
  EXPECT_EQ(bounds.right, 110);
  EXPECT_EQ(bounds.bottom, 10 + 22 + 20);  // the last line's top plus its height
  EXPECT_EQ(Pixels(t.surface), std::vector<DWORD>(6000, 0u));

  // A separate rectangle is needed because the call above has overwritten the first. The start at
  // 300 is far below the bounds, yet measuring accepts it.
  RECT single{10, 10, 110, 30};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &single, QZRT_MeasureOnly | QZRT_SingleLine, POINT{20, 300},
                                     CA_Top_e, nullptr));
  // As one line, the carriage return and linefeed count as cells too: 2 + 2 + 3 = 7 characters, 70
  // wide.
  EXPECT_EQ(single.right, 20 + 70);  // the whole text as one line
  EXPECT_EQ(single.bottom, 300 + 20);
}

// Layout does not depend on the colour: three cells from 5 still end at 35, and leaving out the
// colour is not an error.
TEST(TextRender, WithoutATextColourNothingIsDrawnButTheCursorMoves) {
  TextSurface t(100, 60, 0, 0, false);
  std::u16string text = u"abc";
  RECT bounds{0, 0, 100, 60};
  tagQZDrawResult result{};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{5, 5}, CA_Top_e, &result));
  EXPECT_TRUE(t.renderer->calls.empty());
  EXPECT_EQ(result.ptCursor.x, 35);
  EXPECT_EQ(Pixels(t.surface), std::vector<DWORD>(6000, 0u));
}

// The line would reach from 20 to 40, below the bound of 30. For a later line that means dropping
// the text; for the first one it is a failure, and the item reports the 40 that was too much.
TEST(TextRender, AFirstLineBelowTheBoundsIsRefused) {
  TextSurface t;
  std::u16string text = u"abc";
  RECT bounds{0, 0, 100, 30};
  // The sevens make the reset visible even though the call fails.
  tagQZDrawResult result{{7, 7}, 7};
  EXPECT_EQ(E_FAIL, t.draw->RenderText(W(text), -1, &bounds, 0, POINT{0, 20}, CA_Top_e, &result));
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(item.code, 0xC0002072u);
  EXPECT_EQ(item.contexts.front().description, u"Text Position Invalid");
  EXPECT_EQ(item.Param(u"Text"), u"abc");
  EXPECT_EQ(item.Param(u"first item - second item + third item"), u"40");
  EXPECT_TRUE(t.renderer->calls.empty());
  EXPECT_EQ(result.lNumLineBreaks, 0);  // reset on entry

  // Positions at the ends of the 32-bit range are refused the same way, without overflowing.
  TextSurface far(100, 30, -100, -100);
  // With the origin at -100, turning the position into surface pixels adds 100 to INT32_MAX, which
  // no longer fits in 32 bits.
  EXPECT_EQ(E_FAIL, far.draw->RenderText(W(text), -1, &bounds, 0, POINT{INT32_MAX, INT32_MAX}, CA_Bottom_e, nullptr));
  EXPECT_EQ(TakeFailure().code, 0xC0002072u);

  // The missing rectangle and the missing text are each refused under their own parameter name.
  EXPECT_EQ(E_INVALIDARG, t.draw->RenderText(W(text), -1, nullptr, 0, POINT{0, 0}, CA_Top_e, nullptr));
  EXPECT_EQ(TakeFailure().param, u"prcBounds");
  EXPECT_EQ(E_INVALIDARG, t.draw->RenderText(nullptr, -1, &bounds, 0, POINT{0, 0}, CA_Top_e, nullptr));
  EXPECT_EQ(TakeFailure().param, u"lpwsText");
}

// When drawing, the option ends at the line break, so "cd" is left out. Measuring with the same
// option takes the whole text as one line instead.
TEST(TextRender, SingleLineOptionStopsAfterTheFirstLine) {
  TextSurface t;
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(20));
  std::u16string text = u"ab\r\ncd";
  RECT bounds{0, 0, 100, 60};
  tagQZDrawResult result{};
  ASSERT_EQ(S_OK, t.draw->RenderText(W(text), -1, &bounds, QZRT_SingleLine, POINT{0, 0}, CA_Top_e, &result));
  ASSERT_EQ(t.renderer->calls.size(), 1u);
  EXPECT_EQ(t.renderer->calls[0].text, u"ab");
  // The break that ended the line is not counted, because no second line was begun.
  EXPECT_EQ(result.lNumLineBreaks, 0);
}

}  // namespace
