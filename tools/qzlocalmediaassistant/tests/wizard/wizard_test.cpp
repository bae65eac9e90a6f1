// The assistant's wizard under a private X server, walked as an operator does with QTest: the welcome page
// (the language switched once), the playlist, two diskettes (the lamps light after each transfer), the commit
// and "Finished"; and the exception report with its details button. Each page is saved as a picture under
// build/screenshots/lma for a person to look at.
#include "graphicstransferwizard.h"

#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/xserver.h"
#include "testing/files.h"
#include "tools/testing/screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace qz::lma;

namespace {

using qz::testing::ReadWholeFile;
using qz::testing::WriteWholeFile;

void Save(QWidget* widget, const std::string& name) { qz::testing::SaveScreenshot(widget, "lma", name); }

// Fixture that gives a wizard test its own X server, QApplication, site database and two
// directories that play the diskette drive and the media folder. The registry must be loaded
// before a test constructs the wizard, whose constructor already opens the text store and reads
// the configuration.
class Wizard : public ::testing::Test {
 protected:
  qz::testing::XServer x;
  std::unique_ptr<QApplication> app;
  std::string sandbox = qz::testing::SandboxDir();
  // Members are initialized in the order of their declaration, so sandbox must stay above drive
  // and media.
  std::string drive = sandbox + "/a", media = sandbox + "/media", database;
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // members and not locals of SetUp.
  int argc = 1;
  char name[16] = "wizard_test";
  char* argv[2] = {name, nullptr};

  void SetUp() override {
    // Skipping in SetUp also skips the test body; TearDown still runs, with app still null.
    if (!qz::testing::XServer::Installed()) GTEST_SKIP() << "no " << qz::testing::XServer::kProgram;
    std::string error;
    ASSERT_TRUE(x.Start(1024, 768, &error)) << error;
    // Qt reads this variable when the QApplication is constructed, so it must be set first.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app = std::make_unique<QApplication>(argc, argv);
    fs::create_directories(drive);
    fs::create_directories(media);
    database = qz::testing::CreateSiteDatabase(u"LocalMedia");
    // Texts 15 and 21 are left out of the German rows, so the pages show their built-in English
    // for those two even after the switch to Deutsch.
    ASSERT_EQ(0, qz::testing::RunTool("sqlite3", {database,
        "insert into configuration(property_keyword, property_value) values ('graphic_ad_inventory_size','40'),"
        "('customer_images','D:\\media');"
        "insert into lma_local_assistant_languages values (1031, 'Deutsch');"
        "insert into lma_language_text values (1031, 12, 'Willkommen'), (1031, 13, 'Dieser Assistent ersetzt die "
        "lokalen Grafiken.'), (1031, 14, 'Sprache:'), (1031, 16, 'Wiedergabeliste'), (1031, 22, 'Grafiken "
        "übertragen'), (1031, 20, 'Übertragen'), (1031, 23, 'Fertig.'), (1031, 24, 'Fertig')"}).status);
    // Path Mapping turns drive letters into directories: A is the diskette directory and D is the
    // sandbox, so the configured D:\media ends up in sandbox/media. LanguageId 0x409 is 1033, so
    // the wizard starts in English.
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"A\"=\"" + drive +
                              "\"\n\"D\"=\"" + sandbox + "\"\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid]\n"
                              "\"InternationalDSN\"=\"LocalMedia\"\n\"DSN\"=\"LocalMedia\"\n\"LanguageId\"=dword:00000409\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\Panora\\Property Manager]\n"
                              "\"DSN\"=\"LocalMedia\"\n");
  }
  // The application holds a connection to the X server, so it must go before the server stops.
  void TearDown() override {
    app.reset();
    x.Stop();
  }
  // Empties the drive before writing, as a change of disks would: files of the earlier disk can no
  // longer be found.
  void InsertDiskette(const std::map<std::string, std::string>& files) {
    fs::remove_all(drive);
    fs::create_directories(drive);
    for (const auto& [file, bytes] : files) WriteWholeFile(drive + "/" + file, bytes);
  }
};

}  // namespace

TEST_F(Wizard, FromTheWelcomePageToFinished) {
  // Three playlist lines but two different files, and only a.png is on this disk. That gives one
  // repeated line and one file that has to wait for the second disk.
  InsertDiskette({{"playlist.txt", "a.png\nb.tga\na.png\n"}, {"a.png", std::string(3000, 'a')}});
  CGraphicsTransferWizard wizard;
  wizard.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
  EXPECT_EQ(kWelcomePage, wizard.currentId());
  auto* title = wizard.currentPage()->findChild<QLabel*>("TitleLine");
  ASSERT_NE(nullptr, title);
  EXPECT_EQ("Welcome to the Local Media Assistant", title->text().toStdString());
  Save(&wizard, "1-welcome");

  // The operator picks Deutsch: the page speaks German and LanguageId says so.
  auto* combo = wizard.currentPage()->findChild<QComboBox*>("LanguageCombo");
  ASSERT_NE(nullptr, combo);
  const int german = combo->findText("Deutsch");
  ASSERT_GE(german, 0);
  combo->setCurrentIndex(german);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user. The
  // page listens to activated alone, so the test has to emit it.
  emit combo->activated(german);
  EXPECT_EQ("Willkommen", title->text().toStdString());
  EXPECT_EQ(1031, wizard.TextStore().CurrentLanguage());
  Save(&wizard, "2-welcome-deutsch");

  QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
  ASSERT_EQ(kPlaylistPage, wizard.currentId());
  EXPECT_EQ("Wiedergabeliste", wizard.currentPage()->findChild<QLabel*>("TitleLine")->text().toStdString());
  Save(&wizard, "3-playlist");

  QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
  ASSERT_EQ(kTransferPage, wizard.currentId());
  auto* list = wizard.currentPage()->findChild<QListWidget*>("FileList");
  auto* transfer = wizard.currentPage()->findChild<QPushButton*>("TransferButton");
  ASSERT_TRUE(list && transfer);
  // Reads the flag stored with each list item, not the icon's pixels. The items are looked up anew
  // on each call because the page rebuilds its list after a transfer.
  auto lamps = [&] {
    std::vector<bool> lit;
    for (int i = 0; i < list->count(); ++i) lit.push_back(list->item(i)->data(Qt::UserRole).toBool());
    return lit;
  };
  // Two rows for three playlist lines: the list leaves out the repeated a.png until the whole
  // playlist is asked for.
  EXPECT_EQ((std::vector<bool>{false, false}), lamps());
  EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());

  // The click runs the transfer to its end before it returns, so the lamps can be checked at once.
  QTest::mouseClick(transfer, Qt::LeftButton);
  EXPECT_EQ((std::vector<bool>{true, false}), lamps());
  // A file missing from the disk is no failure: b.tga stays dark and the button stays ready for
  // the next disk.
  EXPECT_TRUE(transfer->isEnabled());
  EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
  Save(&wizard, "4-transfer-first-disk");
  // a.png is no longer in the drive, yet its lamp must stay lit after this transfer.
  InsertDiskette({{"b.tga", std::string(5000, 'b')}});
  QTest::mouseClick(transfer, Qt::LeftButton);
  EXPECT_EQ((std::vector<bool>{true, true}), lamps());
  EXPECT_FALSE(transfer->isEnabled());
  EXPECT_TRUE(wizard.button(QWizard::NextButton)->isEnabled());
  // The whole playlist: the repeated line lights with its file.
  QTest::mouseClick(wizard.currentPage()->findChild<QPushButton*>("ShowWholePlaylist"), Qt::LeftButton);
  // Rows a.png, b.tga, a.png: the third was not copied itself and takes its lamp from the first.
  EXPECT_EQ((std::vector<bool>{true, true, true}), lamps());
  Save(&wizard, "5-transfer-whole-playlist");

  // Leaving this page commits the session; the finish page appears only if that succeeded.
  QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
  ASSERT_EQ(kFinishPage, wizard.currentId());
  EXPECT_EQ("Finished", wizard.button(QWizard::FinishButton)->text().toStdString());
  EXPECT_FALSE(wizard.button(QWizard::CancelButton)->isVisible());
  Save(&wizard, "6-finished");
  // Numbers follow the first appearance in the playlist and the extension is kept: a.png becomes
  // 00001 and b.tga 00002.
  EXPECT_EQ(std::string(3000, 'a'), ReadWholeFile(media + "/LMAIC00001.png"));
  EXPECT_EQ(std::string(5000, 'b'), ReadWholeFile(media + "/LMAIC00002.tga"));
  const auto rows = qz::testing::RunTool("sqlite3", {database, "select file_name from graphic_ads order by graphic_ad_id"});
  // The table has one row per playlist line, so the repeated line names the first file again,
  // while only two files were copied.
  EXPECT_EQ("LMAIC00001.png\nLMAIC00002.tga\nLMAIC00001.png\n", rows.out);

  QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
  EXPECT_EQ(QDialog::Accepted, wizard.result());
}

// A site database out of reach: before any page the exception report says which (its technical details
// stand in for the operator's texts, which that database holds), and the wizard has nothing to show.
TEST_F(Wizard, AnUnreachableDatabaseIsReportedBeforeAnyPage) {
  // Must come before the wizard is constructed, since the constructor makes the connection attempt
  // that is to fail.
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid]\n"
                            "\"InternationalDSN\"=\"NoSuchSource\"\n");
  CGraphicsTransferWizard wizard;
  std::string title, text;
  // ReportStartupFailure blocks in the dialog's own event loop, so the check is queued beforehand
  // and runs inside that loop. Accepting the dialog lets the call below return.
  QTimer::singleShot(100, [&] {
    auto* dialog = dynamic_cast<CExceptionReportDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    title = dialog->windowTitle().toStdString();
    text = dialog->findChild<QLabel*>("ReportText")->text().toStdString();
    Save(dialog, "0-unreachable-database");
    dialog->accept();
  });
  // True means that the wizard cannot be shown at all, because its texts were not loaded.
  EXPECT_TRUE(wizard.ReportStartupFailure());
  EXPECT_EQ("Local Media Assistant", title);
  // The details carry both recorded lines: the cause from the text store and the startup step that
  // failed.
  EXPECT_NE(std::string::npos, text.find("Unable to open an ADOConnection to the data source NoSuchSource")) << text;
  EXPECT_NE(std::string::npos, text.find("m_pTextStore->Initialize failed")) << text;
}

// Without a display the program says in one line what to set and exits with 1, before Qt would abort.
TEST(LocalMediaAssistantProgram, WithoutADisplaySaysWhatToSet) {
  // This test uses no fixture, so there is no X server here. SetUp of an earlier test leaves
  // QT_QPA_PLATFORM set in this process, which is why it is removed along with the two display
  // variables.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const auto r = qz::testing::RunProgramApart("qzlocalmediaassistant", {});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("qzlocalmediaassistant: no display to show its window on: set DISPLAY (an X display), or "
            "QT_QPA_PLATFORM=offscreen for scripted use\n",
            r.err);
}

TEST_F(Wizard, TheExceptionReportAndItsDetails) {
  qz::operatortools::CExceptionReport report;
  // The arguments are title, message, details and whether to offer the details. With true, the
  // dialog shows the message and keeps the details behind the button.
  report.Initialize("Local Media Assistant", "The assistant could not complete the last step.",
                    "Class:CFileTransfersPropertyPage3-Function:MakeReal-Error:Unable to open an ADOConnection\n"
                    "Class:CFileTransfersPropertyPage3-Function:OnWizardNext-Error:MakeReal failed\n",
                    true);
  CExceptionReportDialog dialog(report);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ("The assistant could not complete the last step.",
            dialog.findChild<QLabel*>("ReportText")->text().toStdString());
  Save(&dialog, "7-exception-report");
  ASSERT_NE(nullptr, dialog.DetailsButton());

  std::string caption, details;
  // Queued before the click, because the click does not return until the message box has been
  // closed.
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    caption = box->windowTitle().toStdString();
    details = box->text().toStdString();
    Save(box, "8-technical-details");
    box->accept();
  });
  QTest::mouseClick(dialog.DetailsButton(), Qt::LeftButton);
  EXPECT_EQ("English Exception Technical Details", caption);
  EXPECT_EQ(report.details, details);

  // A notice has no details button and shows its text.
  qz::operatortools::CExceptionReport notice;
  // With false, the text shown is the third argument and the message is ignored, which is why it
  // can read "unused".
  notice.Initialize("Local Media Assistant", "unused", "Did not find any files to transfer.", false);
  CExceptionReportDialog notice_dialog(notice);
  EXPECT_EQ(nullptr, notice_dialog.DetailsButton());
  EXPECT_EQ("Did not find any files to transfer.", notice_dialog.findChild<QLabel*>("ReportText")->text().toStdString());
}
