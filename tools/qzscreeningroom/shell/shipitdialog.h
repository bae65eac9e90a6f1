// "Ship It!": the shipping step's window. Run is enabled only for an account named in ShipItUsers; it asks
// first while a required test has not passed, then starts the site's ship command. The dialog stays open.
#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace qz::screeningroom {

class CTestList;
class ShipIt;

class CShipItDialog : public QDialog {
  Q_OBJECT

 public:
  CShipItDialog(CTestList* list, QWidget* parent);
  ~CShipItDialog() override;

 private:
  void RunClicked();

  CTestList* const list_;
  std::unique_ptr<ShipIt> ship_;
  QLabel* instructions_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace qz::screeningroom
