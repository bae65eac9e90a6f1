// The test dialogs the trees run: thin windows over the runners of the test model. The runners hold the
// tests' logic; a dialog shows what its runner says (buttons, rows, texts) and hands it the operator's clicks.
//
// A runner's worker writes its lines through the main window and waits until the user-interface thread has
// shown them, so a dialog never joins a running worker: it asks the worker to end and keeps the event loop
// going until the worker is gone, and only then closes its runner.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qz::screeningroom {

class CBitCheckRunner;
class CIRDTest;
class CIRDTestRunner;
class CRASHomeRunner;
class CSTBTestRunner;
class CTest;

class CTestDialog : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;
  // Reads the runner again after the model said that something the dialog shows changed.
  virtual void Refresh() = 0;
};

// "Sealevel Bit Check Test": Run checks the eight relay and sensor pairs on a worker of the dialog; Close
// stays disabled while the check runs (the check cannot be cut short).
class CBitCheckDialog : public CTestDialog {
  Q_OBJECT

 public:
  CBitCheckDialog(CTest* test, QWidget* parent);
  ~CBitCheckDialog() override;
  void Refresh() override;
  bool CheckRunning() const { return running_; }

 public:
  void done(int result) override;

 private:
  void RunClicked();
  void CheckEnded();

  std::unique_ptr<CBitCheckRunner> runner_;
  QPushButton* run_ = nullptr;
  QPushButton* close_ = nullptr;
  std::thread worker_;               // the user-interface thread starts it and joins it once it has ended
  std::atomic<bool> running_{false};
};

// The receiver signal test of one port: the constraints, the sample list (newest first), Run, Stop, Close.
// The receiver answers through the workbench's receiver proxy (CoIRDProxy): the dialog is registered for its
// readings from its opening, before a receiver exists, until it ends, and the readings go to its runner on the
// receiver's thread.
class CIRDTestDialog : public CTestDialog {
  Q_OBJECT

 public:
  CIRDTestDialog(CIRDTest* test, const std::u16string& rendering_key, QWidget* parent);
  ~CIRDTestDialog() override;
  void Refresh() override;
  CIRDTestRunner& Runner() { return *runner_; }

 public:
  void done(int result) override;

 private:
  class Readings;

  std::unique_ptr<CIRDTestRunner> runner_;
  // Declared after the runner: the registration ends before the runner it delivers to goes away.
  std::unique_ptr<Readings> readings_;
  QLabel* noise_ = nullptr;
  QLabel* quality_ = nullptr;
  QLabel* duration_ = nullptr;
  QTreeWidget* samples_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* close_ = nullptr;
  bool closing_ = false;
};

// "STB Card": the playback test. The runner's worker lives from the opening to the end; Run plays the file in
// the file-name box (Loop as ticked), Stop stops it, Browse... picks another file. The dialog ends when the
// opening failed, when the worker has ended, or on Close (which ends the worker with the event loop running).
class CSTBCardDialog : public CTestDialog {
  Q_OBJECT

 public:
  CSTBCardDialog(CTest* test, QWidget* parent);
  ~CSTBCardDialog() override;
  void Refresh() override;
  CSTBTestRunner& Runner() { return *runner_; }

 public:
  void done(int result) override;

 private:
  void BrowseClicked();

  std::unique_ptr<CSTBTestRunner> runner_;
  QLineEdit* file_ = nullptr;
  QCheckBox* loop_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* close_ = nullptr;
  bool opened_ = false;
  bool closing_ = false;
};

// "RAS Home": Run dials the agent's modem-bank connection once on the runner's worker; "Event Viewer..." starts
// the event viewer; Close ends the dialog once a running attempt has ended (the event loop keeps going while
// it waits, since the attempt's lines need this thread).
class CRASHomeDialog : public CTestDialog {
  Q_OBJECT

 public:
  // event_viewer: starts the event viewer as the main window's View menu does.
  CRASHomeDialog(CTest* test, std::function<void()> event_viewer, QWidget* parent);
  ~CRASHomeDialog() override;
  void Refresh() override;
  CRASHomeRunner& Runner() { return *runner_; }

 public:
  void done(int result) override;

 private:
  std::unique_ptr<CRASHomeRunner> runner_;
  QPushButton* run_ = nullptr;
  QPushButton* events_ = nullptr;
  QPushButton* close_ = nullptr;
  bool closing_ = false;
};

}  // namespace qz::screeningroom
