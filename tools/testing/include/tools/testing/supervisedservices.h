// Site services played by supervised test programs (qzsupervisedtestservice), started through the service
// layer, and a virtual clock driven for an operation that polls them: the clock moves a second at a time,
// each time the operation waits, and only once every program has answered what the operation asked of it
// (so no poll outruns a program on a loaded machine).
#pragma once

#include "base/clock.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "qzoperatorcore/servicecontrol.h"
#include "services/services.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::testing {

class SupervisedServices {
 public:
  ~SupervisedServices() {
    for (const std::string& name : names_) Kill(name);
  }

  // Records a service played by the test program; mode "run", "stubborn" or "stoppending" (see the program).
  void Record(const std::string& name, const std::string& mode = "run") {
    setenv(("QZ_TEST_SERVICE_MODE_" + name).c_str(), mode.c_str(), 1);
    qz::services::ServiceConfig config{qz::ToUtf16(name), qz::ToUtf16(name),
                                       qz::ToUtf16(qz::testing::BinDir() + "/qzsupervisedtestservice")};
    ASSERT_EQ(S_OK, qz::services::RecordService(config));
    names_.push_back(name);
  }
  // Records and starts it, and waits until it has reported its first state.
  void Run(const std::string& name, const std::string& mode = "run") {
    Record(name, mode);
    ASSERT_EQ(S_OK, qz::services::StartService(qz::ToUtf16(name)));
    ASSERT_TRUE(WaitForEvents(name, 1)) << name << " did not start";
  }

  std::vector<std::string> Events(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(qz::StateDirectory() + "/" + name + ".events");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool WaitForEvents(const std::string& name, size_t count, int timeout_ms = 20000) const {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      if (Events(name).size() >= count) return true;
      poll(nullptr, 0, 5);
    }
    return false;
  }
  qz::services::ServiceState State(const std::string& name) const {
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    qz::services::QueryServiceState(qz::ToUtf16(name), &state, nullptr);
    return state;
  }
  void Signal(const std::string& name, int signal) {
    qz::services::ServiceState state;
    pid_t pid = 0;
    if (SUCCEEDED(qz::services::QueryServiceState(qz::ToUtf16(name), &state, &pid)) && pid > 0) kill(pid, signal);
  }
  void Kill(const std::string& name) {
    pid_t pid = 0;
    qz::services::ServiceState state;
    if (SUCCEEDED(qz::services::QueryServiceState(qz::ToUtf16(name), &state, &pid)) && pid > 0) {
      kill(pid, SIGKILL);
      for (int i = 0; i < 2000 && kill(pid, 0) == 0 && State(name) != qz::services::ServiceState::kStopped; ++i)
        poll(nullptr, 0, 5);
    }
  }

  // The platform's calls, noting what an operation asked: "stop <name>" and "start <name>", in order.
  qz::operatortools::ServiceCalls ObservedCalls() {
    qz::operatortools::ServiceCalls calls = qz::operatortools::ServiceCalls::Platform();
    auto platform = calls;
    calls.stop = [this, platform](std::string_view name) {
      const HRESULT hr = platform.stop(name);
      if (hr == S_OK) Note("stop " + std::string(name));
      return hr;
    };
    calls.start = [this, platform](std::string_view name) {
      const HRESULT hr = platform.start(name);
      if (SUCCEEDED(hr)) Note("start " + std::string(name));
      return hr;
    };
    return calls;
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Every program has answered each stop and start asked of it since the baseline (and each stop the test
  // itself asked for).
  bool Answered() {
    for (const std::string& name : names_) {
      const Counts now = CountsOf(name);
      const Counts& before = before_[name];
      if (now.stopped - before.stopped < now.stops - before.stops + extra_stops_[name]) return false;
      if (now.started - before.started < now.starts - before.starts) return false;
    }
    return true;
  }
  // Before an operation: what was asked and answered so far is left out of Answered.
  void Baseline() {
    for (const std::string& name : names_) before_[name] = CountsOf(name);
    extra_stops_.clear();
  }
  // The test itself asks a program to stop (SIGUSR1 to a stop-pending one); the clock waits for its answer.
  void ExpectStop(const std::string& name) { ++extra_stops_[name]; }

 private:
  void Note(const std::string& line) {
    std::lock_guard lock(mutex_);
    asked_.push_back(line);
  }
  std::vector<std::string> names_;
  std::mutex mutex_;
  std::vector<std::string> asked_;  // guarded by mutex_
  struct Counts {
    long stops = 0, starts = 0;     // asked by the operation
    long stopped = 0, started = 0;  // answered by the program ("stopped" or "ignored"; "running" or "pending")
  };
  Counts CountsOf(const std::string& name) {
    Counts c;
    for (const std::string& line : Asked()) {
      if (line == "stop " + name) ++c.stops;
      if (line == "start " + name) ++c.starts;
    }
    for (const std::string& e : Events(name)) {
      if (e == "stopped" || e == "ignored") ++c.stopped;
      if (e == "running" || e == "pending") ++c.started;
    }
    return c;
  }
  std::map<std::string, Counts> before_;  // the main thread's alone
  std::map<std::string, long> extra_stops_;
};

// Runs `operation` on a thread of its own under a virtual clock and moves the clock a second each time the
// operation waits, once the programs have answered. `each_second(n)` runs before the n-th second (from 0).
// Returns the virtual seconds that passed.
inline int RunOnVirtualClock(SupervisedServices& services, const std::function<void()>& operation,
                             const std::function<void(int)>& each_second = {}) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource use(clock);
  services.Baseline();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    operation();
    done = true;
  });
  int seconds = 0;
  while (!done) {
    if (!clock.WaitForTimedWaiters(1, std::chrono::milliseconds(20))) continue;
    for (int waited = 0; waited < 20000 && !services.Answered(); waited += 2) poll(nullptr, 0, 2);
    if (each_second) each_second(seconds);
    clock.Advance(std::chrono::seconds(1));
    ++seconds;
  }
  worker.join();
  return seconds;
}

}  // namespace qz::testing
