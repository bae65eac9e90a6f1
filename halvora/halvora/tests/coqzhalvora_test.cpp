// The engine host object in process, over the real diagnostics registry, font engine and stage device and the
// recording devices and producers of the test library: the order of Start and Stop, a failing producer and
// the clean-up it leads to, the refusals of the configuration, the card's restart accounting over several
// starts, and the memory statistics on the virtual clock.
#include "coqzhalvora.h"
#include "base/utf.h"
#include "halvoratest.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "kernel/process.h"
#include "kernel/wait.h"
#include "qzhousekeeper/qzmemorystatistics.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/servicehelper.h"
#include "halvora/testing/refusedwrites.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using halvoratest::Configure;
using halvoratest::Device;
using halvoratest::Journal;
using halvoratest::Producer;

class HalvoraHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { halvoratest::RegisterComponents(); }

  void SetUp() override { halvoratest::ClearJournal(); }
  void TearDown() override {
    if (host_) host_->Stop();
    host_ = nullptr;
  }

  // Stops and lets go the host of an earlier start, clears the journal, and starts a new host.
  HRESULT StartNewHost() {
    if (host_) host_->Stop();
    host_ = nullptr;
    halvoratest::ClearJournal();
    EXPECT_EQ(S_OK, CoQZHalvora::CreateObject(&host_));
    return host_ ? host_->Start() : E_FAIL;
  }

  // Every logged item's code and descriptions ("a|b|"), from item `from` on.
  std::vector<std::pair<DWORD, std::u16string>> Logged(size_t from = 0) {
    std::vector<std::pair<DWORD, std::u16string>> out;
    const auto items = logger_.Items();
    for (size_t i = from; i < items.size(); ++i) {
      qz::ComPtr<IQZErrorInfo> info = items[i].As<IQZErrorInfo>();
      if (!info) continue;
      const qz::testing::ItemRecord r = qz::testing::ReadItem(info);
      std::u16string texts;
      for (const auto& c : r.contexts) texts += c.description + u"|";
      out.emplace_back(r.code, texts);
    }
    return out;
  }
  bool LoggedText(std::u16string_view text, size_t from = 0) {
    for (const auto& [code, texts] : Logged(from))
      if (texts.find(text) != std::u16string::npos) return true;
    return false;
  }
  bool LoggedCode(DWORD code, size_t from = 0) {
    for (const auto& [c, texts] : Logged(from))
      if (c == code) return true;
    return false;
  }

  // The names entered in the host's registry.
  std::vector<std::string> Registered() {
    std::vector<std::string> names;
    qz::ComPtr<IQZDiagnostics> registry;
    EXPECT_EQ(S_OK, host_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()));
    qz::ComPtr<IQZEnumObjects> entries;
    EXPECT_EQ(S_OK, registry->EnumObjects(&entries));
    tagQZOBJECTDATA entry{};
    ULONG fetched = 0;
    while (entries->Next(1, &entry, &fetched) == S_OK && fetched == 1) {
      names.push_back(qz::ToUtf8(entry.wszName));
      entry.pIUnknown->Release();
    }
    return names;
  }

  // The descriptions of the thread's pending item, origin first.
  std::vector<std::u16string> FailureChain() {
    std::vector<std::u16string> chain;
    for (const auto& c : qz::testing::TakeThreadItem().contexts)
      if (!c.description.empty()) chain.push_back(c.description);
    return chain;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<CoQZHalvora> host_;
};

TEST_F(HalvoraHost, DevicesLoadInTwoPassesAndUnloadBackwardsInTwoAndProducersStartAfterThemAndStopFirst) {
  Configure({Device("CardA"), halvoratest::StageDevice("Stage"), Device("CardB")},
            {Producer("Engine1"), Producer("Engine2")});
  ASSERT_EQ(S_OK, StartNewHost()) << qz::ToUtf8(FailureChain().back());
  EXPECT_EQ((std::vector<std::string>{"CardA Initialize", "CardB Initialize", "CardA Connect", "CardB Connect",
                                      "Engine1 Start", "Engine2 Start"}),
            Journal());
  EXPECT_EQ((std::vector<std::string>{"CardA", "CardB", "Engine1", "Engine2", "Stage"}), Registered());
  EXPECT_TRUE(LoggedCode(0x00002009));  // each device announced
  EXPECT_TRUE(LoggedCode(0x0000103D));  // the font engine and each producer announced

  // The memory thread answers the monitor.
  qz::ComPtr<IQZMonitor> monitor;
  ASSERT_EQ(S_OK, host_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
  LONG status = -1;
  DWORD elapsed = 0;
  EXPECT_EQ(S_OK, monitor->QueryStatus(1, 30000, &status, &elapsed));
  EXPECT_EQ(0, status);

  halvoratest::ClearJournal();
  EXPECT_EQ(S_OK, host_->Stop());
  // Devices go backwards, and every one is disconnected before any is destroyed: a device that uses a peer
  // while it disconnects (an inserter resetting its pin on the I/O card) still finds it working.
  EXPECT_EQ((std::vector<std::string>{"Engine1 Stop", "Engine2 Stop", "CardB DisConnect", "CardA DisConnect",
                                      "CardB Destroy", "CardA Destroy"}),
            Journal());
  EXPECT_EQ((std::vector<std::string>{"CardA", "CardB", "Engine1", "Engine2"}), halvoratest::Released());
  EXPECT_EQ(std::vector<std::string>{}, Registered());
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

TEST_F(HalvoraHost, AProducerThatFailsToStartStopsTheOthersAndUnloadsTheDevices) {
  Configure({Device("CardA")},
            {Producer("Engine1"), Producer("Engine2", "\"Fail\"=\"Start\"\n"), Producer("Engine3")});
  EXPECT_EQ(E_FAIL, StartNewHost());
  const std::vector<std::u16string> chain = FailureChain();
  EXPECT_EQ((std::vector<std::u16string>{u"Service Start Failure", u"Starting Services"}), chain);
  EXPECT_TRUE(LoggedText(u"Starting Service|"));  // the failure of Engine2, as it happened
  // The producer that failed is released without Stop; the others are stopped, then the device goes.
  EXPECT_EQ((std::vector<std::string>{"CardA Initialize", "CardA Connect", "Engine1 Start", "Engine2 Start",
                                      "Engine3 Start", "Engine1 Stop", "Engine3 Stop", "CardA DisConnect",
                                      "CardA Destroy"}),
            Journal());
  EXPECT_EQ((std::vector<std::string>{"CardA", "Engine1", "Engine2", "Engine3"}), halvoratest::Released());
  EXPECT_EQ(std::vector<std::string>{}, Registered());
}

// What a configuration that cannot be loaded leads to: the failure of Start, the item logged on the way, and
// the good device unloaded again (or, for a device that failed, what it got).
TEST_F(HalvoraHost, RefusedConfigurationsFailTheStartAndLeaveNothingLoaded) {
  const std::string bad_text = "{not a class}";
  const struct Case {
    const char* what;
    std::vector<halvoratest::Entry> devices;
    std::vector<halvoratest::Entry> services;
    bool with_services;
    std::u16string chain_origin;  // the first description of Start's failure
    std::u16string logged;        // a description logged on the way ("" for none)
    std::vector<std::string> journal;
  } cases[] = {
      {"a device class outside the device category",
       {Device("CardA"), {"Odd", halvoratest::Guid(CLSID_UnlistedDevice), ""}},
       {Producer("Engine1")},
       true,
       u"Report Load Failure",
       u"Check Component Category",
       {"CardA Initialize", "CardA DisConnect", "CardA Destroy"}},
      {"a producer class outside the producer category",
       {Device("CardA")},
       {Producer("Engine1"), {"Odd", halvoratest::Guid(CLSID_UnlistedProducer), ""}},
       true,
       u"Service Start Failure",
       u"Check Component Category",
       {"CardA Initialize", "CardA Connect", "Engine1 Start", "Engine1 Stop", "CardA DisConnect", "CardA Destroy"}},
      {"a device CLSID that names no class",
       {{"Odd", bad_text, ""}, Device("CardA")},
       {Producer("Engine1")},
       true,
       u"Report Load Failure",
       u"Convert value to CLSID",
       {"CardA Initialize", "CardA DisConnect", "CardA Destroy"}},
      {"a plain device that fails Initialize is released only",
       {Device("CardA"), Device("Odd", "\"Fail\"=\"Initialize\"\n")},
       {Producer("Engine1")},
       true,
       u"Report Load Failure",
       u"Device Initialization",
       {"CardA Initialize", "Odd Initialize", "CardA DisConnect", "CardA Destroy"}},
      {"a device that fails Connect",
       {Device("CardA", "\"Fail\"=\"Connect\"\n"), Device("CardB")},
       {Producer("Engine1")},
       true,
       u"Connecting Device",
       u"",
       {"CardA Initialize", "CardB Initialize", "CardA Connect", "CardB DisConnect", "CardA DisConnect",
        "CardB Destroy", "CardA Destroy"}},
      {"a producer whose name a device has is stopped, since it cannot be registered",
       {Device("Twin")},
       {Producer("Twin")},
       true,
       u"Service Start Failure",
       u"Adding Service to Diagnostics",
       {"Twin Initialize", "Twin Connect", "Twin Start", "Twin Stop", "Twin DisConnect", "Twin Destroy"}},
      {"no Services key", {Device("CardA")}, {}, false, u"Open Services Key", u"",
       {"CardA Initialize", "CardA Connect", "CardA DisConnect", "CardA Destroy"}},
      {"an empty Services key", {Device("CardA")}, {}, true, u"No Services Configured", u"",
       {"CardA Initialize", "CardA Connect", "CardA DisConnect", "CardA Destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.devices, c.services, c.with_services);
    const size_t from = logger_.Items().size();
    EXPECT_TRUE(FAILED(StartNewHost()));
    const std::vector<std::u16string> chain = FailureChain();
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(c.chain_origin, chain.front()) << qz::ToUtf8(chain.front());
    if (!c.logged.empty()) {
      EXPECT_TRUE(LoggedText(c.logged, from));
    }
    EXPECT_EQ(c.journal, Journal());
    EXPECT_EQ(std::vector<std::string>{}, Registered());
    // Every object that was made is let go again, the device that failed Initialize included.
    std::vector<std::string> made;
    for (const std::string& line : c.journal) made.push_back(line.substr(0, line.find(' ')));
    std::sort(made.begin(), made.end());
    made.erase(std::unique(made.begin(), made.end()), made.end());
    std::vector<std::string> released = halvoratest::Released();
    released.erase(std::unique(released.begin(), released.end()), released.end());
    EXPECT_EQ(made, released);
  }
}

// A card that fails on every start with HWReStartsMax 2 and InitRebootsMax 1: two restarts, a reboot, then the
// host gives up and runs without it; a card that initialises after that resets its counters.
TEST_F(HalvoraHost, AFailingCardRestartsTheServiceTwiceThenRebootsThenGivesUp) {
  qz::testing::UseRecordingServiceHelper();
  ASSERT_EQ(S_OK, qz::services::RecordService(
                      qz::services::ServiceConfig{u"Halvora", u"Halvora", u"/opt/ventry/bin/halvora"}));
  auto card = [](bool fails) {
    return Device("STBCard1", std::string("\"HWReStartsMax\"=dword:00000002\n\"InitRebootsMax\"=dword:00000001\n") +
                                  (fails ? "\"Fail\"=\"Initialize\"\n" : ""));
  };
  Configure({card(true), Device("CardA")}, {Producer("Engine1")});
  qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey +
                            "\\Devices\\STBCard1]\n\"HWReStarts\"=dword:0\n\"InitReboots\"=dword:0\n");
  auto counters = [] {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE,
                                             u"Software\\Ventry Networks\\Halvora\\Devices\\STBCard1"));
    DWORD restarts = 99, reboots = 99;
    qz::RegReadDword(key.Get(), u"HWReStarts", &restarts);
    qz::RegReadDword(key.Get(), u"InitReboots", &reboots);
    return std::make_pair(restarts, reboots);
  };
  const struct Start {
    bool card_fails;
    bool starts;
    std::vector<std::string> helper_calls;  // all so far
    std::pair<DWORD, DWORD> counters;        // HWReStarts, InitReboots after it
    DWORD code;                              // the card's item of this start (0: none)
  } starts[] = {
      {true, false, {"start Halvora 10000"}, {1, 0}, 0x80002163},
      {true, false, {"start Halvora 10000", "start Halvora 10000"}, {2, 0}, 0x80002163},
      {true, false, {"start Halvora 10000", "start Halvora 10000", "reboot 5000"}, {2, 1}, 0x80002164},
      {true, true, {"start Halvora 10000", "start Halvora 10000", "reboot 5000"}, {0, 0}, 0xC0002160},
      {true, false, {"start Halvora 10000", "start Halvora 10000", "reboot 5000", "start Halvora 10000"}, {1, 0},
       0x80002163},
      {false, true, {"start Halvora 10000", "start Halvora 10000", "reboot 5000", "start Halvora 10000"}, {0, 0},
       0x40002161},
  };
  int number = 0;
  for (const Start& s : starts) {
    SCOPED_TRACE("start " + std::to_string(++number));
    qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey + "\\Devices\\STBCard1]\n\"Fail\"=\"" +
                              (s.card_fails ? "Initialize" : "") + "\"\n");
    const size_t from = logger_.Items().size();
    const HRESULT hr = StartNewHost();
    EXPECT_EQ(s.starts, SUCCEEDED(hr));
    if (!s.starts) {
      EXPECT_EQ(u"Report Load Failure", FailureChain().front());
      // Not registered: only released, and the other device is unloaded again.
      EXPECT_EQ((std::vector<std::string>{"CardA Initialize", "STBCard1 Initialize", "CardA DisConnect",
                                          "CardA Destroy"}),
                Journal());
      EXPECT_EQ((std::vector<std::string>{"CardA", "STBCard1"}), halvoratest::Released());
    } else {
      EXPECT_EQ((std::vector<std::string>{"CardA", "Engine1", "STBCard1"}), Registered());
    }
    EXPECT_TRUE(LoggedCode(s.code, from)) << std::hex << s.code;
    EXPECT_EQ(s.helper_calls, qz::testing::RecordedServiceHelperCalls(s.helper_calls.size()));
    EXPECT_EQ(s.counters, counters());
  }
  unsetenv("QZ_SERVICE_HELPER");
}

// The same card (HWReStartsMax 2, InitRebootsMax 1) on a store that refuses the counters' writes, start by start
// in one process: each refused count is recorded and kept in this process, a restart that cannot be counted in the
// key is made within the run, a reboot that cannot be counted is not made, and the service runs on without the
// card rather than failing its start; once the writes go through, the counts kept stand in for the stale ones.
TEST_F(HalvoraHost, RefusedCounterWritesAreRecordedKeptInTheProcessAndTheRecoveryGoesOn) {
  qz::testing::UseRecordingServiceHelper();
  ASSERT_EQ(S_OK, qz::services::RecordService(
                      qz::services::ServiceConfig{u"Halvora", u"Halvora", u"/opt/ventry/bin/halvora"}));
  Configure({Device("STBCard1", "\"HWReStartsMax\"=dword:00000002\n\"InitRebootsMax\"=dword:00000001\n"),
             Device("CardA")},
            {Producer("Engine1")});
  qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey +
                            "\\Devices\\STBCard1]\n\"HWReStarts\"=dword:0\n\"InitReboots\"=dword:0\n");
  auto counters = [] {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE,
                                             u"Software\\Ventry Networks\\Halvora\\Devices\\STBCard1"));
    DWORD restarts = 99, reboots = 99;
    qz::RegReadDword(key.Get(), u"HWReStarts", &restarts);
    qz::RegReadDword(key.Get(), u"InitReboots", &reboots);
    return std::make_pair(restarts, reboots);
  };
  // Restarts within a run wait the restart's 10 s on the virtual clock, which a thread moves on.
  qz::VirtualClock clock;
  qz::ScopedTimeSource source{clock};
  const struct Start {
    const char* what;
    std::vector<std::string> refused;  // the values whose writes the store refuses
    bool card_fails;
    bool starts;
    size_t initializations;                  // the card's Initialize calls in this start
    std::vector<std::string> helper_calls;   // all so far
    std::pair<DWORD, DWORD> counters;        // HWReStarts, InitReboots in the key after it
    std::vector<std::u16string> refused_records;  // the values whose failed writes were recorded
    DWORD code;                              // the card's item of this start
  } starts[] = {
      {"nothing counted: two restarts within the run, no reboot, then it runs on without the card",
       {"HWReStarts", "InitReboots"}, true, true, 3, {}, {0, 0},
       {u"HWReStarts", u"HWReStarts", u"InitReboots", u"InitReboots", u"HWReStarts"}, 0xC0002160},
      {"only the restarts refused: restarted within the run, then the reboot is counted and asked for",
       {"HWReStarts"}, true, false, 3, {"reboot 5000"}, {0, 1}, {u"HWReStarts", u"HWReStarts"}, 0x80002164},
      {"writes work again: the restarts this process kept count, so it gives up and zeroes the key",
       {}, true, true, 1, {"reboot 5000"}, {0, 0}, {}, 0xC0002160},
      {"writes work: a restart of the service, counted in the key",
       {}, true, false, 1, {"reboot 5000", "start Halvora 10000"}, {1, 0}, {}, 0x80002163},
      {"the card comes up but its zeros are refused: it runs, the zeros kept in this process",
       {"HWReStarts", "InitReboots"}, false, true, 1, {"reboot 5000", "start Halvora 10000"}, {1, 0},
       {u"InitReboots", u"HWReStarts"}, 0x40002161},
      {"the kept zero stands in for the key's stale 1: the next failure is the first restart again",
       {}, true, false, 1, {"reboot 5000", "start Halvora 10000", "start Halvora 10000"}, {1, 0}, {}, 0x80002163},
  };
  int number = 0;
  for (const Start& s : starts) {
    SCOPED_TRACE(std::to_string(++number) + ": " + s.what);
    qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey + "\\Devices\\STBCard1]\n\"Fail\"=\"" +
                              (s.card_fails ? "Initialize" : "") + "\"\n");
    std::optional<qz::testing::RefusedRegistryWrites> refused;
    if (!s.refused.empty()) refused.emplace(s.refused);
    const size_t from = logger_.Items().size();
    std::atomic<bool> started{false};
    std::thread driver([&] {
      while (!started)
        if (clock.WaitForTimedWaiters(1, std::chrono::milliseconds(20))) clock.Advance(std::chrono::seconds(1));
    });
    const HRESULT hr = StartNewHost();
    started = true;
    driver.join();
    refused.reset();
    EXPECT_EQ(s.starts, SUCCEEDED(hr));
    if (s.starts) {
      EXPECT_EQ((std::vector<std::string>{"CardA", "Engine1", "STBCard1"}), Registered());
    } else {
      EXPECT_EQ(u"Report Load Failure", FailureChain().front());
    }
    const std::vector<std::string> journal = Journal();
    EXPECT_EQ(s.initializations, static_cast<size_t>(std::count(journal.begin(), journal.end(), "STBCard1 Initialize")));
    EXPECT_TRUE(LoggedCode(s.code, from)) << std::hex << s.code;
    std::vector<std::u16string> refused_records;
    const auto items = logger_.Items();
    for (size_t i = from; i < items.size(); ++i) {
      qz::ComPtr<IQZErrorInfo> info = items[i].As<IQZErrorInfo>();
      if (!info) continue;
      const qz::testing::ItemRecord r = qz::testing::ReadItem(info);
      if (r.code == 0xC0001032) refused_records.push_back(r.Param(u"RegValue"));
    }
    EXPECT_EQ(s.refused_records, refused_records);
    EXPECT_EQ(s.helper_calls, qz::testing::RecordedServiceHelperCalls(s.helper_calls.size()));
    EXPECT_EQ(s.counters, counters());
  }
  unsetenv("QZ_SERVICE_HELPER");
}

TEST(HalvoraMemoryStatistics, AveragesIn64BitsAndReportsOncePerInterval) {
  const uint64_t gib = uint64_t{1} << 30;
  const struct Case {
    DWORD minutes;
    std::vector<uint64_t> samples;
    std::vector<uint64_t> reports;  // the averages reported, in order
  } cases[] = {
      {1, {5 * gib, 5 * gib + 1, 5 * gib + 2, 5 * gib + 5}, {5 * gib + 2}},
      {1, {6 * gib, 7 * gib, 8 * gib, 9 * gib, 1, 1, 1, 5}, {7 * gib + gib / 2, 2}},
      {1, {1, 2}, {}},
      {0, std::vector<uint64_t>(100, 4 * gib), {}},
  };
  for (const Case& c : cases) {
    QZMemoryStatistics statistics(c.minutes);
    std::vector<uint64_t> reports;
    for (uint64_t sample : c.samples)
      if (auto average = statistics.Add(sample)) reports.push_back(*average);
    EXPECT_EQ(c.reports, reports);
  }
  EXPECT_EQ(60u, QZMemoryStatistics(15).SamplesPerInterval());
  EXPECT_EQ(uint64_t{0xFFFFFFFF} * 4, QZMemoryStatistics(0xFFFFFFFF).SamplesPerInterval());
}

// The virtual clock starts at 2026-07-14 09:30:00 UTC.
constexpr int64_t kClockStart = 1784021400;

TEST_F(HalvoraHost, MemoryStatisticsWriteARowEveryFourSamplesAtOneMinute) {
  setenv("TZ", "UTC", 1);
  tzset();
  qz::VirtualClock clock{qz::TicksToFileTime(kClockStart * 10000000ull + 116444736000000000ull)};
  qz::ScopedTimeSource source{clock};
  const std::string statistics = qz::testing::SandboxDir() + "/halvora-memstat.csv";
  std::ofstream(statistics) << "left from an earlier run\r\n";
  Configure({Device("CardA")}, {Producer("Engine1")},
            true, "\"MemStatInterval\"=dword:00000001\n\"MemStatFile\"=\"" + statistics + "\"\n");
  ASSERT_EQ(S_OK, StartNewHost());
  qz::ComPtr<IQZMonitor> monitor;
  ASSERT_EQ(S_OK, host_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
  auto probe = [&] {  // the thread has served every earlier signal once it answers
    LONG status = -1;
    DWORD elapsed = 0;
    EXPECT_EQ(S_OK, monitor->QueryStatus(1, 30000, &status, &elapsed));
  };
  auto rows = [&] {
    std::ifstream in(statistics);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  probe();
  EXPECT_EQ(1u, rows());  // the header, the old content gone
  for (int sample = 1; sample <= 8; ++sample) {
    SCOPED_TRACE(sample);
    clock.Advance(std::chrono::seconds(15));
    probe();
    EXPECT_EQ(1u + sample / 4, rows());
  }
  size_t reports = 0;
  for (const auto& [code, texts] : Logged())
    if (code == 0x00001049) ++reports;
  EXPECT_EQ(2u, reports);
  EXPECT_EQ(S_OK, host_->Stop());

  std::vector<std::string> argv = {"python3", HALVORA_CHECK_SCRIPT, statistics, std::to_string(kClockStart + 60),
                                   std::to_string(kClockStart + 120)};
  HANDLE process = qz::SpawnProcess(argv);
  ASSERT_NE(nullptr, process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(0u, code) << "the csv check failed";
  unsetenv("TZ");
  tzset();
}

// A statistics file name that is a symbolic link is not written through: whatever it points to stays.
TEST_F(HalvoraHost, TheStatisticsFileIsNeverWrittenThroughALink) {
  const std::string target = qz::testing::SandboxDir() + "/precious.txt";
  const std::string link = qz::testing::SandboxDir() + "/memstat-link.csv";
  std::ofstream(target) << "keep me\n";
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  Configure({Device("CardA")}, {Producer("Engine1")}, true, "\"MemStatFile\"=\"" + link + "\"\n");
  ASSERT_EQ(S_OK, StartNewHost());
  qz::ComPtr<IQZMonitor> monitor;
  ASSERT_EQ(S_OK, host_->QueryInterface(IID_IQZMonitor, monitor.ReleaseAndGetVoidAddress()));
  LONG status = -1;
  DWORD elapsed = 0;
  EXPECT_EQ(S_OK, monitor->QueryStatus(1, 30000, &status, &elapsed));  // the thread has set itself up
  EXPECT_EQ(S_OK, host_->Stop());
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ("keep me\n", text.str());
}

}  // namespace
