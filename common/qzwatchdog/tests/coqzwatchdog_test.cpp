// The watchdog on the virtual clock: registration, tickles and timeouts with their log record, callbacks and
// commands run once per timeout, requests made while stopped, duplicate names, timeouts that a backlog of
// requests cannot hold off and that a step of the wall clock does not move, the check interval setting,
// argument errors, and the singleton class.
#include "base/clock.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/marshal.h"
#include "testing/fakelogger.h"
#include "testing/fakeservicemanager.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/qzcommon.h"
#include "idl/transvyn.h"
#include "testing/itemreader.h"
#include "kernel/kernel.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Drives a real watchdog worker with a virtual clock, a fake logger and a fake service manager. A
// typical test creates and starts the service, queues requests through dog_, calls Settle until
// the worker is back in its timed wait, moves the clock with Step, and then reads the logged
// records. Settling before the clock moves matters, because a tickle's deadline depends on the
// time at which the worker handles it. Times in the tests count milliseconds from the start of the
// test's clock, with checks every 1000 unless the registry says otherwise.
extern "C" HRESULT DllRegisterServer();  // QZWatchDog's, which the test program links

namespace {

using namespace std::chrono_literals;
using qz::testing::ItemRecord;

// The trailing backslash is required: the watchdog appends "WatchDog" directly, and the result
// must equal kConfigKey, where the interval test writes its value.
constexpr const char16_t* kHostKey = u"SOFTWARE\\Ventry Networks\\Test\\";
constexpr const char16_t* kConfigKey = u"SOFTWARE\\Ventry Networks\\Test\\WatchDog";

// A client's callback: records each call (name, step).
class FakeCallback : public qz::ComClass<FakeCallback, IQZWatchDogEvent> {
 public:
  // Returned by each call. Set it before registering the callback, since the worker reads it from
  // its own thread.
  HRESULT result = S_OK;
  HRESULT OnTimeout(LPCWSTR szName, LPCWSTR szStep) override {
    // OnTimeout runs on the worker thread while the test thread reads through Calls, so both take
    // the lock.
    std::lock_guard lock(mutex_);
    calls_.emplace_back(szName, szStep);
    return result;
  }
  // Returns a copy, so the test can compare it while the worker might still add calls.
  std::vector<std::pair<std::u16string, std::u16string>> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::u16string, std::u16string>> calls_;  // guarded by mutex_
};

// A callback that holds the watchdog's thread until the test lets it go.
class GateCallback : public qz::ComClass<GateCallback, IQZWatchDogEvent> {
 public:
  // Announces that it was entered, then blocks. Since OnTimer is calling it, the worker handles no
  // requests and expires no other item until Open.
  HRESULT OnTimeout(LPCWSTR, LPCWSTR) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The predicate guards against spurious wakeups and also lets the call pass at once if Open
    // came first.
    changed_.wait(lock, [&] { return released_; });
    return S_OK;
  }
  // Waits in real time, not on the virtual clock, and returns false when the limit passes. This
  // keeps a worker that never reaches the callback from hanging the test.
  bool WaitUntilEntered(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;   // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
};

// A command that starts an external program for every run: mkdir of one directory per run, by argument
// vector, so the directory's name reaches the program exactly as given.
class MkdirCommand : public qz::ComClass<MkdirCommand, IQZCommand> {
 public:
  explicit MkdirCommand(std::string dir) : dir_(std::move(dir)) {}
  HRESULT result = S_OK;
  // Waits for the program to end, so the directory is there before the worker returns to its wait
  // and Settle covers the run as well. The exit code is not looked at; the test lists the
  // directories instead.
  HRESULT Run() override {
    // Counted before the spawn, so Runs includes a run whose program could not be started.
    const int run = ++runs_;
    // The first run asks for a directory named "run 1; $(touch injected)". A shell would split
    // this at the semicolon and run touch; as one argument it is just an odd name.
    HANDLE process = qz::SpawnProcess({"mkdir", dir_ + "/run " + std::to_string(run) + "; $(touch injected)"});
    if (!process) return E_FAIL;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    return result;
  }
  HRESULT Stop() override { return E_NOTIMPL; }
  int Runs() const { return runs_; }

 private:
  std::string dir_;
  // Atomic because the worker increments it while the test thread reads it.
  std::atomic<int> runs_{0};
};

// Gives each test its own clock, logger and service manager plus a pointer to the watchdog. SetUp
// does not call Create or Start, so a test can queue requests before the service runs or leave it
// out altogether.
class WatchDogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, qz::testing::FakeServiceManager::CreateObject(&manager_));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZWatchDog, &dog_, CLSCTX_INPROC_SERVER));
    service_ = dog_.As<IQZService>();
    ASSERT_TRUE(service_);
  }

  // Brings the service down from whatever state the test left, including after a failed assertion.
  // A test that never called Create, or already called Destroy, passes through without either
  // call.
  void TearDown() override {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    service_->QueryStatus(&status);
    if (status == SSC_Running_e) {
      EXPECT_EQ(S_OK, service_->Stop());
    }
    // Asked again because a successful Stop has changed the state, and Destroy is only called from
    // Created or Stopped.
    service_->QueryStatus(&status);
    if (status == SSC_Created_e || status == SSC_Stopped_e) {
      EXPECT_EQ(S_OK, service_->Destroy());
    }
  }

  // A failed ASSERT in a helper like this returns from the helper only; the test body carries on.
  void Create() { ASSERT_EQ(S_OK, service_->Create(static_cast<IQZServiceManager*>(manager_.Get()), kHostKey)); }

  void Start() {
    ASSERT_EQ(S_OK, service_->Start());
    // The worker computes its first check time when it starts, so the clock must not move before
    // it has reached its wait.
    Settle();
  }

  // Waits until the worker has handled everything queued and waits for its next check.
  void Settle() { ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the worker did not come back to its wait"; }

  // Moves the clock by at most one check interval and lets the worker act on it.
  void Step(std::chrono::milliseconds ms) {
    // At the default interval a step of 1000 brings exactly one check, which lets the tests say at
    // which check an item expires.
    clock_.Advance(ms);
    Settle();
  }

  // The timeout records logged so far, in order.
  std::vector<ItemRecord> Timeouts() {
    std::vector<ItemRecord> found;
    for (const auto& item : logger_.Items()) {
      ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      // The message code alone tells a timeout from an error record; OtherItems uses the opposite
      // test, so each record lands in exactly one of the two lists.
      if (r.code == qz::kMsgWatchDogTimeout) found.push_back(r);
    }
    return found;
  }

  std::vector<std::u16string> TimedOutNames() {
    std::vector<std::u16string> names;
    for (const ItemRecord& r : Timeouts()) names.push_back(r.Param(u"Item name"));
    return names;
  }

  // Logged items other than timeout records.
  std::vector<ItemRecord> OtherItems() {
    std::vector<ItemRecord> found;
    for (const auto& item : logger_.Items()) {
      ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      if (r.code != qz::kMsgWatchDogTimeout) found.push_back(r);
    }
    return found;
  }

  // Declared first because source_ refers to it. Members are destroyed in reverse order, so the
  // watchdog pointers go before the logger and the clock.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<qz::testing::FakeServiceManager> manager_;
  qz::ComPtr<IQZWatchDog> dog_;
  qz::ComPtr<IQZService> service_;
};

// ---- timeouts -----------------------------------------------------------------------------------------------

TEST_F(WatchDogTest, AnItemNeverTickledTimesOutOnceWithItsRecord) {
  // The deadline is 3000 and the checks fall at 1000, 2000 and 3000. The third one expires the
  // item because OnTimer counts a deadline equal to now as passed.
  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->Register(u"Encoder", 3000));
  Settle();
  Step(1000ms);
  Step(1000ms);
  EXPECT_TRUE(Timeouts().empty());
  Step(1000ms);
  std::vector<ItemRecord> timeouts = Timeouts();
  ASSERT_EQ(1u, timeouts.size());
  const ItemRecord& r = timeouts[0];
  EXPECT_EQ(3, r.category);
  EXPECT_EQ(S_OK, r.hr);
  EXPECT_EQ(u"Encoder", r.Param(u"Item name"));
  // The step an item carries until its first tickle.
  EXPECT_EQ(u"Initial registration", r.Param(u"Last step"));
  EXPECT_EQ(u"3000", r.Param(u"Timeout"));
  ASSERT_FALSE(r.contexts.empty());
  EXPECT_EQ(CLSID_QZWatchDog, r.contexts[0].clsid);
  EXPECT_EQ(u"ProcessTimeout", r.contexts[0].function);
  EXPECT_EQ(u"Timeout on watchdog item", r.contexts[0].description);

  // The item is gone: nothing more times out, and a late tickle or unregistration does nothing.
  ASSERT_EQ(S_OK, dog_->Tickle(u"Encoder", u"late"));
  ASSERT_EQ(S_OK, dog_->UnRegister(u"Encoder"));
  Settle();
  // Five more checks would show an item that survived its timeout or was made again by the late
  // tickle.
  for (int i = 0; i < 5; ++i) Step(1000ms);
  EXPECT_EQ(1u, Timeouts().size());
  // Requests for an unknown name are not logged as errors either.
  EXPECT_TRUE(OtherItems().empty());
}

TEST_F(WatchDogTest, TickleRearmsFromWhenItIsHandledAndRecordsTheStep) {
  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->Register(u"Playout", 3000));
  Settle();
  Step(1000ms);
  Step(1000ms);
  ASSERT_EQ(S_OK, dog_->Tickle(u"Playout", u"Cueing clip 7"));  // at 2000: the deadline becomes 5000
  ASSERT_EQ(S_OK, dog_->Tickle(u"Nobody", u"never registered"));
  // Without this the clock could move to 3000 before the tickle is handled, and the deadline would
  // become 6000 instead of 5000.
  Settle();
  Step(1000ms);
  // Now at 4000, past the original deadline of 3000 but before the new one.
  Step(1000ms);
  EXPECT_TRUE(Timeouts().empty()) << "timed out from the registration, not from the tickle";
  Step(1000ms);
  std::vector<ItemRecord> timeouts = Timeouts();
  ASSERT_EQ(1u, timeouts.size());
  EXPECT_EQ(u"Cueing clip 7", timeouts[0].Param(u"Last step"));
  EXPECT_EQ(std::vector<std::u16string>{u"Playout"}, TimedOutNames()) << "a tickle never makes an item";
}

TEST_F(WatchDogTest, CallbacksAndCommandsRunOncePerTimeout) {
  // Feed expires at 1000. Job was due at 2000, but its tickle at 1000 moves it to 3000. Registered
  // again at 5000 with interval 1000, it expires a second time at 6000.
  const std::string dir = qz::testing::SandboxDir() + "/runs";
  std::filesystem::create_directory(dir);
  qz::ComPtr<FakeCallback> callback;
  ASSERT_EQ(S_OK, FakeCallback::CreateObject(&callback));
  qz::ComPtr<MkdirCommand> command;
  ASSERT_EQ(S_OK, MkdirCommand::CreateObject(&command, dir));

  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->RegisterCallback(u"Feed", 1000, callback));
  ASSERT_EQ(S_OK, dog_->RegisterCommand(u"Job", 2000, command));
  Settle();
  Step(1000ms);
  ASSERT_EQ(S_OK, dog_->Tickle(u"Job", u"halfway"));
  Settle();
  // Runs on to 5000, two checks past Job's timeout, so a command run twice for one timeout would
  // be counted.
  for (int i = 0; i < 4; ++i) Step(1000ms);
  // Registered again after its timeout, the command runs again on the next one.
  ASSERT_EQ(S_OK, dog_->RegisterCommand(u"Job", 1000, command));
  Settle();
  for (int i = 0; i < 3; ++i) Step(1000ms);

  EXPECT_EQ((std::vector<std::pair<std::u16string, std::u16string>>{{u"Feed", u"Initial registration"}}),
            callback->Calls());
  EXPECT_EQ(2, command->Runs());
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) made.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(made.begin(), made.end());
  EXPECT_EQ((std::vector<std::string>{"run 1; $(touch injected)", "run 2; $(touch injected)"}), made);
  // This file would appear only if something had run the text inside the directory name as a
  // command.
  EXPECT_FALSE(std::filesystem::exists("injected"));
  EXPECT_EQ((std::vector<std::u16string>{u"Feed", u"Job", u"Job"}), TimedOutNames());
  EXPECT_EQ(u"halfway", Timeouts()[1].Param(u"Last step"));
  EXPECT_EQ(1u, callback->RefCount()) << "the watchdog let go of the callback";
}

TEST_F(WatchDogTest, FailingCallbacksAndCommandsAreLoggedAndTheItemStillGoes) {
  qz::ComPtr<FakeCallback> callback;
  ASSERT_EQ(S_OK, FakeCallback::CreateObject(&callback));
  // Both results are set before registration. The two items share the deadline 1000, so one check
  // handles both, and the callback's failure must not keep the command from running.
  callback->result = E_ACCESSDENIED;
  qz::ComPtr<MkdirCommand> command;
  ASSERT_EQ(S_OK, MkdirCommand::CreateObject(&command, qz::testing::SandboxDir()));
  command->result = E_ABORT;

  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->RegisterCallback(u"Feed", 1000, callback));
  ASSERT_EQ(S_OK, dog_->RegisterCommand(u"Job", 1000, command));
  Settle();
  Step(1000ms);
  // A second check, to show that a failed callback or command is not tried again.
  Step(1000ms);
  EXPECT_EQ((std::vector<std::u16string>{u"Feed", u"Job"}), TimedOutNames());
  std::vector<ItemRecord> failures = OtherItems();
  ASSERT_EQ(2u, failures.size());
  EXPECT_EQ(E_ACCESSDENIED, failures[0].hr);
  // The last context is the one the watchdog adds when it logs the failed call.
  EXPECT_EQ(u"Notifying callback interface of timeout", failures[0].contexts.back().description);
  EXPECT_EQ(0xC0000E03u, failures[0].code) << "the callback leaves no error info";
  EXPECT_EQ(E_ABORT, failures[1].hr);
  EXPECT_EQ(u"Executing command on timeout", failures[1].contexts.back().description);
  EXPECT_EQ(0xC0000E03u, failures[1].code);
  EXPECT_EQ(1, command->Runs());
  EXPECT_EQ(1u, callback->Calls().size());
}

TEST_F(WatchDogTest, ItemsExpiringByOneCheckGoEarliestDeadlineFirst) {
  // The deadlines are 2500, 2200 and 2200, so all three are still pending at 2000 and expire in
  // the check at 3000. Late is registered first to show that the deadline decides, while the two
  // equal ones keep their order of registration.
  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->Register(u"Late", 2500));
  ASSERT_EQ(S_OK, dog_->Register(u"Early 1", 2200));
  ASSERT_EQ(S_OK, dog_->Register(u"Early 2", 2200));
  Settle();
  Step(1000ms);
  Step(1000ms);
  EXPECT_TRUE(Timeouts().empty());
  Step(1000ms);
  EXPECT_EQ((std::vector<std::u16string>{u"Early 1", u"Early 2", u"Late"}), TimedOutNames());
}

TEST_F(WatchDogTest, OneNameRegisteredTwiceMakesTwoItems) {
  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->Register(u"Twin", 3000));  // deadline 3000
  Settle();
  Step(1000ms);
  ASSERT_EQ(S_OK, dog_->Register(u"Twin", 3000));  // deadline 4000
  Settle();
  Step(1000ms);
  ASSERT_EQ(S_OK, dog_->UnRegister(u"Twin"));  // takes the earlier one
  Settle();
  // At 3000 the first Twin would have expired. The silence here shows that the unregistration took
  // that one, and the timeout at 4000 shows that it took no more than one.
  Step(1000ms);
  EXPECT_TRUE(Timeouts().empty());
  Step(1000ms);
  EXPECT_EQ(std::vector<std::u16string>{u"Twin"}, TimedOutNames());
}

// ---- requests while stopped, service lifecycle ------------------------------------------------------------------

TEST_F(WatchDogTest, RequestsMadeWhileStoppedAreHandledBeforeTheFirstCheck) {
  // No worker runs yet, so both registrations wait in the queue with two counts on the semaphore.
  // Their deadlines, 1000 and 5000, are already fixed.
  Create();
  ASSERT_EQ(S_OK, dog_->Register(u"Before start", 1000));
  ASSERT_EQ(S_OK, dog_->Register(u"Survivor", 5000));
  clock_.Advance(3000ms);
  Start();  // "Before start" ran out while nothing watched: it times out at once
  EXPECT_EQ(std::vector<std::u16string>{u"Before start"}, TimedOutNames());

  ASSERT_EQ(S_OK, service_->Stop());
  // Queued at 3000 but handled only after the restart at 7000, so the new deadline is 7000 + 5000
  // = 12000.
  ASSERT_EQ(S_OK, dog_->Tickle(u"Survivor", u"while stopped"));
  clock_.Advance(4000ms);  // past Survivor's deadline of 5000, but its tickle is waiting
  Start();
  // The clock is already past the old deadline. Still one record, because the first pass handles
  // the waiting tickle before it checks.
  EXPECT_EQ(1u, Timeouts().size());
  // Up to 11000, one check short of the deadline. The next step reaches 12000.
  for (int i = 0; i < 4; ++i) Step(1000ms);
  EXPECT_EQ(1u, Timeouts().size());
  Step(1000ms);
  ASSERT_EQ(2u, Timeouts().size());
  EXPECT_EQ(u"while stopped", Timeouts()[1].Param(u"Last step"));

  // Suspended, the watchdog goes on timing out.
  ASSERT_EQ(S_OK, dog_->Register(u"Suspended", 1000));
  Settle();
  // Registered at 12000 with interval 1000, the item expires at 13000 while the service is
  // suspended.
  ASSERT_EQ(S_OK, service_->Suspend(0));
  Step(1000ms);
  EXPECT_EQ(3u, Timeouts().size());
  ASSERT_EQ(S_OK, service_->Resume());

  // Two starts and the stop between them. Suspend and Resume add no report, and the final stop
  // happens later, in TearDown.
  EXPECT_EQ((std::vector<LONG>{SSC_Starting_e, SSC_Running_e, SSC_Stopped_e, SSC_Starting_e, SSC_Running_e}),
            manager_->Reports());
}

// ---- timeouts that nothing can hold off or move -----------------------------------------------------------

TEST_F(WatchDogTest, ABacklogOfRequestsCannotHoldOffATimeout) {
  // The gate's callback holds the worker while the test queues a backlog and moves the clock.
  qz::ComPtr<GateCallback> gate;
  ASSERT_EQ(S_OK, GateCallback::CreateObject(&gate));
  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->RegisterCallback(u"Gate", 1000, gate));
  ASSERT_EQ(S_OK, dog_->Register(u"Late", 1500));
  Settle();
  // Moves the clock directly instead of through Step: the worker will block in the gate's callback
  // and not return to its wait, so Settle would fail here.
  clock_.Advance(1000ms);
  // Makes sure the check at 1000 has begun before the clock moves again. That check took its time
  // at 1000, so Late with deadline 1500 is not part of it.
  ASSERT_TRUE(gate->WaitUntilEntered(10s));

  // "Late" runs out at 1500; its rescuing tickle waits behind far more requests than one pass takes.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(S_OK, dog_->Tickle(u"Noise", u"busy"));
  ASSERT_EQ(S_OK, dog_->Tickle(u"Late", u"rescued too late"));
  clock_.Advance(1000ms);
  // The worker resumes at 2000, handles 64 tickles and then checks, so Late expires after the
  // first of those passes. Its own tickle later finds no item.
  gate->Open();
  Settle();

  std::vector<ItemRecord> timeouts = Timeouts();
  ASSERT_EQ(2u, timeouts.size());
  EXPECT_EQ(u"Late", timeouts[1].Param(u"Item name"));
  EXPECT_EQ(u"Initial registration", timeouts[1].Param(u"Last step"));
}

TEST_F(WatchDogTest, SteppingTheWallClockMovesNoTimeout) {
  Create();
  Start();
  ASSERT_EQ(S_OK, dog_->Register(u"Steady", 3000));
  Settle();
  // One hour in 100-nanosecond ticks: 3600 seconds times 10,000,000.
  const uint64_t hour = 36000000000ull;
  clock_.SetWallTime(qz::TicksToFileTime(qz::WallTicks() + hour));  // the clock updater jumps forward
  Step(1000ms);
  Step(1000ms);
  EXPECT_TRUE(Timeouts().empty());
  // Two hours back leaves the wall clock an hour behind its normal course, so both directions are
  // tried within one interval.
  clock_.SetWallTime(qz::TicksToFileTime(qz::WallTicks() - 2 * hour));  // and back
  Step(1000ms);
  EXPECT_EQ(std::vector<std::u16string>{u"Steady"}, TimedOutNames());
}

// ---- configuration ----------------------------------------------------------------------------------------

TEST_F(WatchDogTest, CheckIntervalComesFromTheRegistry) {
  struct Case {
    const char* name;
    DWORD type;  // REG_NONE: no value
    std::vector<BYTE> data;
    // Whether the check comes early enough to see the item's deadline of 100 at time 250, rather
    // than at 1000.
    bool timed_out_by_250;
  } cases[] = {
      {"no value: every second", REG_NONE, {}, false},
      {"DWORD 250", REG_DWORD, {0xFA, 0, 0, 0}, true},
      {"stored as text: ignored", REG_SZ, {'2', 0, '5', 0, '0', 0, 0, 0}, false},
      {"zero: ignored", REG_DWORD, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    // Clears what the previous case wrote. The result is ignored because the value may not exist.
    RegDeleteValueW(key, u"CheckInterval");
    if (c.type != REG_NONE) {
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"CheckInterval", 0, c.type, c.data.data(),
                                              static_cast<DWORD>(c.data.size())));
    }
    RegCloseKey(key);

    // The logger keeps its records from case to case, so each case compares with the count at its
    // start.
    const size_t before = Timeouts().size();
    // Create reads the registry, so it is repeated for each case. The two cases after the 250 one
    // also show that the earlier setting does not carry over.
    Create();
    Start();
    ASSERT_EQ(S_OK, dog_->Register(u"Quick", 100));
    Settle();
    Step(250ms);
    EXPECT_EQ(c.timed_out_by_250, Timeouts().size() > before);
    // Completes the first second. With the default interval this brings the first check and the
    // timeout; with 250 the item has already gone, so the count stays at one more than before.
    Step(750ms);
    EXPECT_EQ(before + 1, Timeouts().size());
    ASSERT_EQ(S_OK, service_->Stop());
    // Needed before the next case can call Create again; after the last case it leaves TearDown
    // nothing to do.
    ASSERT_EQ(S_OK, service_->Destroy());
  }
}

// ---- argument errors ------------------------------------------------------------------------------------------

TEST_F(WatchDogTest, RefusedArgumentsNameTheArgument) {
  // The service is neither created nor started here: arguments are checked in the calling thread
  // before anything is queued.
  qz::ComPtr<FakeCallback> callback;
  ASSERT_EQ(S_OK, FakeCallback::CreateObject(&callback));
  qz::ComPtr<MkdirCommand> command;
  ASSERT_EQ(S_OK, MkdirCommand::CreateObject(&command, qz::testing::SandboxDir()));
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    std::u16string param;
    // How many functions added themselves to the error: one when the public method refuses, two
    // when GenericRegister does. The empty name is the second kind, which is also why its
    // parameter is reported as sName.
    size_t contexts;
  } cases[] = {
      {"Register without a name", [&] { return dog_->Register(nullptr, 10); }, u"szName", 1},
      {"Register with interval 0", [&] { return dog_->Register(u"x", 0); }, u"nInterval", 1},
      {"Register with a negative interval", [&] { return dog_->Register(u"x", -5); }, u"nInterval", 1},
      {"Register with an empty name", [&] { return dog_->Register(u"", 10); }, u"sName", 2},
      {"RegisterCallback without a callback", [&] { return dog_->RegisterCallback(u"x", 10, nullptr); }, u"pWDEvent",
       1},
      {"RegisterCallback without a name", [&] { return dog_->RegisterCallback(nullptr, 10, callback); }, u"szName", 1},
      {"RegisterCommand without a command", [&] { return dog_->RegisterCommand(u"x", 10, nullptr); }, u"pCmd", 1},
      {"RegisterCommand with interval 0", [&] { return dog_->RegisterCommand(u"x", 0, command); }, u"nInterval", 1},
      {"Tickle without a name", [&] { return dog_->Tickle(nullptr, u"s"); }, u"szName", 1},
      {"Tickle without a step", [&] { return dog_->Tickle(u"x", nullptr); }, u"szStep", 1},
      {"UnRegister without a name", [&] { return dog_->UnRegister(nullptr); }, u"szName", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(E_INVALIDARG, c.call());
    // Takes the error left on this thread, so the next case cannot mistake it for its own.
    ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, item.code);
    EXPECT_EQ(c.param, item.Param(u"PARAM"));
    // Fatal on a mismatch, because the lines below read the second entry by index.
    ASSERT_EQ(c.contexts, item.contexts.size());
    if (c.contexts == 2) {
      EXPECT_EQ(u"Calling internal register function", item.contexts[1].description);
    }
  }
  // The only references left are the test's own, so a refused registration keeps hold of neither
  // object.
  EXPECT_EQ(1u, callback->RefCount());
  EXPECT_EQ(1u, command->RefCount());
}

// ---- the class ------------------------------------------------------------------------------------------------

TEST_F(WatchDogTest, OneWatchDogPerProcess) {
  // A second creation request must hand back the object the fixture already holds.
  qz::ComPtr<IQZWatchDog> second;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZWatchDog, &second, CLSCTX_INPROC_SERVER));
  EXPECT_TRUE(qz::IsSameObject(dog_, second));
  qz::ComPtr<IUnknown> inner;
  // The existing watchdog is passed as the outer object; the class refuses to be aggregated by
  // any.
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_QZWatchDog, dog_, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(dog_.As<IMarshal>());
  qz::ComPtr<ISupportErrorInfo> support = dog_.As<ISupportErrorInfo>();
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZWatchDog));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZService));
  // Interfaces the class does not list for error info get S_FALSE, which is an answer and not an
  // error code.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));

  // Writes the class's registration, which the ProgID lookups below depend on. Both the versioned
  // and the version-independent name must lead to the same class.
  ASSERT_EQ(S_OK, DllRegisterServer());
  for (const char16_t* progid : {u"Common.QZWatchDog", u"Common.QZWatchDog.1"}) {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &clsid));
    EXPECT_EQ(CLSID_QZWatchDog, clsid);
  }
}

}  // namespace
