// The text store against the site database's language tables: the language LanguageId names, the fallback to
// English (American) that leaves LanguageId alone, the operator's choice that writes it, a failed load that
// keeps the texts, the login's limits; and the error manager's report in the store's language.
#include "qzlocalmediaassistant/textstore.h"

#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

using namespace qz::lma;

namespace {

// Fixture for tests that run CTextStore against a real SQLite site database and registry values.
// SetUp prepares both before the test body; the helpers then change them while a store is open, so
// a test can tell what the store reads afresh from what it keeps.
class TextStore : public ::testing::Test {
 protected:
  std::string database;
  void SetUp() override {
    database = qz::testing::CreateSiteDatabase(u"LocalMedia");
    // The rows hold the edge cases: two texts for 1031/26, a null text for 1031/24, a null
    // language name for 1036, a language without texts (2057), and a text for 4242, which has no
    // language row. 1033 is not inserted here, though the tests count on it and its texts.
    Sql("insert into lma_local_assistant_languages values (1031, 'Deutsch'), (1036, NULL), (2057, 'English (British)');"
        "insert into lma_language_text values (1031, 26, 'Lokaler Medienassistent'), (1031, 26, 'zweiter Text'),"
        " (1031, 25, 'Der letzte Schritt ist misslungen.'), (1031, 24, NULL), (4242, 26, 'not offered')");
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Revud Oduze Vevororid]
      "InternationalDSN"="LocalMedia"
      "InternationalUserID"="lma"
      "InternationalPassword"="intl-secret"
      "LanguageId"=dword:00000407
    )");
  }
  // ASSERT_EQ returns from this helper only, so a failed statement marks the test as failed but
  // the test body runs on.
  void Sql(const std::string& sql) { ASSERT_EQ(0, qz::testing::RunTool("sqlite3", {database, sql}).status) << sql; }
  void SetLanguageId(DWORD id) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"LanguageId", id));
  }
  // Stays 0 when the key or the value cannot be read, so a comparison with a real language id then
  // fails.
  DWORD LanguageId() {
    qz::ScopedRegKey key;
    DWORD id = 0;
    key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid");
    qz::RegReadDword(key.Get(), u"LanguageId", &id);
    return id;
  }
};

}  // namespace

TEST_F(TextStore, TheStoredLanguageTheFallbackAndTheOperatorsChoice) {
  CTextStore store;
  std::string error;
  ASSERT_EQ(S_OK, store.Initialize(&error)) << error;
  // A language whose name is null is not offered.
  EXPECT_EQ((std::map<long, std::string>{{1031, "Deutsch"}, {1033, "English (American)"}, {2057, "English (British)"}}),
            store.Languages());

  // Picks the language from LanguageId, 1031 at this point.
  ASSERT_EQ(S_OK, store.SelectStartLanguage(&error)) << error;
  EXPECT_EQ(1031, store.CurrentLanguage());
  // A marker value: it shows below that GetText leaves its output alone when it has no text.
  std::string text = "untouched";
  EXPECT_EQ(S_OK, store.GetText(26, &text));
  EXPECT_EQ("Lokaler Medienassistent", text);  // the first of two rows
  text = "untouched";
  // 24 has a row with a null text and 15 has no row for 1031. Both answer S_FALSE, which callers
  // must tell apart from S_OK, since SUCCEEDED holds for both.
  EXPECT_EQ(S_FALSE, store.GetText(24, &text));  // a null text is no text
  EXPECT_EQ(S_FALSE, store.GetText(15, &text));
  EXPECT_EQ("untouched", text);

  // An id that is not offered: English (American), and LanguageId stays as it was.
  SetLanguageId(4242);
  // 4242 does have a text 26, so a store that looked only at the text table would answer "not
  // offered" here. The language table decides, and the choice falls back to 1033.
  ASSERT_EQ(S_OK, store.SelectStartLanguage(&error)) << error;
  EXPECT_EQ(1033, store.CurrentLanguage());
  EXPECT_EQ(S_OK, store.GetText(26, &text));
  EXPECT_EQ("Local Media Assistant", text);
  EXPECT_EQ(4242u, LanguageId());

  // A language without texts loads and answers nothing; the operator's choice writes LanguageId.
  ASSERT_EQ(S_OK, store.SelectLanguage(2057, &error)) << error;
  // Unlike the fallback above, which left 4242 in place, SelectLanguage stores the id it was
  // given.
  EXPECT_EQ(2057u, LanguageId());
  // Also shows that the English texts loaded before are gone: a leftover 26 would answer S_OK.
  EXPECT_EQ(S_FALSE, store.GetText(26, &text));

  // A failed load keeps the texts of the language loaded before.
  ASSERT_EQ(S_OK, store.ChangeLanguage(1031, &error));
  // Renaming the table makes the next load fail while the store itself stays initialized.
  Sql("alter table lma_language_text rename to lma_language_text_gone");
  EXPECT_TRUE(FAILED(store.ChangeLanguage(1033, &error)));
  EXPECT_EQ(S_OK, store.GetText(26, &text));
  EXPECT_EQ("Lokaler Medienassistent", text);
  // The error text may reach the operator, so the password from SetUp must not be in it.
  EXPECT_EQ(std::string::npos, error.find("intl-secret"));
  EXPECT_EQ(S_OK, store.Destroy(&error));
}

TEST_F(TextStore, TheErrorManagerReportsInTheStoresLanguage) {
  CTextStore store;
  std::string error;
  ASSERT_EQ(S_OK, store.Initialize(&error)) << error;
  // Set after Initialize and before SelectStartLanguage: the English report expected below shows
  // that LanguageId is read when the language is selected.
  SetLanguageId(1033);
  ASSERT_EQ(S_OK, store.SelectStartLanguage(&error));
  // Records the reports instead of opening dialogs. It keeps copies, so they can be checked after
  // ReportError has returned.
  struct Presenter : qz::operatortools::CReportPresenter {
    std::vector<qz::operatortools::CExceptionReport> reports;
    HRESULT ShowReport(const qz::operatortools::CExceptionReport& r) override {
      reports.push_back(r);
      return S_OK;
    }
    void ShowInternalError(const std::string&) override {}
  } presenter;
  qz::operatortools::CErrorManager manager(&presenter);
  ASSERT_EQ(S_OK, manager.SetTextStore(&store));
  // With false as the last argument a call only adds its line to the pending details. The third
  // call passes true and presents all three as one report.
  manager.ReportError("CFileTransfersPropertyPage3", "ProcessTransfer", "Unable to open an ADOConnection", E_FAIL, false);
  manager.ReportError("CFileTransfersPropertyPage3", "MakeReal", "ProcessTransfer failed", E_FAIL, false);
  manager.ReportError("CFileTransfersPropertyPage3", "OnWizardNext", "MakeReal failed", E_FAIL, true);
  ASSERT_EQ(1u, presenter.reports.size());
  EXPECT_EQ("Local Media Assistant", presenter.reports[0].title);
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(0u, presenter.reports[0].message.rfind("The assistant could not complete the last step.", 0));
  // One line per call in the order of the calls: the innermost failure comes first and its callers
  // follow.
  EXPECT_EQ("Class:CFileTransfersPropertyPage3-Function:ProcessTransfer-Error:Unable to open an ADOConnection\n"
            "Class:CFileTransfersPropertyPage3-Function:MakeReal-Error:ProcessTransfer failed\n"
            "Class:CFileTransfersPropertyPage3-Function:OnWizardNext-Error:MakeReal failed\n",
            presenter.reports[0].details);
}

TEST_F(TextStore, TheLoginMustBeThere) {
  // 128 characters is one more than the longest accepted name. In registry file syntax, "=-"
  // deletes the value.
  const struct {
    const char* what;
    std::string registry;
    std::string error;
  } rows[] = {
      {"a data source name of 128 characters", "\"InternationalDSN\"=\"" + std::string(128, 'd') + "\"",
       "GetDatabaseInfo failed: the InternationalDSN under HKLM\\SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid is "
       "longer than 127 characters"},
      {"no data source name", "\"InternationalDSN\"=-",
       "GetDatabaseInfo failed: no InternationalDSN under HKLM\\SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid"},
      // What the connection said follows the data source's name.
      {"a data source that does not open", "\"InternationalDSN\"=\"NoSuchSource\"",
       "Unable to open an ADOConnection to the data source NoSuchSource"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid]\n" + row.registry);
    // A new store for each row, so no state of an earlier failure carries over.
    CTextStore store;
    std::string error;
    EXPECT_TRUE(FAILED(store.Initialize(&error)));
    // Compares only the beginning, because the connection's own message may follow the expected
    // text.
    EXPECT_EQ(0u, error.rfind(row.error, 0)) << error;
    EXPECT_TRUE(store.Languages().empty());
  }
}
