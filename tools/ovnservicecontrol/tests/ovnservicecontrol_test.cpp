// The restart tool's command line as its caller runs it (the restarts themselves are shown on the virtual
// clock by the operator core's tests): usage and its exit code, nothing asked, a missing service, and a
// stopped service started by a silent run.
#include "base/statefiles.h"
#include "base/utf.h"
#include "services/services.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <fstream>

using qz::testing::RunProgramApart;

TEST(OVNServiceControl, CommandLines) {
  const std::string usage = "Usage: " + qz::testing::BinDir() + "/OVNServiceControl -n service name -d delay -l (log)\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } rows[] = {
      {{"-n"}, 1, usage},
      {{"-?"}, 1, usage},
      {{"-x", "-n", "QZ"}, 1, usage},
      {{}, 0, ""},
      {{"-l", "-d", "25"}, 0, ""},
      {{"-l", "-n", "QZNotInstalled"}, 0,
       "OVNServiceControl Execution: \nError - Unable to open serviceError - Stop Service failed"},
      {{"-n", "QZNotInstalled"}, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const auto result = RunProgramApart("OVNServiceControl", row.args);
    EXPECT_EQ(row.status, result.status);
    EXPECT_EQ(row.out, result.out);
  }
}

TEST(OVNServiceControl, AStoppedServiceIsStartedAndTheRunSaysSo) {
  qz::services::ServiceConfig config{u"QZStarted", u"QZStarted",
                                     qz::ToUtf16(qz::testing::BinDir() + "/qzsupervisedtestservice")};
  ASSERT_EQ(S_OK, qz::services::RecordService(config));
  const auto result = RunProgramApart("OVNServiceControl", {"-n", "QZStarted", "-d", "abc", "-l"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("OVNServiceControl Execution: \nStopping QZStarted\nAfter delay of 0 mS\nRestarting QZStarted\n", result.out);
  qz::services::ServiceState state;
  pid_t pid = 0;
  ASSERT_EQ(S_OK, qz::services::QueryServiceState(u"QZStarted", &state, &pid));
  EXPECT_EQ(qz::services::ServiceState::kRunning, state);
  if (pid > 0) kill(pid, SIGKILL);
}
