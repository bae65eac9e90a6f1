// The grid on the stage it plays on until the card with scroll buffers exists: the full-screen stage device on
// the simulated display, the real stage manager with its green room and scheduler, the rotation and screenplay
// in a SQLite site database, all on the virtual clock. The act's scene makes painted pages at its own times.
// The grid pages although the screenplay says it scrolls, and each page reaches the screen at its time, exactly as
// painted. The frame of the first page is kept under the build tree's test output.
#include "gridfixture.h"

#include "ado/providers.h"
#include "ado/session.h"
#include "base/clock.h"
#include "base/utf.h"
#include "ddraw/display.h"
#include "gridtime.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/sandbox.h"
#include "testing/testengineroot.h"
#include "testing/testproducer.h"
#include "user/user.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace gridtest;
using namespace std::chrono_literals;

constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\GridStage";
constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\GridStage)";
constexpr char kProducerKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GridTest)";
constexpr int64_t kMs = 10000;      // FILETIME ticks
constexpr int64_t kPageMs = 8000;  // one page of the scene's sets

std::string Dword(std::string_view name, DWORD value) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", value);
  return "\"" + std::string(name) + "\"=dword:" + hex + "\n";
}

// A built set as the grid scenes make them: two memory surfaces of the graphics library at the scene's rects,
// one colour each with a small patch of the opposite colour, and a promo time. It knows what it painted.
class PaintedPair : public qz::ComClass<PaintedPair, IQZGraphicPair2> {
 public:
  PaintedPair(DWORD headerColor, DWORD bodyColor, FILETIME promo) : promo_(promo) {
    colors_[0] = headerColor;
    colors_[1] = bodyColor;
    for (int i = 0; i < 2; ++i) {
      const RECT rc = i == 0 ? kDefaultHeader : kDefaultBody;
      CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic2,
                       surfaces_[i].ReleaseAndGetVoidAddress());
      if (!surfaces_[i]) continue;
      surfaces_[i]->Create(rc.right - rc.left, rc.bottom - rc.top, nullptr);
      surfaces_[i]->SetOrigin(rc.left, rc.top);
      surfaces_[i]->Clear(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, colors_[i]);
      surfaces_[i]->Clear(rc.left + 7, rc.top + 3, 5, 2, colors_[i] ^ 0x00FFFFFFu);
    }
  }
  HRESULT Create(RECT, RECT) override { return S_OK; }
  HRESULT Destroy() override {
    ++destroys;
    return S_OK;
  }
  HRESULT GetGraphic(tagQZGraphicPairSets set, IQZGraphic** pp) override {
    const auto& s = surfaces_[set == GP_Header_e ? 0 : 1];
    return s ? s->QueryInterface(IID_IQZGraphic, reinterpret_cast<void**>(pp)) : E_POINTER;
  }
  HRESULT GetRectAndGraphic(tagQZGraphicPairSets set, RECT* rc, IQZGraphic** pp) override {
    *rc = set == GP_Header_e ? kDefaultHeader : kDefaultBody;
    return GetGraphic(set, pp);
  }
  HRESULT SetPromoTime(FILETIME t) override {
    promo_ = t;
    return S_OK;
  }
  HRESULT GetPromoTime(FILETIME* t) override {
    *t = promo_;
    return S_OK;
  }
  HRESULT SetSceneSequence(LONG) override { return S_OK; }
  HRESULT GetSceneSequence(LONG*) override { return E_NOTIMPL; }
  HRESULT SetSetNumber(ULONG) override { return S_OK; }
  HRESULT GetSetNumber(ULONG*) override { return E_NOTIMPL; }
  HRESULT SetSceneID(LONG) override { return S_OK; }
  HRESULT GetSceneID(LONG*) override { return E_NOTIMPL; }
  HRESULT SetEnumerator(IQZEnumBufferDescriptors*) override { return S_OK; }
  HRESULT GetEnumerator(IQZEnumBufferDescriptors** pp) override {
    *pp = nullptr;
    return S_OK;
  }
  HRESULT SetRotationItemId(LONG) override { return S_OK; }
  HRESULT GetRotationItemId(LONG* id) override {
    *id = 0;
    return S_OK;
  }
  // The colour painted at (x, y) of the stage.
  DWORD Painted(bool header, LONG x, LONG y) const {
    const RECT rc = header ? kDefaultHeader : kDefaultBody;
    const DWORD color = colors_[header ? 0 : 1];
    const bool patch = x >= rc.left + 7 && x < rc.left + 12 && y >= rc.top + 3 && y < rc.top + 5;
    return patch ? color ^ 0x00FFFFFFu : color;
  }
  DWORD HeaderColor() const { return colors_[0]; }

  std::atomic<int> destroys{0};

 private:
  qz::ComPtr<IQZGraphic2> surfaces_[2];
  DWORD colors_[2]{};
  FILETIME promo_;
};

// A listing scene that makes `pages` painted pages per build, one every 8 s from the build time, each page's
// colours its own (scene id and page number).
class PagingScene : public qz::ComClass<PagingScene, IQZGridScene2> {
 public:
  PagingScene(LONG id, LONG pages) : id_(id), pages_(pages) {}
  HRESULT Create(IQZAct*, LONG, LONG, LPWSTR, LPWSTR) override { return S_OK; }
  HRESULT Destroy() override {
    std::lock_guard lock(mutex_);
    ++destroys_;
    if (rows_) rows_->Destroy();
    rows_ = nullptr;
    return S_OK;
  }
  HRESULT GetParentAct(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetInstanceID(LONG* p) override { return Give(p, id_); }
  HRESULT GetSequence(LONG* p) override { return Give(p, 1); }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetPlayTime(FILETIME*) override { return E_NOTIMPL; }
  HRESULT SetPlayTime(FILETIME) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONG*) override { return E_NOTIMPL; }
  HRESULT SetDuration(LONG) override { return E_NOTIMPL; }
  HRESULT InitContent(IQZTelePrompter*, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT Build(IQZGraphic*) override { return E_NOTIMPL; }
  HRESULT Refresh(IQZGraphic*) override { return E_NOTIMPL; }
  HRESULT OnStage() override { return E_NOTIMPL; }
  HRESULT OffStage() override { return E_NOTIMPL; }

  HRESULT BuildGridScene(FILETIME start, DWORD) override {
    std::lock_guard lock(mutex_);
    if (pages_ == 0) return S_FALSE;  // nothing to show
    next_ = 0;
    start_ = static_cast<int64_t>(qz::grid::Ticks(start));
    return S_OK;
  }
  HRESULT RefreshSet(IQZGraphicPair** pp) override {
    std::lock_guard lock(mutex_);
    if (next_ >= pages_) return E_FAIL;
    const int64_t promo = start_ + next_ * kPageMs * kMs;
    const DWORD header = 0xFF000000u | static_cast<DWORD>(id_ % 256) << 16 | static_cast<DWORD>(built_ % 256) << 8;
    qz::ComPtr<PaintedPair> pair;
    HRESULT hr = PaintedPair::CreateObject(&pair, header, header ^ 0x00FFFF00u, qz::grid::FromTicks(promo));
    if (FAILED(hr)) return hr;
    ++next_;
    ++built_;
    made_.push_back(pair);
    return pair->QueryInterface(IID_IQZGraphicPair, reinterpret_cast<void**>(pp));
  }
  HRESULT GetFrequency(LONG*) override { return E_NOTIMPL; }
  HRESULT GetHonorCycleSummary(LONG*) override { return E_NOTIMPL; }
  HRESULT GetSceneType(tagQZSceneType* p) override {
    if (!p) return E_POINTER;
    *p = ST_ProgramListing_e;
    return S_OK;
  }
  HRESULT GetGridBoxWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT GetNextBuildTime(FILETIME* p) override {
    std::lock_guard lock(mutex_);
    *p = qz::grid::FromTicks(start_ + pages_ * kPageMs * kMs);
    return S_OK;
  }
  HRESULT UpdateNextBuildTime(FILETIME) override { return S_OK; }
  HRESULT GetRects(tagQZCoordinateSystem, RECT* header, RECT* body) override {
    *header = kDefaultHeader;
    *body = kDefaultBody;
    return S_OK;
  }
  HRESULT HasMoreSets(LONG* more) override {
    std::lock_guard lock(mutex_);
    *more = next_ < pages_ ? 1 : 0;
    return S_OK;
  }
  HRESULT BuildSceneSet(tagQZSceneRefreshInfo* info) override {
    std::lock_guard lock(mutex_);
    info->dwSetsAvailable = next_ < pages_ ? 1 : 0;
    return S_OK;
  }
  HRESULT SetPagingOrScrolling(LONG paging) override {
    paging_ = paging;
    return S_OK;
  }
  HRESULT FindInterface(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT DebugDump() override { return S_OK; }
  HRESULT SetCurrentRect(RECT) override { return S_OK; }
  HRESULT SetQueryData(IQZTelePrompter* rows, FILETIME, FILETIME) override {
    std::lock_guard lock(mutex_);
    if (rows_) rows_->Destroy();
    rows_ = rows;
    return S_OK;
  }

  // The pair a page came from, by its header colour.
  qz::ComPtr<PaintedPair> PageOf(DWORD headerColor) {
    std::lock_guard lock(mutex_);
    for (auto& p : made_)
      if (p->HeaderColor() == headerColor) return p;
    return nullptr;
  }
  LONG Paging() const { return paging_; }
  void SetPages(LONG pages) {
    std::lock_guard lock(mutex_);
    pages_ = pages;
  }
  int Destroys() {
    std::lock_guard lock(mutex_);
    return destroys_;
  }

 private:
  static HRESULT Give(LONG* p, LONG v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  std::mutex mutex_;
  LONG id_;
  LONG pages_;                                    // guarded by mutex_
  LONG next_ = 0;                                 // guarded by mutex_
  LONG built_ = 0;                                // guarded by mutex_
  int64_t start_ = 0;                             // guarded by mutex_
  int destroys_ = 0;                              // guarded by mutex_
  std::vector<qz::ComPtr<PaintedPair>> made_;      // guarded by mutex_
  qz::ComPtr<IQZTelePrompter> rows_;              // guarded by mutex_
  std::atomic<LONG> paging_{-1};
};

// What the display showed after each flip, with the flip's time.
class FrameLog {
 public:
  FrameLog() {
    token_ = qz::ddraw::Display::Get().AddFrameListener([this](const qz::ddraw::Frame& f) {
      std::lock_guard lock(mutex_);
      frames_.push_back(f);
    });
  }
  ~FrameLog() { qz::ddraw::Display::Get().RemoveFrameListener(token_); }
  std::vector<qz::ddraw::Frame> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<qz::ddraw::Frame> frames_;  // guarded by mutex_
  uint64_t token_ = 0;
};

class PagingScenarioTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    // The stage: the full-screen device, 640 x 480 shown one to one.
    qz::testing::LoadRegistry("[" + std::string(kCardKeyText) + "]\n" + Dword("DisplayModeWidth", 640) +
                              Dword("DisplayModeHeight", 480) + Dword("TargetSurfaceWidth", 640) +
                              Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
                              Dword("InitialFillColor", 0x00000000) + "[" + kCardKeyText + "\\Surfaces]\n");
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    std::u16string card_key(kCardKey);
    ASSERT_EQ(S_OK, card_->Initialize(card_key.data(), nullptr));
    Pump();
    ASSERT_EQ(S_OK, qz::testing::TestEngineRoot::CreateObject(&root_));
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Stage", card_.Get()));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&stage_producer_));
    stage_producer_->SetHalvora(root_.Get());
    qz::testing::LoadRegistry(std::string("[") + kProducerKeyText + "\\Stage Manager\\Stage]\n\"Device\"=\"Stage\"\n[" +
                              kProducerKeyText + "\\Stage Manager\\GreenRoom]\n" + Dword("CueInRange", 2000) +
                              "[" + kProducerKeyText + "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo]\n");
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZStageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStageManager,
                                     manager_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, manager_->Create(stage_producer_.Get(), kProducerKey));
    diagnostics_->ReleaseAllObjects();
    ASSERT_EQ(S_OK, diagnostics_->AddObject(u"Stage Manager", manager_.Get()));

    // The site: act 12's rotation is the one listing scene; the screenplay says act 12 scrolls.
    file_ = qz::testing::CreateSiteDatabase(u"site", "grid-scenario.db");
    ASSERT_EQ(S_OK, qz::testing::TestConnectionPool::CreateObject(&pool_));
    producer_->pool_ = pool_.Get();
    Sql(u"INSERT INTO grid_rotation (rotation_id, act_id, seq_order, instance_id, cache_size) VALUES (1, 12, 1, 900, 2),"
        u" (2, 13, 1, 1400, 2)");
    Sql(u"INSERT INTO screenplay (Track, ActID, Play_Time, Duration, Paging) VALUES (4, 12, '2000-01-01 00:00:00', 0, 0)");
    properties_->Set(u"grd_vw_list_minutes_per_slot", u"30");
    properties_->Set(u"grd_vw_list_number_timeslots", u"3");
    ASSERT_EQ(S_OK, PagingScene::CreateObject(&scene_, 900, 3));
    scene_factory_->Set(1207, {scene_->GetUnknown()});
  }
  void TearDown() override {
    for (auto& g : grids_) g->Destroy();
    grids_.clear();
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    if (card_) card_->Destroy();
    card_ = nullptr;
    if (root_) root_->Diagnostics()->ReleaseAllObjects();
    GridTest::TearDown();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  void Sql(const std::u16string& text) { qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(text); }
  // Moves the clock in 100 ms steps for `ms`, calling `each` after every step. After each step the grid's
  // threads get a moment of real time to answer what fell due (a page shown ends the moment early).
  template <class F>
  void Run(CoQZVentryGrid* g, int64_t ms, F each) {
    for (int64_t t = 0; t < ms; t += 100) {
      clock_.Advance(100ms);
      Pump();
      const LONG shown = g->PagesShown();
      const auto limit = std::chrono::steady_clock::now() + 30ms;
      while (g->PagesShown() == shown && std::chrono::steady_clock::now() < limit) {
        Pump();
        std::this_thread::yield();
      }
      each();
    }
  }
  // Moves the clock until the grid's display thread has started (its check-queue tick booked).
  bool Started(CoQZVentryGrid* g) {
    for (int i = 0; i < 200 && g->AutoEventCookie() == -1; ++i) {
      clock_.Advance(10ms);
      Pump();
      const auto limit = std::chrono::steady_clock::now() + 20ms;
      while (g->AutoEventCookie() == -1 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    }
    return g->AutoEventCookie() != -1;
  }
  // The grid's act, made and queued as the executive director hands it its standing take.
  CoQZVentryGrid* StartGrid(qz::ComPtr<IQZDirector>& grid) {
    grid = CreatedGrid();
    if (!grid) return nullptr;
    EXPECT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    return Impl(grid.Get());
  }
  // Saves a frame as a portable pixmap under the build tree's test output.
  static void Keep(const qz::ddraw::Frame& f, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(QZVENTRYGRID_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << f.width << " " << f.height << "\n255\n";
    for (DWORD y = 0; y < f.height; ++y)
      for (DWORD x = 0; x < f.width; ++x) {
        const DWORD p = f.At(x, y);
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
      }
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
  qz::ComPtr<IQZDevice> card_;
  qz::ComPtr<qz::testing::TestEngineRoot> root_;
  qz::ComPtr<qz::testing::TestProducer> stage_producer_;
  qz::ComPtr<IQZStageManager> manager_;
  qz::ComPtr<qz::testing::TestConnectionPool> pool_;
  qz::ComPtr<PagingScene> scene_;
  std::string file_;
};

// The regions of a frame that the header and body frame buffers cover, compared with the page's graphics.
int DifferingPixels(const qz::ddraw::Frame& f, PaintedPair* page) {
  int differing = 0;
  for (auto [rc, header] : {std::pair{kDefaultHeader, true}, std::pair{kDefaultBody, false}})
    for (LONG y = rc.top; y < rc.bottom; ++y)
      for (LONG x = rc.left; x < std::min<LONG>(rc.right, static_cast<LONG>(f.width)); ++x)
        differing += (f.At(x, y) & 0xFFFFFF) != (page->Painted(header, x, y) & 0xFFFFFF);
  return differing;
}

TEST_F(PagingScenarioTest, TheGridPagesOnTheStageEachPageAtItsTimeAndExactlyAsPainted) {
  FrameLog frames;
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = StartGrid(grid);
  ASSERT_TRUE(g);
  EXPECT_EQ(0, g->CachedPaging(12)) << "the screenplay's row says act 12 scrolls";
  ASSERT_TRUE(Started(g)) << "the green room cued the grid";
  LONG shown = 0;
  std::vector<std::pair<LONG, qz::ddraw::Frame>> pages;  // pages shown, with the newest frame after each
  Run(g, 40000, [&] {
    if (g->PagesShown() != shown) {
      shown = g->PagesShown();
      const auto all = frames.Frames();
      if (!all.empty()) pages.emplace_back(shown, all.back());
    }
  });
  EXPECT_TRUE(g->IsPaging()) << "a stage without scroll buffers pages";
  EXPECT_EQ(1, scene_->Paging()) << "the scene was told to page";
  ASSERT_GE(pages.size(), 3u);
  for (const auto& [n, frame] : pages) {
    SCOPED_TRACE(n);
    const DWORD header = frame.At(kDefaultHeader.left, kDefaultHeader.top) | 0xFF000000u;
    qz::ComPtr<PaintedPair> page = scene_->PageOf(header);
    ASSERT_TRUE(page) << "the header shows a page the scene made";
    EXPECT_EQ(0, DifferingPixels(frame, page.Get()));
    FILETIME promo{};
    page->GetPromoTime(&promo);
    EXPECT_LE(qz::grid::Ticks(promo), frame.presented) << "not before its time";
    // The first page is due when it is built (its time is the build time); the later ones are booked ahead and
    // come within a few of the clock's steps of their time (pages are 8 s apart).
    if (n > 1) {
      EXPECT_LT(frame.presented, qz::grid::Ticks(promo) + 1000 * kMs) << "at its time";
    }
    if (n == 1) Keep(frame, "grid-paging-first-page");
  }
}

}  // namespace
