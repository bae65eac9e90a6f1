// The renderer over the platform's fonts, measured against DejaVu Sans's own tables as fontTools reads them
// (advance widths, kerning pairs, ascent, descent, average width, strike-out and underscore), and drawn:
// the em height a height asks for, full coverage reaching 255, italic and weight, blank characters; and its
// refused creations.
#include "com/marshal.h"
#include "coqzgdifontrenderer.h"
#include "fonts/fonts.h"
#include "fonttesting.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

namespace {

using qzfonttest::Canvas;
using qzfonttest::MakeRenderer;
using qzfonttest::Text;

// Compares the renderer's answers with numbers that fontTools reads from the same font file, then
// draws single glyphs and inspects the pixels they leave. A measuring test resolves the face to a
// file, has its tables scaled to one em size, and queries a renderer created at that same size.
// The renderer adds a margin of one pixel on each side even without effects, hence the + 1 and + 2
// on the expected values. Drawing tests find the ink by its alpha or exact colour on a Canvas.
// Refusals are checked by their HRESULT and by the error item read from the thread right after the
// call.
constexpr const char16_t* kDejaVu = u"DejaVu Sans";

// Checking the file name guards against font substitution: if another face were found, the tables
// and the renderer could agree about the wrong font. The check is not fatal, so the caller still
// receives the path that was found.
std::string DejaVuFile() {
  qz::fonts::FaceLocation found;
  EXPECT_EQ(S_OK, qz::fonts::FindFace({.face_name = kDejaVu, .height = 20}, &found));
  EXPECT_EQ("DejaVuSans.ttf", std::filesystem::path(found.file).filename().string());
  return found.file;
}

// Starts from a zeroed context, so spacing and shadow offset are 0 and the style alone varies. The
// result includes the margins, which cancel out when two extents of the same style bits are
// subtracted.
LONG ExtentOf(IQZFontRenderer* renderer, const std::u16string& text, DWORD style) {
  tagQZRenderContext context{};
  context.dwStyle = style;
  SIZE size{};
  EXPECT_EQ(S_OK, renderer->GetTextExtent(Text(text), LONG(text.size()), &context, &size));
  return size.cx;
}

// ---- measurements against the font's tables -----------------------------------------------------------------------

class DejaVuMeasures : public ::testing::TestWithParam<LONG> {};

TEST_P(DejaVuMeasures, AdvancesAndKerningAreTheFontsOwn) {
  const LONG em = GetParam();
  const std::vector<std::u16string> texts = {u"AVATAR", u"Wolf Today", u"To: 7:30 PM, Yes", u"LT Ty Vo Wa",
                                             u"The Evening News"};
  const qzfonttest::FontTables tables = qzfonttest::ReadFontTables(DejaVuFile(), em, texts);
  auto renderer = MakeRenderer(kDejaVu, em);
  ASSERT_TRUE(renderer);
  ASSERT_EQ(texts.size(), tables.advances.size());
  // Without any kerning in the tables the pair comparisons below could pass as 0 against 0, so a
  // non-zero sum is required first.
  ASSERT_NE(0, std::accumulate(tables.kerning[0].begin(), tables.kerning[0].end(), 0)) << "AVATAR is kerned";

  for (size_t t = 0; t < texts.size(); ++t) {
    const std::u16string& text = texts[t];
    ASSERT_EQ(text.size(), tables.advances[t].size());
    for (size_t i = 0; i < text.size(); ++i) {
      // A one-character text is its advance plus the left and right margin: an advance of 9 gives
      // an extent of 11.
      EXPECT_EQ(tables.advances[t][i] + 2, ExtentOf(renderer, text.substr(i, 1), 0))
          << qz::ToUtf8(text) << " character " << i;
    }
    // Written as i + 1 < size because size() - 1 would wrap around for an empty text. Entry i of
    // the kerning list belongs to characters i and i + 1.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      const std::u16string pair = text.substr(i, 2);
      // Both extents hold the same two advances and the same margins, so their difference is the
      // kerning of the pair alone.
      EXPECT_EQ(tables.kerning[t][i], ExtentOf(renderer, pair, QZRCS_Kerning) - ExtentOf(renderer, pair, 0))
          << qz::ToUtf8(pair);
    }
    const LONG advances = std::accumulate(tables.advances[t].begin(), tables.advances[t].end(), 0);
    const LONG kerning = std::accumulate(tables.kerning[t].begin(), tables.kerning[t].end(), 0);
    // The margins are counted once for the whole text, not once per character.
    EXPECT_EQ(advances + 2, ExtentOf(renderer, text, 0)) << qz::ToUtf8(text);
    EXPECT_EQ(advances + kerning + 2, ExtentOf(renderer, text, QZRCS_Kerning)) << qz::ToUtf8(text);
  }
}

TEST_P(DejaVuMeasures, MetricsAreTheFontsOwn) {
  const LONG em = GetParam();
  const qzfonttest::FontTables tables = qzfonttest::ReadFontTables(DejaVuFile(), em, {});
  auto renderer = MakeRenderer(kDejaVu, em);
  ASSERT_TRUE(renderer);
  tagQZRenderContext context{};
  tagQZFontMetric metrics{};
  ASSERT_EQ(S_OK, renderer->GetFontMetrics(&context, &metrics));
  EXPECT_EQ(tables.metrics.at("ascent") + 1, metrics.lAscent);
  EXPECT_EQ(tables.metrics.at("descent") + 1, metrics.lDescent);
  // The height takes both the top and the bottom margin, while ascent and descent above take one
  // each.
  EXPECT_EQ(tables.metrics.at("height") + 2, metrics.lHeight);
  EXPECT_EQ(tables.metrics.at("ave_char_width") + 2, metrics.lAveCharWidth);

  // The strike-out and underscore the renderer keeps come from the same font layer.
  std::unique_ptr<qz::fonts::Font> font;
  ASSERT_EQ(S_OK, qz::fonts::Font::Open({.face_name = kDejaVu, .height = em}, &font));
  qz::fonts::OutlineMetrics outline;
  ASSERT_TRUE(font->GetOutlineMetrics(&outline));
  EXPECT_EQ(tables.metrics.at("strikeout_size"), outline.strikeout_size);
  EXPECT_EQ(tables.metrics.at("strikeout_position"), outline.strikeout_position);
  EXPECT_EQ(tables.metrics.at("underscore_size"), outline.underscore_size);
  EXPECT_EQ(tables.metrics.at("underscore_position"), outline.underscore_position);
}

// Each measuring test runs once per em height, so the rounding of scaled font units is compared at
// three sizes.
INSTANTIATE_TEST_SUITE_P(Sizes, DejaVuMeasures, ::testing::Values(13, 24, 37));

// ---- drawing ----------------------------------------------------------------------------------------------------------

TEST(GDIFontRenderer, HeightIsTheEmHeight) {
  const qzfonttest::FontTables tables = qzfonttest::ReadFontTables(DejaVuFile(), 20, {});
  // Scales font units to pixels: a cap height of 1500 in an em of 2048 units would be 1500 * 20 /
  // 2048, about 14.6 pixels.
  const double cap_height = tables.metrics.at("cap_height_units") * 20.0 / tables.metrics.at("units_per_em");
  auto renderer = MakeRenderer(kDejaVu, 20);
  Canvas canvas(60, 40);
  canvas.context.eCursorAlign = CA_Baseline_e;
  // Text() points into a temporary string that lives until the end of this statement, so the
  // pointer must not be kept for a later call.
  ASSERT_EQ(S_OK, renderer->RenderText(Text(u"H"), 1, {10, 30}, &canvas.context));
  // Rows at least half covered: the capital stands on the baseline and is as tall as the font's cap height.
  const qzfonttest::Box ink = qzfonttest::BoxOf(canvas, [](DWORD p) { return (p >> 24) >= 128; });
  ASSERT_FALSE(ink.Empty());
  // The baseline is y 30 and the box is inclusive, so the last inked row is 29 and the letter's
  // height is 30 - top.
  EXPECT_EQ(29, ink.bottom);
  EXPECT_NEAR(cap_height, 30 - ink.top, 1.0);
}

TEST(GDIFontRenderer, FullCoverageDrawsTheColourItself) {
  auto renderer = MakeRenderer(kDejaVu, 40);
  Canvas canvas(80, 80, 0xFF000000);
  canvas.context.dwTextColor = 0xFF20C040;
  ASSERT_EQ(S_OK, renderer->RenderText(Text(u"\u2588"), 1, {10, 10}, &canvas.context));  // full block
  // The predicate accepts exact matches, so the box holds the fully covered interior and its
  // softened border falls just outside.
  const qzfonttest::Box block = qzfonttest::BoxOf(canvas, [](DWORD p) { return p == 0xFF20C040; });
  ASSERT_GT(block.Width(), 15);
  ASSERT_GT(block.Height(), 30);
  EXPECT_EQ(0xFF20C040u, canvas.At((block.left + block.right) / 2, (block.top + block.bottom) / 2));
  // Softened edges: between the block and the background lies a pixel that is neither.
  const DWORD edge = canvas.At(block.left - 1, (block.top + block.bottom) / 2);
  EXPECT_NE(0xFF000000u, edge);
  EXPECT_NE(0xFF20C040u, edge);
}

// The mean x of the ink in the rows [from, to).
double InkCentre(const Canvas& canvas, LONG from, LONG to) {
  // Each column is weighted by the alpha of its pixels. Transparent canvases are expected, since
  // an opaque background would outweigh the glyph; rows without ink give -1 instead of a division
  // by zero.
  double sum = 0, weight = 0;
  for (LONG y = from; y < to; ++y) {
    for (LONG x = 0; x < canvas.width; ++x) {
      const double a = canvas.At(x, y) >> 24;
      sum += a * x;
      weight += a;
    }
  }
  return weight > 0 ? sum / weight : -1;
}

TEST(GDIFontRenderer, Bit1OfTheStyleSelectsItalic) {
  // A failed ASSERT inside the lambda leaves the lambda but not the test, so the comparisons below
  // still run on whatever was drawn.
  auto draw = [](tagQZFontStyle style, Canvas& canvas) {
    auto renderer = MakeRenderer(kDejaVu, 40, 400, style);
    canvas.context.eCursorAlign = CA_Baseline_e;
    ASSERT_EQ(S_OK, renderer->RenderText(Text(u"l"), 1, {20, 50}, &canvas.context));
  };
  Canvas upright(60, 60), one(60, 60), italic(60, 60), italic_plus(60, 60);
  draw(FS_Normal_e, upright);
  // The value 1 sets bit 0 alone and 3 sets bits 0 and 1, so the pair shows that bit 0 has no
  // influence on the slant.
  draw(static_cast<tagQZFontStyle>(1), one);
  draw(FS_Italic_e, italic);
  draw(static_cast<tagQZFontStyle>(3), italic_plus);

  // The l spans rows 20..50: compare the ink of its upper and lower thirds.
  EXPECT_NEAR(InkCentre(upright, 20, 30), InkCentre(upright, 40, 50), 0.5);
  EXPECT_EQ(upright.pixels, one.pixels) << "style 1 is upright";
  EXPECT_GT(InkCentre(italic, 20, 30), InkCentre(italic, 40, 50) + 2) << "italic leans right";
  EXPECT_EQ(italic.pixels, italic_plus.pixels);
}

TEST(GDIFontRenderer, WeightSelectsTheBoldFace) {
  // Sums alpha over the canvas, which counts softened edge pixels in proportion to their coverage.
  auto ink = [](LONG weight) {
    auto renderer = MakeRenderer(kDejaVu, 30, weight);
    Canvas canvas(200, 50);
    EXPECT_EQ(S_OK, renderer->RenderText(Text(u"Hello"), 5, {0, 0}, &canvas.context));
    double total = 0;
    for (DWORD p : canvas.pixels) total += p >> 24;
    return total;
  };
  EXPECT_GT(ink(700), ink(400) * 1.2);
}

TEST(GDIFontRenderer, BlankCharactersAdvanceWithoutDrawing) {
  auto renderer = MakeRenderer(kDejaVu, 30);
  Canvas canvas(100, 50);
  // Outline and shadow are switched on so that a blank glyph leaving marks in any pass would be
  // noticed.
  canvas.context.dwStyle = QZRCS_Outline | QZRCS_Shadow;
  canvas.context.ptShadowOffset = {3, 3};
  canvas.context.dwShadowColor = 0xFF0000FF;
  ASSERT_EQ(S_OK, renderer->RenderText(Text(u"  \u00A0 "), 4, {0, 0}, &canvas.context));
  EXPECT_TRUE(std::all_of(canvas.pixels.begin(), canvas.pixels.end(), [](DWORD p) { return p == 0; }));
  EXPECT_GT(ExtentOf(renderer, u"  ", 0), ExtentOf(renderer, u" ", 0));
  // A no-break space must be as wide as an ordinary one, whichever glyph the font itself has for
  // it.
  EXPECT_EQ(ExtentOf(renderer, u" \u00A0", 0), ExtentOf(renderer, u"  ", 0));
}

// ---- creation -----------------------------------------------------------------------------------------------------------

TEST(GDIFontRenderer, CreateRefusesWhatMakesNoFont) {
  // Created directly because MakeRenderer expects Create to succeed. The same object serves both
  // attempts, so the first refusal must not block the second.
  qz::ComPtr<IQZFontRenderer> renderer;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGDIFontRenderer, &renderer, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(E_INVALIDARG, renderer->Create(nullptr, 20, 0, 400, FS_Normal_e, 0));
  EXPECT_EQ(u"lpwsName", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // A height of 0 passes the name check and fails at making the font, so the item names the face
  // and carries the CreateFont context.
  EXPECT_EQ(E_INVALIDARG, renderer->Create(Text(kDejaVu), 0, 0, 400, FS_Normal_e, 0));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001033u, item.code);
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"CreateFont", item.contexts[0].description);
  EXPECT_EQ(CLSID_QZGDIFontRenderer, item.contexts[0].clsid);
  EXPECT_EQ(kDejaVu, item.Param(u"Face Name"));
}

TEST(GDIFontRenderer, ASecondCreateIsRefusedAndTheFirstFontStays) {
  auto renderer = MakeRenderer(kDejaVu, 20);
  const LONG before = ExtentOf(renderer, u"Wide", 0);
  // Face, height and weight all differ from the first font, so replacing it even in part would be
  // likely to change the extent compared below.
  EXPECT_EQ(E_FAIL, renderer->Create(Text(u"Liberation Mono"), 60, 0, 700, FS_Normal_e, 0));
  EXPECT_EQ(0xC0001000u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(before, ExtentOf(renderer, u"Wide", 0));
}

TEST(GDIFontRenderer, AnswersItsInterfacesAndErrorInfo) {
  auto renderer = MakeRenderer(kDejaVu, 20);
  EXPECT_TRUE(renderer.As<IMarshal>());
  auto support = renderer.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZFontRenderer));
  // S_FALSE is a success code, so the exact value is compared; SUCCEEDED would not tell the two
  // answers apart.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZFontEngine));
}

}  // namespace
