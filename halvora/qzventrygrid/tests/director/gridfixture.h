// The grid director's test world: the grid's registry key, a producer double that also fires the storyboard
// reload (IConnectionPointContainer) and answers its diagnostics registry (the real one, holding a green-room
// double as "Stage Manager"), the property-manager double, a scheduler double that records what the grid asks
// of it, and an inner director double published under the per-track director's class. The pieces the grid's
// stage scenarios and benchmark share are in halvora/testing/ventrygridworld.h.
#pragma once

#include "coqzrotationitem.h"
#include "coqzventrygrid.h"
#include "gridtime.h"

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/qzdatetime.h"
#include "kernel/thread.h"
#include "registry/registry.h"
#include "testing/callrecorder.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "halvora/testing/testpropertymanager.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testgridscene.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testtake.h"
#include "halvora/testing/ventrygridworld.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace qz::testing {

// The header and body rectangles of the scene the scrolling and paging tests build.
inline constexpr RECT kHeader{0, 300, 720, 340};  // 40 lines
inline constexpr RECT kBody{0, 340, 720, 480};    // 140 lines

// The time a text "MM/DD/YYYY hh:mm:ss.fff" (UTC) names.
inline FILETIME At(const char16_t* text) {
  return qz::grid::FromTicks(CQZDateTime(std::u16string_view(text)).GetTicks());
}

inline constexpr const char16_t* kProducerKey = qz::testing::kGridProducerKey;
using qz::testing::kGridKey;
inline constexpr LONG kTrack = qz::testing::kGridTrack;
inline constexpr RECT kActRect = qz::testing::kGridActRect;
inline constexpr RECT kDefaultHeader = qz::testing::kGridHeader;
inline constexpr RECT kDefaultBody = qz::testing::kGridBody;
using qz::testing::ActFactoryDouble;
using qz::testing::DirectorDouble;
using qz::testing::GridProducer;
using qz::testing::Published;
using qz::testing::SceneFactoryDouble;

// What a logged item says: its code, its first context's description and its parameters.
struct Logged {
  DWORD code = 0;
  LONG category = 0;
  std::vector<std::u16string> descriptions;
  std::vector<std::pair<std::u16string, std::u16string>> params;
  std::u16string Param(std::u16string_view name) const {
    for (const auto& [n, v] : params)
      if (n == name) return v;
    return u"<missing>";
  }
  bool Says(std::u16string_view text) const {
    for (const auto& d : descriptions)
      if (d == text) return true;
    return false;
  }
};

inline std::vector<Logged> ReadLog(qz::testing::ScopedFakeLogger& logger) {
  std::vector<Logged> out;
  for (auto& item : logger.Items()) {
    Logged l;
    FILETIME t{};
    LONG code = 0;
    HRESULT hr = 0;
    item->GetInfo(&t, &l.category, &code, &hr);
    l.code = static_cast<DWORD>(code);
    for (LONG i = 0;; ++i) {
      CLSID c{};
      IID iid{};
      qz::Bstr f, file, d;
      LONG line = 0;
      if (item->GetContext(i, &c, &iid, &f, &file, &line, &d) != S_OK) break;
      l.descriptions.push_back(d.ToU16());
    }
    for (LONG i = 0;; ++i) {
      qz::Bstr n, v;
      if (item->GetParam(i, &n, &v) != S_OK) break;
      l.params.emplace_back(n.ToU16(), v.ToU16());
    }
    out.push_back(std::move(l));
  }
  return out;
}

// The green room as the grid reaches it: Queue, and the act notifications it counts (status 4 resets the
// track's video windows); it can be made to refuse the notifications.
class GreenRoomDouble : public qz::ComClass<GreenRoomDouble, IQZGreenRoom, IQZGreenRoomActNotify> {
 public:
  HRESULT Create(LPCWSTR) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Queue(IQZAct* pAct) override {
    std::lock_guard lock(mutex_);
    queued_.emplace_back(pAct);
    return S_OK;
  }
  HRESULT GetActInSemaphoreName(BSTR* p) override { return E_NOTIMPL; }
  HRESULT NotifyActStatus(IQZAct* pAct, LONG lStatus) override {
    if (!pAct) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    statuses_.push_back(lStatus);
    changed_.notify_all();
    return refusal_;
  }
  std::vector<LONG> Statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Waits (20 s real time at most) until n notifications have come; gives those that came.
  std::vector<LONG> WaitForStatuses(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return statuses_.size() >= n; });
    return statuses_;
  }
  // From now on every notification is answered with `hr` (still counted).
  void Refuse(HRESULT hr) {
    std::lock_guard lock(mutex_);
    refusal_ = hr;
  }
  size_t Queued() {
    std::lock_guard lock(mutex_);
    return queued_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    queued_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<qz::ComPtr<IQZAct>> queued_;  // guarded by mutex_
  std::vector<LONG> statuses_;              // guarded by mutex_
  HRESULT refusal_ = S_OK;                  // guarded by mutex_
};

// A scheduler that records the grid's requests: one-time events are kept (not delivered), the periodic tick
// gets cookie 900 (or is refused, when the test says so) and its first time is kept, and ReleaseSyncLock counts
// per track. The next release can be held back until the test lets it go, so that the thread making it (the
// display thread after an event) stays busy meanwhile.
class GridScheduler : public qz::ComClass<GridScheduler, IQZSchedule> {
 public:
  static constexpr LONG kAutoCookie = 900;
  struct Scheduled {
    LONG track, type, cookie;
    FILETIME when;
  };
  HRESULT ScheduleEvent(IUnknown* pUnk, FILETIME when, LONG track, LONG type, LONG* pnCookie) override {
    if (!pUnk || !pnCookie) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pnCookie = next_++;
    scheduled_.push_back({track, type, *pnCookie, when});
    if (watched_) watched_levels_.push_back(GetThreadPriority(watched_));
    return S_OK;
  }
  // From now on each ScheduleEvent and CancelEvent records the priority level `thread` has at that moment.
  void WatchPriorityOf(HANDLE thread) {
    std::lock_guard lock(mutex_);
    watched_ = thread;
  }
  std::vector<int> WatchedLevels() {
    std::lock_guard lock(mutex_);
    return watched_levels_;
  }
  HRESULT ScheduleAutoEvent(IUnknown*, FILETIME first, DWORD interval, LONG* pnCookie) override {
    std::lock_guard lock(mutex_);
    if (FAILED(auto_refusal_)) return auto_refusal_;
    auto_interval_ = interval;
    auto_first_ = first;
    *pnCookie = kAutoCookie;
    changed_.notify_all();
    return S_OK;
  }
  void RefuseAutoEvent(HRESULT hr) {
    std::lock_guard lock(mutex_);
    auto_refusal_ = hr;
  }
  // The time the periodic tick was first asked for.
  FILETIME AutoEventFirst() {
    std::lock_guard lock(mutex_);
    return auto_first_;
  }
  HRESULT CancelEvent(LONG track, LONG type, LONG cookie) override {
    std::lock_guard lock(mutex_);
    cancelled_.push_back({track, type, cookie, {}});
    if (watched_) watched_levels_.push_back(GetThreadPriority(watched_));
    return S_OK;
  }
  HRESULT CancelAutoEvent(LONG cookie) override {
    std::lock_guard lock(mutex_);
    cancelled_auto_.push_back(cookie);
    return S_OK;
  }
  HRESULT ReleaseSyncLock(LONG track) override {
    std::unique_lock lock(mutex_);
    if (hold_next_release_) {
      hold_next_release_ = false;
      holding_release_ = true;
      changed_.notify_all();
      // Never for ever: a test that fails before letting go must still be able to destroy its grid.
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !holding_release_; });
      holding_release_ = false;
    }
    ++releases_[track];
    changed_.notify_all();
    return S_OK;
  }
  // The next ReleaseSyncLock waits until LetReleaseGo; WaitForHeldRelease says when one waits (20 s at most).
  void HoldNextRelease() {
    std::lock_guard lock(mutex_);
    hold_next_release_ = true;
  }
  bool WaitForHeldRelease() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_release_; });
    return holding_release_;
  }
  void LetReleaseGo() {
    std::lock_guard lock(mutex_);
    holding_release_ = false;
    changed_.notify_all();
  }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Create(LPCWSTR) override { return S_OK; }

  // Waits (20 s real time at most) until the track's sync lock has been released n times in all.
  int WaitForReleases(LONG track, int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return releases_[track] >= n; });
    return releases_[track];
  }
  int Releases(LONG track) {
    std::lock_guard lock(mutex_);
    return releases_[track];
  }
  std::vector<Scheduled> ScheduledEvents() {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }
  std::vector<Scheduled> Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::vector<LONG> CancelledAuto() {
    std::lock_guard lock(mutex_);
    return cancelled_auto_;
  }
  // The periodic tick's interval once the grid's display thread has asked for it (0 after 20 s real time).
  DWORD WaitForAutoEvent() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return auto_interval_ != 0; });
    return auto_interval_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  LONG next_ = 1;                       // guarded by mutex_
  std::vector<Scheduled> scheduled_;    // guarded by mutex_
  std::vector<Scheduled> cancelled_;    // guarded by mutex_
  std::vector<LONG> cancelled_auto_;    // guarded by mutex_
  std::map<LONG, int> releases_;        // guarded by mutex_
  DWORD auto_interval_ = 0;             // guarded by mutex_
  FILETIME auto_first_{0, 0};           // guarded by mutex_
  HRESULT auto_refusal_ = S_OK;         // guarded by mutex_
  bool hold_next_release_ = false;      // guarded by mutex_
  bool holding_release_ = false;        // guarded by mutex_
  HANDLE watched_ = nullptr;            // guarded by mutex_
  std::vector<int> watched_levels_;     // guarded by mutex_
};

// A built set: two painted surfaces at the scene's rectangles and a promo time; records its Destroy.
class PairDouble : public qz::ComClass<PairDouble, IQZGraphicPair2> {
 public:
  PairDouble(DWORD headerColor, DWORD bodyColor, FILETIME promo) : promo_(promo) {
    qz::testing::TestStageSurface::CreateObject(&header_, qz::testing::TestStageSurface::kGraphic2);
    qz::testing::TestStageSurface::CreateObject(&body_, qz::testing::TestStageSurface::kGraphic2);
    for (auto [s, rc, color] : {std::tuple{header_.Get(), kDefaultHeader, headerColor}, std::tuple{body_.Get(), kDefaultBody, bodyColor}}) {
      s->Create(rc.right - rc.left, rc.bottom - rc.top, nullptr);
      s->SetOrigin(rc.left, rc.top);
      s->Clear(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, color);
      // A few pixels of their own, so a copy that shifts or clips shows.
      s->Clear(rc.left + 7, rc.top + 3, 5, 2, color ^ 0x00FFFFFFu);
    }
  }
  HRESULT Create(RECT, RECT) override { return S_OK; }
  HRESULT Destroy() override {
    ++destroys;
    return S_OK;
  }
  HRESULT GetGraphic(tagQZGraphicPairSets set, IQZGraphic** pp) override {
    return (set == GP_Header_e ? header_ : body_)->QueryInterface(IID_IQZGraphic, reinterpret_cast<void**>(pp));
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
  HRESULT SetRotationItemId(LONG id) override {
    rotation_item_ = id;
    return S_OK;
  }
  HRESULT GetRotationItemId(LONG* id) override {
    *id = rotation_item_;
    return S_OK;
  }
  DWORD SourcePixel(bool header, LONG x, LONG y) const { return (header ? header_ : body_)->Pixel(x, y); }

  std::atomic<int> destroys{0};
  std::atomic<LONG> rotation_item_{-1};

 private:
  qz::ComPtr<qz::testing::TestStageSurface> header_, body_;
  FILETIME promo_;
};

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, director_class_.Result());
    ASSERT_EQ(S_OK, rotation_item_class_.Result());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProducerKey);
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GridTest\Ventry Grid]
      "Start Delay"=dword:00000005
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GridTest\Ventry Grid\Database]
      "DSN"="site"
    )");
    ASSERT_EQ(S_OK, GridProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    producer_->properties_ = properties_.Get();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDiagnostics, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDiagnostics,
                                     diagnostics_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, GreenRoomDouble::CreateObject(&green_room_));
    ASSERT_EQ(S_OK, diagnostics_->AddObject(u"Stage Manager", green_room_->GetUnknown()));
    producer_->diagnostics_ = diagnostics_.Get();
    ASSERT_EQ(S_OK, GridScheduler::CreateObject(&scheduler_));
    ASSERT_EQ(S_OK, qz::testing::TestStageManager::CreateObject(&stage_, 3, scheduler_->GetUnknown()));
    // The stage lends local surfaces without scroll buffers, as the DX7 card's tracks do.
    stage_->SetLocalMode(qz::testing::TestStageManager::LocalMode::kLendLocal,
                         qz::testing::TestStageSurface::kZOrder | qz::testing::TestStageSurface::kShowHide |
                             qz::testing::TestStageSurface::kGraphic2);
    // The storyboard: act 12 is instance 1207 at the bottom of the screen, with one program-listing scene.
    ASSERT_EQ(S_OK, ActFactoryDouble::CreateObject(&act_factory_));
    ASSERT_EQ(S_OK, SceneFactoryDouble::CreateObject(&scene_factory_));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costume_factory_));
    producer_->factories_[QZFID_Act] = act_factory_->GetUnknown();
    producer_->factories_[QZFID_Scene] = scene_factory_->GetUnknown();
    producer_->factories_[QZFID_Costume] = costume_factory_->GetUnknown();
    act_factory_->Add(12, 1207, kActRect);
    ASSERT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&default_scene_, nullptr));
    default_scene_->SetIdentity(900, 1, ST_ProgramListing_e);
    default_scene_->SetRects(kDefaultHeader, kDefaultBody);
    scene_factory_->Set(1207, {default_scene_->GetUnknown()});
    DirectorDouble::Creates() = 0;
    DirectorDouble::Destroys() = 0;
  }
  void TearDown() override {
    if (scheduler_) scheduler_->LetReleaseGo();
    for (auto& g : grids_) g->Destroy();
    grids_.clear();
    if (green_room_) green_room_->Clear();
    if (producer_) producer_->factories_.clear();
    if (diagnostics_) diagnostics_->ReleaseAllObjects();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProducerKey);
  }

  // A new grid object (through its class, as the executive director makes it).
  qz::ComPtr<IQZDirector> NewGrid() {
    qz::ComPtr<IQZDirector> grid;
    EXPECT_EQ(S_OK, CoQZVentryGrid::CreateInstance(nullptr, IID_IQZDirector, grid.ReleaseAndGetVoidAddress()));
    if (grid) grids_.push_back(grid);
    return grid;
  }
  static CoQZVentryGrid* Impl(IQZDirector* d) { return static_cast<CoQZVentryGrid*>(d); }
  HRESULT CreateGrid(IQZDirector* grid) {
    return grid->Create(producer_.Get(), reinterpret_cast<IQZExecutiveDirector*>(producer_.Get()), kTrack,
                        const_cast<LPWSTR>(kProducerKey), TRUE);
  }
  // A grid made, created, given its first take and cued: its display thread runs and has its tick.
  qz::ComPtr<IQZDirector> RunningGrid() {
    auto grid = CreatedGrid();
    if (!grid) return grid;
    EXPECT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    EXPECT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
    EXPECT_EQ(500u, scheduler_->WaitForAutoEvent());
    // The grid keeps the tick's cookie just after the scheduler handed it out.
    WaitUntil([&] { return Impl(grid.Get())->AutoEventCookie() == GridScheduler::kAutoCookie; },
              std::chrono::seconds(20));
    return grid;
  }
  // A grid made and created; ASSERTs in the caller check it is there.
  qz::ComPtr<IQZDirector> CreatedGrid() {
    auto grid = NewGrid();
    if (grid) {
      EXPECT_EQ(S_OK, CreateGrid(grid.Get()));
    }
    return grid;
  }
  qz::ComPtr<qz::testing::TestTake> Take(LONG act, int64_t promoTicks, LONG frames) {
    auto take = qz::testing::GridTake(act, promoTicks, frames);
    EXPECT_TRUE(take);
    return take;
  }

  Published<DirectorDouble> director_class_{CLSID_QZDirector};
  Published<CoQZRotationItem> rotation_item_class_{CLSID_QZRotationItem};
  qz::ComPtr<GridProducer> producer_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<IQZDiagnostics> diagnostics_;
  qz::ComPtr<GreenRoomDouble> green_room_;
  qz::ComPtr<GridScheduler> scheduler_;
  qz::ComPtr<qz::testing::TestStageManager> stage_;
  qz::ComPtr<ActFactoryDouble> act_factory_;
  qz::ComPtr<SceneFactoryDouble> scene_factory_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costume_factory_;
  qz::ComPtr<qz::testing::TestGridScene> default_scene_;
  std::vector<qz::ComPtr<IQZDirector>> grids_;
};

}  // namespace qz::testing
