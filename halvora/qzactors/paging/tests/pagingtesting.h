// What the paging actors' tests share: a stage of the shared doubles (stage surface that records fades, stage
// manager with its scheduler, take, act) around the act's real off-screen buffer on the virtual clock; a scene
// that gives its play time and duration; the storyboard factories and a property manager; recordsets of the
// real recordset table loaded from SQLite; and a recording cell, a cloneable actor that paints its box in a
// colour of its data row and keeps, for every copy, the row it was given, its stage rectangle at Build and how
// often it was drawn.
#pragma once

#include "halvora/testing/basictesting.h"
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "framework/qzdatetime.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/sandbox.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testtake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pagingtest {

constexpr LONG kTrack = 1;
constexpr RECT kStage{0, 0, 720, 480};
inline constexpr CLSID CLSID_RecordingCell = QZ_GUID("7E570030-0000-4000-8000-000000000001");

// ---- the recording cell ------------------------------------------------------------------------------------------

struct CellRecord {
  const void* copy = nullptr;  // which object
  LONG row = -1;               // the base row InitContent gave (-1: none)
  RECT built{};                // stage rectangle at Build
  RECT shown{};                // stage rectangle at the last Render (after its vectors placed it)
  int drawn = 0;               // Render calls
};

class RecordingCell : public qz::ComClass<RecordingCell, QZActorImpl, QZCloneableObjectImpl<RecordingCell>> {
 public:
  struct Journal {
    std::mutex mutex;
    std::vector<CellRecord> cells;  // one per copy given data, in the order of their InitContent
    int clones = 0;
    int fail_clone_at = 0;  // the n-th Clone (counting from 1) fails with E_FAIL; 0: none
  };
  static Journal& State() {
    static Journal journal;
    return journal;
  }
  static void ResetJournal() {
    std::lock_guard lock(State().mutex);
    State().cells.clear();
    State().clones = 0;
    State().fail_clone_at = 0;
  }
  static std::vector<CellRecord> Cells() {
    std::lock_guard lock(State().mutex);
    return State().cells;
  }
  // The colour of a row's box.
  static DWORD ColourOf(LONG row) {
    static const DWORD palette[] = {0xFFE04040, 0xFF40E040, 0xFF4040E0, 0xFFE0E040, 0xFFE040E0, 0xFF40E0E0};
    return palette[size_t(row) % 6];
  }

  const CLSID& GetObjectCLSID() const override { return CLSID_RecordingCell; }

  HRESULT Create(IQZScene* s, IQZActor* p, LONG id, tagQZCoordinateSystem cs, RECT* r, LONG seq, LPWSTR n) override {
    CQZMethodContext ctx(CLSID_RecordingCell, IID_IQZActor, u"Create");
    return CreateFrame(ctx, s, r, [&] { qz::ChainIfFailed(QZActorImpl::Create(s, p, id, cs, r, seq, n), ctx, u"Create"); });
  }
  HRESULT Destroy() override {
    CQZMethodContext ctx(CLSID_RecordingCell, IID_IQZActor, u"Destroy");
    return DestroyFrame(ctx, [] { return S_OK; });
  }
  HRESULT Clone(REFIID riid, void** ppInterface) override {
    {
      std::lock_guard lock(State().mutex);
      if (++State().clones == State().fail_clone_at) return E_FAIL;
    }
    return QZCloneableObjectImpl<RecordingCell>::Clone(riid, ppInterface);
  }
  HRESULT InitClone(RecordingCell* original) {
    HRESULT hr = QZActorImpl::InitClone(original);
    if (SUCCEEDED(hr)) m_dwStatus = AS_Created_e;
    return hr;
  }
  HRESULT InitContent(IQZTelePrompter* ds, LONG lBaseRow, LONG lMaxRows, FILETIME t) override {
    HRESULT hr = QZActorImpl::InitContent(ds, lBaseRow, lMaxRows, t);
    if (FAILED(hr)) return hr;
    row_ = lBaseRow;
    std::lock_guard lock(State().mutex);
    State().cells.push_back({this, lBaseRow, {}, {}, 0});
    return S_OK;
  }
  HRESULT Build(IQZGraphic*, FILETIME) override {
    if (m_dwStatus != AS_Created_e) return E_FAIL;
    RECT r{};
    HRESULT hr = GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &r);
    if (FAILED(hr)) return hr;
    m_dwStatus = AS_Built_e;
    Update([&](CellRecord& c) { c.built = r; });
    return S_OK;
  }
  HRESULT Render(IQZGraphic* g, FILETIME) override {
    if (m_dwStatus < AS_Built_e || !g) return E_FAIL;
    RECT r{};
    HRESULT hr = GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &r);
    if (SUCCEEDED(hr)) hr = g->Clear(r.left, r.top, r.right - r.left, r.bottom - r.top, ColourOf(row_ < 0 ? 0 : row_));
    Update([&](CellRecord& c) {
      ++c.drawn;
      c.shown = r;
    });
    return hr;
  }

 private:
  template <class F>
  void Update(F f) {
    std::lock_guard lock(State().mutex);
    for (auto& c : State().cells)
      if (c.copy == this) f(c);
  }
  LONG row_ = -1;
};

// ---- the scene -------------------------------------------------------------------------------------------------

class PagingScene : public qz::testing::SceneBase<PagingScene> {
 public:
  PagingScene(IQZAct* act, FILETIME play, LONG duration) : SceneBase(act), play_(play), duration_(duration) {}
  HRESULT GetPlayTime(FILETIME* p) override { return p ? (*p = play_, S_OK) : E_POINTER; }
  HRESULT GetDuration(LONG* p) override { return p ? (*p = duration_, S_OK) : E_POINTER; }
  HRESULT GetActorLeftResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActorRightResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActorTopResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActorBottomResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT ResizeActorLeft(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT ResizeActorRight(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT ResizeActorTop(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT ResizeActorBottom(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }

  FILETIME play_;
  LONG duration_;
};

// ---- recordsets ------------------------------------------------------------------------------------------------

// A recordset of the real table class loaded from a new SQLite database holding the statements given.
inline qz::ComPtr<IQZTelePrompter> LoadRows(const std::string& name, const std::string& sql, const char16_t* query) {
  const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / (name + "-sql");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "schema");
  std::ofstream(dir / "schema/0001_rows.sql", std::ios::binary) << sql;
  const std::string file = qz::testing::SandboxDir() + "/" + name + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  qz::ado::CreateOrUpgradeSiteDatabase(file, dir.string());
  qz::ComPtr<_Connection> connection;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
  qz::Bstr text(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file));
  EXPECT_EQ(S_OK, connection->Open(text, nullptr, nullptr, -1));
  qz::ComPtr<IQZTelePrompter> rows;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &rows, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, rows->LoadDBWithConn(connection.Get(), query));
  connection->Close();
  return rows;
}

// Whether the pixel is near white (each channel above 0xB0).
inline bool Whitish(DWORD v) { return ((v >> 16) & 0xFF) > 0xB0 && ((v >> 8) & 0xFF) > 0xB0 && (v & 0xFF) > 0xB0; }

// n rows of one integer column "id" (0 to n - 1).
inline qz::ComPtr<IQZTelePrompter> NumberRows(int n) {
  std::string sql = "CREATE TABLE numbers (id INTEGER PRIMARY KEY);\n";
  for (int i = 0; i < n; ++i) sql += "INSERT INTO numbers VALUES (" + std::to_string(i) + ");\n";
  return LoadRows("numbers" + std::to_string(n), sql, u"SELECT id FROM numbers ORDER BY id");
}

// ---- the stage -------------------------------------------------------------------------------------------------

class PagingTest : public ::testing::Test {
 public:
  static constexpr FILETIME kStart = qz::TicksToFileTime(133800000000000000ull);  // the virtual clock's start

  PagingTest() : use_clock_(clock_) {}

  void SetUp() override {
    qz::testing::StartFontEngine();
    RecordingCell::ResetJournal();
    ASSERT_EQ(S_OK, qz::testing::TestStageSurface::CreateObject(&surface_, qz::testing::TestStageSurface::kFade));
    ASSERT_EQ(S_OK, surface_->Create(kStage.right, kStage.bottom, nullptr));
    ASSERT_EQ(S_OK, qz::testing::TestStageManager::CreateObject(&manager_, 3));
    manager_->SetGlobalSurface(kTrack, surface_);
    ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take_, kTrack, 1));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes_));
    ASSERT_EQ(S_OK, qz::testing::TestActorFactory::CreateObject(
                        &factory_, [this](const qz::testing::TestActorFactory::Row& row, IQZActor** out) -> HRESULT {
                          const CLSID clsid = classes_.count(row.instance) ? classes_[row.instance] : CLSID_QZAText;
                          if (clsid == CLSID_RecordingCell) {
                            qz::ComPtr<RecordingCell> cell;
                            HRESULT hr = RecordingCell::CreateObject(&cell);
                            if (SUCCEEDED(hr)) hr = cell->QueryInterface(IID_IQZActor, reinterpret_cast<void**>(out));
                            return hr;
                          }
                          return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                                  reinterpret_cast<void**>(out));
                        }));
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    producer_->SetFactory(QZFID_Actor, factory_->GetUnknown());
    producer_->SetPropertyManager(properties_.Get());
    ASSERT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
    act_->SetProducer(producer_->GetUnknown());
    act_->SetRect(kStage);
    act_->SetTrack(kTrack);
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZOffScreenBuffer, &buffer_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, buffer_->Create(act_->GetUnknown(), 0, 0, kStage.right, kStage.bottom, 0));
    act_->SetBuffer(buffer_.Get());
    canvas_ = buffer_.As<IQZGraphic>();
    ASSERT_TRUE(canvas_);
  }

  void TearDown() override {
    for (auto& a : made_) a->Destroy();
    made_.clear();
    act_->SetBuffer(nullptr);
    buffer_->Destroy();
  }

  // The scene that paging actors are made in: play time and duration.
  void MakeScene(FILETIME play, LONG duration) {
    ASSERT_EQ(S_OK, PagingScene::CreateObject(&scene_, static_cast<IQZAct*>(act_.Get()), play, duration));
  }
  // A costume for node.
  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<qz::testing::TestCostume> c;
    ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(attributes)));
    costumes_->Add(node, c->GetUnknown());
    costumed_.insert(node);
  }
  // A template child of parentNode: class, rectangle (parent relative), sequence order (an empty costume unless
  // the node has one).
  void Child(LONG parentNode, LONG node, const CLSID& clsid, RECT rect, LONG order = 0) {
    if (!costumed_.count(node)) Costume(node, {});
    classes_[node] = clsid;
    factory_->AddRow(parentNode, qz::testing::TestActorFactory::Row{node, order, rect, u""});
  }
  // A paging actor of clsid for node, created in the scene (its template children come from the factory).
  qz::ComPtr<IQZActor> Make(const CLSID& clsid, LONG node, RECT rect, HRESULT expect = S_OK) {
    qz::ComPtr<IQZActor> a;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress()));
    if (!a) return a;
    const HRESULT hr = a->Create(scene_.Get(), nullptr, node, CS_ParentRelative_e, &rect, 0, nullptr);
    EXPECT_EQ(expect, hr) << Describe(qz::testing::TakeThreadItem());
    made_.push_back(a);
    return a;
  }

  bool LoggedCode(DWORD code) {
    for (const auto& r : logger_.Records())
      if (r.code == code) return true;
    return false;
  }

  qz::testing::TestScheduler& Scheduler() { return manager_->Scheduler(); }

  // Delivers every due event one at a time; after each synchronous one that was accepted, waits (real time,
  // at most 10 s) for its release. Checks that the track is free again after each. Returns how many went.
  int Settle() {
    int n = 0;
    for (;;) {
      const int before = Scheduler().Releases(kTrack);
      if (!Scheduler().DeliverNext()) break;
      ++n;
      const auto d = Scheduler().Deliveries().back();
      EXPECT_NE(static_cast<HRESULT>(0xC0040200), d.result) << "a delivery met a busy worker";
      if (IsSyncScheduleEventType(d.event.type) && d.result == S_OK) {
        EXPECT_TRUE(Scheduler().WaitForReleases(kTrack, before + 1)) << "no release of type " << d.event.type;
      }
      EXPECT_EQ(0, Scheduler().LockCount(kTrack));
    }
    return n;
  }
  // Moves the virtual clock to play + ms, then settles.
  int At(FILETIME play, int64_t ms) {
    const uint64_t target = qz::FileTimeToTicks(play) + uint64_t(ms) * 10000;
    const uint64_t now = clock_.WallTicks();
    if (target > now) clock_.Advance(std::chrono::milliseconds((target - now) / 10000));
    return Settle();
  }
  // The refresh events (type 4) the scheduler was given for play or later, as milliseconds after play.
  std::vector<int64_t> RefreshTimes(FILETIME play) {
    std::vector<int64_t> out;
    for (const auto& e : Scheduler().Scheduled())
      if (e.type == SET_SyncRefresh_e && e.target >= qz::FileTimeToTicks(play))
        out.push_back((int64_t(e.target) - int64_t(qz::FileTimeToTicks(play))) / 10000);
    return out;
  }

  qz::VirtualClock clock_{kStart};
  qz::ScopedTimeSource use_clock_;
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<qz::testing::TestStageSurface> surface_;
  qz::ComPtr<qz::testing::TestStageManager> manager_;
  qz::ComPtr<qz::testing::TestTake> take_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes_;
  qz::ComPtr<qz::testing::TestActorFactory> factory_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<qz::testing::TestAct> act_;
  qz::ComPtr<IQZOffScreenBuffer> buffer_;
  qz::ComPtr<IQZGraphic> canvas_;
  qz::ComPtr<PagingScene> scene_;
  std::map<LONG, CLSID> classes_;
  std::set<LONG> costumed_;
  std::vector<qz::ComPtr<IQZActor>> made_;
};

}  // namespace pagingtest
