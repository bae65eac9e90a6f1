// What the model tests share: a shell that records what the model shows (output lines, stage lines, status
// records, message boxes, reports) in one ordered list, and the virtual clock, standing at 9:05:07 UTC on
// 18 December 2026 in the UTC zone, so time stamps read "09:05:07" and "9:05".
#pragma once

#include "qzscreeningroom/test.h"

#include "base/clock.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzsrtest {

using namespace qz::screeningroom;

// One thing the model showed: "out|<review>|<details>", "stage|<test>|<details>",
// "status|<kind>|<status>|<image>|<text>|<time>", "box|<caption>|<text>", "report|<message>".
class RecordingUi : public CWorkbenchUi {
 public:
  void OutputMessage(const std::string& review, const std::string& details) override {
    Add("out|" + review + "|" + details);
  }
  void StageLine(const std::string& test, const std::string& details) override { Add("stage|" + test + "|" + details); }
  void TestStatus(TestKind kind, const CStatusRecord& r) override {
    Add("status|" + std::string(kind == QZ_TEST_KIND_REQUIRED ? "required" : "auxiliary") + "|" +
        std::to_string(r.status) + "|" + std::to_string(r.image) + "|" + r.status_text + "|" + r.time_text);
  }
  void MessageBox(const std::string& caption, const std::string& text) override { Add("box|" + caption + "|" + text); }
  void RunTestDialog(CTest& test) override { Add("dialog|" + test.Name()); }
  HRESULT ShowReport(const qz::operatortools::CExceptionReport& report) override {
    Add("report|" + report.message);
    return S_OK;
  }
  void ShowInternalError(const std::string& text) override { Add("internal|" + text); }

  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(events_.begin() + static_cast<std::ptrdiff_t>(taken_), events_.end());
    taken_ = events_.size();
    return out;
  }
  // Only the details of the output lines since the last Take, without their time stamps.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> out;
    for (const std::string& e : Take()) {
      if (e.rfind("out|", 0) != 0) continue;
      const size_t bar = e.find('|', 4);
      const size_t dash = e.find(" - ", bar);
      out.push_back(dash == std::string::npos ? e : e.substr(dash + 3));
    }
    return out;
  }
  bool Saw(const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e == event) return true;
    return false;
  }
  bool SawMessage(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e.rfind("out|", 0) == 0 && e.size() >= text.size() && e.compare(e.size() - text.size(), text.size(), text) == 0)
        return true;
    return false;
  }

 private:
  void Add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
  size_t taken_ = 0;                 // guarded by mutex_
};

inline FILETIME StartTime() { return qz::TicksToFileTime(134420583070000000ull); }  // 2026-12-18 09:05:07 UTC

class WorkbenchTest : public ::testing::Test {
 public:
  WorkbenchTest() : clock_(StartTime()), source_(clock_) {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Runs a runner's Run on a thread of its own while the clock follows its waits, `step` at a time.
  template <class Runner>
  HRESULT RunOnClock(Runner& runner, std::chrono::milliseconds step) {
    std::atomic<bool> done{false};
    HRESULT hr = E_UNEXPECTED;
    std::thread run([&] {
      hr = runner.Run();
      done = true;
    });
    EXPECT_TRUE(qz::testing::WaitUntil([&] {
      if (!done && clock_.WaitForTimedWaiters(1, std::chrono::milliseconds(20)) && !done) clock_.Advance(step);
      return done.load();
    }, std::chrono::seconds(600)));  // a round trip between two threads per wait: generous under load
    run.join();
    return hr;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_;
  RecordingUi ui_;
  CTestList list_{&ui_};
};

}  // namespace qzsrtest
