// The clock updater on a virtual clock (tick 156,250): the discipline's examples as one table, each row
// checking the clock calls made, the wall clock after the last command (a nudge run to its end) and the
// items logged; then the object: a command dropped while a nudge runs, settings re-read when the key changes,
// Destroy in the middle of a nudge, calls before Create, a grand-slam command that overruns, registration.
#include "coqzclockupdater.h"

#include "base/clock.h"
#include "base/utf.h"
#include "base/virtualclockadjustment.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "machinecontrol/machinecontrol.h"
#include "registry/registry.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/libraries.h"
#include "testing/wait.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The virtual wall clock starts at this count of 100 ns units, so WallGain can subtract it to get
// the time gained.
constexpr uint64_t kStart = 134100000000000000ull;  // a whole second, 2025-12-12
constexpr int64_t kSecond = 10000000;
// Brackets and the line end are part of the text, and callers cut it by position: kKey + 1 drops
// the opening bracket, and size() - 2 is the place just before the closing one.
constexpr char kKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\ClockUpdate]\n";

// Every setting at its default, so that a read logs nothing.
constexpr char kDefaults[] =
    "\"TimeAddAdj\"=dword:00000000\n\"TimeSubtractAdj\"=dword:00000000\n\"MaxSlewAmount (1ms)\"=dword:00000004\n"
    "\"MinSlewPeriod (1ms)\"=dword:00000020\n\"AdjustCutoff (1ms)\"=dword:00000001\n"
    "\"NudgeCutoff (1s)\"=dword:00000019\n\"SlamCutoff (1s)\"=dword:00000258\n\"ControlClock\"=dword:00000000\n"
    "\"RestoreIncrement\"=dword:00000001\n\"SlamEnabled\"=dword:00000001\n\"NudgeTimeSpan\"=dword:00000032\n"
    "\"OptimumSlewFactor\"=dword:00000002\n\"MaxAcceptVariation\"=dword:0000000a\n\"LogClockCommands\"=dword:00000000\n";

using qz::testing::MultiSz;

using qz::testing::RegisterLibrary;
using qz::testing::WaitUntil;  // in real time: the worker runs on its own

// A clock command with chosen times.
class TestClockCmd : public qz::ComClass<TestClockCmd, IQZClockUpdateCmd> {
 public:
  HRESULT Run() override { return S_OK; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT put_Time(DATE) override { return E_NOTIMPL; }
  HRESULT get_Time(DATE*) override { return E_NOTIMPL; }
  HRESULT GetNewTime(FILETIME* pftNew) override {
    *pftNew = qz::TicksToFileTime(new_time);
    return S_OK;
  }
  HRESULT GetCreateTime(FILETIME* pftCreate) override {
    *pftCreate = qz::TicksToFileTime(create_time);
    return S_OK;
  }
  // The tests write both times straight into these fields as 100 ns counts; the updater reads them
  // back through GetNewTime and GetCreateTime.
  uint64_t new_time = 0;
  uint64_t create_time = 0;
};

// Runs a real updater, with its own worker thread, on a clock that moves only when a test advances
// it. A test calls Start, hands over differences with Send or Apply, then compares the logged
// clock calls, the wall clock and the logged items.
class ClockUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLibrary("QZCmd1");
    dir_ = qz::testing::SandboxDir() + "/clock";
    // Later checks ask whether the files "down" and "up" exist, so leftovers of an earlier run
    // must go first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Names the two programs that the grand-slam settings in these tests run. Start deletes only
    // the ClockUpdate key, so this list stays in force for the whole test.
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n\"ExecAllow\"=" +
        MultiSz({"/usr/bin/touch", "/usr/bin/sleep"}) + "\n");
    // Read here, after the members have put the virtual clock in place, so that it belongs to the
    // same time source as the later readings.
    mono_ = qz::MonotonicNanos();
  }
  void TearDown() override {
    // A test that calls Destroy itself also clears updater_, so that it is not destroyed a second
    // time here.
    if (updater_) {
      EXPECT_EQ(S_OK, updater_->Destroy());
    }
    updater_ = nullptr;
  }

  // A fresh updater over the default settings and the row's own lines.
  void Start(const std::string& settings) {
    // The first line becomes "[-HKEY_...]" and deletes the key, so no value of an earlier row
    // survives. The row's lines come after the defaults, so a setting named in both ends up with
    // the row's value.
    qz::testing::LoadRegistry(std::string("[-") + (kKey + 1) + kKey + kDefaults + settings);
    ASSERT_EQ(S_OK, CoQZClockUpdater::CreateObject(&updater_));
    ASSERT_EQ(S_OK, updater_->Create(nullptr));
  }

  HRESULT Send(int64_t difference) {
    qz::ComPtr<TestClockCmd> cmd;
    EXPECT_EQ(S_OK, TestClockCmd::CreateObject(&cmd));
    cmd->create_time = qz::WallTicks();
    // The sum is signed so that a negative difference works: -kSecond gives a new time one second
    // before the creation time. Both times come from one reading of the clock, which makes the
    // difference exact.
    cmd->new_time = static_cast<uint64_t>(static_cast<int64_t>(cmd->create_time) + difference);
    return updater_->SetTime(cmd.Get());
  }

  // The worker has started a nudge and armed its end (its last call reads the tick again).
  bool NudgeArmed() {
    // One copy of the call log is used for the whole test below, because the worker may add to it
    // meanwhile.
    const auto calls = qz::VirtualClockCalls();
    // The state is needed as well as the calls: with ControlClock 1 the call that ends a nudge
    // also finishes with "disabled=0". The size check keeps the index of the last but one call in
    // range.
    return updater_->ActionState() == qz::clockupdater::kNudging && calls.size() >= 2 &&
           calls.back() == "GetSystemTimeAdjustment" && calls[calls.size() - 2].ends_with("disabled=0");
  }

  // Sends a command and lets it run to its end: a nudge runs until the wall clock reaches its end.
  void Apply(int64_t difference) {
    ASSERT_EQ(S_OK, Send(difference));
    // A command that is set at once or refused finishes in real time. A nudge waits for the
    // virtual clock and would stay pending until Advance is called, hence the two ways out.
    ASSERT_TRUE(WaitUntil([&] { return !updater_->CommandPending() || NudgeArmed(); }));
    if (updater_->CommandPending()) {
      // The end is a wall time, and the wall clock runs at the adjusted rate during the nudge, so
      // the distance must be converted before the clock is advanced. For 2 s, 1,600 ticks of
      // 168,750 are 27 s on the wall clock but pass in 25 s of monotonic time.
      const uint64_t ahead = updater_->NudgeEnd() - qz::WallTicks();
      clock_.Advance(std::chrono::nanoseconds(qz::MonotonicNanosForWallTicks(ahead)));
      ASSERT_TRUE(WaitUntil([&] { return !updater_->CommandPending(); }));
    }
  }

  // The changing calls made so far (the queries left out; a set time by its name only).
  static std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (const std::string& call : qz::VirtualClockCalls()) {
      if (call.starts_with("GetSystemTimeAdjustment")) continue;
      // The space after the name matters: without it SetSystemTimeAdjustment would match too and
      // lose its figures. The time itself is dropped because it depends on when the worker made
      // the call.
      out.push_back(call.starts_with("SetSystemTime ") ? "SetSystemTime" : call);
    }
    return out;
  }

  // The wall clock against the monotonic clock since the test began.
  int64_t WallGain() {
    // Wall ticks are 100 ns, so the nanoseconds are divided by 100. An undisturbed clock gives 0;
    // 25 s of monotonic time with 27 s on the wall gives 20,000,000.
    return static_cast<int64_t>(qz::WallTicks() - kStart) - static_cast<int64_t>((qz::MonotonicNanos() - mono_) / 100);
  }

  std::vector<qz::testing::ItemRecord> Items() {
    std::vector<qz::testing::ItemRecord> out;
    for (const auto& item : logger_.Items()) out.push_back(qz::testing::ReadItem(item.As<IQZErrorInfo>().Get()));
    return out;
  }
  // Keeps the order of the log and any repeats; the order of the watched codes has no effect.
  // Other items are left out, so a test states only the codes it cares about.
  std::vector<DWORD> Codes(std::initializer_list<DWORD> watched) {
    std::vector<DWORD> out;
    for (const auto& item : Items()) {
      if (std::find(watched.begin(), watched.end(), item.code) != watched.end()) out.push_back(item.code);
    }
    return out;
  }
  // Gives the earliest item with the code, even when later ones exist; count with Codes where
  // repeats matter.
  std::optional<qz::testing::ItemRecord> Find(DWORD code) {
    for (const auto& item : Items())
      if (item.code == code) return item;
    return std::nullopt;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::VirtualClock clock_{qz::TicksToFileTime(kStart)};
  // Refers to clock_, so it must be declared after it: members are destroyed in reverse order, and
  // the time source is then withdrawn before the clock goes away.
  qz::ScopedTimeSource use_{clock_};
  qz::ComPtr<CoQZClockUpdater> updater_;
  std::string dir_;
  uint64_t mono_ = 0;
};

// Expected both when the settings rule a command out and when one of its times is past the
// calendar.
constexpr DWORD kRefused = 0xC000100D;
// Expected when a setting is absent from the key, which is why kDefaults spells out its values.
constexpr DWORD kMissingValue = 0xC0001008;

// Each row gets its own updater, since the decision depends on the commands before it: a first
// negative or slam-size command is rejected under the default settings, and a consistent second
// one is carried out.
TEST_F(ClockUpdater, DisciplineExamplesOnTheVirtualClock) {
  const std::string commands = "\"GrandSlamShutdownCommands\"=" +
                               MultiSz({"/usr/bin/touch " + dir_ + "/down"}) + "\n\"GrandSlamStartupCommands\"=" +
                               MultiSz({"/usr/bin/touch " + dir_ + "/up"}) + "\n";
  // Here the two values exist but list no commands, and the slam goes ahead. The last row leaves
  // them out altogether and expects kMissingValue and an untouched clock instead.
  const std::string empty_lists = "\"GrandSlamShutdownCommands\"=hex(7):00,00\n\"GrandSlamStartupCommands\"=hex(7):00,00\n";
  const std::string enable = "SetSystemTimeAdjustment adjustment=";
  // 156,250 is the tick itself, that is 15.625 ms in 100 ns units, so the clock is back at its
  // normal rate once the nudge is over.
  const std::string disable = "SetSystemTimeAdjustment adjustment=156250 disabled=1";
  // The enabled adjustment is the tick plus the slew: 20,000,000 / 1,600 = 12,500 gives 168,750,
  // and -21,000,000 / 1,600 = -13,125 gives 143,125. Fractions are cut off, so 3 s over 3,072
  // ticks slews 9,765 per tick and gains 29,998,080, slightly under 3 s. Differences, gain,
  // remaining and requested are all in 100 ns units.
  struct Row {
    const char* what;
    std::string settings;
    std::vector<int64_t> differences;
    std::vector<std::string> changes;
    int64_t wall_gain;
    std::vector<DWORD> codes;
    LONG state;
    int64_t remaining;
    int64_t requested;  // the previous requested adjustment afterwards
    bool held_elsewhere;
  } rows[] = {
      {"mode A: 2 s slews 12,500 per tick for 1,600 ticks", "", {2 * kSecond},
       {enable + "168750 disabled=0", disable}, 2 * kSecond, {0x40003040, 0x4000308B}, 0, 0, 2 * kSecond, false},
      {"mode A: 5 s is set at once", "", {5 * kSecond}, {"SetSystemTime"}, 5 * kSecond, {0x4000308C}, 2, 0, 5 * kSecond, false},
      {"mode A: 700 s after a consistent command is a grand slam", commands, {700 * kSecond, 7005 * kSecond / 10},
       {"SetSystemTime"}, 7005 * kSecond / 10, {0x80003095, 0x80003095, 0x4000308D}, 3, 0, 7005 * kSecond / 10, false},
      {"mode A: ControlClock 1 leaves the adjustment enabled at the tick", "\"ControlClock\"=dword:00000001\n",
       {2 * kSecond}, {enable + "168750 disabled=0", enable + "156250 disabled=0"}, 2 * kSecond,
       {0x40003040, 0x4000308B}, 0, 0, 2 * kSecond, false},
      {"mode B: 3 s nudges 9,765 per tick for 3,072 ticks", "\"SlamEnabled\"=dword:00000000\n", {3 * kSecond},
       {enable + "166015 disabled=0", disable}, 3072 * 9765, {0x40003040, 0x4000308B}, 0, 0, 3 * kSecond, false},
      {"mode B: 10 s is limited to the span, the rest remembered", "\"SlamEnabled\"=dword:00000000\n",
       {10 * kSecond}, {enable + "175781 disabled=0", disable}, 62499200, {0x4000308A, 0x40003040, 0x4000308B}, 0,
       37500800, 10 * kSecond, false},
      {"mode B: NudgeCutoff seconds exactly is a grand slam",
       "\"SlamEnabled\"=dword:00000000\n\"MaxAcceptVariation\"=dword:00000064\n" + empty_lists, {25 * kSecond},
       {"SetSystemTime"}, 25 * kSecond, {0x80003095, 0x4000308D}, 3, 0, 25 * kSecond, false},
      {"the first negative command is rejected, a consistent second slows the clock", "",
       {-2 * kSecond, -21 * kSecond / 10}, {enable + "143125 disabled=0", disable}, -21 * kSecond / 10,
       {0x80003094, 0x80003094, 0x40003040, 0x4000308B}, 0, 0, -21 * kSecond / 10, false},
      {"the first slam-size command is rejected", "", {700 * kSecond}, {}, 0, {0x80003095}, 0, 0, 700 * kSecond, false},
      {"dead band: 1.5 ms is left alone", "\"LogClockCommands\"=dword:00000001\n", {15000}, {}, 0, {0x40003089}, 0,
       0, 15000, false},
      {"busy: another program's adjustment refuses the command", "", {2 * kSecond}, {}, 0, {0x80003049}, 0, 0, 0, true},
      {"NudgeCutoff 430 refuses every command", "\"NudgeCutoff (1s)\"=dword:000001ae\n", {2 * kSecond, 5 * kSecond},
       {}, 0, {kRefused, kRefused}, 0, 0, 0, false},
      {"NudgeTimeSpan 430 refuses every command", "\"NudgeTimeSpan\"=dword:000001ae\n", {2 * kSecond}, {}, 0,
       {kRefused}, 0, 0, 0, false},
      {"MaxSlewAmount 0 refuses every command", "\"MaxSlewAmount (1ms)\"=dword:00000000\n", {2 * kSecond}, {}, 0,
       {kRefused}, 0, 0, 0, false},
      {"a slew faster than the clock runs refuses the command",
       "\"MaxSlewAmount (1ms)\"=dword:00000040\n\"MinSlewPeriod (1ms)\"=dword:00000020\n", {-30 * kSecond, -30 * kSecond},
       {}, 0, {0x80003094, 0x80003094, kRefused}, 0, 0, -30 * kSecond, false},
      {"a grand slam without shutdown commands leaves the clock",
       "\"SlamEnabled\"=dword:00000000\n\"MaxAcceptVariation\"=dword:00000064\n", {30 * kSecond}, {}, 0,
       {0x80003095, kMissingValue}, 3, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Start(row.settings);
    // 160,000 differs from the tick and stands for an adjustment made by someone else; 0 means
    // nobody holds one.
    qz::SetVirtualAdjustmentHeldElsewhere(row.held_elsewhere ? 160000 : 0);
    // The counts are taken after Start, so calls and items from earlier rows and from creating
    // this updater are not held against the row.
    const size_t changes_before = Changes().size();
    const int64_t gain_before = WallGain();
    const size_t items_before = logger_.Items().size();
    for (int64_t difference : row.differences) Apply(difference);
    std::vector<std::string> changes = Changes();
    // The minimum keeps the erased range inside the vector should the log be shorter than before.
    changes.erase(changes.begin(), changes.begin() + static_cast<long>(std::min(changes_before, changes.size())));
    EXPECT_EQ(changes, row.changes);
    // A set time is written to the millisecond.
    const bool set = std::find(row.changes.begin(), row.changes.end(), "SetSystemTime") != row.changes.end();
    // A nudge must match to the last 100 ns. One millisecond is 10,000 units, so a set time that
    // loses its fraction can be off by at most 9,999.
    EXPECT_NEAR(static_cast<double>(WallGain() - gain_before), static_cast<double>(row.wall_gain), set ? 9999 : 0);
    std::vector<DWORD> codes;
    const auto items = Items();
    for (size_t i = items_before; i < items.size(); ++i) {
      static constexpr DWORD kWatched[] = {0x40003040, 0x4000308A, 0x4000308B, 0x4000308C, 0x4000308D, 0x80003094,
                                           0x80003095, 0x80003049, 0x40003089, kRefused, kMissingValue};
      if (std::find(std::begin(kWatched), std::end(kWatched), items[i].code) != std::end(kWatched)) {
        codes.push_back(items[i].code);
      }
    }
    EXPECT_EQ(codes, row.codes);
    EXPECT_EQ(updater_->ActionState(), row.state);
    EXPECT_EQ(updater_->PreviousRemainingAdjustment(), row.remaining);
    EXPECT_EQ(updater_->PreviousRequestedAdjustment(), row.requested);
    // The calls and items were collected above, so whatever Destroy adds does not count for this
    // row. Clearing the pointer lets Start create the next updater and keeps TearDown from a
    // second Destroy.
    ASSERT_EQ(S_OK, updater_->Destroy());
    updater_ = nullptr;
    // Cleared after each row, or the rows after the busy one would be refused too.
    qz::SetVirtualAdjustmentHeldElsewhere(0);
  }
  // The grand slam ran its commands around the set.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/down"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/up"));
}

// At most 4 ms per 32 ms is an eighth of the tick: 156,250 / 8 = 19,531.25, cut to 19,531. The
// span of 50 s holds 3,200 ticks, so one nudge covers 62,499,200 of the 100,000,000 asked for and
// leaves 37,500,800.
TEST_F(ClockUpdater, ReportsCarryTheFiguresOfTheDecision) {
  Start("\"SlamEnabled\"=dword:00000000\n");
  Apply(10 * kSecond);
  const auto limited = Find(0x4000308A);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->Param(u"Total Difference(100ns)"), u"100000000");
  EXPECT_EQ(limited->Param(u"Difference for this Nudge(100ns)"), u"62499200");
  EXPECT_EQ(limited->Param(u"Remaining Difference(100ns)"), u"37500800");
  const auto started = Find(0x40003040);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Param(u"SlewAmount"), u"19531");
  EXPECT_EQ(started->Param(u"Ticks"), u"3200");
  // The next command's acceptance counts from the remainder: -20 s is refused.
  Apply(-20 * kSecond);
  const auto negative = Find(0x80003094);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->Param(u"Accepted"), u"false");
  EXPECT_EQ(negative->Param(u"Previous Remaining Adjustment(100ns)"), u"37500800");
}

// A dropped command is not a failure: SetTime returns S_OK and leaves a warning as the thread's
// error item, which is the caller's sign that nothing was done.
TEST_F(ClockUpdater, CommandsArrivingDuringANudgeAreDropped) {
  Start("");
  ASSERT_EQ(S_OK, Send(2 * kSecond));
  ASSERT_TRUE(WaitUntil([&] { return NudgeArmed(); }));
  for (int64_t difference : {3 * kSecond, -kSecond}) {
    // Clears the thread's item first, so that the one taken below can only come from this Send.
    qz::DiscardErrorInfo();
    EXPECT_EQ(S_OK, Send(difference));
    const qz::testing::ItemRecord warning = qz::testing::TakeThreadItem();
    EXPECT_EQ(warning.code, 0x80003049u);
    EXPECT_EQ(warning.hr, S_OK);
    EXPECT_EQ(warning.category, 3);
  }
  // The nudge lasts 1,600 ticks of 15.625 ms, which is 25 s of monotonic time.
  clock_.Advance(25s);
  ASSERT_TRUE(WaitUntil([&] { return !updater_->CommandPending(); }));
  EXPECT_EQ(WallGain(), 2 * kSecond);  // the dropped commands did nothing
  EXPECT_EQ(updater_->PreviousRequestedAdjustment(), 2 * kSecond);
  // The next command after the nudge is taken.
  Apply(5 * kSecond);
  EXPECT_EQ(updater_->ActionState(), qz::clockupdater::kSet);
}

TEST_F(ClockUpdater, ChangedSettingsAreReadAgain) {
  Start("");
  qz::testing::LoadRegistry(std::string(kKey) + "\"NudgeCutoff (1s)\"=dword:000001ae\n\"MaxAcceptVariation\"=dword:00000096\n");
  // MaxAcceptVariation 150 is outside its range, so reading it logs this item. That makes it the
  // signal that the worker has read the changed key; the default of 10 is used in its place.
  ASSERT_TRUE(WaitUntil([&] { return Find(0x40001088).has_value(); }));
  const auto kept = Find(0x40001088);
  EXPECT_EQ(kept->Param(u"Value"), u"150");
  EXPECT_EQ(kept->Param(u"Default Value"), u"10");
  Apply(2 * kSecond);
  // NudgeCutoff is now 430, so the command is refused and no nudge starts.
  EXPECT_EQ(Codes({kRefused, 0x40003040}), std::vector<DWORD>{kRefused});
  // The notification was armed again after each read, and a change in a key below counts as well.
  qz::testing::LoadRegistry(std::string(kKey) + "\"NudgeCutoff (1s)\"=dword:00000019\n\"MaxAcceptVariation\"=dword:00000000\n");
  // The value 0 is out of range too, so each further read adds one more item and the count shows
  // how many reads have taken place.
  ASSERT_TRUE(WaitUntil([&] { return Codes({0x40001088}).size() == 2; }));
  // The insertion before the closing bracket and line end names a subkey. The out-of-range 0 is
  // still in the key above, so a read caused by the subkey logs the item a third time.
  qz::testing::LoadRegistry(std::string(kKey).insert(std::string(kKey).size() - 2, "\\Below") + "\"x\"=dword:00000001\n");
  ASSERT_TRUE(WaitUntil([&] { return Codes({0x40001088}).size() == 3; }));
  Apply(2 * kSecond);
  EXPECT_EQ(Codes({kRefused, 0x40003040}), (std::vector<DWORD>{kRefused, 0x40003040}));
}

TEST_F(ClockUpdater, DestroyInTheMiddleOfANudgeDisablesTheAdjustment) {
  Start("");
  ASSERT_EQ(S_OK, Send(2 * kSecond));
  ASSERT_TRUE(WaitUntil([&] { return NudgeArmed(); }));
  // 10 s hold 640 ticks, and 640 x 12,500 = 8,000,000, the gain checked below. What is left of the
  // 2 s is not applied.
  clock_.Advance(10s);  // 0.8 s of the 2 s applied
  ASSERT_EQ(S_OK, updater_->Destroy());
  updater_ = nullptr;
  EXPECT_EQ(Changes(), (std::vector<std::string>{"SetSystemTimeAdjustment adjustment=168750 disabled=0",
                                                 "SetSystemTimeAdjustment adjustment=156250 disabled=1",
                                                 "SetSystemTimeAdjustment adjustment=156250 disabled=1"}));
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  // Asks the clock itself after the updater is gone, as an adjustment left enabled would keep the
  // clock running fast.
  ASSERT_TRUE(GetSystemTimeAdjustment(&adjustment, &increment, &disabled));
  EXPECT_TRUE(disabled);
  EXPECT_EQ(WallGain(), 8000000);
  EXPECT_EQ(Codes({0x4000308B, 0x40003042}), (std::vector<DWORD>{0x4000308B, 0x40003042}));
}

TEST_F(ClockUpdater, CallsOutsideTheContract) {
  ASSERT_EQ(S_OK, CoQZClockUpdater::CreateObject(&updater_));
  qz::ComPtr<TestClockCmd> cmd;
  ASSERT_EQ(S_OK, TestClockCmd::CreateObject(&cmd));
  // Both cases run before Create. The null command still gives E_POINTER, so the pointer is
  // checked before the state.
  struct Case {
    const char* what;
    IQZClockUpdateCmd* command;
    HRESULT hr;
    DWORD code;
  } cases[] = {
      {"before Create", cmd.Get(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), 0xC0001017},
      {"a null command", nullptr, E_POINTER, 0xC000100E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(updater_->SetTime(c.command), c.hr);
    EXPECT_EQ(qz::testing::TakeThreadItem().code, c.code);
  }
  // The settings key is fixed, whatever Create is given; a second Create needs a Destroy first.
  qz::testing::LoadRegistry(std::string("[-") + (kKey + 1) + kKey + kDefaults);
  std::u16string other = u"SOFTWARE\\Elsewhere";
  ASSERT_EQ(S_OK, updater_->Create(other.data()));
  // Had Create read the key it was given, the settings would be absent there and logged as
  // missing.
  EXPECT_EQ(Codes({kMissingValue}), std::vector<DWORD>{});
  EXPECT_EQ(updater_->Create(nullptr), static_cast<HRESULT>(0xC0040400));
  qz::DiscardErrorInfo();
}

TEST_F(ClockUpdater, TimesPastTheCalendarAreRefusedAndTheNextCommandIsApplied) {
  Start("");
  const uint64_t now = qz::WallTicks();
  // The values cover both sides of the sign bit: 0x8000000000000000 is negative when read as
  // signed, while 0x7FFFFFFFFFFFFFFF is positive but far beyond the year 9999. Each of the two
  // times is tried with the other one valid.
  struct Case {
    uint64_t new_time, create_time;
  } cases[] = {{0x8000000000000000ull, now}, {0x7FFFFFFFFFFFFFFFull, now}, {0xFFFFFFFFFFFFFFFFull, now},
               {now, 0x8000000000000000ull}, {now, 0xFFFFFFFFFFFFFFFFull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_time);
    qz::ComPtr<TestClockCmd> cmd;
    ASSERT_EQ(S_OK, TestClockCmd::CreateObject(&cmd));
    cmd->new_time = c.new_time;
    cmd->create_time = c.create_time;
    EXPECT_EQ(updater_->SetTime(cmd.Get()), E_INVALIDARG);
    EXPECT_EQ(qz::testing::TakeThreadItem().code, kRefused);
    // The refusal happens inside SetTime; nothing is left for the worker, so the next command is
    // not dropped as busy.
    EXPECT_FALSE(updater_->CommandPending());
  }
  EXPECT_EQ(Changes(), std::vector<std::string>{});
  Apply(5 * kSecond);
  EXPECT_EQ(Changes(), std::vector<std::string>{"SetSystemTime"});
}

TEST_F(ClockUpdater, AnOverrunningShutdownCommandStopsTheGrandSlam) {
  // 60 s is above NudgeCutoff, so with SlamEnabled 0 it is a grand slam, and MaxAcceptVariation
  // 100 lets the first command through. The sleep takes 3 s of real time while the limit runs on
  // the virtual clock, so the command is still running when the limit passes.
  Start("\"SlamEnabled\"=dword:00000000\n\"MaxAcceptVariation\"=dword:00000064\n\"GrandSlamShutdownCommands\"=" +
        MultiSz({"/usr/bin/sleep 3"}) + "\n\"GrandSlamStartupCommands\"=" + MultiSz({"/usr/bin/touch " + dir_ + "/up"}) +
        "\n");
  ASSERT_EQ(S_OK, Send(60 * kSecond));
  // Advancing earlier would let the worker start its wait from the later time, and nothing would
  // then move the clock to the end of that wait.
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));  // the worker waits for the command
  clock_.Advance(30s);
  ASSERT_TRUE(WaitUntil([&] { return !updater_->CommandPending(); }));
  const auto timeout = Find(0xC0001053);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->hr, static_cast<HRESULT>(0xC0040600));
  EXPECT_EQ(Changes(), std::vector<std::string>{});  // the clock was not set
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/up"));
  EXPECT_EQ(updater_->PreviousRequestedAdjustment(), 0);
}

TEST_F(ClockUpdater, RegisteredAsTheOneObjectOfTheProcess) {
  RegisterLibrary("QZClockUpdater");
  EXPECT_EQ(qz::testing::ClassesValue(u"Transvyn.QZClockUpdater\\CurVer"), u"Transvyn.QZClockUpdater.1");
  EXPECT_EQ(qz::testing::ClassesValue(u"CLSID\\{DABB6021-1998-11D1-B9E5-00805FCD9693}\\InprocServer32",
                                      u"ThreadingModel"),
            u"Free");
  EXPECT_TRUE(qz::testing::HasClassesKey(u"CLSID\\{DABB6021-1998-11D1-B9E5-00805FCD9693}\\Implemented Categories\\"
                                         u"{DABBFF00-1998-11D1-B9E5-00805FCD9693}"));
  qz::ComPtr<IQZClockUpdater> first, second;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZClockUpdater, &first, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZClockUpdater, &second, CLSCTX_INPROC_SERVER));
  // The same pointer twice shows that the class hands every caller one shared object.
  EXPECT_EQ(first.Get(), second.Get());
  qz::ComPtr<CoQZClockUpdater> outer;
  ASSERT_EQ(S_OK, CoQZClockUpdater::CreateObject(&outer));
  IUnknown* aggregated = nullptr;
  // Asks for IID_IUnknown, the only interface COM allows when an outer object is given, so the
  // refusal can only be about aggregation.
  EXPECT_EQ(CoCreateInstance(CLSID_QZClockUpdater, outer->GetUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
}

}  // namespace
