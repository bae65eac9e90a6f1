// The grid scene's configuration: what its costume says, the settings of each scene type under its
// configuration key (missing, failing, no key at all), values out of range, and the basic sizes.
#include "gridfixture.h"

#include "testing/registry.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <set>

namespace qz::testing {
namespace {

using qz::testing::TestCostume;
using qz::testing::TestProducer;
using qz::testing::TestPropertyManager;

// The property manager double, with keys whose reads fail.
class Properties : public qz::ComClass<Properties, IQZPropertyManager> {
 public:
  // Values live in the ordinary double; this class only adds the record of keys asked for and the
  // keys that fail. That lets a test tell a missing setting, answered by the inner double, from a
  // read that fails.
  Properties() { TestPropertyManager::CreateObject(&values_); }
  HRESULT GetStringValue(LPCWSTR key, BSTR* value) override {
    // Noted before the outcome is decided, so a failed or missing key also counts as read.
    read_.push_back(key);
    return failing_.count(key) ? E_ACCESSDENIED : values_->GetStringValue(key, value);
  }
  HRESULT GetLongValue(LPCWSTR key, LONG* value) override {
    read_.push_back(key);
    return failing_.count(key) ? E_ACCESSDENIED : values_->GetLongValue(key, value);
  }
  void Set(const std::u16string& key, const std::u16string& value) { values_->Set(key, value); }
  void Fail(const std::u16string& key) { failing_.insert(key); }
  // Compares the complete name, so a key counts only if the scene put it together exactly this
  // way.
  bool Read(const std::u16string& key) const { return std::find(read_.begin(), read_.end(), key) != read_.end(); }

 private:
  qz::ComPtr<TestPropertyManager> values_;
  std::set<std::u16string> failing_;
  std::vector<std::u16string> read_;
};

class GridConfigTest : public GridTest {
 protected:
  // Sets the key directly instead of through a costume, so the reading of settings is tested
  // alone. Every call makes a new property manager and producer; properties_ and producer_
  // therefore refer to the scene configured last, and values must be set after this call.
  qz::ComPtr<CoQZGridScene> Configured(tagQZSceneType type, const std::u16string& key) {
    QZGridSceneTestSetup setup;
    setup.type = type;
    auto grid = MakeGrid(setup);
    grid->m_wsConfigKey = key;
    EXPECT_EQ(S_OK, Properties::CreateObject(&properties_));
    EXPECT_EQ(S_OK, TestProducer::CreateObject(&producer_));
    producer_->SetPropertyManager(properties_.Get());
    grid->m_pIQZProducer = producer_.Get();
    return grid;
  }
  // A running total, so tests take it before a call and compare the difference.
  size_t Logged() { return logger_.Items().size(); }

  qz::ComPtr<Properties> properties_;
  qz::ComPtr<TestProducer> producer_;
};

// The scene type ignores case, and surrounding quotes and trailing blanks are removed, so the
// quoted "leg" key becomes leg. A type spelled with a space is unknown. For the lines, "50%" gives
// 1, while "0", "-4" and "0%" all end at 2. A rectangle with three numbers is ignored. Header mode
// is 0 for "Single" and 1 for "auto" or nothing.
TEST_F(GridConfigTest, TheCostumeSetsTypeKeyLinesBodyAndHeaderMode) {
  struct Row {
    std::map<std::u16string, std::u16string> costume;
    tagQZSceneType type;
    std::u16string key;
    LONG lines;
    RECT body;
    LONG header_mode;
  } rows[] = {
      {{{u"scene-type", u"PROGRAM_LISTING"}, {u"config-key", u"\"leg \t\""}, {u"min-text-lines", u"3"},
        {u"grid-body-rect", u"0 90 720 450"}, {u"scene-header", u"Single"}},
       ST_ProgramListing_e, u"leg", 3, {0, 90, 720, 450}, 0},
      {{{u"scene-type", u"\"program listing\""}, {u"min-text-lines", u"50%"}, {u"grid-body-rect", u"0 90 720"}},
       ST_None_e, u"", 1, {0, 0, 0, 0}, 1},
      {{{u"scene-type", u"Banner"}, {u"min-text-lines", u"0"}}, ST_Banner_e, u"", 2, {0, 0, 0, 0}, 1},
      {{{u"scene-type", u"logo"}, {u"min-text-lines", u"-4"}, {u"scene-header", u"auto"}}, ST_Logo_e, u"", 2, {0, 0, 0, 0}, 1},
      {{{u"min-text-lines", u"0%"}}, ST_None_e, u"", 2, {0, 0, 0, 0}, 1},
  };
  for (const Row& r : rows) {
    qz::ComPtr<CoQZGridScene> grid;
    // Created without the fixture's setup, so values the costume does not give show the class's
    // own defaults.
    ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
    qz::ComPtr<TestCostume> costume;
    ASSERT_EQ(S_OK, TestCostume::CreateObject(&costume, r.costume));
    ASSERT_EQ(S_OK, grid->SetCostume(costume));
    EXPECT_EQ(r.type, grid->m_eSceneType) << "row " << (&r - rows);
    EXPECT_EQ(r.key, grid->m_wsConfigKey) << "row " << (&r - rows);
    EXPECT_EQ(r.lines, grid->m_lTextLines) << "row " << (&r - rows);
    // One edge is enough here, since the bottom is 450 for the accepted rectangle and 0 otherwise.
    EXPECT_EQ(r.body.bottom, grid->m_rcBody.bottom) << "row " << (&r - rows);
    EXPECT_EQ(r.header_mode, grid->m_boCheckHeaderInfo) << "row " << (&r - rows);
  }
  qz::ComPtr<CoQZGridScene> grid;
  ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
  EXPECT_EQ(E_INVALIDARG, grid->SetCostume(nullptr));
}

// Without a key the two slot settings are still read, as their names contain no key, and the other
// settings get fixed values.
TEST_F(GridConfigTest, AListingWithoutKeyReadsOnlyTheFixedKeys) {
  auto grid = Configured(ST_ProgramListing_e, u"");
  properties_->Set(u"grd_vw_list_advance_minutes", u"5");
  properties_->Set(u"grd_vw_list_minutes_per_slot", u"15");
  // A value different from the expected 3, which proves that the branch without a key assigns the
  // pause and does not merely keep it.
  grid->m_lPauseTime = 9;
  const size_t logged = Logged();
  ASSERT_EQ(S_OK, grid->GetListingConfigurationData());
  EXPECT_EQ(5, grid->m_lAdvanceMinutes);
  EXPECT_EQ(15, grid->m_lMinutesPerSlot);
  EXPECT_EQ(3, grid->m_lNumberTimeslots);  // missing: kept
  EXPECT_TRUE(grid->m_boExpandPrograms);
  EXPECT_EQ(3, grid->m_lPauseTime);
  EXPECT_EQ(7, grid->m_lPagePause);
  EXPECT_TRUE(grid->m_boHoldEachRow);
  EXPECT_TRUE(grid->m_boHoldFullSet);
  EXPECT_EQ(1u, Logged() - logged);  // "No config key found."
  // The double underscore is what the name would turn into with an empty key; it must not be
  // requested.
  EXPECT_FALSE(properties_->Read(u"grd_vw_list__frequency"));
}

// Both ends are tested: 1440 minutes, a full day, and 48 slots are accepted, while 0, 1441 and 49
// are refused. Each refused value leaves the default of 30 or 3 and logs once, hence two entries
// when both are out of range.
TEST_F(GridConfigTest, AListingWithKeyReadsItsSettingsAndKeepsSlotsInRange) {
  struct Row {
    std::u16string minutes, slots;
    LONG expected_minutes, expected_slots;
    size_t logged;
  } rows[] = {{u"20", u"4", 20, 4, 0}, {u"0", u"0", 30, 3, 2}, {u"1441", u"49", 30, 3, 2}, {u"1440", u"48", 1440, 48, 0}};
  for (const Row& r : rows) {
    // A new scene for each row, so a refused value is seen to leave the default and not the
    // previous row's number.
    auto grid = Configured(ST_ProgramListing_e, u"leg");
    properties_->Set(u"grd_vw_list_minutes_per_slot", r.minutes);
    properties_->Set(u"grd_vw_list_number_timeslots", r.slots);
    properties_->Set(u"grd_vw_list_leg_frequency", u"2");
    properties_->Set(u"grd_vw_list_leg_hold_msg", u"TRUE");
    properties_->Set(u"grd_vw_list_leg_expand_prog", u"yes");  // only "true" is true
    const size_t logged = Logged();
    ASSERT_EQ(S_OK, grid->GetListingConfigurationData());
    EXPECT_EQ(r.expected_minutes, grid->m_lMinutesPerSlot);
    EXPECT_EQ(r.expected_slots, grid->m_lNumberTimeslots);
    EXPECT_EQ(r.logged, Logged() - logged);
    EXPECT_EQ(2, grid->m_lFrequency);
    EXPECT_TRUE(grid->m_boHoldMessage);
    EXPECT_FALSE(grid->m_boExpandPrograms);
    EXPECT_FALSE(grid->m_boHoldEachRow);  // missing flag: off
    EXPECT_EQ(3, grid->m_lPauseTime);     // missing number: kept
  }
}

// Settings differ in weight: a failed frequency ends the call with its error, while a failed pause
// time or message hold is logged and reading goes on.
TEST_F(GridConfigTest, FailingReadsStopOrAreLoggedByKey) {
  auto grid = Configured(ST_ProgramListing_e, u"leg");
  properties_->Fail(u"grd_vw_list_leg_pause_time");
  properties_->Fail(u"grd_vw_list_leg_hold_msg");
  properties_->Set(u"grd_vw_list_leg_dateline", u"true");
  size_t logged = Logged();
  ASSERT_EQ(S_OK, grid->GetListingConfigurationData());
  EXPECT_EQ(2u, Logged() - logged);
  EXPECT_TRUE(grid->m_boDateline);  // read after the logged failures

  // The earlier failures remain set, so this second call adds one that is not tolerated.
  properties_->Fail(u"grd_vw_list_leg_frequency");
  EXPECT_EQ(E_ACCESSDENIED, grid->GetListingConfigurationData());
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Getting frequency", item.contexts.back().description);

  // Without a producer there is nowhere to read settings from, and the call reports a null
  // pointer.
  grid->m_pIQZProducer = nullptr;
  EXPECT_EQ(E_POINTER, grid->GetListingConfigurationData());
}

// Each block configures its own scenes, and the checks on properties_ concern the latest one. The
// second part of a setting name comes from the scene type and the next from the key, so a banner
// with key "ban" reads names with "ban_ban".
TEST_F(GridConfigTest, SummaryBannerOtherAndLogoSettings) {
  {  // A summary with a key whose look-ahead is missing keeps 29; without a key it gets 60.
    auto grid = Configured(ST_Summary_e, u"sum");
    ASSERT_EQ(S_OK, grid->GetSummaryConfigurationData());
    EXPECT_EQ(29, grid->m_lLookahead);
    auto nokey = Configured(ST_Summary_e, u"");
    ASSERT_EQ(S_OK, nokey->GetSummaryConfigurationData());
    EXPECT_EQ(60, nokey->m_lLookahead);
    EXPECT_TRUE(nokey->m_boHonorCycle);
    EXPECT_FALSE(properties_->Read(u"grd_vw_sum__lookahead"));
  }
  {  // The banner reads no each-row hold.
    auto grid = Configured(ST_Banner_e, u"ban");
    properties_->Set(u"grd_vw_ban_ban_lookahead", u"45");
    // Switched on beforehand because a flag that is read but missing would be turned off; staying
    // on shows that it was never read.
    grid->m_boHoldEachRow = true;
    ASSERT_EQ(S_OK, grid->GetBannerConfigurationData());
    EXPECT_EQ(45, grid->m_lLookahead);
    EXPECT_TRUE(grid->m_boHoldEachRow);
    EXPECT_FALSE(properties_->Read(u"grd_vw_ban_ban_hold_each_row"));
  }
  {  // The other scene's honor cycle is on unless "false".
    // The reverse of the other flags, where only "true" switches on: here "no" still leaves it on,
    // and a null value stands for a setting that is absent.
    struct Row {
      const char16_t* value;
      bool honor;
    } rows[] = {{nullptr, true}, {u"FALSE", false}, {u"no", true}};
    for (const Row& r : rows) {
      auto grid = Configured(ST_Other_e, u"oth");
      if (r.value) properties_->Set(u"grd_vw_oth_oth_honor_cycle", r.value);
      ASSERT_EQ(S_OK, grid->GetOtherConfigurationData());
      EXPECT_EQ(r.honor, grid->m_boHonorCycle);
    }
  }
  {  // Logo keys with and without a configuration key; the pause read stops, the hold read is logged.
    auto grid = Configured(ST_Logo_e, u"");
    properties_->Set(u"grd_vw_logo_pause_time", u"12");
    ASSERT_EQ(S_OK, grid->GetLogoConfigurationData());
    EXPECT_EQ(12, grid->m_lPauseTime);
    // With a key the name gains a part, grd_vw_logo_big_pause_time, in place of
    // grd_vw_logo_pause_time.
    auto keyed = Configured(ST_Logo_e, u"big");
    properties_->Set(u"grd_vw_logo_big_pause_time", u"8");
    properties_->Fail(u"grd_vw_logo_big_hold");
    const size_t logged = Logged();
    ASSERT_EQ(S_OK, keyed->GetLogoConfigurationData());
    EXPECT_EQ(8, keyed->m_lPauseTime);
    EXPECT_EQ(1u, Logged() - logged);
    properties_->Fail(u"grd_vw_logo_big_pause_time");
    EXPECT_EQ(E_ACCESSDENIED, keyed->GetLogoConfigurationData());
  }
}

// In both modes the set area starts at 60, which is the header's height, 85 - 25, and not its
// lower edge. The body height is always the area's height: 430 - 60 = 370 when paging and 204 - 60
// = 144 when scrolling.
TEST_F(GridConfigTest, BasicSizesFromTheSafeAreaAndTheMode) {
  struct Row {
    bool paging;
    LONG body_height;
    RECT set_vector;
  } rows[] = {{true, 370, {0, 60, 720, 430}}, {false, 144, {0, 60, 720, 204}}};
  for (const Row& r : rows) {
    QZGridSceneTestSetup setup;
    setup.header = RECT{0, 25, 720, 85};
    setup.paging = r.paging;
    auto grid = MakeGrid(setup);
    ASSERT_EQ(S_OK, grid->CalcBasicSizes());
    EXPECT_EQ(720, grid->m_lActWidth);
    EXPECT_EQ(r.body_height, grid->m_lBodyHeight);
    EXPECT_EQ(r.set_vector.top, grid->m_rcSetVector.top);
    EXPECT_EQ(r.set_vector.bottom, grid->m_rcSetVector.bottom);
    EXPECT_EQ(r.set_vector.right, grid->m_rcSetVector.right);
  }
}

// The caller passes the producer's key, and the login is found in a subkey below it. The second
// key has no password, so loading from it must fail.
TEST_F(GridConfigTest, TheDatabaseLoginComesFromTheRegistryAndThePasswordStaysOutOfItems) {
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\GridTest\\Ventry Grid\\Database]\n"
      "\"DSN\"=\"GridDB\"\n\"UserId\"=\"grid\"\n\"Password\"=\"Gr1d-s3cret\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Partial\\Ventry Grid\\Database]\n"
      "\"DSN\"=\"GridDB\"\n\"UserId\"=\"Gr1d-s3cret\"\n");
  auto grid = MakeGrid();
  ASSERT_EQ(S_OK, grid->LoadRegistryValues(u"SOFTWARE\\Ventry Networks\\GridTest"));
  EXPECT_EQ(u"GridDB", grid->m_wsDSN);
  EXPECT_EQ(u"grid", grid->m_wsUserID);
  EXPECT_EQ(u"Gr1d-s3cret", grid->m_wsPassword);

  auto partial = MakeGrid();
  EXPECT_TRUE(FAILED(partial->LoadRegistryValues(u"SOFTWARE\\Ventry Networks\\Partial")));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  // The incomplete login carries the marked text as its user id, so the search also catches an
  // item that quotes other login values. Both the context descriptions and the parameters are
  // searched.
  for (const auto& c : item.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(u"s3cret"));
  for (const auto& [name, value] : item.params) EXPECT_EQ(std::u16string::npos, value.find(u"s3cret"));
  EXPECT_TRUE(FAILED(partial->LoadRegistryValues(u"SOFTWARE\\Ventry Networks\\Nowhere")));
  // A key that does not exist is reported under its own code, and a null key name is refused as an
  // invalid argument.
  EXPECT_EQ(0xC0001008u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(E_INVALIDARG, partial->LoadRegistryValues(nullptr));
}

}  // namespace
}  // namespace qz::testing
