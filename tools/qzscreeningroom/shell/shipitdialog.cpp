/*
 * Shows the shipping window and leaves its decisions to a ShipIt object, which is given two
 * callbacks for a yes/no question and an error box. The constructor opens that object, then copies
 * its instruction text and its permission into the widgets. A click on Run has the test list
 * checked and passes the outcome on.
 */
#include "shipitdialog.h"

#include "qzscreeningroom/shipit.h"
#include "qzscreeningroom/test.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qz::screeningroom {

CShipItDialog::CShipItDialog(CTestList* list, QWidget* parent) : QDialog(parent), list_(list) {
  setObjectName("ShipItDialog");
  setWindowTitle("Ship It!");
  ship_ = std::make_unique<ShipIt>(ShipIt::View{
      .ask_yes_no =
          [this](const std::string& text, const std::string& caption) {
            // Any outcome but Yes, Escape included, counts as no.
            return QMessageBox::question(this, QString::fromStdString(caption), QString::fromStdString(text),
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
          },
      .show_error =
          [this](const std::string& text) {
            QMessageBox::warning(this, "QZScreeningRoom", QString::fromStdString(text));
          },
  });
  instructions_ = new QLabel(this);
  instructions_->setObjectName("Instructions");
  instructions_->setWordWrap(true);
  run_ = new QPushButton("Run", this);
  run_->setObjectName("Run");
  run_->setDefault(true);
  close_ = new QPushButton("Close", this);
  close_->setObjectName("Close");
  close_->setAutoDefault(false);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(run_);
  buttons->addWidget(close_);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(instructions_, 1);
  layout->addLayout(buttons);
  resize(360, 170);
  connect(run_, &QPushButton::clicked, this, &CShipItDialog::RunClicked);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  ship_->Open();
  instructions_->setText(ship_->Instructions());
  // Set only here, so Run keeps this state for as long as the dialog exists.
  run_->setEnabled(ship_->Allowed());
}

// Defined here because unique_ptr needs the complete ShipIt, which the header only declares.
CShipItDialog::~CShipItDialog() = default;

void CShipItDialog::RunClicked() {
  // Repeated at each click, before AllTestsDone is read, instead of keeping a verdict from the
  // opening.
  list_->CheckAllTestsDone();
  ship_->Run(list_->AllTestsDone());
}

}  // namespace qz::screeningroom
