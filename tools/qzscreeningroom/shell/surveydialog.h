// The external tests' survey ("MemoryProfile", "DSR-4200V", "Satellite Reception"): the dialog starts the
// service the test's tool watches, Run shows the tool in an output window until the operator closes it, and
// the operator's answer becomes the test's status at Close, which stops the service again. The logic is the
// survey's (qzscreeningroom/testresultssurvey.h); this is its window.
#pragma once

#include "testdialogs.h"

#include "qzscreeningroom/testresultssurvey.h"

#include <QDialog>
#include <QProcess>

#include <string>
#include <vector>

class QGroupBox;
class QPlainTextEdit;
class QRadioButton;

namespace qz::screeningroom {

class CExternalTest;

// An outside tool's output window: runs an argument vector (no shell), shows what the tool writes, and ends
// the tool when the operator closes the window.
class CToolOutputWindow : public QDialog {
  Q_OBJECT

 public:
  CToolOutputWindow(std::vector<std::string> argv, QWidget* parent);
  ~CToolOutputWindow() override;
  // Starts the tool and shows the window until the operator closes it; the tool has ended when it returns.
  // A tool that cannot be started fails (nothing is shown).
  HRESULT Run();
  // Starts the tool only; the caller shows the window (which ends the tool when it closes).
  HRESULT Start();

  void done(int result) override;

 private:
  void EndTool();

  const std::vector<std::string> argv_;
  QProcess process_;
  QPlainTextEdit* text_ = nullptr;
};

class CSurveyDialog : public CTestDialog {
  Q_OBJECT

 public:
  // tool_dir: where the site's programs the outside tools map to are installed.
  CSurveyDialog(CExternalTest* test, std::string tool_dir, QWidget* parent);
  ~CSurveyDialog() override;
  void Refresh() override {}

 public:
  void done(int result) override;

 private:
  class Surveyed;

  std::unique_ptr<Surveyed> surveyed_;
  std::unique_ptr<TestResultsSurvey> survey_;
  QGroupBox* results_ = nullptr;
  QRadioButton* passed_ = nullptr;
  QRadioButton* failed_ = nullptr;
  QRadioButton* incomplete_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* close_ = nullptr;
  bool closing_ = false;
};

}  // namespace qz::screeningroom
