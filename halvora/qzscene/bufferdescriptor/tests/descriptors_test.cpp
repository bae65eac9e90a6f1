// Buffer descriptors end to end: strips made while a set is laid out, filed with the completed set, loaded into
// the real graphic pair of its refresh and read back in order; and what a failed completion leaves behind.
#include "gridfixture.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "halvora/qzmessagecodes.h"

#include <memory>

namespace qz::testing {
namespace {

// Plain copies of a descriptor's values, so a test can compare them after the COM references are
// gone.
struct Strip {
  tagQZBufferType type;
  RECT rect;
  DWORD action;
  LONG pause;
};

// Reads through the pair's enumerator and not the grid's maps, so the result is what a consumer of
// the pair would see, in its order.
std::vector<Strip> ReadStrips(IQZGraphicPair* pair) {
  qz::ComPtr<IQZEnumBufferDescriptors> strips;
  EXPECT_EQ(S_OK, pair->GetEnumerator(&strips));
  std::vector<Strip> out;
  if (!strips) return out;
  // Rewinds first, so the same pair can be read twice; the scrolled-set test does that after a
  // refused second load.
  strips->Reset();
  for (;;) {
    IUnknown* element = nullptr;
    ULONG fetched = 0;
    // At the end Next answers something other than S_OK, which ends the loop; a failure ends it
    // the same way and shows up as too few strips.
    if (strips->Next(1, &element, &fetched) != S_OK || fetched != 1) break;
    qz::ComPtr<IQZBufferDescriptor> d;
    element->QueryInterface(IID_IQZBufferDescriptor, d.ReleaseAndGetVoidAddress());
    // Next handed out a reference that this loop owns. The descriptor pointer got its own from
    // QueryInterface, so the element can go before the values are read.
    element->Release();
    Strip s{};
    d->GetBufferType(&s.type);
    d->GetBufferRect(&s.rect);
    d->GetScrollAction(&s.action);
    d->GetPauseTime(&s.pause);
    out.push_back(s);
  }
  return out;
}

qz::ComPtr<IQZGraphic> Surface() {
  qz::ComPtr<IQZGraphic> s;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &s, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, s->Create(720, 480, nullptr));
  return s;
}

class DescriptorTest : public GridTest {
 protected:
  // Scroll mode with a fixed build time, so the time a set adds can be checked exactly.
  qz::ComPtr<CoQZGridScene> Scrolling() {
    QZGridSceneTestSetup setup;
    setup.paging = false;
    auto grid = MakeGrid(setup);  // body top 90
    grid->m_dtBuildTime = At(5, 21, 0);
    return grid;
  }
  // The actors of a test share log_, so the order of Build and Destroy calls across them can be
  // compared as one string.
  qz::ComPtr<scenetest::ScriptedActor> SetActor(const std::string& name) {
    qz::ComPtr<scenetest::ScriptedActor> actor;
    EXPECT_EQ(S_OK, scenetest::ScriptedActor::CreateObject(&actor, name, 0, scenetest::kPlain, log_));
    return actor;
  }
};

// Strips come in relative to the body: with the body top at 90, rows 0 to 120 become 90 to 210. A
// hold (action 16) takes 3 s when scrolling and 7 s when paging and sets the height since the last
// hold to 0; action 0 has no pause and leaves the 55 alone.
TEST_F(DescriptorTest, EachStripIsPlacedUnderTheBodyTopAndHoldsForThePauseOfTheMode) {
  struct Row {
    bool paging;
    RECT strip;
    tagQZBufferType type;
    DWORD action;
    RECT expected;
    LONG pause;
    LONG height_since_hold;
  } rows[] = {
      {false, {0, 0, 720, 120}, BT_Body_e, 16, {0, 90, 720, 210}, 3, 0},
      {false, {0, 0, 720, 120}, BT_Body_e, 0, {0, 90, 720, 210}, 0, 55},
      {true, {0, 0, 720, 120}, BT_Body_e, 16, {0, 90, 720, 210}, 7, 0},
      {false, {0, 10, 700, 40}, BT_Header_e, 0, {0, 100, 700, 130}, 0, 55},
  };
  for (const Row& r : rows) {
    auto grid = MakeGrid();
    grid->m_boPaging = r.paging;
    grid->m_lHeightSinceHold = 55;
    QZBufferDescriptorVector strips;
    RECT rc = r.strip;
    ASSERT_EQ(S_OK, grid->CreateBufferDescriptor(&strips, &rc, r.type, r.action, 640, nullptr));
    // The rectangle is handed back emptied for the next strip, with its right edge taken from the
    // width argument: 640 here, although the strips were 720 or 700 wide.
    EXPECT_EQ(0, rc.left + rc.top + rc.bottom);
    EXPECT_EQ(640, rc.right);
    EXPECT_EQ(r.height_since_hold, grid->m_lHeightSinceHold);
    ASSERT_EQ(1u, strips.size());
    RECT got{};
    tagQZBufferType type = BT_Body_e;
    // Neither 1 nor -1 is expected in any row, so a getter that wrote nothing would be noticed.
    DWORD action = 1;
    LONG pause = -1;
    strips[0]->GetBufferRect(&got);
    strips[0]->GetBufferType(&type);
    strips[0]->GetScrollAction(&action);
    strips[0]->GetPauseTime(&pause);
    EXPECT_EQ(r.expected.top, got.top);
    EXPECT_EQ(r.expected.bottom, got.bottom);
    EXPECT_EQ(r.expected.right, got.right);
    EXPECT_EQ(r.type, type);
    EXPECT_EQ(r.action, action);
    EXPECT_EQ(r.pause, pause);
    qz::Bstr name, channel;
    EXPECT_EQ(S_OK, strips[0]->GetSceneName(&name));
    EXPECT_EQ(u"Evening", name.ToU16());
    // The channel number was passed as null, which reads back as an empty text.
    EXPECT_EQ(S_FALSE, strips[0]->GetChannelNumber(&channel));
    EXPECT_EQ(nullptr, static_cast<BSTR>(channel));
  }
}

TEST_F(DescriptorTest, ABadStripIsRefusedAndNothingIsMade) {
  auto grid = MakeGrid();
  QZBufferDescriptorVector strips;
  // Top and bottom are both 0, so the strip has no height. After the refusal the rectangle keeps
  // its right edge and the vector stays empty.
  RECT rc{0, 0, 720, 0};
  EXPECT_EQ(E_FAIL, grid->CreateBufferDescriptor(&strips, &rc, BT_Body_e, 0, 720, nullptr));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0002105u, item.code);
  EXPECT_EQ(5, item.category);
  EXPECT_EQ(u"720", item.Param(u"Right"));
  EXPECT_EQ(u"0", item.Param(u"Bottom"));
  EXPECT_EQ(u"Evening", item.Param(u"Scene Name"));
  EXPECT_TRUE(strips.empty());
  EXPECT_EQ(720, rc.right);
  // The rectangle is still the bad one, yet the answer is E_INVALIDARG and not E_FAIL: the missing
  // vector is noticed before the strip is judged.
  EXPECT_EQ(E_INVALIDARG, grid->CreateBufferDescriptor(nullptr, &rc, BT_Body_e, 0, 720, nullptr));
}

TEST_F(DescriptorTest, AScrolledSetTravelsFromItsStripsToTheGraphicPairInOrder) {
  auto grid = Scrolling();
  auto strips = std::make_unique<QZBufferDescriptorVector>();
  RECT rc{0, 0, 720, 60};
  ASSERT_EQ(S_OK, grid->CreateBufferDescriptor(strips.get(), &rc, BT_Header_e, 0, 720, nullptr));
  // The previous call left the rectangle at {0, 0, 720, 0}, so setting the bottom alone describes
  // the next strip.
  rc.bottom = 300;
  ASSERT_EQ(S_OK, grid->CreateBufferDescriptor(strips.get(), &rc, BT_Body_e, 16, 720, u"7.2"));
  rc.bottom = 120;
  ASSERT_EQ(S_OK, grid->CreateBufferDescriptor(strips.get(), &rc, BT_Body_e, 0, 720, nullptr));
  auto set = SetActor("set");
  auto surface = Surface();
  // Ownership of the vector passes to the grid here; strips is null from now on.
  ASSERT_EQ(S_OK, grid->CompleteSetBuild(surface, set.Get(), nullptr, 480, std::move(strips)));
  EXPECT_EQ(1u, grid->m_ulSetNumber);
  // 480 lines at 44444 thousandths of a pixel per second take 10800 ms, and the held strip pauses 3 s.
  EXPECT_EQ(At(5, 21, 0, 13, 800), grid->m_dtBuildTime);
  // The set is filed under the time it starts, 21:00:00, while the build time has already moved on
  // to where the next set begins.
  EXPECT_EQ(At(5, 21, 0), CQZDateTime(grid->m_mapPromoTimes.at(0)));
  EXPECT_EQ(90 + 480, grid->m_mapSetRects.at(0).bottom);

  qz::ComPtr<IQZGraphicPair> pair;
  // Making the pair takes the set's rectangle out of its map, and loading the enumerator then
  // takes out its descriptors, so a set can be loaded once.
  ASSERT_EQ(S_OK, grid->CreateGraphicPair(&pair, 1));
  EXPECT_TRUE(grid->m_mapSetRects.empty());
  ASSERT_EQ(S_OK, grid->LoadEnumeratorInGraphicPair(pair));
  EXPECT_TRUE(grid->m_mapBDVectors.empty());
  const auto read = ReadStrips(pair);
  ASSERT_EQ(3u, read.size());
  EXPECT_EQ(BT_Header_e, read[0].type);
  EXPECT_EQ(90, read[0].rect.top);
  EXPECT_EQ(150, read[0].rect.bottom);
  EXPECT_EQ(16u, read[1].action);
  EXPECT_EQ(3, read[1].pause);
  EXPECT_EQ(390, read[1].rect.bottom);
  EXPECT_EQ(0u, read[2].action);
  RECT body{};
  qz::ComPtr<IQZGraphic> body_surface;
  ASSERT_EQ(S_OK, pair->GetRectAndGraphic(GP_Body_e, &body, body_surface.ReleaseAndGetAddressOf()));
  EXPECT_EQ(570, body.bottom);

  // The same set again: its descriptors are gone.
  EXPECT_EQ(E_FAIL, grid->LoadEnumeratorInGraphicPair(pair));
  EXPECT_EQ(0xC0002101u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(3u, ReadStrips(pair).size());  // the pair keeps what it had
  pair->Destroy();
}

// When paging, the height argument of 17 does not count: the rectangle ends at the body bottom,
// 450, and no strip vector is needed. Each set adds 7 s, so two sets give 14 s.
TEST_F(DescriptorTest, PagedSetsTakeTheWholeBodyAndAdvanceByThePagePause) {
  auto grid = MakeGrid();  // paging
  grid->m_dtBuildTime = At(5, 21, 0);
  auto surface = Surface();
  for (int i = 0; i < 2; ++i) {
    auto set = SetActor("set" + std::to_string(i));
    ASSERT_EQ(S_OK, grid->CompleteSetBuild(surface, set.Get(), nullptr, 17, nullptr));
  }
  EXPECT_EQ(At(5, 21, 0, 14), grid->m_dtBuildTime);
  EXPECT_EQ(450, grid->m_mapSetRects.at(1).bottom);
  EXPECT_EQ("set0 set1", log_->Of("Build"));
  EXPECT_EQ(2u, grid->m_vecBodySetActors.size());
  qz::ComPtr<IQZGraphicPair> pair;
  // Only sets 0 and 1 are filed, so there is no rectangle for set 5 and the pair cannot be
  // completed.
  grid->m_ulRefreshSetNumber = 5;
  EXPECT_EQ(E_FAIL, grid->CreateGraphicPair(&pair, 1));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0002096u, item.code);
  EXPECT_EQ(u"5", item.Param(u"Current Set Number"));
  EXPECT_TRUE(pair);  // left for the caller to release
}

TEST_F(DescriptorTest, AHeaderSetIsBuiltMarkedAndFiledBeforeItsBody) {
  auto grid = MakeGrid();  // paging
  grid->m_dtBuildTime = At(5, 21, 0);
  auto set = SetActor("set");
  auto header = SetActor("header");
  ASSERT_EQ(S_OK, grid->CompleteSetBuild(Surface(), set.Get(), header.Get(), 60, nullptr));
  EXPECT_EQ("header set", log_->Of("Build"));
  EXPECT_EQ(AS_Built_e, header->status());
  EXPECT_EQ(1, header->status_sets());
  EXPECT_EQ(0, set->status_sets());  // only the header set actor is marked here
  ASSERT_EQ(1u, grid->m_vecHeaderSetActors.size());
  EXPECT_EQ(static_cast<IQZActor*>(header.Get()), grid->m_vecHeaderSetActors[0].Get());
  ASSERT_EQ(1u, grid->m_vecBodySetActors.size());
  EXPECT_EQ(static_cast<IQZActor*>(set.Get()), grid->m_vecBodySetActors[0].Get());
  EXPECT_EQ(1u, grid->m_ulSetNumber);
  EXPECT_EQ(1u, grid->m_mapSetRects.count(0));
  EXPECT_EQ(1u, grid->m_mapPromoTimes.count(0));
  EXPECT_EQ(At(5, 21, 0, 7), grid->m_dtBuildTime);
  EXPECT_EQ("", log_->Of("Destroy"));
}

// Each row breaks the completion in a different way, and the same end state must follow: set
// number still 0, maps and actor vectors empty, both set actors destroyed.
TEST_F(DescriptorTest, AFailedCompletionFilesNothingAndKeepsNothing) {
  struct Row {
    const char* what;
    bool scrolling;
    bool with_vector;
    bool clash;  // a rectangle is still filed under the set number
    bool header_fails;
  } rows[] = {
      {"no vector while scrolling", true, false, false, false},
      {"rectangle still filed", true, true, true, false},
      {"header set actor fails", true, true, false, true},
  };
  for (const Row& r : rows) {
    auto grid = r.scrolling ? Scrolling() : MakeGrid();
    auto set = SetActor("set");
    auto header = SetActor("header");
    if (r.header_fails) header->FailBuild(E_ABORT);
    // The clean-up also removes this earlier entry, as the check for an empty rectangle map below
    // shows.
    if (r.clash) grid->m_mapSetRects[0] = RECT{};
    std::unique_ptr<QZBufferDescriptorVector> strips;
    if (r.with_vector) {
      strips = std::make_unique<QZBufferDescriptorVector>();
      RECT rc{0, 0, 720, 60};
      ASSERT_EQ(S_OK, grid->CreateBufferDescriptor(strips.get(), &rc, BT_Body_e, 16, 720, nullptr));
    }
    // Drops what was logged during the setup, so the Destroy entries checked below come from the
    // completion.
    log_->Clear();
    const HRESULT hr = grid->CompleteSetBuild(Surface(), set.Get(), header.Get(), 60, std::move(strips));
    EXPECT_TRUE(FAILED(hr)) << r.what;
    EXPECT_TRUE(qz::testing::ThreadHasErrorInfo()) << r.what;  // the failure that started the clean-up
    EXPECT_EQ(0u, grid->m_ulSetNumber) << r.what;
    EXPECT_TRUE(grid->m_vecBodySetActors.empty()) << r.what;
    EXPECT_TRUE(grid->m_vecHeaderSetActors.empty()) << r.what;
    EXPECT_TRUE(grid->m_mapBDVectors.empty()) << r.what;
    EXPECT_TRUE(grid->m_mapPromoTimes.empty()) << r.what;
    EXPECT_TRUE(grid->m_mapSetRects.empty()) << r.what;
    EXPECT_EQ("header set", log_->Of("Destroy")) << r.what;
    // Clears the thread's error info; otherwise the next row's check could pass on the failure of
    // this one.
    SetErrorInfo(0, nullptr);
  }
}

TEST_F(DescriptorTest, ClearDescriptorsDropsEveryUnrefreshedSet) {
  auto grid = Scrolling();
  // With nothing filed, clearing succeeds too.
  EXPECT_EQ(S_OK, grid->ClearDescriptors());
  auto strips = std::make_unique<QZBufferDescriptorVector>();
  RECT rc{0, 0, 720, 60};
  ASSERT_EQ(S_OK, grid->CreateBufferDescriptor(strips.get(), &rc, BT_Body_e, 0, 720, nullptr));
  qz::ComPtr<IQZBufferDescriptor> watched = (*strips)[0];
  // Filed directly under number 3, without a completed set, so that clearing is tested alone.
  grid->m_mapBDVectors.emplace(3, std::move(strips));
  EXPECT_EQ(S_OK, grid->ClearDescriptors());
  EXPECT_TRUE(grid->m_mapBDVectors.empty());
  // Release returns the remaining count, so the AddRef and Release pair reads it without changing
  // it; 1 means the vector's reference is gone.
  watched->AddRef();
  EXPECT_EQ(1u, watched->Release());  // only this test's reference is left
}

}  // namespace
}  // namespace qz::testing
