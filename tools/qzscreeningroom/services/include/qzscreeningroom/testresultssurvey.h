// The external-tool test survey: an auxiliary test that the operator judges with an outside tool. Setup
// starts the service the tool watches; Run runs the tool (see qzscreeningroom/externaltools.h) and waits until
// it ends, then opens the survey; the operator's answer becomes the test's status at Close, which stops the
// service again. Everything runs on the window's thread; Run blocks it while the tool runs.
#pragma once

#include "base/hresult.h"
#include "qzoperatorcore/servicemaster.h"
#include "qzscreeningroom/externaltools.h"

#include <functional>
#include <string>

namespace qz::screeningroom {

// Test statuses the survey sets (the test model's values).
inline constexpr int kStatusInitialized = 2;
inline constexpr int kStatusInProgress = 3;
inline constexpr int kStatusCompleteFailed = 4;
inline constexpr int kStatusCompletePassed = 5;
inline constexpr int kStatusUserHalted = 6;

// What the survey uses of its external test; the workbench's test model supplies it.
class SurveyedTest {
 public:
  virtual ~SurveyedTest() = default;
  virtual std::string Name() const = 0;
  virtual std::string Command() const = 0;      // e.g. "perfmon.exe D:\tools\MemoryProfile.pmc"
  virtual std::string ServiceName() const = 0;  // the service the tool watches
  virtual operatortools::CServiceMaster& ServiceMaster() = 0;
  virtual HRESULT SetStatus(int status) = 0;
  virtual int Status() const = 0;
  virtual HRESULT AddMessage(const std::string& text) = 0;
  // Collected in the test's exception report (never shown from here).
  virtual void ReportException(const std::string& class_name, const std::string& function, const std::string& text,
                               HRESULT hr) = 0;
};

class TestResultsSurvey {
 public:
  // The dialog's controls, as the survey changes them. Each may be left empty.
  struct View {
    std::function<void(const std::string&)> set_caption;
    std::function<void(bool)> show_survey;    // the three answers and their group
    std::function<void(bool)> enable_close;
  };

  explicit TestResultsSurvey(View view = {}, ToolRunner runner = RunAndWait, std::string program_dir = ProgramDirectory())
      : view_(std::move(view)), runner_(std::move(runner)), program_dir_(std::move(program_dir)) {}

  // Stores the test, sets it Initialized and starts its service.
  HRESULT Setup(SurveyedTest* test);
  // The dialog opens: caption = the test's name; the survey hidden.
  void Open();
  // "Run": In progress, the tool runs to its end, then the survey opens with Close disabled until an answer
  // is chosen. A tool the table refuses, or one that cannot be started, fails the run (the survey stays
  // hidden, Close stays enabled).
  HRESULT Run();
  // An answer (5 passed, 4 failed, 6 incomplete); counts only while the survey is open; the last one counts.
  void Answer(int status);
  // "Close": after a Run the chosen answer becomes the status and the service is stopped; a status other
  // than passed ends as failed.
  void Close();

  bool SurveyOpen() const { return survey_open_; }

 private:
  void Report(const char* function, const std::string& text, HRESULT hr);

  View view_;
  ToolRunner runner_;
  std::string program_dir_;
  SurveyedTest* test_ = nullptr;  // not owned; the window's thread alone, as every member here
  bool started_ = false;
  bool survey_open_ = false;
  bool answered_ = false;
  int answer_ = 0;
};

}  // namespace qz::screeningroom
