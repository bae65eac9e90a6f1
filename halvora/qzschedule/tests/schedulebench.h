// The scheduler's test bench: a virtual clock, a process logger that writes into the same timeline as the
// clients' handlers, and a scheduler made by CLSID (with the real heartbeat) and created on a key of the test's
// registry. Time moves only through RunTo, which stops at every heartbeat pulse (every 6 ms from Create) and
// waits there until the pulse thread sleeps again and the scheduler has finished the pass it caused.
//
// The timeline holds one line per client call and per logged item, in the order they happened, with the virtual
// milliseconds since the scheduler was created:
//   "18 t1 type3 a@30 Notify S_OK"      a delivery: track, type, label of the event, its target (ms), the call,
//                                        the handler's result
//   "60 log 0x80002069 The Scheduler missed a sync event. b locked by a"
//                                        a logged item: code, text and, for the scheduler's own items, the events
//                                        (by label) it names
#pragma once

#include "base/utf.h"
#include "base/clock.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "qzschedule/qzscheduletesting.h"
#include "testing/itemreader.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace schedtest {

inline std::string ResultName(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "S_OK";
    case S_FALSE:
      return "S_FALSE";
    case E_FAIL:
      return "E_FAIL";
  }
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// What a client's handler does.
enum class Reply {
  kAccept,         // S_OK, the track stays locked until the test releases it
  kAcceptRelease,  // releases the track from inside the handler, S_OK
  kDecline,        // S_FALSE
  kFail,           // E_FAIL
};

// The shared record of everything that happened, in order.
class Timeline {
 public:
  explicit Timeline(uint64_t origin) : origin_(origin) {}

  long long Ms(uint64_t ticks) const { return (static_cast<long long>(ticks) - static_cast<long long>(origin_)) / 10000; }
  long long NowMs() const { return Ms(qz::WallTicks()); }

  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // The lines, each "#<cookie>" written by the logger replaced by the event's label (an event may be logged
  // while it is being scheduled, before the test has named it).
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      std::string named;
      for (size_t i = 0; i < line.size(); ++i) {
        size_t end = i + 1;
        if (line[i] == '#' && end < line.size() && line[end] == '-') ++end;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        if (line[i] != '#' || end == i + 1 || line[end - 1] == '-') {
          named += line[i];
          continue;
        }
        auto it = labels_.find(std::stol(line.substr(i + 1, end - i - 1)));
        named += it == labels_.end() ? line.substr(i, end - i) : it->second;
        i = end - 1;
      }
      out.push_back(std::move(named));
    }
    return out;
  }
  void Name(LONG cookie, std::string label) {
    std::lock_guard lock(mutex_);
    labels_[cookie] = std::move(label);
  }
  std::string Label(LONG cookie) {
    std::lock_guard lock(mutex_);
    auto it = labels_.find(cookie);
    return it == labels_.end() ? "#" + std::to_string(cookie) : it->second;
  }

 private:
  const uint64_t origin_;
  std::mutex mutex_;
  std::vector<std::string> lines_;         // guarded by mutex_
  std::map<LONG, std::string> labels_;     // guarded by mutex_
};

// The process logger's stand-in: every item becomes a timeline line.
class TimelineLogger : public qz::ComClass<TimelineLogger, IQZLogger> {
 public:
  HRESULT LogItem(IQZLogItem* item) override {
    std::shared_ptr<Timeline> timeline;
    {
      std::lock_guard lock(mutex_);
      timeline = timeline_;
      items_.emplace_back(item);
    }
    if (!timeline) return S_OK;
    const qz::testing::ItemRecord r = qz::testing::ReadItem(qz::ComPtr<IQZLogItem>(item).As<IQZErrorInfo>());
    char head[48];
    snprintf(head, sizeof head, "%lld log 0x%08X ", timeline->NowMs(), static_cast<unsigned>(r.code));
    std::string line = head + (r.contexts.empty() ? std::string() : qz::ToUtf8(r.contexts.front().description));
    auto label = [&](std::u16string_view param) { return "#" + qz::ToUtf8(r.Param(param)); };
    switch (r.code) {
      case 0x80002069:
        line += " " + label(u"Cookie") + " locked by " + label(u"Locked Cookie");
        break;
      case 0x4000219B:
        line += " " + label(u"Cookie") + " after " + label(u"Released Cookie");
        break;
      case 0x8000206A:
        line += " " + label(u"Cookie");
        break;
      case 0x8000204C:
        line += " track " + qz::ToUtf8(r.Param(u"Track"));
        break;
      case 0x80002054:
        line += " " + qz::ToUtf8(r.Param(u"Interval")) + " us, type " + qz::ToUtf8(r.Param(u"EventType"));
        break;
    }
    timeline->Add(line);
    return S_OK;
  }
  void Follow(std::shared_ptr<Timeline> timeline) {
    std::lock_guard lock(mutex_);
    timeline_ = std::move(timeline);
  }
  std::vector<qz::testing::ItemRecord> Items() {
    std::lock_guard lock(mutex_);
    std::vector<qz::testing::ItemRecord> out;
    for (const auto& item : items_) out.push_back(qz::testing::ReadItem(item.As<IQZErrorInfo>()));
    return out;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Timeline> timeline_;             // guarded by mutex_
  std::vector<qz::ComPtr<IQZLogItem>> items_;      // guarded by mutex_
};

class TimelineLoggerFactory : public qz::ComClass<TimelineLoggerFactory, IClassFactory> {
 public:
  explicit TimelineLoggerFactory(TimelineLogger* logger) : logger_(logger) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return logger_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::ComPtr<TimelineLogger> logger_;
};

// A client: records each call in the timeline and answers as told for the event's cookie. A hook, when set for
// a cookie, runs inside the handler before it answers.
class Client : public qz::ComClass<Client, IQZScheduleEvent> {
 public:
  Client(std::shared_ptr<Timeline> timeline, IQZSchedule* schedule) : timeline_(std::move(timeline)), schedule_(schedule) {}

  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override {
    return Handle("Notify", nType, nCookie, ftNotifyTime);
  }
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override {
    return Handle("Missed", nType, nCookie, ftNotifyTime);
  }

  void Answer(LONG cookie, LONG track, Reply reply, std::function<void()> hook = {}) {
    std::lock_guard lock(mutex_);
    answers_[cookie] = {track, reply, std::move(hook)};
  }

 private:
  struct Answering {
    LONG track = 0;
    Reply reply = Reply::kAccept;
    std::function<void()> hook;
  };

  HRESULT Handle(const char* call, LONG type, LONG cookie, FILETIME when) {
    Answering a;
    {
      std::lock_guard lock(mutex_);
      a = answers_[cookie];
    }
    if (a.hook) a.hook();
    HRESULT hr = S_OK;
    switch (a.reply) {
      case Reply::kAccept:
        break;
      case Reply::kAcceptRelease:
        EXPECT_EQ(S_OK, schedule_->ReleaseSyncLock(a.track));
        break;
      case Reply::kDecline:
        hr = S_FALSE;
        break;
      case Reply::kFail:
        hr = E_FAIL;
        break;
    }
    char line[160];
    snprintf(line, sizeof line, "%lld t%d type%d %s@%lld %s %s", timeline_->NowMs(), a.track, type,
             timeline_->Label(cookie).c_str(), timeline_->Ms(qz::FileTimeToTicks(when)), call, ResultName(hr).c_str());
    timeline_->Add(line);
    return hr;
  }

  std::shared_ptr<Timeline> timeline_;
  IQZSchedule* schedule_;  // not counted: the scheduler holds the client, never the other way round
  std::mutex mutex_;
  std::map<LONG, Answering> answers_;  // guarded by mutex_
};

// Expected timeline lines, written from the rules.
inline std::string Notify(int ms, int track, int type, const char* label, int target, const char* result) {
  return std::to_string(ms) + " t" + std::to_string(track) + " type" + std::to_string(type) + " " + label + "@" +
         std::to_string(target) + " Notify " + result;
}
inline std::string Missed(int ms, int track, int type, const char* label, int target, const char* result) {
  return std::to_string(ms) + " t" + std::to_string(track) + " type" + std::to_string(type) + " " + label + "@" +
         std::to_string(target) + " Missed " + result;
}
inline std::string Logged(int ms, unsigned code, const std::string& text) {
  char head[48];
  snprintf(head, sizeof head, "%d log 0x%08X ", ms, code);
  return head + text;
}

// The process-wide parts: the virtual clock and the logger, for the life of a test.
class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() : use_clock_(clock_) { RegisterLogger(); }
  // A clock that starts at the given wall time.
  explicit ScheduleTest(FILETIME start) : clock_(start), use_clock_(clock_) { RegisterLogger(); }
  ~ScheduleTest() override { CoRevokeClassObject(logger_cookie_); }

  void RegisterLogger() {
    EXPECT_EQ(S_OK, TimelineLogger::CreateObject(&logger_));
    qz::ComPtr<TimelineLoggerFactory> factory;
    EXPECT_EQ(S_OK, TimelineLoggerFactory::CreateObject(&factory, logger_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZLogger, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &logger_cookie_));
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
  qz::ComPtr<TimelineLogger> logger_;
  DWORD logger_cookie_ = 0;
};

// One scheduler, created on its own registry key, with its client and timeline.
class Bench {
 public:
  static constexpr int kPulseMs = 6;

  // registry: lines of values for the key's Scheduler sub-key ("\"InRange\"=dword:00000000"), or empty for no key.
  Bench(qz::VirtualClock& clock, TimelineLogger* logger, const std::string& registry = {},
        qz::ComPtr<IUnknown> made = {})
      : clock_(clock), logger_(logger) {
    static int serial = 0;
    const std::string key = "SOFTWARE\\Ventry Networks\\Test\\Stage" + std::to_string(++serial);
    if (!registry.empty()) qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\" + key + "\\Scheduler]\n" + registry + "\n");
    if (made) {
      unknown_ = made;
    } else {
      EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSchedule, &unknown_, CLSCTX_INPROC_SERVER));
    }
    schedule_ = unknown_.As<IQZSchedule>();
    testing_ = unknown_.As<IQZScheduleTesting>();
    EXPECT_TRUE(schedule_ && testing_);
    const std::u16string wide(key.begin(), key.end());
    EXPECT_EQ(S_OK, schedule_->Create(wide.c_str()));
    EXPECT_TRUE(clock_.WaitForTimedWaiters(1)) << "the heartbeat does not sleep";
    origin_ticks_ = qz::WallTicks();
    timeline_ = std::make_shared<Timeline>(origin_ticks_);
    if (logger_) logger_->Follow(timeline_);
    EXPECT_EQ(S_OK, Client::CreateObject(&client_, timeline_, schedule_.Get()));
  }
  ~Bench() {
    if (schedule_) {
      EXPECT_EQ(S_OK, schedule_->Destroy());
    }
    if (logger_) logger_->Follow(nullptr);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  FILETIME At(long long ms) const {
    return qz::TicksToFileTime(static_cast<uint64_t>(static_cast<long long>(origin_ticks_) + ms * 10000));
  }

  // Schedules an event for the client at `ms` on the timeline; returns its cookie.
  LONG Schedule(const char* label, long long ms, LONG track, LONG type, Reply reply = Reply::kAcceptRelease,
                std::function<void()> hook = {}) {
    LONG cookie = -1;
    const HRESULT hr = schedule_->ScheduleEvent(client_->GetUnknown(), At(ms), track, type, &cookie);
    EXPECT_EQ(ms < now_ms_ ? S_FALSE : S_OK, hr) << label;
    Name(cookie, label, track, reply, std::move(hook));
    return cookie;
  }
  // The same, booked for the time of day `ms` on the timeline (IQZScheduleWallClock).
  LONG ScheduleAtWallTime(const char* label, long long ms, LONG track, LONG type, Reply reply = Reply::kAcceptRelease) {
    LONG cookie = -1;
    qz::ComPtr<IQZScheduleWallClock> wall = unknown_.As<IQZScheduleWallClock>();
    EXPECT_TRUE(wall) << label;
    if (!wall) return cookie;
    const HRESULT hr = wall->ScheduleWallClockEvent(client_->GetUnknown(), At(ms), track, type, &cookie);
    EXPECT_EQ(ms < now_ms_ ? S_FALSE : S_OK, hr) << label;
    Name(cookie, label, track, reply);
    return cookie;
  }
  LONG ScheduleAuto(const char* label, long long ms, DWORD interval, Reply reply = Reply::kAccept,
                    std::function<void()> hook = {}) {
    LONG cookie = -1;
    const HRESULT hr = schedule_->ScheduleAutoEvent(client_->GetUnknown(), At(ms), interval, &cookie);
    EXPECT_EQ(ms < now_ms_ ? S_FALSE : S_OK, hr) << label;
    Name(cookie, label, 0, reply, std::move(hook));
    return cookie;
  }
  void Name(LONG cookie, const char* label, LONG track, Reply reply, std::function<void()> hook = {}) {
    timeline_->Name(cookie, label);
    client_->Answer(cookie, track, reply, std::move(hook));
  }

  // Moves the clock to `ms` on the timeline, stopping at each pulse until its pass is over.
  void RunTo(long long ms) {
    while (now_ms_ < ms) {
      const long long stop = std::min<long long>(next_pulse_ms_, ms);
      ULONG passes = 0;
      ASSERT_EQ(S_OK, testing_->GetPassCount(&passes));
      clock_.Advance(std::chrono::milliseconds(stop - now_ms_));
      now_ms_ = stop;
      if (stop == next_pulse_ms_) {
        ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the heartbeat did not sleep again at " << stop;
        ASSERT_EQ(S_OK, testing_->WaitForPasses(passes + 1));
        next_pulse_ms_ += kPulseMs;
      }
    }
  }

  // For a handler that takes time: moves the clock on the delivery thread. Only as the last step of a scenario
  // (the pulses no longer fall where RunTo expects them).
  void AdvanceInsideHandler(int ms) { clock_.Advance(std::chrono::milliseconds(ms)); }

  LONG LockCount(LONG track) {
    LONG count = -1;
    EXPECT_EQ(S_OK, testing_->GetLockCount(track, &count));
    return count;
  }

  std::vector<std::string> Lines() { return timeline_->Lines(); }
  IQZSchedule* operator->() { return schedule_.Get(); }
  IQZSchedule* Schedule() { return schedule_.Get(); }
  IQZScheduleTesting* Testing() { return testing_.Get(); }
  Client* TheClient() { return client_.Get(); }
  long long NowMs() const { return now_ms_; }
  // Lets go of the scheduler without Destroy (the test destroys it itself).
  void Forget() { schedule_ = nullptr; testing_ = nullptr; unknown_ = nullptr; }

 private:
  qz::VirtualClock& clock_;
  TimelineLogger* logger_;
  qz::ComPtr<IUnknown> unknown_;
  qz::ComPtr<IQZSchedule> schedule_;
  qz::ComPtr<IQZScheduleTesting> testing_;
  std::shared_ptr<Timeline> timeline_;
  qz::ComPtr<Client> client_;
  long long now_ms_ = 0;
  long long next_pulse_ms_ = kPulseMs;
  uint64_t origin_ticks_ = 0;  // wall ticks at Create: 0 ms on the timeline
};

}  // namespace schedtest
