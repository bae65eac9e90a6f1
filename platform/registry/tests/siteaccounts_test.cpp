// The store as each account of a site meets it: root and the service account write it, everybody of the site's
// group reads it (with its write-ahead log's index there or not) and waits for its changes, a local user outside
// the group gets nothing; no member can write a setting, shrink the change word or make a file beside the store.
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "testing/heldlocks.h"
#include "testing/runas.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The accounts of a site, as bare ids (the test is root).
constexpr gid_t kSiteGroup = 47400;
constexpr uid_t kServiceAccount = 47401;
constexpr uid_t kRenderingAccount = 47402;
constexpr uid_t kOperator = 47403;
constexpr uid_t kStranger = 47404;  // a local user outside the group

constexpr char kKey[] = "SOFTWARE\\Site Test";

// The account of uid: the site's accounts and the operator are members of the site's group, the stranger of none.
qz::testing::RunAs Account(uid_t uid) {
  const gid_t primary = uid == kStranger || uid == kOperator ? static_cast<gid_t>(uid) : kSiteGroup;
  return qz::testing::RunAs{uid, primary, uid == kStranger ? std::vector<gid_t>{} : std::vector<gid_t>{kSiteGroup}};
}

// A program of build/bin (or a tool given by its path) run as uid (Account). Started before the test waits for it.
class As {
 public:
  As(uid_t uid, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {program[0] == '/' ? program : qz::testing::BinDir() + "/" + program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const qz::testing::RunAs account = Account(uid);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot inspect a changed account
      if (!account.Take()) _exit(70);
      execv(argv[0], argv.data());
      _exit(71);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~As() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  As(const As&) = delete;
  As& operator=(const As&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until what it wrote holds text.
  bool WaitForOutput(const std::string& text) {
    return qz::testing::WaitUntil([&] {
      Drain(10);
      return output_.find(text) != std::string::npos;
    }, std::chrono::seconds(20));
  }
  // Its exit status once it ended within `within` (128 + signal when killed); -1 when it is still running.
  int Wait(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    if (status_ >= 0 || pid_ <= 0) return status_;
    int status = 0;
    if (!qz::testing::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, within)) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Drain(0);
    return status_;
  }
  const std::string& output() const { return output_; }

 private:
  void Drain(int ms) {
    pollfd p{out_, POLLIN, 0};
    char buf[512];
    while (poll(&p, 1, ms) > 0) {
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
      ms = 0;
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

struct Ran {
  int status;
  std::string output;
};
Ran RunAs(uid_t uid, const std::string& program, const std::vector<std::string>& args) {
  As p(uid, program, args);
  const int status = p.Wait();
  return {status, p.output()};
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

// The permissions of the mapping of `file` in the process's address space ("r--s", "rw-s"), empty for none.
std::string MappingOf(pid_t pid, const std::string& file) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() > file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) {
      std::istringstream fields(line);
      std::string range, perms;
      fields >> range >> perms;
      return perms;
    }
  }
  return {};
}

// The state directory as the package leaves it: the service account's and the group's, its store made by root.
class SiteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as the site's accounts";
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
    dir_ = qz::testing::SandboxDir() + "/site";
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0770));
    ASSERT_EQ(0, chmod(dir_.c_str(), 0770));
    ASSERT_EQ(0, chown(dir_.c_str(), kServiceAccount, kSiteGroup));
    setenv("QZ_REGISTRY", Store().c_str(), 1);
  }

  std::string Store() const { return dir_ + "/registry.db"; }

  // Root's first write, in a process of its own that ends (this process keeps no connection open).
  void RootWrites(DWORD value) {
    const pid_t child = fork();
    if (child == 0) {
      HKEY k = nullptr;
      const bool ok =
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, qz::ToUtf16(kKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr) == ERROR_SUCCESS &&
          qz::RegWriteDword(k, u"v", value) == ERROR_SUCCESS;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));
  }

  // Copies the store's write-ahead log into its file and removes the log, its index and the readers' copy (no
  // writer holds the store).
  void RemoveTheLog() {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    std::remove((Store() + "-wal").c_str());
    std::remove((Store() + "-shm").c_str());
    std::remove((Store() + "-read").c_str());
  }

  std::string dir_;
};

TEST_F(SiteStore, RootsNewStoreIsTheServiceAccountsAndOnlyRootAndItWriteIt) {
  RootWrites(7);
  // The store, its change word and the copy its readers read are the group's to read; the files SQLite locks
  // (the log and its index) are the writers' alone.
  for (const char* suffix : {"", "-notify", "-read", "-wal", "-shm"}) {
    const struct stat st = StatOf(Store() + suffix);
    EXPECT_EQ(kServiceAccount, st.st_uid) << suffix;
    EXPECT_EQ(kSiteGroup, st.st_gid) << suffix;
    EXPECT_EQ(suffix[0] && suffix[1] != 'n' && suffix[1] != 'r' ? 0600u : 0640u, st.st_mode & 07777) << suffix;
  }
  struct Case {
    uid_t uid;
    const char* who;
    int put;  // the registry's answer to a write
    bool reads;
  };
  const Case cases[] = {
      {kServiceAccount, "service account", ERROR_SUCCESS, true},
      {kRenderingAccount, "rendering account", ERROR_ACCESS_DENIED, true},
      {kOperator, "operator", ERROR_ACCESS_DENIED, true},
  };
  DWORD expected = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const Ran put = RunAs(c.uid, "qzregstress", {"put", kKey, "v", std::to_string(100 + c.uid % 100)});
    EXPECT_EQ(c.put, put.status) << put.output;
    if (c.put == ERROR_SUCCESS) expected = 100 + c.uid % 100;
    if (c.put == ERROR_ACCESS_DENIED) {
      EXPECT_NE(std::string::npos, put.output.find("as root, sudo " + std::filesystem::canonical(qz::testing::BinDir()).string() + "/qzreg")) << put.output;
    }
    const Ran get = RunAs(c.uid, "qzregstress", {"get", kKey, "v"});
    EXPECT_EQ(0, get.status) << get.output;
    EXPECT_EQ(std::to_string(expected) + "\n", get.output);
  }
  // A local user outside the group reads nothing and writes nothing.
  EXPECT_NE(0, RunAs(kStranger, "qzregstress", {"get", kKey, "v"}).status);
  EXPECT_NE(0, RunAs(kStranger, "qzregstress", {"put", kKey, "v", "9"}).status);
  EXPECT_EQ("101\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);
}

TEST_F(SiteStore, AMemberReadsWithTheLogsIndexThereOrNotAndMakesNoFile) {
  RootWrites(7);
  EXPECT_EQ("7\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);
  // Without the log, its index and the copy (its writes copied into the file, and the files removed, as the
  // previous release's last connection left it), a member reads the file as it is and makes none of them.
  RemoveTheLog();
  const Ran read = RunAs(kOperator, "qzregstress", {"get", kKey, "v"});
  EXPECT_EQ(0, read.status) << read.output;
  EXPECT_EQ("7\n", read.output);
  struct stat st {};
  EXPECT_NE(0, lstat((Store() + "-wal").c_str(), &st));
  EXPECT_NE(0, lstat((Store() + "-shm").c_str(), &st));
  EXPECT_NE(0, lstat((Store() + "-read").c_str(), &st));
  // The service account's next write makes them its own, and the member reads the copy it publishes.
  EXPECT_EQ(0, RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "8"}).status);
  EXPECT_EQ(kServiceAccount, StatOf(Store() + "-shm").st_uid);
  EXPECT_EQ(kServiceAccount, StatOf(Store() + "-read").st_uid);
  EXPECT_EQ("8\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);

}

// A file a member made at the name of the store or its log (while there was none) is never taken as the site's,
// by a writer or a reader.
TEST_F(SiteStore, AStoreOrALogAMemberPlantedIsNeverUsed) {
  auto plant = [](const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, fchown(fd, kOperator, kOperator));
    ASSERT_EQ(0, fchmod(fd, 0666));
    close(fd);
  };
  plant(Store());
  for (uid_t uid : {kServiceAccount, kRenderingAccount}) {
    const Ran refused = RunAs(uid, "qzregstress", {"put", kKey, "v", "9"});
    EXPECT_EQ(ERROR_ACCESS_DENIED, refused.status) << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find("belongs to another account")) << refused.output;
  }
  EXPECT_EQ(ERROR_ACCESS_DENIED, RunAs(0, "qzregstress", {"put", kKey, "v", "9"}).status) << "root refuses it too";
  EXPECT_EQ(kOperator, StatOf(Store()).st_uid) << "left as it is for root to look at";
  EXPECT_EQ(0666u, StatOf(Store()).st_mode & 07777);

  ASSERT_EQ(0, unlink(Store().c_str()));
  RootWrites(7);
  RemoveTheLog();
  plant(Store() + "-wal");
  const Ran refused = RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "9"});
  EXPECT_EQ(ERROR_ACCESS_DENIED, refused.status) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("belongs to another account")) << refused.output;
}

TEST_F(SiteStore, AMembersWriteOfWhoServesIsRefusedAndAStoreTheGroupCouldWriteIsNotTrusted) {
  RootWrites(7);
  const std::string calls = "HKLM\\SOFTWARE\\Ventry Networks\\Remote Calls";
  const Ran add = RunAs(kOperator, "qzreg", {"add", calls, "/v", "SiteAccounts", "/t", "REG_MULTI_SZ", "/d", "operator", "/f"});
  EXPECT_EQ(1, add.status) << add.output;
  EXPECT_NE(std::string::npos, add.output.find("as root, sudo " + std::filesystem::canonical(qz::testing::BinDir()).string() + "/qzreg")) << add.output;
  EXPECT_NE(0, RunAs(kOperator, "qzreg", {"query", calls}).status) << "nothing was written";

  std::string why;
  EXPECT_TRUE(qz::RegistryStoreTrusted(&why)) << why;
  // A store of the previous release (the group may write it, its log and its change word): not trusted with who
  // serves until its owner opens it, which mends every file.
  for (const char* suffix : {"", "-wal", "-shm", "-notify"}) ASSERT_EQ(0, chmod((Store() + suffix).c_str(), 0660));
  EXPECT_FALSE(qz::RegistryStoreTrusted(&why));
  EXPECT_NE(std::string::npos, why.find("0660")) << why;
  EXPECT_EQ(0, RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "8"}).status);
  for (const char* suffix : {"", "-notify"}) EXPECT_EQ(0640u, StatOf(Store() + suffix).st_mode & 07777) << suffix;
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_EQ(0600u, StatOf(Store() + suffix).st_mode & 07777) << suffix;
  EXPECT_TRUE(qz::RegistryStoreTrusted(&why)) << why;
  // A store a member owns is not the site's.
  ASSERT_EQ(0, chown(Store().c_str(), kOperator, kSiteGroup));
  EXPECT_FALSE(qz::RegistryStoreTrusted(&why));
  EXPECT_NE(std::string::npos, why.find("another account")) << why;
}

TEST_F(SiteStore, ReadersWaitOnTheChangeWordReadOnlyAndNoMemberCanShrinkIt) {
  RootWrites(7);
  const std::string word = Store() + "-notify";
  As member(kOperator, "qzregstress", {"wait", kKey, "20000"});
  As service(kServiceAccount, "qzregstress", {"wait", kKey, "20000"});
  ASSERT_TRUE(member.WaitForOutput("armed")) << member.output();
  ASSERT_TRUE(service.WaitForOutput("armed")) << service.output();
  EXPECT_EQ("r--s", MappingOf(member.pid(), "registry.db-notify"));
  EXPECT_EQ("rw-s", MappingOf(service.pid(), "registry.db-notify"));

  const Ran truncate = RunAs(kOperator, "/usr/bin/truncate", {"-s", "0", word});
  EXPECT_NE(0, truncate.status) << truncate.output;
  EXPECT_EQ(4096, StatOf(word).st_size);

  // One write wakes both.
  EXPECT_EQ(0, RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "8"}).status);
  EXPECT_EQ(0, member.Wait());
  EXPECT_EQ(0, service.Wait());
}

// SQLite's writers take a lock on a byte of the log's index (its write lock, byte 120) and wait while anybody
// holds a lock on it: a reader that may open the index can stop every writer. As the previous release left it
// (the index readable by the group), a member's read lock on that byte keeps the service account's write
// waiting until the member lets go.
TEST_F(SiteStore, AMembersLockOnAnIndexTheGroupCouldReadStallsTheWriters) {
  RootWrites(7);
  ASSERT_EQ(0, chmod((Store() + "-shm").c_str(), 0640));
  qz::testing::HeldLocks member(Account(kOperator), {Store() + "-shm"}, 120, 1);
  ASSERT_EQ("L", member.Taken());
  As put(kServiceAccount, "qzregstress", {"put", kKey, "v", "8"});
  EXPECT_EQ(-1, put.Wait(std::chrono::seconds(2))) << "written while the member held the lock: " << put.output();
  member.Release();
  EXPECT_EQ(0, put.Wait()) << put.output();
  // The write made the index the writers' alone again.
  EXPECT_EQ(0600u, StatOf(Store() + "-shm").st_mode & 07777);
}

// Only root and the service account open the files SQLite locks; every other account's locks on what it may open
// (the store, the readers' copy, the change word) stop no write, and the readers still see each write at once and
// hear of it.
TEST_F(SiteStore, NoLockOfAnotherAccountStopsAWriteAndItsReadersSeeTheWrite) {
  RootWrites(7);
  const std::vector<std::string> files = {Store(), Store() + "-read", Store() + "-notify", Store() + "-wal",
                                          Store() + "-shm"};
  struct Case {
    uid_t uid;
    const char* who;
    const char* taken;  // per file (HeldLocks::Taken)
  };
  const Case cases[] = {
      {kRenderingAccount, "rendering account", "LLLxx"},
      {kOperator, "operator", "LLLxx"},
      {kStranger, "local user", "xxxxx"},
  };
  std::vector<std::unique_ptr<qz::testing::HeldLocks>> held;
  for (const Case& c : cases) {
    held.push_back(std::make_unique<qz::testing::HeldLocks>(Account(c.uid), files));
    EXPECT_EQ(c.taken, held.back()->Taken()) << c.who;
  }
  DWORD value = 20;
  for (uid_t writer : {uid_t{0}, kServiceAccount}) {
    SCOPED_TRACE(writer);
    As member(kOperator, "qzregstress", {"wait", kKey, "20000"});
    ASSERT_TRUE(member.WaitForOutput("armed")) << member.output();
    // Well within the busy time-out (30 s) that a lock in its way would have it wait out.
    As put(writer, "qzregstress", {"put", kKey, "v", std::to_string(++value)});
    EXPECT_EQ(0, put.Wait(std::chrono::seconds(10))) << put.output();
    EXPECT_EQ(0, member.Wait()) << "the member heard of the write";
    for (uid_t reader : {kOperator, kRenderingAccount}) {
      const Ran get = RunAs(reader, "qzregstress", {"get", kKey, "v"});
      EXPECT_EQ(std::to_string(value) + "\n", get.output) << reader;
    }
  }
}

TEST_F(SiteStore, AChangeWordAnotherAccountCouldShrinkIsNeverMapped) {
  RootWrites(7);
  const std::string word = Store() + "-notify";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    uid_t holder;
  };
  const Case cases[] = {
      {"a member's file at its name", kOperator, 0666, kServiceAccount},
      {"the group may write it", kServiceAccount, 0660, kOperator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, unlink(word.c_str()));
    const int fd = open(word.c_str(), O_CREAT | O_EXCL | O_RDWR, c.mode);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ftruncate(fd, 4096));
    ASSERT_EQ(0, fchown(fd, c.owner, kSiteGroup));
    ASSERT_EQ(0, fchmod(fd, c.mode));
    close(fd);
    As holder(c.holder, "qzregstress", {"wait", kKey, "20000"});
    ASSERT_TRUE(holder.WaitForOutput("armed")) << holder.output();
    EXPECT_EQ("", MappingOf(holder.pid(), "registry.db-notify"));
    EXPECT_NE(std::string::npos, holder.output().find("change word refused")) << holder.output();
    ASSERT_EQ(0, truncate(word.c_str(), 0));
    // Still notified (within the watcher's bounded wait), never ended by the shrunk file.
    EXPECT_EQ(0, RunAs(0, "qzregstress", {"put", kKey, "v", "8"}).status);
    EXPECT_EQ(0, holder.Wait());
  }
}

}  // namespace
