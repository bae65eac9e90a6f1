// The take pipeline from a due screenplay row to the act's first presented frame: the row is read by the real
// screenplay reader at its poll, handed by the executive director to the director of its track, built into a
// real act by the act factory from the storyboard rows of a SQLite site database, queued with the stage
// manager's green room, cued and played on the stage device on the simulated display. The virtual clock is
// moved straight to the poll, held there until the act is cued, and then moved a heartbeat pulse at a time to
// the play time 100 ms on, as fast as the work allows, so only work counts. Its peer is what a user writes in
// place of the reader and the directors, doing the same work: it reads the due row with a query, loads its take's
// rows through a pooled connection, builds the act through the act factory, gives it its take and queues it, and
// runs the clock the same way to the same frame. Target: at most 2 times the peer.
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/guid.h"
#include "ddraw/display.h"
#include "framework/qzdatetime.h"
#include "idl/halvora.h"
#include "kernel/wait.h"
#include "qzschedule/qzscheduletesting.h"
#include "scratchstore.h"
#include "halvora/testing/storyboardfixture.h"
#include "testing/connectionpool.h"
#include "testing/fakelogger.h"
#include "halvora/testing/recordingscene.h"
#include "testing/registry.h"
#include "halvora/testing/testengineroot.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "halvora/testing/testtake.h"
#include "user/user.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char kKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\TakePipelineBench)";
constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\TakePipelineBench";
constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\BenchStage)";
constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\BenchStage";
constexpr LONG kAct = 31;
constexpr RECT kRect{40, 40, 240, 140};
constexpr DWORD kColour = 0xC81E3C;  // the act's background, "200 30 60"
constexpr uint64_t kMs = 10000;      // FILETIME ticks
constexpr uint64_t kPoll = 60000;    // the reader's retry interval, ms
constexpr uint64_t kLead = 100;      // ms from the row's becoming due (or the direct queueing) to its play time

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "takepipeline_bench: %s\n", what.c_str());
  std::abort();
}

std::string Dword(const char* name, DWORD value) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", value);
  return "\"" + std::string(name) + "\"=dword:" + hex + "\n";
}

// A monitor probe of a component's thread, asked on a thread of its own so that the benchmark waits for the
// answer with a real-time bound (the probe's own time-out runs on the clock the benchmark holds). The
// component's thread answers from its wait loop: once it has, what it was doing when asked is done. A thread
// that never answers ends the run: the world is no longer fit to measure.
class Probe {
 public:
  explicit Probe(qz::ComPtr<IQZMonitor> monitor) : monitor_(std::move(monitor)), thread_([this] { Run(); }) {}
  ~Probe() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void Ask(const char* who) {
    std::unique_lock lock(mutex_);
    const uint64_t asked = ++asked_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answered_ >= asked; }))
      Die(std::string(who) + " never answered");
    if (FAILED(result_)) Die(std::string(who) + " did not answer");
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || asked_ > answered_; });
      if (stopping_) return;
      const uint64_t serving = asked_;
      lock.unlock();
      LONG status = 0;
      DWORD elapsed = 0;
      const HRESULT hr = monitor_->QueryStatus(1, INFINITE, &status, &elapsed);
      lock.lock();
      answered_ = serving;
      result_ = hr;
      changed_.notify_all();
    }
  }

  qz::ComPtr<IQZMonitor> monitor_;
  std::mutex mutex_;
  std::condition_variable changed_;  // mutex_; a probe asked, answered, or the end
  uint64_t asked_ = 0;               // mutex_
  uint64_t answered_ = 0;            // mutex_
  HRESULT result_ = S_OK;            // mutex_; of the last answer
  bool stopping_ = false;            // mutex_
  std::thread thread_;
};

// The whole stage and pipeline, made once for the run.
struct World {
  World() {
    const std::string file = std::string(std::getenv("QZ_STATE_DIR")) + "/takepipeline.db";
    qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
    session = qz::ado::OpenSqliteSession(file, 5);
    for (const char16_t* sql :
         {u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind) VALUES (-5, NULL, 0)",
          u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, x1, y1, x2, "
          u"y2) VALUES (3100, -5, 1, 31, 'Bench', 40, 40, 240, 140)",
          u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, seq_order) VALUES "
          u"(3101, 3100, 2, 'S', 0)",
          u"INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES "
          u"(1, 3100, 'background-color', '200 30 60')",
          u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_take_rows', '@label varchar(255)', "
          u"'SELECT @label AS label;')"}) {
      session->ExecuteText(sql);
    }
    // The peer's screenplay: a table made as the screenplay is, out of the reader's sight (it would play the
    // peer's rows as well).
    const qz::ado::ExecResult made =
        session->ExecuteText(u"SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'screenplay'");
    if (made.sets.empty() || made.sets[0].rows.empty()) Die("no screenplay table");
    std::u16string create = made.sets[0].rows[0][0].AsText();
    const size_t name = create.find(u"screenplay");
    if (name == std::u16string::npos) Die("no screenplay table");
    session->ExecuteText(create.replace(name, 10, u"peer_screenplay"));
    session->ExecuteText(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, "
                         u"node_name) VALUES (3102, 3101, 3, '" + qz::GuidToString(qz::testing::CLSID_RowActor) + u"', 'A')");
    qz::testing::RegisterSqliteDsn(u"TakeBenchDB", file);

    const std::string key = kKeyText;
    const std::string director = qz::ToUtf8(qz::GuidToString(CLSID_QZDirector));
    const std::string rules = key + "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo";
    qz::testing::LoadRegistry(
        "[" + key + "\\Setworks\\Database]\n\"DSN\"=\"TakeBenchDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"\"\n"
        "[" + key + "\\Screen Play\\Database]\n\"DSN\"=\"TakeBenchDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"\"\n"
        "[" + key + "\\Screen Play]\n" + Dword("Retry Interval", kPoll / 60000) +
        "[" + key + "\\Directors\\Director]\n\"CLSID\"=\"" + director + "\"\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\" + director + "\\Implemented Categories\\" +
        qz::ToUtf8(qz::GuidToString(CATID_HalvoraObjects)) + "]\n"
        "[" + key + "\\Stage Manager\\Stage]\n\"Device\"=\"Stage\"\n"
        "[" + key + "\\Stage Manager\\GreenRoom]\n" + Dword("EndActDelay", 10) + Dword("CueInRange", 120000) +
        Dword("CuePollInterval", 100) + "[" + rules + "]\n"
        "[" + key + "\\Stage Manager\\Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n"
        "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF0000A0) + Dword("IsHideable", 0) +
        Dword("IsResizeable", 0) +
        "[" + kCardKeyText + "]\n" + Dword("DisplayModeWidth", 640) + Dword("DisplayModeHeight", 480) +
        Dword("TargetSurfaceWidth", 640) + Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
        "[" + kCardKeyText + "\\Surfaces\\global]\n" + Dword("Top", 0) + Dword("Left", 0) + Dword("Width", 640) +
        Dword("Height", 480) + Dword("Color", 0xFF0F0F0F));

    if (FAILED(CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                card.ReleaseAndGetVoidAddress())))
      Die("no stage device");
    std::u16string cardKey(kCardKey);
    if (FAILED(card->Initialize(cardKey.data(), nullptr))) Die("the stage device did not start");
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    qz::testing::TestEngineRoot::CreateObject(&root);
    root->Diagnostics()->AddObject(u"Stage", card.Get());

    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestPropertyManager::CreateObject(&properties);
    properties->Set(u"gen_starting_node", u"-5");
    producer->SetPropertyManager(properties.Get());
    producer->SetPool(pool.operator->());
    producer->SetHalvora(root.Get());
    const struct {
      CLSID clsid;
      LONG id;
    } factories[] = {{CLSID_QZCostumeFactory, QZFID_Costume},
                     {CLSID_QZActorFactory, QZFID_Actor},
                     {CLSID_QZSceneFactory, QZFID_Scene},
                     {CLSID_QZActFactory, QZFID_Act}};
    for (const auto& f : factories) {
      qz::ComPtr<IQZFactory2> factory;
      if (FAILED(CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZFactory2,
                                  factory.ReleaseAndGetVoidAddress())))
        Die("a factory was not made");
      producer->SetFactory(f.id, factory.Get());
      qz::ComPtr<IQZService> service = factory.As<IQZService>();
      if (FAILED(service->Create(static_cast<IQZServiceManager*>(producer.Get()), kKey)))
        Die("a factory did not load its rows");
      services.push_back(service);
      if (f.id == QZFID_Act) acts = factory;
    }

    if (FAILED(CoCreateInstance(CLSID_QZStageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStageManager4,
                                manager.ReleaseAndGetVoidAddress())) ||
        FAILED(manager->Create(producer.Get(), kKey)))
      Die("the stage manager was not made");
    producer->SetStageManager(manager.Get());
    qz::ComPtr<IQZDiagnostics> own;
    manager->QueryInterface(IID_IQZDiagnostics, own.ReleaseAndGetVoidAddress());
    if (!own || FAILED(own->GetObject(u"Scheduler", IID_IQZScheduleTesting, schedule.ReleaseAndGetVoidAddress())))
      Die("no scheduler");
    manager->QueryInterface(IID_IQZGreenRoom, green.ReleaseAndGetVoidAddress());
    qz::ComPtr<IQZMonitor> room;
    if (FAILED(own->GetObject(u"Green Room", IID_IQZMonitor, room.ReleaseAndGetVoidAddress())))
      Die("no green room");
    green_room = std::make_unique<Probe>(std::move(room));

    if (FAILED(CoCreateInstance(CLSID_QZExecutiveDirector, nullptr, CLSCTX_INPROC_SERVER, IID_IQZExecutiveDirector,
                                executive.ReleaseAndGetVoidAddress())))
      Die("no executive director");
    std::u16string key16(kKey);
    start = qz::WallTicks();  // the reader's first poll is at its start, the later ones every kPoll
    if (FAILED(executive->Create(producer.Get(), key16.data()))) Die("the executive director was not made");
    WaitForReader();
    Settle();
  }

  ~World() {
    green_room.reset();  // its thread ends while the green room is still there
    if (executive) executive->Destroy();
    if (manager) manager->Destroy();
    for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->Destroy();
    if (card) card->Destroy();
    if (root) root->Diagnostics()->ReleaseAllObjects();
  }

  // Until the screenplay reader's thread answers the monitor probe (real time, bounded). It answers from its
  // wait loop, after its first poll and after it armed its poll timer a retry interval from that poll's end:
  // the clock must not move before, or the timer's phase is no longer `start` and no later poll falls where
  // the benchmark moves the clock.
  void WaitForReader() {
    qz::ComPtr<IQZDiagnostics> registered;
    qz::ComPtr<IQZMonitor> reader;
    executive->QueryInterface(IID_IQZDiagnostics, registered.ReleaseAndGetVoidAddress());
    if (!registered || FAILED(registered->GetObject(u"ScreenPlay Reader", IID_IQZMonitor,
                                                     reader.ReleaseAndGetVoidAddress())))
      Die("no screenplay reader");
    Probe(std::move(reader)).Ask("the screenplay reader");
  }

  // Until the pool's connections are back and the scheduler's tracks are free (real time, bounded).
  void Settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      LONG busy = 0;
      if (schedule) {
        for (LONG track = 0; track <= 1; ++track) {
          LONG count = 0;
          schedule->GetLockCount(track, &count);
          busy += count;
        }
      }
      if ((busy == 0 && pool->Lent() == 0) || std::chrono::steady_clock::now() > limit) return;
      std::this_thread::yield();
    }
  }

  // One heartbeat pulse: the clock moves 6 ms, the scheduler's pass for it is awaited, and then the work the
  // pass started on track 1 (real time, bounded). A heartbeat still busy with the previous beat when the clock
  // moves starts its sleep from the new time, and no pass follows: the clock then moves on a millisecond at a
  // time until one does, so the run does not sit out the limit in real time.
  void Pulse() {
    ULONG passes = 0, after = 0;
    schedule->GetPassCount(&passes);
    clock.Advance(std::chrono::milliseconds(6));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    auto nudge = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    do {
      std::this_thread::yield();
      schedule->GetPassCount(&after);
      if (after == passes && std::chrono::steady_clock::now() >= nudge) {
        clock.Advance(std::chrono::milliseconds(1));
        nudge = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      }
    } while (after == passes && std::chrono::steady_clock::now() < limit);
    LONG locked = 0;
    do {
      schedule->GetLockCount(1, &locked);
      if (locked) std::this_thread::yield();
    } while (locked && std::chrono::steady_clock::now() < limit);
  }

  // Until the act is cued (real time, the clock held, bounded): its scene's cue is in the journal, and then the
  // green room's thread, which cues the act, has answered the probe, so the cue is over: the act's end, the
  // scene's refresh and the act's destruction are booked, and the clock may move. Not from the scene's cue on:
  // the act books its scene's refresh after cueing the scene, and the green room books the destruction after
  // the act's cue, so pulses run while the green room's thread (below normal priority) is held up there pass
  // the play time and the end, booked first, and the act ends without a frame. Asleep on the journal's
  // condition and the probe's answer, so the threads doing the work have the processor.
  bool WaitForCue() {
    if (!qz::testing::RecordingScene::WaitForEntry("3101:Cue", std::chrono::seconds(10))) return false;
    green_room->Ask("the green room");
    return true;
  }
  static bool Journaled(const std::string& entry) {
    for (const std::string& line : qz::testing::RecordingScene::Journal())
      if (line == entry) return true;
    return false;
  }

  // Pulses until a frame newer than `flips` shows the act's rectangle in its colour.
  bool RunToFrame(uint64_t flips) {
    auto& display = qz::ddraw::Display::Get();
    for (int pulse = 0; pulse < 2000; ++pulse) {
      if (display.FlipCount() > flips) {
        const qz::ddraw::Frame f = display.LastFrame();
        if ((f.At(kRect.left, kRect.top) & 0xFFFFFF) == kColour &&
            (f.At(kRect.right - 1, kRect.bottom - 1) & 0xFFFFFF) == kColour)
          return true;
      }
      Pulse();
    }
    return false;
  }

  // After a frame: the act's 100 ms run out, its end, and its destruction after the end-act delay (its scene
  // destroyed, then the rest of the green room's end of the act), the track free again. Also after a failed
  // iteration, so that the other benchmark starts from a world without the act and with an empty journal.
  void RunOut() {
    for (int pulse = 0; pulse < 500 && !Journaled("3101:Destroy"); ++pulse) {
      Pulse();
      if (pulse > 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    green_room->Ask("the green room");
    Settle();
    qz::testing::RecordingScene::Reset();
  }

  // The next row of track 1 after `after` in the peer's screenplay, read and played the way a user would
  // without the reader and the directors: its columns by query, its take's rows by its procedure on a pooled
  // connection, the act built, given its take and queued. False when a step fails.
  bool PlayNextRow(const std::u16string& after) {
    const qz::ado::ExecResult due = session->ExecuteText(
        u"SELECT ActID, Priority, Play_Time, Duration, Parameters FROM peer_screenplay WHERE Track = 1 AND "
        u"Play_Time > qz_datetime('" + after + u"') ORDER BY Play_Time LIMIT 1");
    if (due.sets.empty() || due.sets[0].rows.empty()) return false;
    const std::vector<qz::ado::DbValue>& row = due.sets[0].rows[0];
    const LONG act_id = static_cast<LONG>(row[0].AsInteger());
    const FILETIME play = row[2].kind() == qz::ado::DbValue::Kind::Date ? CQZDateTime(row[2].AsDate()).GetValue()
                                                                        : CQZDateTime(row[2].AsText()).GetValue();
    const LONG duration_ms = static_cast<LONG>(row[3].AsInteger() * 1000 / 30);  // thirtieths of a second

    qz::ComPtr<IUnknown> connection;
    LONG connection_id = 0;
    if (FAILED(pool->RequestConnection(u"TakeBenchDB", u"site", u"", &connection, &connection_id))) return false;
    qz::ComPtr<qz::testing::TestTake> take;
    qz::testing::TestTake::CreateObject(&take, 1, 1);
    take->Create(1, act_id, static_cast<LONG>(row[1].AsInteger()), play, duration_ms, nullptr);
    qz::ComPtr<IQZTelePrompter> table;
    qz::ComPtr<IQZAct> act;
    LONG rows = 0;
    const bool played =
        SUCCEEDED(CoCreateInstance(CLSID_QZTelePrompter, nullptr, CLSCTX_INPROC_SERVER, IID_IQZTelePrompter,
                                   table.ReleaseAndGetVoidAddress())) &&
        SUCCEEDED(table->Create()) && SUCCEEDED(table->LoadDBWithConn(connection.Get(), row[4].AsText().c_str())) &&
        SUCCEEDED(table->GetRowCount(&rows)) && rows > 0 &&
        SUCCEEDED(acts->CreateInstance(act_id, IID_IQZAct, act.ReleaseAndGetVoidAddress())) &&
        SUCCEEDED(act->ProcessTake(take.Get(), table.Get())) && SUCCEEDED(table->Destroy()) &&
        SUCCEEDED(green->Queue(act.Get()));
    connection = nullptr;
    pool->ReleaseConnection(connection_id);
    return played;
  }

  FILETIME At(uint64_t ticks) const { return qz::TicksToFileTime(ticks); }

  qz::VirtualClock clock{CQZDateTime(std::u16string_view(u"12/17/2026 18:00:00.000")).GetValue()};
  qz::ScopedTimeSource time{clock};
  qz::testing::ScopedFakeLogger logger;
  qz::testing::ScopedClass scene_class{CLSID_QZScene, &qz::testing::RecordingScene::Creator, {CATID_HalvoraSceneObjects}};
  qz::testing::ScopedClass actor_class{qz::testing::CLSID_RowActor, &qz::testing::RowActor::Creator<qz::testing::RowActor::kPlain>,
                                  {CATID_HalvoraActorObjects}};
  qz::testing::ScopedTestConnectionPool pool;
  std::unique_ptr<qz::ado::Session> session;
  qz::ComPtr<IQZDevice> card;
  qz::ComPtr<qz::testing::TestEngineRoot> root;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  std::vector<qz::ComPtr<IQZService>> services;
  qz::ComPtr<IQZFactory2> acts;
  qz::ComPtr<IQZStageManager4> manager;
  qz::ComPtr<IQZScheduleTesting> schedule;
  qz::ComPtr<IQZGreenRoom> green;
  qz::ComPtr<IQZExecutiveDirector> executive;
  std::unique_ptr<Probe> green_room;
  uint64_t start = 0;
};

std::unique_ptr<World> g_world;
World& TheWorld() {
  if (!g_world) g_world = std::make_unique<World>();
  return *g_world;
}

// A row read at the reader's next poll, playing kLead after it; the clock goes straight to the poll and is held
// there until the act is cued, then goes pulse by pulse to the act's first frame.
void BM_DueRowToFirstFrame(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t now = qz::WallTicks();
    const uint64_t poll = w.start + ((now - w.start) / (kPoll * kMs) + 1) * kPoll * kMs;  // the next one
    const std::u16string at = CQZDateTime(w.At(poll + kLead * kMs)).Format();
    w.session->ExecuteText(u"INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, "
                           u"Edit_ID, National_Local, Plot_ID, Alternate_ID, Paging) VALUES (1, 31, 1, qz_datetime('" +
                           at + u"'), 3, 'exec usp_take_rows ''row''', 0, 0, 0, 0, 0)");
    const uint64_t flips = qz::ddraw::Display::Get().FlipCount();
    state.ResumeTiming();
    w.clock.Advance(std::chrono::nanoseconds((poll - now) * 100));
    if (!w.WaitForCue()) {
      w.RunOut();
      state.SkipWithError("the act was never cued");
      break;
    }
    if (!w.RunToFrame(flips)) {
      w.RunOut();
      state.SkipWithError("the act never showed");
      break;
    }
    state.PauseTiming();
    w.RunOut();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DueRowToFirstFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a user writes in place of the reader and the directors, for the same row playing kLead after now: the
// due row read with a query, its take's rows loaded through a pooled connection (the take's own procedure),
// the act built by the act factory, given its take and queued; the clock held until it is cued, then pulse by
// pulse to its first frame.
void BM_DueRowToFirstFrame_Peer(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string now = CQZDateTime(w.At(qz::WallTicks())).Format();
    const std::u16string at = CQZDateTime(w.At(qz::WallTicks() + kLead * kMs)).Format();
    w.session->ExecuteText(u"INSERT INTO peer_screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, "
                           u"Edit_ID, National_Local, Plot_ID, Alternate_ID, Paging) VALUES (1, 31, 1, qz_datetime('" +
                           at + u"'), 3, 'exec usp_take_rows ''row''', 0, 0, 0, 0, 0)");
    const uint64_t flips = qz::ddraw::Display::Get().FlipCount();
    state.ResumeTiming();
    if (!w.PlayNextRow(now) || !w.WaitForCue()) {
      w.RunOut();
      state.SkipWithError("the act was never cued");
      break;
    }
    if (!w.RunToFrame(flips)) {
      w.RunOut();
      state.SkipWithError("the act never showed");
      break;
    }
    state.PauseTiming();
    w.RunOut();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DueRowToFirstFrame_Peer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "takepipeline", [] { g_world.reset(); });
}
