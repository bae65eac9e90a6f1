// The local media assistant's window (see graphicstransferwizard.h).
#include "graphicstransferwizard.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWizardPage>

#include <cstring>

namespace qz::lma {
namespace {

// Draws a lamp, green when on and grey when off. The 28 pixel square matches the icon size set on
// the file list, so the icon is not scaled.
QIcon Lamp(bool on) {
  QPixmap pixmap(28, 28);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(on ? QColor(40, 200, 60) : QColor(90, 90, 90));
  painter.setPen(QColor(30, 30, 30));
  // A 22 pixel circle at offset 3 leaves 3 pixels free on all sides, so the outline is not cut
  // off.
  painter.drawEllipse(3, 3, 22, 22);
  return QIcon(pixmap);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Common base of the wizard's pages: a bold title line at the top of a vertical layout, to which
// derived pages add their widgets. Constructors only build widgets; texts are set in Retranslate,
// on entering a page and again after a change of language.
class CWizardPage : public QWizardPage {
 public:
  explicit CWizardPage(CGraphicsTransferWizard* wizard) : m_pWizardWindow(wizard) {
    title_line_ = new QLabel(this);
    title_line_->setObjectName("TitleLine");
    QFont font = title_line_->font();
    font.setBold(true);
    title_line_->setFont(font);
    layout_ = new QVBoxLayout(this);
    layout_->addWidget(title_line_);
  }
  // RetranslatePages calls this on all pages, including those not yet visited, so an
  // implementation must not rely on initializePage having run.
  virtual void Retranslate() = 0;

 protected:
  // QWizard calls this when a page is entered going forward. Overrides must call it too, or their
  // page appears without texts.
  void initializePage() override {
    Retranslate();
    m_pWizardWindow->SetWizardTitle();
  }
  CGraphicsTransferWizard* m_pWizardWindow;
  QLabel* title_line_;
  QVBoxLayout* layout_;
};

class CWelcomePropertyPage1 : public CWizardPage {
 public:
  explicit CWelcomePropertyPage1(CGraphicsTransferWizard* wizard) : CWizardPage(wizard) {
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    combo_label_ = new QLabel(this);
    combo_ = new QComboBox(this);
    combo_->setObjectName("LanguageCombo");
    layout_->addWidget(text_);
    layout_->addStretch();
    layout_->addWidget(combo_label_);
    layout_->addWidget(combo_);
    // activated comes only from a choice by the user. Filling the combo box or setting its index
    // in code therefore does not write LanguageId.
    QObject::connect(combo_, &QComboBox::activated, this, [this](int index) {
      std::string error;
      // The id comes from the item's data, because after sorting by name the position says nothing
      // about the language.
      if (FAILED(m_pWizardWindow->TextStore().SelectLanguage(combo_->itemData(index).toInt(), &error))) {
        // Passing true shows the report and then rejects the wizard.
        m_pWizardWindow->ReportError("CWelcomePropertyPage1", "OnSelchangeLanguageCombo", error, true);
        return;
      }
      m_pWizardWindow->RetranslatePages();
    });
  }
  void Retranslate() override {
    title_line_->setText(m_pWizardWindow->Text(12, ""));
    text_->setText(m_pWizardWindow->Text(13, ""));
    combo_label_->setText(m_pWizardWindow->Text(14, ""));
    setTitle(m_pWizardWindow->Text(12, ""));
  }
  // Clears first, so that entering the page again does not double the entries.
  void FillLanguages() {
    combo_->clear();
    for (const auto& [id, name] : m_pWizardWindow->TextStore().Languages()) combo_->addItem(Q(name), int(id));
    // Languages come in the order of their ids and are sorted by name here. The id moves with its
    // item, so the current language must be looked up after the sort; findData gives -1, no
    // selection, if it is not in the list.
    combo_->model()->sort(0);
    combo_->setCurrentIndex(combo_->findData(int(m_pWizardWindow->TextStore().CurrentLanguage())));
  }

 protected:
  // The languages are filled in here and not in the constructor, because the pages are built
  // before the text store is initialized.
  void initializePage() override {
    FillLanguages();
    CWizardPage::initializePage();
  }

 private:
  QLabel* text_;
  QLabel* combo_label_;
  QComboBox* combo_;
};

class CPlaylistTransferPropertyPage2 : public CWizardPage {
 public:
  explicit CPlaylistTransferPropertyPage2(CGraphicsTransferWizard* wizard) : CWizardPage(wizard) {
    instructions_ = new QLabel(this);
    instructions_->setWordWrap(true);
    examples_ = new QListWidget(this);
    examples_->setSelectionMode(QAbstractItemView::NoSelection);
    // Fixed sample names that show what a playlist may contain; nothing is read from the disk for
    // them.
    for (const char* name : {"UsedCars.tga", "GoodSoap.png", "PsychoPals.tga", "CableIsGod.png"}) examples_->addItem(name);
    examples_->sortItems();
    layout_->addWidget(instructions_);
    layout_->addWidget(examples_);
  }
  void Retranslate() override {
    title_line_->setText(m_pWizardWindow->Text(16, "Stage 2 - Playlist Import"));
    setTitle(title_line_->text());
    instructions_->setText(m_pWizardWindow->Text(15, "Please insert the disk with the playlist into drive a:.."));
  }
  // Runs on Next; false keeps the operator on this page. S_FALSE also counts as not read, hence
  // the comparison with S_OK instead of FAILED. Numbering comes after a successful read, as it
  // works on the entries just read.
  bool validatePage() override {
    CMediaSession& session = m_pWizardWindow->Session();
    if (session.ReadPlaylist() != S_OK) return false;
    session.NumberPlaylist();
    return true;
  }

 private:
  QLabel* instructions_;
  QListWidget* examples_;
};

class CFileTransfersPropertyPage3 : public CWizardPage {
 public:
  explicit CFileTransfersPropertyPage3(CGraphicsTransferWizard* wizard) : CWizardPage(wizard) {
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    instructions_ = new QLabel(this);
    instructions_->setWordWrap(true);
    toggle_ = new QPushButton(this);
    toggle_->setCheckable(true);
    toggle_->setObjectName("ShowWholePlaylist");
    transfer_ = new QPushButton(this);
    transfer_->setObjectName("TransferButton");
    left->addWidget(instructions_);
    left->addStretch();
    left->addWidget(toggle_);
    left->addWidget(transfer_);
    list_ = new QListWidget(this);
    list_->setObjectName("FileList");
    list_->setIconSize(QSize(28, 28));
    row->addLayout(left);
    row->addWidget(list_);
    layout_->addLayout(row);
    QObject::connect(transfer_, &QPushButton::clicked, this, [this] { OnTransferFiles(); });
    // The button switches between two views, so both its caption and the rows must be renewed.
    QObject::connect(toggle_, &QPushButton::toggled, this, [this] {
      Retranslate();
      FillListControl();
    });
  }
  void Retranslate() override {
    title_line_->setText(m_pWizardWindow->Text(22, "Stage 3 - Transfer Graphic Files"));
    setTitle(title_line_->text());
    instructions_->setText(
        m_pWizardWindow->Text(21, "Please insert the first disk with the graphic files into drive a:...."));
    transfer_->setText(m_pWizardWindow->Text(20, "Transfer Graphic Files"));
    // The caption names the view that the next click leads to, not the one on display.
    toggle_->setText(toggle_->isChecked() ? m_pWizardWindow->Text(30, "Show File Transfer List")
                                          : m_pWizardWindow->Text(29, "Show Whole Playlist"));
  }
  // Decides whether Next is enabled. QWizard asks again only when completeChanged is emitted, as
  // OnTransferFiles does.
  bool isComplete() const override { return m_pWizardWindow->Session().State() == kAllCopied; }
  bool validatePage() override {
    std::string error;
    DatabaseLogin login;
    // The login is read at the moment of the commit, and Commit is not tried when that fails.
    // Either way error holds the message of the step that failed.
    if (FAILED(CMediaSession::ReadAssistantLogin(&login, &error)) ||
        FAILED(m_pWizardWindow->Session().Commit(login, &error))) {
      // The first call only records the cause; the second adds the caller's line, shows both and
      // rejects the wizard.
      m_pWizardWindow->ReportError("CFileTransfersPropertyPage3", "MakeReal", error, false);
      m_pWizardWindow->ReportError("CFileTransfersPropertyPage3", "OnWizardNext", "MakeReal failed", true);
      return false;
    }
    return true;
  }
  // Going back would otherwise reset the page's registered fields; here it changes nothing, and
  // the session keeps what was copied.
  void cleanupPage() override {}

 protected:
  void initializePage() override {
    m_pWizardWindow->Session().ResetRunningTotal();
    FillListControl();
    CWizardPage::initializePage();
    // An earlier visit may have left the button disabled, after the last file was copied.
    transfer_->setEnabled(true);
  }

 private:
  // Rebuilds the list from the session's playlist, so it must be called after anything that
  // changes the entries or the chosen view.
  void FillListControl() {
    list_->clear();
    for (const PlaylistEntry& entry : m_pWizardWindow->Session().Playlist()) {
      // The short view lists only entries that have a file to copy; repeated lines appear only in
      // the whole playlist.
      if (!toggle_->isChecked() && entry.state != kToTransfer) continue;
      bool lit = entry.copied;
      // A repeat is not copied itself, so its lamp follows the entry to transfer with the same
      // media name. For a.png, b.tga, a.png the third row lights as soon as the first is copied.
      if (entry.state == kRepeat) {
        for (const PlaylistEntry& first : m_pWizardWindow->Session().Playlist())
          if (first.state == kToTransfer && first.media_name == entry.media_name) lit = first.copied;
      }
      auto* item = new QListWidgetItem(Lamp(lit), Q(entry.playlist_name), list_);
      // Keeps the lamp's state as plain data, so that it can be read without looking at the icon.
      item->setData(Qt::UserRole, lit);
    }
  }
  void OnTransferFiles() {
    // TransferFiles runs on the window's own thread, so the controls are locked and the wait
    // cursor is set until it returns.
    transfer_->setEnabled(false);
    toggle_->setEnabled(false);
    wizard()->button(QWizard::CancelButton)->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const HRESULT hr = m_pWizardWindow->Session().TransferFiles(&error);
    // Restored before any report opens, or the report's dialog would appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    // Done before the result is looked at, so files copied before a failure show as lit.
    FillListControl();
    toggle_->setEnabled(true);
    wizard()->button(QWizard::CancelButton)->setEnabled(true);
    if (FAILED(hr)) {
      m_pWizardWindow->ReportError("CFileTransfersPropertyPage3", "TransferGraphicFiles", error, false);
      m_pWizardWindow->ReportError("CFileTransfersPropertyPage3", "OnTransferFiles", "TransferGraphicFiles failed", true);
      return;
    }
    if (hr == S_FALSE) {  // refused with a notice: the wizard ends
      wizard()->reject();
      return;
    }
    // S_OK does not mean that everything is there: with one of two files on the first disk the
    // button stays enabled for the next one.
    transfer_->setEnabled(m_pWizardWindow->Session().State() != kAllCopied);
    // Makes QWizard ask isComplete again, which enables Next once all files are copied.
    emit completeChanged();
  }

  QLabel* instructions_;
  QPushButton* toggle_;
  QPushButton* transfer_;
  QListWidget* list_;
};

class CFinishPropertyPage4 : public CWizardPage {
 public:
  explicit CFinishPropertyPage4(CGraphicsTransferWizard* wizard) : CWizardPage(wizard) {
    closing_ = new QLabel(this);
    closing_->setWordWrap(true);
    layout_->addStretch();
    layout_->addWidget(closing_);
    // Makes QWizard treat this page as one on which the wizard can be finished.
    setFinalPage(true);
  }
  void Retranslate() override {
    title_line_->setText(m_pWizardWindow->Text(24, ""));
    setTitle(m_pWizardWindow->Text(24, "Stage 4 - Finished"));
    closing_->setText(m_pWizardWindow->Text(23, ""));
  }

 protected:
  void initializePage() override {
    CWizardPage::initializePage();
    wizard()->setButtonText(QWizard::FinishButton, "Finished");
    // The commit took place on leaving the page before, so there is nothing left to cancel and
    // only the finish button remains. This belongs here because the layout applies to the whole
    // wizard, and wizard() is still null in a page's constructor.
    wizard()->setButtonLayout({QWizard::Stretch, QWizard::FinishButton});
  }

 private:
  QLabel* closing_;
};

}  // namespace

// Shows one report: its text, an OK button and, if the report allows it, a button that opens the
// English details in a second box. When details are allowed but the message is empty, the details
// take the place of the text.
CExceptionReportDialog::CExceptionReportDialog(const operatortools::CExceptionReport& report, QWidget* parent)
    : QDialog(parent) {
  setObjectName("ExceptionReport");
  // Without the operator's language (its texts out of reach) the report shows its English details itself.
  const bool untranslated = report.show_details && report.message.empty();
  setWindowTitle(report.title.empty() ? QString("Local Media Assistant") : Q(report.title));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(Q(untranslated ? report.details : report.StaticText()), this);
  text->setObjectName("ReportText");
  text->setWordWrap(true);
  layout->addWidget(text);
  if (report.show_details) {
    details_button_ = new QPushButton("English Language Technical Details...", this);
    details_button_->setObjectName("DetailsButton");
    layout->addWidget(details_button_);
    // A copy for the lambda: report is only a reference to the caller's object, while the button
    // can be clicked for as long as the dialog exists.
    const QString details = Q(report.details);
    QObject::connect(details_button_, &QPushButton::clicked, this, [details] {
      QMessageBox box(QMessageBox::Warning, operatortools::CExceptionReport::kDetailsCaption, details, QMessageBox::Ok);
      box.setObjectName("TechnicalDetails");
      box.exec();
    });
  }
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok);
  setMinimumWidth(420);
}

// Blocks until the operator closes the dialog and returns S_OK however it was closed.
HRESULT CDialogPresenter::ShowReport(const operatortools::CExceptionReport& report) {
  CExceptionReportDialog dialog(report);
  dialog.exec();
  return S_OK;
}

void CDialogPresenter::ShowInternalError(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, "Internal Error", Q(text), QMessageBox::Ok);
  box.exec();
}

// The session gets the address of the text store and a callback that passes its notices to the
// error manager. Startup errors are recorded here but not shown; the caller has to call
// ReportStartupFailure to show them and learn whether the wizard can be used.
CGraphicsTransferWizard::CGraphicsTransferWizard()
    : session_(&text_store_, [this](const std::string& notice) { m_ErrorManager.ShowMessage(notice); }) {
  setWizardStyle(QWizard::ClassicStyle);
  setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage | QWizard::NoBackButtonOnStartPage);
  setOption(QWizard::NoCancelButton, false);
  // Back is not in the layout, so the operator can only move forward or cancel.
  setButtonLayout({QWizard::Stretch, QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton});
  // The wizard takes ownership of the pages. They are created before the text store is
  // initialized, so their constructors must not ask for texts.
  setPage(kWelcomePage, new CWelcomePropertyPage1(this));
  setPage(kPlaylistPage, new CPlaylistTransferPropertyPage2(this));
  setPage(kTransferPage, new CFileTransfersPropertyPage3(this));
  setPage(kFinishPage, new CFinishPropertyPage4(this));
  resize(640, 420);
  std::string error;
  const char* failed = nullptr;
  // The steps build on one another, so the chain stops at the first failure and failed names that
  // step.
  if (FAILED(text_store_.Initialize(&error))) failed = "m_pTextStore->Initialize failed";
  else if (FAILED(m_ErrorManager.SetTextStore(&text_store_))) failed = "m_ErrorManager->SetTextStore failed";
  else if (FAILED(text_store_.SelectStartLanguage(&error))) failed = "SelectStartLanguage failed";
  else if (FAILED(session_.ReadConfiguration(&error))) failed = "GetConfigurationTableValues failed";
  // Reading the configuration is the last step, so a failure there means that the texts were
  // already loaded. After any other failure they count as not loaded.
  texts_loaded_ = !failed || std::strcmp(failed, "GetConfigurationTableValues failed") == 0;
  startup_failed_ = failed != nullptr;
  if (failed) {
    // If Initialize failed, the chain never reached SetTextStore, so it is called here before the
    // first report.
    m_ErrorManager.SetTextStore(&text_store_);
    // The cause goes in before the step that failed, so the details read from the inside out. Both
    // calls pass false and wait for ReportStartupFailure.
    m_ErrorManager.ReportError("CGraphicsTransferWizard", "CGraphicsTransferWizard", error, E_FAIL, false);
    m_ErrorManager.ReportError("CGraphicsTransferWizard", "CGraphicsTransferWizard", failed, E_FAIL, false);
  }
  description_ = version_.QueryValue("FileDescription");
  product_version_ = version_.QueryValue("ProductVersion");
  SetWizardTitle();
}

// Errors are dropped, as no window is left to report them. The session holds a pointer to the text
// store, so its cleanup comes before the store is destroyed.
CGraphicsTransferWizard::~CGraphicsTransferWizard() {
  std::string error;
  session_.RemoveTempFolder(&error);
  text_store_.Destroy(&error);
}

// Returns true only when the wizard must not be shown. An unreachable text database gives true; a
// failure to read the configuration is reported too but gives false, and the wizard can start. It
// calls the error manager directly, since the wizard's own ReportError would also reject the
// wizard.
bool CGraphicsTransferWizard::ReportStartupFailure() {
  if (!startup_failed_) return false;
  m_ErrorManager.ReportError("CGraphicsTransferWizard", "ReportStartupFailure",
                             texts_loaded_ ? "Starting without the site's configuration" : "The assistant cannot start",
                             E_FAIL, true);
  return !texts_loaded_;
}

void CGraphicsTransferWizard::ReportError(const std::string& class_name, const std::string& function,
                                          const std::string& error, bool show) {
  m_ErrorManager.ReportError(class_name, function, error, E_FAIL, show);
  // A shown report ends the wizard. Callers therefore pass true only on the last line of a
  // failure, and should return afterwards.
  if (show) reject();
}

// Only S_OK counts as a text. S_FALSE, the answer for a missing or null text, gives the fallback,
// so a page may mix languages: with no German text 15 the playlist page shows its English
// instructions.
QString CGraphicsTransferWizard::Text(long id, const char* fallback) {
  std::string text;
  return text_store_.GetText(id, &text) == S_OK ? Q(text) : QString(fallback);
}

void CGraphicsTransferWizard::SetWizardTitle() {
  setWindowTitle(Q(description_ + " - Version:" + product_version_));
}

// The cast is unchecked and holds because the constructor registers only pages derived from
// CWizardPage. A page of another type would break it.
void CGraphicsTransferWizard::RetranslatePages() {
  for (int id : pageIds()) static_cast<CWizardPage*>(page(id))->Retranslate();
}

}  // namespace qz::lma
