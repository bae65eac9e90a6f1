// The renderer logic every font renderer shares, over a font of plain blocks whose shapes and kerning are
// known: effect margins and metrics, extents and fitting with spacing and kerning, where the cursor
// alignment puts the text, the shadow, outline and text passes and their order, the glyph caches (U+00A0 as a
// space, one build per character even under concurrent use), and the refused arguments with their chains.
#include "qzfontengine/qzfontrendererimpl.h"

#include "com/object.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <thread>
#include <vector>

// Runs the shared renderer logic over a font whose glyphs, advances and kerning are fixed by hand,
// so every expected number can be worked out on paper. BlockRenderer supplies the hooks the base
// calls for glyphs, kerning and default metrics, and counts the glyphs it builds. The fixture
// creates one such renderer and aims a context at a 40 x 24 pixel buffer, with a separate colour
// for text, outline and shadow; tests change that context and then measure or draw. Refused calls
// are followed at once by reading the thread's error item. This comparison lets EXPECT_EQ take
// SIZE values.
bool operator==(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }

namespace {

// A font of blocks: every letter a solid 4 x 6 block standing on the baseline with an advance of 5; a space
// blank with an advance of 3. Height 10, ascent 8, descent 2, average width 5. Kerning: A V -2, B C +3,
// space A +1.
class BlockRenderer : public qz::ComClass<BlockRenderer, QZFontRendererImpl> {
 public:
  // One more than the block's width of 4, so unkerned neighbours are separated by one blank
  // column.
  static constexpr LONG kAdvance = 5;
  static constexpr LONG kSpace = 3;

  // CreateBase does the checks and asks GetDefaultFontMetrics for the metrics, so no real font is
  // opened.
  HRESULT Create(LPWSTR name, LONG height, LONG width, LONG weight, tagQZFontStyle style, DWORD charset) override {
    return CreateBase(name, height, width, weight, style, charset);
  }
  // Tests a plain space alone: a U+00A0 arriving here would become a block with an advance of 5,
  // and the tests that equate it with a space would fail.
  std::unique_ptr<QZGlyph> CreateGlyph(char16_t ch) override {
    ++builds;
    auto glyph = std::make_unique<QZGlyph>();
    if (ch == u' ') {
      glyph->Assign(nullptr, 0, 0, 0, 0, kSpace, 0, QZMaskKind::kCopy);
    } else {
      // 4 x 6 coverage bytes of 255, so drawn pixels take the exact text colour and can be counted
      // by equality.
      const std::vector<BYTE> block(24, 255);
      glyph->Assign(block.data(), 4, 6, 0, 6, kAdvance, 0, QZMaskKind::kCopy);
    }
    return glyph;
  }
  // Returns one entry per character up to count or a 0 character. A pair's value sits at its first
  // character, so the last entry is 0: "AV" gives {-2, 0}.
  std::vector<LONG> GetKerningArray(const char16_t* text, LONG count) override {
    static const std::map<std::pair<char16_t, char16_t>, LONG> kPairs = {
        {{u'A', u'V'}, -2}, {{u'B', u'C'}, 3}, {{u' ', u'A'}, 1}};
    std::vector<LONG> k;
    for (LONG i = 0; i < count && text[i]; ++i) {
      // The text arrives with its no-break spaces intact, so they are mapped here for the pair
      // lookup.
      auto space = [](char16_t c) { return c == 0xA0 ? u' ' : c; };
      // The check against count comes first so that no character beyond the counted text is read.
      auto found = i + 1 < count ? kPairs.find({space(text[i]), space(text[i + 1])}) : kPairs.end();
      k.push_back(found == kPairs.end() ? 0 : found->second);
    }
    return k;
  }
  HRESULT GetDefaultFontMetrics(QZDefaultFontMetrics* m) override {
    if (fail_metrics) return E_FAIL;
    *m = {.lHeight = 10, .lAscent = 8, .lDescent = 2, .lAveCharWidth = 5};
    return S_OK;
  }

  // Atomic because glyphs may be requested from several threads in the concurrency test.
  std::atomic<int> builds{0};
  // Must be set before Create, which is when the metrics are fetched.
  bool fail_metrics = false;
};

class RendererTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with a renderer that has no font.
  void SetUp() override {
    ASSERT_EQ(S_OK, BlockRenderer::CreateObject(&renderer_));
    ASSERT_EQ(S_OK, renderer_->Create(const_cast<LPWSTR>(u"Blocks"), 10, 0, 400, FS_Normal_e, 0));
    context_.szSize = {40, 24};
    context_.lPitch = -1;
    context_.pdwBits = pixels_.data();
    context_.dwTextColor = kRed;
    context_.dwOutlineColor = kGreen;
    context_.dwShadowColor = kBlue;
  }

  // The default count -2 stands for the text's own length, as 0 and -1 are counts the tests hand
  // to the renderer. The length stops at the first 0 character, so a text with an embedded 0 needs
  // its count given.
  SIZE Extent(const char16_t* text, LONG count = -2) {
    SIZE size{};
    if (count == -2) count = static_cast<LONG>(std::char_traits<char16_t>::length(text));
    EXPECT_EQ(S_OK, renderer_->GetTextExtent(const_cast<LPWSTR>(text), count, &context_, &size));
    return size;
  }
  // Starting from -1 makes a result that was never written differ from every fit the tests expect,
  // including 0.
  LONG Fit(const char16_t* text, LONG maxWidth) {
    LONG fit = -1;
    EXPECT_EQ(S_OK, renderer_->GetTextFit(const_cast<LPWSTR>(text), static_cast<LONG>(std::char_traits<char16_t>::length(text)),
                                          maxWidth, &context_, &fit));
    return fit;
  }
  void Render(const char16_t* text, POINT at) {
    ASSERT_EQ(S_OK, renderer_->RenderText(const_cast<LPWSTR>(text),
                                          static_cast<LONG>(std::char_traits<char16_t>::length(text)), at, &context_));
  }
  // Does no bounds check; the row length of 40 must match szSize and the size of pixels_.
  DWORD At(LONG x, LONG y) const { return pixels_[static_cast<size_t>(y * 40 + x)]; }
  // The top row holding the text colour, or -1.
  LONG TopOfColour(DWORD colour) const {
    for (LONG y = 0; y < 24; ++y)
      for (LONG x = 0; x < 40; ++x)
        if (At(x, y) == colour) return y;
    return -1;
  }
  int CountOf(DWORD colour) const {
    int n = 0;
    for (DWORD p : pixels_) n += p == colour;
    return n;
  }

  static constexpr DWORD kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
  qz::ComPtr<BlockRenderer> renderer_;
  // context_.pdwBits points into this buffer, so it may be refilled but not resized.
  std::vector<DWORD> pixels_ = std::vector<DWORD>(40 * 24, 0);
  tagQZRenderContext context_{};
};

// ---- margins and metrics ------------------------------------------------------------------------------------------

TEST_F(RendererTest, EffectMarginsWidenTheMetricsAndTheExtent) {
  struct Case {
    DWORD style;
    POINT offset;
    LONG left, right, top, bottom;
  };
  // Each side is 1 plus the larger of the outline's 1 and the shadow's reach to that side. Shadow
  // {3, -2} gives right 1 + 3 = 4 and top 1 + 2 = 3; with an outline, {-5, 0} gives left 6 while
  // the other sides keep 2.
  const Case cases[] = {
      {0, {0, 0}, 1, 1, 1, 1},
      {QZRCS_Kerning, {7, 7}, 1, 1, 1, 1},                  // an offset without the shadow bit counts for nothing
      {QZRCS_Shadow | QZRCS_Kerning, {3, -2}, 1, 4, 3, 1},  // shadow to the right and up
      {QZRCS_Outline, {0, 0}, 2, 2, 2, 2},
      {QZRCS_Shadow | QZRCS_Outline, {-5, 0}, 6, 2, 2, 2},
      {QZRCS_Shadow | QZRCS_Outline, {1, 1}, 2, 2, 2, 2},
      {QZRCS_Shadow, {INT_MIN, INT_MAX}, 1, 1, 1, 1},  // margins that would overflow stay 1
  };
  for (const Case& c : cases) {
    context_.dwStyle = c.style;
    context_.ptShadowOffset = c.offset;
    const QZEffectMargins m = EffectMargins(context_);
    EXPECT_EQ(c.left, m.left);
    EXPECT_EQ(c.right, m.right);
    EXPECT_EQ(c.top, m.top);
    EXPECT_EQ(c.bottom, m.bottom);

    tagQZFontMetric metrics{};
    ASSERT_EQ(S_OK, renderer_->GetFontMetrics(&context_, &metrics));
    // For shadow {3, -2} the ascent is 8 + 3 = 11, the descent 2 + 1 = 3, the height 14 and the
    // average width 5 + 1 + 4 = 10.
    EXPECT_EQ(8 + c.top, metrics.lAscent);
    EXPECT_EQ(2 + c.bottom, metrics.lDescent);
    EXPECT_EQ(10 + c.top + c.bottom, metrics.lHeight);
    EXPECT_EQ(5 + c.left + c.right, metrics.lAveCharWidth);
    EXPECT_EQ((SIZE{c.left + c.right, 10 + c.top + c.bottom}), Extent(u"")) << "an empty text has its margins";
  }
}

// ---- measuring ------------------------------------------------------------------------------------------------------

TEST_F(RendererTest, ExtentAddsAdvancesSpacingAndKerning) {
  context_.dwStyle = 0;
  // Two advances of 5 and the margins 1 + 1.
  EXPECT_EQ(12, Extent(u"AB").cx);
  EXPECT_EQ(12, Extent(u"AV").cx) << "no kerning without the kerning bit";
  EXPECT_EQ(12, Extent(u"AB\0CD", 5).cx) << "a 0 character ends the text";
  // A count of 0 or below measures as an empty text, leaving the margins.
  EXPECT_EQ(2, Extent(u"AB", 0).cx);
  EXPECT_EQ(2, Extent(u"AB", -1).cx);
  context_.lCharSpacing = 2;
  // Spacing follows every character, the last one included: 5 + 2 + 5 + 2 and the margins 2.
  EXPECT_EQ(16, Extent(u"AB").cx);
  context_.lCharSpacing = 0;

  context_.dwStyle = QZRCS_Kerning;
  // 5 - 2 + 5 + 2 = 10 for A V, and 5 + 3 + 5 + 2 = 15 for B C below.
  EXPECT_EQ(10, Extent(u"AV").cx);
  EXPECT_EQ(15, Extent(u"BC").cx);
  EXPECT_EQ(7, Extent(u"A").cx) << "the last character has no pair";
  EXPECT_EQ(Extent(u" A").cx, Extent(u"\u00A0A").cx) << "a no-break space kerns as a space";
  // The space advances 3 and is kerned by 1 before the A's 5, plus the margins 2.
  EXPECT_EQ(11, Extent(u"\u00A0A").cx);
  EXPECT_EQ(10 + 2, Extent(u"AV").cy) << "the height with the margins";
}

TEST_F(RendererTest, FitCountsWholeCharactersWithinTheWidthLessTheMargins) {
  context_.dwStyle = 0;
  struct Case {
    const char16_t* text;
    DWORD style;
    LONG max_width;
    LONG fit;
  };
  // Widths are written as margins plus room. With kerning, A V ends at 5 - 2 + 5 = 8 and fits a
  // room of 8; C ends at 5 + 3 + 5 = 13, so a room of 12 still holds B alone.
  const Case cases[] = {
      {u"ABCD", 0, 2 + 10, 2},  // a character ending exactly at the width fits
      {u"ABCD", 0, 2 + 9, 1},
      {u"ABCD", 0, 2 + 20, 4},
      {u"ABCD", 0, 2 + 4, 0},
      {u"ABCD", 0, 0, 0},
      {u"AVA", 0, 2 + 8, 1},
      {u"AVA", QZRCS_Kerning, 2 + 8, 2},  // A V kerned by -2
      {u"BC", QZRCS_Kerning, 2 + 5, 1},   // B's +3 counts only against C
      {u"BC", QZRCS_Kerning, 2 + 12, 1},
      {u"BC", QZRCS_Kerning, 2 + 13, 2},
      {u"A B", 0, 2 + 8, 2},  // the space is 3
  };
  for (const Case& c : cases) {
    context_.dwStyle = c.style;
    EXPECT_EQ(c.fit, Fit(c.text, c.max_width)) << std::u16string(c.text).size() << " chars, width " << c.max_width;
  }
  // The outline raises the margins from 2 to 4, so the total width must grow by 2 to keep the same
  // room of 10.
  context_.dwStyle = QZRCS_Outline;  // margins 2 + 2
  EXPECT_EQ(2, Fit(u"ABCD", 4 + 10));
}

// ---- drawing --------------------------------------------------------------------------------------------------------

TEST_F(RendererTest, TheCursorAlignmentNamesALineOfTheText) {
  // No effects: with the margins the ascent is 9 and the descent 3; a block's top row is 6 above the baseline.
  struct Case {
    tagQZCursorAlign align;
    LONG baseline;  // for a cursor at y 10
  };
  // The centre case uses integer division: 9 / 2 is 4, so the baseline is 10 + 4 - 3 = 11 and the
  // block's top row is 5.
  const Case cases[] = {
      {CA_Top_e, 10 + 9},
      {CA_Baseline_e, 10},
      {CA_Bottom_e, 10 - 3},
      {CA_Center_e, 10 + 9 / 2 - 3},
      {static_cast<tagQZCursorAlign>(7), 10},  // unknown: as given
  };
  for (const Case& c : cases) {
    // TopOfColour reports the highest matching row, so a block left from the previous alignment
    // could hide the new one.
    std::fill(pixels_.begin(), pixels_.end(), 0);
    context_.eCursorAlign = c.align;
    Render(u"A", {0, 10});
    EXPECT_EQ(c.baseline - 6, TopOfColour(kRed)) << "alignment " << c.align;
  }
  std::fill(pixels_.begin(), pixels_.end(), 0);
  context_.eCursorAlign = CA_Baseline_e;
  // The block covers x 11..14 and y 6..11; the four probes lie just inside and just outside its
  // left and right edges.
  Render(u"A", {10, 12});
  EXPECT_EQ(kRed, At(11, 6)) << "the left margin moves the text right by 1";
  EXPECT_EQ(0u, At(10, 6));
  EXPECT_EQ(kRed, At(14, 11));
  EXPECT_EQ(0u, At(15, 11));
}

TEST_F(RendererTest, ShadowOutlineAndTextPassesDrawInThatOrder) {
  context_.dwStyle = QZRCS_Shadow | QZRCS_Outline | QZRCS_Kerning;
  context_.ptShadowOffset = {2, 2};
  context_.eCursorAlign = CA_Baseline_e;
  Render(u"A", {0, 10});
  // The left margin is 2: the block lies at x 2..5, y 4..9, its outline frame one pixel around it, the shadow
  // block at x 4..7, y 6..11.
  EXPECT_EQ(kRed, At(2, 4));
  // All three passes cover this pixel, so the text colour shows that the text was drawn last.
  EXPECT_EQ(kRed, At(5, 9)) << "text over outline and shadow";
  EXPECT_EQ(kGreen, At(1, 5)) << "outline left of the text";
  EXPECT_EQ(kGreen, At(6, 10)) << "outline over shadow";
  EXPECT_EQ(kBlue, At(7, 11)) << "shadow beyond the outline";
  EXPECT_EQ(0u, At(0, 5));
  EXPECT_EQ(0u, At(8, 11));
  // The full 24 pixels of the block remain, so neither other pass has painted over the text.
  EXPECT_EQ(24, CountOf(kRed));

  // Without the bits only the text pass runs.
  std::fill(pixels_.begin(), pixels_.end(), 0);
  // The shadow offset stays {2, 2}, which shows that the style bit, not the offset, starts the
  // shadow pass.
  context_.dwStyle = 0;
  Render(u"A", {0, 10});
  EXPECT_EQ(0, CountOf(kGreen));
  EXPECT_EQ(0, CountOf(kBlue));
  EXPECT_EQ(24, CountOf(kRed));
}

TEST_F(RendererTest, AdvancesMoveThePenAndBlanksDrawNothing) {
  context_.eCursorAlign = CA_Baseline_e;
  context_.dwStyle = QZRCS_Kerning;
  context_.lCharSpacing = 1;
  Render(u"AV A", {0, 10});
  // A at 1..4; V at 1 + 5 + 1 - 2 = 5..8; the space at 11 advances 3 + 1 and is kerned by 1; A at 16..19.
  EXPECT_EQ(kRed, At(1, 9));
  // Column 8 is V's last column. Without the kerning V would lie at 7..10, and column 9 would be
  // red.
  EXPECT_EQ(kRed, At(8, 9));
  EXPECT_EQ(0u, At(9, 9));
  EXPECT_EQ(0u, At(15, 9));
  EXPECT_EQ(kRed, At(16, 9));
  EXPECT_EQ(kRed, At(19, 9));
  EXPECT_EQ(0u, At(20, 9));
  // Three whole blocks: the letters do not overlap and the space adds nothing.
  EXPECT_EQ(3 * 24, CountOf(kRed));
}

TEST_F(RendererTest, TextOffTheTargetIsClippedAndCountsEndTheWalk) {
  context_.eCursorAlign = CA_Baseline_e;
  // With the left margin the first block lies at x -2..1 and y -3..2. Blocks follow every 5
  // columns, so the ninth starts at 38 and is cut after column 39.
  Render(u"AAAAAAAAAAAA", {-3, 3});  // partly off the left, the top and the right
  EXPECT_EQ(kRed, At(0, 0));
  EXPECT_EQ(kRed, At(39, 2));
  EXPECT_EQ(0u, At(0, 3));

  std::fill(pixels_.begin(), pixels_.end(), 0);
  // Counts of 0 and below draw nothing, and the third text ends at its 0 character, so the three
  // calls together leave the 24 pixels of a single A.
  ASSERT_EQ(S_OK, renderer_->RenderText(const_cast<LPWSTR>(u"AAAA"), 0, {0, 10}, &context_));
  ASSERT_EQ(S_OK, renderer_->RenderText(const_cast<LPWSTR>(u"AAAA"), -5, {0, 10}, &context_));
  ASSERT_EQ(S_OK, renderer_->RenderText(const_cast<LPWSTR>(u"A\0AA"), 4, {0, 10}, &context_));
  EXPECT_EQ(24, CountOf(kRed));

  // A target without pixels but also without size draws nothing and is no error.
  context_.pdwBits = nullptr;
  // The size has to be 0 as well: null pixels with a non-empty size are refused with E_INVALIDARG.
  context_.szSize = {0, 0};
  EXPECT_EQ(S_OK, renderer_->RenderText(const_cast<LPWSTR>(u"AA"), 2, {0, 10}, &context_));
}

// ---- caches ---------------------------------------------------------------------------------------------------------

TEST_F(RendererTest, EachCharacterIsBuiltOnceAndANoBreakSpaceIsASpace) {
  // Measuring builds A and B, and the drawing that follows must find both in the cache, so the
  // count stays at 2.
  Extent(u"AAB");
  Render(u"AB", {0, 10});
  EXPECT_EQ(2, renderer_->builds.load());
  context_.dwStyle = QZRCS_Outline;
  Render(u"AB", {0, 10});
  EXPECT_EQ(2, renderer_->builds.load()) << "outline masks are made from the cached glyphs";
  // Three blank characters add a single build, as U+00A0 shares the space's cache entry.
  Extent(u" \u00A0 ");
  EXPECT_EQ(3, renderer_->builds.load());
  EXPECT_EQ(Extent(u" ").cx, Extent(u"\u00A0").cx);
}

TEST_F(RendererTest, ConcurrentCallersBuildEachGlyphOnce) {
  const char16_t* text = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each can write its own element without the vector moving.
  std::vector<SIZE> sizes(8);
  for (size_t t = 0; t < sizes.size(); ++t) {
    // The threads wait on go so that their first requests for the same uncached glyphs overlap as
    // much as possible. t is captured by value because the loop changes it.
    threads.emplace_back([&, t] {
      tagQZRenderContext context{};
      while (!go.load()) std::this_thread::yield();
      renderer_->GetTextExtent(const_cast<LPWSTR>(text), 26, &context, &sizes[t]);
    });
  }
  go = true;
  // Joining first makes the build count final and the sizes readable without further locking.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(26, renderer_->builds.load());
  // 26 advances of 5 and the margins: 132 for every thread.
  for (const SIZE& s : sizes) EXPECT_EQ(26 * 5 + 2, s.cx);
}

// ---- refused arguments ------------------------------------------------------------------------------------------------

TEST_F(RendererTest, NullArgumentsAreRefusedWithTheirNames) {
  tagQZFontMetric metrics{};
  SIZE size{};
  LONG fit = 0;
  LPWSTR text = const_cast<LPWSTR>(u"A");
  // The renderer call is an argument, so it has finished just before the body reads the thread's
  // item. A failed ASSERT ends this check alone, and the later ones still run.
  auto check = [&](const char* what, HRESULT hr, HRESULT expected, const char16_t* param) {
    EXPECT_EQ(expected, hr) << what;
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(param, item.Param(u"PARAM")) << what;
    ASSERT_FALSE(item.contexts.empty()) << what;
    EXPECT_EQ(IID_IQZFontRenderer, item.contexts.front().iid) << what;
  };
  // A null output pointer answers E_POINTER, while a missing input answers E_INVALIDARG.
  check("metrics pointer", renderer_->GetFontMetrics(&context_, nullptr), E_POINTER, u"psMetrics");
  check("metrics context", renderer_->GetFontMetrics(nullptr, &metrics), E_INVALIDARG, u"psContext");
  check("extent pointer", renderer_->GetTextExtent(text, 1, &context_, nullptr), E_POINTER, u"lpSize");
  check("extent text", renderer_->GetTextExtent(nullptr, 1, &context_, &size), E_INVALIDARG, u"lpwsText");
  check("fit pointer", renderer_->GetTextFit(text, 1, 10, &context_, nullptr), E_POINTER, u"plFit");
  check("fit context", renderer_->GetTextFit(text, 1, 10, nullptr, &fit), E_INVALIDARG, u"psContext");
  check("fit text", renderer_->GetTextFit(nullptr, 1, 10, &context_, &fit), E_INVALIDARG, u"lpwsText");
  check("render text", renderer_->RenderText(nullptr, 1, {0, 0}, &context_), E_INVALIDARG, u"lpwsText");
  // The context keeps its size of 40 x 24, and that is what makes null pixels an error here.
  context_.pdwBits = nullptr;
  check("render pixels", renderer_->RenderText(text, 1, {0, 0}, &context_), E_INVALIDARG, u"pdwBits");
}

TEST_F(RendererTest, ANullContextReachesDrawingAndMeasuringThroughTheMetrics) {
  for (bool render : {true, false}) {
    // Starts non-zero so that the check at the end can tell that a failing GetTextExtent clears
    // the size.
    SIZE size{5, 5};
    const HRESULT hr = render ? renderer_->RenderText(const_cast<LPWSTR>(u"A"), 1, {0, 0}, nullptr)
                              : renderer_->GetTextExtent(const_cast<LPWSTR>(u"A"), 1, nullptr, &size);
    EXPECT_EQ(E_INVALIDARG, hr);
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    // Contexts run from the innermost outwards: GetFontMetrics detects the null context, then the
    // calling method adds its own step.
    ASSERT_EQ(2u, item.contexts.size());
    EXPECT_EQ(u"Checking Parameter", item.contexts[0].description);
    EXPECT_EQ(u"GetFontMetrics", item.contexts[0].function);
    EXPECT_EQ(u"Get font's metrics", item.contexts[1].description);
    EXPECT_EQ(render ? u"RenderText" : u"GetTextExtent", item.contexts[1].function);
    EXPECT_EQ(u"psContext", item.Param(u"PARAM"));
    if (!render) {
      EXPECT_EQ((SIZE{0, 0}), size);
    }
  }
}

// Works without the fixture, whose SetUp already completes a successful Create.
TEST(RendererCreate, TheBaseStepChecksTheNameAndChainsTheMetricsHook) {
  qz::ComPtr<BlockRenderer> renderer;
  ASSERT_EQ(S_OK, BlockRenderer::CreateObject(&renderer));
  EXPECT_EQ(E_INVALIDARG, renderer->Create(nullptr, 10, 0, 400, FS_Normal_e, 0));
  EXPECT_EQ(u"lpwsName", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // The refusal above came from the name check; with a valid name, Create now gets as far as the
  // hook, whose E_FAIL is returned unchanged.
  renderer->fail_metrics = true;
  EXPECT_EQ(E_FAIL, renderer->Create(const_cast<LPWSTR>(u"Blocks"), 10, 0, 400, FS_Normal_e, 0));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  // back() is the outermost context, the step Create added around the failing hook.
  EXPECT_EQ(u"Get default font metrics from derived class", item.contexts.back().description);
}

}  // namespace
