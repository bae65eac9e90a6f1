// The about box's service stop (start-up) and restart (close) against supervised test services on the
// virtual clock: what the status line and "Continue" show, the box ending by itself after a restart, and a
// failed stop or restart shown with its text while "Continue" lets the operator leave.
#include "qzscreeningroom/aboutservices.h"

#include "tools/testing/supervisedservices.h"

#include <gtest/gtest.h>

#include <mutex>

using qz::screeningroom::AboutServices;
using qz::services::ServiceState;
using qz::testing::SupervisedServices;

namespace {

// The box's controls as the thread set them, in order: "status: <text>", "continue: on/off", "end".
class BoxRecord {
 public:
  AboutServices::View View() {
    return {.status_text = [this](const std::string& text) { Note("status: " + text); },
            .enable_continue = [this](bool on) { Note(on ? "continue: on" : "continue: off"); },
            .end_dialog = [this] { Note("end"); }};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Note(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

bool RunBox(SupervisedServices& services, AboutServices& box) {
  bool started = false;
  qz::testing::RunOnVirtualClock(services, [&] {
    started = box.Start() == S_OK;
    box.Wait();
  });
  return started;
}

}  // namespace

TEST(ScreeningRoomAbout, StartUpStopsTheServicesAndCloseStartsThemAgain) {
  SupervisedServices services;
  services.Run("GlowpinAgent");
  services.Run("Halvora");
  services.Record("Catchbay");  // already stopped
  services.Run("QZLoggerService");
  ASSERT_FALSE(HasFatalFailure());

  BoxRecord start_up;
  AboutServices stop(AboutServices::kStop, start_up.View(), services.ObservedCalls());
  ASSERT_TRUE(RunBox(services, stop));
  EXPECT_TRUE(stop.Succeeded());
  EXPECT_EQ((std::vector<std::string>{"status: Please wait, stopping services...", "continue: off", "continue: on",
                                      "status: Services are stopped"}),
            start_up.Lines());
  for (const char* name : {"GlowpinAgent", "Halvora", "Catchbay", "QZLoggerService"})
    EXPECT_EQ(ServiceState::kStopped, services.State(name)) << name;

  BoxRecord closing;
  AboutServices restart(AboutServices::kRestart, closing.View(), services.ObservedCalls());
  ASSERT_TRUE(RunBox(services, restart));
  EXPECT_TRUE(restart.Succeeded());
  // The box ends by itself once the services run again.
  EXPECT_EQ((std::vector<std::string>{"status: Please wait, restarting services...", "continue: off", "continue: on",
                                      "end"}),
            closing.Lines());
  for (const char* name : {"GlowpinAgent", "Halvora", "Catchbay", "QZLoggerService"})
    EXPECT_EQ(ServiceState::kRunning, services.State(name)) << name;
}

TEST(ScreeningRoomAbout, AFailedStopOrRestartIsShownAndContinueStaysEnabled) {
  SupervisedServices services;
  services.Run("GlowpinAgent");
  services.Run("Halvora");
  services.Run("Catchbay");
  ASSERT_FALSE(HasFatalFailure());

  // The stop control is refused for one service, as the service manager refuses it for a service of an
  // account this process may not signal.
  qz::operatortools::ServiceCalls calls = services.ObservedCalls();
  calls.stop = [stop = calls.stop](std::string_view name) { return name == "Halvora" ? E_ACCESSDENIED : stop(name); };
  BoxRecord start_up;
  AboutServices stop(AboutServices::kStop, start_up.View(), calls);
  ASSERT_TRUE(RunBox(services, stop));
  EXPECT_FALSE(stop.Succeeded());
  EXPECT_EQ((std::vector<std::string>{"status: Please wait, stopping services...", "continue: off",
                                      "status: Stopping the services failed: Error Stopping Service (Halvora)",
                                      "continue: on"}),
            start_up.Lines());
  EXPECT_EQ(ServiceState::kStopped, services.State("GlowpinAgent"));
  EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
  EXPECT_EQ(ServiceState::kRunning, services.State("Catchbay"));  // the services after the failing one stay

  // A service that may not be started (its start type is disabled): the box says so and stays open.
  qz::services::ServiceConfig disabled{u"GlowpinAgent", u"GlowpinAgent",
                                       qz::ToUtf16(qz::testing::BinDir() + "/qzsupervisedtestservice")};
  disabled.start_type = 4;
  ASSERT_EQ(S_OK, qz::services::RecordService(disabled));
  BoxRecord closing;
  AboutServices restart(AboutServices::kRestart, closing.View(), services.ObservedCalls());
  ASSERT_TRUE(RunBox(services, restart));
  EXPECT_FALSE(restart.Succeeded());
  EXPECT_EQ((std::vector<std::string>{"status: Please wait, restarting services...", "continue: off",
                                      "status: Restarting the services failed: Unable to Start Service (GlowpinAgent)",
                                      "continue: on"}),
            closing.Lines());
  EXPECT_EQ(ServiceState::kStopped, services.State("GlowpinAgent"));
}

TEST(ScreeningRoomAbout, HelpAboutShowsTheVersionAndTouchesNoService) {
  SupervisedServices services;
  services.Run("Halvora");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ("QZScreeningRoom Application - Version:1.0.0.1", AboutServices::VersionText());
  BoxRecord about;
  AboutServices box(AboutServices::kAbout, about.View(), services.ObservedCalls());
  EXPECT_EQ(S_OK, box.Start());
  box.Wait();
  EXPECT_TRUE(box.Succeeded());
  EXPECT_TRUE(about.Lines().empty());
  EXPECT_TRUE(services.Asked().empty());
  EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
}
