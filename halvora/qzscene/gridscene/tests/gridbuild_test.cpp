// A listing grid scene built as the grid director drives it, from real parts: the site database (SQLite) with
// its channels, programs and metrics table, the connection pool, the recordset table and the channel sources,
// template actors from the storyboard with DejaVu Sans text, and the real row, cell and set actors. The tests
// read back where every row and cell went, follow the build protocol's counters, and write the body surface
// under test-output/ for a person to look at.
#include "gridfixture.h"

#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "basictesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "qzactors/qzlanguage.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/testcostume.h"
#include "testing/testfactories.h"
#include "testing/testgridact.h"
#include "testing/testproducer.h"
#include "testing/testpropertymanager.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gridtest {
namespace {

using qz::testing::TestActorFactory;
using qz::testing::TestCostume;
using qz::testing::TestCostumeFactory;
using qz::testing::TestGridAct;
using qz::testing::TestProducer;
using qz::testing::TestPropertyManager;

constexpr LONG kScene = 7;
constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\GridBuild";

// Six channels over 18:00-20:00 on 2026-03-07 (UTC): programs of 30 and 60 minutes, one program from 17:30 to
// 20:30 that may expand, a message channel, a channel with empty slots and one program over the whole window.
constexpr char16_t kChannels[] =
    u"INSERT INTO grid_channel (grid_source_id, channel, call_letters, source_type, show_order) VALUES "
    u"(2, '2', 'KTWO', 0, 1), (4, '4', 'KFOU', 0, 2), (5, '5', 'KFIV', 0, 3), (100007, '', '', 0, 4), "
    u"(8, '8', 'KATE', 0, 5), (9, '9', 'KNIN', 0, 6)";
constexpr char16_t kPrograms[] =
    u"INSERT INTO grid_program (grid_source_id, air_date_time, duration, can_expand, Title_ID, prog_type, title, "
    u"synopsis) VALUES "
    u"(2, '2026-03-07 18:00:00', 30, 0, 1, 0, 'Evening News', NULL), "
    u"(2, '2026-03-07 18:30:00', 60, 0, 2, 1, 'Big Movie', NULL), "
    u"(2, '2026-03-07 19:30:00', 30, 0, 3, 0, 'Late Talk', NULL), "
    u"(4, '2026-03-07 17:30:00', 180, 1, 4, 0, 'Marathon', NULL), "
    u"(5, '2026-03-07 18:00:00', 60, 0, 5, 0, 'Cooking', NULL), "
    u"(5, '2026-03-07 19:00:00', 60, 0, 6, 0, 'Gardens', NULL), "
    u"(100007, '2026-03-07 18:00:00', 120, 0, 7, 0, 'Notice', 'Storm warning tonight'), "
    u"(8, '2026-03-07 18:30:00', 30, 0, 8, 0, 'Quiz', NULL), "
    u"(9, '2026-03-07 18:00:00', 120, 0, 9, 0, 'Concert', NULL)";
// The rotation item's rows as the schedule procedure gives them for the window.
constexpr char16_t kRows[] =
    u"SELECT 7 AS instance_id, 1 AS cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, "
    u"p.air_date_time, p.duration, p.can_expand, p.Title_ID, p.prog_type, p.file_override, p.header_text, "
    u"p.footer_text, p.synopsis, p.title FROM grid_program p JOIN grid_channel c ON c.grid_source_id = "
    u"p.grid_source_id WHERE p.air_date_time < '2026-03-07 20:00:00' ORDER BY c.show_order, p.air_date_time";

std::vector<qz::ComPtr<IQZActor>> Children(IQZActor* parent) {
  std::vector<qz::ComPtr<IQZActor>> out;
  qz::ComPtr<IQZActorContainer> container;
  if (FAILED(parent->QueryInterface(IID_IQZActorContainer, container.ReleaseAndGetVoidAddress()))) return out;
  qz::ComPtr<IQZEnumActors> all;
  EXPECT_EQ(S_OK, container->EnumActors(all.ReleaseAndGetAddressOf()));
  for (;;) {
    qz::ComPtr<IQZActor> actor;
    if (all->Next(1, actor.ReleaseAndGetAddressOf(), nullptr) != S_OK) break;
    out.push_back(actor);
  }
  return out;
}

RECT Parent(IQZActor* actor) {
  RECT rc{};
  EXPECT_EQ(S_OK, actor->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc));
  return rc;
}

std::string Name(IQZActor* actor) {
  qz::Bstr name;
  actor->GetName(&name);
  return qz::ToUtf8(name ? name.ToU16() : std::u16string());
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// The markup parser library, loaded and registered once for the template actors.
void LoadParser() {
  static const bool loaded = [] {
    void* lib = dlopen(QZSCENE_PARSER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, lib) << dlerror();
    auto registerServer = lib ? reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer")) : nullptr;
    EXPECT_NE(nullptr, registerServer);
    const bool parser = registerServer && registerServer() == S_OK;
    // The image file classes the bitmap actors load arrows with.
    void* bitmaps = dlopen(QZSCENE_BITMAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, bitmaps) << dlerror();
    auto registerBitmaps = bitmaps ? reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer")) : nullptr;
    return parser && registerBitmaps && registerBitmaps() == S_OK;
  }();
  ASSERT_TRUE(loaded);
}

class GridBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadParser();
    basictest::StartFontEngine();
    QZLanguage::SetTableDirectory(std::string(QZACTORS_BASIC_TEST_DIR) + "/../../lang");
    // The arrows of cells that start before or end after the window, under the media folder.
    drive_ = qz::testing::SandboxDir() + "/gridbuild-drive";
    std::filesystem::create_directories(drive_ + "/Media");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive_ +
                              "\"\n");
    for (const char* name : {"LeftArrow.png", "RightArrow.png", "LeftDouble.png", "RightDouble.png"}) {
      ASSERT_TRUE(basictest::RunPython(
          {"-c", "import sys; from PIL import Image; Image.new('RGBA', (20, 30), (255, 220, 0, 255)).save(sys.argv[1])",
           drive_ + "/Media/" + name}));
    }
    site_ = qz::testing::CreateSiteDatabase(u"GridBuildDB", "gridbuild.db");
    auto session = qz::ado::OpenSqliteSession(site_, 5);
    session->ExecuteText(kChannels);
    session->ExecuteText(kPrograms);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\GridBuild\\Ventry Grid\\Database]\n"
        "\"DSN\"=\"GridBuildDB\"\n\"UserId\"=\"grid\"\n\"Password\"=\"pw\"\n");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool_, CLSCTX_INPROC_SERVER));
    pool_->Create(nullptr);
    ASSERT_EQ(S_OK, TestGridAct::CreateObject(&act_, nullptr, nullptr));
    act_->SetRect(RECT{0, 0, 720, 480});
    ASSERT_EQ(S_OK, TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, TestPropertyManager::CreateObject(&properties_));
    ASSERT_EQ(S_OK, TestCostumeFactory::CreateObject(&costumes_));
    ASSERT_EQ(S_OK, TestActorFactory::CreateObject(&actors_, [](const TestActorFactory::Row&, IQZActor** out) {
      return qz::CreateInstance(CLSID_QZATemplate, out, CLSCTX_INPROC_SERVER);
    }));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    producer_->SetFactory(QZFID_Actor, actors_->GetUnknown());
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetPool(pool_.Get());
    producer_->SetRegistryKey(kProducerKey);
    act_->SetProducer(producer_->GetUnknown());
    for (const auto& [key, value] : std::map<std::u16string, std::u16string>{
             {u"grd_vw_list_minutes_per_slot", u"30"},
             {u"grd_vw_list_number_timeslots", u"4"},
             {u"grd_vw_list_eve_expand_prog", u"true"},
             {u"grd_fill_blank_space", u"false"},
             {u"umi_locpath", u"D:\\Media"},
         }) {
      properties_->Set(key, value);
    }
    Costume(kScene, {{u"scene-type", u"program_listing"}, {u"config-key", u"eve"}});
    Template(101, u"channel_box", u"<field name=channel> <field name=call_letters>", u"0 0 128 255", 120);
    Template(102, u"grid_program", u"<field name=title>", u"0 96 0 255", 150);
    Template(103, u"expanded_program", u"<field name=title>", u"96 0 96 255", 600);
    Template(104, u"message_channel", u"<field name=title>", u"128 64 0 255", 720);
  }
  void TearDown() override {
    if (grid_) grid_->Destroy();
    grid_ = nullptr;
    pool_->Destroy();
  }

  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<TestCostume> costume;
    ASSERT_EQ(S_OK, TestCostume::CreateObject(&costume, std::move(attributes)));
    costumes_->Add(node, costume->GetUnknown());
  }
  // A template child of the scene: its type, markup, background colour and width.
  void Template(LONG node, const std::u16string& type, const std::u16string& markup, const std::u16string& colour,
                LONG width) {
    Costume(node, {{u"template-type", type},
                   {u"text-content", markup},
                   {u"font-family", u"DejaVu Sans"},
                   {u"font-size", u"16"},
                   {u"color", u"255 255 255 255"},
                   {u"background-type", u"solid"},
                   {u"background-color", colour}});
    actors_->AddRow(kScene, {node, static_cast<LONG>(node), RECT{0, 0, width, 40}, type});
  }
  qz::ComPtr<IQZTelePrompter> Rows() {
    qz::ComPtr<IQZTelePrompter> table;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, table->Create());
    IUnknown* connection = nullptr;
    LONG id = 0;
    EXPECT_EQ(S_OK, pool_->RequestConnection(u"GridBuildDB", u"grid", u"pw", &connection, &id));
    EXPECT_EQ(S_OK, table->LoadDBWithConn(connection, kRows));
    connection->Release();
    pool_->ReleaseConnection(id);
    return table;
  }
  // A created scene with the window's rows handed over.
  void CreateScene(bool paging) {
    ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid_));
    ASSERT_EQ(S_OK, grid_->Create(act_.Get(), kScene, 1, const_cast<LPWSTR>(u"Evening"), nullptr))
        << qz::ToUtf8(qztest::TakeThreadItem().contexts.back().description);
    ASSERT_EQ(S_OK, grid_->SetPagingOrScrolling(paging ? 1 : 0));
    ASSERT_EQ(S_OK, grid_->SetCurrentRect(grid_->m_rcBody));
    ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  }
  std::string LastError() { return Describe(qztest::TakeThreadItem()); }
  static std::string Describe(const qztest::ItemRecord& item) {
    std::string out;
    for (const auto& c : item.contexts) out += qz::ToUtf8(c.function) + ": " + qz::ToUtf8(c.description) + "\n";
    for (const auto& [n, v] : item.params) out += "  " + qz::ToUtf8(n) + " = " + qz::ToUtf8(v) + "\n";
    return out;
  }

  std::string drive_, site_;
  qztest::ScopedFakeLogger logger_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<TestGridAct> act_;
  qz::ComPtr<TestProducer> producer_;
  qz::ComPtr<TestPropertyManager> properties_;
  qz::ComPtr<TestCostumeFactory> costumes_;
  qz::ComPtr<TestActorFactory> actors_;
  qz::ComPtr<CoQZGridScene> grid_;
};

TEST_F(GridBuildTest, APagedListingPlacesEveryRowAndCellWhereTheSlotsSay) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  EXPECT_EQ(SS_DataAvailable_e, grid_->m_eStatus);
  EXPECT_EQ(6u, grid_->m_vecSources.size());
  // No grid header: the body is the act; the channel box keeps its template's width and the cells share the
  // rest; the rows were measured (the metrics table is there) and are even.
  EXPECT_EQ(0, grid_->m_rcHeader.bottom);
  EXPECT_EQ(120, grid_->m_lChannelBoxWidth);
  EXPECT_EQ(150, grid_->m_lGridBoxWidth);
  const LONG h = grid_->m_lRowHeight;
  EXPECT_GT(h, 0);
  EXPECT_EQ(0, h % 2);

  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  ASSERT_EQ(1u, info.dwSetsAvailable);
  ASSERT_EQ(1u, grid_->m_vecBodySetActors.size());
  IQZActor* set = grid_->m_vecBodySetActors[0].Get();

  // What every row holds: the channel box, then cells as (first slot, span, kind); kind 'T' text, 'C' a
  // container with arrows, 'E' the expanded cell, 'M' the message.
  struct Cell {
    LONG slot, span;
    char kind;
  };
  const std::vector<std::vector<Cell>> want = {
      {{0, 1, 'T'}, {1, 2, 'T'}, {3, 1, 'T'}},
      {{-1, 4, 'E'}},
      {{0, 2, 'T'}, {2, 2, 'T'}},
      {{-1, 6, 'M'}},
      {{0, 1, 'T'}, {1, 1, 'T'}, {2, 1, 'T'}, {3, 1, 'T'}},
      {{0, 4, 'T'}},
  };
  const auto rows = Children(set);
  for (const auto& item : logger_.Items()) ADD_FAILURE() << "logged: " << Describe(qztest::ReadItem(item.As<IQZErrorInfo>()));
  ASSERT_EQ(want.size(), rows.size());
  LONG top = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const RECT row = Parent(rows[r]);
    EXPECT_EQ(top, row.top) << Show(row);
    const auto cells = Children(rows[r]);
    if (want[r][0].kind == 'M') {
      ASSERT_EQ(1u, cells.size());
      EXPECT_EQ(0, Parent(cells[0]).left);
      top = row.bottom;
      continue;
    }
    ASSERT_EQ(want[r].size() + 1, cells.size());
    const RECT box = Parent(cells[0]);
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(120, box.right);
    if (want[r][0].kind == 'E') {
      const RECT expanded = Parent(cells[1]);
      EXPECT_EQ(120, expanded.left) << Show(expanded);
      EXPECT_GE(row.bottom - row.top, h);
      // Back and forward single arrows around the text.
      const auto inside = Children(cells[1]);
      ASSERT_EQ(3u, inside.size());
      EXPECT_EQ("Arrow", Name(inside[0]));
      EXPECT_EQ("Arrow", Name(inside[1]));
      EXPECT_EQ("Expanded text actor", Name(inside[2]));
      EXPECT_LE(Parent(inside[0]).right, Parent(inside[2]).left);
      EXPECT_LE(Parent(inside[2]).right, Parent(inside[1]).left);
      top = row.bottom;
      continue;
    }
    EXPECT_EQ(h, row.bottom - row.top);
    for (size_t c = 0; c < want[r].size(); ++c) {
      const RECT cell = Parent(cells[c + 1]);
      EXPECT_EQ(120 + 150 * want[r][c].slot, cell.left) << "cell " << c << " " << Show(cell);
      EXPECT_EQ(150 * want[r][c].span, cell.right - cell.left) << "cell " << c;
    }
    top = row.bottom;
  }

  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  EXPECT_EQ(1u, grid_->m_ulRefreshSetNumber);
  EXPECT_TRUE(grid_->m_mapPromoTimes.empty());
  EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
  FILETIME promo{};
  pair->GetPromoTime(&promo);
  EXPECT_EQ(At(7, 18, 5), CQZDateTime(promo));
  qz::ComPtr<IQZGraphic> body;
  ASSERT_EQ(S_OK, pair->GetGraphic(GP_Body_e, &body));
  ASSERT_TRUE(body);
  const basictest::Pixels px = basictest::Read(body);
  EXPECT_TRUE(basictest::SavePng(px, std::string(QZSCENE_TEST_OUTPUT_DIR) + "/grid_listing_paging_body.png"));
  // The channel box of the first row is painted in its template's colour.
  EXPECT_EQ(0xFF000080u, px.At(3, 3) | 0xFF000000u);
  pair->Destroy();

  LONG more = 1;
  ASSERT_EQ(S_OK, grid_->HasMoreSets(&more));
  EXPECT_EQ(0, more);
}

// The descriptors of a pair: type, rectangle and scroll action of each strip.
struct Strip {
  tagQZBufferType type;
  RECT rect;
  DWORD action;
};
std::vector<Strip> Strips(IQZGraphicPair* pair) {
  std::vector<Strip> out;
  qz::ComPtr<IQZEnumBufferDescriptors> all;
  EXPECT_EQ(S_OK, pair->GetEnumerator(&all));
  if (!all) return out;
  for (;;) {
    qz::ComPtr<IUnknown> item;
    if (all->Next(1, item.ReleaseAndGetAddressOf(), nullptr) != S_OK) break;
    qz::ComPtr<IQZBufferDescriptor> d = item.As<IQZBufferDescriptor>();
    Strip strip{};
    d->GetBufferType(&strip.type);
    d->GetBufferRect(&strip.rect);
    d->GetScrollAction(&strip.action);
    out.push_back(strip);
  }
  return out;
}

TEST_F(GridBuildTest, RowsAreMeasuredWhenTheMetricsTableReadsAnd62PixelsWhenItDoesNot) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  const LONG measured = grid_->m_lRowHeight;
  EXPECT_NE(62, measured);
  EXPECT_EQ(measured, grid_->m_lChannelBoxHeight);
  EXPECT_EQ(0, measured % 2);
  grid_->Destroy();
  grid_ = nullptr;

  qz::ado::OpenSqliteSession(site_, 5)->ExecuteText(u"DROP TABLE temp_grid_metrics");
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  EXPECT_EQ(62, grid_->m_lRowHeight);
  EXPECT_EQ(62, grid_->m_lChannelBoxHeight);
  EXPECT_EQ(150, grid_->m_lGridBoxWidth);
  EXPECT_EQ(62, grid_->m_rcRow.bottom);
  EXPECT_EQ(720, grid_->m_rcRow.right);
}

TEST_F(GridBuildTest, ScrollingWithEachRowHeldGivesOneRowASetAndOneHeldStripEach) {
  properties_->Set(u"grd_vw_list_eve_hold_each_row", u"true");
  CreateScene(false);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  const LONG h = grid_->m_lRowHeight;
  const LONG body_top = grid_->m_rcBody.top;
  std::vector<LONG> heights;
  FILETIME previous{};
  for (int set = 0; set < 6; ++set) {
    SCOPED_TRACE("set " + std::to_string(set));
    tagQZSceneRefreshInfo info{4, 4, 0};
    ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
    ASSERT_EQ(1u, info.dwSetsAvailable);
    ASSERT_EQ(1u, Children(grid_->m_vecBodySetActors[0]).size());
    qz::ComPtr<IQZGraphicPair> pair;
    ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
    const auto strips = Strips(pair);
    ASSERT_EQ(1u, strips.size());
    EXPECT_EQ(BT_Body_e, strips[0].type);
    EXPECT_EQ(0x10u, strips[0].action);
    EXPECT_EQ(body_top, strips[0].rect.top);
    EXPECT_EQ(720, strips[0].rect.right);
    heights.push_back(strips[0].rect.bottom - strips[0].rect.top);
    // Each set goes on air when the one before has scrolled by and paused.
    FILETIME promo{};
    pair->GetPromoTime(&promo);
    if (set > 0) {
      const int64_t ms = CQZDateTime(promo).DiffMilliseconds(CQZDateTime(previous));
      EXPECT_EQ(static_cast<int64_t>(heights[set - 1] * 1000.0 / 44444 * 1000.0) + 3000, ms);
    }
    previous = promo;
    pair->Destroy();
  }
  EXPECT_EQ((std::vector<LONG>{h, h, h, 21, h, h}), heights);
  LONG more = 1;
  ASSERT_EQ(S_OK, grid_->HasMoreSets(&more));
  EXPECT_EQ(0, more);
}

TEST_F(GridBuildTest, ASecondBuildBeforeEverySetWasRefreshedStartsAfresh) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  ASSERT_EQ(1u, info.dwSetsAvailable);
  // The set was never refreshed: the next build says so, drops it with all its records, and files its own.
  ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  const size_t logged = logger_.Items().size();
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 10).GetValue(), 44444)) << LastError();
  const auto items = logger_.Items();
  ASSERT_EQ(logged + 1, items.size());
  const qztest::ItemRecord warning = qztest::ReadItem(items.back().As<IQZErrorInfo>());
  EXPECT_EQ(0x80002095u, warning.code);
  EXPECT_EQ(u"1", warning.Param(u"Sets remaining"));
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  EXPECT_EQ(1u, info.dwSetsAvailable);
  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  FILETIME promo{};
  pair->GetPromoTime(&promo);
  EXPECT_EQ(At(7, 18, 10), CQZDateTime(promo));
  pair->Destroy();
}

TEST_F(GridBuildTest, TheNoQueryWindowRunsOnTheMonotonicClock) {
  qz::VirtualClock clock(At(7, 18, 0).GetValue());
  qz::ScopedTimeSource installed(clock);
  properties_->Set(u"grd_no_query_timespan", u"10");
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  // The wall clock is stepped back an hour: the window still ends ten minutes after the first query.
  clock.SetWallTime(At(7, 17, 0).GetValue());
  clock.Advance(std::chrono::minutes(9));
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_FAIL, grid_->BuildGridScene(At(7, 18, 10).GetValue(), 44444));
  EXPECT_FALSE(qztest::ThreadHasErrorInfo());
  EXPECT_EQ(0u, grid_->m_ulSetNumber);
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 15).GetValue(), 44444)) << LastError();

  // Without a window every build queries, also at the same instant.
  grid_->m_lNoQueryTimespan = 0;
  ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 20).GetValue(), 44444)) << LastError();
  ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 20).GetValue(), 44444)) << LastError();
}

TEST_F(GridBuildTest, AChannelFailingMidRowLeavesNoRowAndTheNextTakesItsPlace) {
  // Programs of genre 1 (the movie on channel 2) take a template without markup: their cell cannot be made.
  Costume(105, {{u"template-type", u"grid_program"}, {u"genre-type", u"1"}});
  actors_->AddRow(kScene, {105, 105, RECT{0, 0, 150, 40}, u"broken"});
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  const size_t logged = logger_.Items().size();
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  EXPECT_EQ(logged + 1, logger_.Items().size());
  const auto rows = Children(grid_->m_vecBodySetActors[0]);
  ASSERT_EQ(5u, rows.size());
  // Channel 4's expanded row now stands at the top.
  EXPECT_EQ(0, Parent(rows[0]).top);
  EXPECT_EQ(2u, Children(rows[0]).size());
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(Parent(rows[r - 1]).bottom, Parent(rows[r]).top);
}

TEST_F(GridBuildTest, AnActOffTheOriginWithoutGridHeaderMakesPairs) {
  act_->SetRect(RECT{100, 50, 620, 450});
  CreateScene(true);
  EXPECT_EQ(0, grid_->m_rcHeader.left);
  EXPECT_EQ(0, grid_->m_rcHeader.bottom);
  EXPECT_EQ(50, grid_->m_rcBody.top);
  EXPECT_EQ(100, grid_->m_rcBody.left);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  RECT body{};
  qz::ComPtr<IQZGraphic> graphic;
  EXPECT_EQ(S_OK, pair->GetRectAndGraphic(GP_Body_e, &body, &graphic));
  EXPECT_EQ(100, body.left);
  EXPECT_EQ(50, body.top);
  pair->Destroy();
}

TEST_F(GridBuildTest, ARefreshThatFailsStillTakesItsSet) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  // The set's rectangle is gone: the pair cannot be made, and the set goes with the failure.
  grid_->m_mapSetRects.clear();
  qz::ComPtr<IQZGraphicPair> pair;
  EXPECT_EQ(E_FAIL, grid_->RefreshSet(&pair));
  qztest::TakeThreadItem();
  EXPECT_EQ(1u, grid_->m_ulRefreshSetNumber);
  EXPECT_TRUE(grid_->m_mapPromoTimes.empty());
  EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
  EXPECT_EQ(E_INVALIDARG, grid_->RefreshSet(nullptr));
  qztest::TakeThreadItem();
  EXPECT_EQ(1u, grid_->m_ulRefreshSetNumber);
}

}  // namespace
}  // namespace gridtest

namespace gridtest {
namespace {

TEST_F(GridBuildTest, AFirstChannelWithNothingToShowFailsItsSetAloneAndIsDropped) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  ASSERT_EQ(6u, grid_->m_vecSources.size());
  // The first channel's source is replaced by one that reports no programs.
  class Empty : public qz::ComClass<Empty, IQZSource> {
   public:
    HRESULT Create(IQZTelePrompter*, LONG*, LONG, LONG) override { return S_OK; }
    HRESULT Destroy() override { return S_OK; }
    HRESULT GetNumbersAndLetters(BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetChannelNumber(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSourceID(LONG* id) override { return *id = 99, S_OK; }
    HRESULT GetSourceType(tagQZSourceType* t) override { return *t = ST_Normal_e, S_OK; }
    HRESULT GetFirstTelePrompterRow(LONG* row) override { return *row = -1, S_OK; }
    HRESULT GetCurrentTelePrompterRow(LONG* row) override { return *row = -1, S_OK; }
    HRESULT GetLastTelePrompterRow(LONG* row) override { return *row = -1, S_OK; }
    HRESULT GetProgramCount(LONG* count) override { return *count = 0, S_OK; }
    HRESULT ResetProgramIterator() override { return S_OK; }
    HRESULT DecrementProgramIterator() override { return S_OK; }
    HRESULT SetAsSharedChannel() override { return S_OK; }
    HRESULT IsSharedChannel(LONG* shared) override { return *shared = 0, S_OK; }
    HRESULT GetBestProgramData(FILETIME, FILETIME, FILETIME, tagQZSourceProgramData*) override { return S_FALSE; }
    HRESULT GetNextProgramData(tagQZSourceProgramData*, LONG, LONG*) override { return S_FALSE; }
  };
  qz::ComPtr<Empty> empty;
  ASSERT_EQ(S_OK, Empty::CreateObject(&empty));
  grid_->m_vecSources[0]->Destroy();
  grid_->m_vecSources[0] = empty.Get();
  tagQZSceneRefreshInfo info{4, 4, 0};
  EXPECT_EQ(E_FAIL, grid_->BuildSceneSet(&info));
  EXPECT_NE(std::string::npos, LastError().find("Source with no programs found."));
  EXPECT_EQ(5u, grid_->m_vecSources.size());
  EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
  // The next set starts with the channel that followed it.
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  EXPECT_EQ(5u, Children(grid_->m_vecBodySetActors[0]).size());
}

}  // namespace
}  // namespace gridtest
