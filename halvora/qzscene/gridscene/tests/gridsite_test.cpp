// The grid scene's configuration read through the site's own property manager over a fresh SQLite site
// database: a key with its settings, settings missing from the table, a producer without a manager, and a
// scene without a configuration key.
#include "gridfixture.h"

#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "com/activation.h"
#include "testing/database.h"
#include "testing/fakeservicemanager.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "halvora/testing/testproducer.h"

#include <utility>
#include <vector>

namespace qz::testing {
namespace {

constexpr char16_t kHostKey[] = u"SOFTWARE\\Ventry Networks\\GridScene";

// The property manager as the site runs it, over a new site database holding the rows given.
class SiteProperties {
 public:
  explicit SiteProperties(const std::vector<std::pair<std::u16string, std::u16string>>& rows) {
    const std::string file = qz::testing::CreateSiteDatabase(u"GridSiteDB", "grid-site.db");
    auto session = qz::ado::OpenSqliteSession(file, 5);
    for (const auto& [keyword, value] : rows) {
      session->ExecuteText(u"INSERT INTO configuration (property_keyword, property_value) VALUES ('" + keyword +
                           u"', '" + value + u"')");
    }
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\GridScene\\Property Manager]\n"
        "\"DSN\"=\"GridSiteDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"pw\"\n"
        "\"SQL_String\"=\"exec usp_get_configuration\"\n");
    EXPECT_EQ(S_OK, qz::testing::FakeServiceManager::CreateObject(&manager_));
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZPropertyManager, &properties, CLSCTX_INPROC_SERVER));
    service_ = properties.As<IQZService>();
    EXPECT_EQ(S_OK, service_->Create(static_cast<IQZServiceManager*>(manager_.Get()), kHostKey));
  }
  ~SiteProperties() {
    service_->Destroy();
    qz::ComPtr<IQZDBConnectionPool> pool;
    if (SUCCEEDED(qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER))) pool->Destroy();
  }
  qz::ComPtr<IQZPropertyManager> properties;

 private:
  qz::ComPtr<qz::testing::FakeServiceManager> manager_;
  qz::ComPtr<IQZService> service_;
};

class GridSiteTest : public GridTest {
 protected:
  qz::ComPtr<CoQZGridScene> Configured(tagQZSceneType type, const std::u16string& key, IQZPropertyManager* pm) {
    QZGridSceneTestSetup setup;
    setup.type = type;
    auto grid = MakeGrid(setup);
    grid->m_wsConfigKey = key;
    EXPECT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    if (pm) producer_->SetPropertyManager(pm);
    grid->m_pIQZProducer = producer_.Get();
    return grid;
  }
  // Items logged since the mark that carry the code.
  size_t LoggedWith(size_t mark, DWORD code) {
    size_t n = 0;
    auto items = logger_.Items();
    for (size_t i = mark; i < items.size(); ++i) n += qz::testing::ReadItem(items[i].As<IQZErrorInfo>()).code == code;
    return n;
  }

  qz::ComPtr<qz::testing::TestProducer> producer_;
};

TEST_F(GridSiteTest, AListingReadsItsKeyedSettingsAndKeepsWhatIsMissing) {
  SiteProperties site({{u"grd_vw_list_advance_minutes", u"5"},
                       {u"grd_vw_list_minutes_per_slot", u"15"},
                       {u"grd_vw_list_number_timeslots", u"49"},  // out of range: logged, default kept
                       {u"grd_vw_list_leg_frequency", u"2"},
                       {u"grd_vw_list_leg_hold_msg", u"TRUE"},
                       {u"grd_vw_list_leg_expand_prog", u"yes"},
                       {u"grd_vw_list_leg_dateline", u"true"}});
  auto grid = Configured(ST_ProgramListing_e, u"leg", site.properties.Get());
  grid->m_boHoldEachRow = true;
  ASSERT_EQ(S_OK, grid->GetListingConfigurationData());
  EXPECT_EQ(5, grid->m_lAdvanceMinutes);
  EXPECT_EQ(15, grid->m_lMinutesPerSlot);
  EXPECT_EQ(3, grid->m_lNumberTimeslots);
  EXPECT_EQ(2, grid->m_lFrequency);
  EXPECT_TRUE(grid->m_boHoldMessage);
  EXPECT_TRUE(grid->m_boDateline);
  EXPECT_FALSE(grid->m_boExpandPrograms);  // only "true" is true
  EXPECT_FALSE(grid->m_boHoldEachRow);     // a missing flag is off
  EXPECT_EQ(3, grid->m_lPauseTime);        // a missing number keeps its value
  EXPECT_EQ(7, grid->m_lPagePause);
}

TEST_F(GridSiteTest, WithoutKeyOnlyTheFixedSettingsAreReadAndTheGapIsLogged) {
  SiteProperties site({{u"grd_vw_list_minutes_per_slot", u"20"},
                       {u"grd_vw_list__frequency", u"9"},
                       {u"grd_vw_sum_lookahead", u"12"}});
  {
    auto grid = Configured(ST_ProgramListing_e, u"", site.properties.Get());
    const size_t mark = logger_.Items().size();
    ASSERT_EQ(S_OK, grid->GetListingConfigurationData());
    EXPECT_EQ(20, grid->m_lMinutesPerSlot);
    EXPECT_EQ(1, grid->m_lFrequency);
    EXPECT_EQ(1u, LoggedWith(mark, 0x8000206E));  // "No config key found."
  }
  {  // A summary without a key takes the presets, whatever the table holds under other names.
    auto grid = Configured(ST_Summary_e, u"", site.properties.Get());
    ASSERT_EQ(S_OK, grid->GetSummaryConfigurationData());
    EXPECT_EQ(60, grid->m_lLookahead);
    EXPECT_TRUE(grid->m_boHonorCycle);
  }
  {  // With a key whose look-ahead the table lacks, the look-ahead stays 29.
    auto grid = Configured(ST_Summary_e, u"eve", site.properties.Get());
    ASSERT_EQ(S_OK, grid->GetSummaryConfigurationData());
    EXPECT_EQ(29, grid->m_lLookahead);
  }
}

TEST_F(GridSiteTest, AProducerWithoutManagerFailsEveryScene) {
  using Getter = HRESULT (CoQZGridScene::*)();
  const std::pair<tagQZSceneType, Getter> scenes[] = {
      {ST_ProgramListing_e, &CoQZGridScene::GetListingConfigurationData},
      {ST_Summary_e, &CoQZGridScene::GetSummaryConfigurationData},
      {ST_Banner_e, &CoQZGridScene::GetBannerConfigurationData},
      {ST_Other_e, &CoQZGridScene::GetOtherConfigurationData},
      {ST_Logo_e, &CoQZGridScene::GetLogoConfigurationData}};
  for (const auto& [type, getter] : scenes) {
    SCOPED_TRACE(static_cast<int>(type));
    auto grid = Configured(type, u"leg", nullptr);
    EXPECT_EQ(E_POINTER, ((*grid).*getter)());
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    bool named = false;
    for (const auto& c : item.contexts) named = named || c.description == u"Getting PropertyManager from producer";
    EXPECT_TRUE(named);
  }
}

}  // namespace
}  // namespace qz::testing
