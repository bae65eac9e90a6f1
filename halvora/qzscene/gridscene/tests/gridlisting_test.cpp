// The grid scene over a listing the recordset table reads from a SQLite database, walked by the real channel
// sources: how each channel's first slot is shown, which neighbouring sources share a channel, and values
// addressed in other tables of the query's group.
#include "gridfixture.h"

#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "testing/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qz::testing {
namespace {

// A database of the site schema plus the tables of the script, read by a new recordset table per query.
class ListingDb {
 public:
  ListingDb(const std::string& name, const std::string& script) {
    const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / (name + "-sql");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "schema");
    std::ofstream(dir / "schema/0001_listing.sql", std::ios::binary) << script;
    const std::string file = qz::testing::SandboxDir() + "/" + name + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    qz::ado::CreateOrUpgradeSiteDatabase(file, dir.string());
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection_, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, connection_->Open(qz::Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file)), nullptr,
                                      nullptr, -1));
  }
  qz::ComPtr<IQZTelePrompter> Query(const std::u16string& sql) {
    qz::ComPtr<IQZTelePrompter> table;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, table->LoadDBWithConn(connection_.Get(), sql.c_str()));
    return table;
  }

 private:
  qz::ComPtr<_Connection> connection_;
};

// Channels at 9:00 on 2026-03-07: 2 runs to 10:30, 4 to 10:10, 5 to 10:25 and cannot expand on its second
// source; 6 is a message channel; two sources of channel 5 follow each other.
constexpr char kListing[] =
    "CREATE TABLE listing (seq INTEGER PRIMARY KEY, grid_source_id INT, channel VARCHAR(10),\n"
    "  call_letters VARCHAR(10), source_type INT, air_date_time DATETIME, duration INT, can_expand INT,\n"
    "  Title_ID INT, prog_type VARCHAR(10));\n"
    "INSERT INTO listing (grid_source_id, channel, call_letters, source_type, air_date_time, duration,\n"
    "  can_expand, Title_ID, prog_type) VALUES\n"
    "  (11, '2', 'KTWO', 0, '2026-03-07 09:00:00', 90, 1, 100, '3'),\n"
    "  (12, '4', 'KFOU', 0, '2026-03-07 09:00:00', 70, 1, 200, '3'),\n"
    "  (13, '5', 'KFIV', 0, '2026-03-07 09:00:00', 85, 1, 300, '3'),\n"
    "  (14, '5', 'KFIX', 0, '2026-03-07 09:00:00', 85, 0, 400, '3'),\n"
    "  (100006, '6', '', NULL, '2026-03-07 08:00:00', 180, 0, NULL, NULL);\n";

class GridListingTest : public GridTest {
 protected:
  // The listing's sources in row order, as the set builder makes them.
  std::vector<qz::ComPtr<IQZSource>> Sources(IQZTelePrompter* table) {
    std::vector<qz::ComPtr<IQZSource>> sources;
    LONG rows = 0;
    EXPECT_EQ(S_OK, table->GetRowCount(&rows));
    for (LONG cursor = 0; cursor < rows;) {
      qz::ComPtr<IQZSource> source;
      EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSource, &source, CLSCTX_INPROC_SERVER));
      if (!source) break;
      const LONG before = cursor;
      EXPECT_EQ(S_OK, source->Create(table, &cursor, rows, 20));
      if (cursor <= before) break;
      sources.push_back(source);
    }
    return sources;
  }
};

TEST_F(GridListingTest, DisplayTypesAndSharedChannelsOfARealListing) {
  ListingDb db("grid-listing", kListing);
  auto table = db.Query(u"SELECT * FROM listing ORDER BY seq");
  auto grid = MakeGrid();
  grid->m_dtQueryBegin = At(7, 9, 0);
  grid->m_dtBuildTime = At(7, 9, 10);
  grid->m_boExpandPrograms = true;  // 30-minute slots, three of them, 20 minutes of variance
  EXPECT_EQ(S_OK, grid->ScanForSource(table));

  auto sources = Sources(table);
  ASSERT_EQ(5u, sources.size());
  // 9:30 to 10:30 is 2 slots (expanded); to 10:10 a remainder of 10 is not over 20; to 10:25 it is; the
  // second channel-5 source cannot expand; the message channel is one whatever its program.
  const LONG expected[] = {1, 0, 1, 0, 2};
  std::u16string last;
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(i);
    tagQZSourceProgramData data{};
    LONG display = -1;
    ASSERT_EQ(S_OK, grid->GetDisplayType(sources[i], &data, &display));
    EXPECT_EQ(expected[i], display);
    if (i > 0) {
      ASSERT_EQ(S_OK, grid->SetSharedChannelStatus(sources[i], &last));
    } else {
      qz::Bstr number;
      ASSERT_EQ(S_OK, sources[i]->GetChannelNumber(&number));
      last = number.ToU16();
    }
    grid->m_vecSources.push_back(sources[i]);
  }
  EXPECT_EQ(u"6", last);
  const LONG shared[] = {0, 0, 1, 1, 0};
  for (size_t i = 0; i < sources.size(); ++i) {
    LONG is_shared = -1;
    ASSERT_EQ(S_OK, sources[i]->IsSharedChannel(&is_shared));
    EXPECT_EQ(shared[i], is_shared != 0 ? 1 : 0) << i;
  }
}

TEST_F(GridListingTest, AddressedValuesComeFromTheTablesOfTheGroup) {
  ListingDb db("grid-group",
               "CREATE TABLE summary (title VARCHAR(40), air_date_time DATETIME);\n"
               "INSERT INTO summary VALUES ('Query', '2026-03-07 09:00:00');\n"
               "CREATE TABLE channels (title VARCHAR(40), air_date_time DATETIME);\n"
               "INSERT INTO channels VALUES ('One', '2026-03-07 10:00:00');\n"
               "CREATE TABLE promos (title VARCHAR(40), air_date_time DATETIME);\n"
               "INSERT INTO promos VALUES ('Two', '2026-03-07 11:30:00');\n");
  const std::u16string tables[] = {u"summary", u"channels", u"promos"};
  std::vector<qz::ComPtr<IQZTelePrompter>> group;
  for (const auto& t : tables) {
    group.push_back(db.Query(u"SELECT * FROM " + t));
    ASSERT_EQ(S_OK, group.back().As<IQZTelePrompterGroup>()->AddToGroup(2701));
  }
  auto grid = MakeGrid();
  struct Case {
    std::u16string column;
    std::u16string title;
    CQZDateTime time;
  } cases[] = {
      {u"", u"Query", At(7, 9, 0)},
      {u".", u"Query", At(7, 9, 0)},
      {u"0.", u"Query", At(7, 9, 0)},
      {u"1.", u"One", At(7, 10, 0)},
      {u"2.", u"Two", At(7, 11, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.column));
    qz::Bstr title;
    ASSERT_EQ(S_OK, grid->GetBSTRValue(group[0], c.column + u"title", 0, &title));
    EXPECT_EQ(c.title, title.ToU16());
    FILETIME when{};
    ASSERT_EQ(S_OK, grid->GetFileTimeValue(group[0], c.column + u"air_date_time", 0, &when));
    EXPECT_EQ(c.time.GetValue().dwLowDateTime, when.dwLowDateTime);
    EXPECT_EQ(c.time.GetValue().dwHighDateTime, when.dwHighDateTime);
  }
  qz::Bstr none;
  EXPECT_TRUE(FAILED(grid->GetBSTRValue(group[0], u"3.title", 0, &none)));  // no fourth table
  EXPECT_TRUE(FAILED(grid->GetBSTRValue(group[0], u"x.title", 0, &none)));
}

}  // namespace
}  // namespace qz::testing
