// The program-listing grid on its stage: the full-screen stage device on the simulated display (a derived stage
// brings up another device through CreateStageDevice, such as a card with scroll buffers), the real stage
// manager with its green room and scheduler, the rotation and screenplay in a SQLite site database, all on the
// virtual clock, around the grid's world (ventrygridworld.h). The act's listing scene (PagingScene) makes painted
// pages (PaintedPair) at its own times, or scrolling sets of strips (StripSet) once given their strips; FrameLog
// keeps what the display showed after each flip.
//
// Free of test-framework macros, so tests and benchmarks share it: VentryGridStage::SetUp
// answers S_OK or the first failure (FailedStep() names it). The program compiles the grid director's sources
// and the rotation item in (their folders and the scheduler's sources on its include path: the stage reads the
// scheduler's sync-lock counts through its testing interface) and links the stage manager, green room,
// scheduler, DX7 card, graphics, diagnostics, teleprompter and ADO libraries, and the doubles' halvoratestdoubles and
// halvoraframeworkdoubles (halvora/testing/doubles/).
#pragma once

#include "testing/doublereturns.h"
#include "halvora/testing/scenestub.h"
#include "testing/wait.h"
#include "halvora/testing/ventrygridworld.h"

#include "coqzrotationitem.h"
#include "coqzventrygrid.h"
#include "gridtime.h"
#include "qzschedule/qzscheduletesting.h"

#include "ado/providers.h"
#include "ado/session.h"
#include "base/clock.h"
#include "com/activation.h"
#include "com/object.h"
#include "ddraw/display.h"
#include "registry/registry.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "halvora/testing/scrollbufferdouble.h"
#include "halvora/testing/testengineroot.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "user/user.h"
#include "testing/messagepump.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qz::testing {

// A millisecond in FILETIME ticks, for the grid stage's times.
inline constexpr int64_t kMs = 10000;

// A built set as the grid scenes make them: two memory surfaces of the graphics library at the scene's rects,
// one colour each with a small patch of the opposite colour, and a promo time. It knows what it painted.
class PaintedPair : public qz::ComClass<PaintedPair, IQZGraphicPair2> {
 public:
  PaintedPair(DWORD headerColor, DWORD bodyColor, FILETIME promo) : promo_(promo) {
    colors_[0] = headerColor;
    colors_[1] = bodyColor;
    for (int i = 0; i < 2; ++i) {
      const RECT rc = i == 0 ? kGridHeader : kGridBody;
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
    *rc = set == GP_Header_e ? kGridHeader : kGridBody;
    return GetGraphic(set, pp);
  }
  HRESULT SetPromoTime(FILETIME t) override {
    std::lock_guard lock(mutex_);
    promo_ = t;
    return S_OK;
  }
  HRESULT GetPromoTime(FILETIME* t) override {
    std::lock_guard lock(mutex_);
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
    const RECT rc = header ? kGridHeader : kGridBody;
    const DWORD color = colors_[header ? 0 : 1];
    const bool patch = x >= rc.left + 7 && x < rc.left + 12 && y >= rc.top + 3 && y < rc.top + 5;
    return patch ? color ^ 0x00FFFFFFu : color;
  }
  DWORD HeaderColor() const { return colors_[0]; }
  int64_t PromoTicks() {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(qz::grid::Ticks(promo_));
  }

  std::atomic<int> destroys{0};

 private:
  std::mutex mutex_;
  qz::ComPtr<IQZGraphic2> surfaces_[2];
  DWORD colors_[2]{};
  FILETIME promo_;  // guarded by mutex_
};

// One strip of a scrolling set: the header strip or a body row, its lines and its colour; a body row that holds
// has the scroll action 0x10 and its hold in seconds.
struct StripSpec {
  tagQZBufferType type;
  LONG lines;
  DWORD color;
  DWORD action = 0;
  LONG pause = 0;
};

class StripDescriptor : public qz::ComClass<StripDescriptor, IQZBufferDescriptor> {
 public:
  StripDescriptor(tagQZBufferType type, RECT rc, DWORD action = 0, LONG pause = 0)
      : type_(type), rc_(rc), action_(action), pause_(pause) {}
  HRESULT GetBufferType(tagQZBufferType* p) override { return *p = type_, S_OK; }
  HRESULT GetBufferRect(RECT* p) override { return *p = rc_, S_OK; }
  HRESULT GetScrollAction(DWORD* p) override { return *p = action_, S_OK; }
  HRESULT GetPauseTime(LONG* p) override { return *p = pause_, S_OK; }
  HRESULT GetSceneName(BSTR* p) override { return *p = nullptr, S_FALSE; }
  HRESULT GetChannelNumber(BSTR* p) override { return *p = nullptr, S_FALSE; }

 private:
  tagQZBufferType type_;
  RECT rc_;
  DWORD action_;
  LONG pause_;
};

// A built set of a scrolling grid as the set builder leaves it: one memory surface at the body's top holding
// the strips one under the other, and a descriptor for each whose rectangle starts at the body's top.
class StripSet : public qz::ComClass<StripSet, IQZGraphicPair2> {
 public:
  StripSet(std::vector<StripSpec> strips, FILETIME promo, ULONG set) : strips_(std::move(strips)), promo_(promo), set_(set) {
    LONG total = 0;
    for (const auto& strip : strips_) total += strip.lines;
    CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic, body_.ReleaseAndGetVoidAddress());
    if (!body_) return;
    body_->Create(kGridBody.right - kGridBody.left, total, nullptr);
    body_->SetOrigin(kGridBody.left, kGridBody.top);
    LONG at = kGridBody.top;
    for (const auto& strip : strips_) {
      body_->Clear(kGridBody.left, at, kGridBody.right - kGridBody.left, strip.lines, strip.color);
      qz::ComPtr<StripDescriptor> d;
      StripDescriptor::CreateObject(&d, strip.type,
                                    RECT{kGridBody.left, kGridBody.top, kGridBody.right, kGridBody.top + strip.lines},
                                    strip.action, strip.pause);
      descriptors_.emplace_back(d->GetUnknown());
      at += strip.lines;
    }
  }
  HRESULT Create(RECT, RECT) override { return S_OK; }
  HRESULT Destroy() override { return ++destroys, S_OK; }
  HRESULT GetGraphic(tagQZGraphicPairSets, IQZGraphic** pp) override {
    return body_ ? body_->QueryInterface(IID_IQZGraphic, reinterpret_cast<void**>(pp)) : E_POINTER;
  }
  HRESULT GetRectAndGraphic(tagQZGraphicPairSets set, RECT* rc, IQZGraphic** pp) override {
    *rc = set == GP_Header_e ? kGridHeader : kGridBody;
    return GetGraphic(set, pp);
  }
  HRESULT SetPromoTime(FILETIME t) override { return promo_ = t, S_OK; }
  HRESULT GetPromoTime(FILETIME* t) override { return *t = promo_, S_OK; }
  HRESULT SetSceneSequence(LONG) override { return S_OK; }
  HRESULT GetSceneSequence(LONG* p) override { return *p = 1, S_OK; }
  HRESULT SetSetNumber(ULONG) override { return S_OK; }
  HRESULT GetSetNumber(ULONG* p) override { return *p = set_, S_OK; }
  HRESULT SetSceneID(LONG) override { return S_OK; }
  HRESULT GetSceneID(LONG* p) override { return *p = 900, S_OK; }
  HRESULT SetEnumerator(IQZEnumBufferDescriptors*) override { return S_OK; }
  HRESULT GetEnumerator(IQZEnumBufferDescriptors** pp) override {
    qz::ComPtr<qz::testing::BufferDescriptorList> e;
    const HRESULT hr = qz::testing::BufferDescriptorList::CreateObject(&e, descriptors_);
    return FAILED(hr) ? hr : e->QueryInterface(IID_IQZEnumBufferDescriptors, reinterpret_cast<void**>(pp));
  }
  HRESULT SetRotationItemId(LONG) override { return S_OK; }
  HRESULT GetRotationItemId(LONG* p) override { return *p = 0, S_OK; }

  const std::vector<StripSpec>& Strips() const { return strips_; }
  std::atomic<int> destroys{0};

 private:
  std::vector<StripSpec> strips_;  // set at construction
  qz::ComPtr<IQZGraphic> body_;
  std::vector<qz::ComPtr<IUnknown>> descriptors_;
  FILETIME promo_;  // the grid's build thread alone
  ULONG set_;
};

// A listing scene that makes `pages` painted pages per build, one every 8 s from the build time, each page's
// colours its own (scene id, page number and the scene's tint, which tells two scenes of one id apart).
class PagingScene : public qz::ComClass<PagingScene, qz::testing::GridSceneStub<IQZGridScene2>> {
 public:
  static constexpr int64_t kPageTicks = 8000 * 10000LL;  // one page of the scene's sets

  PagingScene(LONG id, LONG pages, DWORD tint = 0) : id_(id), tint_(tint & 0xFFu), pages_(pages) {}
  HRESULT Create(IQZAct*, LONG, LONG, LPWSTR, LPWSTR) override { return S_OK; }
  HRESULT Destroy() override {
    std::lock_guard lock(mutex_);
    ++destroys_;
    if (rows_) rows_->Destroy();
    rows_ = nullptr;
    return S_OK;
  }
  HRESULT GetInstanceID(LONG* p) override { return Give(p, id_); }
  HRESULT GetSequence(LONG* p) override { return Give(p, 1); }

  HRESULT BuildGridScene(FILETIME start, DWORD) override {
    std::lock_guard lock(mutex_);
    ++builds_;
    if (pages_ == 0) return S_FALSE;  // nothing to show
    next_ = 0;
    start_ = static_cast<int64_t>(qz::grid::Ticks(start));
    return S_OK;
  }
  HRESULT RefreshSet(IQZGraphicPair** pp) override {
    std::lock_guard lock(mutex_);
    if (next_ >= pages_) return E_FAIL;
    const int64_t promo = start_ + next_ * kPageTicks;
    if (strips_) {
      qz::ComPtr<StripSet> set;
      HRESULT hr = StripSet::CreateObject(&set, strips_(built_), qz::grid::FromTicks(promo), static_cast<ULONG>(next_));
      if (FAILED(hr)) return hr;
      ++next_;
      ++built_;
      strip_sets_.push_back(set);
      return set->QueryInterface(IID_IQZGraphicPair, reinterpret_cast<void**>(pp));
    }
    const DWORD header =
        0xFF000000u | static_cast<DWORD>(id_ % 256) << 16 | static_cast<DWORD>(built_ % 256) << 8 | tint_;
    qz::ComPtr<PaintedPair> pair;
    HRESULT hr = PaintedPair::CreateObject(&pair, header, header ^ 0x00FFFF00u, qz::grid::FromTicks(promo));
    if (FAILED(hr)) return hr;
    ++next_;
    ++built_;
    made_.push_back(pair);
    return pair->QueryInterface(IID_IQZGraphicPair, reinterpret_cast<void**>(pp));
  }
  HRESULT GetSceneType(tagQZSceneType* p) override {
    if (!p) return E_POINTER;
    *p = ST_ProgramListing_e;
    return S_OK;
  }
  HRESULT GetNextBuildTime(FILETIME* p) override {
    std::lock_guard lock(mutex_);
    *p = qz::grid::FromTicks(start_ + pages_ * kPageTicks);
    return S_OK;
  }
  HRESULT UpdateNextBuildTime(FILETIME) override { return S_OK; }
  HRESULT GetRects(tagQZCoordinateSystem, RECT* header, RECT* body) override {
    *header = kGridHeader;
    *body = kGridBody;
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
  std::vector<qz::ComPtr<PaintedPair>> Made() {
    std::lock_guard lock(mutex_);
    return made_;
  }
  LONG Paging() const { return paging_; }
  // Makes the scene's sets scrolling sets: `strips(n)` gives the strips of the n-th set the scene builds.
  void SetStrips(std::function<std::vector<StripSpec>(LONG)> strips) {
    std::lock_guard lock(mutex_);
    strips_ = std::move(strips);
  }
  std::vector<qz::ComPtr<StripSet>> StripSets() {
    std::lock_guard lock(mutex_);
    return strip_sets_;
  }
  void SetPages(LONG pages) {
    std::lock_guard lock(mutex_);
    pages_ = pages;
  }
  int Destroys() {
    std::lock_guard lock(mutex_);
    return destroys_;
  }
  int Builds() {
    std::lock_guard lock(mutex_);
    return builds_;
  }

 private:
  std::mutex mutex_;
  LONG id_;
  DWORD tint_;
  LONG pages_;                                // guarded by mutex_
  LONG next_ = 0;                             // guarded by mutex_
  LONG built_ = 0;                            // guarded by mutex_
  int64_t start_ = 0;                         // guarded by mutex_
  int destroys_ = 0;                          // guarded by mutex_
  int builds_ = 0;                            // guarded by mutex_
  std::vector<qz::ComPtr<PaintedPair>> made_;  // guarded by mutex_
  std::function<std::vector<StripSpec>(LONG)> strips_;  // guarded by mutex_
  std::vector<qz::ComPtr<StripSet>> strip_sets_;         // guarded by mutex_
  qz::ComPtr<IQZTelePrompter> rows_;          // guarded by mutex_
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
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;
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

// The regions of a frame that the header and body frame buffers cover, against the page's painting: the number
// of pixels that differ.
inline int DifferingPixels(const qz::ddraw::Frame& f, PaintedPair* page) {
  int differing = 0;
  for (auto [rc, header] : {std::pair{kGridHeader, true}, std::pair{kGridBody, false}})
    for (LONG y = rc.top; y < std::min<LONG>(rc.bottom, static_cast<LONG>(f.height)); ++y)
      for (LONG x = rc.left; x < std::min<LONG>(rc.right, static_cast<LONG>(f.width)); ++x)
        differing += (f.At(x, y) & 0xFFFFFF) != (page->Painted(header, x, y) & 0xFFFFFF);
  return differing;
}

// Saves a frame as a portable pixmap, dir/name.ppm.
inline void KeepFrame(const qz::ddraw::Frame& f, const std::filesystem::path& dir, const std::string& name) {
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

// The whole stage. The caller makes one per run (it holds the virtual clock as the process's time source),
// calls SetUp, makes grids with StartGrid and moves time with Run; the destructor tears down what is left.
//
// The site: act 12 (instance 1207, the bottom of a 640 x 480 stage) has the one listing scene `scene` (id 900,
// three pages per build) in its rotation; act 13's rotation item is 1400; the screenplay's row for the track
// says act 12 scrolls. Thirty minutes a slot, three slots.
class VentryGridStage {
 public:
  static constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\GridStage";
  static constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\GridStage)";
  static constexpr char kProducerKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GridTest)";

  VentryGridStage() = default;
  // The virtual clock starts at `start` (UTC) rather than at the real time.
  explicit VentryGridStage(FILETIME start) : clock_(start) {}
  virtual ~VentryGridStage() { TearDown(); }
  VentryGridStage(const VentryGridStage&) = delete;
  VentryGridStage& operator=(const VentryGridStage&) = delete;

  // Builds the stage and the grid's world; S_OK, or the first failure (FailedStep() says where). The card's
  // display mode and target are `display` (640 x 480 unless the caller asks for another picture).
  HRESULT SetUp(const std::string& databaseName = "grid-scenario.db", SIZE display = SIZE{640, 480}) {
    failed_step_.clear();
    HRESULT hr = S_OK;
    auto step = [&](HRESULT result, const char* what) {
      if (FAILED(result) && SUCCEEDED(hr)) {
        hr = result;
        failed_step_ = what;
      }
      return SUCCEEDED(hr);
    };
    // The grid's world.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kGridProducerKey);
    if (!step(director_class_.Result(), "publishing the per-track director") ||
        !step(rotation_item_class_.Result(), "publishing the rotation item") ||
        !step(ApplyRegistryText(std::string("[") + kProducerKeyText + "\\Ventry Grid]\n" + RegDword("Start Delay", 5) +
                                "[" + kProducerKeyText + "\\Ventry Grid\\Database]\n\"DSN\"=\"site\"\n"),
              "the grid's registry key") ||
        !step(GridProducer::CreateObject(&producer_), "the producer") ||
        !step(qz::testing::TestPropertyManager::CreateObject(&properties_), "the property manager") ||
        !step(CoCreateInstance(CLSID_QZDiagnostics, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDiagnostics,
                               diagnostics_.ReleaseAndGetVoidAddress()),
              "the diagnostics registry") ||
        !step(ActFactoryDouble::CreateObject(&act_factory_), "the act factory") ||
        !step(SceneFactoryDouble::CreateObject(&scene_factory_), "the scene factory") ||
        !step(qz::testing::TestCostumeFactory::CreateObject(&costume_factory_), "the costume factory")) {
      return hr;
    }
    producer_->properties_ = properties_.Get();
    producer_->diagnostics_ = diagnostics_.Get();
    producer_->factories_[QZFID_Act] = act_factory_->GetUnknown();
    producer_->factories_[QZFID_Scene] = scene_factory_->GetUnknown();
    producer_->factories_[QZFID_Costume] = costume_factory_->GetUnknown();
    act_factory_->Add(12, 1207, kGridActRect);
    DirectorDouble::Creates() = 0;
    DirectorDouble::Destroys() = 0;

    // The stage device (the full-screen device unless a derived stage brings up another).
    const HRESULT device = CreateStageDevice(display);
    if (!step(device, stage_device_step_.c_str())) return hr;
    if (!step(qz::testing::TestEngineRoot::CreateObject(&root_), "the engine root") ||
        !step(root_->Diagnostics()->AddObject(u"Stage", card_.Get()), "publishing the card") ||
        !step(qz::testing::TestProducer::CreateObject(&stage_producer_), "the stage's producer")) {
      return hr;
    }
    stage_producer_->SetHalvora(root_.Get());
    if (!step(ApplyRegistryText(std::string("[") + kProducerKeyText + "\\Stage Manager\\Stage]\n\"Device\"=\"Stage\"\n[" +
                                kProducerKeyText + "\\Stage Manager\\GreenRoom]\n" + RegDword("CueInRange", 2000) + "[" +
                                kProducerKeyText + "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo]\n"),
              "the stage manager's registry key") ||
        !step(CoCreateInstance(CLSID_QZStageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStageManager,
                               manager_.ReleaseAndGetVoidAddress()),
              "the stage manager") ||
        !step(manager_->Create(stage_producer_.Get(), const_cast<LPWSTR>(kGridProducerKey)), "creating the stage manager") ||
        !step(diagnostics_->AddObject(u"Stage Manager", manager_.Get()), "publishing the stage manager")) {
      return hr;
    }
    qz::ComPtr<IQZDiagnostics> parts;
    if (!step(manager_->QueryInterface(IID_IQZDiagnostics, parts.ReleaseAndGetVoidAddress()), "the stage manager's parts") ||
        !step(parts->GetObject(u"Scheduler", IID_IQZScheduleTesting, schedule_.ReleaseAndGetVoidAddress()),
              "the scheduler's testing interface")) {
      return hr;
    }

    // The site: act 12's rotation is the one listing scene; the screenplay says act 12 scrolls.
    try {
      file_ = qz::testing::CreateSiteDatabase(u"site", databaseName);
    } catch (const std::exception&) {
      step(E_FAIL, "the site database");
      return hr;
    }
    if (!step(qz::testing::TestConnectionPool::CreateObject(&pool_), "the connection pool")) return hr;
    producer_->pool_ = pool_.Get();
    if (!step(Sql(u"INSERT INTO grid_rotation (rotation_id, act_id, seq_order, instance_id, cache_size) VALUES"
                  u" (1, 12, 1, 900, 2), (2, 13, 1, 1400, 2)"),
              "the rotation rows") ||
        !step(Sql(u"INSERT INTO screenplay (Track, ActID, Play_Time, Duration, Paging) VALUES"
                  u" (4, 12, '2000-01-01 00:00:00', 0, 0)"),
              "the screenplay row")) {
      return hr;
    }
    properties_->Set(u"grd_vw_list_minutes_per_slot", u"30");
    properties_->Set(u"grd_vw_list_number_timeslots", u"3");
    if (!step(PagingScene::CreateObject(&scene_, 900, 3), "the listing scene")) return hr;
    scene_factory_->Set(1207, {scene_->GetUnknown()});
    return hr;
  }

  // Destroys the grids, the stage manager and the card and lets go of the world; safe to call twice.
  void TearDown() {
    for (auto& g : grids_) DestroyGrid(g.Get());
    grids_.clear();
    schedule_ = nullptr;
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    if (card_) card_->Destroy();
    card_ = nullptr;
    if (root_) root_->Diagnostics()->ReleaseAllObjects();
    root_ = nullptr;
    stage_producer_ = nullptr;
    if (producer_) {
      producer_->factories_.clear();
      producer_->pool_ = nullptr;
    }
    if (diagnostics_) diagnostics_->ReleaseAllObjects();
    scene_ = nullptr;
    pool_ = nullptr;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kGridProducerKey);
  }

  const std::string& FailedStep() const { return failed_step_; }

  // Brings up the stage device in card_, published below as "Stage": the full-screen device on the simulated
  // display, the picture shown one to one. On failure stage_device_step_ names the step.
  virtual HRESULT CreateStageDevice(SIZE display) {
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    const auto width = static_cast<DWORD>(display.cx), height = static_cast<DWORD>(display.cy);
    stage_device_step_ = "the card's registry key";
    HRESULT hr = ApplyRegistryText(std::string("[") + kCardKeyText + "]\n" + RegDword("DisplayModeWidth", width) +
                                   RegDword("DisplayModeHeight", height) + RegDword("TargetSurfaceWidth", width) +
                                   RegDword("TargetSurfaceHeight", height) + RegDword("TargetTransferFixed", 1) +
                                   RegDword("InitialFillColor", 0x00000000) + "[" + kCardKeyText + "\\Surfaces]\n");
    if (FAILED(hr)) return hr;
    stage_device_step_ = "the DX7 card";
    hr = CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                          card_.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    stage_device_step_ = "initializing the card";
    std::u16string card_key(kCardKey);
    hr = card_->Initialize(card_key.data(), nullptr);
    PumpMessages();
    return hr;
  }

  // Destroys a grid while the clock moves on in 10 ms steps: a grid thread may be waiting on the clock (a
  // database another connection holds pauses between its tries on the platform's clock), and Destroy waits for
  // the threads. Gives Destroy's result.
  HRESULT DestroyGrid(IQZDirector* grid) {
    auto destroyed = std::async(std::launch::async, [grid] { return grid->Destroy(); });
    while (destroyed.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      clock_.Advance(std::chrono::milliseconds(10));
    }
    return destroyed.get();
  }

  // The scheduler's sync-lock count of the grid's track (-1 when it cannot be read).
  LONG SyncLockCount() {
    LONG count = -1;
    if (!schedule_ || FAILED(schedule_->GetLockCount(kGridTrack, &count))) return -1;
    return count;
  }

  // Runs a statement on the site database (its own session, as another program would). While a grid thread
  // holds the database the session pauses between its tries on the platform's clock, so the clock moves on in
  // 10 ms steps for as long as the statement waits.
  HRESULT Sql(const std::u16string& text) {
    auto done = std::async(std::launch::async, [this, text] {
      try {
        qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(text);
        return S_OK;
      } catch (...) {
        return E_FAIL;
      }
    });
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      clock_.Advance(std::chrono::milliseconds(10));
    }
    return done.get();
  }

  // Moves the clock in 100 ms steps for `ms`, calling `each` after every step. After each step the grid's
  // threads get a moment of real time to answer what fell due (a page shown ends the moment early); while a
  // page of the act's scene is due and not yet shown, the moment lasts up to 2 s, so that a loaded machine
  // does not make the page late on the clock.
  template <class F>
  void Run(CoQZVentryGrid* g, int64_t ms, F each) {
    for (int64_t t = 0; t < ms; t += 100) {
      clock_.Advance(std::chrono::milliseconds(100));
      PumpMessages();
      const LONG shown = g->PagesShown();
      qz::testing::WaitUntil([&] { return g->PagesShown() != shown || (PumpMessages(), false); },
                             PageDue() ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(30));
      each();
    }
  }
  // Whether a page of the act's scene is due on the clock and neither shown nor withdrawn (both destroy it).
  bool PageDue() {
    if (!scene_) return false;
    const auto now = static_cast<int64_t>(qz::grid::Ticks(qz::CurrentFileTime()));
    for (const auto& page : scene_->Made()) {
      if (page->destroys.load() == 0 && page->PromoTicks() <= now) return true;
    }
    return false;
  }
  void Run(CoQZVentryGrid* g, int64_t ms) {
    Run(g, ms, [] {});
  }
  // Moves the clock until the grid's display thread has started (its check-queue tick booked).
  bool Started(CoQZVentryGrid* g) {
    for (int i = 0; i < 200 && g->AutoEventCookie() == -1; ++i) {
      clock_.Advance(std::chrono::milliseconds(10));
      PumpMessages();
      qz::testing::WaitUntil([&] { return g->AutoEventCookie() != -1; }, std::chrono::milliseconds(20));
    }
    return g->AutoEventCookie() != -1;
  }

  // A new grid object (through its class, as the executive director makes it), created on the track; null
  // when either step fails. The stage destroys it at tear-down.
  qz::ComPtr<IQZDirector> CreatedGrid() {
    qz::ComPtr<IQZDirector> grid;
    if (FAILED(CoQZVentryGrid::CreateInstance(nullptr, IID_IQZDirector, grid.ReleaseAndGetVoidAddress()))) return nullptr;
    grids_.push_back(grid);
    if (FAILED(grid->Create(producer_.Get(), reinterpret_cast<IQZExecutiveDirector*>(producer_.Get()), kGridTrack,
                            const_cast<LPWSTR>(kGridProducerKey), TRUE))) {
      return nullptr;
    }
    return grid;
  }
  // The grid's act, made and queued as the executive director hands it its standing take; null on failure.
  CoQZVentryGrid* StartGrid(qz::ComPtr<IQZDirector>& grid) {
    grid = CreatedGrid();
    if (!grid) return nullptr;
    auto take = GridTake(12, 0, -1);
    if (!take || FAILED(grid->ProcessTake(take.Get()))) return nullptr;
    return static_cast<CoQZVentryGrid*>(grid.Get());
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
  Published<DirectorDouble> director_class_{CLSID_QZDirector};
  Published<CoQZRotationItem> rotation_item_class_{CLSID_QZRotationItem};
  qz::ComPtr<GridProducer> producer_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<IQZDiagnostics> diagnostics_;
  qz::ComPtr<ActFactoryDouble> act_factory_;
  qz::ComPtr<SceneFactoryDouble> scene_factory_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costume_factory_;
  qz::ComPtr<IQZDevice> card_;
  qz::ComPtr<qz::testing::TestEngineRoot> root_;
  qz::ComPtr<qz::testing::TestProducer> stage_producer_;
  qz::ComPtr<IQZStageManager> manager_;
  qz::ComPtr<IQZScheduleTesting> schedule_;  // the stage manager's scheduler
  qz::ComPtr<qz::testing::TestConnectionPool> pool_;
  qz::ComPtr<PagingScene> scene_;
  std::string file_;
  std::vector<qz::ComPtr<IQZDirector>> grids_;
  std::string stage_device_step_ = "the stage device";

 private:
  std::string failed_step_;
};

}  // namespace qz::testing
