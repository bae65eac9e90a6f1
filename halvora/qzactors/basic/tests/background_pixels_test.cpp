// The background painted into a real memory surface: fill, margins, solid and beveled borders compared pixel
// by pixel with a model of the box written here (each ring's corner pixel belongs to the first side of the
// order top, left, right, bottom that reaches it), and the picture over the fill compared with references that
// Python's imaging library composes from the same file (copy, crop, tile; stretch by its size and corners).
#include "backgroundtesting.h"
#include "base/utf.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "framework/iqzservicemanagerimpl.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <filesystem>
#include <fstream>
#include <optional>

// Draws backgrounds into small memory surfaces and compares the result pixel by pixel with an
// expectation worked out separately. For borders, one Box is turned both into the attributes the
// background is dressed with and into the pixels Model expects, so a new Box field has to be
// handled in both. For pictures, the fixture writes PNG files into the sandbox, maps drive D to a
// directory there and lets a Python tool compose the reference. Pixels are DWORDs in 0xAARRGGBB
// form, stored row by row, so (x, y) is at y * width + x.
extern "C" HRESULT DllRegisterServer();  // QZBitmap's: the image-file classes by extension

namespace fs = std::filesystem;

namespace {

using proptest::Dressed;
using proptest::Make;

// Differs from each fill and border colour used below, so a pixel the painter did not touch can be
// told from a painted one. The Python tool gets the same value for its canvas.
constexpr DWORD kClear = 0xFF102030;

// A graphic of w by h pixels, already cleared to kClear. The checks are EXPECT because a fatal
// gtest assertion cannot be used in a constructor or in a function that returns a value.
struct Surface {
  Surface(LONG w, LONG h) : w(w), h(h) {
    g = Make<IQZGraphic>(CLSID_QZGraphic);
    EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    EXPECT_EQ(S_OK, g->Clear(0, 0, w, h, kClear));
  }
  std::vector<DWORD> Pixels() const {
    DWORD* bits = nullptr;
    EXPECT_EQ(S_OK, g->GetBitsPtr(&bits));
    // Copies the pixels, so the result stays valid when the surface is drawn on again or released.
    // Rows are taken to follow each other without padding.
    return std::vector<DWORD>(bits, bits + w * h);
  }
  LONG w, h;
  qz::ComPtr<IQZGraphic> g;
};

std::u16string Num(LONG v) { return qz::ToUtf16(std::to_string(v)); }
// Writes the colour as attribute text, alpha last: 0xFF336699 becomes "51 102 153 255".
std::u16string Colour(DWORD c) {
  return Num((c >> 16) & 255) + u" " + Num((c >> 8) & 255) + u" " + Num(c & 255) + u" " + Num(c >> 24);
}

// The box as the test describes it: margins and border parts per side (left, top, right, bottom).
struct Box {
  RECT bounds;
  LONG margin[4];
  LONG borderPx[4];
  // Percent of the size inside the margins: of the width for left and right, of the height for top
  // and bottom.
  LONG borderPct[4];
  LONG padding;
  const char16_t* borderType;  // "none", "solid", "beveled", "raised"
  // Empty means that no background attributes are written, and the inside has to keep kClear.
  std::optional<DWORD> fill;
  // Used by "solid" borders for all four sides; "beveled" ones take sideColour instead.
  DWORD borderColour;
  DWORD sideColour[4];
};

// Translates a Box into costume attributes. Both border colours are written whatever the type, so
// the painter itself has to pick the one that applies.
std::map<std::u16string, std::u16string> Attributes(const Box& b) {
  const char16_t* sides[4] = {u"left", u"top", u"right", u"bottom"};
  std::map<std::u16string, std::u16string> a{{u"border-type", b.borderType},
                                             {u"padding-width", Num(b.padding)},
                                             {u"border-color", Colour(b.borderColour)}};
  for (int s = 0; s < 4; ++s) {
    a[u"margin-" + std::u16string(sides[s]) + u"-width"] = Num(b.margin[s]);
    a[u"border-" + std::u16string(sides[s]) + u"-color"] = Colour(b.sideColour[s]);
  }
  if (b.fill) {
    a[u"background-type"] = u"solid";
    a[u"background-color"] = Colour(*b.fill);
  }
  // The two parts of a border width come from two attributes: the layer-wide one and the side's own.
  for (int s = 0; s < 4; ++s) {
    // A percentage of 10 is written as "10%", a width of 3 pixels as "3"; a zero writes nothing.
    if (b.borderPct[s]) a[u"border-" + std::u16string(sides[s]) + u"-width"] = Num(b.borderPct[s]) + u"%";
    if (b.borderPx[s]) a[u"border-" + std::u16string(sides[s]) + u"-width"] = Num(b.borderPx[s]);
  }
  return a;
}

// What the box should leave on a surface cleared to kClear.
std::vector<DWORD> Model(const Box& b, LONG w, LONG h) {
  std::vector<DWORD> px(w * h, kClear);
  // The box without its margins. For bounds {2, 1, 22, 19} and margins {1, 2, 3, 1} this is {3, 3,
  // 19, 18}, 16 by 15 pixels; outside it the surface must stay cleared.
  const RECT m{b.bounds.left + b.margin[0], b.bounds.top + b.margin[1], b.bounds.right - b.margin[2],
               b.bounds.bottom - b.margin[3]};
  const LONG mw = m.right - m.left, mh = m.bottom - m.top;
  LONG width[4];
  // Odd indices are top and bottom and use the height. Multiplying before dividing keeps small
  // percentages: 160 * 10 / 100 gives 16, while 10 / 100 alone would be 0 in integers.
  for (int s = 0; s < 4; ++s) width[s] = (s % 2 ? mh : mw) * b.borderPct[s] / 100 + b.borderPx[s];
  // Other types, such as "raised", paint no border, so the fill shows through in the space they
  // take up.
  const bool drawn = std::u16string_view(b.borderType) == u"solid" || std::u16string_view(b.borderType) == u"beveled";
  constexpr int kOrder[4] = {1, 0, 2, 3};  // rank of left, top, right, bottom in the painting order
  for (LONG y = m.top; y < m.bottom; ++y) {
    for (LONG x = m.left; x < m.right; ++x) {
      DWORD& p = px[y * w + x];
      // The fill reaches to the margin, under the border; border pixels then replace it.
      if (b.fill) p = *b.fill;
      if (!drawn) continue;
      // Distance from each side, 0 for the outermost row or column, so side s covers a pixel when
      // d[s] is less than width[s].
      const LONG d[4] = {x - m.left, y - m.top, m.right - 1 - x, m.bottom - 1 - y};
      int owner = -1;
      for (int s = 0; s < 4; ++s) {
        if (d[s] >= width[s]) continue;
        // The nearest covering side wins, and the painting order settles a tie. With 3 pixels on
        // every side, pixel (1, 1) is at distance 1 from left and top and goes to top, rank 0.
        // With a left width of 1 and a top width of 3, a pixel at distance 1 from left and 2 from
        // top is top's, as left does not reach it.
        if (owner < 0 || d[s] < d[owner] || (d[s] == d[owner] && kOrder[s] < kOrder[owner])) owner = s;
      }
      if (owner >= 0) p = std::u16string_view(b.borderType) == u"solid" ? b.borderColour : b.sideColour[owner];
    }
  }
  return px;
}

// Returns nothing because ASSERT_EQ needs a void function. A size mismatch ends only this helper,
// not the calling test.
void ExpectSamePixels(const std::vector<DWORD>& want, const std::vector<DWORD>& got, LONG w) {
  ASSERT_EQ(want.size(), got.size());
  int shown = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    ADD_FAILURE() << "pixel (" << i % w << ", " << i / w << "): want " << std::hex << want[i] << ", got " << got[i];
    // Eight differing pixels are enough to see a pattern; a wrong fill would otherwise report each
    // pixel of the surface.
    if (++shown == 8) return;
  }
}

TEST(BackgroundPixels, FillMarginsAndBordersMatchTheModel) {
  // Four different colours, so that a swapped side shows up in the beveled cases.
  const DWORD sides[4] = {0xFF00FF00, 0xFFFF0000, 0xFF0000FF, 0xFFFFFF00};  // left, top, right, bottom
  struct Case {
    const char* name;
    LONG w, h;
    Box box;
  } cases[] = {
      {"solid fill and solid border", 24, 20,
       {{2, 1, 22, 19}, {1, 2, 3, 1}, {2, 1, 1, 3}, {0, 0, 0, 0}, 1, u"solid", 0xFF808080, 0xFFFFFFFF,
        {sides[0], sides[1], sides[2], sides[3]}}},
      {"beveled 3 on every side", 16, 14,
       {{0, 0, 16, 14}, {1, 1, 1, 1}, {3, 3, 3, 3}, {0, 0, 0, 0}, 0, u"beveled", 0xFF404040, 0xFFFFFFFF,
        {sides[0], sides[1], sides[2], sides[3]}}},
      {"beveled, unequal widths, no fill", 14, 12,
       {{1, 1, 13, 11}, {0, 0, 0, 0}, {1, 3, 2, 0}, {0, 0, 0, 0}, 0, u"beveled", std::nullopt, 0xFFFFFFFF,
        {sides[0], sides[1], sides[2], sides[3]}}},
      // Border widths are measured inside the margin: 10 % of 160, not of 200.
      {"percent border inside margins", 200, 12,
       {{0, 0, 200, 12}, {20, 0, 20, 0}, {0, 1, 0, 1}, {10, 0, 10, 0}, 0, u"solid", 0xFF808080, 0xFFFFFFFF,
        {sides[0], sides[1], sides[2], sides[3]}}},
      {"raised reserves but draws nothing", 12, 10,
       {{0, 0, 12, 10}, {1, 1, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, 1, u"raised", 0xFF808080, 0xFFFFFFFF,
        {sides[0], sides[1], sides[2], sides[3]}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Surface s(k.w, k.h);
    auto b = Dressed(Attributes(k.box));
    // DrawBackground overwrites the rectangle it is given, so it gets a copy and the case keeps
    // its bounds. For "beveled 3 on every side", {0, 0, 16, 14} comes back as {4, 4, 12, 10}: 1 of
    // margin and 3 of border on each side.
    RECT r = k.box.bounds;
    ASSERT_EQ(S_OK, b->DrawBackground(s.g.Get(), &r));
    ExpectSamePixels(Model(k.box, k.w, k.h), s.Pixels(), k.w);
    // The caller gets the padding rectangle back.
    RECT padding{};
    // The cast is needed because the parameter is not const; the cases array itself is not const,
    // so the cast is legal.
    ASSERT_EQ(S_OK, b->ConvertBoundsRect(RT_Bounding_e, const_cast<RECT*>(&k.box.bounds), RT_Padding_e, &padding));
    EXPECT_EQ(padding, r);
  }
}

// Checks the corner rule against literal colours instead of Model, so an error shared by the model
// and the painter would still be noticed.
TEST(BackgroundPixels, BeveledCornersBelongToTheFirstSideInTheOrder) {
  Box box{{0, 0, 12, 12}, {0, 0, 0, 0}, {3, 3, 3, 3}, {0, 0, 0, 0}, 0, u"beveled", std::nullopt, 0,
          {0xFF00FF00, 0xFFFF0000, 0xFF0000FF, 0xFFFFFF00}};
  Surface s(12, 12);
  auto b = Dressed(Attributes(box));
  RECT r = box.bounds;
  ASSERT_EQ(S_OK, b->DrawBackground(s.g.Get(), &r));
  const auto px = s.Pixels();
  for (LONG ring = 0; ring < 3; ++ring) {
    // Ring 1 of the 12 by 12 box has its corners at 1 and 10. The row comes first in the index, so
    // lo * 12 + hi is the top right.
    const LONG lo = ring, hi = 11 - ring;
    EXPECT_EQ(0xFFFF0000u, px[lo * 12 + lo]) << ring;  // top-left: top
    EXPECT_EQ(0xFFFF0000u, px[lo * 12 + hi]) << ring;  // top-right: top
    EXPECT_EQ(0xFF00FF00u, px[hi * 12 + lo]) << ring;  // bottom-left: left
    EXPECT_EQ(0xFF0000FFu, px[hi * 12 + hi]) << ring;  // bottom-right: right
  }
  EXPECT_EQ((RECT{3, 3, 9, 9}), r);
}

// ---- the picture over the fill -----------------------------------------------------------------------------

std::string Tool() { return std::string("/usr/bin/python3 ") + QZACTORS_PICTURE_TOOL; }

// Reads the tool's raw output: width and height as 32-bit little-endian numbers, then four bytes
// per pixel in the order red, green, blue, alpha.
std::vector<DWORD> ReadReference(const std::string& path, LONG* w, LONG* h) {
  std::ifstream in(path, std::ios::binary);
  // Zeroed so that an unreadable file gives a size of 0 by 0, which the size checks in Reference
  // then report.
  uint8_t head[8] = {};
  in.read(reinterpret_cast<char*>(head), 8);
  *w = head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24;
  *h = head[4] | head[5] << 8 | head[6] << 16 | head[7] << 24;
  std::vector<DWORD> px(*w * *h);
  for (DWORD& p : px) {
    uint8_t c[4] = {};
    in.read(reinterpret_cast<char*>(c), 4);
    // Reorders the bytes to the surface's layout: 51, 102, 153, 255 becomes 0xFF336699.
    p = DWORD{c[3]} << 24 | DWORD{c[0]} << 16 | DWORD{c[1]} << 8 | c[2];
  }
  return px;
}

class BackgroundPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qz::testing::SandboxDir() + "/drive-d";
    // Starts from an empty directory, so files left by an earlier run cannot satisfy a load.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/img");
    fs::create_directories(qz::testing::SandboxDir() + "/elsewhere");
    Run(Tool() + " image " + root_ + "/img/pic.png 23 13");
    // This file does exist, next to the mapped directory. A refused "..\elsewhere\secret.png"
    // therefore shows that the path was rejected, not merely that nothing was found.
    Run(Tool() + " image " + qz::testing::SandboxDir() + "/elsewhere/secret.png 23 13");
    // Drive D now stands for root_, so "D:\IMG" has to reach the "img" directory created above;
    // the difference in case is part of what the tests cover.
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root_ + "\"\n");
    // Has to come before the first draw with a picture, because the classes for image files are
    // found through the registry.
    ASSERT_EQ(S_OK, DllRegisterServer());
  }
  static void Run(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

  // A created background whose media path is "D:\IMG" (no final backslash: Create adds it).
  qz::ComPtr<IQZPBackground> Background(std::map<std::u16string, std::u16string> attributes) {
    proptest::SceneWithMedia scene(u"D:\\IMG");
    auto b = Make<IQZPBackground>(CLSID_QZPBackground);
    EXPECT_EQ(S_OK, b->Create(scene.Scene()));
    // Set after the caller's attributes and so overriding them: each background from this helper
    // has the solid fill and the margin of 2 that Reference assumes.
    attributes[u"background-type"] = u"solid";
    attributes[u"background-color"] = Colour(kFill);
    attributes[u"margin-width"] = u"2";
    EXPECT_EQ(S_OK, b->SetCostume(proptest::Costume(attributes).Get(), nullptr));
    return b;
  }

  // PIL's picture of the same: canvas cleared, fill inside the margin, the picture in mode.
  std::vector<DWORD> Reference(const std::string& mode, const RECT& inside, const RECT& crop) {
    // Each call overwrites the same file, so the pixels are read back before the next call.
    const std::string out = qz::testing::SandboxDir() + "/reference.raw";
    char args[256];
    // LONG and DWORD need not be long on each platform, so the arguments are cast to match %ld and
    // %lu.
    std::snprintf(args, sizeof args, " compose %s %s %ld %ld %lu %lu %ld %ld %ld %ld %ld %ld %ld %ld", out.c_str(),
                  mode.c_str(), long(kW), long(kH), static_cast<unsigned long>(kClear), static_cast<unsigned long>(kFill),
                  long(inside.left), long(inside.top), long(inside.right), long(inside.bottom), long(crop.left),
                  long(crop.top), long(crop.right), long(crop.bottom));
    Run(Tool() + " " + "" + args + " " + root_ + "/img/pic.png");
    LONG w = 0, h = 0;
    auto px = ReadReference(out, &w, &h);
    EXPECT_EQ(kW, w);
    EXPECT_EQ(kH, h);
    return px;
  }

  static constexpr LONG kW = 64, kH = 40;
  static constexpr DWORD kFill = 0xFF336699;
  const RECT bounds_{5, 5, 57, 35};
  // bounds_ less the margin of 2 on each side, 48 by 26 pixels. The 23 by 13 picture fits across
  // twice with 2 columns over, and down exactly twice.
  const RECT inside_{7, 7, 55, 33};
  std::string root_;
};

// The crop {4, 3, 11, 9} makes a tile of 7 by 6 pixels, which fits neither 48 nor 26 evenly, so
// tiles cut off at the edge are compared too.
TEST_F(BackgroundPicture, CopyCropAndTileMatchThePicturesPILComposes) {
  struct Case {
    const char* mode;
    const char16_t* effect;
    RECT crop;
  } cases[] = {
      {"copy", u"none", {0, 0, 0, 0}},
      {"copy", u"none", {3, 2, 13, 9}},
      {"tile", u"tile", {0, 0, 0, 0}},
      {"tile", u"tile", {4, 3, 11, 9}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " crop " + std::to_string(k.crop.right));
    std::map<std::u16string, std::u16string> a{{u"background-bitmap-image", u"PIC.PNG"},
                                               {u"background-bitmap-effect", k.effect}};
    // A right edge of 0 marks a case without a crop: the attribute is left out, while the tool
    // receives four zeros.
    if (k.crop.right) {
      a[u"background-bitmap-crop"] =
          Num(k.crop.left) + u" " + Num(k.crop.top) + u" " + Num(k.crop.right) + u" " + Num(k.crop.bottom);
    }
    auto b = Background(a);
    LONG w = 0, h = 0;
    EXPECT_EQ(S_FALSE, b->GetBitmapSize(&w, &h));  // nothing loaded before the first draw
    Surface s(kW, kH);
    RECT r = bounds_;
    ASSERT_EQ(S_OK, b->DrawBackground(s.g.Get(), &r));
    EXPECT_EQ(S_OK, b->GetBitmapSize(&w, &h));
    // The full size of the file is expected even in the cases that crop it.
    EXPECT_EQ(23, w);
    EXPECT_EQ(13, h);
    ExpectSamePixels(Reference(k.mode, inside_, k.crop), s.Pixels(), kW);
  }
}

TEST_F(BackgroundPicture, StretchFillsTheAreaInsideTheMarginCornerToCorner) {
  // Names both effects; the checks below expect the stretch to decide the result.
  auto b = Background({{u"background-bitmap-image", u"pic.png"}, {u"background-bitmap-effect", u"tile stretch"}});
  Surface s(kW, kH);
  RECT r = bounds_;
  ASSERT_EQ(S_OK, b->DrawBackground(s.g.Get(), &r));
  const auto got = s.Pixels();
  const auto copy = Reference("copy", inside_, RECT{});  // the picture's own corners at the area's corner
  auto at = [&](const std::vector<DWORD>& px, LONG x, LONG y) { return px[y * kW + x]; };
  const LONG pl = inside_.left, pt = inside_.top;
  EXPECT_EQ(at(copy, pl, pt), at(got, pl, pt));
  // The picture's last column is 22 and its last row 12, counted from 0. In the plain copy they
  // lie at pl + 22 and pt + 12; stretched, they have to land on column 54 and row 32. Pixels
  // between the corners are not compared, since they depend on the scaling filter.
  EXPECT_EQ(at(copy, pl + 22, pt), at(got, inside_.right - 1, pt));
  EXPECT_EQ(at(copy, pl, pt + 12), at(got, pl, inside_.bottom - 1));
  EXPECT_EQ(at(copy, pl + 22, pt + 12), at(got, inside_.right - 1, inside_.bottom - 1));
  // Nothing of it leaves the area: the margin keeps the cleared colour.
  for (LONG x = 0; x < kW; ++x) {
    // Row 6 lies just above the area and row 33 just below it; both are checked over the full
    // width.
    EXPECT_EQ(kClear, at(got, x, inside_.top - 1));
    EXPECT_EQ(kClear, at(got, x, inside_.bottom));
  }
}

TEST_F(BackgroundPicture, ANameLeavingTheMediaDirectoryLoadsNothing) {
  // A step to the parent, a path from the root, another drive and a name that does not exist all
  // have to fail alike, with the name reported as it was given.
  for (const char16_t* name : {u"..\\elsewhere\\secret.png", u"\\elsewhere\\secret.png", u"C:\\secret.png",
                               u"missing.png"}) {
    SCOPED_TRACE(qz::ToUtf8(name));
    // Dressing the background succeeds even with such a name; the failure comes with the draw,
    // which is when the picture is loaded.
    auto b = Background({{u"background-bitmap-image", name}});
    Surface s(kW, kH);
    RECT r = bounds_;
    EXPECT_EQ(E_FAIL, b->DrawBackground(s.g.Get(), &r));
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC0001006u, item.code);
    EXPECT_EQ(name, item.Param(u"FILENAME"));
  }
  // The same refusal through the record, which loads at once; the fields before it stay taken.
  auto b = Background({});
  tagQZPBackgroundStruct in{};
  in.dwValidFields = QZPB_BkgndColor | QZPB_ImageFilename;
  // Differs from the kFill set by Background, so reading it back proves that the colour was taken
  // before the load failed.
  in.dwBkgndColor = 0xFF000001;
  in.bstrImageFilename = SysAllocString(u"..\\elsewhere\\secret.png");
  EXPECT_EQ(E_FAIL, b->SetAttributes(&in));
  // The test allocated the string and frees it itself, after the call that reads it.
  qz::ClearBstr(&in.bstrImageFilename);
  EXPECT_EQ(u"LoadBitmap", proptest::TakeFailure().last);
  // A fresh record asking for the colour alone, so the value comes from the object and not from
  // the input.
  tagQZPBackgroundStruct out{};
  out.dwValidFields = QZPB_BkgndColor;
  ASSERT_EQ(S_OK, b->GetAttributes(&out));
  EXPECT_EQ(0xFF000001u, out.dwBkgndColor);
  // Without a picture named, the draw succeeds.
  Surface s(kW, kH);
  RECT r = bounds_;
  EXPECT_EQ(S_OK, Background({})->DrawBackground(s.g.Get(), &r));
}

// The host of the site's property manager.
class Host : public qz::ComClass<Host, IQZServiceManagerImpl<Host>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E5700B1-0000-4000-8000-000000000001")};
};

TEST_F(BackgroundPicture, TheMediaPathComesFromTheSitesPropertyManager) {
  // The site database's keyword table names the directory, without its final backslash.
  const std::string file = qz::testing::CreateSiteDatabase(u"ActorSite", "actor-site.db");
  // Must be in the table before the property manager is created and reads its configuration
  // through the DSN registered next.
  qz::ado::OpenSqliteSession(file, 5)->ExecuteText(
      u"INSERT INTO configuration (property_keyword, property_value) VALUES ('umi_locpath', 'D:\\IMG')");
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\ActorTest\\Property Manager]\n"
      "\"DSN\"=\"ActorSite\"\n\"UserId\"=\"site\"\n\"Password\"=\"\"\n\"SQL_String\"=\"exec usp_get_configuration\"\n");
  auto properties = Make<IQZPropertyManager>(CLSID_QZPropertyManager);
  auto service = properties.As<IQZService>();
  qz::ComPtr<Host> host;
  ASSERT_EQ(S_OK, Host::CreateObject(&host));
  ASSERT_EQ(S_OK, service->Create(static_cast<IQZServiceManager*>(host.Get()), u"SOFTWARE\\Ventry Networks\\ActorTest"));

  // No media path is given here, which leaves the property manager as the source of the directory.
  // It is attached before the background is created on this scene.
  proptest::SceneWithMedia scene(nullptr);
  scene.producer->SetPropertyManager(properties.Get());
  auto b = Make<IQZPBackground>(CLSID_QZPBackground);
  ASSERT_EQ(S_OK, b->Create(scene.Scene()));
  // Same fill and margin as the Background helper uses, so that Reference applies; the helper
  // itself cannot serve, as it builds a scene with a fixed path.
  ASSERT_EQ(S_OK, b->SetCostume(proptest::Costume({{u"background-bitmap-image", u"pic.png"},
                                                    {u"background-type", u"solid"},
                                                    {u"background-color", Colour(kFill)},
                                                    {u"margin-width", u"2"}}).Get(),
                                nullptr));
  Surface s(kW, kH);
  RECT r = bounds_;
  ASSERT_EQ(S_OK, b->DrawBackground(s.g.Get(), &r));
  ExpectSamePixels(Reference("copy", inside_, RECT{}), s.Pixels(), kW);

  EXPECT_EQ(S_OK, service->Destroy());
  qz::ComPtr<IQZDBConnectionPool> pool;
  // Cleanup only: if the pool cannot be created there is nothing to destroy, and the test does not
  // fail for it.
  if (SUCCEEDED(qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER))) pool->Destroy();
}

TEST_F(BackgroundPicture, ACloneLoadsItsOwnPictureAndDrawsTheSame) {
  auto b = Background({{u"background-bitmap-image", u"pic.png"}, {u"background-bitmap-effect", u"tile"}});
  Surface first(kW, kH), second(kW, kH);
  RECT r = bounds_;
  ASSERT_EQ(S_OK, b->DrawBackground(first.g.Get(), &r));
  qz::ComPtr<IQZPBackground> clone;
  ASSERT_EQ(S_OK, b.As<IQZCloneableObject>()->Clone(IID_IQZPBackground, clone.ReleaseAndGetVoidAddress()));
  LONG w = 0, h = 0;
  // The clone takes over the attributes but not the loaded picture, although the original has
  // already drawn it.
  EXPECT_EQ(S_FALSE, clone->GetBitmapSize(&w, &h));
  // The first draw shrank the rectangle; without the reset the clone would draw into a smaller
  // area and the surfaces would differ.
  r = bounds_;
  ASSERT_EQ(S_OK, clone->DrawBackground(second.g.Get(), &r));
  EXPECT_EQ(first.Pixels(), second.Pixels());
}

}  // namespace
