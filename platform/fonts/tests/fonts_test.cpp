// The font layer against the fonts the build installs (DejaVu and Liberation): which face a request finds,
// how heights and widths size it, the 65 coverage levels of a bitmap, blank characters and kerning pairs.
#include "fonts/fonts.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

namespace {

using qz::fonts::Font;
using qz::fonts::FontRequest;
using qz::fonts::GlyphBitmap;
using qz::fonts::OutlineMetrics;

// Uses EXPECT because gtest's ASSERT macros work just in functions returning void. A refused
// request is recorded as a failure and the pointer is returned as Open left it, so a test that
// must not go on without a font checks it itself.
std::unique_ptr<Font> OpenFont(const FontRequest& request) {
  std::unique_ptr<Font> font;
  EXPECT_EQ(S_OK, Font::Open(request, &font));
  return font;
}

// When the font does not open, the failure is already recorded by OpenFont and the caller gets
// default metrics, so its own comparisons still run.
OutlineMetrics MetricsOf(const FontRequest& request) {
  OutlineMetrics m;
  auto font = OpenFont(request);
  if (font) {
    EXPECT_TRUE(font->GetOutlineMetrics(&m));
  }
  return m;
}

TEST(FontLookup, FindsTheFaceForFamilyWeightAndSlant) {
  struct Case {
    const char16_t* family;
    LONG weight;
    bool italic;
    const char* file;
  };
  const Case cases[] = {
      {u"DejaVu Sans", 400, false, "DejaVuSans.ttf"},
      {u"DejaVu Sans", 0, false, "DejaVuSans.ttf"},  // no weight given: normal
      {u"DejaVu Sans", 700, false, "DejaVuSans-Bold.ttf"},
      {u"Liberation Sans", 400, true, "LiberationSans-Italic.ttf"},
      {u"Liberation Serif", 700, true, "LiberationSerif-BoldItalic.ttf"},
      {u"Liberation Mono", 400, false, "LiberationMono-Regular.ttf"},
  };
  for (const Case& c : cases) {
    qz::fonts::FaceLocation found;
    FontRequest request{.face_name = c.family, .height = 20, .weight = c.weight, .italic = c.italic};
    // ASSERT ends the test at the first request without a face, since the checks below would then
    // look at an unfilled location.
    ASSERT_EQ(S_OK, qz::fonts::FindFace(request, &found));
    EXPECT_EQ(c.file, std::filesystem::path(found.file).filename().string()) << c.file;
    // The weights asked for here exist as installed files, so a bold request must pick the bold
    // file and not embolden the regular one.
    EXPECT_FALSE(found.synthetic_bold) << c.file;
  }
}

// Points this process's fontconfig, before its first use, at a directory holding only DejaVu Sans (regular,
// as fonts-dejavu-core installs it), with the system's rules for a synthetic oblique and emboldening.
void UseOnlyRegularDejaVuSans() {
  const std::filesystem::path sandbox = qz::testing::SandboxDir();
  std::filesystem::create_directories(sandbox / "fonts");
  // Overwriting lets the test run again in a sandbox that already holds the copy.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", sandbox / "fonts" / "DejaVuSans.ttf",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path conf = sandbox / "fonts.conf";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before fontconfig is told of it.
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                      << "  <dir>" << (sandbox / "fonts").string() << "</dir>\n"
                      << "  <cachedir>" << (sandbox / "fontcache").string() << "</cachedir>\n"
                      << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d/90-synthetic.conf</include>\n"
                      << "</fontconfig>\n";
  // fontconfig reads this variable when it loads its default configuration. An earlier lookup in
  // the same process would keep the system's fonts in use, and later lookups see just the one
  // copied face.
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

// The mean x of a bitmap's coverage in its top and bottom thirds.
std::pair<double, double> TopAndBottomCentre(const GlyphBitmap& g) {
  // Averages the column numbers weighted by coverage: level 64 at x = 2 and level 32 at x = 5 give
  // (128 + 160) / 96 = 3. The rows must hold some ink, as a weight of 0 gives NaN, which fails the
  // comparisons made with it.
  auto centre = [&](LONG from, LONG to) {
    double sum = 0, weight = 0;
    for (LONG y = from; y < to; ++y)
      for (LONG x = 0; x < g.width; ++x) {
        // Rows are packed without padding, the top row first, so row y starts at y * width.
        const double level = g.levels[size_t(y * g.width + x)];
        sum += level * x;
        weight += level;
      }
    return sum / weight;
  };
  // Integer division gives both bands the same number of rows: a height of 29 compares rows 0 to 8
  // with rows 20 to 28.
  return {centre(0, g.height / 3), centre(g.height - g.height / 3, g.height)};
}

TEST(FontSynthesis, AFaceWithoutTheSlantOrWeightAskedForIsSlantedOrEmboldened) {
  // Has to come before the first FindFace or Open of this test, as those load the font
  // configuration.
  UseOnlyRegularDejaVuSans();
  qz::fonts::FaceLocation italic, bold;
  ASSERT_EQ(S_OK, qz::fonts::FindFace({.face_name = u"DejaVu Sans", .height = 40, .italic = true}, &italic));
  ASSERT_EQ(S_OK, qz::fonts::FindFace({.face_name = u"DejaVu Sans", .height = 40, .weight = 700}, &bold));
  EXPECT_EQ("DejaVuSans.ttf", std::filesystem::path(italic.file).filename().string());
  EXPECT_TRUE(italic.synthetic_oblique);
  // The shear: x moves by 0.2 for each unit of height.
  EXPECT_DOUBLE_EQ(0.2, italic.xy);
  EXPECT_FALSE(italic.synthetic_bold);
  EXPECT_TRUE(bold.synthetic_bold);
  EXPECT_FALSE(bold.synthetic_oblique);

  GlyphBitmap upright_l, italic_l, regular_h, bold_h;
  ASSERT_TRUE(OpenFont({.face_name = u"DejaVu Sans", .height = 40})->RenderGlyph(u'l', &upright_l));
  ASSERT_TRUE(OpenFont({.face_name = u"DejaVu Sans", .height = 40, .italic = true})->RenderGlyph(u'l', &italic_l));
  const auto [upright_top, upright_bottom] = TopAndBottomCentre(upright_l);
  const auto [italic_top, italic_bottom] = TopAndBottomCentre(italic_l);
  EXPECT_NEAR(upright_top, upright_bottom, 0.5);
  // In a glyph 30 rows high the centres of the two bands lie 20 rows apart, so a shear of 0.2 sets
  // them about 4 columns apart, above the bound of 3.
  EXPECT_GT(italic_top - italic_bottom, 3) << "leans right by a fifth of its height";
  // Slanting moves ink but not the pen, so text keeps its advance widths.
  EXPECT_EQ(upright_l.cell_inc_x, italic_l.cell_inc_x);

  ASSERT_TRUE(OpenFont({.face_name = u"DejaVu Sans", .height = 40})->RenderGlyph(u'H', &regular_h));
  ASSERT_TRUE(OpenFont({.face_name = u"DejaVu Sans", .height = 40, .weight = 700})->RenderGlyph(u'H', &bold_h));
  // The initial value 0 is an int, so the byte levels are summed as int and do not wrap at 256.
  auto ink = [](const GlyphBitmap& g) { return std::accumulate(g.levels.begin(), g.levels.end(), 0); };
  EXPECT_GT(ink(bold_h), ink(regular_h) * 1.1);
  // 40 / 24 = 1.67, which rounds to 2 more pixels of advance.
  EXPECT_EQ(regular_h.cell_inc_x + 2, bold_h.cell_inc_x) << "an em of 40 emboldens by 40/24 pixels";
}

TEST(FontLookup, AnUnknownFamilyGetsASubstituteCoveringTheCharacterSet) {
  qz::fonts::FaceLocation found;
  FontRequest request{.face_name = u"No Such Face Anywhere", .height = 20, .charset = 204};  // Cyrillic
  // An unknown family is no error: the lookup succeeds with another face, and the character set
  // steers which one.
  ASSERT_EQ(S_OK, qz::fonts::FindFace(request, &found));
  EXPECT_TRUE(std::filesystem::exists(found.file));
  EXPECT_FALSE(found.family.empty());

  auto font = OpenFont(request);
  ASSERT_TRUE(font);
  GlyphBitmap zhe, missing;
  ASSERT_TRUE(font->RenderGlyph(u'\u0416', &zhe));
  ASSERT_TRUE(font->RenderGlyph(u'\uE000', &missing));  // private use: the missing-character glyph
  // A face without the Cyrillic letter would draw its missing-character glyph for both characters,
  // and the levels would be equal.
  EXPECT_NE(zhe.levels, missing.levels);
}

TEST(FontLookup, RefusesSizesItCannotMake) {
  std::unique_ptr<Font> font;
  EXPECT_EQ(E_INVALIDARG, Font::Open({.face_name = u"DejaVu Sans", .height = 0}, &font));
  EXPECT_EQ(E_INVALIDARG, Font::Open({.face_name = u"DejaVu Sans", .height = 20, .width = -1}, &font));
  EXPECT_EQ(E_INVALIDARG, Font::Open({.face_name = u"DejaVu Sans", .height = 0x7FFFFFFF}, &font));
  // The explicit length of 7 keeps the embedded null in the name. Built from the pointer alone,
  // the string would end at "Deja" and test something else.
  EXPECT_EQ(E_INVALIDARG, Font::Open({.face_name = std::u16string(u"Deja\0Vu", 7), .height = 20}, &font));
  EXPECT_FALSE(font);
}

// The sign is the reverse of LOGFONT's lfHeight, where a negative value means the em.
TEST(FontSize, HeightIsTheEmAndANegativeHeightTheCell) {
  const OutlineMetrics em20 = MetricsOf({.face_name = u"DejaVu Sans", .height = 20});
  const OutlineMetrics em40 = MetricsOf({.face_name = u"DejaVu Sans", .height = 40});
  // DejaVu Sans: 2048 units per em, Windows ascent 1901 and descent 483.
  EXPECT_EQ(19, em20.ascent);  // 1901 * 20 / 2048 = 18.56
  EXPECT_EQ(5, em20.descent);  // 4.72
  EXPECT_EQ(37, em40.ascent);  // 37.13
  EXPECT_EQ(9, em40.descent);  // 9.43

  const OutlineMetrics cell30 = MetricsOf({.face_name = u"DejaVu Sans", .height = -30});
  // The em that fits is 30 * 2048 / (1901 + 483) = 25.8. Ascent and descent are whole pixels, so
  // their sum may miss the request by one.
  EXPECT_NEAR(30, cell30.height, 1);
  // With 30 as the em, the cell is 2384 * 30 / 2048 = 34.9 pixels, so it must come out taller.
  EXPECT_LT(cell30.height, MetricsOf({.face_name = u"DejaVu Sans", .height = 30}).height);
}

TEST(FontSize, WidthIsTheAverageCharacterWidth) {
  const OutlineMetrics natural = MetricsOf({.face_name = u"DejaVu Sans", .height = 30});
  const OutlineMetrics narrow = MetricsOf({.face_name = u"DejaVu Sans", .height = 30, .width = 8});
  const OutlineMetrics wide = MetricsOf({.face_name = u"DejaVu Sans", .height = 30, .width = 25});
  EXPECT_EQ(15, natural.ave_char_width);  // 1038 * 30 / 2048 = 15.2
  EXPECT_EQ(8, narrow.ave_char_width);
  EXPECT_EQ(25, wide.ave_char_width);
  EXPECT_EQ(natural.ascent, wide.ascent);  // the em height stays

  // Measures the advance of one letter at a given width; 0 leaves the face its natural proportions
  // and serves as the reference.
  auto advance = [](LONG width) {
    auto font = OpenFont({.face_name = u"DejaVu Sans", .height = 30, .width = width});
    GlyphBitmap m;
    EXPECT_TRUE(font->RenderGlyph(u'm', &m));
    return m.cell_inc_x;
  };
  EXPECT_LT(advance(8), advance(0));
  EXPECT_GT(advance(25), advance(0));
}

TEST(FontGlyphs, CoverageHas65LevelsAndBlankCharactersNone) {
  auto font = OpenFont({.face_name = u"DejaVu Sans", .height = 32});
  ASSERT_TRUE(font);
  GlyphBitmap block;
  ASSERT_TRUE(font->RenderGlyph(u'\u2588', &block));  // full block
  ASSERT_GT(block.width, 4);
  ASSERT_GT(block.height, 4);
  EXPECT_EQ(64, *std::max_element(block.levels.begin(), block.levels.end()));
  // The middle pixel lies well inside the block, away from partly covered edges, so it must have
  // the highest level, 64.
  EXPECT_EQ(64, block.levels[(block.height / 2) * block.width + block.width / 2]);
  EXPECT_EQ(block.levels.size(), static_cast<size_t>(block.width * block.height));

  GlyphBitmap o;
  ASSERT_TRUE(font->RenderGlyph(u'o', &o));
  EXPECT_LE(*std::max_element(o.levels.begin(), o.levels.end()), 64);
  // Rendering in black and white would give just 0 and 64, so a level in between proves that edges
  // are smoothed.
  EXPECT_TRUE(std::any_of(o.levels.begin(), o.levels.end(), [](BYTE v) { return v > 0 && v < 64; }))
      << "anti-aliased edges";
  EXPECT_GT(o.origin_y, 0);
  EXPECT_LE(o.origin_y, 32);

  // A space has no pixels but still moves the pen: rendering succeeds with an empty bitmap and a
  // nonzero advance.
  GlyphBitmap space;
  ASSERT_TRUE(font->RenderGlyph(u' ', &space));
  EXPECT_EQ(0, space.width);
  EXPECT_EQ(0, space.height);
  EXPECT_TRUE(space.levels.empty());
  EXPECT_EQ(10, space.cell_inc_x);  // 651 units: 10.17
}

TEST(FontKerning, PairsComeFromTheKerningTableWithoutZeroAmounts) {
  auto font = OpenFont({.face_name = u"DejaVu Sans", .height = 40});
  ASSERT_TRUE(font);
  const auto pairs = font->KerningPairs();
  ASSERT_FALSE(pairs.empty());
  EXPECT_TRUE(std::none_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.amount == 0; }));
  auto av = std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == u'A' && p.second == u'V'; });
  // Must stop the test when the pair is absent, because the next line dereferences the iterator.
  ASSERT_NE(pairs.end(), av);
  // A negative amount draws the V closer to the A.
  EXPECT_LT(av->amount, 0);

  // At a tiny size most amounts round to 0 and are left out.
  auto tiny = OpenFont({.face_name = u"DejaVu Sans", .height = 4});
  // With 2048 units per em, an amount rounds to 0 below about 256 units at an em of 4, but below
  // about 26 units at 40.
  EXPECT_LT(tiny->KerningPairs().size(), pairs.size());
}

}  // namespace
