// The tests' status model, output and stage lines, the catalogue and its completion check.
#include "recordingui.h"

#include <functional>

namespace qzsrtest {
namespace {

using TestModelTest = WorkbenchTest;

TEST_F(TestModelTest, CatalogueServesBothTreesInKeyOrder) {
  struct Row {
    int key;
    const char* name;
    TestDialog dialog;
  };
  const Row required[] = {{1, "Sealevel Bit Check", TestDialog::kSealevelBitCheck},
                          {2, "IRD Signal Quality - COM1", TestDialog::kIRDSignal},
                          {3, "IRD Signal Quality - COM2", TestDialog::kIRDSignal},
                          {4, "RAS Home", TestDialog::kRASHome},
                          {5, "STB Card", TestDialog::kSTBCard}};
  ASSERT_EQ(5u, list_.RequiredTests().size());
  for (const Row& row : required) {
    CTest* test = list_.RequiredTests().at(row.key);
    EXPECT_EQ(row.name, test->Name());
    EXPECT_EQ(QZ_TEST_KIND_REQUIRED, test->Kind());
    EXPECT_EQ(row.dialog, test->Dialog());
    EXPECT_EQ(QZ_TEST_STATE_UNINITIALIZED, test->Status());
    EXPECT_EQ("Uninitialized", test->m_strStatusText);
    EXPECT_EQ("N-A", test->m_strTimeText);
  }
  EXPECT_EQ("COM2", static_cast<CIRDTest*>(list_.RequiredTests().at(3))->m_strPort);

  struct External {
    int key;
    const char* name;
    const char* command;
    const char* service;
  };
  const External auxiliary[] = {{1, "MemoryProfile", "perfmon.exe D:\\tools\\MemoryProfile.pmc", "Halvora"},
                                {2, "DSR-4200V", "perfmon.exe D:\\tools\\DSR-4200V.pmc", "Halvora"},
                                {3, "Satellite Reception", "perfmon.exe D:\\tools\\Reception.pmc", "Catchbay"}};
  ASSERT_EQ(3u, list_.AuxiliaryTests().size());
  for (const External& row : auxiliary) {
    auto* test = dynamic_cast<CExternalTest*>(list_.AuxiliaryTests().at(row.key));
    ASSERT_NE(nullptr, test);
    EXPECT_EQ(row.name, test->Name());
    EXPECT_EQ(QZ_TEST_KIND_AUXILIARY, test->Kind());
    EXPECT_EQ(row.command, test->m_strCommand);
    EXPECT_EQ(row.service, test->m_strServiceName);
    EXPECT_EQ(5u, test->m_pServiceMaster->Services().size());
  }
  EXPECT_TRUE(ui_.Events().empty()) << "making the catalogue shows nothing";

  EXPECT_EQ(0, list_.RequiredTests().at(4)->RunDialog());
  EXPECT_EQ(std::vector<std::string>{"dialog|RAS Home"}, ui_.Take());
}

// What each call shows, in order: output lines carry the last opened test's name (empty before any) and the
// time of the platform clock; stage lines carry the test's own name.
TEST_F(TestModelTest, StatusStageAndOutputLines) {
  CTest* bits = list_.RequiredTests().at(1);
  CTest* stb = list_.RequiredTests().at(5);
  CTest* survey = list_.AuxiliaryTests().at(3);
  const std::string long_text(300, 'x');
  struct Row {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> shown;
  };
  const Row rows[] = {
      {"a message before any dialog", [&] { list_.AddMessage("Ready"); }, {"out||09:05:07 - Ready"}},
      {"the status the test has", [&] { bits->SetStatus(QZ_TEST_STATE_UNINITIALIZED); }, {}},
      {"1 to 3",
       [&] { bits->SetStatus(QZ_TEST_STATE_IN_PROGRESS); },
       {"out||09:05:07 - Test status changed from 'Uninitialized' to 'In progress'",
        "status|required|3|5|In progress|9:05"}},
      {"In progress of the STB Card",
       [&] {
         list_.SetCurrentTest("STB Card");
         stb->SetStatus(QZ_TEST_STATE_IN_PROGRESS);
       },
       {"out|STB Card|09:05:07 - Test status changed from 'Uninitialized' to 'In progress'",
        "status|required|3|9|In progress|9:05"}},
      {"passed, a minute later",
       [&] {
         clock_.Advance(std::chrono::seconds(60));
         stb->SetStatus(QZ_TEST_STATE_COMPLETE_PASSED);
       },
       {"out|STB Card|09:06:07 - Test status changed from 'In progress' to 'Complete and passed'",
        "status|required|5|8|Complete and passed|9:06"}},
      {"an auxiliary test's tree",
       [&] { survey->SetStatus(QZ_TEST_STATE_USER_HALTED); },
       {"out|STB Card|09:06:07 - Test status changed from 'Uninitialized' to 'User halted'",
        "status|auxiliary|6|7|User halted|9:06"}},
      {"failed", [&] { survey->SetStatus(QZ_TEST_STATE_COMPLETE_FAILED); },
       {"out|STB Card|09:06:07 - Test status changed from 'User halted' to 'Complete and failed'",
        "status|auxiliary|4|7|Complete and failed|9:06"}},
      {"initialized", [&] { bits->SetStatus(QZ_TEST_STATE_INITIALIZED); },
       {"out|STB Card|09:06:07 - Test status changed from 'In progress' to 'Initialized'",
        "status|required|2|4|Initialized|9:06"}},
      {"two stages of eight",
       [&] {
         bits->m_nStages = 8;
         bits->m_nStage = 1;
         bits->DisplayStage("Exercised relay pair 0");
         bits->DisplayStage("Exercised relay pair 1");
       },
       {"stage|Sealevel Bit Check|Stage 1 of 8 - Exercised relay pair 0",
        "stage|Sealevel Bit Check|Stage 2 of 8 - Exercised relay pair 1"}},
      {"a message longer than a line buffer stays whole", [&] { bits->AddMessage(long_text); },
       {"out|STB Card|09:06:07 - " + long_text}},
      {"the status shown again", [&] { bits->DisplayStatusInfo(); }, {"status|required|2|4|Initialized|9:06"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.call();
    EXPECT_EQ(row.shown, ui_.Take());
  }
  EXPECT_EQ(3, bits->m_nStage);
}

TEST_F(TestModelTest, StatusTextsAndImages) {
  CTest* ras = list_.RequiredTests().at(4);
  CTest* stb = list_.RequiredTests().at(5);
  struct Row {
    long status;
    const char* text;
    long image, stb_image;
  };
  const Row rows[] = {{1, "Uninitialized", 4, 4},       {2, "Initialized", 4, 4},         {3, "In progress", 5, 9},
                      {4, "Complete and failed", 7, 7}, {5, "Complete and passed", 8, 8}, {6, "User halted", 7, 7}};
  for (const Row& row : rows) {
    std::string text;
    long image = -1;
    EXPECT_EQ(S_OK, ras->GetStatusString(row.status, &text, &image));
    EXPECT_EQ(row.text, text);
    EXPECT_EQ(row.image, image);
    EXPECT_EQ(S_OK, stb->GetStatusString(row.status, &text, &image));
    EXPECT_EQ(row.stb_image, image);
  }
  for (long outside : {0L, 7L}) {
    std::string text = "kept";
    long image = -1;
    EXPECT_EQ(S_OK, ras->GetStatusString(outside, &text, &image));
    EXPECT_EQ("kept", text);
    EXPECT_EQ(-1, image);
  }
}

// Closing the workbench warns until every required test ended passed; the auxiliary tests do not count.
TEST_F(TestModelTest, CloseWarningUntilEveryRequiredTestPassed) {
  EXPECT_EQ(S_OK, list_.CheckAllTestsDone());
  EXPECT_FALSE(list_.AllTestsDone()) << "no test has run";
  for (const auto& [key, test] : list_.RequiredTests()) {
    SCOPED_TRACE(test->Name());
    list_.CheckAllTestsDone();
    EXPECT_FALSE(list_.AllTestsDone());
    test->SetStatus(QZ_TEST_STATE_COMPLETE_PASSED);
  }
  list_.CheckAllTestsDone();
  EXPECT_TRUE(list_.AllTestsDone()) << "every required test passed, the auxiliary ones never ran";

  list_.RequiredTests().at(2)->SetStatus(QZ_TEST_STATE_COMPLETE_FAILED);
  list_.CheckAllTestsDone();
  EXPECT_FALSE(list_.AllTestsDone()) << "a later failed run counts";
  list_.RequiredTests().at(2)->SetStatus(QZ_TEST_STATE_IN_PROGRESS);
  list_.CheckAllTestsDone();
  EXPECT_FALSE(list_.AllTestsDone());
}

TEST_F(TestModelTest, ExceptionReportsCollectUntilShown) {
  CTest* test = list_.RequiredTests().at(1);
  EXPECT_EQ(S_OK, test->ReportException("CTest", "CTest", "GetStatusInfo failed", E_FAIL, false));
  EXPECT_TRUE(ui_.Take().empty());
  EXPECT_EQ(S_OK, test->ReportException("CDialogIRDTest", "OnRun", "RunTest failed", E_FAIL, true));
  EXPECT_EQ(std::vector<std::string>{"report|RunTest failed"}, ui_.Take());
  EXPECT_EQ("", list_.ErrorManager().Details()) << "shown details are emptied";
}

TEST_F(TestModelTest, DueTimeIsNowPlusMilliseconds) {
  CDueTime due;
  due.AddMilliseconds(1000);
  EXPECT_EQ(qz::WallTicks() + 10000000u, due.Ticks());
  due.AddMilliseconds(-3000);
  uint32_t low = 0;
  int32_t high = 0;
  due.GetHalves(&low, &high);
  EXPECT_EQ(qz::WallTicks() - 20000000u, (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

}  // namespace
}  // namespace qzsrtest
