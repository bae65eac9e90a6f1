// The blob mover as a site's caller reaches it: a client process activates Imagery (starting Quillon2) and
// calls it against a throw-away PostgreSQL server through psqlODBC. Files live under a drive of the path
// mapper ("D:\blobs" is the one FileRoots entry); the log procedure is a test usp_log_message that keeps its
// rows. Skipped without PostgreSQL, its ODBC driver or a user to run the server as.
#include "base/utf.h"
#include "glogwriter.h"
#include "godbc.h"
#include "testing/files.h"
#include "testing/pgcluster.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qz::quillon {
namespace {

using qz::testing::PgCluster;
namespace fs = std::filesystem;

constexpr char kDriver[] = "PostgreSQL Unicode";
constexpr char kHrOk[] = "hr=0x00000000";
constexpr char kHrNotFound[] = "hr=0x80070490";
constexpr char kHrInvalid[] = "hr=0x80070057";
constexpr char kHrDenied[] = "hr=0x80070005";
constexpr char kHrFail[] = "hr=0x80004005";

using qz::testing::ReadWholeFile;

using qz::testing::WriteWholeFile;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Sha256OfFile(const std::string& path) {
  const auto result = qz::testing::RunTool("sha256sum", {path});
  return result.out.substr(0, 64);
}

class MoverOnPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new PgCluster; }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    if (!cluster_->Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster_->Reason();
    server_ = qz::testing::SandboxDir() + "/pg";
    drive_ = qz::testing::SandboxDir() + "/d";
    root_ = drive_ + "/blobs";
    fs::create_directories(root_ + "/in");
    fs::create_directories(root_ + "/out");
    debug_ = qz::testing::SandboxDir() + "/debug-output.txt";
    setenv("QZ_DEBUG_OUTPUT", debug_.c_str(), 1);

    const auto reg = qz::testing::RunProgram("Quillon2", {"-RegServer"});
    ASSERT_EQ(0, reg.status) << reg.output;
    qz::ScopedRegKey mapping, settings;
    ASSERT_EQ(ERROR_SUCCESS, mapping.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(mapping.Get(), u"D", qz::ToUtf16(drive_)));
    ASSERT_EQ(ERROR_SUCCESS, settings.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Quillon", KEY_ALL_ACCESS));
    // The registered default, and the database of the site.
    std::u16string add_dsn;
    ASSERT_EQ(ERROR_SUCCESS, qz::RegReadString(settings.Get(), u"add_dsn", &add_dsn));
    EXPECT_EQ(u"AnsiNPW=No;Secure=1;", add_dsn);
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(settings.Get(), u"add_dsn", u"Database=postgres;ByteaAsLongVarBinary=1;"));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteMultiString(settings.Get(), u"FileRoots", {u"D:\\blobs"}));

    admin_ = std::make_unique<GODBC>();
    admin_->SetExtraAttributes("Database=postgres;");
    ASSERT_TRUE(admin_->Connect(kDriver, server_, PgCluster::kUser, PgCluster::kPassword)) << ReadWholeFile(debug_);
    Sql("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
    Sql("CREATE TABLE images (id integer PRIMARY KEY, dir varchar(260), name varchar(260), img bytea)");
    Sql("CREATE TABLE quillon_log (id serial PRIMARY KEY, log_id integer, message varchar(4000), severity integer, "
        "app varchar(64))");
    Sql("ALTER SEQUENCE quillon_log_id_seq RESTART WITH 100");
    Sql("CREATE FUNCTION usp_log_message(p_message varchar, p_severity integer) RETURNS integer LANGUAGE sql AS "
        "$$ INSERT INTO quillon_log (message, severity) VALUES (p_message, p_severity) RETURNING id $$");
    Sql("CREATE FUNCTION usp_log_message(p_log_id integer, p_message varchar, p_severity integer, p_app varchar) "
        "RETURNS integer LANGUAGE sql AS $$ INSERT INTO quillon_log (log_id, message, severity, app) "
        "VALUES (p_log_id, p_message, p_severity, p_app) RETURNING id $$");
  }

  void Sql(const std::string& text) { ASSERT_EQ(1, admin_->Execute(text)) << text << ": " << admin_->LastError(); }

  // One text from the first row of a query, or "<none>".
  std::string One(const std::string& query) {
    if (admin_->Execute(query) != 1 || !admin_->Fetch()) return "<none>";
    return (*admin_)[0].IsNull() ? "<null>" : (*admin_)[0].Text();
  }

  // Calls the mover in a client process; its "hr=0x........".
  std::string Call(const std::string& method, const std::string& query, int log_id = 0,
                   const std::string& user = PgCluster::kUser, const std::string& password = PgCluster::kPassword) {
    const auto result = qz::testing::RunProgram(
        "quillon_client", {method, kDriver, server_, user, password, query, std::to_string(log_id)});
    const size_t at = result.output.find("hr=0x");
    return at == std::string::npos ? result.output : result.output.substr(at, 13);
  }

  std::string LogText() {
    std::string all;
    if (admin_->Execute("SELECT message FROM quillon_log ORDER BY id") == 1)
      while (admin_->Fetch()) all += (*admin_)[0].Text() + "\n";
    return all;
  }

  static PgCluster* cluster_;
  std::unique_ptr<GODBC> admin_;
  std::string server_, drive_, root_, debug_;
};

PgCluster* MoverOnPostgres::cluster_ = nullptr;

// Files of 0, one block, one block and a byte, and 3 MB go into the database and come back out whole.
TEST_F(MoverOnPostgres, BlobsRoundTripWhole) {
  const size_t sizes[] = {0, 524288, 524289, 3 * 1024 * 1024};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string name = "blob" + std::to_string(sizes[i]) + ".bin";
    const std::string source = root_ + "/in/" + name;
    WriteWholeFile(source, RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
    const std::string id = std::to_string(i + 1);
    Sql("INSERT INTO images VALUES (" + id + ", 'D:\\blobs\\in', '" + name + "', NULL)");
    const size_t before = ReadWholeFile(debug_).size();
    EXPECT_EQ(kHrOk, Call("put", "select dir, name, img from images where id = " + id))
        << ReadWholeFile(debug_).substr(before);
    EXPECT_EQ(Sha256OfFile(source), One("SELECT encode(sha256(img), 'hex') FROM images WHERE id = " + id));
    EXPECT_EQ(std::to_string(sizes[i]), One("SELECT length(img) FROM images WHERE id = " + id));

    // Out again, into another directory (with a trailing backslash, which changes nothing).
    Sql("UPDATE images SET dir = 'D:\\blobs\\out\\' WHERE id = " + id);
    EXPECT_EQ(kHrOk, Call("extract", "select dir, name, img from images where id = " + id));
    const std::string target = root_ + "/out/" + name;
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(Sha256OfFile(source), Sha256OfFile(target));
  }
  EXPECT_NE(std::string::npos, LogText().find("Quillon.ExtractDataToFile(): File extracted successfully."));
  EXPECT_NE(std::string::npos, LogText().find("Quillon.PutFileIntoDB(): File assimilation succeeded."));
  // Nothing but the files themselves is left in the directories.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ + "/out")) ++entries;
  EXPECT_EQ(std::size(sizes), entries);
}

// Calls that end "terminating": the failure is returned, the log says why, and no file or row changes.
TEST_F(MoverOnPostgres, RefusedCallsChangeNothing) {
  const std::string old_bytes = "the file that was there";
  WriteWholeFile(root_ + "/out/kept.bin", old_bytes);
  WriteWholeFile(root_ + "/in/one.bin", "new contents");
  fs::create_directories(qz::testing::SandboxDir() + "/elsewhere");
  fs::create_symlink(qz::testing::SandboxDir() + "/elsewhere", root_ + "/link");
  const std::string original = "\\x0102";
  Sql("INSERT INTO images VALUES (1, 'D:\\blobs\\out', 'kept.bin', NULL)");          // a null image
  Sql("INSERT INTO images VALUES (2, '', 'x.bin', '\\x01')");                        // no directory
  Sql("INSERT INTO images VALUES (3, 'D:\\other', 'x.bin', '\\x01')");              // outside FileRoots
  Sql("INSERT INTO images VALUES (4, 'D:\\blobs\\link', 'x.bin', '\\x01')");        // through a link
  Sql("INSERT INTO images VALUES (5, 'D:\\blobs\\in', 'one.bin', '" + original + "')");
  Sql("INSERT INTO images VALUES (6, 'D:\\blobs\\in', 'one.bin', '" + original + "')");
  Sql("INSERT INTO images VALUES (7, '" + qz::testing::SandboxDir() + "/elsewhere', 'x.bin', '\\x01')");
  ASSERT_EQ(0, mkfifo((root_ + "/in/planted.bin").c_str(), 0600));  // a reader of it would wait for a writer
  fs::create_symlink("/dev/zero", root_ + "/in/zero.bin");
  Sql("INSERT INTO images VALUES (8, 'D:\\blobs\\in', 'planted.bin', '" + original + "')");
  Sql("INSERT INTO images VALUES (9, 'D:\\blobs\\in', 'zero.bin', '" + original + "')");
  struct Row {
    const char* method;
    std::string query;
    const char* hr;
    const char* logged;
  } rows[] = {
      {"extract", "select dir, name, img from images where id = 99", kHrNotFound, "No records returned for the query"},
      {"extract", "select dir, name, img from images where id = 2", kHrInvalid, "Invalid File Path"},
      {"extract", "select dir, name, img from images where id = 1", kHrFail, "Null Data, terminating."},
      {"extract", "select dir, name, img from images where id = 3", kHrDenied, "Could not open file"},
      {"extract", "select dir, name, img from images where id = 4", kHrDenied, "Could not open file"},
      {"extract", "select dir, name, img from images where id = 7", kHrDenied, "Could not open file"},
      {"put", "select dir, name, img from images where id = 3", kHrDenied, "Could not open file"},
      {"put", "select dir, name, img from images where id = 4", kHrDenied, "Could not open file"},
      {"put", "select dir, name, img from images where id = 8", kHrDenied, "not a file"},
      {"put", "select dir, name, img from images where id = 9", kHrDenied, "not a file"},
      // Without a condition the update would change every row; matching two rows it changes neither.
      {"put", "select dir, name, img from images", kHrInvalid, "must name one table"},
      {"put", "select dir, name, img from images where id in (5, 6)", kHrFail, "nothing was changed"},
      {"extract", "select dir, name, img from images where id = 1 and name <> '" + std::string(300, 'x') + "'",
       kHrInvalid, "szWSQLString is longer than 254 characters"},
      {"extract", "select dir, name, img from no_such_table where id = 1", kHrFail, "Could not execute SQL"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query.substr(0, 80));
    Sql("TRUNCATE quillon_log");
    EXPECT_EQ(r.hr, Call(r.method, r.query));
    EXPECT_NE(std::string::npos, (LogText() + ReadWholeFile(debug_)).find(r.logged));
  }
  EXPECT_EQ(old_bytes, ReadWholeFile(root_ + "/out/kept.bin"));
  EXPECT_FALSE(fs::exists(qz::testing::SandboxDir() + "/elsewhere/x.bin"));
  EXPECT_EQ("4", One("SELECT count(*) FROM images WHERE img = '" + original + "'::bytea"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ + "/out")) ++entries;
  EXPECT_EQ(1u, entries);  // no temporary file left behind
}

// The query runs as given: an upper-case literal still finds its row.
TEST_F(MoverOnPostgres, UpperCaseLiteralIsKept) {
  Sql("INSERT INTO images VALUES (1, 'D:\\blobs\\out', 'LOGO.BIN', '\\x414243')");
  EXPECT_EQ(kHrOk, Call("extract", "SELECT dir, name, img FROM images WHERE name = 'LOGO.BIN'")) << ReadWholeFile(debug_);
  EXPECT_EQ("ABC", ReadWholeFile(root_ + "/out/LOGO.BIN"));
  // Extracted again over a file of its own permissions: the contents change, the permissions stay.
  chmod((root_ + "/out/LOGO.BIN").c_str(), 0600);
  Sql("UPDATE images SET img = '\\x44' WHERE id = 1");
  EXPECT_EQ(kHrOk, Call("extract", "SELECT dir, name, img FROM images WHERE name = 'LOGO.BIN'"));
  EXPECT_EQ("D", ReadWholeFile(root_ + "/out/LOGO.BIN"));
  struct stat st {};
  ASSERT_EQ(0, stat((root_ + "/out/LOGO.BIN").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

// Messages reach the procedure as values: quotes kept, filed under the caller's id and then under the id the
// procedure returned for the message before.
TEST_F(MoverOnPostgres, LogRowsKeepQuotesAndChainTheirIds) {
  Sql("INSERT INTO images VALUES (1, 'D:\\blobs\\out', 'o''brien.bin', '\\x01')");
  EXPECT_EQ(kHrOk, Call("extract", "select dir, name, img from images where name = 'o''brien.bin'", 57));
  ASSERT_EQ(1, admin_->Execute("SELECT id, log_id, message, severity, app FROM quillon_log ORDER BY id"));
  std::vector<std::pair<int, int>> ids;
  bool quoted = false;
  while (admin_->Fetch()) {
    ids.emplace_back((*admin_)[0].Integer(), (*admin_)[1].Integer());
    EXPECT_EQ("Quillon", (*admin_)[4].Text());
    EXPECT_EQ(1, (*admin_)[3].Integer());
    quoted = quoted || (*admin_)[2].Text().find("o'brien.bin successfully.") != std::string::npos;
  }
  EXPECT_TRUE(quoted);
  ASSERT_GE(ids.size(), 4u);  // connection, query, file opened, extracted
  EXPECT_EQ(57, ids[0].second);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i - 1].first, ids[i].second);

  // Without a log id the procedure takes the message and the severity only.
  Sql("TRUNCATE quillon_log");
  EXPECT_EQ(kHrNotFound, Call("extract", "select dir, name, img from images where id = 2"));
  EXPECT_EQ("3", One("SELECT severity FROM quillon_log WHERE message LIKE '%No records returned%'"));
  EXPECT_EQ("<null>", One("SELECT app FROM quillon_log LIMIT 1"));
}

// The site's own log procedure (its PostgreSQL schema) in place of the test's: the mover's messages, with a
// log id and without, are its rows, and none fails for want of the procedure.
TEST_F(MoverOnPostgres, MessagesReachTheSitesLogProcedure) {
  Sql("DROP FUNCTION usp_log_message(varchar, integer)");
  Sql("DROP FUNCTION usp_log_message(integer, varchar, integer, varchar)");
  const std::string schema = ReadWholeFile(qz::testing::BinDir() + "/../db/postgres/0012_message_log.sql");
  ASSERT_FALSE(schema.empty());
  Sql(schema);
  Sql("INSERT INTO images VALUES (1, 'D:\\blobs\\out', 'o''brien.bin', '\\x01')");
  EXPECT_EQ(kHrOk, Call("extract", "select dir, name, img from images where id = 1", 57));
  EXPECT_EQ("57", One("SELECT log_id FROM log_message ORDER BY log_message_id LIMIT 1"));
  EXPECT_EQ("Quillon", One("SELECT application FROM log_message ORDER BY log_message_id LIMIT 1"));
  EXPECT_EQ("1", One("SELECT count(*) FROM log_message WHERE message LIKE '%o''brien.bin successfully.%'"));
  EXPECT_EQ(kHrNotFound, Call("extract", "select dir, name, img from images where id = 2"));
  EXPECT_EQ("3", One("SELECT severity FROM log_message WHERE log_id IS NULL AND message LIKE '%No records returned%'"));
  EXPECT_EQ(std::string::npos, ReadWholeFile(debug_).find("does not exist")) << ReadWholeFile(debug_);
}

// A login whose password holds ';', '}' and '=' connects (its value is braced, so it adds no attribute), and
// the password shows nowhere in the debugger output, whether the connection succeeded or not.
TEST_F(MoverOnPostgres, PasswordIsBracedAndNeverShown) {
  const std::string password = "p;w}d=Database=nothere";
  Sql("CREATE ROLE blob_user LOGIN PASSWORD 'p;w}d=Database=nothere'");
  Sql("GRANT USAGE ON SCHEMA public TO blob_user");
  Sql("GRANT ALL ON images, quillon_log, quillon_log_id_seq TO blob_user");
  Sql("INSERT INTO images VALUES (1, 'D:\\blobs\\out', 'a.bin', '\\x01')");
  const size_t before = ReadWholeFile(debug_).size();  // this test's own statements show the password above
  EXPECT_EQ(kHrOk, Call("extract", "select dir, name, img from images where id = 1", 0, "blob_user", password))
      << ReadWholeFile(debug_).substr(before);
  EXPECT_NE(std::string::npos, LogText().find("using login blob_user successfull."));
  EXPECT_EQ(kHrFail, Call("extract", "select dir, name, img from images where id = 1", 0, "blob_user",
                          "wrong;" + password));
  const std::string debug = ReadWholeFile(debug_).substr(before);
  EXPECT_NE(std::string::npos, debug.find("Could not execute SQL"));
  EXPECT_EQ(std::string::npos, debug.find("p;w}d"));
  EXPECT_EQ(std::string::npos, debug.find("nothere"));
  EXPECT_EQ(std::string::npos, LogText().find("p;w}d"));
}

// Result columns as the wrapper binds them from the driver's types: one value per column in column order,
// dates held within 1970 to 2030 in local time, null values with the empty text form, long texts as text.
TEST_F(MoverOnPostgres, ColumnsBecomeTypedValues) {
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(1, admin_->Execute("SELECT timestamp '1960-01-01 00:00:00', CAST(NULL AS varchar(10)), "
                               "CAST('it''s' AS varchar(10)), CAST(1.5 AS float8), 12, CAST(repeat('x', 300) AS text), "
                               "CAST('\\x01' AS bytea)"));
  ASSERT_TRUE(admin_->Fetch());
  EXPECT_EQ(7u, admin_->ColumnCount());
  EXPECT_EQ("01-Jan-1970 00:00:00", (*admin_)[0].Text());
  EXPECT_TRUE((*admin_)[1].IsNull());
  EXPECT_EQ("", (*admin_)[1].Text());
  EXPECT_EQ("it's", (*admin_)[2].Text());
  EXPECT_EQ("'it''s'", (*admin_)[2].SqlLiteral());
  EXPECT_EQ(1.5, std::strtod((*admin_)[3].Text().c_str(), nullptr));
  EXPECT_EQ(12, (*admin_)[4].Integer());
  EXPECT_EQ(std::string(300, 'x'), (*admin_)[5].Text());
  EXPECT_EQ("<binary>", (*admin_)[6].Text());
  EXPECT_EQ("", (*admin_)[7].Text());  // beyond the columns: the spare value
  // A column that is not binary gives no block and leaves the status as it was.
  EXPECT_FALSE(admin_->GetImageBlock(2));
  EXPECT_EQ(GODBC::kBlockError, admin_->Status());
  EXPECT_FALSE(admin_->Fetch());
  // A statement without result columns binds nothing.
  ASSERT_EQ(1, admin_->Execute("SET search_path TO public"));
  EXPECT_EQ(0u, admin_->ColumnCount());
  EXPECT_FALSE(admin_->Fetch());
}

// The writer sends at its marker, compared exactly; a second marker finds nothing to send; without the
// caller's connection nothing reaches the database.
TEST_F(MoverOnPostgres, LogWriterSendsAtExactMarkers) {
  {
    GLogWriter log;
    log.SetUp("Quillon", admin_.get(), false);
    log.SetLogId(57);
    log << "a part " << "+==+=LOG MESSAGE INFO:EMBEDDED COMMAND=+==+" << GLogWriter::kWarn << GLogWriter::kError;
    EXPECT_EQ(std::stoi(One("SELECT max(id) FROM quillon_log")), log.LogId());
  }
  EXPECT_EQ("1", One("SELECT count(*) FROM quillon_log"));
  EXPECT_EQ("a part +==+=LOG MESSAGE INFO:EMBEDDED COMMAND=+==+", One("SELECT message FROM quillon_log"));
  EXPECT_EQ("2", One("SELECT severity FROM quillon_log"));
  EXPECT_EQ("57", One("SELECT log_id FROM quillon_log"));

  GODBC unconnected;
  GLogWriter offline;
  offline.SetUp("Quillon", &unconnected, true);
  offline << "only the debugger hears this" << GLogWriter::kInfo;
  EXPECT_EQ("1", One("SELECT count(*) FROM quillon_log"));
  EXPECT_NE(std::string::npos, ReadWholeFile(debug_).find("only the debugger hears this\r\n"));
}

}  // namespace
}  // namespace qz::quillon
