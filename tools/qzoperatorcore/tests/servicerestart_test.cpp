// The service restart against supervised test programs on the virtual clock: what it prints with and
// without -l, its exit codes, and what each program went through.
#include "qzoperatorcore/servicerestart.h"

#include "tools/testing/supervisedservices.h"

#include <gtest/gtest.h>
#include <signal.h>

using namespace qz::operatortools;
using qz::testing::SupervisedServices;

TEST(ServiceRestart, EachKindOfServiceAsTheToolFindsIt) {
  struct Row {
    const char* what;
    const char* name;
    const char* mode;  // a mode of the test program, "stopped" (recorded, not running) or "missing"
    bool log;
    long delay_ms;
    int exit_code;
    std::string output;
    std::vector<std::string> events;
    int min_seconds, max_seconds;  // virtual seconds the restart took
  };
  const Row rows[] = {
      {"running, logged", "QZRunning", "run", true, 2000, kRestartSucceeded,
       "OVNServiceControl Execution: \nStopping QZRunning\nAfter delay of 2000 mS\nRestarting QZRunning\n",
       {"running", "stopped", "running"}, 3, 8},
      {"running, silent", "QZQuiet", "run", false, 0, kRestartSucceeded, "", {"running", "stopped", "running"}, 1, 6},
      {"stopped: started only", "QZStopped", "stopped", true, -5, kRestartSucceeded,
       "OVNServiceControl Execution: \nStopping QZStopped\nAfter delay of 0 mS\nRestarting QZStopped\n",
       {"running"}, 1, 5},
      {"missing: a failed restart", "QZMissing", "missing", true, 0, kRestartFailed,
       "OVNServiceControl Execution: \nError - Unable to open serviceError - Stop Service failed", {}, 0, 0},
      {"stop pending: waited for", "QZPending", "stoppending", true, 0, kRestartSucceeded,
       "OVNServiceControl Execution: \nStopping QZPending\nAfter delay of 0 mS\nRestarting QZPending\n",
       {"pending", "stopped", "running"}, 4, 10},
      {"never stopping: a failed restart", "QZStubborn", "stubborn", true, 0, kRestartFailed,
       "OVNServiceControl Execution: \nError - Timeout ExpiredError - Stop Service failed",
       {"running", "ignored"}, 60, 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SupervisedServices services;
    const std::string mode = row.mode;
    if (mode == "stopped") services.Record(row.name);
    else if (mode != "missing") services.Run(row.name, mode);
    if (::testing::Test::HasFatalFailure()) return;

    std::string output;
    int exit_code = -1;
    const ServiceCalls calls = services.ObservedCalls();
    const int seconds = qz::testing::RunOnVirtualClock(
        services, [&] { exit_code = RunServiceRestart(calls, {row.name, row.delay_ms, row.log}, &output); },
        [&](int second) {
          // The stop-pending program finishes stopping by itself three seconds in.
          if (mode == "stoppending" && second == 3) {
            setenv(("QZ_TEST_SERVICE_MODE_" + std::string(row.name)).c_str(), "run", 1);  // when it starts again
            services.ExpectStop(row.name);
            services.Signal(row.name, SIGUSR1);
          }
        });
    EXPECT_EQ(row.exit_code, exit_code);
    EXPECT_EQ(row.output, output);
    EXPECT_GE(seconds, row.min_seconds);
    EXPECT_LE(seconds, row.max_seconds);
    if (mode != "missing") {
      ASSERT_TRUE(services.WaitForEvents(row.name, row.events.size()));
      EXPECT_EQ(row.events, services.Events(row.name));
    }
  }
}

TEST(ServiceRestart, WithoutAServiceNothingIsDone) {
  std::string output;
  EXPECT_EQ(kRestartFailed, RunServiceRestart(ServiceCalls::Platform(), {"", 0, true}, &output));
  EXPECT_EQ("", output);
  // A name the platform refuses names no service.
  EXPECT_EQ(kRestartFailed, RunServiceRestart(ServiceCalls::Platform(), {"../QZ", 0, true}, &output));
  EXPECT_EQ("OVNServiceControl Execution: \nError - Unable to open serviceError - Stop Service failed", output);
}
