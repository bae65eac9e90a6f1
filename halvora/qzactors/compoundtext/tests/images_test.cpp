// Inline images and ratings on PIL pictures under a temporary drive root: the four sizings, alignment to the
// text, an image wider than the line or missing giving its alternate text; rating images spaced in one row, a
// middle value without an image, a wrap to the next line, the ALT text when the first image fails, and a value
// that would break out of the image's attributes.
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "cttesting.h"
#include "testing/registry.h"

#include <filesystem>
#include <fstream>

using namespace cttest;
namespace fs = std::filesystem;

namespace {

class ImagesTest : public CompoundTextTest {
 protected:
  void SetUp() override {
    CompoundTextTest::SetUp();
    root_ = qz::testing::SandboxDir() + "/drive-i";
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"I\"=\"" + root_ + "\"\n");
    void* bitmaps = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, bitmaps);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer"));
    ASSERT_EQ(S_OK, registerServer());
    dlclose(bitmaps);
    stage.properties->Set(u"umi_locpath", u"I:\\media\\img");
    for (auto [name, w, h] : {std::tuple{"wide.png", 40, 10}, {"A.png", 20, 12}, {"C.png", 26, 12}, {"D.png", 30, 12}}) {
      ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image", root_ + "/media/img/" + name,
                                        std::to_string(w), std::to_string(h)}));
    }
    const fs::path sql = fs::path(qz::testing::SandboxDir()) / "rating-sql";
    fs::create_directories(sql / "schema");
    std::ofstream(sql / "schema/0001_r.sql")
        << "CREATE TABLE r (id INTEGER PRIMARY KEY, a VARCHAR(8), b VARCHAR(8), c VARCHAR(8), d VARCHAR(8));\n"
           "INSERT INTO r VALUES (0, 'A', '', 'C', 'D');\n"
           "INSERT INTO r VALUES (1, 'A', 'B', 'C', 'D');\n"
           "INSERT INTO r VALUES (2, 'X', 'A', 'C', 'D');\n"
           "INSERT INTO r VALUES (3, 'A\" onload=x', 'C', 'C', 'D');\n";
    const std::string file = qz::testing::SandboxDir() + "/rating.db";
    fs::remove(file);
    qz::ado::CreateOrUpgradeSiteDatabase(file, sql.string());
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, connection->Open(qz::Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file)), nullptr, nullptr, -1));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &rows, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, rows->LoadDBWithConn(connection.Get(), u"SELECT * FROM r ORDER BY id"));
  }
  std::vector<Line> Lay(const std::u16string& markup, LONG row = 0, RECT box = {0, 0, 300, 200}) {
    auto a = Make({{u"text-content", markup}}, box);
    EXPECT_EQ(S_OK, a->InitContent(rows.Get(), row, -1, kNow)) << ThreadError();
    EXPECT_EQ(S_OK, a->Build(surface.Get(), kNow)) << ThreadError();
    return Lines(FirstPage(a));
  }
  static LONG W(const RECT& r) { return r.right - r.left; }
  static LONG H(const RECT& r) { return r.bottom - r.top; }
  std::string root_;
  qz::ComPtr<_Connection> connection;
  qz::ComPtr<IQZTelePrompter> rows;
  qz::ComPtr<IQZGraphic> surface = qz::testing::NewSurface(600, 400);
};

TEST_F(ImagesTest, BitmapsAreSizedAlignedOrReplacedByTheirAlternateText) {
  struct Case {
    const char16_t* markup;
    LONG width, height;  // of the image element; 0 x 0: the element is the alternate text
    std::u16string text;
  } cases[] = {
      {u"x<img src=wide.png width=30 height=30>", 30, 30, u"x"},  // both given: exactly
      {u"x<img src=wide.png height=20>", 80, 20, u"x"},           // one side: the aspect kept
      {u"x<img src=wide.png width=20>", 20, 5, u"x"},
      {u"x<img src=wide.png>", 40, 10, u"x"},                     // neither: natural size
      {u"x<img src=wide.png width=400 alt=TOO>", 0, 0, u"xTOO"},   // wider than the line
      {u"x<img src=none.png alt=GONE>", 0, 0, u"xGONE"},           // missing
      {u"x<img src=none.png>", 0, 0, u"x"},                        // missing, no alternate: nothing
      {u"x<img src=wide.png height=100000 alt=BIG>", 0, 0, u"xBIG"},  // beyond the bound of an image
  };
  for (const Case& c : cases) {
    auto lines = Lay(c.markup);
    ASSERT_EQ(1u, lines.size()) << qz::ToUtf8(c.markup);
    EXPECT_EQ(qz::ToUtf8(c.text), qz::ToUtf8(lines[0].Text())) << qz::ToUtf8(c.markup);
    if (c.width) {
      ASSERT_EQ(2u, lines[0].elements.size()) << qz::ToUtf8(c.markup);
      const Element& img = lines[0].elements[1];
      EXPECT_EQ(c.width, W(img.rect)) << qz::ToUtf8(c.markup);
      EXPECT_EQ(c.height, H(img.rect)) << qz::ToUtf8(c.markup);
      // Baseline alignment puts the image's bottom on the text's baseline.
      const Element& text = lines[0].elements[0];
      EXPECT_LT(img.rect.bottom, text.rect.bottom) << qz::ToUtf8(c.markup);
    }
  }
  // Top alignment puts the image's top on the run's top.
  auto lines = Lay(u"x<img src=wide.png align=top>");
  ASSERT_EQ(2u, lines[0].elements.size());
  EXPECT_EQ(lines[0].elements[0].rect.top + 1, lines[0].elements[1].rect.top + 1);
}

TEST_F(ImagesTest, RatingsRowTheirImagesOrFallBackToText) {
  const std::u16string rating =
      u"<rating format='<img src=%s.png alt=%s>' imgspace=4><field name=a><field name=b><field name=c>"
      u"<field name=d></rating>";
  // Row 0: A, an empty value, C, D: three images in one row vector, spaced by 4.
  auto lines = Lay(u"r" + rating, 0);
  ASSERT_EQ(1u, lines.size());
  ASSERT_EQ(2u, lines[0].elements.size());
  EXPECT_EQ(20 + 4 + 26 + 4 + 30, W(lines[0].elements[1].rect));
  EXPECT_EQ(12, H(lines[0].elements[1].rect));
  // Row 1: B has no image: a gap of nothing, no spacing for it.
  lines = Lay(u"r" + rating, 1);
  EXPECT_EQ(20 + 4 + 26 + 4 + 30, W(lines[0].elements[1].rect));
  // Row 2: the first image fails: every value is written as the ALT text.
  lines = Lay(u"r" + rating, 2);
  EXPECT_EQ("rXACD", qz::ToUtf8(lines[0].Text()));
  // Row 3: a value with a quote never reaches the image's attributes: text instead of an image.
  lines = Lay(u"r" + rating, 3);
  EXPECT_EQ("rA\" onload=xCCD", qz::ToUtf8(lines[0].Text()));
  // A narrow line: the images that do not fit wrap to a new row on the next line.
  lines = Lay(rating, 0, RECT{0, 0, 60, 200});
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(20 + 4 + 26, W(lines[0].elements[0].rect));
  EXPECT_EQ(30, W(lines[1].elements[0].rect));
}

}  // namespace
