// The template actor through the library: its grid costume words, the compound text attributes it hands to
// cells, the names of fixed cell bitmaps and arrows and their sizes from PNG files made with PIL under a
// temporary drive root, and names that would leave the media directory.
#include "cttesting.h"
#include "testing/registry.h"

#include <filesystem>

using namespace cttest;
namespace fs = std::filesystem;

namespace {

// The fixture gives a test an empty media directory behind the mapped drive T and makes template
// actors on the stage it inherits. Tests draw pictures with Picture, dress actors through
// Template, then compare the names, sizes and attributes these report with the known costume words
// and picture dimensions. SetUp must come first, because Picture writes below root_ and the media
// location goes through the drive mapping loaded there. Actors are collected in made and destroyed
// before the base fixture is torn down.
class TemplateTest : public CompoundTextTest {
 protected:
  void SetUp() override {
    CompoundTextTest::SetUp();
    root_ = qz::testing::SandboxDir() + "/drive-t";
    // Emptied before use, so a picture left by an earlier test cannot turn up where a missing file
    // is expected.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"T\"=\"" + root_ + "\"\n");
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the assertion
    // stops the set-up instead of loading it here. The dlclose below gives back just the reference
    // taken by this call.
    void* bitmaps = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, bitmaps);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer"));
    ASSERT_EQ(S_OK, registerServer());
    dlclose(bitmaps);
    stage.properties->Set(u"umi_locpath", u"T:\\media\\img");
  }
  // A failed ASSERT_TRUE leaves this helper but not the calling test, which runs on with the
  // failure recorded.
  void Picture(const std::string& name, int w, int h) {
    ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image", root_ + "/media/img/" + name,
                                      std::to_string(w), std::to_string(h)}));
  }
  qz::ComPtr<IQZATemplate2> Template(std::map<std::u16string, std::u16string> costume, RECT rc = {0, 0, 100, 40}) {
    // A new node number per call keeps the costumes of several templates in one test apart. The
    // costume is put in place before the actor is made with the same number.
    stage.Costume(++node, std::move(costume));
    auto a = stage.Make(CLSID_QZATemplate, node, rc);
    made.push_back(a);
    return a.As<IQZATemplate2>();
  }
  void TearDown() override {
    for (auto& a : made) a->Destroy();
    CompoundTextTest::TearDown();
  }
  std::string root_;
  std::vector<qz::ComPtr<IQZActor>> made;
};

TEST_F(TemplateTest, CostumeWordsAndTheirResetsOnAnotherCostume) {
  // The odd capitals in Grid_PROGRAM and TRUE are deliberate input: both words must be recognised
  // whatever their case.
  auto t = Template({{u"template-type", u"Grid_PROGRAM"}, {u"genre-type", u"50%"}, {u"max-lines", u"50%"},
                     {u"source-type", u"ppv"}, {u"line-spacing", u"6"}, {u"filename-prefix", u"wide"},
                     {u"arrow-prefix", u"small"}, {u"sized-bitmap-bkgnd", u"TRUE"}, {u"bkgnd-bitmap-key", u"blue"}});
  tagQZATemplateType type{};
  LONG genre = 0, lines = 0, fixed = 0;
  tagQZSourceType source{};
  ASSERT_EQ(S_OK, t->GetTemplateType(&type));
  EXPECT_EQ(TT_GridProgram_e, type);
  t->GetGenre(&genre);
  EXPECT_EQ(50, genre);
  t->GetMaxHeight(&lines);
  // Whole-number division drops the half: 9 x 50 is 450, and 450 / 100 gives 4.
  EXPECT_EQ(4, lines) << "9 x 50 / 100";
  t->GetSourceType(&source);
  EXPECT_EQ(ST_PPV_e, source);
  t->GetFixedBitmapOption(&fixed);
  EXPECT_EQ(1, fixed);
  // A second costume without type, genre and max lines resets those three and keeps the rest.
  qz::ComPtr<qz::testing::TestCostume> second;
  ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(
                      &second, std::map<std::u16string, std::u16string>{{u"source-type", u"message"},
                                                                          {u"line-spacing", u"200%"},
                                                                          {u"arrow-prefix", u""}}));
  // The same actor is dressed again, so what is read below is a mix of the new words and state
  // left from the first costume.
  ASSERT_EQ(S_OK, t.As<IQZActor>()->SetCostume(second.Get()));
  t->GetTemplateType(&type);
  t->GetGenre(&genre);
  t->GetMaxHeight(&lines);
  t->GetSourceType(&source);
  EXPECT_EQ(TT_None_e, type);
  EXPECT_EQ(0, genre);
  EXPECT_EQ(3, lines);
  EXPECT_EQ(ST_PPV_e, source) << "\"message\" is no source word";
  tagQZACompoundTextStruct s{};
  // Asks for the line spacing alone. This template has no text-content, and a request that
  // includes the markup, such as 0x0012 in the next test, would not succeed without it.
  s.dwValidFields = 0x0010;
  ASSERT_EQ(S_OK, t->GetCompoundTextAttributes(&s));
  // The percentage works on the spacing already held, so 6 becomes 12; applying the same costume
  // once more would not be neutral.
  EXPECT_EQ(12, s.lMinLineSpacing) << "200% of 6";
  qz::Bstr arrow;
  ASSERT_EQ(S_OK, t->GetArrowFilename(AT_RightDouble_e, &arrow));
  // The name is built as key, arrow prefix, arrow: blue, small, RightDouble. The key also survives
  // from the first costume, while the filename-prefix "wide" has no part in arrow names.
  EXPECT_EQ(u"blue_small_RightDouble.png", arrow.ToU16()) << "an empty arrow prefix keeps the old one";
}

TEST_F(TemplateTest, CompoundTextAttributesComeFromTheTemplatesOwnMarkup) {
  auto bare = Template({{u"template-type", u"grid_program"}});
  tagQZACompoundTextStruct s{};
  s.dwValidFields = 0x0012;
  // Without text-content there is no markup to hand out, and the whole call fails even though the
  // line spacing was asked for too.
  EXPECT_EQ(E_POINTER, bare->GetCompoundTextAttributes(&s));
  auto t = Template({{u"template-type", u"grid_program"}, {u"text-content", u"<field name=title>"},
                     {u"line-spacing", u"3"}});
  s.dwValidFields = 0x1FFF;  // eleven fields a template does not give: logged, not failed
  ASSERT_EQ(S_OK, t->GetCompoundTextAttributes(&s));
  // The mask comes back as it was sent. Of its 13 bits, eleven go unanswered; the remaining two
  // are those of 0x0012, markup and line spacing.
  EXPECT_EQ(0x1FFFu, s.dwValidFields);
  EXPECT_EQ(3, s.lMinLineSpacing);
  ASSERT_NE(nullptr, s.pIQZEnumMarkupElements);
  qz::ComPtr<IQZMarkupElement> first;
  ASSERT_EQ(S_OK, s.pIQZEnumMarkupElements->Next(1, first.ReleaseAndGetAddressOf(), nullptr));
  tagQZMarkupElementType type{};
  first->GetType(&type);
  EXPECT_EQ(QZMET_Field_e, type);
  // The enumerator comes with a reference that belongs to the caller, so it has to be released
  // here.
  s.pIQZEnumMarkupElements->Release();
}

TEST_F(TemplateTest, FixedBitmapAndArrowNamesAndSizes) {
  Picture("blue_channel_box_fixed.png", 120, 48);
  Picture("blue_wide_grid_program_Sx2.png", 200, 60);
  Picture("news_Sx2.png", 90, 30);
  Picture("small_LeftArrow.png", 14, 22);
  // A row's expected name follows from its parts: key blue, prefix wide, type grid_program and
  // suffix Sx2 give blue_wide_grid_program_Sx2.png. An override replaces key, prefix and type
  // together, so news with Sx2 gives news_Sx2.png. An empty name marks a row whose size look-up
  // must fail.
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    const char16_t* override_;
    const char16_t* suffix;
    std::u16string name;  // SetProperBitmap's answer ("" when it fails)
    SIZE size;
  } cases[] = {
      {{{u"template-type", u"channel_box"}, {u"bkgnd-bitmap-key", u"blue"}}, nullptr, u"fixed",
       u"blue_channel_box_fixed.png", {120, 48}},
      {{{u"template-type", u"grid_program"}, {u"bkgnd-bitmap-key", u"blue"}, {u"filename-prefix", u"wide"}}, nullptr,
       u"Sx2", u"blue_wide_grid_program_Sx2.png", {200, 60}},
      {{{u"template-type", u"grid_program"}, {u"bkgnd-bitmap-key", u"blue"}}, u"news", u"Sx2", u"news_Sx2.png",
       {90, 30}},
      {{{u"template-type", u"channel_box"}, {u"bkgnd-bitmap-key", u"blue"}}, u"missing", u"fixed",
       u"blue_channel_box_fixed.png", {120, 48}},  // the override's file is not there: the regular name
      {{{u"template-type", u"none"}, {u"bkgnd-bitmap-key", u"blue"}}, nullptr, u"fixed", u"", {0, 0}},
      // Names that would climb out of the media directory are refused, whatever sits there.
      {{{u"template-type", u"channel_box"}, {u"bkgnd-bitmap-key", u"..\\..\\img\\blue"}}, nullptr, u"fixed", u"",
       {0, 0}},
      {{{u"template-type", u"channel_box"}, {u"bkgnd-bitmap-key", u"blue"}}, u"..\\img\\news", u"Sx2", u"",
       {0, 0}},
  };
  for (const Case& c : cases) {
    auto costume = c.costume;
    // The flag is added to a copy of the row's costume, as the fixed bitmap calls are refused
    // without it.
    costume[u"sized-bitmap-bkgnd"] = u"true";
    auto t = Template(costume);
    t->SetFileOverride(const_cast<LPWSTR>(c.override_));
    LONG w = 0, h = 0;
    // This look-up takes the suffix itself and needs no bitmap chosen beforehand, unlike
    // GetCurrentFixedBitmapSize, which answers for the one SetProperBitmap picked.
    const HRESULT sized = t->GetFixedBitmapSize(&w, &h, const_cast<LPWSTR>(c.suffix));
    qz::Bstr name;
    const HRESULT set = t->SetProperBitmap(const_cast<LPWSTR>(c.suffix), &name);
    const std::string what = qz::ToUtf8(c.name) + " / " + qz::ToUtf8(c.costume.at(u"bkgnd-bitmap-key"));
    if (c.name.empty()) {
      EXPECT_TRUE(FAILED(sized)) << what;
      if (c.costume.at(u"template-type") == u"none") {
        EXPECT_TRUE(FAILED(set)) << what;
      }
      continue;
    }
    EXPECT_EQ(S_OK, sized) << what;
    EXPECT_EQ(c.size.cx, w) << what;
    EXPECT_EQ(c.size.cy, h) << what;
    ASSERT_EQ(S_OK, set) << what;
    EXPECT_EQ(c.name, name.ToU16());
    ASSERT_EQ(S_OK, t->GetCurrentFixedBitmapSize(&w, &h));
    EXPECT_EQ(c.size.cx, w) << what;
    EXPECT_EQ(c.size.cy, h) << what;
  }
  // Without the flag the fixed operations are refused; the option answers 0.
  auto plain = Template({{u"template-type", u"channel_box"}});
  // The 7 is there to be overwritten: a call that left its output alone would not pass for an
  // answer of 0.
  LONG w = 0, h = 0, fixed = 7;
  EXPECT_EQ(0xC0040400, plain->GetCurrentFixedBitmapSize(&w, &h));
  EXPECT_EQ(S_OK, plain->GetFixedBitmapOption(&fixed));
  EXPECT_EQ(0, fixed);
  // Arrows: names by key and prefix, sizes from the file or 25 x 52.
  auto arrows = Template({{u"arrow-prefix", u"small"}});
  SIZE size{};
  ASSERT_EQ(S_OK, arrows->GetArrowSize(AT_LeftSingle_e, &size));
  EXPECT_EQ(14, size.cx);
  EXPECT_EQ(22, size.cy);
  // No picture was drawn for the right arrow, so the default 25 x 52 is returned, still with S_OK.
  ASSERT_EQ(S_OK, arrows->GetArrowSize(AT_RightSingle_e, &size));
  EXPECT_EQ(25, size.cx);
  EXPECT_EQ(52, size.cy);
  qz::Bstr arrow;
  // AT_LastArrow_e has no arrow name of its own. With a prefix set the call still succeeds and
  // returns the bare start of a name, without an extension.
  EXPECT_EQ(S_OK, arrows->GetArrowFilename(AT_LastArrow_e, &arrow));
  EXPECT_EQ(u"small_", arrow.ToU16());
  auto none = Template({{u"bkgnd-bitmap-key", u"blue"}});
  ASSERT_EQ(S_OK, none->GetArrowFilename(AT_RightDouble_e, &arrow));
  // The key is left out when there is no arrow prefix: blue alone does not give
  // blue_RightDouble.png.
  EXPECT_EQ(u"RightDouble.png", arrow.ToU16());
  EXPECT_EQ(E_FAIL, none->GetArrowFilename(AT_LastArrow_e, &arrow));
  // The string still held RightDouble.png from the call before, so the failing call must have
  // cleared it.
  EXPECT_TRUE(arrow.IsNull());
}

// An image's size is kept between look-ups while its file stays as it was: a file rewritten, replaced or
// removed shows at the very next look-up.
TEST_F(TemplateTest, AnArrowFileChangedShowsAtTheNextSize) {
  // One actor serves the whole test, so a size it kept from an earlier step could show up in a
  // later one.
  auto arrows = Template({{u"arrow-prefix", u"small"}});
  const std::string file = root_ + "/media/img/small_LeftArrow.png";
  // What GetArrowSize says, twice, so the second answers from what the first kept.
  const auto expect = [&](SIZE want, const char* after) {
    for (int i = 0; i < 2; ++i) {
      SIZE size{};
      ASSERT_EQ(S_OK, arrows->GetArrowSize(AT_LeftSingle_e, &size)) << after;
      EXPECT_EQ(want.cx, size.cx) << after;
      EXPECT_EQ(want.cy, size.cy) << after;
    }
  };
  Picture("small_LeftArrow.png", 14, 22);
  expect({14, 22}, "the first file");
  Picture("small_LeftArrow.png", 30, 12);
  expect({30, 12}, "the file rewritten");
  Picture("other.png", 14, 22);
  // The rename puts a different file under the unchanged path in one step, without the old one
  // being written to.
  fs::rename(root_ + "/media/img/other.png", file);
  expect({14, 22}, "the file replaced by another");
  // One pixel is the smallest change of width, so a check that compares the files too loosely
  // would still answer 14.
  Picture("other.png", 15, 22);
  fs::rename(root_ + "/media/img/other.png", file);
  expect({15, 22}, "the file replaced by one a pixel wider");
  fs::remove(file);
  // The default size must return here, not the 15 x 22 kept from the file that is gone.
  expect({25, 52}, "the file removed");
}

TEST_F(TemplateTest, ATemplateIsNeverDrawn) {
  auto t = Template({{u"template-type", u"grid_program"}, {u"text-content", u"x"}});
  auto surface = qz::testing::NewSurface(300, 200);
  auto actor = t.As<IQZActor>();
  EXPECT_EQ(0xC0040400, actor->Render(surface.Get(), FILETIME{}));
  ASSERT_EQ(S_OK, actor->Build(surface.Get(), FILETIME{}));
  // The first Build is accepted and changes the state; a second one gets the same refusal code as
  // Render.
  EXPECT_EQ(0xC0040400, actor->Build(surface.Get(), FILETIME{}));
  ASSERT_EQ(S_OK, actor->Refresh(surface.Get(), FILETIME{}));
  const auto px = qz::testing::Read(surface.Get()).bits;
  // Whole pixel values are compared, alpha included, so even opaque black would be counted as
  // drawing.
  EXPECT_EQ(0, std::count_if(px.begin(), px.end(), [](DWORD v) { return v != 0; }));
}

}  // namespace
