// The error manager: collected details shown with the next report that shows, notices without the details
// button, missing texts, and reports made before there is a text store.
#include "qzoperatorcore/errormanager.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace qz::operatortools;

namespace {

struct RecordingPresenter : CReportPresenter {
  std::vector<CExceptionReport> reports;
  std::vector<std::string> internal;
  HRESULT ShowReport(const CExceptionReport& report) override {
    reports.push_back(report);
    return S_OK;
  }
  void ShowInternalError(const std::string& text) override { internal.push_back(text); }
};

struct Texts : CTextLookup {
  std::map<long, std::string> texts{{25, "An error occurred while loading the graphics."}, {26, "Local Media Assistant"}};
  bool fail = false;
  HRESULT GetText(long id, std::string* text) override {
    if (fail) return E_FAIL;
    auto it = texts.find(id);
    *text = it == texts.end() ? "" : it->second;
    return S_OK;
  }
};

}  // namespace

TEST(ErrorManager, DetailsWaitForTheReportThatShowsThem) {
  RecordingPresenter presenter;
  Texts texts;
  CErrorManager manager(&presenter);
  ASSERT_EQ(S_OK, manager.SetTextStore(&texts));
  EXPECT_EQ(S_OK, manager.ReportError("CTextStore", "GetText", "Open failed", E_FAIL, false));
  EXPECT_EQ(S_OK, manager.ReportError("CPlaylistPage", "ReadPlaylist", "No file", E_FAIL, false));
  EXPECT_EQ(S_OK, manager.ReportError("CPlaylistPage", "OnSetActive", "ReadPlaylist failed", E_FAIL, false));
  EXPECT_TRUE(presenter.reports.empty());
  EXPECT_EQ(S_OK, manager.ReportError("CGraphicsTransferWizard", "OnNext", "Page failed", E_FAIL, true));
  ASSERT_EQ(1u, presenter.reports.size());
  const CExceptionReport& report = presenter.reports[0];
  EXPECT_EQ("Local Media Assistant", report.title);
  EXPECT_TRUE(report.show_details);
  EXPECT_EQ("An error occurred while loading the graphics.", report.StaticText());
  EXPECT_EQ("Class:CTextStore-Function:GetText-Error:Open failed\n"
            "Class:CPlaylistPage-Function:ReadPlaylist-Error:No file\n"
            "Class:CPlaylistPage-Function:OnSetActive-Error:ReadPlaylist failed\n"
            "Class:CGraphicsTransferWizard-Function:OnNext-Error:Page failed\n",
            report.details);
  EXPECT_EQ("", manager.Details());

  // The next shown report holds only its own line; missing texts show empty.
  texts.texts.clear();
  EXPECT_EQ(S_OK, manager.ReportError("A", "B", "C", E_FAIL, true));
  ASSERT_EQ(2u, presenter.reports.size());
  EXPECT_EQ("Class:A-Function:B-Error:C\n", presenter.reports[1].details);
  EXPECT_EQ("", presenter.reports[1].title);
  EXPECT_EQ("", presenter.reports[1].message);
  EXPECT_TRUE(presenter.reports[1].show_details);
  EXPECT_TRUE(presenter.internal.empty());
}

TEST(ErrorManager, NoticesLeaveTheDetailsAlone) {
  RecordingPresenter presenter;
  Texts texts;
  CErrorManager manager(&presenter);
  manager.SetTextStore(&texts);
  manager.ReportError("A", "B", "pending", E_FAIL, false);
  EXPECT_EQ(S_OK, manager.ShowMessage("Please insert the next diskette."));
  ASSERT_EQ(1u, presenter.reports.size());
  EXPECT_FALSE(presenter.reports[0].show_details);
  EXPECT_EQ("Please insert the next diskette.", presenter.reports[0].StaticText());
  EXPECT_EQ("Local Media Assistant", presenter.reports[0].title);
  EXPECT_EQ("Class:A-Function:B-Error:pending\n", manager.Details());
}

TEST(ErrorManager, FailuresOfTheReportingGoToTheInternalBox) {
  RecordingPresenter presenter;
  CErrorManager manager(&presenter);
  EXPECT_EQ(E_FAIL, manager.ReportError("A", "B", "C", E_FAIL, true));
  EXPECT_EQ(E_FAIL, manager.ShowMessage("notice"));
  EXPECT_EQ(E_FAIL, manager.SetTextStore(nullptr));
  EXPECT_EQ("", manager.Details());
  ASSERT_EQ(3u, presenter.internal.size());
  EXPECT_EQ("An error occured in the exception handling code.\nError details: m_pTextStore == NULL", presenter.internal[0]);
  EXPECT_EQ("An error occured in the exception handling code.\nError details: pTextStore == NULL", presenter.internal[2]);

  Texts texts;
  texts.fail = true;
  manager.SetTextStore(&texts);
  EXPECT_EQ(E_FAIL, manager.ReportError("A", "B", "C", E_FAIL, true));
  EXPECT_EQ("Class:A-Function:B-Error:C\n", manager.Details());  // kept for the next report
  EXPECT_NE(std::string::npos, presenter.internal.back().find("m_pTextStore->GetText failed"));
  EXPECT_TRUE(presenter.reports.empty());
}
