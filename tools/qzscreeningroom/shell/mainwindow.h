// The check-out workbench's main window: the "Workspace" bar with the trees of the required and auxiliary
// tests, the "Output Message" bar, and the shell side of CWorkbenchUi on which the test model writes.
//
// Threads: the window and the catalogue live on the user-interface thread. A test's worker reaches the window
// only through CWorkbenchUi: output lines, stage lines, message boxes and reports are carried onto the
// user-interface thread and the worker waits until they are handled; status records and dialog changes are
// queued. So the user-interface thread must never wait for a running worker: a dialog ends its worker and
// keeps the event loop going until the worker is gone (see testdialogs.h).
#pragma once

#include "qzoperatorcore/servicecontrol.h"
#include "qzscreeningroom/test.h"
#include "testdialogs.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;
class QDockWidget;
class QAction;
class QMenu;

namespace qz::screeningroom {



class CMainWindow : public QMainWindow, public CWorkbenchUi {
  Q_OBJECT

 public:
  static constexpr int kReviewWidth = 165;
  static constexpr int kDetailsWidth = 400;

  // rendering_key: the key below HKEY_LOCAL_MACHINE under which the test dialogs read device settings;
  // services: how the about box stops the site's services at start-up and starts them again at the close.
  CMainWindow(std::u16string rendering_key, operatortools::ServiceCalls services, QWidget* parent = nullptr);
  ~CMainWindow() override;

  CTestList& TestList() { return *list_; }
  QTreeWidget* RequiredTree() const { return required_tree_; }
  QTreeWidget* AuxiliaryTree() const { return auxiliary_tree_; }
  QTreeWidget* OutputList() const { return output_; }
  QDockWidget* WorkspaceBar() const { return workspace_bar_; }
  QDockWidget* OutputBar() const { return output_bar_; }
  // The test dialog now open, or none.
  CTestDialog* OpenDialog() const { return open_dialog_; }

  // The menu's commands by object name: "Exit", "ShipIt", "PerformanceMonitor", "EventViewer", "About", and
  // the bars' "Output2".
  QAction* Command(const char* name) const;
  // The context menu of both docking bars: the workspace bar, the output bar, "Output 2", the toolbar and the
  // status bar.
  QMenu* BarMenu() const { return bar_menu_; }

  // Where the site's programs the outside tools map to are installed (the program's own directory).
  void SetToolDirectory(std::string dir) { tool_dir_ = std::move(dir); }

  // The start-up: the about box stops the site's services (a failure is shown, the workbench stays).
  void ShowStartupAbout();

  // The output bar's line: "Review" and "Details"; scrolls it into view (user-interface thread).
  void AddLine(const std::string& review, const std::string& details);

  // CWorkbenchUi
  void OutputMessage(const std::string& review, const std::string& details) override;
  void StageLine(const std::string& test_name, const std::string& details) override;
  void TestStatus(TestKind kind, const CStatusRecord& record) override;
  void MessageBox(const std::string& caption, const std::string& text) override;
  void RunTestDialog(CTest& test) override;
  void DialogChanged(CTest& test) override;
  HRESULT ShowReport(const operatortools::CExceptionReport& report) override;
  void ShowInternalError(const std::string& text) override;

 protected:
  // Asks before closing while a required test has not passed.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The close question while a required test has not passed, then the about box: stops the services at
  // start-up, starts them again at the close. go_on false: the operator chose to stay.
  bool DoAbout(bool closing, bool* go_on);
  void CreateMenus();
  // Starts an outside tool of the fixed table; a failure is shown in a box "Error".
  void Spawn(const char* command_line);
  QTreeWidget* MakeTree(const char* root_text, long root_image, const std::map<int32_t, CTest*>& tests);
  void TreeDoubleClicked(QTreeWidget* tree, const std::map<int32_t, CTest*>& tests, QTreeWidgetItem* item);
  void ApplyStatus(const CStatusRecord& record);
  // Runs fn on the user-interface thread and returns when it has run.
  template <typename Fn>
  void OnUiThread(Fn fn);

  const std::u16string rendering_key_;
  const operatortools::ServiceCalls services_;
  std::unique_ptr<CTestList> list_;
  QDockWidget* workspace_bar_ = nullptr;
  QDockWidget* output_bar_ = nullptr;
  QTreeWidget* required_tree_ = nullptr;
  QTreeWidget* auxiliary_tree_ = nullptr;
  QTreeWidget* output_ = nullptr;
  QMenu* bar_menu_ = nullptr;
  std::string tool_dir_;
  QPointer<CTestDialog> open_dialog_;  // user-interface thread
};

// The 16-pixel image of the shared strip: 0 and 1 the roots, 2 a test, 3 a time item, 4 to 9 the statuses.
QIcon StripImage(long image);

}  // namespace qz::screeningroom
