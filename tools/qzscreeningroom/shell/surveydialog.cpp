/*
 * Runs an outside tool and collects the operator's verdict on it. One dialog owns the child
 * process, copies its output into a text box and ends it before closing. The other gives the
 * survey object callbacks for the caption, the answers and the Close button, and a runner that
 * opens the first dialog for a single run. The radio buttons send the answer to the survey, which
 * reaches the external test through a small adapter. Starting and ending a tool block the calling
 * thread for up to the limits below, or longer after a kill.
 */
#include "surveydialog.h"

#include "qzscreeningroom/test.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qz::screeningroom {

namespace {

constexpr int kStartMs = 30000;  // a generous bound for the tool's process to start
constexpr int kEndMs = 10000;    // how long the tool may take to end when asked

}  // namespace

CToolOutputWindow::CToolOutputWindow(std::vector<std::string> argv, QWidget* parent)
    : QDialog(parent), argv_(std::move(argv)) {
  setObjectName("ToolOutputWindow");
  const QString program = argv_.empty() ? QString() : QFileInfo(QString::fromStdString(argv_.front())).fileName();
  setWindowTitle(program);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("ToolOutput");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("Close");
  close->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);
  resize(640, 360);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // Error output joins standard output, so the one handler below shows both in a single text.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
    QScrollBar* bar = text_->verticalScrollBar();
    // Measured before the insertion, which raises the maximum: a bar at 40 of 40 counts as at the
    // end, and if the new text makes the maximum 55, the bar is set to 55.
    const bool at_end = bar->value() == bar->maximum();
    text_->moveCursor(QTextCursor::End);
    text_->insertPlainText(QString::fromLocal8Bit(process_.readAllStandardOutput()));
    if (at_end) bar->setValue(bar->maximum());
  });
  connect(&process_, &QProcess::finished, this, [this] { text_->appendPlainText("(The program has ended.)"); });
}

// Covers a window destroyed without done(), as can happen after Start alone. The text box still
// exists at this point, so the finished handler can write to it while the tool ends.
CToolOutputWindow::~CToolOutputWindow() { EndTool(); }

HRESULT CToolOutputWindow::Run() {
  const HRESULT hr = Start();
  if (FAILED(hr)) return hr;
  // Blocks in a nested event loop until done() has ended the tool. S_OK therefore says that the
  // tool started, not how it fared.
  exec();
  return S_OK;
}

HRESULT CToolOutputWindow::Start() {
  // Must come before front(), which is undefined on an empty vector.
  if (argv_.empty()) return E_INVALIDARG;
  QStringList arguments;
  for (size_t i = 1; i < argv_.size(); ++i) arguments << QString::fromStdString(argv_[i]);
  // The program and its arguments as they stand: no shell sees them.
  process_.start(QString::fromStdString(argv_.front()), arguments, QIODevice::ReadOnly);
  // A program that could not be launched leaves the state at NotRunning, so EndTool returns at
  // once and error() still reads FailedToStart. After a timeout the process may yet be coming up;
  // it is ended here and the result is E_FAIL.
  if (!process_.waitForStarted(kStartMs)) {
    EndTool();
    return process_.error() == QProcess::FailedToStart ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
  }
  return S_OK;
}

// Asks first and forces later: a tool that ignores terminate() is killed after kEndMs, 10 seconds,
// and the last wait has no limit. With no process running it does nothing, so done() and the
// destructor can both call it.
void CToolOutputWindow::EndTool() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(kEndMs)) {
    process_.kill();
    process_.waitForFinished(-1);
  }
}

// Close, Escape and the window frame all arrive here through reject(), so the tool is gone before
// exec() returns.
void CToolOutputWindow::done(int result) {
  EndTool();
  QDialog::done(result);
}

// The external test as the survey sees it.
class CSurveyDialog::Surveyed : public SurveyedTest {
 public:
  // Borrows the test, which must outlive the dialog.
  explicit Surveyed(CExternalTest* test) : test_(test) {}
  std::string Name() const override { return test_->Name(); }
  std::string Command() const override { return test_->m_strCommand; }
  std::string ServiceName() const override { return test_->m_strServiceName; }
  operatortools::CServiceMaster& ServiceMaster() override { return *test_->m_pServiceMaster; }
  HRESULT SetStatus(int status) override { return test_->SetStatus(status); }
  int Status() const override { return static_cast<int>(test_->Status()); }
  HRESULT AddMessage(const std::string& text) override { return test_->AddMessage(text); }
  void ReportException(const std::string& class_name, const std::string& function, const std::string& text,
                       HRESULT hr) override {
    test_->ReportException(class_name, function, text, hr, false);
  }

 private:
  CExternalTest* const test_;
};

CSurveyDialog::CSurveyDialog(CExternalTest* test, std::string tool_dir, QWidget* parent)
    : CTestDialog(parent), surveyed_(std::make_unique<Surveyed>(test)) {
  setObjectName("SurveyDialog");
  setWindowTitle("External Test");
  results_ = new QGroupBox("Survey Results", this);
  results_->setObjectName("SurveyResults");
  passed_ = new QRadioButton("Complete And Passed", results_);
  passed_->setObjectName("CompleteAndPassed");
  failed_ = new QRadioButton("Complete And Failed", results_);
  failed_->setObjectName("CompleteAndFailed");
  incomplete_ = new QRadioButton("Incomplete", results_);
  incomplete_->setObjectName("Incomplete");
  auto* answers = new QVBoxLayout(results_);
  answers->addWidget(passed_);
  answers->addWidget(failed_);
  answers->addWidget(incomplete_);
  answers->addStretch();
  run_ = new QPushButton("Run", this);
  run_->setObjectName("Run");
  run_->setAutoDefault(false);
  run_->setDefault(true);
  close_ = new QPushButton("Close", this);
  close_->setObjectName("Close");
  close_->setAutoDefault(false);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(run_);
  buttons->addWidget(close_);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(results_, 1);
  layout->addLayout(buttons);
  resize(380, 200);

  TestResultsSurvey::View view{
      .set_caption = [this](const std::string& text) { setWindowTitle(QString::fromStdString(text)); },
      // Hidden, the group keeps its place, so the buttons stay where they are.
      .show_survey = [this](bool on) { results_->setVisible(on); },
      .enable_close = [this](bool on) { close_->setEnabled(on); }};
  // The tool runs in an output window over this dialog; Run returns once the operator has closed it.
  ToolRunner runner = [this](const std::vector<std::string>& argv) {
    // Lives for one run only, so each run starts with an empty output text and leaves no process
    // behind.
    CToolOutputWindow window(argv, this);
    return window.Run();
  };
  survey_ = std::make_unique<TestResultsSurvey>(std::move(view), std::move(runner), std::move(tool_dir));
  QSizePolicy keep = results_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  results_->setSizePolicy(keep);

  connect(run_, &QPushButton::clicked, this, [this] { survey_->Run(); });
  const struct {
    QRadioButton* button;
    int status;
  } answers_of[] = {{passed_, kStatusCompletePassed}, {failed_, kStatusCompleteFailed}, {incomplete_, kStatusUserHalted}};
  for (const auto& a : answers_of) {
    // Moving from passed to failed emits toggled twice, false from the old button and true from
    // the new one. Only the true one is an answer, here kStatusCompleteFailed.
    connect(a.button, &QRadioButton::toggled, this, [this, status = a.status](bool on) {
      if (on) survey_->Answer(status);
    });
  }
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);

  // The test's lines carry its name from here on. Starting its service waits for it, as the opening does.
  test->TestList()->SetCurrentTest(test->Name());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The survey gets a bare pointer. surveyed_ is declared before survey_ in the class, so it is
  // destroyed after it.
  survey_->Setup(surveyed_.get());
  survey_->Open();
  QApplication::restoreOverrideCursor();
}

// Stands here because Surveyed is complete only in this file.
CSurveyDialog::~CSurveyDialog() = default;

void CSurveyDialog::done(int result) {
  // After a Run the dialog waits for the operator's answer, whichever way it is closed.
  if (closing_ || !close_->isEnabled()) return;
  // Never reset, so the survey is closed at most once, even if done() is called again while
  // Close() is still at work.
  closing_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  survey_->Close();
  QApplication::restoreOverrideCursor();
  CTestDialog::done(result);
}

}  // namespace qz::screeningroom
