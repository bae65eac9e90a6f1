// The workbench's windows under a private X server, used as a technician does with QTest: the main window
// with its two bars and trees, the close question while a required test has not passed, the relay and
// sensor check run by a double-click to a pass on the card double's loop-back plug, the receiver test's
// dialog run and closed while its worker waits, the about box that stops and restarts the services, the dial-up
// home test over the simulated dial-up layer, the external tests' survey with its tool in an output window, and
// the bars' context menu with Alt+0, Alt+1 and Alt+2.
// Each window is saved as a picture under build/screenshots/screeningroom for a person to look at.
#include "aboutdialog.h"
#include "shipitdialog.h"
#include "mainwindow.h"
#include "surveydialog.h"
#include "testdialogs.h"

#include "qzscreeningroom/bitcheck.h"
#include "qzscreeningroom/irdtest.h"
#include "qzscreeningroom/comserver.h"
#include "qzscreeningroom/proxies.h"
#include "qzscreeningroom/rashometest.h"
#include "qzscreeningroom/shipit.h"
#include "qzscreeningroom/stbtest.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/guid.h"
#include "com/object.h"
#include "idl/halvora/stbcard.h"
#include "ras/ras.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/program.h"
#include "testing/libraries.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/scopedclassobject.h"
#include "tools/testing/testdiocard.h"
#include "tools/testing/testird.h"
#include "testing/wait.h"
#include "tools/testing/teststbcard.h"
#include "tools/testing/screenshots.h"
#include "../../tests/recordingui.h"
#include "testing/xserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace qz::screeningroom;
using namespace std::chrono_literals;
using qzsrtest::StartTime;

namespace {

constexpr int kWaitMs = 120000;  // generous: the machine may be loaded
constexpr char16_t kProductKey[] = u"Software\\Ventry Networks\\Halvora";  // the workbench's settings

void Save(QWidget* widget, const std::string& name) { qz::testing::SaveScreenshot(widget, "screeningroom", name); }

QTreeWidgetItem* FindTest(QTreeWidget* tree, const std::string& name) {
  const auto found = tree->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.front();
}

QStringList Children(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
  return texts;
}

std::string OutputLines(QTreeWidget* output) {
  std::string lines;
  for (int i = 0; i < output->topLevelItemCount(); ++i)
    lines += (output->topLevelItem(i)->text(0) + " | " + output->topLevelItem(i)->text(1) + "\n").toStdString();
  return lines;
}

bool OutputHas(QTreeWidget* output, const QString& review, const QString& details_end) {
  for (int i = 0; i < output->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* line = output->topLevelItem(i);
    if (line->text(0) == review && line->text(1).endsWith(details_end)) return true;
  }
  return false;
}

// Service calls for a machine with the site's services: each one running until its stop control, which
// fails for `refuse`; a start always works.
qz::operatortools::ServiceCalls Services(std::string refuse = {}) {
  qz::operatortools::ServiceCalls calls;
  auto stopped = std::make_shared<std::set<std::string>>();
  calls.exists = [](std::string_view) { return true; };
  calls.query = [stopped](std::string_view name, qz::services::ServiceState* state) {
    *state = stopped->count(std::string(name)) ? qz::services::ServiceState::kStopped
                                               : qz::services::ServiceState::kRunning;
    return S_OK;
  };
  calls.stop = [stopped, refuse](std::string_view name) {
    if (name == refuse) return E_FAIL;
    stopped->insert(std::string(name));
    return S_OK;
  };
  calls.start = [stopped](std::string_view name) {
    stopped->erase(std::string(name));
    return S_OK;
  };
  return calls;
}

class WorkbenchShell : public ::testing::Test {
 protected:
  qz::testing::XServer x;
  std::unique_ptr<QApplication> app;
  int argc = 1;
  char name[16] = "shell_test";
  char* argv[2] = {name, nullptr};
  qz::VirtualClock clock_{StartTime()};
  qz::ScopedTimeSource source_{clock_};

  void SetUp() override {
    if (!qz::testing::XServer::Installed()) GTEST_SKIP() << "no " << qz::testing::XServer::kProgram;
    setenv("TZ", "UTC", 1);
    tzset();
    std::string error;
    ASSERT_TRUE(x.Start(1280, 900, &error)) << error;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app = std::make_unique<QApplication>(argc, argv);
  }

  // Moves the clock on whenever a thread waits on it (the services' polls, the relay check's settling).
  class ClockStepper {
   public:
    ClockStepper(qz::VirtualClock& clock, std::chrono::milliseconds step)
        : thread_([this, &clock, step] {
            while (!stop_)
              if (clock.WaitForTimedWaiters(1, 20ms)) clock.Advance(step);
          }) {}
    ~ClockStepper() {
      stop_ = true;
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  void Show(CMainWindow& window) {
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // The dialog of class D the window has open, once it shows; null when none shows within the wait.
  template <class D>
  static D* OpenedDialog(CMainWindow& window) {
    D* dialog = nullptr;
    if (!QTest::qWaitFor([&] {
          dialog = qobject_cast<D*>(window.OpenDialog());
          return dialog != nullptr && dialog->isVisible();
        }, kWaitMs))
      return nullptr;
    return dialog;
  }

  // The modal window of class W once it shows, within `ms`; null when none does.
  template <class W>
  static W* Modal(int ms = kWaitMs) {
    W* shown = nullptr;
    if (!QTest::qWaitFor([&] { return (shown = qobject_cast<W*>(QApplication::activeModalWidget())) != nullptr; }, ms))
      return nullptr;
    return shown;
  }

  // Whether the test's status item comes to read `text` within the wait.
  static bool StatusReads(CTest* test, const char* text) {
    auto* status = static_cast<QTreeWidgetItem*>(test->m_hStatusItem);
    return QTest::qWaitFor([&] { return status->text(0) == text; }, kWaitMs);
  }

  // An executable script at path (under ASSERT_NO_FATAL_FAILURE).
  static void WriteScript(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
  }

  // Runs a test's dialog by double-click: `inside` runs while it is open and ends by closing it; then no
  // dialog is open and the test stands at `state` (under ASSERT_NO_FATAL_FAILURE).
  static void RunTestDialog(CMainWindow& window, QTreeWidget* tree, const std::string& name, CTest* test, long state,
                            const std::function<void()>& inside) {
    bool ran = false;
    DoubleClick(tree, name, [&] {
      inside();
      ran = !::testing::Test::HasFatalFailure();
    });
    ASSERT_TRUE(ran) << name;
    EXPECT_EQ(nullptr, window.OpenDialog());
    EXPECT_EQ(state, test->Status());
  }

  // Double-clicks a test's item; `inside` runs while the test's dialog is open (the dialog runs modally).
  static void DoubleClick(QTreeWidget* tree, const std::string& test, const std::function<void()>& inside) {
    QTreeWidgetItem* item = FindTest(tree, test);
    ASSERT_NE(nullptr, item) << test;
    // The tree shows only on its own tab of the workspace bar.
    for (QWidget* w = tree->parentWidget(); w != nullptr; w = w->parentWidget())
      if (auto* tabs = qobject_cast<QTabWidget*>(w)) tabs->setCurrentWidget(tree);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->isVisible(); }, kWaitMs));
    tree->scrollToItem(item);
    const QPoint where = tree->visualItemRect(item).center();
    QTimer::singleShot(0, [inside] {
      inside();
      // A failed step leaves the dialog open: close it so the test ends with its failure.
      if (::testing::Test::HasFatalFailure())
        if (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    // As a mouse sends it: the first click selects, the second press arrives as the double-click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, where);
  }
};

TEST_F(WorkbenchShell, MainWindowShowsBarsTreesAndOutput) {
  CMainWindow window(kProductKey, Services());
  Show(window);

  EXPECT_EQ("Workspace", window.WorkspaceBar()->windowTitle());
  EXPECT_EQ("Output Message", window.OutputBar()->windowTitle());
  auto* tabs = window.findChild<QTabWidget*>("WorkspaceTabs");
  ASSERT_NE(nullptr, tabs);
  ASSERT_EQ(2, tabs->count());
  EXPECT_EQ("Auxiliary", tabs->tabText(0));
  EXPECT_EQ("Required", tabs->tabText(1));

  struct Tree {
    QTreeWidget* tree;
    QString root;
    QStringList tests;
  };
  const Tree trees[] = {
      {window.RequiredTree(), "Reviews",
       {"Sealevel Bit Check", "IRD Signal Quality - COM1", "IRD Signal Quality - COM2", "RAS Home", "STB Card"}},
      {window.AuxiliaryTree(), "Auxiliary", {"MemoryProfile", "DSR-4200V", "Satellite Reception"}},
  };
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.root.toStdString());
    ASSERT_EQ(1, t.tree->topLevelItemCount());
    QTreeWidgetItem* root = t.tree->topLevelItem(0);
    EXPECT_EQ(t.root, root->text(0));
    EXPECT_TRUE(root->font(0).bold());
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(t.tests, Children(root));
    for (int i = 0; i < root->childCount(); ++i)
      EXPECT_EQ(QStringList({"N-A", "Uninitialized"}), Children(root->child(i))) << root->child(i)->text(0).toStdString();
  }

  QTreeWidget* output = window.OutputList();
  EXPECT_EQ("Review", output->headerItem()->text(0));
  EXPECT_EQ("Details", output->headerItem()->text(1));
  EXPECT_EQ(CMainWindow::kReviewWidth, output->columnWidth(0));
  EXPECT_EQ(CMainWindow::kDetailsWidth, output->columnWidth(1));

  // A worker's line is in the bar when its call returns; a status change reaches the tree later, queued.
  CTest* rashome = window.TestList().RequiredTests().at(4);
  window.TestList().SetCurrentTest("RAS Home");
  std::thread worker([&] {
    window.TestList().AddMessage("from a worker");
    rashome->SetStatus(QZ_TEST_STATE_IN_PROGRESS);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return OutputHas(output, "RAS Home", "In progress'"); }, kWaitMs));
  worker.join();
  EXPECT_TRUE(OutputHas(output, "RAS Home", "09:05:07 - from a worker"));
  QTreeWidgetItem* status = static_cast<QTreeWidgetItem*>(rashome->m_hStatusItem);
  QTreeWidgetItem* time = static_cast<QTreeWidgetItem*>(rashome->m_hTimeItem);
  ASSERT_TRUE(QTest::qWaitFor([&] { return status->text(0) == "In progress"; }, kWaitMs));
  EXPECT_EQ("9:05", time->text(0));
  Save(&window, "main_window");
  window.TestList().SetCurrentTest("");
}

// Closing asks while a required test has not passed ("No" keeps the workbench open); once all five passed it
// closes without asking, once the about box has started the services again. The auxiliary tests do not count.
TEST_F(WorkbenchShell, CloseAsksUntilEveryRequiredTestPassed) {
  ClockStepper stepper(clock_, 250ms);
  CMainWindow window(kProductKey, Services());
  Show(window);
  struct Step {
    const char* what;
    int passed;  // how many required tests passed first
    bool asks;
  };
  const Step steps[] = {{"none passed", 0, true}, {"four passed", 4, true}, {"all passed", 5, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    int i = 0;
    for (const auto& [key, test] : window.TestList().RequiredTests())
      test->SetStatus(i++ < step.passed ? QZ_TEST_STATE_COMPLETE_PASSED : QZ_TEST_STATE_COMPLETE_FAILED);
    bool asked = false;
    QTimer::singleShot(0, [&] {
      QMessageBox* box = Modal<QMessageBox>(5000);
      if (box == nullptr) return;  // no question: the window closed
      asked = true;
      EXPECT_EQ(CTestList::kCloseCaption, box->windowTitle().toStdString());
      EXPECT_EQ(CTestList::kCloseQuestion, box->text().toStdString());
      if (step.passed == 0) Save(box, "close_question");
      box->button(QMessageBox::No)->click();
    });
    window.Command("Exit")->trigger();
    EXPECT_EQ(step.asks, asked);
    EXPECT_EQ(step.asks, window.isVisible());
  }
}

TEST_F(WorkbenchShell, DoubleClickRunsBitCheckToPassOnLoopBack) {
  qz::ComPtr<qz::testing::TestDIOCard> card;
  ASSERT_EQ(S_OK, qz::testing::TestDIOCard::CreateObject(&card));
  card->SetWiring(qz::testing::TestDIOCard::Wiring::LoopBack());
  qz::testing::ScopedClassObject card_class{CLSID_QZSeaIO, [&] { return qz::ComPtr<IUnknown>(card->GetUnknown()); }};
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kSeaIOKey, KEY_ALL_ACCESS));
  }
  // The clock follows the check's 50 ms waits.
  auto stepper = std::make_unique<ClockStepper>(clock_, 50ms);

  CMainWindow window(kProductKey, Services());
  Show(window);
  CTest* test = window.TestList().RequiredTests().at(1);
  ASSERT_NO_FATAL_FAILURE(RunTestDialog(window, window.RequiredTree(), "Sealevel Bit Check", test,
                                        QZ_TEST_STATE_COMPLETE_PASSED, [&] {
    CBitCheckDialog* dialog = OpenedDialog<CBitCheckDialog>(window);
    ASSERT_NE(nullptr, dialog);
    auto* run = dialog->findChild<QPushButton*>("Run");
    auto* close = dialog->findChild<QPushButton*>("Close");
    EXPECT_EQ("Sealevel Bit Check Test", dialog->windowTitle());
    ASSERT_TRUE(run->isEnabled());
    Save(dialog, "bitcheck_dialog");
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_FALSE(close->isEnabled());
    dialog->reject();  // refused while the check runs
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->CheckRunning(); }, kWaitMs));
    EXPECT_TRUE(close->isEnabled());
    Save(dialog, "bitcheck_passed");
    QTest::mouseClick(close, Qt::LeftButton);
  }));
  stepper.reset();
  QTreeWidget* output = window.OutputList();
  for (int stage = 1; stage <= 8; ++stage)
    EXPECT_TRUE([&] {
      for (int i = 0; i < output->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* line = output->topLevelItem(i);
        if (line->text(0) == "Sealevel Bit Check" && line->text(1).startsWith(QString("Stage %1 of 8 - ").arg(stage)))
          return true;
      }
      return false;
    }()) << stage;
  ASSERT_TRUE(StatusReads(test, "Complete and passed"));
  window.RequiredTree()->expandAll();
  Save(&window, "main_window_bitcheck_passed");
}

// The receiver test's dialog opens with its settings; Close while the worker waits for the signal ends the
// worker with the event loop running (its last lines need this thread) and the test did not pass.
// The receiver's settings: noise threshold 5, quality threshold 20, five seconds of samples.
void ReceiverSettings() {
  qz::ScopedRegKey receiver, room;
  ASSERT_EQ(ERROR_SUCCESS, receiver.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Halvora\\Devices\\DSR4200V",
                                           KEY_ALL_ACCESS));
  qz::RegWriteDword(receiver.Get(), u"SignalToNoiseThreshold", 5);
  qz::RegWriteDword(receiver.Get(), u"Signal Threshold", 20);
  ASSERT_EQ(ERROR_SUCCESS, room.Create(HKEY_LOCAL_MACHINE, kScreeningRoomKey, KEY_ALL_ACCESS));
  qz::RegWriteDword(room.Get(), u"SignalQualityTestDuration", 5000);
  qz::RegWriteDword(room.Get(), u"ReasonableSignalAcquisitionTime", 180000);
}

TEST_F(WorkbenchShell, ReceiverDialogRunsAndClosesWhileItsWorkerWaits) {
  qz::ComPtr<qz::testing::TestIRD> ird;
  ASSERT_EQ(S_OK, qz::testing::TestIRD::CreateObject(&ird));
  qz::testing::ScopedClassObject receiver_class{CLSID_QZIRD, [&] { return qz::ComPtr<IUnknown>(ird->GetUnknown()); }};
  ASSERT_NO_FATAL_FAILURE(ReceiverSettings());
  // The program publishes the receiver proxy the dialog hands to the receiver.
  ScreeningRoomComServer com;
  ASSERT_EQ(ComStart::kRun, com.Start({}));
  CMainWindow window(kProductKey, Services());
  Show(window);
  CTest* test = window.TestList().RequiredTests().at(2);
  ASSERT_NO_FATAL_FAILURE(RunTestDialog(window, window.RequiredTree(), "IRD Signal Quality - COM1", test,
                                        QZ_TEST_STATE_COMPLETE_FAILED, [&] {
    CIRDTestDialog* dialog = OpenedDialog<CIRDTestDialog>(window);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("IRD Signal Quality - COM1", dialog->windowTitle());
    EXPECT_EQ(QZ_TEST_STATE_INITIALIZED, test->Status());
    Save(dialog, "receiver_dialog");
    QTest::mouseClick(dialog->findChild<QPushButton*>("Run"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Runner().IdleWaits() >= 1; }, kWaitMs));
    EXPECT_TRUE(dialog->Runner().WorkerRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->findChild<QPushButton*>("Stop")->isEnabled(); }, kWaitMs));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("Close")->isEnabled());
    Save(dialog, "receiver_dialog_running");
    // The window's own close (Escape) while the worker waits for the signal.
    QTest::keyClick(dialog, Qt::Key_Escape);
  }));
  EXPECT_TRUE(OutputHas(window.OutputList(), "IRD Signal Quality - COM1", "In progress'"));
  ASSERT_TRUE(StatusReads(test, "Complete and failed"));
  window.RequiredTree()->expandAll();
  Save(&window, "main_window_receiver_closed");
}

// The receiver answers through the workbench's receiver proxy: its readings fill the dialog's sample list
// and the run passes; a late answer after the dialog has gone is dropped by the proxy.
TEST_F(WorkbenchShell, ReceiverDialogTakesItsReadingsThroughTheProxyToAPass) {
  qz::ComPtr<qz::testing::TestIRD> ird;
  ASSERT_EQ(S_OK, qz::testing::TestIRD::CreateObject(&ird));
  qz::testing::ScopedClassObject receiver_class{CLSID_QZIRD, [&] { return qz::ComPtr<IUnknown>(ird->GetUnknown()); }};
  ASSERT_NO_FATAL_FAILURE(ReceiverSettings());
  ird->SetAcquired(true);
  ird->SetReadings(80, 10);  // the raw noise metric 80 is 5.00
  ScreeningRoomComServer com;
  ASSERT_EQ(ComStart::kRun, com.Start({}));
  CMainWindow window(kProductKey, Services());
  Show(window);
  CTest* test = window.TestList().RequiredTests().at(2);
  ASSERT_NO_FATAL_FAILURE(RunTestDialog(window, window.RequiredTree(), "IRD Signal Quality - COM1", test,
                                        QZ_TEST_STATE_COMPLETE_PASSED, [&] {
    CIRDTestDialog* dialog = OpenedDialog<CIRDTestDialog>(window);
    ASSERT_NE(nullptr, dialog);
    CIRDTestRunner& runner = dialog->Runner();
    QTest::mouseClick(dialog->findChild<QPushButton*>("Run"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner.IdleWaits() >= 1 || !runner.WorkerRunning(); }, kWaitMs));
    // One check interval at a time: the worker handles the tick and the receiver answers its two requests
    // (on its own thread, through the proxy) before the next. The event loop keeps running for the lines.
    for (int tick = 0; tick < 100 && runner.WorkerRunning(); ++tick) {
      const size_t waits = runner.IdleWaits();
      clock_.Advance(1s);
      ASSERT_TRUE(QTest::qWaitFor([&] { return runner.IdleWaits() > waits || !runner.WorkerRunning(); }, kWaitMs));
      ASSERT_TRUE(ird->WaitAnswered(std::chrono::milliseconds(kWaitMs)));
    }
    ASSERT_FALSE(runner.WorkerRunning());
    auto* samples = dialog->findChild<QTreeWidget*>("SampleList");
    ASSERT_TRUE(QTest::qWaitFor([&] { return samples->topLevelItemCount() >= 5; }, kWaitMs));
    EXPECT_EQ("10", samples->topLevelItem(0)->text(1));
    EXPECT_EQ(" 5.00", samples->topLevelItem(0)->text(2));
    EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test->Status());
    auto* close = dialog->findChild<QPushButton*>("Close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return close->isEnabled(); }, kWaitMs));
    Save(dialog, "receiver_dialog_passed");
    QTest::mouseClick(close, Qt::LeftButton);
  }));

  // The sink the receiver was given is the workbench's proxy; an answer through it now reaches nobody.
  qz::ComPtr<IQZIRDCommand> sink = ird->LastSink();
  ASSERT_NE(nullptr, sink.Get());
  qz::ComPtr<ICoIRDProxy> proxy;
  EXPECT_EQ(S_OK, sink->QueryInterface(proxy.ReleaseAndGetAddressOf()));
  VARIANT late;
  VariantInit(&late);
  late.vt = VT_I4;
  late.lVal = 99;
  EXPECT_EQ(S_OK, sink->Status(QZ_SIGNAL_QUALITY, S_OK, 0, &late));
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test->Status());
}

// "STB Card" by double-click: the default file, Run with Loop, the decoder's frame confirmed through the
// workbench's card proxy, Stop, Close: passed. Browse... refuses a file that is not an MPEG file.
TEST_F(WorkbenchShell, STBCardDialogPlaysStopsAndClosesToAPass) {
  qz::ComPtr<qz::testing::TestSTBCard> card;
  ASSERT_EQ(S_OK, qz::testing::TestSTBCard::CreateObject(&card));
  qz::testing::ScopedClassObject card_class{CLSID_QZSTBCard, [&] { return qz::ComPtr<IUnknown>(card->GetUnknown()); }};
  {
    qz::ScopedRegKey progid, room;
    ASSERT_EQ(ERROR_SUCCESS, progid.Create(HKEY_CLASSES_ROOT, u"halvora.QZSTBCard\\CLSID", KEY_ALL_ACCESS));
    qz::RegWriteString(progid.Get(), nullptr, qz::GuidToString(CLSID_QZSTBCard).c_str());
    ASSERT_EQ(ERROR_SUCCESS, room.Create(HKEY_LOCAL_MACHINE, kScreeningRoomKey, KEY_ALL_ACCESS));
    qz::RegWriteString(room.Get(), u"DefaultVideoFileName", u"clip.mpg");
  }
  const std::string wrong = qz::testing::SandboxDir() + "/clip.avi";
  { std::ofstream(wrong) << "not a stream"; }
  ScreeningRoomComServer com;
  ASSERT_EQ(ComStart::kRun, com.Start({}));
  ClockStepper stepper(clock_, 500ms);
  CMainWindow window(kProductKey, Services());
  Show(window);
  CTest* test = window.TestList().RequiredTests().at(5);
  ASSERT_NO_FATAL_FAILURE(RunTestDialog(window, window.RequiredTree(), "STB Card", test,
                                        QZ_TEST_STATE_COMPLETE_PASSED, [&] {
    CSTBCardDialog* dialog = OpenedDialog<CSTBCardDialog>(window);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("STB Card", dialog->windowTitle());
    auto* file = dialog->findChild<QLineEdit*>("FileName");
    EXPECT_EQ("D:\\media\\video\\clip.mpg", file->text());
    EXPECT_EQ(QZ_TEST_STATE_INITIALIZED, test->Status());
    Save(dialog, "stbcard_dialog");

    // Browse... with a file of another kind: the operator is told, the file stays.
    bool told = false;
    QTimer::singleShot(0, [&] {
      QFileDialog* chooser = Modal<QFileDialog>();
      if (chooser == nullptr) return;
      QTimer::singleShot(0, [&] {
        QMessageBox* box = Modal<QMessageBox>();
        if (box == nullptr) return;
        told = box->windowTitle() == "User Error" &&
               box->text() == "The selected file must have a mpg or a mpeg file extention";
        box->accept();
      });
      chooser->selectFile(QString::fromStdString(wrong));
      static_cast<QDialog*>(chooser)->accept();  // as its Open button does
    });
    QTest::mouseClick(dialog->findChild<QPushButton*>("Browse"), Qt::LeftButton);
    EXPECT_TRUE(told);
    EXPECT_EQ("D:\\media\\video\\clip.mpg", file->text());

    dialog->findChild<QCheckBox*>("Loop")->setChecked(true);
    QTest::mouseClick(dialog->findChild<QPushButton*>("Run"), Qt::LeftButton);
    auto* stop = dialog->findChild<QPushButton*>("Stop");
    auto* close = dialog->findChild<QPushButton*>("Close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stop->isEnabled(); }, kWaitMs));
    EXPECT_FALSE(close->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return OutputHas(window.OutputList(), "STB Card", "Play successful"); }, kWaitMs));
    card->Decoder()->FireFrame(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return OutputHas(window.OutputList(), "STB Card", "Play confirmed"); }, kWaitMs));
    Save(dialog, "stbcard_playing");
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return close->isEnabled(); }, kWaitMs));
    ASSERT_TRUE(OutputHas(window.OutputList(), "STB Card", "Stop successful"));
    QTest::mouseClick(close, Qt::LeftButton);
  }));
  EXPECT_EQ("Destroy", card->Log().Calls().back());
  ASSERT_TRUE(StatusReads(test, "Complete and passed"));
  window.RequiredTree()->expandAll();
  Save(&window, "main_window_stbcard_passed");
}

}  // namespace

namespace {

// At start-up the about box stops the services and says so; a refused stop shows its text in the status
// line and still lets the operator continue.
TEST_F(WorkbenchShell, StartupAboutStopsServicesAndShowsAFailedStop) {
  struct Row {
    const char* what;
    std::string refuse;
    std::string status_start;
    const char* picture;
  };
  const Row rows[] = {
      {"all stop", "", "Services are stopped", "about_services_stopped"},
      {"Halvora refuses", "Halvora", "Stopping the services failed", "about_stop_failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClockStepper stepper(clock_, 250ms);
    CMainWindow window(kProductKey, Services(row.refuse));
    Show(window);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      CAboutDialog* about = Modal<CAboutDialog>();
      if (about == nullptr) return;
      seen = true;
      EXPECT_TRUE(QTest::qWaitFor([&] { return about->ContinueButton()->isEnabled(); }, kWaitMs));
      // After a stop the thread enables the button first and then says the services are stopped.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return about->StatusLine()->text().startsWith(QString::fromStdString(row.status_start)); }, kWaitMs))
          << about->StatusLine()->text().toStdString();
      Save(about, row.picture);
      QTest::mouseClick(about->ContinueButton(), Qt::LeftButton);
    });
    window.ShowStartupAbout();
    EXPECT_TRUE(seen);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
  }
}

// Help, About only shows the version: Continue at once, no service touched.
TEST_F(WorkbenchShell, HelpAboutShowsVersionOnly) {
  qz::operatortools::ServiceCalls calls = Services();
  std::atomic<int> touched{0};
  calls.stop = calls.start = [&](std::string_view) {
    ++touched;
    return S_OK;
  };
  CMainWindow window(kProductKey, calls);
  Show(window);
  Save(&window, "main_window_menus");
  bool seen = false;
  QTimer::singleShot(0, [&] {
    CAboutDialog* about = Modal<CAboutDialog>();
    if (about == nullptr) return;
    seen = true;
    EXPECT_TRUE(about->ContinueButton()->isEnabled());
    EXPECT_EQ("", about->StatusLine()->text());
    Save(about, "about_plain");
    QTest::mouseClick(about->ContinueButton(), Qt::LeftButton);
  });
  window.Command("About")->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(0, touched);
}

}  // namespace

namespace {

// The program's "RegServer" writes the local-server registration of its three callback classes under the
// program's own path and exits without a window; "UnregServer" takes it away again.
TEST(ScreeningRoomProgram, RegServerAndUnregServerWriteAndRemoveTheRegistration) {
  using qz::testing::ClassesValue;
  using qz::testing::HasClassesKey;
  const std::u16string app_id = u"{FC19518A-4050-11D3-A5F8-00A0C986C47A}";
  const std::u16string program =
      u"\"" + qz::ToUtf16(fs::canonical(qz::testing::BinDir() + "/QZScreeningRoom").string()) + u"\"";
  struct ClassRow {
    const char16_t* clsid;
    const char16_t* progid;
  };
  const ClassRow classes[] = {
      {u"{FC19518C-4050-11D3-A5F8-00A0C986C47A}", u"QZScreeningRoom.CoIRDProxy"},
      {u"{FC195190-4050-11D3-A5F8-00A0C986C47A}", u"QZScreeningRoom.CoSTBCardProxy"},
      {u"{81D54D77-4C02-11D3-A604-00A0C986C47A}", u"QZScreeningRoom.CoServiceManagerProxy"},
  };
  // No display: a window would fail, so a clean exit shows the program stopped after the switch.
  unsetenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const auto registered = qz::testing::RunProgramApart("QZScreeningRoom", {"-DEV", "Software\\Ventry Networks\\Test", "-RegServer"});
  ASSERT_EQ(0, registered.status) << registered.err;
  EXPECT_EQ(u"QZScreeningRoom", ClassesValue(u"AppID\\" + app_id));
  EXPECT_EQ(app_id, ClassesValue(u"AppID\\QZScreeningRoom.EXE", u"AppID"));
  for (const ClassRow& row : classes) {
    SCOPED_TRACE(qz::ToUtf8(row.progid));
    const std::u16string key = std::u16string(u"CLSID\\") + row.clsid;
    EXPECT_EQ(program, ClassesValue(key + u"\\LocalServer32"));
    EXPECT_EQ(app_id, ClassesValue(key, u"AppID"));
    EXPECT_EQ(row.clsid, ClassesValue(std::u16string(row.progid) + u".1\\CLSID"));
  }

  const auto unregistered = qz::testing::RunProgramApart("QZScreeningRoom", {"/unregserver"});
  ASSERT_EQ(0, unregistered.status) << unregistered.err;
  EXPECT_FALSE(HasClassesKey(u"AppID\\" + app_id));
  EXPECT_FALSE(HasClassesKey(u"AppID\\QZScreeningRoom.EXE"));
  for (const ClassRow& row : classes) {
    EXPECT_FALSE(HasClassesKey(std::u16string(u"CLSID\\") + row.clsid));
    EXPECT_FALSE(HasClassesKey(row.progid));
  }
}

// Without a display the workbench says in one line what to set and exits with 1, before Qt would abort.
TEST(ScreeningRoomProgram, WithoutADisplaySaysWhatToSet) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const auto r = qz::testing::RunProgramApart("QZScreeningRoom", {});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("QZScreeningRoom: no display to show its window on: set DISPLAY (an X display), or "
            "QT_QPA_PLATFORM=offscreen for scripted use\n",
            r.err);
}

}  // namespace

namespace {

// View, "Ship It!...": a listed account may run the ship command, after saying Yes to the question while a
// required test has not passed; another account sees the refusal and a disabled Run.
TEST_F(WorkbenchShell, ShipItRunsTheShipCommandOnlyForAListedAccount) {
  const std::string drive = qz::testing::SandboxDir() + "/d";
  const std::string marker = qz::testing::SandboxDir() + "/shipped";
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive + "\"\n");
  fs::create_directories(drive + "/mssql/backup");
  const std::string command = drive + "/mssql/backup/start_showing.cmd";
  std::ofstream(command) << "#!/bin/sh\necho shipped >> '" << marker << "'\n";
  fs::permissions(command, fs::perms::owner_all);
  const std::string account = ProcessAccountName();
  ASSERT_FALSE(account.empty());
  CMainWindow window(kProductKey, Services());
  Show(window);
  struct Row {
    const char* what;
    std::string users;
    bool allowed;
    const char* picture;
  };
  const Row rows[] = {
      {"another account", "DockMgr", false, "shipit_refused"},
      {"listed", "DockMgr;" + account, true, "shipit_allowed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\ScreeningRoom]\n\"ShipItUsers\"=\"" +
                              row.users + "\"\n");
    bool seen = false, asked = false;
    QTimer::singleShot(0, [&] {
      CShipItDialog* dialog = Modal<CShipItDialog>();
      if (dialog == nullptr) return;
      seen = true;
      EXPECT_EQ("Ship It!", dialog->windowTitle());
      auto* run = dialog->findChild<QPushButton*>("Run");
      EXPECT_EQ(row.allowed, run->isEnabled());
      EXPECT_TRUE(dialog->findChild<QLabel*>("Instructions")->text().startsWith(
          row.allowed ? "Pressing run will clear out the database" : "The run button is grayed out"));
      Save(dialog, row.picture);
      if (row.allowed) {
        QTimer::singleShot(0, [&] {
          QMessageBox* box = Modal<QMessageBox>();
          if (box == nullptr) return;
          asked = box->windowTitle() == "Are you sure?";
          box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(run, Qt::LeftButton);
      }
      QTest::mouseClick(dialog->findChild<QPushButton*>("Close"), Qt::LeftButton);
    });
    window.Command("ShipIt")->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(row.allowed, asked);
    if (row.allowed) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker); }, kWaitMs));
    } else {
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

}  // namespace

namespace {

constexpr char16_t kModemBankNumber[] = u"5552000";

// The process logger the dial-up test starts: accepts its set-up and drops every item.
class QuietLogger : public qz::ComClass<QuietLogger, IQZService, IQZLogger> {
 public:
  HRESULT Create(IQZServiceManager*, LPCWSTR) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Suspend(LONG) override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT QueryStatus(tagQZServiceStatusCode*) override { return E_NOTIMPL; }
  HRESULT LogItem(IQZLogItem*) override { return S_OK; }
};

// Moves the clock while a line of the simulated dial-up layer is being dialled: only once the dial's own
// wait and every walking line wait on the clock, so no walk falls behind it on a loaded machine.
class DialStepper {
 public:
  explicit DialStepper(qz::VirtualClock& clock)
      : thread_([this, &clock] {
          while (!stop_) {
            size_t walks = 0;
            if (!qz::testing::WaitUntil([&] { return stop_ || (walks = qz::ras::testing::RunningWalks()) > 0; },
                                        std::chrono::seconds(1)) ||
                walks == 0) {
              continue;
            }
            if (clock.WaitForTimedWaiters(1 + walks, 20ms)) clock.Advance(200ms);
          }
        }) {}
  ~DialStepper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// "RAS Home" by double-click, over the agent's dial-up connection and the simulated dial-up layer: a number
// that answers passes, then a busy line fails (the last attempt decides); Close keeps the failure.
TEST_F(WorkbenchShell, RASHomeDialsToAPassAndABusyLineFails) {
  qz::ComPtr<QuietLogger> logger;
  ASSERT_EQ(S_OK, QuietLogger::CreateObject(&logger));
  qz::testing::ScopedClassObject logger_class{
      CLSID_QZLogger, [&] { return qz::ComPtr<IUnknown>(static_cast<IQZService*>(logger.Get())); }};
  ASSERT_NO_FATAL_FAILURE(qz::testing::RegisterLibrary("QZConnection"));
  qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kModemBankKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), u"Name", u"OVN Modem Bank");
    qz::RegWriteString(key.Get(), u"Phone Number", kModemBankNumber);
    qz::RegWriteString(key.Get(), u"User Name", u"site");
    qz::RegWriteString(key.Get(), u"Password", u"Bank-Pw-2291");
    qz::RegWriteString(key.Get(), u"Domain", u"OVN");
  }
  // The service-manager proxy the dialog hands to the logger, published in this process as the program does
  // (without the program's local server, whose wait for a first client would hold the clock).
  qz::ComPtr<CoServiceManagerProxy> manager;
  ASSERT_EQ(S_OK, CoServiceManagerProxy::CreateObject(&manager));
  qz::testing::ScopedClassObject manager_class{
      CLSID_CoServiceManagerProxy, [&] { return qz::ComPtr<IUnknown>(manager->GetUnknown()); }};
  CMainWindow window(kProductKey, Services());
  Show(window);
  CTest* test = window.TestList().RequiredTests().at(4);
  DialStepper stepper(clock_);
  struct Row {
    const char* what;
    std::vector<std::u16string> states;
    const char* outcome;
    long status;
  };
  const Row rows[] = {
      {"answered", {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"18", u"0x2000"}, "Connection succeeded",
       QZ_TEST_STATE_COMPLETE_PASSED},
      {"busy", {u"0", u"1", u"2:676"}, "Connection failed", QZ_TEST_STATE_COMPLETE_FAILED},
  };
  RunTestDialog(window, window.RequiredTree(), "RAS Home", test, QZ_TEST_STATE_COMPLETE_FAILED, [&] {
    CRASHomeDialog* dialog = OpenedDialog<CRASHomeDialog>(window);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("RAS Home", dialog->windowTitle());
    EXPECT_EQ("Ensure a phone line is connected to the modem.",
              dialog->findChild<QLabel*>("Instructions")->text().toStdString());
    EXPECT_EQ(QZ_TEST_STATE_INITIALIZED, test->Status());
    EXPECT_TRUE(OutputHas(window.OutputList(), "RAS Home", "Initialization completed"));
    auto* run = dialog->findChild<QPushButton*>("Run");
    auto* close = dialog->findChild<QPushButton*>("Close");
    EXPECT_TRUE(run->isDefault());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("EventViewer")->isEnabled());
    Save(dialog, "rashome_dialog");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      qz::ras::testing::SetNumber(kModemBankNumber, {.states = row.states, .step_ms = 200, .user = u"site",
                                                     .password = u"Bank-Pw-2291"});
      ASSERT_TRUE(run->isEnabled());
      QTest::mouseClick(run, Qt::LeftButton);
      EXPECT_FALSE(run->isEnabled());
      EXPECT_FALSE(close->isEnabled());
      ASSERT_TRUE(QTest::qWaitFor([&] {
        return !dialog->Runner().Busy() && OutputHas(window.OutputList(), "RAS Home", row.outcome);
      }, kWaitMs)) << OutputLines(window.OutputList());
      EXPECT_EQ(row.status, test->Status());
      ASSERT_TRUE(QTest::qWaitFor([&] { return run->isEnabled() && close->isEnabled(); }, kWaitMs));
      if (row.status == QZ_TEST_STATE_COMPLETE_PASSED) Save(dialog, "rashome_passed");
    }
    QTest::mouseClick(close, Qt::LeftButton);
  });
  qz::ras::testing::HangUpOwnLines();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(OutputHas(window.OutputList(), "RAS Home", "Connecting..."));
  ASSERT_TRUE(StatusReads(test, "Complete and failed"));
}

// An external test's survey by double-click: the performance tool (qzperfcounters, played by a script that
// writes its arguments and runs until it is ended) shows in an output window; once the operator closes it the
// answers appear and Close waits for one; the last answer counts.
TEST_F(WorkbenchShell, SurveyShowsTheToolAndTheLastAnswerBecomesTheStatus) {
  const std::string drive = qz::testing::SandboxDir() + "/d";
  const std::string bin = qz::testing::SandboxDir() + "/bin";
  fs::create_directories(drive + "/tools");
  fs::create_directories(bin);
  std::ofstream(drive + "/tools/MemoryProfile.pmc") << "";
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive + "\"\n");
  const std::string tool = bin + "/qzperfcounters";
  ASSERT_NO_FATAL_FAILURE(WriteScript(tool, "#!/bin/sh\necho \"counters: $*\"\nexec sleep 3600\n"));
  CMainWindow window(kProductKey, Services());
  window.SetToolDirectory(bin);
  Show(window);
  CTest* test = window.TestList().AuxiliaryTests().at(1);
  ASSERT_EQ("MemoryProfile", test->Name());
  bool tool_shown = false;
  ASSERT_NO_FATAL_FAILURE(RunTestDialog(window, window.AuxiliaryTree(), "MemoryProfile", test,
                                        QZ_TEST_STATE_COMPLETE_PASSED, [&] {
    CSurveyDialog* dialog = OpenedDialog<CSurveyDialog>(window);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("MemoryProfile", dialog->windowTitle());
    EXPECT_EQ(QZ_TEST_STATE_INITIALIZED, test->Status());
    EXPECT_TRUE(OutputHas(window.OutputList(), "MemoryProfile", "Starting the service named : Halvora"));
    auto* results = dialog->findChild<QWidget*>("SurveyResults");
    auto* close = dialog->findChild<QPushButton*>("Close");
    EXPECT_FALSE(results->isVisible());
    EXPECT_TRUE(close->isEnabled());
    Save(dialog, "survey_dialog");

    QTimer::singleShot(0, [&] {
      CToolOutputWindow* output = Modal<CToolOutputWindow>();
      if (output == nullptr) return;
      auto* text = output->findChild<QPlainTextEdit*>("ToolOutput");
      const QString expected =
          QString::fromStdString("counters: --every 1 --select " + drive + "/tools/MemoryProfile.pmc");
      EXPECT_TRUE(QTest::qWaitFor([&] { return text->toPlainText().contains(expected); }, kWaitMs))
          << text->toPlainText().toStdString();
      EXPECT_EQ("qzperfcounters", output->windowTitle());
      EXPECT_FALSE(results->isVisible());  // the survey opens once the tool is gone
      Save(output, "survey_tool_output");
      tool_shown = true;
      QTest::mouseClick(output->findChild<QPushButton*>("Close"), Qt::LeftButton);
    });
    QTest::mouseClick(dialog->findChild<QPushButton*>("Run"), Qt::LeftButton);
    ASSERT_TRUE(tool_shown);
    EXPECT_EQ(QZ_TEST_STATE_IN_PROGRESS, test->Status());
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->isVisible(); }, kWaitMs));
    EXPECT_FALSE(close->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);  // no answer yet: the dialog stays
    EXPECT_TRUE(dialog->isVisible());
    Save(dialog, "survey_answers");
    dialog->findChild<QRadioButton*>("Incomplete")->click();
    dialog->findChild<QRadioButton*>("CompleteAndPassed")->click();
    EXPECT_TRUE(close->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
  }));
  EXPECT_TRUE(OutputHas(window.OutputList(), "MemoryProfile", "Stoping the service named : Halvora"));
  ASSERT_TRUE(StatusReads(test, "Complete and passed"));
}

// A tool the table refuses (here the settings file lies on a drive the path mapper does not know) starts
// nothing: no output window, the answers stay hidden, Close stays enabled and the test fails.
TEST_F(WorkbenchShell, SurveyWithARefusedToolFailsTheTest) {
  const std::string bin = qz::testing::SandboxDir() + "/bin";
  const std::string marker = qz::testing::SandboxDir() + "/started";
  fs::create_directories(bin);
  const std::string tool = bin + "/qzperfcounters";
  ASSERT_NO_FATAL_FAILURE(WriteScript(tool, "#!/bin/sh\ntouch '" + marker + "'\n"));
  CMainWindow window(kProductKey, Services());
  window.SetToolDirectory(bin);
  Show(window);
  CTest* test = window.TestList().AuxiliaryTests().at(2);
  ASSERT_EQ("DSR-4200V", test->Name());
  ASSERT_NO_FATAL_FAILURE(RunTestDialog(window, window.AuxiliaryTree(), "DSR-4200V", test,
                                        QZ_TEST_STATE_COMPLETE_FAILED, [&] {
    CSurveyDialog* dialog = OpenedDialog<CSurveyDialog>(window);
    ASSERT_NE(nullptr, dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>("Run"), Qt::LeftButton);
    EXPECT_EQ(dialog, QApplication::activeModalWidget());  // no output window came up
    EXPECT_FALSE(dialog->findChild<QWidget*>("SurveyResults")->isVisible());
    auto* close = dialog->findChild<QPushButton*>("Close");
    EXPECT_TRUE(close->isEnabled());
    dialog->findChild<QRadioButton*>("CompleteAndPassed")->click();  // hidden: no answer taken
    Save(dialog, "survey_refused");
    QTest::mouseClick(close, Qt::LeftButton);
  }));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace

namespace {

// The View menu's tools show their output in a window of their own beside the workbench, which stays usable;
// closing the window ends the tool.
TEST_F(WorkbenchShell, TheViewMenusToolRunsInAnOutputWindowThatEndsItWhenClosed) {
  const std::string bin = qz::testing::SandboxDir() + "/bin";
  const std::string pidfile = qz::testing::SandboxDir() + "/tool.pid";
  fs::create_directories(bin);
  const std::string tool = bin + "/qzeventlog";
  ASSERT_NO_FATAL_FAILURE(
      WriteScript(tool, "#!/bin/sh\necho $$ > '" + pidfile + "'\necho \"events: $*\"\nexec sleep 3600\n"));
  CMainWindow window(kProductKey, Services());
  window.SetToolDirectory(bin);
  Show(window);
  window.Command("EventViewer")->trigger();
  QPointer<CToolOutputWindow> output;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* o = qobject_cast<CToolOutputWindow*>(w); o && o->isVisible()) output = o;
    }
    return !output.isNull();
  }, kWaitMs));
  EXPECT_EQ(nullptr, QApplication::activeModalWidget());
  auto* text = output->findChild<QPlainTextEdit*>("ToolOutput");
  EXPECT_TRUE(QTest::qWaitFor([&] { return text->toPlainText().contains("events: -f"); }, kWaitMs))
      << text->toPlainText().toStdString();
  EXPECT_EQ("qzeventlog", output->windowTitle());
  Save(output, "event_viewer_output");
  pid_t pid = 0;
  std::ifstream(pidfile) >> pid;
  ASSERT_GT(pid, 0);
  QTest::mouseClick(output->findChild<QPushButton*>("Close"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return output.isNull(); }, kWaitMs));  // the window goes with it
  EXPECT_NE(0, kill(pid, 0));  // the tool has ended
}

// Both bars open the same context menu: the two bars, "Output 2", the toolbar and the status bar. Alt+0 and
// Alt+1 show and hide the bars; Alt+2 names no bar and changes nothing.
TEST_F(WorkbenchShell, BarsShareTheirContextMenuAndAlt2ChangesNothing) {
  CMainWindow window(kProductKey, Services());
  Show(window);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QMenu* menu = window.BarMenu();
  QStringList items;
  for (QAction* action : menu->actions()) items << action->text();
  EXPECT_EQ(QStringList({"Workspace", "Output Message", "Output 2", "", "&Toolbar", "&Status Bar"}), items);
  EXPECT_FALSE(window.Command("Output2")->isEnabled());
  for (QDockWidget* bar : {window.WorkspaceBar(), window.OutputBar()}) {
    SCOPED_TRACE(bar->windowTitle().toStdString());
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 5), bar->mapToGlobal(QPoint(10, 5)));
    QApplication::sendEvent(bar, &click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kWaitMs));
    if (bar == window.OutputBar()) Save(menu, "bar_context_menu");
    menu->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, kWaitMs));
  }

  auto shown = [&] {
    return std::vector<bool>{window.WorkspaceBar()->isVisible(), window.OutputBar()->isVisible(),
                             window.findChild<QToolBar*>("Toolbar")->isVisible()};
  };
  struct Key {
    Qt::Key key;
    std::vector<bool> after;
  };
  const Key keys[] = {
      {Qt::Key_2, {true, true, true}},  {Qt::Key_0, {false, true, true}}, {Qt::Key_2, {false, true, true}},
      {Qt::Key_1, {false, false, true}}, {Qt::Key_0, {true, false, true}}, {Qt::Key_1, {true, true, true}},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(static_cast<int>(k.key));
    QTest::keyClick(&window, k.key, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == k.after; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(k.after, shown());
  }

  // The menu's own items act on the bars as the keys do.
  menu->actions().at(1)->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.OutputBar()->isVisible(); }, kWaitMs));
  menu->actions().at(5)->trigger();
  EXPECT_FALSE(window.statusBar()->isVisible());
}

}  // namespace
