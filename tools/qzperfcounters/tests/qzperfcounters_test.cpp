// qzperfcounters as an operator runs it: the provider library and a service's performance objects
// registered through qzregsvr, the service recorded and running, and the values the test set printed as
// "object, instance, counter, value" lines named from Perflib's texts; objects chosen by name from a file; a
// stopped service, a provider that is not registered and bad usage.
#include "registry/regvalue.h"
#include "services/services.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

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
    qz::services::ServiceConfig config;
    config.name = kService;
    config.program = u"/bin/true";
    ASSERT_EQ(S_OK, qz::services::RecordService(config));
    ASSERT_EQ(S_OK, qz::services::ReportServiceState(kService, qz::services::ServiceState::kRunning));
  }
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

  ASSERT_EQ(S_OK, qz::services::ReportServiceState(kService, qz::services::ServiceState::kStopped));
  r = qz::testing::RunProgramApart("qzperfcounters", {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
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
