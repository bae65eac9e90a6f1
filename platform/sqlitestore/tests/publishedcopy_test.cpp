// The operators' copy of a shared store: a base and a page file the writers append each publication's changed
// pages to, read without locks. What it must hold: a reader never sees a state no transaction committed, whatever
// the writers and publishers do meanwhile; a publication costs what changed, not the store; a page file a killed
// publisher left unfinished is read up to its last whole commit; nothing the scrub takes out reaches the copy; and
// an operator's locks on the copy hold up no publication.
#include "base/hresult.h"
#include "sqlitestore/sqlitestore.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qz::sqlite::Connection;
using qz::sqlite::Statement;

// A ledger: accounts whose balances always add up to kTotal, each write logged by the accounts it touched (kept
// kKept deep, as the registry's change log is). Rows whose padding starts with "secret" are never published.
constexpr int kAccounts = 64;
constexpr int64_t kTotal = 64000;
constexpr int64_t kKept = 200;

void CreateLedger(const Connection& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, balance INTEGER NOT NULL, pad BLOB NOT NULL);"
      "CREATE TABLE IF NOT EXISTS log(seq INTEGER PRIMARY KEY, id INTEGER NOT NULL);");
}

void ScrubLedger(const Connection& db) { db.Exec("DELETE FROM rows WHERE CAST(pad AS TEXT) LIKE 'secret%'"); }

std::optional<int64_t> UpdateLedger(const Connection& m, int64_t cursor,
                                    const std::function<void(const Connection&)>& scrub) {
  int64_t first = 0, last = 0;
  {
    Statement range(m, "SELECT coalesce(min(seq), 0), coalesce(max(seq), 0) FROM store.log");
    range.Step();
    first = range.Int(0);
    last = range.Int(1);
  }
  if (last < cursor || (last > cursor && first > cursor + 1)) return std::nullopt;
  if (last == cursor) return cursor;
  m.Exec("DROP TABLE IF EXISTS temp.rows; CREATE TEMP TABLE rows AS SELECT * FROM store.rows WHERE 0");
  {
    Statement take(m, "INSERT INTO temp.rows SELECT * FROM store.rows WHERE id IN (SELECT id FROM store.log WHERE seq > ?1)");
    take.Bind(1, cursor).Run();
    Statement drop(m, "DELETE FROM main.rows WHERE id IN (SELECT id FROM store.log WHERE seq > ?1)");
    drop.Bind(1, cursor).Run();
  }
  scrub(m);
  m.Exec("INSERT INTO main.rows SELECT * FROM temp.rows; DROP TABLE temp.rows");
  Statement log(m, "INSERT INTO main.log SELECT * FROM store.log WHERE seq > ?1");
  log.Bind(1, cursor).Run();
  Statement trim(m, "DELETE FROM main.log WHERE seq < ?1");
  trim.Bind(1, first).Run();
  return last;
}

int64_t LedgerCursor(const Connection& m) {
  Statement s(m, "SELECT coalesce(max(seq), 0) FROM main.log");
  s.Step();
  return s.Int(0);
}

const qz::sqlite::StoreKind& Ledger() {
  static const auto* kind = new qz::sqlite::StoreKind{
      0x51544C47, 1, "not a ledger", "a newer ledger", CreateLedger, /*shared=*/true, ScrubLedger, nullptr,
      UpdateLedger, LedgerCursor, "ledger rows 1"};
  return *kind;
}

std::string StorePath() { return qz::testing::SandboxDir() + "/state/store/ledger.db"; }

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Which file stands at path: its inode and its time of change, since a file made after another was removed may
// be given the same inode (a base made anew twice may stand where the first was).
struct FileId {
  ino_t ino = 0;
  int64_t changed = 0;
  bool operator==(const FileId&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FileId& id) { return out << id.ino << "@" << id.changed; }

FileId InodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// One writer's connection to the ledger and the writes the tests make.
class Writer {
 public:
  Writer() {
    std::string detail;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenOwnStore(StorePath(), Ledger(), &db_, &detail))
        << detail;
    EXPECT_FALSE(db_.ReadOnly());
  }

  // The accounts, each with an even share and `pad` bytes of padding.
  void Open(int pad) {
    db_.Exec("BEGIN IMMEDIATE");
    for (int id = 1; id <= kAccounts; ++id) {
      Statement s(db_, "INSERT INTO rows(id, balance, pad) VALUES(?1, ?2, zeroblob(?3))");
      s.Bind(1, id).Bind(2, kTotal / kAccounts).Bind(3, pad).Run();
      Log(id);
    }
    db_.Exec("COMMIT");
  }

  // Moves an amount between two accounts, their padding written anew (`pad` bytes).
  void Transfer(int from, int to, int64_t amount, int pad) {
    db_.Exec("BEGIN IMMEDIATE");
    Statement s(db_, "UPDATE rows SET balance = balance + ?2, pad = randomblob(?3) WHERE id = ?1");
    s.Bind(1, from).Bind(2, -amount).Bind(3, pad).Run();
    s.Reset();
    s.Bind(1, to).Bind(2, amount).Bind(3, pad).Run();
    Log(from);
    Log(to);
    db_.Exec("COMMIT");
  }

  // A row of its own, outside the ledger's accounts.
  void Put(int id, const std::string& pad) {
    db_.Exec("BEGIN IMMEDIATE");
    Statement s(db_, "INSERT OR REPLACE INTO rows(id, balance, pad) VALUES(?1, 0, CAST(?2 AS BLOB))");
    s.Bind(1, id).Bind(2, pad).Run();
    Log(id);
    db_.Exec("COMMIT");
  }

  Connection& db() { return db_; }

 private:
  void Log(int id) {
    Statement s(db_, "INSERT INTO log(id) VALUES(?1)");
    s.Bind(1, id).Run();
    Statement trim(db_, "DELETE FROM log WHERE seq <= ?1");
    trim.Bind(1, db_.LastInsertRowId() - kKept).Run();
  }

  Connection db_{ERROR_WRITE_FAULT};
};

// What a reader of the copy sees.
struct Seen {
  int64_t accounts = -1;
  int64_t total = -1;
  int64_t last = -1;  // the newest log entry
  bool intact = false;
};

Seen Read(const Connection& db, bool check = true) {
  Seen seen;
  Statement s(db, "SELECT (SELECT count(*) FROM rows WHERE id <= ?1), (SELECT coalesce(sum(balance), 0) FROM rows),"
                  " (SELECT coalesce(max(seq), 0) FROM log)");
  s.Bind(1, kAccounts);
  if (s.Step()) seen = Seen{s.Int(0), s.Int(1), s.Int(2), false};
  if (!check) return seen;
  Statement pages(db, "PRAGMA quick_check");
  seen.intact = pages.Step() && pages.Text(0) == "ok";
  return seen;
}

DWORD OpenCopy(Connection* db) {
  std::string detail;
  const DWORD rc = qz::sqlite::OpenStoreForReading(StorePath(), Ledger(), db, &detail);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), rc) << detail;
  return rc;
}

// The newest log entry a reader of the copy sees, opened anew.
int64_t LastPublished() {
  Connection db(ERROR_READ_FAULT);
  if (OpenCopy(&db) != ERROR_SUCCESS) return -1;
  return Read(db, false).last;
}

class PublishedCopy : public ::testing::Test {
 protected:
  void SetUp() override { publisher_.Attach(StorePath()); }

  DWORD Publish() {
    std::string detail;
    const DWORD rc = publisher_.PublishNow(&detail);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), rc) << detail;
    return rc;
  }

  int64_t LastWritten() {
    Statement s(writer_.db(), "SELECT max(seq) FROM log");
    s.Step();
    return s.Int(0);
  }

  Writer writer_;
  // Kept for the life of the process, as the stores' own are (it is published once more as the process ends).
  qz::sqlite::Publisher& publisher_ = *new qz::sqlite::Publisher(Ledger());
};

// Writers of two processes transfer between accounts and publishers of both publish, appending and now and then making a new base (the
// padding rewritten with every transfer makes the page file outgrow the base) or the mirror anew (the log
// trimmed past what the last publication took); a reader that opens the copy again whenever it changed never
// sees the ledger out of balance or a damaged page, and sees the last write once it is published.
TEST_F(PublishedCopy, AReaderNeverSeesATornStateWhileWritersAppendAndRebase) {
  writer_.Open(2000);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string base = StorePath() + qz::sqlite::kCopySuffix;
  const FileId first_base = InodeOf(base);

  // Another process writes and publishes too (under the publishing lock, on the page file this one appends to).
  const pid_t other = fork();
  ASSERT_LE(0, other);
  if (other == 0) {
    Writer writer;
    publisher_.Attach(StorePath());
    std::mt19937 random(11);
    int failed = 0;
    for (int i = 0; i < 300; ++i) {
      writer.Transfer(1 + static_cast<int>(random() % kAccounts), 1 + static_cast<int>(random() % kAccounts),
                      static_cast<int64_t>(random() % 50), i % 5 == 0 ? 2500 : 150);
      std::string detail;
      if (i % 3 == 0 && publisher_.PublishNow(&detail) != ERROR_SUCCESS) ++failed;
    }
    _exit(failed == 0 ? 0 : 1);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> states{0}, bad{0};
  std::string bad_detail;
  std::thread reader([&] {
    Connection db(ERROR_READ_FAULT);
    int64_t before = -1;
    while (!stop) {
      if (!db || db.Replaced()) {
        db.Close();
        std::string detail;
        if (qz::sqlite::OpenStoreForReading(StorePath(), Ledger(), &db, &detail) != ERROR_SUCCESS) continue;
      }
      const Seen seen = Read(db);
      if (seen.accounts != kAccounts || seen.total != kTotal || !seen.intact || seen.last < before) {
        if (bad++ == 0)
          bad_detail = std::to_string(seen.accounts) + " accounts, total " + std::to_string(seen.total) +
                       ", last " + std::to_string(seen.last) + " after " + std::to_string(before) +
                       (seen.intact ? "" : ", damaged");
      }
      if (seen.last != before) ++states;
      before = seen.last;
    }
  });
  std::thread publishing([&] {
    while (!stop) {
      std::string detail;
      if (publisher_.PublishNow(&detail) != ERROR_SUCCESS && bad++ == 0) bad_detail = "publication: " + detail;
    }
  });
  std::mt19937 random(7);
  for (int i = 0; i < 1500; ++i) {
    const int from = 1 + static_cast<int>(random() % kAccounts), to = 1 + static_cast<int>(random() % kAccounts);
    writer_.Transfer(from, to, static_cast<int64_t>(random() % 50), i % 7 == 0 ? 3000 : 200);
    if (i % 500 == 499) {
      // A burst past what the log keeps: the mirror is made anew from the store.
      for (int j = 0; j < kKept; ++j) writer_.Transfer(1, 2, 0, 16);
    }
  }
  EXPECT_EQ(0, qz::testing::WaitForExit(other, 60000)) << "the other process's writes and publications";
  const int64_t last = LastWritten();
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return LastPublished() == last; }, std::chrono::seconds(30)));
  stop = true;
  reader.join();
  publishing.join();
  EXPECT_EQ(0, bad.load()) << bad_detail;
  EXPECT_GT(states.load(), 2) << "the reader followed the publications";
  EXPECT_NE(first_base, InodeOf(base)) << "the page file outgrew the base and a new one was made";
}

// A change of a few rows in a store of megabytes costs its pages: the base stays, the page file grows by a few
// pages; only once the page file outgrew the base is a new base made (so the bytes written stay about twice the
// pages changed). The publisher's thread publishes within a second of the write.
TEST_F(PublishedCopy, APublicationCostsThePagesChangedNotTheStore) {
  writer_.Open(16 << 10);  // about 1 MB
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string base = StorePath() + qz::sqlite::kCopySuffix, pages = StorePath() + qz::sqlite::kPagesSuffix;
  const FileId first_base = InodeOf(base);
  const off_t base_size = SizeOf(base);
  ASSERT_GT(base_size, 1 << 20);
  for (int i = 0; i < 10; ++i) {
    const off_t before = SizeOf(pages);
    writer_.Transfer(1 + i, 2 + i, 5, 16 << 10);  // two rows, their padding anew
    publisher_.Changed();
    const int64_t last = LastWritten();
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return LastPublished() == last; }, std::chrono::seconds(3)))
        << "published within a second (and what a busy machine adds)";
    EXPECT_EQ(first_base, InodeOf(base));
    // Each row's 16 KB of padding on its own pages, a few pages of the tables and the log besides.
    EXPECT_LT(SizeOf(pages) - before, 2 * (16 << 10) + 16 * 4112) << i;
  }
  // A new base is made by the publication whose commit takes the page file past the base's size, not before.
  off_t before = 0;
  for (int round = 0; InodeOf(base) == first_base; ++round) {
    ASSERT_LT(round, 100);
    before = SizeOf(pages);
    EXPECT_LE(before, SizeOf(base));
    writer_.Transfer(3, 4, 1, 256 << 10);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  }
  EXPECT_GT(before + 2 * (256 << 10) + 16 * 4112, base_size);
  EXPECT_LT(SizeOf(pages), 1024) << "a page file for the new base";
  Connection db(ERROR_READ_FAULT);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenCopy(&db));
  const Seen seen = Read(db);
  EXPECT_EQ(kTotal, seen.total);
  EXPECT_EQ(LastWritten(), seen.last);
  EXPECT_TRUE(seen.intact);
}

// What a killed publisher (or one whose disk filled) leaves at the end of the page file, past its last whole
// commit, is not read: the reader sees the publication before; the next publication goes on from that commit.
TEST_F(PublishedCopy, APageFileWrittenPartlyIsReadUpToItsLastWholeCommit) {
  writer_.Open(4000);  // a base of some size: the commits below do not outgrow it
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string pages = StorePath() + qz::sqlite::kPagesSuffix;
  struct Case {
    const char* what;
    std::function<void(const std::string& bytes, off_t committed)> damage;
  };
  auto cut_to = [&](off_t size) { ASSERT_EQ(0, ::truncate(pages.c_str(), size)); };
  auto flip = [&](off_t at) {
    const int fd = ::open(pages.c_str(), O_RDWR);
    ASSERT_LE(0, fd);
    char c = 0;
    ASSERT_EQ(1, ::pread(fd, &c, 1, at));
    c = static_cast<char>(c ^ 0x5A);
    ASSERT_EQ(1, ::pwrite(fd, &c, 1, at));
    ::close(fd);
  };
  const Case cases[] = {
      {"the commit's last frame cut in its page", [&](const std::string& b, off_t) { cut_to(static_cast<off_t>(b.size()) - 100); }},
      {"the commit's last frame missing", [&](const std::string& b, off_t) { cut_to(static_cast<off_t>(b.size()) - 4112); }},
      {"a byte of the commit's first frame changed", [&](const std::string&, off_t committed) { flip(committed + 40); }},
      {"the commit's frames and garbage after them", [&](const std::string& b, off_t) {
         const int fd = ::open(pages.c_str(), O_WRONLY | O_APPEND);
         ASSERT_LE(0, fd);
         const std::string garbage(6000, 'g');
         ASSERT_EQ(static_cast<ssize_t>(garbage.size()), ::write(fd, garbage.data(), garbage.size()));
         ::close(fd);
         (void)b;
       }},
  };
  for (const Case& c : cases) {
    const int64_t published = LastWritten();
    const off_t committed = SizeOf(pages);
    writer_.Transfer(1, 2, 10, 9000);  // several pages of padding: a commit of several frames
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
    ASSERT_GT(SizeOf(pages), committed + 3 * 4112) << c.what;
    const bool garbage_after = std::string(c.what).find("garbage") != std::string::npos;
    c.damage(Bytes(pages), committed);
    Connection db(ERROR_READ_FAULT);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenCopy(&db)) << c.what;
    const Seen seen = Read(db);
    EXPECT_EQ(garbage_after ? LastWritten() : published, seen.last) << c.what;
    EXPECT_EQ(kTotal, seen.total) << c.what;
    EXPECT_TRUE(seen.intact) << c.what;
    // The next publication cuts off what follows the last whole commit and appends after it.
    writer_.Transfer(3, 4, 10, 100);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
    EXPECT_TRUE(db.Replaced()) << c.what;
    EXPECT_EQ(LastWritten(), LastPublished()) << c.what;
  }
}

// Neither the base nor the page file holds a byte of a row the scrub takes out, whether it came with the whole
// copy or with an update, nor of one that became a secret after it was published (secure delete: no free page
// keeps it).
TEST_F(PublishedCopy, NothingTheScrubTakesOutReachesTheCopy) {
  writer_.Open(100);
  writer_.Put(1000, "secret-in-the-first-copy");
  writer_.Put(1001, "public-then-secret");
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  writer_.Put(1002, "secret-brought-by-an-update");
  writer_.Put(1001, "secret-replacing-a-public-row");
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string copy = Bytes(StorePath() + qz::sqlite::kCopySuffix) + Bytes(StorePath() + qz::sqlite::kPagesSuffix);
  for (const char* secret : {"secret-in-the-first-copy", "secret-brought-by-an-update", "secret-replacing"})
    EXPECT_EQ(std::string::npos, copy.find(secret)) << secret;
  Connection db(ERROR_READ_FAULT);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenCopy(&db));
  Statement s(db, "SELECT count(*) FROM rows WHERE id >= 1000");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(0, s.Int(0));
}

// A mirror scrubbed by rules other than the kind's (ones before a rule was added, named otherwise or, from before
// the mirror named its rules, not at all) may hold what the rules now take out, where no change of the store will
// bring its row again: the next publication makes the mirror anew and a new base from it, and neither the copy's
// files nor an operator's reading of it hold that row.
TEST_F(PublishedCopy, AMirrorScrubbedByOtherRulesIsMadeAnew) {
  writer_.Open(100);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string base = StorePath() + qz::sqlite::kCopySuffix, pages = StorePath() + qz::sqlite::kPagesSuffix;
  struct Case {
    const char* what;
    const char* state;  // run on the mirror's state
  };
  const Case cases[] = {
      {"other rules", "UPDATE copy_state SET scrub = 'ledger rows 0'"},
      {"a state that names no rules",
       "CREATE TABLE earlier AS SELECT cursor, cookie, version, generation, store, boot, published FROM copy_state;"
       " DROP TABLE copy_state; ALTER TABLE earlier RENAME TO copy_state"},
  };
  for (const Case& c : cases) {
    {
      // What the earlier rules let through, in the mirror (its log, as a publication leaves what it wrote).
      Connection m(ERROR_WRITE_FAULT);
      ASSERT_EQ(SQLITE_OK, m.Open(StorePath() + qz::sqlite::kMirrorSuffix, SQLITE_OPEN_READWRITE)) << c.what;
      sqlite3_db_config(m.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      m.Exec("BEGIN IMMEDIATE");
      m.Exec("INSERT OR REPLACE INTO rows(id, balance, pad) VALUES(3000, 0, CAST('secret-of-the-earlier-rules' AS BLOB))");
      m.Exec(c.state);
      m.Exec("COMMIT");
    }
    const FileId before = InodeOf(base);
    writer_.Transfer(1, 2, 3, 100);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish()) << c.what;
    EXPECT_NE(before, InodeOf(base)) << c.what;
    EXPECT_EQ(std::string::npos, (Bytes(base) + Bytes(pages)).find("secret-of-the-earlier")) << c.what;
    Connection db(ERROR_READ_FAULT);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenCopy(&db)) << c.what;
    Statement s(db, "SELECT count(*) FROM rows WHERE id = 3000");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(0, s.Int(0)) << c.what;
    EXPECT_EQ(LastWritten(), Read(db).last) << c.what;
    // And the publications after it extend that base again.
    writer_.Transfer(2, 1, 3, 100);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish()) << c.what;
    EXPECT_EQ(LastWritten(), LastPublished()) << c.what;
  }
}

// Publishers of two processes take turns (two publishers of this one stand for them: each keeps what it saw of the
// page file to itself): neither reads again the frames the other's publication left, whatever the page file's
// size, and what they publish together is read whole.
TEST_F(PublishedCopy, APublicationAfterAnotherProcesssReadsNoFrameAgain) {
  writer_.Open(16000);  // a base of some size: the commits below do not outgrow it
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  auto& other = *new qz::sqlite::Publisher(Ledger());  // kept for the life of the process, as the fixture's
  other.Attach(StorePath());
  const std::string base = StorePath() + qz::sqlite::kCopySuffix, pages = StorePath() + qz::sqlite::kPagesSuffix;
  const FileId first_base = InodeOf(base);
  for (int i = 0; i < 12; ++i) {
    const uint64_t scanned = qz::sqlite::PageFileBytesScanned();
    const off_t size = SizeOf(pages);
    writer_.Transfer(1 + i % kAccounts, 2 + i % kAccounts, 1, 3000);
    std::string detail;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), (i % 2 == 0 ? other : publisher_).PublishNow(&detail)) << detail;
    ASSERT_GT(SizeOf(pages), size) << i;
    EXPECT_EQ(scanned, qz::sqlite::PageFileBytesScanned()) << "publication " << i << " read the page file of "
                                                           << size << " bytes again";
  }
  EXPECT_EQ(first_base, InodeOf(base));
  Connection db(ERROR_READ_FAULT);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenCopy(&db));
  const Seen seen = Read(db);
  EXPECT_EQ(LastWritten(), seen.last);
  EXPECT_EQ(kTotal, seen.total);
  EXPECT_TRUE(seen.intact);
}

// An operator may open the base and the page file and lock them every way its descriptors allow: the writers'
// publications, appending and making a new base, go on as before.
TEST_F(PublishedCopy, AnOperatorsLocksOnTheCopyStallNoPublication) {
  writer_.Open(4000);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string base = StorePath() + qz::sqlite::kCopySuffix, pages = StorePath() + qz::sqlite::kPagesSuffix;
  std::vector<int> held;
  for (const std::string& path : {base, pages}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_LE(0, fd) << path;
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << path;
    const int other = ::open(path.c_str(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(0, ::fcntl(other, F_OFD_SETLK, &lock)) << path;
    held.push_back(fd);
    held.push_back(other);
  }
  const FileId first_base = InodeOf(base);
  auto done = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200 && InodeOf(base) == first_base; ++i) {
      writer_.Transfer(1 + i % kAccounts, 1 + (i + 1) % kAccounts, 1, 4000);
      if (Publish() != ERROR_SUCCESS) return false;
    }
    return true;
  });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60))) << "a publication waited";
  EXPECT_TRUE(done.get());
  EXPECT_NE(first_base, InodeOf(base));
  EXPECT_EQ(LastWritten(), LastPublished());
  for (int fd : held) ::close(fd);
}

// What a publisher killed between its steps, or the release before (which puts a whole copy at the base's name),
// leaves is read as a consistent older state, and the next publication brings the copy up to date.
TEST_F(PublishedCopy, WhatAKilledPublisherOrTheReleaseBeforeLeftIsMadeWholeAgain) {
  writer_.Open(100);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish());
  const std::string base = StorePath() + qz::sqlite::kCopySuffix, pages = StorePath() + qz::sqlite::kPagesSuffix,
                    mirror = StorePath() + qz::sqlite::kMirrorSuffix;
  struct Case {
    const char* what;
    std::function<void()> leave;
    bool older;  // the reader sees the publication before the last write
  };
  const Case cases[] = {
      {"the page file gone (killed before it was made beside a new base)", [&] { ::unlink(pages.c_str()); }, true},
      {"a whole copy at the base's name (the release before)",
       [&] {
         const std::string plain = base + ".plain";
         Statement s(writer_.db(), "VACUUM INTO ?1");
         s.Bind(1, plain).Run();
         // Read as a plain file (the header's write and read versions), as that release wrote it.
         const int fd = ::open(plain.c_str(), O_WRONLY);
         ASSERT_LE(0, fd);
         const char plain_file[2] = {1, 1};
         ASSERT_EQ(2, ::pwrite(fd, plain_file, 2, 18));
         ::close(fd);
         ASSERT_EQ(0, ::chmod(plain.c_str(), 0640));
         ASSERT_EQ(0, ::rename(plain.c_str(), base.c_str()));
       },
       false},
      {"the mirror gone", [&] { ::unlink(mirror.c_str()); }, true},
      {"the mirror damaged", [&] {
         const int fd = ::open(mirror.c_str(), O_WRONLY);
         ASSERT_LE(0, fd);
         const std::string junk(8192, 'j');
         ASSERT_EQ(8192, ::pwrite(fd, junk.data(), junk.size(), 0));
         ::close(fd);
       }, true},
  };
  for (const Case& c : cases) {
    const int64_t published = LastWritten();
    writer_.Transfer(5, 6, 7, 300);
    c.leave();
    EXPECT_EQ(c.older ? published : LastWritten(), LastPublished()) << c.what;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish()) << c.what;
    writer_.Transfer(6, 5, 7, 300);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Publish()) << c.what;
    Connection db(ERROR_READ_FAULT);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenCopy(&db)) << c.what;
    const Seen seen = Read(db);
    EXPECT_EQ(LastWritten(), seen.last) << c.what;
    EXPECT_EQ(kTotal, seen.total) << c.what;
    EXPECT_TRUE(seen.intact) << c.what;
  }
}

}  // namespace
