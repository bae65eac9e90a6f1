// The shipping step: only an account named in ShipItUsers starts the ship command (the program at the
// mapped path, without a shell or arguments); another account, a name that differs in letter case, and a
// site without the value cannot. The operator's No to the incomplete-catalogue question starts nothing, and
// a missing command file is shown.
#include "qzscreeningroom/shipit.h"

#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

using qz::screeningroom::ShipIt;

namespace {

class ShipItTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = qz::testing::SandboxDir() + "/d";
    marker_ = qz::testing::SandboxDir() + "/shipped";
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive_ + "\"\n");
    account_ = qz::screeningroom::ProcessAccountName();
    ASSERT_FALSE(account_.empty());
  }
  // The site's ship command: notes how many arguments it got.
  void InstallCommand() {
    std::filesystem::create_directories(drive_ + "/mssql/backup");
    const std::string path = drive_ + "/mssql/backup/start_showing.cmd";
    std::ofstream(path) << "#!/bin/sh\necho \"$#\" >> '" << marker_ << "'\n";
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
  }
  void SetUsers(const std::string& users) {
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\ScreeningRoom]\n\"ShipItUsers\"=\"" +
                              users + "\"\n");
  }
  std::string Shipped() const {
    std::ifstream in(marker_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string drive_, marker_, account_;
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

TEST_F(ShipItTest, OnlyAListedAccountShips) {
  InstallCommand();
  const struct {
    const char* what;
    bool has_value;
    std::string users;
    bool allowed;
  } rows[] = {
      {"no ShipItUsers", false, "", false},
      {"the old default only", true, "DockMgr", false},
      {"empty", true, "", false},
      {"another letter case", true, "DockMgr;" + Upper(account_), false},
      {"a longer name", true, account_ + "x", false},
      {"listed", true, "DockMgr;" + account_ + ";Tech2", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.has_value) SetUsers(row.users);
    std::vector<std::string> shown;
    ShipIt dialog({.ask_yes_no = {}, .show_error = [&](const std::string& text) { shown.push_back(text); }});
    dialog.Open();
    EXPECT_EQ(row.allowed, dialog.Allowed());
    EXPECT_STREQ(row.allowed ? qz::screeningroom::kShipInstructions : qz::screeningroom::kShipRefusedInstructions,
                 dialog.Instructions());
    EXPECT_EQ(row.allowed ? S_OK : E_ACCESSDENIED, dialog.Run(true));
    if (row.allowed) {
      EXPECT_TRUE(qz::testing::WaitUntil([&] { return !Shipped().empty(); }));
      EXPECT_EQ("0\n", Shipped());  // started as it is, with no arguments
    } else {
      EXPECT_EQ("", Shipped());
    }
    EXPECT_TRUE(shown.empty());
  }
}

TEST_F(ShipItTest, TheOperatorIsAskedWhenTestsAreMissingAndFailuresAreShown) {
  SetUsers(account_);
  std::vector<std::string> asked, shown;
  bool answer = false;
  ShipIt dialog({.ask_yes_no =
                     [&](const std::string& text, const std::string& caption) {
                       asked.push_back(caption + ": " + text);
                       return answer;
                     },
                 .show_error = [&](const std::string& text) { shown.push_back(text); }});
  dialog.Open();
  ASSERT_TRUE(dialog.Allowed());

  // No command file yet: the start fails and both texts are shown; the dialog may try again.
  EXPECT_TRUE(FAILED(dialog.Run(true)));
  EXPECT_EQ((std::vector<std::string>{"CreateProcess - Ship it command failed", "ShipIt failed"}), shown);
  EXPECT_TRUE(asked.empty());

  InstallCommand();
  EXPECT_EQ(S_FALSE, dialog.Run(false));  // No: nothing starts
  EXPECT_EQ((std::vector<std::string>{
                "Are you sure?: Not all tests have been performed successfully.\nDo you wish to continue?"}),
            asked);
  answer = true;
  EXPECT_EQ(S_OK, dialog.Run(false));
  EXPECT_EQ(S_OK, dialog.Run(true));  // Run twice starts the command twice
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return Shipped() == "0\n0\n"; })) << Shipped();
  EXPECT_EQ(2u, asked.size());
  EXPECT_EQ(2u, shown.size());
}
