// The service master against supervised test programs on the virtual clock: the site's five services with
// "ZOZAvu" not installed and one service that never stops; the one-service operations; the empty list.
#include "qzoperatorcore/servicemaster.h"

#include "tools/testing/supervisedservices.h"

#include <gtest/gtest.h>
#include <signal.h>

using namespace qz::operatortools;
using qz::services::ServiceState;
using qz::testing::SupervisedServices;

namespace {

class RecordingMaster : public CServiceMaster {
 public:
  using CServiceMaster::CServiceMaster;
  std::vector<std::string> shown;

 protected:
  void ShowError(const std::string& text) override { shown.push_back(text); }
};

const std::vector<std::string> kFive{"GlowpinAgent", "Halvora", "Catchbay", "QZLoggerService", "ZOZAvu"};

}  // namespace

TEST(ServiceMaster, StopsTheSiteAndStartsItAgain) {
  SupervisedServices services;
  services.Run("GlowpinAgent");
  services.Run("Halvora", "stubborn");  // never stops
  services.Record("Catchbay");          // already stopped
  services.Run("QZLoggerService");
  ASSERT_FALSE(HasFatalFailure());

  RecordingMaster start_up(services.ObservedCalls());
  ASSERT_EQ(S_OK, start_up.EnumServices());
  EXPECT_EQ(kFive, start_up.Services());
  HRESULT hr = E_UNEXPECTED;
  const int seconds = qz::testing::RunOnVirtualClock(services, [&] { hr = start_up.StopServices(); });
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(start_up.shown.empty());
  // "ZOZAvu" is not on this machine: it leaves the list without a message.
  EXPECT_EQ((std::vector<std::string>{"GlowpinAgent", "Halvora", "Catchbay", "QZLoggerService"}), start_up.Services());
  // The never-stopping service is polled a minute, and the master goes on with the next.
  EXPECT_GE(seconds, 60);
  EXPECT_LE(seconds, 66);
  EXPECT_EQ((std::vector<std::string>{"stop GlowpinAgent", "stop Halvora", "stop QZLoggerService"}), services.Asked());
  EXPECT_EQ(ServiceState::kStopped, services.State("GlowpinAgent"));
  EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
  EXPECT_EQ(ServiceState::kStopped, services.State("QZLoggerService"));

  // The close is another master: it starts every stopped service from the last to the first, skipping the
  // one not installed and leaving the running one alone.
  RecordingMaster close(services.ObservedCalls());
  close.EnumServices();
  qz::testing::RunOnVirtualClock(services, [&] { hr = close.StartServices(); });
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(close.shown.empty());
  EXPECT_EQ(kFive, close.Services());
  const auto asked = services.Asked();
  EXPECT_EQ((std::vector<std::string>{"start QZLoggerService", "start Catchbay", "start GlowpinAgent"}),
            std::vector<std::string>(asked.begin() + 3, asked.end()));
  for (const char* name : {"GlowpinAgent", "Halvora", "Catchbay", "QZLoggerService"})
    EXPECT_EQ(ServiceState::kRunning, services.State(name)) << name;
}

TEST(ServiceMaster, OneServiceAndTheEmptyList) {
  SupervisedServices services;
  services.Run("Catchbay");
  services.Run("Halvora");
  ASSERT_FALSE(HasFatalFailure());

  RecordingMaster survey(services.ObservedCalls());
  survey.EnumServices();
  HRESULT hr = E_UNEXPECTED;
  qz::testing::RunOnVirtualClock(services, [&] { hr = survey.StopService("Catchbay"); });
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(std::vector<std::string>{"Catchbay"}, survey.Services());
  EXPECT_EQ(std::vector<std::string>{"stop Catchbay"}, services.Asked());
  EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
  qz::testing::RunOnVirtualClock(services, [&] { hr = survey.StartService("Catchbay"); });
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(ServiceState::kRunning, services.State("Catchbay"));

  // A name not in the list empties it and stops nothing; starting an empty list is an error shown.
  RecordingMaster other(services.ObservedCalls());
  other.EnumServices();
  EXPECT_EQ(S_OK, other.StopService("halvora"));
  EXPECT_TRUE(other.Services().empty());
  EXPECT_EQ(S_OK, other.StopServices());
  EXPECT_TRUE(other.shown.empty());
  EXPECT_EQ(E_FAIL, other.StartServices());
  EXPECT_EQ(std::vector<std::string>{"No enumerated services"}, other.shown);
  EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
}
