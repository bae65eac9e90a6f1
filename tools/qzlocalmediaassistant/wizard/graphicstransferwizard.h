// The local media assistant's window: a wizard of four pages (welcome and language, playlist, file transfer,
// finish) over the model (qzlocalmediaassistant/mediasession.h, qzlocalmediaassistant/textstore.h). Every text comes from the text store in the
// chosen language; failures go to the error manager, whose report is the exception report dialog, and then
// end the wizard.
#pragma once

#include "qzlocalmediaassistant/mediasession.h"
#include "qzlocalmediaassistant/textstore.h"
#include "qzoperatorcore/errormanager.h"
#include "qzoperatorcore/moduleversion.h"

#include <QDialog>
#include <QWizard>

#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QComboBox;

namespace qz::lma {

// The exception report: a title, the operator's message and, behind a button, the English technical details;
// without the button it shows a notice.
class CExceptionReportDialog : public QDialog {
 public:
  explicit CExceptionReportDialog(const operatortools::CExceptionReport& report, QWidget* parent = nullptr);
  QPushButton* DetailsButton() const { return details_button_; }

 private:
  QPushButton* details_button_ = nullptr;
};

// Shows the error manager's reports as modal dialogs.
class CDialogPresenter : public operatortools::CReportPresenter {
 public:
  HRESULT ShowReport(const operatortools::CExceptionReport& report) override;
  void ShowInternalError(const std::string& text) override;
};

enum PageId { kWelcomePage = 0, kPlaylistPage = 1, kTransferPage = 2, kFinishPage = 3 };

class CGraphicsTransferWizard : public QWizard {
 public:
  CGraphicsTransferWizard();
  ~CGraphicsTransferWizard() override;

  // A failed step: the error manager collects it (and shows the report when `show`); a shown report ends
  // the wizard.
  void ReportError(const std::string& class_name, const std::string& function, const std::string& error, bool show);
  // When the wizard could not start whole (its texts or the site's configuration out of reach), shows the
  // exception report with what failed, before any page. True when the texts are missing, so that the wizard
  // has nothing to show and the program ends; false when it started whole or can still run without the
  // configuration it could not read.
  bool ReportStartupFailure();
  // The store's text of an id, or `fallback` when it has none.
  QString Text(long id, const char* fallback);
  void SetWizardTitle();

  CTextStore& TextStore() { return text_store_; }
  CMediaSession& Session() { return session_; }
  operatortools::CErrorManager& ErrorManager() { return m_ErrorManager; }
  // Every page's texts again, in the language now loaded.
  void RetranslatePages();

 private:
  CDialogPresenter presenter_;
  CTextStore text_store_;
  operatortools::CErrorManager m_ErrorManager{&presenter_};
  CMediaSession session_;
  operatortools::CModuleVersion version_;
  std::string description_, product_version_;
  bool startup_failed_ = false;  // a step of the construction failed
  bool texts_loaded_ = false;    // the text store opened and loaded a language
};

}  // namespace qz::lma
