// The workbench's about box. Opened when the workbench starts it stops the site's services so the tests can
// use the hardware; opened when it closes it starts them again and closes itself once they run; from the
// Help menu it only shows the program's description and version. "Continue" stays disabled while the stop
// or start runs, and the box cannot be closed before it ends.
#pragma once

#include "qzscreeningroom/aboutservices.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace qz::screeningroom {

class CAboutDialog : public QDialog {
  Q_OBJECT

 public:
  CAboutDialog(AboutServices::Mode mode, const operatortools::ServiceCalls& calls, QWidget* parent);
  ~CAboutDialog() override;
  // Opens the box and runs it; false when the stop or start could not begin.
  bool Run();
  QLabel* StatusLine() const { return status_; }
  QPushButton* ContinueButton() const { return continue_; }

  void done(int result) override;

 private:
  QLabel* status_ = nullptr;
  QPushButton* continue_ = nullptr;
  std::unique_ptr<AboutServices> services_;
};

}  // namespace qz::screeningroom
