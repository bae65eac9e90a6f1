#include "aboutdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qz::screeningroom {

CAboutDialog::CAboutDialog(AboutServices::Mode mode, const operatortools::ServiceCalls& calls, QWidget* parent)
    : QDialog(parent) {
  setObjectName("AboutDialog");
  setWindowTitle("About QZScreeningRoom");
  auto* version = new QLabel(QString::fromStdString(AboutServices::VersionText()), this);
  status_ = new QLabel(this);
  status_->setObjectName("StatusLine");
  continue_ = new QPushButton("Continue", this);
  continue_->setObjectName("Continue");
  continue_->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(version);
  layout->addWidget(status_);
  layout->addWidget(continue_, 0, Qt::AlignRight);
  connect(continue_, &QPushButton::clicked, this, &QDialog::accept);
  continue_->setEnabled(mode == AboutServices::kAbout);

  // The view's calls come on the services' own thread: each is queued to this window, never waited for, so
  // the window may wait for that thread when it goes.
  AboutServices::View view;
  view.status_text = [this](const std::string& text) {
    QMetaObject::invokeMethod(this, [this, text] { status_->setText(QString::fromStdString(text)); },
                              Qt::QueuedConnection);
  };
  view.enable_continue = [this](bool on) {
    QMetaObject::invokeMethod(this, [this, on] { continue_->setEnabled(on); }, Qt::QueuedConnection);
  };
  view.end_dialog = [this] { QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection); };
  services_ = std::make_unique<AboutServices>(mode, std::move(view), calls);
}

CAboutDialog::~CAboutDialog() { services_->Wait(); }

bool CAboutDialog::Run() {
  if (FAILED(services_->Start())) return false;
  exec();
  return true;
}

void CAboutDialog::done(int result) {
  if (!continue_->isEnabled()) return;  // the stop or start still runs
  QDialog::done(result);
}

}  // namespace qz::screeningroom
