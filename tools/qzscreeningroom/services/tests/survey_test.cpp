// The outside tools' table and the external-test survey: the performance monitor's command becomes
// qzperfcounters with the mapped settings file and the survey waits until it ends; a command outside the
// table is refused and fails the test; the service the tool watches runs from the setup to the close.
#include "qzscreeningroom/externaltools.h"
#include "qzscreeningroom/testresultssurvey.h"

#include "tools/testing/supervisedservices.h"
#include "testing/files.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace qz::screeningroom;
using qz::services::ServiceState;
using qz::testing::SupervisedServices;

namespace {

using qz::testing::ReadWholeFile;

// After this, D:\tools\MemoryProfile.pmc stands for root/tools/MemoryProfile.pmc, while a drive
// such as Q: has no mapping from here.
void MapDrive(const std::string& root) {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root + "\"\n");
}

// An external test as the survey sees it, with its own service master on the supervised services.
class ExternalTestDouble : public SurveyedTest {
 public:
  ExternalTestDouble(std::string command, qz::operatortools::ServiceCalls calls)
      : command_(std::move(command)), master_(std::move(calls)) {
    // The services are listed once, at construction, so the tests record theirs before they make a
    // double.
    master_.EnumServices();
  }
  std::string Name() const override { return "MemoryProfile"; }
  std::string Command() const override { return command_; }
  std::string ServiceName() const override { return "Halvora"; }
  qz::operatortools::CServiceMaster& ServiceMaster() override { return master_; }
  // Only changes are noted: setting A, A, B leaves A, B. The expected lists are therefore
  // transitions, not calls.
  HRESULT SetStatus(int status) override {
    if (status != status_) statuses.push_back(status);
    status_ = status;
    return S_OK;
  }
  int Status() const override { return status_; }
  HRESULT AddMessage(const std::string& text) override {
    messages.push_back(text);
    return S_OK;
  }
  // Keeps class, function and text in one string so that a single comparison covers all three; the
  // HRESULT is not kept.
  void ReportException(const std::string& class_name, const std::string& function, const std::string& text,
                       HRESULT) override {
    reports.push_back(class_name + "/" + function + ": " + text);
  }

  std::vector<int> statuses;
  std::vector<std::string> messages, reports;

 private:
  std::string command_;
  // Not noted itself. The expected lists begin with kStatusInitialized, which needs a starting
  // value that differs from it.
  int status_ = 1;
  qz::operatortools::CServiceMaster master_;
};

// The survey's window: what it was told to show.
struct ViewRecord {
  std::string caption;
  // Both flags start opposite to what a finished run sets, so a change in either shows that the
  // survey made the call.
  bool survey_shown = false;
  bool close_enabled = true;
  // The callbacks hold a pointer to this record, so it must stay in place and outlive the survey;
  // the tests declare it before the survey for that reason.
  TestResultsSurvey::View View() {
    return {.set_caption = [this](const std::string& text) { caption = text; },
            .show_survey = [this](bool on) { survey_shown = on; },
            .enable_close = [this](bool on) { close_enabled = on; }};
  }
};

}  // namespace

TEST(ScreeningRoomExternalTools, TheTableTurnsCommandsIntoSiteProgramsAndRefusesTheRest) {
  const std::string drive = qz::testing::SandboxDir() + "/d";
  std::filesystem::create_directories(drive + "/tools");
  // The file must exist under this exact spelling: the row with D:\Tools\memoryprofile.PMC expects
  // the name as it is on disk, not as it was typed.
  std::ofstream(drive + "/tools/MemoryProfile.pmc") << "";
  MapDrive(drive);
  // No program is started from this directory here; it only has to appear in front of the program
  // names.
  const std::string dir = "/opt/ventry/bin";
  // The whole command decides, not just its first word. A known program is still refused when its
  // path climbs out of the drive, names an unmapped drive or carries further text, when it gets an
  // argument it does not take, or when the program itself is given with a directory. Blanks around
  // a known command do not matter.
  const struct {
    const char* command;
    HRESULT hr;
    std::vector<std::string> argv;
  } rows[] = {
      {"perfmon.exe D:\\tools\\MemoryProfile.pmc", S_OK,
       {dir + "/qzperfcounters", "--every", "1", "--select", drive + "/tools/MemoryProfile.pmc"}},
      {"perfmon.exe D:\\Tools\\memoryprofile.PMC", S_OK,
       {dir + "/qzperfcounters", "--every", "1", "--select", drive + "/tools/MemoryProfile.pmc"}},
      {"perfmon.exe", S_OK, {dir + "/qzperfcounters", "--every", "1"}},
      {"eventvwr.exe", S_OK, {dir + "/qzeventlog", "-f"}},
      {"  eventvwr.exe ", S_OK, {dir + "/qzeventlog", "-f"}},
      {"perfmon.exe D:\\..\\etc\\passwd", E_ACCESSDENIED, {}},
      {"perfmon.exe Q:\\tools\\x.pmc", E_ACCESSDENIED, {}},
      {"perfmon.exe D:\\tools\\a.pmc; rm -rf /", E_ACCESSDENIED, {}},
      {"eventvwr.exe /l:System", E_ACCESSDENIED, {}},
      {"cmd.exe /c del D:\\x", E_ACCESSDENIED, {}},
      {"notepad.exe", E_ACCESSDENIED, {}},
      {"/usr/bin/perfmon.exe", E_ACCESSDENIED, {}},
      {"", E_ACCESSDENIED, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    // Filled beforehand, so a refused row proves that the list is emptied and an accepted row that
    // it is replaced, not appended to.
    std::vector<std::string> argv{"left"};
    EXPECT_EQ(row.hr, ExternalToolArguments(row.command, dir, &argv));
    EXPECT_EQ(row.argv, argv);
  }
  std::string error;
  // The caller gets a code to act on and a text to show for the same refusal.
  EXPECT_EQ(E_ACCESSDENIED, SpawnProgram("regedit.exe", dir, &error));
  EXPECT_EQ("CreateProcess - SpawnProgram command failed", error);
}

TEST(ScreeningRoomSurvey, RunWaitsForThePerformanceToolAndTheAnswerBecomesTheStatus) {
  // qzperfcounters stands in here as a script that notes its arguments and ends when the test says so.
  const std::string bin = qz::testing::SandboxDir() + "/bin";
  const std::string drive = qz::testing::SandboxDir() + "/d";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(drive + "/tools");
  std::ofstream(drive + "/tools/MemoryProfile.pmc") << "";
  MapDrive(drive);
  const std::string tool = bin + "/qzperfcounters";
  // The arguments go to args.new and are then renamed, so the test, which waits for args to exist,
  // cannot read a half-written file. The script then blocks on the pipe until the test writes a
  // line.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << bin << "/args.new'\nmv '" << bin << "/args.new' '"
                      << bin << "/args'\nread line < '" << bin << "/close'\n";
  ASSERT_EQ(0, chmod(tool.c_str(), 0755));
  // The pipe must exist before the script starts, because the script opens it for reading as its
  // last step.
  ASSERT_EQ(0, mkfifo((bin + "/close").c_str(), 0600));

  SupervisedServices services;
  // The test's service is recorded but not run, so its running state after Setup is Setup's work.
  // The second service runs from the start and must be left alone.
  services.Record("Halvora");
  services.Run("Catchbay");
  // A fatal assertion inside a helper returns from that helper only; this check ends the test as
  // well.
  ASSERT_FALSE(HasFatalFailure());
  ExternalTestDouble test("perfmon.exe D:\\tools\\MemoryProfile.pmc", services.ObservedCalls());
  ViewRecord view;
  TestResultsSurvey survey(view.View(), RunAndWait, bin);
  HRESULT hr = E_UNEXPECTED;
  // Setup and Close wait on services and use the virtual clock; Run waits on a real process and
  // does not.
  qz::testing::RunOnVirtualClock(services, [&] { hr = survey.Setup(&test); });
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
  survey.Open();
  EXPECT_EQ("MemoryProfile", view.caption);
  EXPECT_FALSE(view.survey_shown);
  survey.Answer(kStatusCompletePassed);  // no survey yet: not taken
  EXPECT_TRUE(view.close_enabled);

  std::atomic<bool> ran{false};
  // Run blocks until the tool ends, so it needs a thread of its own. The result in hr is a plain
  // variable and is read again only after the join; ran is atomic because it is read while the
  // thread runs.
  std::thread window([&] {
    hr = survey.Run();
    ran = true;
  });
  // The file's appearance is the sign that the tool has started and noted its arguments.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return access((bin + "/args").c_str(), F_OK) == 0; }));
  EXPECT_EQ("--every\n1\n--select\n" + drive + "/tools/MemoryProfile.pmc\n", ReadWholeFile(bin + "/args"));
  // The tool still runs (it waits for the test): Run has not come back.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(view.survey_shown);
  {
    // Opening for writing waits until the script has opened its end, so the line is not lost if
    // the script is still between the rename and the read.
    const int fd = open((bin + "/close").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, write(fd, "q\n", 2));
    close(fd);
  }
  window.join();
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(view.survey_shown);
  EXPECT_FALSE(view.close_enabled);  // until an answer is chosen
  survey.Answer(kStatusUserHalted);
  survey.Answer(kStatusCompletePassed);  // the last choice counts
  EXPECT_TRUE(view.close_enabled);

  qz::testing::RunOnVirtualClock(services, [&] { survey.Close(); });
  // The earlier User halted choice is absent: an answer is only remembered, and Close turns the
  // last one into a status.
  EXPECT_EQ((std::vector<int>{kStatusInitialized, kStatusInProgress, kStatusCompletePassed}), test.statuses);
  EXPECT_EQ((std::vector<std::string>{"Starting the service named : Halvora", "Stoping the service named : Halvora"}),
            test.messages);
  EXPECT_TRUE(test.reports.empty()) << ::testing::PrintToString(test.reports);
  EXPECT_EQ(ServiceState::kStopped, services.State("Halvora"));
  EXPECT_EQ(ServiceState::kRunning, services.State("Catchbay"));  // only the test's service is stopped
}

// The three blocks share one set of services in sequence, so the state one block leaves is where
// the next begins.
TEST(ScreeningRoomSurvey, ACommandOutsideTheTableFailsTheTestAndIncompleteEndsFailed) {
  SupervisedServices services;
  services.Record("Halvora");
  ASSERT_FALSE(HasFatalFailure());
  const std::string bin = qz::testing::SandboxDir();
  bool ran_anything = false;
  // Notes that it was called before it passes the command on, so a refusal can be told from a tool
  // that ran and failed.
  ToolRunner runner = [&](const std::vector<std::string>& argv) {
    ran_anything = true;
    return RunAndWait(argv);
  };

  // Refused: nothing runs, the survey stays hidden and Close stays enabled; Close stops the service and
  // fails the test.
  {
    // A known program name appears here, but as an argument of another program, which does not
    // make the command acceptable.
    ExternalTestDouble test("cmd.exe /c perfmon.exe", services.ObservedCalls());
    ViewRecord view;
    TestResultsSurvey survey(view.View(), runner, bin);
    qz::testing::RunOnVirtualClock(services, [&] { survey.Setup(&test); });
    survey.Open();
    EXPECT_EQ(E_ACCESSDENIED, survey.Run());
    EXPECT_FALSE(ran_anything);
    EXPECT_FALSE(view.survey_shown);
    EXPECT_TRUE(view.close_enabled);
    survey.Answer(kStatusCompletePassed);  // no survey: not taken
    qz::testing::RunOnVirtualClock(services, [&] { survey.Close(); });
    // The status moves to in progress before the command is judged, so even a refused run passes
    // through it.
    EXPECT_EQ((std::vector<int>{kStatusInitialized, kStatusInProgress, kStatusCompleteFailed}), test.statuses);
    // One refusal gives two reports, the failed step's first and then the one under OnOk.
    EXPECT_EQ((std::vector<std::string>{
                  "CDialogTestResultsSurvey/RunPerformanceMonitor: CreateProcess - RunPerformanceMonitor command failed",
                  "CDialogTestResultsSurvey/OnOk: RunPerformanceMonitor Failed"}),
              test.reports);
    EXPECT_EQ(ServiceState::kStopped, services.State("Halvora"));
  }

  // "Incomplete" is User halted, then Complete and failed.
  {
    ExternalTestDouble test("perfmon.exe", services.ObservedCalls());
    // The view has no callbacks at all, so the survey must cope with empty ones. The runner
    // succeeds at once, which stands for a tool that was opened and closed.
    TestResultsSurvey survey({}, [](const std::vector<std::string>&) { return S_OK; }, bin);
    qz::testing::RunOnVirtualClock(services, [&] { survey.Setup(&test); });
    ASSERT_EQ(S_OK, survey.Run());
    survey.Answer(kStatusUserHalted);
    qz::testing::RunOnVirtualClock(services, [&] { survey.Close(); });
    // A pass adds one final status, but a halted answer adds two, and the test ends as failed.
    EXPECT_EQ((std::vector<int>{kStatusInitialized, kStatusInProgress, kStatusUserHalted, kStatusCompleteFailed}),
              test.statuses);
  }

  // Close without Run: failed from Initialized, and the service keeps running.
  {
    ExternalTestDouble test("perfmon.exe", services.ObservedCalls());
    TestResultsSurvey survey({}, runner, bin);
    qz::testing::RunOnVirtualClock(services, [&] { survey.Setup(&test); });
    // Called without the virtual clock, as no service stop is expected on this path.
    survey.Close();
    EXPECT_EQ((std::vector<int>{kStatusInitialized, kStatusCompleteFailed}), test.statuses);
    // Compare the refused command above: there Run had been called and Close stopped the service.
    // Without Run, Close leaves alone what Setup started.
    EXPECT_EQ(ServiceState::kRunning, services.State("Halvora"));
  }
}
