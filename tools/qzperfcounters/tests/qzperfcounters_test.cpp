// qzperfcounters as an operator runs it: the provider library registered through qzregsvr, a site service
// (a local server in a process of its own) whose registry holds the performance objects, and the values the
// test set printed as "object, instance, counter, value" lines named from Perflib's texts; objects chosen by
// name from a file; a stopped service, a provider that is not registered and bad usage.
#include "registry/regvalue.h"
#include "services/services.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr char16_t kService[] = u"QZPerfTestService";

class QzPerfCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::stringstream libraries(QZPERFCOUNTERS_LIBRARIES);
    for (std::string library; std::getline(libraries, library, ':');) {
      auto r = qz::testing::RunProgram("qzregsvr", {"/s", library});
      ASSERT_EQ(0, r.status) << r.output;
    }
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\PerformanceMonitoring\QZPerfTestService]
      "PerfCLSID"="{7D3B0A52-5C2E-4F1A-9E07-3A1C2B4D6E82}"
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\PerfTest]
      "SignalStrength"=dword:0000002a
      "SignalToNoiseRatio"=dword:fffffff9
      "Packets Chan A"=dword:00000064
      "Errors Chan A"=dword:00000001
      "Packets Chan B"=dword:000000fa
      "Errors Chan B"=dword:00000002
    )");
    // The service, installed and started as the supervisor starts it.
    const std::string units = qz::testing::SandboxDir() + "/units";
    std::filesystem::create_directories(units);
    auto r = qz::testing::RunProgramApart("qzperfcounters_testserver", {"--unit-dir", units, "-Service"});
    ASSERT_EQ(0, r.status) << r.err;
    setenv("QZ_SERVICE_NAME", "QZPerfTestService", 1);
    server_ = std::make_unique<qz::testing::TerminalProgram>("qzperfcounters_testserver", std::vector<std::string>{});
    unsetenv("QZ_SERVICE_NAME");
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(qz::testing::WaitUntil([] { return Running(); }, std::chrono::milliseconds(60000)))
        << server_->screen();
  }

  void TearDown() override { StopServer(); }

  void StopServer() {
    if (!server_) return;
    kill(server_->pid(), SIGTERM);
    EXPECT_EQ(0, server_->WaitForExit(60000)) << server_->screen();
    server_.reset();
  }

  static bool Running() {
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    pid_t pid = 0;
    qz::services::QueryServiceState(kService, &state, &pid);
    return state == qz::services::ServiceState::kRunning;
  }

  std::unique_ptr<qz::testing::TerminalProgram> server_;
};

TEST_F(QzPerfCounters, PrintsEveryValueOfTheRunningService) {
  auto r = qz::testing::RunProgramApart("qzperfcounters", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "DSR4200V, -, SignalStrength, 42\n"
      "DSR4200V, -, SignalToNoiseRatio, -7\n"
      "Channel, _Total, Packets, 350\n"
      "Channel, _Total, Errors, 3\n"
      "Channel, Chan A, Packets, 100\n"
      "Channel, Chan A, Errors, 1\n"
      "Channel, Chan B, Packets, 250\n"
      "Channel, Chan B, Errors, 2\n",
      r.out);

  const std::string select = qz::testing::SandboxDir() + "/objects.txt";
  std::ofstream(select) << "Channel\n";
  r = qz::testing::RunProgramApart("qzperfcounters", {"--select", select});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Channel, _Total, Packets, 350\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("DSR4200V")) << r.out;

  StopServer();
  r = qz::testing::RunProgramApart("qzperfcounters", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
}

// --every collects again until Ctrl-C, each pass with the values of its moment.
TEST_F(QzPerfCounters, EveryRepeatsWithTheCurrentValuesUntilInterrupted) {
  qz::testing::TerminalProgram tool("qzperfcounters", {"--every", "1"});
  ASSERT_TRUE(tool.Started());
  ASSERT_TRUE(tool.WaitForText("DSR4200V, -, SignalStrength, 42\r\n", 60000)) << tool.screen();
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\PerfTest]
    "SignalStrength"=dword:0000002b
  )");
  ASSERT_TRUE(tool.WaitForText("\r\nDSR4200V, -, SignalStrength, 43\r\n", 60000)) << tool.screen();
  tool.Type("\x03");
  EXPECT_EQ(0, tool.WaitForExit(60000)) << tool.screen();
}

TEST_F(QzPerfCounters, RefusesWhatItCannotUse) {
  auto r = qz::testing::RunProgramApart("qzperfcounters", {"--provider", "NoSuchProvider"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("not registered")) << r.err;
  for (auto args : {std::vector<std::string>{"--every", "0"}, {"--every", "x"}, {"--bogus", "1"}, {"--select"}}) {
    r = qz::testing::RunProgramApart("qzperfcounters", args);
    EXPECT_EQ(2, r.status) << args[0];
  }
}

}  // namespace
