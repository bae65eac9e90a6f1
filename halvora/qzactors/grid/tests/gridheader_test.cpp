// The grid header through the library, under a grid scene double (box width, the slots' start times) in an act
// with the storyboard's factories and a property manager: the time boxes it makes (watched through the class
// object of the row vector, which the test publishes in front of the library's), their captions across the
// zone changes, the fixed box image from the media path, the header types, the template container, cloning,
// the status rules and the registration texts.
#include "halvora/testing/basictesting.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "framework/qzdatetime.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzattributeholders.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "halvora/testing/testgridscene.h"

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using qz::testing::TestGridScene;

constexpr LONG kHeaderNode = 500;
constexpr LONG kTemplateNode = 501;
constexpr RECT kHeaderRect{0, 0, 400, 60};  // scene relative; the act and scene sit at the stage's origin
constexpr DWORD kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  return CQZDateTime(st).GetValue();
}

// The class object of the row vector published in front of the library's: it makes the library's vector and
// keeps the last one made, so that the test can read the time boxes the header put into it.
class VectorSpy : public qz::ComClass<VectorSpy, IClassFactory> {
 public:
  explicit VectorSpy(IClassFactory* real) : real_(real) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    HRESULT hr = real_->CreateInstance(outer, iid, ppv);
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IQZActorContainer, last_.ReleaseAndGetVoidAddress());
    return hr;
  }
  HRESULT LockServer(BOOL lock) override { return real_->LockServer(lock); }
  qz::ComPtr<IQZActorContainer> last_;

 private:
  qz::ComPtr<IClassFactory> real_;
};

struct Box {
  RECT rect{};  // parent (header) relative
  std::u16string caption;
  std::u16string image;
  qz::ComPtr<IQZPBackground> background;
};

class GridHeaderTest : public ::testing::Test, protected qz::testing::TimeZoneKeeper {
 protected:
  void SetUp() override {
    qz::testing::StartFontEngine();
    root_ = qz::testing::SandboxDir() + "/drive-h";
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"H\"=\"" + root_ + "\"\n");
    void* bitmaps = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, bitmaps);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer"));
    ASSERT_EQ(S_OK, registerServer());
    dlclose(bitmaps);
    stage_.properties->Set(u"umi_locpath", u"H:\\media\\img");
    stage_.properties->Set(u"grd_vw_list_number_timeslots", u"3");
    ASSERT_EQ(S_OK, TestGridScene::CreateObject(&scene_, stage_.act->GetUnknown()));
    scene_->SetBoxWidth(120);
    scene_->SetReferenceTime(Utc(2026, 6, 30, 14, 10));

    qz::ComPtr<IClassFactory> real;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_QZAVector, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     real.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, VectorSpy::CreateObject(&spy_, real.Get()));
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZAVector, spy_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  void TearDown() override {
    for (auto& a : made_) a->Destroy();
    made_.clear();
    CoRevokeClassObject(cookie_);
  }

  // The template child's costume: small white text on green boxes with a 2-pixel red left border.
  static std::map<std::u16string, std::u16string> TemplateCostume(std::map<std::u16string, std::u16string> extra = {}) {
    std::map<std::u16string, std::u16string> c = {{u"font-family", u"DejaVu Sans"}, {u"font-size", u"10"},
                                                  {u"color", u"255 255 255"},      {u"template-type", u"header_timebox"},
                                                  {u"background-type", u"solid"}, {u"background-color", u"0 255 0"},
                                                  {u"border-type", u"solid"},      {u"border-color", u"255 0 0"},
                                                  {u"border-left-width", u"2"}};
    for (auto& [k, v] : extra) c[k] = v;
    return c;
  }

  // A created header for the costume, with a template child when one is given.
  qz::ComPtr<IQZActor> NewHeader(std::map<std::u16string, std::u16string> costume,
                                 std::optional<std::map<std::u16string, std::u16string>> templ = TemplateCostume()) {
    const LONG node = kHeaderNode + 10 * LONG(made_.size());
    stage_.Costume(node, std::move(costume));
    if (templ) {
      stage_.Child(node, node + 1, CLSID_QZATemplate, RECT{0, 0, 100, 60});
      stage_.Costume(node + 1, *templ);
    }
    qz::ComPtr<IQZActor> a;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZAGridHeader, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                     a.ReleaseAndGetVoidAddress()));
    RECT rc = kHeaderRect;
    const HRESULT hr = a->Create(scene_.Get(), nullptr, node, CS_ParentRelative_e, &rc, 3,
                                 const_cast<LPWSTR>(u"Header"));
    EXPECT_EQ(S_OK, hr);
    made_.push_back(a);
    return a;
  }

  qz::ComPtr<IQZGraphic> Surface() {
    if (!surface_) surface_ = qz::testing::NewSurface(720, 100);
    return surface_;
  }

  // The time boxes of the last vector made, in order.
  std::vector<Box> Boxes() {
    std::vector<Box> out;
    if (!spy_->last_) return out;
    qz::ComPtr<IQZEnumActors> e;
    EXPECT_EQ(S_OK, spy_->last_->EnumActors(e.ReleaseAndGetAddressOf()));
    for (qz::ComPtr<IQZActor> a; e && e->Next(1, a.ReleaseAndGetAddressOf(), nullptr) == S_OK;) {
      Box b;
      EXPECT_EQ(S_OK, a->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &b.rect));
      QZATextStructHolder text;
      text.dwValidFields = 1;
      EXPECT_EQ(S_OK, a.As<IQZAText>()->GetAttributes(&text));
      b.caption = text.bstrContent ? std::u16string(text.bstrContent) : u"";
      EXPECT_EQ(S_OK, a->GetBackground(IID_IQZPBackground, b.background.ReleaseAndGetVoidAddress()));
      if (b.background) {
        QZPBackgroundStructHolder looks;
        looks.dwValidFields = 0x2000;
        EXPECT_EQ(S_OK, b.background->GetAttributes(&looks));
        b.image = looks.bstrImageFilename ? std::u16string(looks.bstrImageFilename) : u"";
      }
      out.push_back(std::move(b));
    }
    return out;
  }

  static std::vector<RECT> Rects(const std::vector<Box>& boxes) {
    std::vector<RECT> out;
    for (const auto& b : boxes) out.push_back(b.rect);
    return out;
  }
  static std::vector<std::u16string> Captions(const std::vector<Box>& boxes) {
    std::vector<std::u16string> out;
    for (const auto& b : boxes) out.push_back(b.caption);
    return out;
  }

  void Picture(const std::string& name, int w, int h) {
    ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image", root_ + "/media/img/" + name,
                                      std::to_string(w), std::to_string(h)}));
  }

  // Build, then Refresh; a failure's report is printed.
  HRESULT BuildAndRefresh(IQZActor* header) {
    HRESULT hr = header->Build(Surface().Get(), Utc(2026, 6, 30, 14, 10));
    if (SUCCEEDED(hr)) hr = header->Refresh(Surface().Get(), Utc(2026, 6, 30, 14, 10));
    if (FAILED(hr)) {
      const auto item = qz::testing::TakeThreadItem();
      std::string text = "code " + std::to_string(item.code);
      for (const auto& c : item.contexts) text += " / " + qz::ToUtf8(c.description);
      for (const auto& [n, v] : item.params) text += " " + qz::ToUtf8(n) + "=" + qz::ToUtf8(v);
      ADD_FAILURE() << text;
    }
    return hr;
  }

  qz::testing::Stage stage_{RECT{0, 0, 720, 100}};
  qz::ComPtr<TestGridScene> scene_;
  qz::ComPtr<VectorSpy> spy_;
  DWORD cookie_ = 0;
  qz::ComPtr<IQZGraphic> surface_;
  std::vector<qz::ComPtr<IQZActor>> made_;
  std::string root_;
  qz::testing::ScopedFakeLogger logger_;
};

// The boxes side by side over the header: without fixed bitmaps the last one ends at the header's right edge
// (taking what is left over, or cut short); with them every box is the image's width. The picture shows each
// box's left border where the table puts it and the shared background up to the last box's right edge.
TEST_F(GridHeaderTest, TimeBoxesLieSideBySide) {
  Zone("UTC0");
  struct Case {
    const char* what;
    LONG slots, width;
    bool fixed;
    std::vector<LONG> lefts;
    LONG end;
  } cases[] = {
      {"three boxes, the last takes the rest", 3, 120, false, {0, 120, 240}, 400},
      {"two wide boxes, the last cut short", 2, 300, false, {0, 300}, 400},
      {"one box is the whole header", 1, 50, false, {0}, 400},
      {"fixed images 130 wide", 3, 0, true, {0, 130, 260}, 390},
  };
  Picture("blue_header_timebox_fixed.png", 130, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stage_.properties->Set(u"grd_vw_list_number_timeslots", qz::ToUtf16(std::to_string(c.slots)));
    scene_->SetBoxWidth(c.width);
    auto extra = c.fixed ? std::map<std::u16string, std::u16string>{{u"sized-bitmap-bkgnd", u"true"},
                                                                    {u"bkgnd-bitmap-key", u"blue"}}
                         : std::map<std::u16string, std::u16string>{};
    auto header = NewHeader({{u"header-type", u"program_listing"}, {u"time-format", u"%H:%M"}}, TemplateCostume(extra));
    LONG fixed = -1;
    ASSERT_EQ(S_OK, header.As<IQZAGridHeader>()->GetFixedBitmapOption(&fixed));
    EXPECT_EQ(c.fixed ? 1 : 0, fixed);
    surface_ = nullptr;
    ASSERT_EQ(S_OK, BuildAndRefresh(header.Get()));
    auto boxes = Boxes();
    ASSERT_EQ(c.lefts.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const LONG right = i + 1 < boxes.size() ? c.lefts[i + 1] : c.end;
      EXPECT_EQ((RECT{c.lefts[i], 0, right, 60}), boxes[i].rect) << "box " << i;
      EXPECT_EQ(c.fixed ? u"blue_header_timebox_fixed.png" : u"", boxes[i].image) << "box " << i;
      EXPECT_EQ(boxes[0].background.Get(), boxes[i].background.Get()) << "one background serves the row";
    }
    const auto px = qz::testing::Read(Surface().Get());
    const LONG y = 50;  // below the captions and the fixed image
    for (LONG left : c.lefts) {
      EXPECT_EQ(kRed, px.At(left, y)) << "border of the box at " << left;
      EXPECT_EQ(kGreen, px.At(left + 3, y)) << "fill of the box at " << left;
    }
    EXPECT_EQ(kGreen, px.At(c.end - 1, y));
    EXPECT_EQ(0u, px.At(c.end, y) >> 24) << "nothing past the last box";
    if (c.fixed) {
      // The same image at the same place in every box.
      for (LONG left : c.lefts) EXPECT_EQ(px.At(c.lefts[0] + 5, 3), px.At(left + 5, 3));
      EXPECT_NE(kGreen, px.At(5, 3)) << "the image is drawn";
    }
  }
}

// Each box shows the local start time of its slot as the scene gives it, in the costume's format: across the
// autumn change the hour repeats, across the spring change it jumps; an empty format gives blank captions (the
// row still draws).
TEST_F(GridHeaderTest, CaptionsFollowTheScenesSlotTimesInLocalTime) {
  Zone("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    const char* what;
    FILETIME reference;
    const char16_t* format;
    std::vector<std::u16string> captions;
  } cases[] = {
      {"autumn: 1:00 and 1:30 twice", Utc(2026, 11, 1, 5, 10), u"%#I:%M %p", {u"1:00 AM", u"1:30 AM", u"1:00 AM", u"1:30 AM"}},
      {"spring: 1:30 then 3:00", Utc(2026, 3, 8, 6, 40), u"%#I:%M %p", {u"1:30 AM", u"3:00 AM", u"3:30 AM", u"4:00 AM"}},
      {"noon in 24 hours", Utc(2026, 6, 30, 15, 59), u"%H:%M", {u"11:30", u"12:00", u"12:30", u"13:00"}},
      {"empty format: blank captions", Utc(2026, 6, 30, 15, 59), u"", {u" ", u" ", u" ", u" "}},
  };
  stage_.properties->Set(u"grd_vw_list_number_timeslots", u"4");
  scene_->SetBoxWidth(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scene_->SetReferenceTime(c.reference);
    auto header = NewHeader({{u"header-type", u"PROGRAM_LISTING"}, {u"time-format", c.format}});
    ASSERT_EQ(S_OK, BuildAndRefresh(header.Get()));
    EXPECT_EQ(c.captions, Captions(Boxes()));
  }
}

// "summary" and "none" headers (and words that are no header type, which leave the type) make no boxes and
// ask for no times; they draw their own background alone.
TEST_F(GridHeaderTest, OnlyAProgramListingHeaderHasBoxes) {
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    bool boxes;
  } cases[] = {
      {{{u"header-type", u"summary"}}, false},
      {{{u"header-type", u"none"}}, false},
      {{}, false},
      {{{u"header-type", u"listing"}}, false},
      {{{u"header-type", u"Program_Listing"}}, true},
  };
  for (auto& c : cases) {
    spy_->last_ = nullptr;
    const int asked = scene_->Requests();
    c.costume[u"background-type"] = u"solid";
    c.costume[u"background-color"] = u"0 0 255";
    auto header = NewHeader(c.costume);
    surface_ = nullptr;
    ASSERT_EQ(S_OK, BuildAndRefresh(header.Get()));
    EXPECT_EQ(c.boxes, spy_->last_ != nullptr);
    EXPECT_EQ(c.boxes ? 3 : 0, scene_->Requests() - asked);
    const auto px = qz::testing::Read(Surface().Get());
    EXPECT_EQ(c.boxes ? kGreen : 0xFF0000FFu, px.At(200, 50));
  }
}

// The slot count comes from the property manager: 0, negative or beyond the bound fails Build (the status
// stays Created, so Render is refused); Create succeeds all the same.
TEST_F(GridHeaderTest, ASlotCountOutOfRangeFailsBuild) {
  for (const char16_t* count : {u"0", u"-2", u"100000"}) {
    SCOPED_TRACE(qz::ToUtf8(count));
    stage_.properties->Set(u"grd_vw_list_number_timeslots", count);
    auto header = NewHeader({{u"header-type", u"program_listing"}});
    EXPECT_EQ(E_FAIL, header->Build(Surface().Get(), Utc(2026, 6, 30, 14, 10)));
    auto item = qz::testing::TakeThreadItem();
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(0xC0002047u, item.code);
    EXPECT_EQ(u"The number of timeslots cannot be zero for this header actor.", item.contexts.front().description);
    EXPECT_EQ(AS_Created_e, qz::testing::Status(header.Get()));
    EXPECT_EQ(qz::kHrPreconditionNotMet, header->Render(Surface().Get(), Utc(2026, 6, 30, 14, 10)));
  }
}

// Boxes whose edges would leave the 32-bit plane are refused, not wrapped round.
TEST_F(GridHeaderTest, BoxEdgesBeyondThirtyTwoBitsAreRefused) {
  stage_.properties->Set(u"grd_vw_list_number_timeslots", u"90");
  scene_->SetBoxWidth(0x7FFFFFF0);
  auto header = NewHeader({{u"header-type", u"program_listing"}});
  EXPECT_EQ(E_INVALIDARG, header->Build(Surface().Get(), Utc(2026, 6, 30, 14, 10)));
  EXPECT_EQ(AS_Created_e, qz::testing::Status(header.Get()));
  for (const auto& b : Boxes()) EXPECT_GE(b.rect.right, b.rect.left) << "no box wrapped round";
}

// The container face holds the template alone: AddActor while one is held gives S_FALSE and keeps it;
// RemoveActor lets it go only when it is the named actor; ForEach visits it once.
TEST_F(GridHeaderTest, TheContainerHoldsTheTemplateAlone) {
  auto header = NewHeader({{u"header-type", u"program_listing"}});
  auto container = header.As<IQZActorContainer>();
  LONG count = -1;
  ASSERT_EQ(S_OK, container->GetActorCount(&count));
  EXPECT_EQ(1, count);
  auto other = stage_.Make(CLSID_QZAText, 0, RECT{0, 0, 10, 10});
  made_.push_back(other);
  EXPECT_EQ(S_FALSE, container->AddActor(other.Get()));
  EXPECT_EQ(S_FALSE, container->RemoveActor(other.Get())) << "not the template";
  container->GetActorCount(&count);
  EXPECT_EQ(1, count);

  struct Visits : qz::ComClass<Visits, IQZForEachCallback> {
    HRESULT DoFunc(IUnknown* e) override {
      seen.push_back(e);
      return E_FAIL;
    }
    std::vector<IUnknown*> seen;
  };
  qz::ComPtr<Visits> visits;
  ASSERT_EQ(S_OK, Visits::CreateObject(&visits));
  EXPECT_EQ(S_OK, container->ForEach(5, 2, visits.Get())) << "whatever the callback says";
  ASSERT_EQ(1u, visits->seen.size());
  qz::ComPtr<IQZActor> templ;
  ASSERT_EQ(S_OK, visits->seen[0]->QueryInterface(IID_IQZActor, templ.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, templ->QueryInterface(IID_IQZATemplate, qz::ComPtr<IUnknown>().ReleaseAndGetVoidAddress()));

  EXPECT_EQ(S_OK, container->RemoveActor(templ.Get()));
  container->GetActorCount(&count);
  EXPECT_EQ(0, count);
  EXPECT_EQ(S_FALSE, container->ForEach(0, 0, visits.Get()));
  EXPECT_EQ(S_OK, container->AddActor(other.Get()));
  container->GetActorCount(&count);
  EXPECT_EQ(1, count);
  EXPECT_EQ(S_OK, container->RemoveAll());
  container->GetActorCount(&count);
  EXPECT_EQ(0, count);
  EXPECT_EQ(E_NOTIMPL, container->EnumActors(qz::ComPtr<IQZEnumActors>().ReleaseAndGetAddressOf()));
  EXPECT_EQ(E_INVALIDARG, container->AddActor(nullptr));
  EXPECT_EQ(E_POINTER, container->GetActorCount(nullptr));
  templ->Destroy();
}

// Without a template child the header is still made: no fixed bitmaps, no cell width, and the container takes
// one actor.
TEST_F(GridHeaderTest, WithoutATemplateChild) {
  auto header = NewHeader({{u"header-type", u"program_listing"}}, std::nullopt);
  auto grid = header.As<IQZAGridHeader>();
  LONG fixed = -1, width = 77, count = -1;
  EXPECT_EQ(S_OK, grid->GetFixedBitmapOption(&fixed));
  EXPECT_EQ(0, fixed);
  EXPECT_TRUE(FAILED(grid->GetCellWidth(&width)));
  EXPECT_EQ(77, width) << "left as it was";
  header.As<IQZActorContainer>()->GetActorCount(&count);
  EXPECT_EQ(0, count);
}

// The cell width is the template's fixed image width, whatever the header's own flag says of the boxes.
TEST_F(GridHeaderTest, CellWidthIsTheFixedImagesWidth) {
  Picture("blue_header_timebox_fixed.png", 130, 10);
  auto header = NewHeader({{u"header-type", u"summary"}},
                          TemplateCostume({{u"sized-bitmap-bkgnd", u"true"}, {u"bkgnd-bitmap-key", u"blue"}}));
  LONG width = 0;
  ASSERT_EQ(S_OK, header.As<IQZAGridHeader>()->GetCellWidth(&width));
  EXPECT_EQ(130, width);
}

// A key that would leave the media directory reaches no file outside it: the row is refused and nothing of the
// outside image is drawn.
TEST_F(GridHeaderTest, AFixedImageKeyCannotLeaveTheMediaDirectory) {
  Picture("../../outside_header_timebox_fixed.png", 130, 60);
  stage_.properties->Set(u"grd_vw_list_number_timeslots", u"1");
  auto header = NewHeader({{u"header-type", u"program_listing"}},
                          TemplateCostume({{u"sized-bitmap-bkgnd", u"true"}, {u"bkgnd-bitmap-key", u"../../outside"}}));
  // The template itself refuses to size an image outside the directory, so the row is not made.
  EXPECT_TRUE(FAILED(header->Build(Surface().Get(), Utc(2026, 6, 30, 14, 10))));
  const auto px = qz::testing::Read(Surface().Get());
  EXPECT_EQ(0u, px.At(5, 30)) << "nothing drawn from outside the media directory";
}

// A clone of a built header is a Created header in the same place, under the same parents, with the same text
// attributes and the same template from the storyboard, and no boxes until it is built.
TEST_F(GridHeaderTest, CloneGivesACreatedHeader) {
  auto header = NewHeader({{u"header-type", u"program_listing"}, {u"time-format", u"%H"}, {u"color", u"1 2 3"}});
  ASSERT_EQ(S_OK, BuildAndRefresh(header.Get()));
  spy_->last_ = nullptr;
  qz::ComPtr<IQZAGridHeader> clone;
  ASSERT_EQ(S_OK, header.As<IQZAGridHeader>()->Clone(clone.ReleaseAndGetAddressOf()));
  auto actor = clone.As<IQZActor>();
  made_.push_back(actor);
  EXPECT_EQ(AS_Created_e, qz::testing::Status(actor.Get()));
  EXPECT_EQ(nullptr, spy_->last_.Get()) << "no boxes yet";
  RECT a{}, b{};
  header->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &a);
  actor->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &b);
  EXPECT_EQ(a, b);
  LONG id = 0, order = 0, count = 0;
  actor->GetInstanceID(&id);
  actor->GetSeqOrder(&order);
  EXPECT_EQ(kHeaderNode, id);
  EXPECT_EQ(3, order);
  qz::Bstr name;
  actor->GetName(&name);
  EXPECT_EQ(u"Header", name.View());
  clone.As<IQZActorContainer>()->GetActorCount(&count);
  EXPECT_EQ(1, count) << "the same storyboard child";
  QZATextStructHolder mine, theirs;
  mine.dwValidFields = theirs.dwValidFields = 0x4;  // text colour
  header.As<IQZAText>()->GetAttributes(&mine);
  actor.As<IQZAText>()->GetAttributes(&theirs);
  DWORD c1 = 0, c2 = 0;
  ASSERT_TRUE(mine.pIQZPCText && theirs.pIQZPCText);
  mine.pIQZPCText->GetRGBA32(&c1);
  theirs.pIQZPCText->GetRGBA32(&c2);
  EXPECT_EQ(c1, c2);
  ASSERT_EQ(S_OK, BuildAndRefresh(actor.Get()));
  EXPECT_EQ(3u, Boxes().size());
  EXPECT_EQ(E_INVALIDARG, header.As<IQZAGridHeader>()->Clone(nullptr));
}

// Status rules: Create twice is refused and changes nothing; Build twice; InitContent and SetCostume after
// Build; Render before Build; Destroy returns the header to 0.
TEST_F(GridHeaderTest, StatusRules) {
  auto header = NewHeader({{u"header-type", u"program_listing"}});
  RECT rc = kHeaderRect;
  EXPECT_EQ(qz::kHrPreconditionNotMet, header->Create(scene_.Get(), nullptr, kHeaderNode, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(AS_Created_e, qz::testing::Status(header.Get())) << "a refused Create changes nothing";
  LONG count = 0;
  header.As<IQZActorContainer>()->GetActorCount(&count);
  EXPECT_EQ(1, count) << "the template is kept";
  EXPECT_EQ(qz::kHrPreconditionNotMet, header->Render(Surface().Get(), Utc(2026, 6, 30, 14, 10)));
  EXPECT_EQ(E_INVALIDARG, header->Build(nullptr, Utc(2026, 6, 30, 14, 10)));
  ASSERT_EQ(S_OK, BuildAndRefresh(header.Get()));
  EXPECT_EQ(AS_Built_e, qz::testing::Status(header.Get())) << "a header never reaches 8";
  EXPECT_EQ(qz::kHrPreconditionNotMet, header->Build(Surface().Get(), Utc(2026, 6, 30, 14, 10)));
  EXPECT_EQ(u"m_dwStatus - Object not created", qz::testing::TakeThreadItem().Param(u"PARAM"));
  qz::ComPtr<qz::testing::TestCostume> costume;
  ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&costume, std::map<std::u16string, std::u16string>{}));
  EXPECT_EQ(qz::kHrPreconditionNotMet, header->SetCostume(costume.Get()));
  EXPECT_EQ(S_OK, header->Destroy());
  EXPECT_EQ(AS_None_e, qz::testing::Status(header.Get()));
  header.As<IQZActorContainer>()->GetActorCount(&count);
  EXPECT_EQ(0, count);
  EXPECT_EQ(S_OK, header->Destroy()) << "twice";

  // Without a scene or a rectangle nothing is made.
  qz::ComPtr<IQZActor> bare;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAGridHeader, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   bare.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_INVALIDARG, bare->Create(nullptr, nullptr, 0, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(AS_None_e, qz::testing::Status(bare.Get()));
}

// A Create that fails on the way (the storyboard child is no template) leaves the header destroyed, the child
// it had taken included (the leak checker watches), with the failing step reported.
TEST_F(GridHeaderTest, AFailedCreateLeavesNothingBehind) {
  stage_.Costume(kHeaderNode, {{u"header-type", u"program_listing"}});
  stage_.Child(kHeaderNode, kTemplateNode, CLSID_QZAText, RECT{0, 0, 100, 60});
  stage_.Costume(kTemplateNode, TemplateCostume());
  qz::ComPtr<IQZActor> a;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAGridHeader, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   a.ReleaseAndGetVoidAddress()));
  RECT rc = kHeaderRect;
  EXPECT_EQ(E_NOINTERFACE, a->Create(scene_.Get(), nullptr, kHeaderNode, CS_ParentRelative_e, &rc, 0, nullptr));
  auto item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"QI for Template from from template actor interface", item.contexts.front().description);
  EXPECT_EQ(AS_None_e, qz::testing::Status(a.Get()));
  LONG count = -1;
  a.As<IQZActorContainer>()->GetActorCount(&count);
  EXPECT_EQ(0, count);
}

// Registration texts and the attribute list (the header's two, then the inner text actor's); the error-info
// answers of the header's own interfaces.
TEST_F(GridHeaderTest, ObjectInfoAttributesAndErrorInfo) {
  auto header = NewHeader({{u"header-type", u"program_listing"}});
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, header.As<IQZStoryBoardRegister>()->GetObjectInfo(&info));
  EXPECT_EQ(u"1.0", qz::BstrView(info.bstrVersion));
  EXPECT_EQ(u"QZAGridHeader", qz::BstrView(info.bstrClassName));
  EXPECT_EQ(u"Grid Header Actor", qz::BstrView(info.bstrDisplayName));
  EXPECT_EQ(u"Grid Header.", qz::BstrView(info.bstrDescription));
  EXPECT_EQ(OT_Actor_e, info.eObjectType);
  for (BSTR* b : {&info.bstrVersion, &info.bstrClassName, &info.bstrDisplayName, &info.bstrDescription,
                  &info.bstrFileVersion, &info.bstrProductVersion})
    qz::ClearBstr(b);

  for (int round = 0; round < 2; ++round) {  // each call starts from an empty list
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, header.As<IQZStoryBoardRegister>()->EnumAttributes(e.ReleaseAndGetAddressOf()));
    std::vector<std::u16string> names;
    tagQZAttributeDescription a{};
    ULONG got = 0;
    while (e->Next(1, &a, &got) == S_OK && got == 1) {
      names.emplace_back(qz::BstrView(a.bstrName));
      if (names.size() == 1) {
        EXPECT_EQ(AT_Single_Enum_e, a.eType);
        EXPECT_EQ(u"none", qz::BstrView(a.bstrDefaultValue));
        EXPECT_EQ(3, a.lValidValueCount);
      }
      if (names.size() == 2) {
        EXPECT_EQ(AT_String_e, a.eType);
        EXPECT_EQ(u"", qz::BstrView(a.bstrDefaultValue));
      }
      e->FreeElems(1, &a);
    }
    ASSERT_GT(names.size(), 2u);
    EXPECT_EQ(u"header-type", names[0]);
    EXPECT_EQ(u"time-format", names[1]);
    EXPECT_NE(std::find(names.begin(), names.end(), u"font-family"), names.end()) << "the text actor's follow";
  }

  auto support = header.As<ISupportErrorInfo>();
  for (const IID* iid : {&IID_IQZAGridHeader, &IID_IQZActor, &IID_IQZStoryBoardRegister, &IID_IQZActorContainer,
                         &IID_IQZAText})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(*iid));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZAClock));
}

}  // namespace
