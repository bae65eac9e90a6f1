#include "testdialogs.h"

#include "qzscreeningroom/bitcheck.h"
#include "qzscreeningroom/irdtest.h"
#include "qzscreeningroom/proxies.h"
#include "qzscreeningroom/rashometest.h"
#include "qzscreeningroom/stbtest.h"

#include "com/activation.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz::screeningroom {

namespace {

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

// The column of Run (the default), Stop and Close buttons at a test dialog's side.
QVBoxLayout* RunStopCloseColumn(QWidget* parent, QPushButton** run, QPushButton** stop, QPushButton** close) {
  *run = Button("Run", "Run", parent);
  (*run)->setDefault(true);
  *stop = Button("Stop", "Stop", parent);
  *close = Button("Close", "Close", parent);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(*run);
  buttons->addWidget(*stop);
  buttons->addWidget(*close);
  buttons->addStretch();
  return buttons;
}

// Keeps the user-interface thread's events going until the worker is gone.
template <typename Running>
void WaitForWorker(QObject* context, Running running) {
  if (!running()) return;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, context, [&] {
    if (!running()) loop.quit();
  });
  poll.start(20);
  loop.exec();
}

// The playback test's frame sink: the workbench's card proxy and the play confirmation it sets.
HRESULT MakeCardProxy(IUnknown** sink, HANDLE* frame_event) {
  *frame_event = PlayConfirmationEvent();
  return qz::CreateInstance(CLSID_CoSTBCardProxy, sink, CLSCTX_ALL);
}

}  // namespace

CBitCheckDialog::CBitCheckDialog(CTest* test, QWidget* parent)
    : CTestDialog(parent), runner_(std::make_unique<CBitCheckRunner>(test)) {
  setWindowTitle("Sealevel Bit Check Test");
  setObjectName("BitCheckDialog");
  auto* instructions = new QGroupBox("Special Instructions:", this);
  auto* text = new QLabel(
      "In order to run this test, the dongle must be placed on the port on the sealevel card.  In addition, "
      "Halvora must not be running.",
      instructions);
  text->setWordWrap(true);
  (new QVBoxLayout(instructions))->addWidget(text);
  run_ = Button("Run", "Run", this);
  run_->setDefault(true);
  close_ = Button("Close", "Close", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(run_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(instructions);
  layout->addLayout(buttons);
  resize(440, 190);
  connect(run_, &QPushButton::clicked, this, &CBitCheckDialog::RunClicked);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  runner_->Open();
  Refresh();
}

CBitCheckDialog::~CBitCheckDialog() {
  // done() refuses to end the dialog while the check runs, so the worker has ended by now.
  if (worker_.joinable()) worker_.join();
}

void CBitCheckDialog::Refresh() {
  const CControls controls = runner_->Controls();
  run_->setEnabled(controls.run && !running_);
  close_->setEnabled(controls.close && !running_);
}

void CBitCheckDialog::RunClicked() {
  if (running_) return;
  if (worker_.joinable()) worker_.join();  // the previous check has ended
  running_ = true;
  Refresh();
  // The check waits 50 ms per pattern for about eight seconds and writes its stage lines through the main
  // window, so it runs on a worker while the event loop shows them.
  worker_ = std::thread([this] {
    runner_->Run();
    QMetaObject::invokeMethod(this, [this] { CheckEnded(); }, Qt::QueuedConnection);
  });
}

void CBitCheckDialog::CheckEnded() {
  worker_.join();  // it has handed over its last call: it ends now
  running_ = false;
  Refresh();
}

void CBitCheckDialog::done(int result) {
  if (running_) return;  // the check cannot be cut short
  runner_->Close();
  CTestDialog::done(result);
}

// The dialog's registration with the receiver proxy. Deliveries come on the receiver's thread under the
// registration's lock; the runner's value setters take only the runner's own lock, so they are called there.
class CIRDTestDialog::Readings : public ReceiverReadings {
 public:
  explicit Readings(CIRDTestRunner* runner) : runner_(runner), registration_(this) {}
  void OnSignalToNoise(LONG raw) override { runner_->SetSignalToNoise(raw); }
  void OnSignalQuality(LONG raw) override { runner_->SetSignalQuality(raw); }
  // Once it returns no reading reaches the runner any more.
  void Unregister() { registration_.Unregister(); }

 private:
  CIRDTestRunner* const runner_;
  ReceiverReadingsRegistration registration_;
};

namespace {

// The result sink handed to the receiver: the workbench's receiver proxy, from this process's class object.
HRESULT MakeReceiverProxy(CIRDTestRunner*, IQZIRDCommand** sink) {
  return qz::CreateInstance(CLSID_CoIRDProxy, sink, CLSCTX_ALL);
}

}  // namespace

CIRDTestDialog::CIRDTestDialog(CIRDTest* test, const std::u16string& rendering_key, QWidget* parent)
    : CTestDialog(parent),
      runner_(std::make_unique<CIRDTestRunner>(test, rendering_key, MakeReceiverProxy)),
      readings_(std::make_unique<Readings>(runner_.get())) {
  setObjectName("IRDTestDialog");
  setWindowTitle(QString::fromStdString(runner_->Caption()));
  samples_ = new QTreeWidget(this);
  samples_->setObjectName("SampleList");
  samples_->setRootIsDecorated(false);
  samples_->setHeaderLabels({"Sample", "Signal Quality", "Signal To Noise Ratio"});
  samples_->setColumnWidth(0, 75);
  samples_->setColumnWidth(1, 100);
  samples_->setColumnWidth(2, 145);
  samples_->header()->setDefaultAlignment(Qt::AlignLeft);
  auto* constraints = new QGroupBox("Constraints", this);
  noise_ = new QLabel("Signal To Noise Ratio", constraints);
  noise_->setObjectName("NoiseThreshold");
  quality_ = new QLabel("Signal Quality", constraints);
  quality_->setObjectName("QualityThreshold");
  duration_ = new QLabel("Test Duration", constraints);
  duration_->setObjectName("Duration");
  auto* constraint_layout = new QVBoxLayout(constraints);
  constraint_layout->addWidget(noise_);
  constraint_layout->addWidget(quality_);
  constraint_layout->addWidget(duration_);
  QVBoxLayout* buttons = RunStopCloseColumn(this, &run_, &stop_, &close_);
  auto* top = new QHBoxLayout;
  top->addWidget(constraints, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(samples_, 1);
  resize(460, 400);
  connect(run_, &QPushButton::clicked, this, [this] {
    runner_->Run();
    Refresh();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    runner_->Stop();
    Refresh();
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  runner_->Open();
  Refresh();
}

CIRDTestDialog::~CIRDTestDialog() = default;

void CIRDTestDialog::Refresh() {
  const CControls controls = runner_->Controls();
  run_->setEnabled(controls.run && !closing_);
  stop_->setEnabled(controls.stop && !closing_);
  close_->setEnabled(controls.close && !closing_);
  noise_->setText(QString::fromStdString(runner_->NoiseThresholdText()));
  quality_->setText(QString::fromStdString(runner_->QualityThresholdText()));
  duration_->setText(QString::fromStdString(runner_->DurationText()));
  samples_->clear();
  for (const CIRDTestRunner::SampleRow& row : runner_->Rows()) {
    new QTreeWidgetItem(samples_, {QString::fromStdString(row.sample), QString::fromStdString(row.quality),
                                   QString::fromStdString(row.noise)});
  }
}

void CIRDTestDialog::done(int result) {
  if (closing_) return;
  closing_ = true;
  Refresh();
  // The worker's last lines wait for this thread: keep handling events until it has gone, then close.
  runner_->EndWorker();
  WaitForWorker(this, [this] { return runner_->WorkerRunning(); });
  // The receiver is gone with the worker; a late answer through the proxy is dropped from here on.
  readings_->Unregister();
  runner_->Close();
  CTestDialog::done(result);
}

CSTBCardDialog::CSTBCardDialog(CTest* test, QWidget* parent)
    : CTestDialog(parent), runner_(std::make_unique<CSTBTestRunner>(test, MakeCardProxy)) {
  setObjectName("STBCardDialog");
  setWindowTitle("STB Card");
  auto* group = new QGroupBox("MPEG File Name:", this);
  file_ = new QLineEdit(group);
  file_->setObjectName("FileName");
  browse_ = Button("Browse...", "Browse", group);
  auto* file_row = new QHBoxLayout(group);
  file_row->addWidget(file_, 1);
  file_row->addWidget(browse_);
  loop_ = new QCheckBox("Loop", this);
  loop_->setObjectName("Loop");
  QVBoxLayout* buttons = RunStopCloseColumn(this, &run_, &stop_, &close_);
  auto* left = new QVBoxLayout;
  left->addWidget(group);
  left->addWidget(loop_);
  left->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  resize(480, 180);
  connect(file_, &QLineEdit::textEdited, this, [this](const QString& text) { runner_->SetFileName(text.toStdString()); });
  connect(browse_, &QPushButton::clicked, this, &CSTBCardDialog::BrowseClicked);
  connect(run_, &QPushButton::clicked, this, [this] {
    runner_->SetLoop(loop_->isChecked());
    runner_->Run();
    Refresh();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    runner_->Stop();
    Refresh();
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  opened_ = SUCCEEDED(runner_->Open());
  QApplication::restoreOverrideCursor();
  file_->setText(QString::fromStdString(runner_->FileName()));
  Refresh();
  // A failed opening has been reported: the dialog ends as soon as it shows.
  if (!opened_) QTimer::singleShot(0, this, [this] { reject(); });
}

CSTBCardDialog::~CSTBCardDialog() = default;

void CSTBCardDialog::Refresh() {
  const CControls controls = runner_->Controls();
  run_->setEnabled(controls.run && !closing_);
  stop_->setEnabled(controls.stop && !closing_);
  close_->setEnabled(controls.close && !closing_);
  browse_->setEnabled(controls.browse && !closing_);
  loop_->setEnabled(controls.loop && !closing_);
  file_->setEnabled(controls.browse && !closing_);
  // The worker ended on its own: the dialog ends with it.
  if (opened_ && !closing_ && !runner_->WorkerRunning()) {
    QTimer::singleShot(0, this, [this] { reject(); });
  }
}

void CSTBCardDialog::BrowseClicked() {
  QFileDialog chooser(this, "Open", QString(), "*.mpg (*.mpg);;All files (*)");
  chooser.setObjectName("BrowseDialog");
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setDefaultSuffix("mpg");
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  // The runner tells the operator when the extension is not "mpg" or "mpeg".
  if (SUCCEEDED(runner_->ChooseFile(chooser.selectedFiles().front().toStdString())))
    file_->setText(QString::fromStdString(runner_->FileName()));
}

void CSTBCardDialog::done(int result) {
  if (closing_) return;
  closing_ = true;
  Refresh();
  runner_->EndWorker();
  WaitForWorker(this, [this] { return runner_->WorkerRunning(); });
  if (opened_) runner_->Close();
  CTestDialog::done(result);
}

namespace {

// The logger's service manager: the workbench's service-manager proxy.
HRESULT MakeServiceManagerProxy(IQZServiceManager** manager) {
  return qz::CreateInstance(CLSID_CoServiceManagerProxy, manager, CLSCTX_ALL);
}

}  // namespace

CRASHomeDialog::CRASHomeDialog(CTest* test, std::function<void()> event_viewer, QWidget* parent)
    : CTestDialog(parent), runner_(std::make_unique<CRASHomeRunner>(test, MakeServiceManagerProxy)) {
  setObjectName("RASHomeDialog");
  setWindowTitle("RAS Home");
  auto* instructions = new QGroupBox("Special Instructions", this);
  auto* text = new QLabel("Ensure a phone line is connected to the modem.", instructions);
  text->setObjectName("Instructions");
  text->setWordWrap(true);
  (new QVBoxLayout(instructions))->addWidget(text);
  run_ = Button("Run", "Run", this);
  run_->setDefault(true);
  events_ = Button("Event Viewer...", "EventViewer", this);
  close_ = Button("Close", "Close", this);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(run_);
  buttons->addWidget(events_);
  buttons->addWidget(close_);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(instructions, 1);
  layout->addLayout(buttons);
  resize(400, 160);
  connect(run_, &QPushButton::clicked, this, [this] {
    runner_->Run();
    Refresh();
  });
  connect(events_, &QPushButton::clicked, this, [event_viewer = std::move(event_viewer)] {
    if (event_viewer) event_viewer();
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  runner_->Open();
  QApplication::restoreOverrideCursor();
  Refresh();
}

CRASHomeDialog::~CRASHomeDialog() = default;

void CRASHomeDialog::Refresh() {
  const CControls controls = runner_->Controls();
  // Busy from the moment Run starts the worker, before the worker disables the buttons itself.
  const bool idle = !runner_->Busy() && !closing_;
  run_->setEnabled(controls.run && idle);
  close_->setEnabled(controls.close && idle);
}

void CRASHomeDialog::done(int result) {
  if (closing_) return;
  closing_ = true;
  Refresh();
  // A running attempt hands its last lines to this thread: keep handling events until it has ended.
  WaitForWorker(this, [this] { return runner_->Busy(); });
  runner_->Close();
  CTestDialog::done(result);
}

}  // namespace qz::screeningroom
