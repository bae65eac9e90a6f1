/*
 * Builds the workbench's frame and carries messages, status changes and dialogs from the tests to
 * the screen. The trees are filled from the test list, and each test keeps pointers to its tree
 * items, which later status records bring back. Output lines and message boxes hold the calling
 * thread until the window has dealt with them, while status changes and dialog refreshes are
 * queued. The dialog on screen is remembered so that boxes get the right owner and refreshes find
 * their target. Start-up and closing both pass through the about box, which stops or restarts the
 * services, and closing can be called off there.
 */
#include "mainwindow.h"

#include "aboutdialog.h"
#include "shipitdialog.h"
#include "surveydialog.h"
#include "testdialogs.h"

#include "qzscreeningroom/externaltools.h"
#include "qzscreeningroom/irdtest.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QDockWidget>
#include <QHeaderView>
#include <QMdiArea>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>

namespace qz::screeningroom {

// Draws the 16 by 16 icon on demand. A number without a case of its own becomes a lamp, and a lamp
// number without a colour stays grey, so an unexpected status still shows an icon.
QIcon StripImage(long image) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (image) {
    case kImageAuxiliaryRoot:
    case kImageRequiredRoot:  // a folder, blue for the auxiliary tests and red for the required ones
      painter.setBrush(image == kImageRequiredRoot ? QColor(192, 48, 48) : QColor(48, 96, 192));
      painter.setPen(Qt::black);
      painter.drawRect(1, 4, 13, 10);
      painter.drawRect(1, 2, 6, 2);
      break;
    case kImageTest:  // a sheet
      painter.setBrush(Qt::white);
      painter.setPen(Qt::black);
      painter.drawRect(3, 1, 10, 14);
      painter.drawLine(5, 5, 11, 5);
      painter.drawLine(5, 8, 11, 8);
      painter.drawLine(5, 11, 11, 11);
      break;
    case kImageTimeItem:  // a clock
      painter.setBrush(Qt::white);
      painter.setPen(Qt::black);
      painter.drawEllipse(1, 1, 13, 13);
      painter.drawLine(8, 8, 8, 3);
      painter.drawLine(8, 8, 11, 8);
      break;
    default: {  // a lamp in the status's colour: 4 not run, 5 running, 7 failed or halted, 8 passed, 9 playing
      QColor colour(160, 160, 160);
      if (image == 5) colour = QColor(240, 200, 0);
      if (image == 7) colour = QColor(220, 0, 0);
      if (image == 8) colour = QColor(0, 170, 0);
      if (image == 9) colour = QColor(0, 120, 240);
      painter.setBrush(colour);
      painter.setPen(Qt::black);
      painter.drawEllipse(2, 2, 11, 11);
      break;
    }
  }
  // The painting is ended before the pixmap is copied into the icon, because a pixmap should not
  // be copied while a painter is active on it.
  painter.end();
  return QIcon(pixmap);
}

// The order of the steps matters: the test list, the output list, the trees, and then the menus,
// which use the bars made before them.
CMainWindow::CMainWindow(std::u16string rendering_key, operatortools::ServiceCalls services, QWidget* parent)
    : QMainWindow(parent),
      rendering_key_(std::move(rendering_key)),
      services_(std::move(services)),
      tool_dir_(ProgramDirectory()) {
  setWindowTitle(kApplicationTitle);
  setObjectName("MainWindow");
  // MakeTree and the double-click handlers read this list's two maps, so it has to exist before
  // the trees.
  list_ = std::make_unique<CTestList>(this);
  // The frame's client area, beside and above the bars; the test dialogs open as windows of their own.
  auto* client = new QMdiArea;
  client->setObjectName("ClientArea");
  setCentralWidget(client);

  // The output bar first: making the trees sets every test's status, and a status change writes a line.
  output_ = new QTreeWidget;
  output_->setObjectName("OutputList");
  output_->setColumnCount(2);
  output_->setHeaderLabels({"Review", "Details"});
  output_->setColumnWidth(0, kReviewWidth);
  output_->setColumnWidth(1, kDetailsWidth);
  output_->setRootIsDecorated(false);
  output_->setUniformRowHeights(true);
  output_->header()->setDefaultAlignment(Qt::AlignLeft);
  // Keeps the details column at its set width instead of stretching it to the edge of the bar.
  output_->header()->setStretchLastSection(false);
  output_bar_ = new QDockWidget("Output Message", this);
  output_bar_->setObjectName("OutputBar");
  output_bar_->setWidget(output_);
  addDockWidget(Qt::BottomDockWidgetArea, output_bar_);

  auxiliary_tree_ = MakeTree("Auxiliary", kImageAuxiliaryRoot, list_->AuxiliaryTests());
  auxiliary_tree_->setObjectName("AuxiliaryTree");
  required_tree_ = MakeTree("Reviews", kImageRequiredRoot, list_->RequiredTests());
  required_tree_->setObjectName("RequiredTree");
  auto* tabs = new QTabWidget;
  tabs->setObjectName("WorkspaceTabs");
  tabs->setTabPosition(QTabWidget::South);
  tabs->addTab(auxiliary_tree_, StripImage(kImageAuxiliaryRoot), "Auxiliary");
  // The index follows the order of the addTab calls; if the tabs change places, the tooltips must
  // move with them.
  tabs->setTabToolTip(0, "Auxiliary Tests");
  tabs->addTab(required_tree_, StripImage(kImageRequiredRoot), "Required");
  tabs->setTabToolTip(1, "Required Tests");
  workspace_bar_ = new QDockWidget("Workspace", this);
  workspace_bar_->setObjectName("WorkspaceBar");
  workspace_bar_->setWidget(tabs);
  addDockWidget(Qt::LeftDockWidgetArea, workspace_bar_);
  resizeDocks({workspace_bar_}, {225}, Qt::Horizontal);
  resizeDocks({output_bar_}, {125}, Qt::Vertical);

  // Comes after both bars exist, since the menus take over their show and hide actions.
  CreateMenus();

  connect(auxiliary_tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    TreeDoubleClicked(auxiliary_tree_, list_->AuxiliaryTests(), item);
  });
  connect(required_tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    TreeDoubleClicked(required_tree_, list_->RequiredTests(), item);
  });
}

CMainWindow::~CMainWindow() = default;

void CMainWindow::CreateMenus() {
  // Gives the action its object name, which is how Command finds it later, and returns it so that
  // the toolbar can show the same action as the menu.
  auto add = [this](QMenu* menu, const char* text, const char* name, auto handler) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  QMenu* file = menuBar()->addMenu("&File");
  QAction* exit = add(file, "E&xit", "Exit", [this] { close(); });
  QMenu* view = menuBar()->addMenu("&View");
  QAction* ship = add(view, "Ship It!...", "ShipIt", [this] {
    CShipItDialog dialog(list_.get(), this);
    dialog.exec();
  });
  // No settings file is named, so the tools' table yields qzperfcounters with just its interval of
  // 1 and no selection.
  QAction* perfmon =
      add(view, "Performance Monitor...", "PerformanceMonitor", [this] { Spawn("perfmon.exe"); });
  QAction* events = add(view, "&Event Viewer...", "EventViewer", [this] { Spawn("eventvwr.exe"); });
  view->addSeparator();
  // These are the bars' own actions, so the check mark stays right when a bar is closed by its own
  // button, and one shortcut serves wherever the action appears.
  view->addAction(workspace_bar_->toggleViewAction());
  view->addAction(output_bar_->toggleViewAction());
  workspace_bar_->toggleViewAction()->setShortcut(QKeySequence("Alt+0"));
  output_bar_->toggleViewAction()->setShortcut(QKeySequence("Alt+1"));
  QMenu* help = menuBar()->addMenu("&Help");
  QAction* about = add(help, "&About QZScreeningRoom...", "About", [this] {
    CAboutDialog box(AboutServices::kAbout, services_, this);
    box.Run();
  });
  QToolBar* tools = addToolBar("Toolbar");
  tools->setObjectName("Toolbar");
  tools->addActions({exit, ship, perfmon, events, about});
  // The toolbar's action would otherwise carry the toolbar's plain title, without a mnemonic.
  tools->toggleViewAction()->setText("&Toolbar");
  statusBar()->showMessage("Ready");
  QAction* status_bar = new QAction("&Status Bar", this);
  status_bar->setObjectName("StatusBar");
  status_bar->setCheckable(true);
  // Checked before the signal is connected, so this first change does not reach the status bar,
  // which is visible already.
  status_bar->setChecked(true);
  connect(status_bar, &QAction::toggled, statusBar(), &QStatusBar::setVisible);
  // Alt+2 names a bar this window does not have: the item is there and does nothing.
  QAction* output2 = new QAction("Output 2", this);
  output2->setObjectName("Output2");
  output2->setShortcut(QKeySequence("Alt+2"));
  output2->setEnabled(false);
  addAction(output2);

  // Collects actions that already exist, so it is built last; a bar hidden from here also shows as
  // hidden in the View menu.
  bar_menu_ = new QMenu(this);
  bar_menu_->setObjectName("BarMenu");
  bar_menu_->addActions({workspace_bar_->toggleViewAction(), output_bar_->toggleViewAction(), output2});
  bar_menu_->addSeparator();
  bar_menu_->addActions({tools->toggleViewAction(), status_bar});
  for (QDockWidget* bar : {workspace_bar_, output_bar_}) {
    // Replaces the bars' standard context menu with the shared one. The position arrives relative
    // to the bar, hence the mapping to screen coordinates.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this,
            [this, bar](const QPoint& where) { bar_menu_->popup(bar->mapToGlobal(where)); });
  }
}

// Looks through all levels of children by object name and gives null for a name that no action
// has.
QAction* CMainWindow::Command(const char* name) const { return findChild<QAction*>(name); }

void CMainWindow::Spawn(const char* command_line) {
  // The tool's output in a window of its own beside the workbench; closing it ends the tool.
  const auto in_window = [this](const std::vector<std::string>& argv) {
    auto* window = new CToolOutputWindow(argv, this);
    // Once shown, the window deletes itself when it is closed. If Start fails it never gets that
    // far, so it is deleted by hand below.
    window->setAttribute(Qt::WA_DeleteOnClose);
    const HRESULT hr = window->Start();
    if (FAILED(hr)) {
      delete window;
      return hr;
    }
    window->show();
    return S_OK;
  };
  std::string error;
  if (FAILED(SpawnProgram(command_line, tool_dir_, &error, in_window)))
    QMessageBox::critical(nullptr, "Error", QString::fromStdString(error));
}

// Builds three levels: the root, one item per test, and under it the time and the status. The map
// is ordered, so the tests appear by ascending key.
QTreeWidget* CMainWindow::MakeTree(const char* root_text, long root_image, const std::map<int32_t, CTest*>& tests) {
  auto* tree = new QTreeWidget;
  tree->setHeaderHidden(true);
  tree->setIconSize(QSize(16, 16));
  // Otherwise a double-click would also toggle the item, working against TreeDoubleClicked, which
  // opens it.
  tree->setExpandsOnDoubleClick(false);
  auto* root = new QTreeWidgetItem(tree, {QString::fromUtf8(root_text)});
  root->setIcon(0, StripImage(root_image));
  QFont bold = root->font(0);
  bold.setBold(true);
  root->setFont(0, bold);
  for (const auto& [key, test] : tests) {
    auto* item = new QTreeWidgetItem(root, {QString::fromStdString(test->Name())});
    item->setIcon(0, StripImage(kImageTest));
    auto* time = new QTreeWidgetItem(item, {QString::fromStdString(test->m_strTimeText)});
    time->setIcon(0, StripImage(kImageTimeItem));
    auto* status = new QTreeWidgetItem(item, {QString::fromStdString(test->m_strStatusText)});
    status->setIcon(0, StripImage(4));
    // The test keeps its items from here on: the double-click handler compares against the first,
    // and status records carry the other two to ApplyStatus.
    test->m_hTestItem = item;
    test->m_hTimeItem = time;
    test->m_hStatusItem = status;
    // Set last, when the items are stored. The tree change this causes is queued and appears once
    // the event loop runs.
    test->SetStatus(QZ_TEST_STATE_UNINITIALIZED);
  }
  root->setExpanded(true);
  return tree;
}

// Finds the test by comparing item pointers. The root and the time and status items match no test,
// so a double-click on them does nothing.
void CMainWindow::TreeDoubleClicked(QTreeWidget* tree, const std::map<int32_t, CTest*>& tests, QTreeWidgetItem* item) {
  (void)tree;
  for (const auto& [key, test] : tests) {
    if (test->m_hTestItem != item) continue;
    item->setExpanded(true);
    test->RunDialog();
    return;
  }
}

template <typename Fn>
void CMainWindow::OnUiThread(Fn fn) {
  // On the window's own thread the call is made directly: a blocking queued call to the same
  // thread would wait for itself forever.
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  // The caller waits until the function has run, which is why the lambdas may capture by
  // reference. The window's thread must not be waiting for that caller at the same time, or
  // neither goes on.
  QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void CMainWindow::AddLine(const std::string& review, const std::string& details) {
  auto* line = new QTreeWidgetItem(output_, {QString::fromStdString(review), QString::fromStdString(details)});
  // Keeps the newest line in view as the list grows.
  output_->scrollToItem(line, QAbstractItemView::EnsureVisible);
}

void CMainWindow::OutputMessage(const std::string& review, const std::string& details) {
  OnUiThread([&] { AddLine(review, details); });
}

void CMainWindow::StageLine(const std::string& test_name, const std::string& details) {
  OnUiThread([&] { AddLine(test_name, details); });
}

void CMainWindow::TestStatus(TestKind /*kind*/, const CStatusRecord& record) {
  // The items belong to the trees of this window, which outlive every queued call to it.
  QMetaObject::invokeMethod(this, [this, record] { ApplyStatus(record); }, Qt::QueuedConnection);
}

// Runs on the window's thread. A record may lack either item, and then that part is left out.
void CMainWindow::ApplyStatus(const CStatusRecord& record) {
  // The record holds untyped pointers, so they must be tree items such as MakeTree stored; the
  // cast cannot check that.
  auto* status = static_cast<QTreeWidgetItem*>(record.status_item);
  auto* time = static_cast<QTreeWidgetItem*>(record.time_item);
  if (status != nullptr) {
    status->setIcon(0, StripImage(record.image));
    status->setText(0, QString::fromStdString(record.status_text));
  }
  if (time != nullptr) time->setText(0, QString::fromStdString(record.time_text));
}

void CMainWindow::MessageBox(const std::string& caption, const std::string& text) {
  OnUiThread([&] {
    // An open test dialog is modal, so the box belongs to it and not to the frame behind it. The
    // caller is held until the operator has closed the box.
    QWidget* owner = open_dialog_ ? static_cast<QWidget*>(open_dialog_.data()) : this;
    QMessageBox::information(owner, QString::fromStdString(caption), QString::fromStdString(text));
  });
}

HRESULT CMainWindow::ShowReport(const operatortools::CExceptionReport& report) {
  OnUiThread([&] {
    QWidget* owner = open_dialog_ ? static_cast<QWidget*>(open_dialog_.data()) : this;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(report.title),
                    QString::fromStdString(report.StaticText()), QMessageBox::Ok, owner);
    box.setObjectName("ExceptionReport");
    // The box offers its details part only when it is given a text, so a report without the flag
    // keeps its details off the screen.
    if (report.show_details) box.setDetailedText(QString::fromStdString(report.details));
    box.exec();
  });
  return S_OK;
}

void CMainWindow::ShowInternalError(const std::string& text) {
  OnUiThread([&] { QMessageBox::critical(this, "Internal Error", QString::fromStdString(text)); });
}

// Makes the dialog that matches the test's kind and stays here until it is closed. The dialog
// lives only for this call.
void CMainWindow::RunTestDialog(CTest& test) {
  std::unique_ptr<CTestDialog> dialog;
  switch (test.Dialog()) {
    case TestDialog::kSealevelBitCheck:
      dialog = std::make_unique<CBitCheckDialog>(&test, this);
      break;
    case TestDialog::kIRDSignal:
      // The cast rests on the value from Dialog() alone, so only a CIRDTest may report kIRDSignal;
      // the same holds for kSurvey and CExternalTest below.
      dialog = std::make_unique<CIRDTestDialog>(static_cast<CIRDTest*>(&test), rendering_key_, this);
      break;
    case TestDialog::kSTBCard:
      dialog = std::make_unique<CSTBCardDialog>(&test, this);
      break;
    case TestDialog::kRASHome:
      dialog = std::make_unique<CRASHomeDialog>(&test, [this] { Spawn("eventvwr.exe"); }, this);
      break;
    case TestDialog::kSurvey:
      dialog = std::make_unique<CSurveyDialog>(static_cast<CExternalTest*>(&test), tool_dir_, this);
      break;
  }
  // A kind without a case above opens nothing and reports nothing.
  if (!dialog) return;
  // Set for the time of exec only and cleared before the dialog is destroyed, so boxes and
  // refreshes that come later do not use it.
  open_dialog_ = dialog.get();
  dialog->exec();
  open_dialog_ = nullptr;
}

void CMainWindow::DialogChanged(CTest& /*test*/) {
  QMetaObject::invokeMethod(this, [this] {
    // Tested when the queued call runs, not when it was sent, since the dialog may have closed in
    // between.
    if (open_dialog_) open_dialog_->Refresh();
  }, Qt::QueuedConnection);
}

// Gives two answers: the return value tells whether the about box could run, and go_on whether the
// window may close. If the operator answers No, the result is true with go_on false, which is a
// choice and not a failure.
bool CMainWindow::DoAbout(bool closing, bool* go_on) {
  *go_on = true;
  if (closing) {
    // Brings the list's answer up to date before AllTestsDone is read on the next line.
    list_->CheckAllTestsDone();
    if (!list_->AllTestsDone() &&
        QMessageBox::question(this, CTestList::kCloseCaption, CTestList::kCloseQuestion,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      *go_on = false;
      return true;
    }
  }
  CAboutDialog about(closing ? AboutServices::kRestart : AboutServices::kStop, services_, this);
  return about.Run();
}

void CMainWindow::ShowStartupAbout() {
  bool go_on = true;
  // A failure is shown but the workbench stays open; go_on plays no part at the start.
  if (!DoAbout(false, &go_on)) QMessageBox::critical(this, kApplicationTitle, "DoAbout Failed");
}

void CMainWindow::closeEvent(QCloseEvent* event) {
  bool go_on = true;
  // The window stays open if the services' restart could not begin, so closing can be tried again.
  if (!DoAbout(true, &go_on)) {
    QMessageBox::critical(this, kApplicationTitle, "DoAbout failed");
    event->ignore();
    return;
  }
  // The operator chose to stay, so the event is refused without a message.
  if (!go_on) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace qz::screeningroom
