// The receiver's signal monitor: its configuration, the statistics of a sample set, GetStatus, the counters
// (each monitor's own), and the polling thread against a stand-in receiver on the virtual clock.
#include "base/clock.h"
#include "com/bstr.h"
#include "com/enumvariant.h"
#include "com/variant.h"
#include "coqzzozavuitor.h"
#include "irdcodes.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "testing/fakelogger.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char16_t* kKey = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\IRD Monitor";

// The receiver as the monitor uses it: Get hands out cookies 1, 2, ... and records what was asked.
class StandInReceiver : public qz::ComClass<StandInReceiver, IQZIRDControl> {
 public:
  // An auto-reset event, not signalled at first: each successful wait uses up one signal, and two
  // requests made before a wait leave just one. Tests therefore take requests one at a time, with
  // a Next for each Get.
  StandInReceiver() { asked_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
  ~StandInReceiver() override { CloseHandle(asked_); }
  HRESULT Get(int iCommand, IQZIRDCommand* callback, LONG* plCookie) override {
    std::lock_guard<std::mutex> guard(lock_);
    *plCookie = ++cookie_;
    requests_.push_back({iCommand, *plCookie});
    callback_ = callback;
    // Signalled after the request is stored, so a woken Next finds it. Next still has to wait for
    // lock_ until Get returns.
    SetEvent(asked_);
    return S_OK;
  }
  HRESULT Set(int, IQZIRDCommand*, LONG*, VARIANT*) override { return E_NOTIMPL; }

  struct Request {
    int command;
    LONG cookie;
  };
  // Waits (real time) for the next request.
  Request Next() {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(asked_, 20000));
    std::lock_guard<std::mutex> guard(lock_);
    // Gives the latest request, not the oldest unread one. The {0, 0} covers a timeout before the
    // first request, where EXPECT lets the code run on and back() on an empty vector would be
    // undefined.
    return requests_.empty() ? Request{0, 0} : requests_.back();
  }
  // Answers through the monitor's Status, as the receiver's worker would.
  void Answer(const Request& r, LONG value) {
    // Taken out under lock_ but called after it is released: the answer to a noise request leads
    // to another Get, which locks the same mutex, and std::mutex is not recursive. The move also
    // leaves callback_ empty, so each Answer needs a Get of its own before it.
    qz::ComPtr<IQZIRDCommand> callback;
    {
      std::lock_guard<std::mutex> guard(lock_);
      callback = std::move(callback_);  // a finished command lets its caller go
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    EXPECT_EQ(S_OK, callback->Status(r.command, S_OK, r.cookie, &v));
  }

 private:
  std::mutex lock_;
  LONG cookie_ = 0;                        // guarded by lock_
  std::vector<Request> requests_;          // guarded by lock_
  qz::ComPtr<IQZIRDCommand> callback_;     // guarded by lock_
  HANDLE asked_;
};

qz::ComPtr<CoQZZOZAvuitor> MakeMonitor(StandInReceiver* receiver) {
  qz::ComPtr<CoQZZOZAvuitor> monitor;
  // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
  EXPECT_EQ(S_OK, CoQZZOZAvuitor::CreateObject(&monitor));
  // A copy, because data() on it gives a writable pointer, which the constant kKey cannot.
  std::u16string key = kKey;
  EXPECT_EQ(S_OK, monitor->Initialize(key.data(), receiver));
  return monitor;
}

void Noise(CoQZZOZAvuitor* monitor, LONG value, LONG cookie = 1000) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  EXPECT_EQ(S_OK, monitor->Status(QZ_SIGNAL_QUALITY_NOISE, S_OK, cookie, &v));
}

// Keeps only the low-mean items, so that what Initialize logs about the configuration does not
// disturb the counts.
std::vector<qz::testing::ItemRecord> Means(qz::testing::ScopedFakeLogger& logger) {
  std::vector<qz::testing::ItemRecord> out;
  for (auto& r : logger.Records())
    if (r.code == qz::ird::kMsgSignalNoiseMeanLow) out.push_back(r);
  return out;
}

TEST(IRDMonitor, ConfigurationIsLimitedAndLogged) {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD Monitor]
    "Polling Frequency"=dword:000003e8
    "Sample Size"=dword:00001388
  )");
  // Must exist before MakeMonitor, since the records checked here are logged during Initialize.
  qz::testing::ScopedFakeLogger logger;
  qz::ComPtr<StandInReceiver> receiver;
  StandInReceiver::CreateObject(&receiver);
  auto monitor = MakeMonitor(receiver.Get());
  std::vector<std::u16string> texts;
  // A record without a context still adds an empty text, so an unexpected record shows up in the
  // comparison.
  for (const auto& r : logger.Records()) texts.push_back(r.contexts.empty() ? u"" : r.contexts[0].description);
  // The two thresholds are absent from the key, and the other two values are out of range: 0x3e8
  // is a frequency of 1000 and 0x1388 a size of 5000. The comparison also fixes the order of the
  // records.
  EXPECT_EQ((std::vector<std::u16string>{u"Signal Threshold", u"SignalToNoiseThreshold",
                                         u"Polling Frequency too short", u"Sample Size too large"}),
            texts);

  // A key that does not open fails Initialize.
  qz::ComPtr<CoQZZOZAvuitor> other;
  CoQZZOZAvuitor::CreateObject(&other);
  std::u16string missing = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\None";
  EXPECT_TRUE(FAILED(other->Initialize(missing.data(), receiver.Get())));
}

// A full sample set to the item it logs (Sample Size 16, SignalToNoiseThreshold 50 by default).
TEST(IRDMonitor, SampleSetsToItems) {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD Monitor]
    "SignalToNoiseThreshold"=dword:00000002
  )");
  struct Row {
    const char* name;
    std::vector<LONG> samples;  // repeated to 16
    bool logged;
    double mean;
  };
  // The expected means follow (sample - 30) / 10 in whole numbers, taken for each sample before
  // averaging: 39 gives 0, 40 gives 1 and 0 gives -3.
  const Row rows[] = {
      {"130s: 10 each, mean 10 is not below 2", {130}, false, 0},
      {"35, 39: 0 each, below 2", {35, 39}, true, 0.0},
      {"40: 1 each, below 2", {40}, true, 1.0},
      {"50: 2 each, at the threshold", {50}, false, 0},
      {"samples below 30 count negative and alarm", {0}, true, -3.0},
      {"a mix: 130 and 0 give 10 and -3", {130, 0}, false, 0},
      {"a mix: 50 and 0 give 2 and -3", {50, 0}, true, -0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qz::testing::ScopedFakeLogger logger;
    qz::ComPtr<StandInReceiver> receiver;
    StandInReceiver::CreateObject(&receiver);
    auto monitor = MakeMonitor(receiver.Get());
    // Two samples alternate, eight of each: 130 and 0 give (80 - 24) / 16 = 3.5, not below 2,
    // while 50 and 0 give (16 - 24) / 16 = -0.5.
    for (int i = 0; i < 16; ++i) Noise(monitor.Get(), row.samples[i % row.samples.size()]);
    monitor->ComputeSignalStrengthStatisitics();
    const auto means = Means(logger);
    // ASSERT stops here on a wrong count, before means[0] could be read from an empty vector.
    ASSERT_EQ(row.logged ? 1u : 0u, means.size());
    if (row.logged) {
      EXPECT_EQ(qz::ParamText(row.mean), means[0].Param(u"MEAN"));
      EXPECT_EQ(qz::ParamText(0.0), means[0].Param(u"STDDEV"));
    }
  }
}

// The same samples that log nothing at threshold 2 do log here: the key holds no values, so the
// mean of 10 is held against the default of 50.
TEST(IRDMonitor, TheDefaultThresholdAlarmsOn130s) {
  qz::testing::ScopedFakeLogger logger;
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD Monitor]
  )");
  qz::ComPtr<StandInReceiver> receiver;
  StandInReceiver::CreateObject(&receiver);
  auto monitor = MakeMonitor(receiver.Get());
  for (int i = 0; i < 16; ++i) Noise(monitor.Get(), 130);
  monitor->ComputeSignalStrengthStatisitics();
  const auto means = Means(logger);
  ASSERT_EQ(1u, means.size());
  EXPECT_EQ(qz::ParamText(10.0), means[0].Param(u"MEAN"));
}

TEST(IRDMonitor, GetStatusFromTheLatestNoise) {
  qz::testing::ScopedFakeLogger logger;
  struct Row {
    const char* threshold;
    std::vector<LONG> noise;
    LONG status;
  };
  // The status is the latest noise less 30, as a percentage of the threshold (0x32 is 50): after
  // 80 and then 40 it is 10 of 50, so 20. Reaching the threshold gives 0; a negative signal or a
  // zero threshold gives 1.
  const Row rows[] = {
      {"00000032", {}, 1},       // nothing yet: -30 of 50
      {"00000032", {130}, 0},    // 100 of 50
      {"00000032", {55}, 50},    // 25 of 50
      {"00000032", {80, 40}, 20},
      {"00000000", {55}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.threshold + std::to_string(row.noise.empty() ? 0 : row.noise.back()));
    qz::testing::LoadRegistry(std::string(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD Monitor]
      "Signal Threshold"=dword:)") + row.threshold + "\n");
    qz::ComPtr<StandInReceiver> receiver;
    StandInReceiver::CreateObject(&receiver);
    auto monitor = MakeMonitor(receiver.Get());
    for (LONG n : row.noise) Noise(monitor.Get(), n);
    // A value no row expects, so a GetStatus that leaves it unwritten fails the check.
    LONG status = -99;
    EXPECT_EQ(S_OK, monitor->GetStatus(&status));
    EXPECT_EQ(row.status, status);
  }
}

TEST(IRDMonitor, CountersReadTheirOwnMonitor) {
  qz::testing::ScopedFakeLogger logger;
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD Monitor]
  )");
  qz::ComPtr<StandInReceiver> receiver;
  StandInReceiver::CreateObject(&receiver);
  auto first = MakeMonitor(receiver.Get());
  auto second = MakeMonitor(receiver.Get());
  // Different samples show up any state shared between the monitors: 70 - 30 = 40 for the first,
  // 130 - 30 = 100 for the second.
  Noise(first.Get(), 70);
  Noise(second.Get(), 130);

  LONG n = 0;
  EXPECT_EQ(S_OK, first->GetNumCounters(&n));
  EXPECT_EQ(2, n);
  qz::Bstr name;
  EXPECT_EQ(S_OK, first->GetObjectName(&name));
  EXPECT_EQ(u"DSR4200V", name.ToU16());
  EXPECT_EQ(S_OK, first->GetMaxInstances(&n));
  EXPECT_EQ(-1, n);

  // The enumerator: SignalStrength (1) then SignalToNoiseRatio (2).
  qz::ComPtr<IUnknown> unknown;
  ASSERT_EQ(S_OK, first->GetCounters(&unknown));
  qz::ComPtr<IEnumVARIANT> counters = unknown.As<IEnumVARIANT>();
  ASSERT_TRUE(counters);
  std::vector<std::u16string> names;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    // Next returns S_FALSE once it has fewer items than asked for, which ends the loop.
    if (counters->Next(1, &v, &got) != S_OK) break;
    qz::ComPtr<IQZPerformanceCounter> counter;
    // Takes a reference of its own before VariantClear releases the one held by the variant.
    v.punkVal->QueryInterface(IID_IQZPerformanceCounter, counter.ReleaseAndGetVoidAddress());
    VariantClear(&v);
    qz::Bstr text;
    counter->GetName(&text);
    LONG index = 0;
    counter->GetIndex(&index);
    names.push_back(text.ToU16() + u" " + qz::ParamText(index));
  }
  EXPECT_EQ((std::vector<std::u16string>{u"SignalStrength 1", u"SignalToNoiseRatio 2"}), names);

  qz::ComPtr<IQZPerformanceCounter> snr_first, snr_second, none;
  ASSERT_EQ(S_OK, first->Counter(2, &snr_first));
  ASSERT_EQ(S_OK, second->Counter(2, &snr_second));
  // An index outside 1 and 2 still returns S_OK, so a caller has to test the pointer and not the
  // result.
  EXPECT_EQ(S_OK, first->Counter(3, &none));
  EXPECT_FALSE(none);
  EXPECT_EQ(S_OK, first->Counter(0, &none));
  EXPECT_FALSE(none);
  LONG value = 0;
  EXPECT_EQ(S_OK, snr_first->Collect(&value));
  EXPECT_EQ(40, value);
  EXPECT_EQ(S_OK, snr_second->Collect(&value));
  EXPECT_EQ(100, value);
  LONG scale = 0;
  snr_first->GetDefaultScale(&scale);
  EXPECT_EQ(-1, scale);
  // A counter keeps its monitor: it still reads after the caller let the monitor go.
  first.Reset();
  EXPECT_EQ(S_OK, snr_first->Collect(&value));
  EXPECT_EQ(40, value);
}

// The polling thread on the virtual clock: a noise request every Polling Frequency, a quality request after
// every noise answer; the quality answer feeds only the strength counter.
TEST(IRDMonitor, PollsNoiseThenQualityOnTheClock) {
  qz::VirtualClock clock;
  // Installed before the monitor exists, so its polling runs on this clock. Locals are destroyed
  // in reverse order, so the monitor's reference is dropped before the source and the clock go.
  qz::ScopedTimeSource source(clock);
  qz::testing::ScopedFakeLogger logger;
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD Monitor]
    "Polling Frequency"=dword:00003a98
  )");
  qz::ComPtr<StandInReceiver> receiver;
  StandInReceiver::CreateObject(&receiver);
  auto monitor = MakeMonitor(receiver.Get());
  ASSERT_EQ(S_OK, monitor->Connect());
  EXPECT_EQ(S_OK, monitor->Connect());  // already running
  for (int round = 0; round < 2; ++round) {
    // Exactly one polling period: 0x3a98 is 15000.
    clock.Advance(15000ms);
    const auto noise = receiver->Next();
    EXPECT_EQ(QZ_SIGNAL_QUALITY_NOISE, noise.command);
    receiver->Answer(noise, 90 + round);
    // The clock is not advanced before this request: the noise answer alone brings it about.
    const auto quality = receiver->Next();
    EXPECT_EQ(QZ_SIGNAL_QUALITY, quality.command);
    receiver->Answer(quality, 200 + round);
  }
  qz::ComPtr<IQZPerformanceCounter> strength, snr;
  monitor->Counter(1, &strength);
  monitor->Counter(2, &snr);
  LONG value = 0;
  strength->Collect(&value);
  // The second round's quality answer, 200 + 1; it replaces the first.
  EXPECT_EQ(201, value);
  snr->Collect(&value);
  // The second round's noise, 91 - 30. The quality answer of 201 that came after it left this
  // counter alone.
  EXPECT_EQ(61, value);
  LONG status = 0;
  monitor->GetStatus(&status);
  EXPECT_EQ(0, status);  // 61 of 50
  EXPECT_EQ(S_OK, monitor->DisConnect());
  // As with Connect, a repeated call returns S_OK.
  EXPECT_EQ(S_OK, monitor->DisConnect());
}

}  // namespace
