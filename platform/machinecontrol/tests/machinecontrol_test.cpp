// Machine control through the recording backend: what a restart and a time zone become, the zone file that
// a real reader understands, and the real backend's refusal inside the test sandbox. The system clock on a
// virtual clock (rate, steps, timers, switches), recorded, and refused for real.
#include "machinecontrol/machinecontrol.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/virtualclockadjustment.h"
#include "com/timeconv.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TIME_ZONE_INFORMATION Zone(LONG bias, const char16_t* standard, const char16_t* daylight, WORD std_month,
                           WORD dst_month) {
  TIME_ZONE_INFORMATION tzi{};
  tzi.Bias = bias;
  std::char_traits<char16_t>::copy(tzi.StandardName, standard, std::char_traits<char16_t>::length(standard));
  std::char_traits<char16_t>::copy(tzi.DaylightName, daylight, std::char_traits<char16_t>::length(daylight));
  tzi.StandardDate = SYSTEMTIME{0, std_month, 0, 5, 3, 0, 0, 0};
  tzi.DaylightDate = SYSTEMTIME{0, dst_month, 0, 5, 2, 0, 0, 0};
  tzi.DaylightBias = -60;
  return tzi;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecordingBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = qz::testing::SandboxDir() + "/machine.log";
    std::remove(record_.c_str());
    setenv("QZ_MACHINE_CONTROL", ("record:" + record_).c_str(), 1);
  }
  void TearDown() override { unsetenv("QZ_MACHINE_CONTROL"); }
  std::string record_;
};

TEST(PosixZoneText, RecordsBecomePosixRules) {
  struct Case {
    TIME_ZONE_INFORMATION tzi;
    std::string expected;
  } cases[] = {
      {Zone(-60, u"W. Europe Standard Time", u"W. Europe Daylight Time", 10, 3),
       "<WEuropeStandardTime>-1<WEuropeDaylightTime>-2,M3.5.0/2:00:00,M10.5.0/3:00:00"},
      {Zone(300, u"EST", u"EDT", 0, 0), "<EST>5"},
      {Zone(-330, u"India", u"", 0, 4), "<India>-5:30"},
      {Zone(0, u"<bad>;$(x)", u"a", 10, 3), "<badx>0<DST>-1,M3.5.0/2:00:00,M10.5.0/3:00:00"},
      {Zone(900, u"X", u"Y", 10, 3), ""},
      {Zone(0, u"UTC", u"UTC", 13, 3), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz::PosixZoneText(c.tzi), c.expected);
  }
}

TEST_F(RecordingBackend, RestartIsRecordedWithItsDelayAndNothingElseHappens) {
  EXPECT_TRUE(InitiateSystemShutdownW(nullptr, u"bye", 42, TRUE, TRUE));
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 1, FALSE, FALSE));
  EXPECT_FALSE(InitiateSystemShutdownW(u"\\\\elsewhere", nullptr, 1, FALSE, TRUE));
  EXPECT_EQ(ReadAll(record_), "InitiateSystemShutdown delay=42 force=1 reboot=1\n");
  EXPECT_TRUE(qz::EnableMachinePrivilege(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(qz::EnableMachinePrivilege(SE_SYSTEMTIME_NAME));
  EXPECT_FALSE(qz::EnableMachinePrivilege(u"SeDebugPrivilege"));
}

TEST_F(RecordingBackend, ZoneFileIsReadByPythonWithTheRulesOffsets) {
  const std::string zone_file = qz::testing::SandboxDir() + "/localtime";
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n\"ZoneFile\"=\"" +
                            zone_file + "\"\n");
  struct Case {
    TIME_ZONE_INFORMATION tzi;
    int january_minutes, july_minutes;
  } cases[] = {
      {Zone(-60, u"CET", u"CEST", 10, 3), 60, 120},
      {Zone(300, u"EST", u"EDT", 0, 0), -300, -300},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetTimeZoneInformation(&c.tzi));
    const std::string command =
        "python3 -c \"import zoneinfo,datetime;z=zoneinfo.ZoneInfo.from_file(open('" + zone_file +
        "','rb'));print(int(datetime.datetime(2026,1,15,12,tzinfo=z).utcoffset().total_seconds()//60),"
        "int(datetime.datetime(2026,7,15,12,tzinfo=z).utcoffset().total_seconds()//60))\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int january = 0, july = 0;
    EXPECT_EQ(2, std::fscanf(pipe, "%d %d", &january, &july));
    pclose(pipe);
    EXPECT_EQ(january, c.january_minutes);
    EXPECT_EQ(july, c.july_minutes);
  }
  TIME_ZONE_INFORMATION bad = Zone(900, u"X", u"Y", 10, 3);
  EXPECT_FALSE(SetTimeZoneInformation(&bad));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(ReadAll(record_),
            "SetTimeZoneInformation TZ=<CET>-1<CEST>-2,M3.5.0/2:00:00,M10.5.0/3:00:00\n"
            "SetTimeZoneInformation TZ=<EST>5\n");
}

// /etc/localtime links to the zone file, so every account reads it: the file a time zone replaces is 0644
// whatever the writer's umask (a unit's 0007, or stricter) and whatever the file it replaces had.
TEST_F(RecordingBackend, ZoneFileIsReadableByEveryAccountWhateverTheUmask) {
  const std::string zone_file = qz::testing::SandboxDir() + "/zone/localtime";
  std::filesystem::create_directories(qz::testing::SandboxDir() + "/zone");
  std::ofstream(zone_file) << "old";
  ASSERT_EQ(0, chmod(zone_file.c_str(), 0600));
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n\"ZoneFile\"=\"" +
                            zone_file + "\"\n");
  const TIME_ZONE_INFORMATION tzi = Zone(-60, u"CET", u"CEST", 10, 3);
  for (mode_t mask : {mode_t{0007}, mode_t{0077}}) {
    const mode_t previous = umask(mask);
    const BOOL set = SetTimeZoneInformation(&tzi);
    umask(previous);
    ASSERT_TRUE(set) << std::oct << mask;
    struct stat st {};
    ASSERT_EQ(0, stat(zone_file.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777) << std::oct << mask;
    EXPECT_EQ("TZif", ReadAll(zone_file).substr(0, 4));
  }
  // Nothing of the replacement is left beside it.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(qz::testing::SandboxDir() + "/zone"),
                             std::filesystem::directory_iterator()));
}

TEST(RealBackend, RefusesInsideTheTestSandbox) {
  unsetenv("QZ_MACHINE_CONTROL");
  TIME_ZONE_INFORMATION tzi = Zone(0, u"UTC", u"UTC", 0, 0);
  EXPECT_FALSE(SetTimeZoneInformation(&tzi));
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 600, FALSE, TRUE));
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 600, TRUE, TRUE));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_FALSE(qz::EnableMachinePrivilege(SE_SHUTDOWN_NAME));
  // The clock: no test may change it. Reading it is harmless.
  EXPECT_FALSE(SetSystemTimeAdjustment(110000, FALSE));
  EXPECT_EQ(GetLastError(), 1314u);
  EXPECT_FALSE(SetSystemTimeAdjustment(0, TRUE));
  EXPECT_EQ(GetLastError(), 1314u);
  SYSTEMTIME st{2030, 1, 2, 1, 0, 0, 0, 0};
  EXPECT_FALSE(SetSystemTime(&st));
  EXPECT_EQ(GetLastError(), 1314u);
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) {
    EXPECT_EQ(increment % 10, 0u);  // the kernel's tick in microseconds, in 100-ns units
    EXPECT_GT(adjustment, increment * 9 / 10 - 1);
  }
}

// The forced restart of the real backend, its system calls stood in for: the kernel's restart comes once the
// request's delay has passed on the time source, and only to a process that holds CAP_SYS_BOOT.
std::atomic<int> restarts{0};
std::atomic<bool> holds_boot{true};

class ForcedRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QZ_MACHINE_CONTROL");
    restarts = 0;
    holds_boot = true;
    qz::SetRestartCallsForTesting({.holds_capability = [] { return holds_boot.load(); },
                                   .restart = [] { ++restarts; }});
  }
  void TearDown() override { qz::SetRestartCallsForTesting({}); }
  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_{clock_};
};

TEST_F(ForcedRestart, TheKernelsRestartComesAfterTheDelayAndNotBefore) {
  ASSERT_TRUE(InitiateSystemShutdownW(nullptr, nullptr, 30, TRUE, TRUE));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(29s);
  EXPECT_EQ(restarts, 0);
  clock_.Advance(1s);
  qz::testing::WaitUntil([] { return restarts != 0; });
  EXPECT_EQ(restarts, 1);
  // No delay: at once.
  ASSERT_TRUE(InitiateSystemShutdownW(nullptr, nullptr, 0, TRUE, TRUE));
  qz::testing::WaitUntil([] { return restarts != 1; });
  EXPECT_EQ(restarts, 2);
}

TEST_F(ForcedRestart, RefusedAtOnceWithoutTheCapabilityAndForAnotherMachine) {
  holds_boot = false;
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 0, TRUE, TRUE));
  EXPECT_EQ(GetLastError(), 1314u);
  holds_boot = true;
  EXPECT_FALSE(InitiateSystemShutdownW(u"\\elsewhere", nullptr, 0, TRUE, TRUE));
  EXPECT_EQ(GetLastError(), 50u);
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, nullptr, 0, TRUE, FALSE));
  EXPECT_EQ(GetLastError(), 50u);
  // A request the kernel's restart follows, as a fence: once it came, a refused request had started none.
  ASSERT_TRUE(InitiateSystemShutdownW(nullptr, nullptr, 0, TRUE, TRUE));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return restarts != 0; }));
  EXPECT_EQ(restarts - 1, 0);
}

TEST(KernelRate, RatesWithinTheKernelsRangeAndWhatTheyAmountTo) {
  struct Case {
    DWORD adjustment;
    long tick, freq;  // what the kernel (100 Hz) is given
    DWORD in_force;   // what the query then reports
  } cases[] = {
      {100000, 10000, 0, 100000},          // the nominal rate
      {108000, 10800, 0, 108000},          // within the tick's range: the tick alone
      {100005, 10001, -3276472, 100005},   // half a microsecond: the rest in the frequency
      {150000, 11000, 500 * 65536, 110055},  // too fast: the fastest the kernel allows
      {50000, 9000, -500 * 65536, 89955},    // too slow: the slowest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adjustment);
    const qz::KernelRate rate = qz::KernelRateFor(c.adjustment, 100);
    EXPECT_EQ(rate.tick, c.tick);
    EXPECT_EQ(rate.freq, c.freq);
    EXPECT_EQ(qz::AdjustmentOfKernelRate(rate), c.in_force);
  }
}

constexpr uint64_t kStart = 134000000000000000ull;  // 2025-08-18 14:13:20 UTC
constexpr uint64_t kSecond = 10000000;

class VirtualSystemClock : public ::testing::Test {
 protected:
  static DWORD Adjustment(BOOL* disabled = nullptr, DWORD* increment = nullptr) {
    DWORD adjustment = 0, tick = 0;
    BOOL off = FALSE;
    EXPECT_TRUE(GetSystemTimeAdjustment(&adjustment, &tick, &off));
    if (disabled) *disabled = off;
    if (increment) *increment = tick;
    return adjustment;
  }
  qz::VirtualClock clock_{qz::TicksToFileTime(kStart)};
  qz::ScopedTimeSource use_{clock_};
};

TEST_F(VirtualSystemClock, WallClockRunsAtAdjustmentOverTickWhileEnabled) {
  BOOL disabled = FALSE;
  DWORD increment = 0;
  EXPECT_EQ(Adjustment(&disabled, &increment), 156250u);
  EXPECT_EQ(increment, 156250u);
  EXPECT_TRUE(disabled);
  const uint64_t mono = qz::MonotonicNanos();

  struct Step {
    DWORD adjustment;
    BOOL disabled;
    std::chrono::nanoseconds run;
    uint64_t wall_gain;  // 100-ns units over the run
  } steps[] = {
      {168750, FALSE, 25s, 27 * kSecond},         // 12,500 more per tick for 1,600 ticks: 2 s gained
      {146484, FALSE, 25s, 234374400},            // slower: 23.43744 s of wall in 25 s
      {0, TRUE, 10s, 10 * kSecond},               // disabled: back to the monotonic rate
      {156250, FALSE, 10s, 10 * kSecond},         // enabled at the tick: the same rate
  };
  uint64_t wall = kStart;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.adjustment);
    ASSERT_TRUE(SetSystemTimeAdjustment(step.adjustment, step.disabled));
    EXPECT_EQ(Adjustment(&disabled), step.disabled ? 156250u : step.adjustment);
    EXPECT_EQ(disabled, step.disabled);
    clock_.Advance(step.run);
    wall += step.wall_gain;
    EXPECT_EQ(qz::WallTicks(), wall);
  }
  EXPECT_EQ(qz::MonotonicNanos(), mono + 70000000000ull);  // monotonic time kept its own rate
  EXPECT_EQ(qz::VirtualClockCalls(),
            (std::vector<std::string>{
                "GetSystemTimeAdjustment", "SetSystemTimeAdjustment adjustment=168750 disabled=0",
                "GetSystemTimeAdjustment", "SetSystemTimeAdjustment adjustment=146484 disabled=0",
                "GetSystemTimeAdjustment", "SetSystemTimeAdjustment adjustment=0 disabled=1",
                "GetSystemTimeAdjustment", "SetSystemTimeAdjustment adjustment=156250 disabled=0",
                "GetSystemTimeAdjustment"}));
}

TEST_F(VirtualSystemClock, TimersDueAtAWallTimeFollowTheRateAndTheSteps) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  ASSERT_NE(timer, nullptr);
  // Due when the wall clock shows 27 s more: with 168,750 per tick of 156,250 that is 25 s from now.
  ASSERT_TRUE(SetSystemTimeAdjustment(168750, FALSE));
  LARGE_INTEGER due;
  due.QuadPart = static_cast<LONGLONG>(kStart + 27 * kSecond);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  clock_.Advance(24999ms);
  EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  clock_.Advance(1ms);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(qz::WallTicks(), kStart + 27 * kSecond);

  // A rate changed while the timer waits places it again; a set time past it fires it at once, monotonic
  // time standing still.
  due.QuadPart = static_cast<LONGLONG>(kStart + 37 * kSecond);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  ASSERT_TRUE(SetSystemTimeAdjustment(0, TRUE));
  clock_.Advance(9999ms);
  EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  due.QuadPart = static_cast<LONGLONG>(kStart + 3600 * kSecond);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  const uint64_t mono = qz::MonotonicNanos();
  SYSTEMTIME st{};
  const FILETIME later = qz::TicksToFileTime(kStart + 3601 * kSecond);
  ASSERT_TRUE(FileTimeToSystemTime(&later, &st));
  ASSERT_TRUE(SetSystemTime(&st));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(qz::WallTicks(), kStart + 3601 * kSecond);
  EXPECT_EQ(qz::MonotonicNanos(), mono);
  EXPECT_EQ(qz::VirtualClockCalls().back(), "SetSystemTime 2025-08-18 15:13:21.0000000");
  CloseHandle(timer);
}

TEST_F(VirtualSystemClock, SwitchesRefuseThePrivilegeAndShowAnotherProgramsAdjustment) {
  qz::SetVirtualClockIncrement(100000);
  qz::SetVirtualAdjustmentHeldElsewhere(100500);
  BOOL disabled = TRUE;
  DWORD increment = 0;
  EXPECT_EQ(Adjustment(&disabled, &increment), 100500u);
  EXPECT_FALSE(disabled);
  EXPECT_EQ(increment, 100000u);

  qz::SetVirtualClockPrivilege(false);
  SetLastError(0);
  EXPECT_FALSE(SetSystemTimeAdjustment(100000, TRUE));
  EXPECT_EQ(GetLastError(), 1314u);
  SYSTEMTIME st{2030, 1, 2, 1, 0, 0, 0, 0};
  EXPECT_FALSE(SetSystemTime(&st));
  EXPECT_EQ(GetLastError(), 1314u);
  EXPECT_EQ(qz::WallTicks(), kStart);
  qz::SetVirtualClockPrivilege(true);
  EXPECT_FALSE(SetSystemTimeAdjustment(0, FALSE));  // a clock that would stand still
  EXPECT_EQ(GetLastError(), 87u);
  SYSTEMTIME bad{2030, 13, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(SetSystemTime(&bad));
  EXPECT_EQ(GetLastError(), 87u);
  // Taking the adjustment over ends the other program's.
  EXPECT_TRUE(SetSystemTimeAdjustment(100000, TRUE));
  EXPECT_EQ(Adjustment(&disabled), 100000u);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(qz::VirtualClockCalls(),
            (std::vector<std::string>{"GetSystemTimeAdjustment",
                                      "SetSystemTimeAdjustment adjustment=100000 disabled=1 refused=1314",
                                      "SetSystemTime 2030-01-01 00:00:00.0000000 refused=1314",
                                      "SetSystemTimeAdjustment adjustment=0 disabled=0 refused=87",
                                      "SetSystemTimeAdjustment adjustment=100000 disabled=1",
                                      "GetSystemTimeAdjustment"}));
}

TEST_F(RecordingBackend, ClockCallsAreRecordedAndTheQueryReportsThem) {
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  ASSERT_TRUE(GetSystemTimeAdjustment(&adjustment, &increment, &disabled));
  EXPECT_TRUE(disabled);
  EXPECT_EQ(adjustment, increment);
  ASSERT_TRUE(SetSystemTimeAdjustment(increment + 8000, FALSE));
  ASSERT_TRUE(GetSystemTimeAdjustment(&adjustment, &increment, &disabled));
  EXPECT_FALSE(disabled);
  EXPECT_EQ(adjustment, increment + 8000);
  ASSERT_TRUE(SetSystemTimeAdjustment(increment, TRUE));
  SYSTEMTIME st{2027, 3, 0, 4, 5, 6, 7, 89};
  const uint64_t before = qz::WallTicks();
  ASSERT_TRUE(SetSystemTime(&st));
  EXPECT_LT(qz::WallTicks() - before, 3600 * kSecond);  // nothing on the machine changed
  EXPECT_EQ(ReadAll(record_), "SetSystemTimeAdjustment adjustment=" + std::to_string(increment + 8000) +
                                  " disabled=0\nSetSystemTimeAdjustment adjustment=" + std::to_string(increment) +
                                  " disabled=1\nSetSystemTime 2027-03-04 05:06:07.0890000\n");
}

}  // namespace
