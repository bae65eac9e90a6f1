// Layout of markup against the font's own tables: the test reads DejaVu's advances, kerning, ascent and descent
// with fontTools (testing/tools/font_tables.py), breaks the lines by the surface's break rules over those
// widths, stacks them by their ascents, descents and the line spacing, places the runs by the alignment, and
// compares texts and act-relative rectangles exactly with the tree the actor built. Colours are read from the
// glyphs' cores after Refresh.
#include "cttesting.h"

#include "base/rect.h"

#include <algorithm>
#include <fstream>
#include <numeric>

using namespace cttest;

namespace {

constexpr LONG kMargin = 1;  // the renderer's effect margin around a run without effects

struct Face {
  LONG ascent = 0, descent = 0;
  std::vector<LONG> advances, kerning;  // of the one text measured
};

// fontTools' view of one text at one em size.
Face Measure(const std::string& file, LONG em, const std::u16string& text) {
  const std::string out = qz::testing::SandboxDir() + "/tables_" + std::to_string(em) + ".txt";
  EXPECT_TRUE(qz::testing::RunPython({QZACTORS_FONT_TABLES, out, file, std::to_string(em), qz::ToUtf8(text)}));
  Face f;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    std::vector<LONG> values;
    for (LONG v; words >> v;) values.push_back(v);
    if (kind == "metric" && name == "ascent") f.ascent = values.at(0);
    if (kind == "metric" && name == "descent") f.descent = values.at(0);
    if (kind == "advances") f.advances = values;
    if (kind == "kerning") f.kerning = values;
  }
  return f;
}

const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// A run of text of one face: its width (margins included), its height and its baseline below its top.
struct TextRun {
  std::u16string text;
  LONG width, ascent, descent;
  LONG Height() const { return ascent + descent + 2 * kMargin; }
};

LONG Extent(const Face& f, size_t b, size_t e) {
  LONG w = 2 * kMargin;
  for (size_t i = b; i < e; ++i) w += f.advances[i];
  for (size_t i = b; i + 1 < e; ++i) w += f.kerning[i];
  return w;
}

TextRun RunOf(const Face& f, const std::u16string& all, size_t b, size_t e) {
  return TextRun{all.substr(b, e - b), Extent(f, b, e), f.ascent, f.descent};
}

// The surface's line breaking over the font's widths for a paragraph of words and spaces: the longest prefix
// that fits, cut before the last space in it.
std::vector<TextRun> Wrap(const Face& f, const std::u16string& text, LONG width) {
  std::vector<TextRun> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    size_t n = 0;
    while (pos + n < text.size() && Extent(f, pos, pos + n + 1) <= width) ++n;
    if (pos + n == text.size()) {
      lines.push_back(RunOf(f, text, pos, text.size()));
      break;
    }
    const size_t cut = text[pos + n] == u' ' ? n + 1 : n;
    size_t last = 0;
    for (size_t i = 1; i < cut; ++i) {
      if (text[pos + i] == u' ') last = i;
    }
    lines.push_back(RunOf(f, text, pos, pos + last));
    pos += last;
  }
  return lines;
}

// Lines of runs sharing one baseline, stacked from the top with the spacing, each placed by the alignment.
struct Expected {
  std::vector<std::vector<TextRun>> lines;
  LONG spacing = 0;
  int align = 0;  // 0 left, 1 centre, 2 right
};

void Compare(const Expected& e, const std::vector<Line>& got, RECT box, const std::string& what) {
  ASSERT_EQ(e.lines.size(), got.size()) << what;
  LONG top = box.top;
  const LONG W = box.right - box.left;
  for (size_t i = 0; i < e.lines.size(); ++i) {
    const auto& runs = e.lines[i];
    LONG asc = 0, desc = 0, width = 0;
    for (const TextRun& r : runs) {
      asc = std::max(asc, r.ascent + kMargin);
      desc = std::max(desc, r.descent + kMargin);
      width += r.width;
    }
    LONG x = box.left + (e.align == 0 ? 0 : e.align == 1 ? (W - width) / 2 : W - width);
    ASSERT_EQ(runs.size(), got[i].elements.size()) << what << " line " << i;
    for (size_t k = 0; k < runs.size(); ++k) {
      const TextRun& r = runs[k];
      const Element& g = got[i].elements[k];
      EXPECT_EQ(qz::ToUtf8(r.text), qz::ToUtf8(g.text)) << what << " line " << i;
      const LONG y = top + asc - (r.ascent + kMargin);
      EXPECT_EQ((RECT{x, y, x + r.width, y + r.Height()}), g.rect) << what << " line " << i << " run " << k;
      x += r.width;
    }
    top += asc + desc + e.spacing;
  }
}

TEST_F(CompoundTextTest, LinesAndRunsLandWhereTheFontsTablesPutThem) {
  const RECT box{10, 20, 230, 420};
  const LONG W = box.right - box.left;
  const std::u16string para = u"The late movie tonight is a classic western with a long cast and fine music";
  const Face sans20 = Measure(kSans, 20, para);
  struct Case {
    std::string name;
    std::map<std::u16string, std::u16string> costume;
    Expected expected;
  };
  std::vector<Case> cases;
  for (int align = 0; align < 3; ++align) {
    Expected e;
    e.align = align;
    for (const TextRun& r : Wrap(sans20, para, W)) e.lines.push_back({r});
    const char16_t* words[] = {u"left", u"center", u"right"};
    cases.push_back({"wrapped paragraph " + qz::ToUtf8(words[align]),
                     {{u"text-content", para}, {u"text-align", words[align]}}, e});
  }
  {
    Expected e;
    e.spacing = 7;
    for (const TextRun& r : Wrap(sans20, para, W)) e.lines.push_back({r});
    cases.push_back({"line spacing", {{u"text-content", para}, {u"line-spacing", u"7"}}, e});
  }
  {
    const std::u16string a = u"Big ", b = u"deal", c = u" here";
    const Face f1 = Measure(kSans, 20, a), f2 = Measure(kSans, 30, b), f3 = Measure(kSans, 20, c);
    Expected e;
    e.lines.push_back({RunOf(f1, a, 0, a.size()), RunOf(f2, b, 0, b.size()), RunOf(f3, c, 0, c.size())});
    cases.push_back({"font size mid-line", {{u"text-content", u"Big <font size=30pt>deal</font> here"}}, e});
  }
  {
    const std::u16string a = u"Sans ", b = u"serif", c = u" again";
    const Face f1 = Measure(kSans, 20, a), f2 = Measure(kSerif, 20, b), f3 = Measure(kSans, 20, c);
    Expected e;
    e.lines.push_back({RunOf(f1, a, 0, a.size()), RunOf(f2, b, 0, b.size()), RunOf(f3, c, 0, c.size())});
    cases.push_back(
        {"font face mid-line", {{u"text-content", u"Sans <font face='DejaVu Serif'>serif</font> again"}}, e});
  }
  {
    const Face one = Measure(kSans, 20, u"one"), two = Measure(kSans, 20, u"two and three");
    Expected e;
    e.lines.push_back({RunOf(one, u"one", 0, 3)});
    e.lines.push_back({RunOf(two, u"two and three", 0, 13)});
    cases.push_back({"break", {{u"text-content", u"one<br>two and three"}}, e});
  }
  for (const Case& c : cases) {
    auto a = Make(c.costume, box);
    auto surface = qz::testing::NewSurface(400, 500);
    tagQZDisplayExtents x{};
    ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << c.name << ThreadError();
    Compare(c.expected, Lines(FirstPage(a)), box, c.name);
    ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow)) << c.name;
    Compare(c.expected, Lines(FirstPage(a)), box, c.name + " built");
  }
}

// Superscripts keep their parent's top, subscripts its bottom; both are two thirds of the parent's height.
TEST_F(CompoundTextTest, SuperscriptsAndSubscriptsAlignToTheirParentsRun) {
  const RECT box{0, 0, 300, 100};
  auto a = Make({{u"text-content", u"H<sup>2</sup>O x<sub>i</sub>"}}, box);
  auto surface = qz::testing::NewSurface(400, 200);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow)) << ThreadError();
  const auto lines = Lines(FirstPage(a));
  ASSERT_EQ(1u, lines.size());
  ASSERT_EQ(4u, lines[0].elements.size());
  const Face base = Measure(kSans, 20, u"H"), small = Measure(kSans, 13, u"2");
  const RECT h = lines[0].elements[0].rect, sup = lines[0].elements[1].rect, sub = lines[0].elements[3].rect;
  EXPECT_EQ(h.top, sup.top) << "the superscript's top on its parent's top";
  EXPECT_EQ(small.ascent + small.descent + 2 * kMargin, sup.bottom - sup.top) << "13 pixels: 2 x 20 / 3";
  EXPECT_EQ(h.bottom, sub.bottom) << "the subscript's bottom on its parent's bottom";
  EXPECT_EQ(base.ascent + base.descent + 2 * kMargin, h.bottom - h.top);
  EXPECT_EQ(h.right, sup.left);
}

TEST_F(CompoundTextTest, TextTallerThanTheBoxMeasuresWholeAndBuildsWhatFits) {
  const RECT box{0, 0, 200, 60};
  const std::u16string para = u"The late movie tonight is a classic western with a long cast and fine music";
  const Face sans20 = Measure(kSans, 20, para);
  const auto all = Wrap(sans20, para, 200);
  ASSERT_GT(all.size(), 3u);
  const LONG lineHeight = sans20.ascent + sans20.descent + 2 * kMargin;
  auto a = Make({{u"text-content", para}}, box);
  auto surface = qz::testing::NewSurface(400, 200);
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x));
  EXPECT_EQ(LONG(all.size()) * lineHeight, x.lContentHeight) << "measuring runs past the bottom";
  EXPECT_EQ(LONG(all.size()), x.lContentHeightSegments);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  const auto built = Lines(FirstPage(a));
  EXPECT_EQ(size_t(60 / lineHeight), built.size()) << "Build keeps the lines that fit";
  ASSERT_EQ(S_OK, a->Refresh(surface.Get(), kNow));
  const auto before = qz::testing::Read(surface.Get()).bits;
  EXPECT_GT(std::count_if(before.begin(), before.end(), [](DWORD v) { return v != 0; }), 100);
  // Measuring a built actor leaves its pages alone: the next Refresh draws the same pixels.
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x));
  EXPECT_EQ(LONG(all.size()) * lineHeight, x.lContentHeight);
  ASSERT_EQ(S_OK, surface->Clear(0, 0, 400, 200, 0));
  ASSERT_EQ(S_OK, a->Refresh(surface.Get(), kNow));
  EXPECT_TRUE(before == qz::testing::Read(surface.Get()).bits);
  EXPECT_EQ(built.size(), Lines(FirstPage(a)).size());
}

TEST_F(CompoundTextTest, EachRunIsDrawnInItsContextsColour) {
  const RECT box{0, 0, 300, 60};
  auto a = Make({{u"text-content", u"White <font color=#FF0000>red</font> white"}, {u"color", u"255 255 255"}}, box);
  auto surface = qz::testing::NewSurface(500, 200);  // the stage: the act lies at (100, 50)
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  ASSERT_EQ(S_OK, a->Refresh(surface.Get(), kNow));
  const auto lines = Lines(FirstPage(a));
  ASSERT_EQ(1u, lines.size());
  ASSERT_EQ(3u, lines[0].elements.size());
  const qz::testing::Pixels px = qz::testing::Read(surface.Get());
  auto cores = [&](RECT r, DWORD rgb) {
    int n = 0;
    OffsetRect(&r, 100, 50);
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        const DWORD v = px.At(x, y);
        if ((v >> 24) < 0xF0) continue;
        ++n;
        for (int shift : {16, 8, 0}) {  // premultiplied by the coverage
          const LONG want = LONG(((rgb >> shift) & 0xFF) * (v >> 24) + 127) / 255;
          EXPECT_NEAR(want, LONG((v >> shift) & 0xFF), 1) << x << "," << y;
        }
      }
    return n;
  };
  EXPECT_GT(cores(lines[0].elements[0].rect, 0xFFFFFF), 5);
  EXPECT_GT(cores(lines[0].elements[1].rect, 0xFF0000), 5);
  EXPECT_GT(cores(lines[0].elements[2].rect, 0xFFFFFF), 5);
}

}  // namespace
