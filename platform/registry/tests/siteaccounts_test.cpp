// The store as each account of a site meets it: root and every site account (the service account, the rendering
// service's account) write it directly; an operator (of the site's group, not of the site-account group) reads the
// copy the writers publish, without its secrets, within a second of each write, and waits for its changes; a local
// user outside the group gets nothing. Nobody but the site's accounts can make a name beside the store, and what
// stands there that they did not make is set aside.
#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "testing/siteaccounts.h"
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
#include <dirent.h>
#include <set>
#include <sys/mount.h>
#include <sched.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/statvfs.h>

namespace {

// The accounts of a site (testing/siteaccounts.h; the test is root). The site's group holds the site's accounts
// and the operators; the site-account group the site's accounts alone.
using namespace qz::testing::site_accounts;

constexpr char kKey[] = "SOFTWARE\\Site Test";

// A program of build/bin (or a tool given by its path) run as uid (SiteRunAs). Started before the test waits for it.
class As {
 public:
  As(uid_t uid, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {program[0] == '/' ? program : qz::testing::BinDir() + "/" + program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const qz::testing::RunAs account = SiteRunAs(uid);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot inspect a changed account
      if (!account.Take()) _exit(70);
      execv(argv[0], argv.data());
      _exit(71);
    }
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~As() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  As(const As&) = delete;
  As& operator=(const As&) = delete;

  pid_t pid() const { return pid_; }
  // Writes a line to its standard input; EndInput closes it.
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(in_, text.data(), text.size()));
  }
  void EndInput() {
    close(in_);
    in_ = -1;
  }
  // Waits until what it wrote holds text, for at most `within`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds within) {
    return qz::testing::WaitUntil([&] {
      Drain(10);
      return output_.find(text) != std::string::npos;
    }, within);
  }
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
  int in_ = -1;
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

// The state directory as the package leaves it (1770, the service account's, of the site's group); the store
// directory in it is made by the first writer (root's, here).
class SiteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as the site's accounts";
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
    dir_ = qz::testing::SandboxDir() + "/site";
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0770));
    ASSERT_EQ(0, chown(dir_.c_str(), kServiceAccount, kSiteGroup));
    ASSERT_EQ(0, chmod(dir_.c_str(), 01770));
    setenv("QZ_REGISTRY", Store().c_str(), 1);
  }

  const qz::testing::ScopedSiteAccounts site_;

  std::string StoreDir() const { return dir_ + "/store"; }
  std::string Store() const { return StoreDir() + "/registry.db"; }

  // Root's first write, in a process of its own that ends (this process keeps no connection open).
  void RootWrites(DWORD value) {
    const pid_t child = fork();
    if (child == 0) {
      HKEY k = nullptr;
      const bool ok =
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, qz::ToUtf16(kKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr) == ERROR_SUCCESS &&
          qz::RegWriteDword(k, u"v", value) == ERROR_SUCCESS;
      std::exit(ok ? 0 : 1);  // exit, not _exit: the copy is published as the process ends
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));
  }

  // Copies the store's write-ahead log into its file and removes the log and its index, as the last connection
  // of a store that no process holds any more leaves it.
  void CloseTheStore() {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    std::remove((Store() + "-wal").c_str());
    std::remove((Store() + "-shm").c_str());
  }

  // The names in the store directory.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    if (DIR* d = opendir(StoreDir().c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  size_t SetAsideCount() const {
    size_t n = 0;
    for (const std::string& name : Entries()) n += name.rfind(".set-aside-", 0) == 0;
    return n;
  }

  std::string dir_;
};

TEST_F(SiteStore, EverySiteAccountWritesTheStoreAnOperatorReadsTheCopyAndALocalUserNothing) {
  RootWrites(7);
  // The store directory is made for the site's accounts alone; the files they write are theirs together, and
  // the copy is the site's group's to read.
  const struct stat dir = StatOf(StoreDir());
  EXPECT_EQ(kServiceAccount, dir.st_uid);
  EXPECT_EQ(kSiteAccountGroup, dir.st_gid);
  EXPECT_EQ(02775u, dir.st_mode & 07777);
  struct File {
    const char* suffix;
    gid_t group;
    mode_t mode;
  };
  for (const File& f : {File{"", kSiteAccountGroup, 0660}, File{"-wal", kSiteAccountGroup, 0660},
                        File{"-shm", kSiteAccountGroup, 0660}, File{"-publish", kSiteAccountGroup, 0660},
                        File{"-notify", kSiteAccountGroup, 0664}, File{"-read", kSiteGroup, 0640},
                        File{"-read-pages", kSiteAccountGroup, 0664}, File{"-mirror", kSiteAccountGroup, 0660},
                        File{"-mirror-wal", kSiteAccountGroup, 0660}, File{"-mirror-shm", kSiteAccountGroup, 0660}}) {
    const struct stat st = StatOf(Store() + f.suffix);
    EXPECT_EQ(f.group, st.st_gid) << f.suffix;
    EXPECT_EQ(f.mode, st.st_mode & 07777) << f.suffix;
  }
  struct Case {
    uid_t uid;
    const char* who;
    int put;  // the registry's answer to a write
  };
  const Case cases[] = {
      {kServiceAccount, "service account", ERROR_SUCCESS},
      {kRenderingAccount, "rendering account (its restart counters, the producer's usage)", ERROR_SUCCESS},
      {0, "root", ERROR_SUCCESS},
      {kOperator, "operator", ERROR_ACCESS_DENIED},
  };
  DWORD expected = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const DWORD value = 100 + c.uid % 100;
    const Ran put = RunAs(c.uid, "qzregstress", {"put", kKey, "v", std::to_string(value)});
    EXPECT_EQ(c.put, put.status) << put.output;
    if (c.put == ERROR_SUCCESS) expected = value;
    if (c.put == ERROR_ACCESS_DENIED) {
      EXPECT_NE(std::string::npos, put.output.find("as root, sudo " + std::filesystem::canonical(qz::testing::BinDir()).string() + "/qzreg")) << put.output;
    }
    for (uid_t reader : {kServiceAccount, kRenderingAccount, kOperator}) {
      const Ran get = RunAs(reader, "qzregstress", {"get", kKey, "v"});
      EXPECT_EQ(0, get.status) << reader << ": " << get.output;
      EXPECT_EQ(std::to_string(expected) + "\n", get.output) << reader;
    }
  }
  // An operator cannot open the store's files nor the mirror the copy is made from; it reads the copy.
  for (const char* suffix : {"", "-wal", "-shm", "-mirror", "-mirror-wal"}) {
    EXPECT_NE(0, RunAs(kOperator, "/bin/cat", {Store() + suffix}).status) << suffix;
  }
  EXPECT_EQ(0, RunAs(kOperator, "/bin/cat", {Store() + "-read"}).status);
  EXPECT_EQ(0, RunAs(kOperator, "/bin/cat", {Store() + "-read-pages"}).status);
  // A local user outside the group reads nothing and writes nothing.
  EXPECT_NE(0, RunAs(kStranger, "qzregstress", {"get", kKey, "v"}).status);
  EXPECT_NE(0, RunAs(kStranger, "qzregstress", {"put", kKey, "v", "9"}).status);
}

// Nobody but the site's accounts makes a name in the store directory; a name of the store that stands there made
// by another account (moved in from the earlier release's directory, where the group's members could make names)
// is set aside, and a store directory somebody else may write to is refused with a record naming it.
TEST_F(SiteStore, NamesBesideTheStoreAreTheSitesAndAStoreDirectoryOthersCanWriteIsRefused) {
  RootWrites(7);
  for (const char* suffix : {"-wal", "-shm", "-journal", "-read", "-read.new", "-publish", "-notify"}) {
    const Ran touch = RunAs(kOperator, "/usr/bin/touch", {Store() + suffix + "x"});
    EXPECT_NE(0, touch.status) << "an operator made " << suffix << "x";
  }
  // Empty files of another account at the names SQLite opens, made while no process holds the store.
  auto plant = [](const std::string& path, uid_t owner) {
    std::remove(path.c_str());
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, fchown(fd, owner, owner));
    ASSERT_EQ(0, fchmod(fd, 0666));
    close(fd);
  };
  struct Planted {
    const char* suffix;
    uid_t owner;
  };
  DWORD value = 20;
  for (const Planted& p : {Planted{"-wal", kOperator}, Planted{"-shm", kOperator}, Planted{"-journal", kOperator},
                           Planted{"-copies", kServiceAccount}, Planted{"-turn", kServiceAccount}}) {
    SCOPED_TRACE(p.suffix);
    // No process holds the store: the log and its index are gone after its last close, copied into the file.
    CloseTheStore();
    plant(Store() + p.suffix, p.owner);
    const size_t aside = SetAsideCount();
    for (uid_t writer : {uid_t{0}, kServiceAccount}) {
      const Ran put = RunAs(writer, "qzregstress", {"put", kKey, "v", std::to_string(++value)});
      EXPECT_EQ(0, put.status) << put.output;
      const Ran get = RunAs(writer, "qzregstress", {"get", kKey, "v"});
      EXPECT_EQ(std::to_string(value) + "\n", get.output);
    }
    EXPECT_EQ(aside + 1, SetAsideCount());
    EXPECT_EQ(std::to_string(value) + "\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);
  }
  // A copy another account made in the earlier release's directory (no publishing lock there yet) is not read.
  ASSERT_EQ(0, unlink((Store() + "-publish").c_str()));
  plant(Store() + "-read", kOperator);
  EXPECT_EQ(0, RunAs(kServiceAccount, "qzregstress", {"get", kKey, "v"}).status);
  EXPECT_EQ(kServiceAccount, StatOf(Store() + "-read").st_uid);
  EXPECT_EQ(std::to_string(value) + "\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);

  // A store directory that an account outside the site's may write to is never used.
  struct Dir {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  for (const Dir& d : {Dir{"writable by others", kServiceAccount, kSiteAccountGroup, 02777},
                       Dir{"writable by the operators' group", kServiceAccount, kSiteGroup, 02775},
                       Dir{"an operator's", kOperator, kSiteAccountGroup, 02755}}) {
    SCOPED_TRACE(d.what);
    ASSERT_EQ(0, chown(StoreDir().c_str(), d.owner, d.group));
    ASSERT_EQ(0, chmod(StoreDir().c_str(), d.mode));
    // (An operator's own directory is refused by everybody else; what it reads there is its own doing.)
    for (uid_t uid : {uid_t{0}, kServiceAccount, d.owner == kOperator ? kRenderingAccount : kOperator}) {
      const Ran put = RunAs(uid, "qzregstress", {"put", kKey, "v", "99"});
      EXPECT_EQ(ERROR_ACCESS_DENIED, put.status) << uid << ": " << put.output;
      const Ran get = RunAs(uid, "qzregstress", {"get", kKey, "v"});
      EXPECT_NE(0, get.status) << uid;
      EXPECT_NE(std::string::npos, get.output.find("store directory " + StoreDir())) << get.output;
    }
  }
}

// A store file another account made at the store's name is never used, by a writer or a reader, and is left
// for root to look at.
TEST_F(SiteStore, AStoreAnotherAccountPlantedIsNeverUsed) {
  ASSERT_EQ(0, mkdir(StoreDir().c_str(), 02775));
  ASSERT_EQ(0, chown(StoreDir().c_str(), kServiceAccount, kSiteAccountGroup));
  ASSERT_EQ(0, chmod(StoreDir().c_str(), 02775));
  const int fd = open(Store().c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, fchown(fd, kOperator, kOperator));
  ASSERT_EQ(0, fchmod(fd, 0666));
  close(fd);
  for (uid_t uid : {uid_t{0}, kServiceAccount, kRenderingAccount}) {
    const Ran refused = RunAs(uid, "qzregstress", {"put", kKey, "v", "9"});
    EXPECT_EQ(ERROR_ACCESS_DENIED, refused.status) << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find("belongs to another account")) << refused.output;
  }
  EXPECT_EQ(kOperator, StatOf(Store()).st_uid) << "left as it is for root to look at";
  EXPECT_EQ(0666u, StatOf(Store()).st_mode & 07777);
}

// Two writers of two accounts, and an operator that follows the value: after each write the operator sees it
// within a second, and never a value older than one it saw.
TEST_F(SiteStore, TheCopyFollowsEachWriteWithinASecondAndNeverGoesBack) {
  RootWrites(1);
  As service(kServiceAccount, "qzregstress", {"serve", kKey});
  As rendering(kRenderingAccount, "qzregstress", {"serve", kKey});
  As follower(kOperator, "qzregstress", {"follow", kKey, "v", "60000"});
  ASSERT_TRUE(follower.WaitForOutput("saw 1")) << follower.output();
  for (int value = 2; value <= 12; ++value) {
    As& writer = value % 2 ? service : rendering;
    writer.Send(std::to_string(value));
    ASSERT_TRUE(writer.WaitForOutput("wrote " + std::to_string(value))) << writer.output();
    const auto written = std::chrono::steady_clock::now();
    // Published by the writer's thread (both writers live on); a second, and what a busy machine adds.
    ASSERT_TRUE(follower.WaitForOutput("saw " + std::to_string(value) + "\n", std::chrono::milliseconds(2500)))
        << follower.output();
    EXPECT_LT(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(2500));
  }
  service.EndInput();
  rendering.EndInput();
  EXPECT_EQ(0, service.Wait());
  EXPECT_EQ(0, rendering.Wait());
  kill(follower.pid(), SIGTERM);
  follower.Wait();
  EXPECT_EQ(std::string::npos, follower.output().find("backwards")) << follower.output();
}

// A writer killed before it published: a process that holds the store (a service) publishes within a second of
// finding the store newer than the copy. A publication killed midway leaves at most its temporary file, which the
// next one uses again.
TEST_F(SiteStore, AWriterKilledBeforeOrWhilePublishingLeavesTheCopyWhole) {
  RootWrites(7);
  As holder(kServiceAccount, "qzregstress", {"follow", kKey, "v", "60000"});
  ASSERT_TRUE(holder.WaitForOutput("saw 7")) << holder.output();
  const Ran killed = RunAs(kRenderingAccount, "qzregstress", {"putkill", kKey, "v", "8"});
  EXPECT_EQ(128 + SIGKILL, killed.status) << killed.output;
  As follower(kOperator, "qzregstress", {"follow", kKey, "v", "5000"});
  EXPECT_TRUE(follower.WaitForOutput("saw 8", std::chrono::milliseconds(4000))) << follower.output();
  // Writers killed at any moment while they write and publish a store of some size.
  const std::set<std::string> known = {"registry.db", "registry.db-wal", "registry.db-shm", "registry.db-notify",
                                       "registry.db-read", "registry.db-read.new", "registry.db-publish",
                                       "registry.db-read-pages", "registry.db-read-pages.new", "registry.db-mirror",
                                       "registry.db-mirror-wal", "registry.db-mirror-shm", "registry.db-mirror.new"};
  // Each kill waits for its moment: while the writer's copy is being made (its temporary file there), or while it
  // writes on after a copy of its writes took the copy's name.
  auto inode = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  for (int round = 0; round < 4; ++round) {
    const ino_t copy_before = inode(Store() + "-read");
    As writer(kRenderingAccount, "qzregstress", {"write", kKey, "blob" + std::to_string(round), "100000"});
    if (round % 2 == 0) {
      EXPECT_TRUE(qz::testing::WaitUntil([&] { return inode(Store() + "-read.new") != 0; }, std::chrono::seconds(20)))
          << "a publication under way";
    } else {
      EXPECT_TRUE(qz::testing::WaitUntil([&] { return inode(Store() + "-read") != copy_before; },
                                         std::chrono::seconds(20)))
          << "a copy of the writer's writes published";
    }
    kill(writer.pid(), SIGKILL);
    EXPECT_EQ(128 + SIGKILL, writer.Wait()) << writer.output();
    for (const std::string& name : Entries()) EXPECT_EQ(1u, known.count(name)) << name;
  }
  const Ran put = RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "9"});
  EXPECT_EQ(0, put.status) << put.output;
  EXPECT_EQ("9\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output) << put.output << holder.output();
  struct stat st {};
  EXPECT_NE(0, lstat((Store() + "-read.new").c_str(), &st)) << "the temporary file is removed once it took its name";
}

// The store on a small file system: a copy that does not fit leaves the one before, removes its temporary file,
// is recorded once and made once there is room; a write that does not fit answers the disk's failure and is
// not in the store.
TEST_F(SiteStore, AFullDiskKeepsTheCopyBeforeAndAWriteThatDoesNotFitFails) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a mount namespace";
  ASSERT_EQ(0, mkdir(StoreDir().c_str(), 02775));
  if (mount("tmpfs", StoreDir().c_str(), "tmpfs", 0, "size=2m,mode=2775") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  ASSERT_EQ(0, chown(StoreDir().c_str(), kServiceAccount, kSiteAccountGroup));
  RootWrites(7);
  As writer(kServiceAccount, "qzregstress", {"serve", kKey});
  writer.Send("blob 400");
  ASSERT_TRUE(writer.WaitForOutput("wrote blob")) << writer.output();
  writer.Send("8");
  ASSERT_TRUE(writer.WaitForOutput("wrote 8")) << writer.output();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output == "8\n"; },
                                     std::chrono::seconds(5)));
  // Room for a small write (a few pages of the store's log), none for the copy's pages besides.
  const std::string filler = StoreDir() + "/filler";
  auto fill = [&](off_t leave) {
    const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    ASSERT_LE(0, fd);
    std::vector<char> block(4096, 'f');
    struct ::statvfs fs {};
    while (fstatvfs(fd, &fs) == 0 && static_cast<off_t>(fs.f_bavail * fs.f_bsize) > leave &&
           write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    close(fd);
  };
  fill(24 << 10);
  writer.Send("9");
  ASSERT_TRUE(writer.WaitForOutput("wrote 9")) << writer.output();
  EXPECT_TRUE(writer.WaitForOutput("was not published")) << writer.output();
  EXPECT_EQ("8\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);
  struct stat st {};
  EXPECT_NE(0, lstat((Store() + "-read.new").c_str(), &st));
  // The publisher tries again each second and records nothing more: a second record is waited for past the next
  // two tries, and must not come.
  auto records_said = [&] {
    size_t n = 0;
    const std::string& out = writer.output();
    for (size_t at = out.find("was not published"); at != std::string::npos; at = out.find("was not published", at + 1))
      ++n;
    return n;
  };
  EXPECT_FALSE(qz::testing::WaitUntil([&] { return writer.WaitForOutput("\n", std::chrono::milliseconds(1)) &&
                                                     records_said() > 1; },
                                      std::chrono::milliseconds(2500)));
  const std::string said = writer.output();
  size_t records = 0;
  for (size_t at = said.find("was not published"); at != std::string::npos; at = said.find("was not published", at + 1))
    ++records;
  EXPECT_EQ(1u, records) << said;
  ASSERT_EQ(0, unlink(filler.c_str()));
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output == "9\n"; },
                                     std::chrono::seconds(5)));
  // No room at all: the write fails with the disk's error and the store keeps what it held.
  fill(0);
  writer.Send("blob 600");
  ASSERT_TRUE(writer.WaitForOutput("failed ")) << writer.output();
  EXPECT_NE(std::string::npos, writer.output().find("failed " + std::to_string(ERROR_DISK_FULL))) << writer.output();
  ASSERT_EQ(0, unlink(filler.c_str()));
  writer.EndInput();
  EXPECT_EQ(0, writer.Wait());
  EXPECT_EQ("9\n", RunAs(kServiceAccount, "qzregstress", {"get", kKey, "v"}).output);
  umount2(StoreDir().c_str(), MNT_DETACH);
}

// Passwords and logins are read from the store by root and the site's accounts alone: an operator's export and
// query show none of them (the agent's key and its lines not at all, a connection string without its password),
// and the copy holds none of their bytes, of the values as they are or as they were before a change or a deletion.
TEST_F(SiteStore, AnOperatorsExportLeavesOutTheSecrets) {
  RootWrites(7);
  // The tool knows the site-account group by name from the machine, which has none here: for its runs the store
  // directory is writable by its owner alone.
  ASSERT_EQ(0, chmod(StoreDir().c_str(), 02755));
  const std::string agent = "HKLM\\SOFTWARE\\Ventry Networks\\GlowpinAgent";
  const std::string line = agent + "\\Connections\\OVN Modem Bank";
  const std::string gone = agent + "\\Connections\\Old Line";
  const std::string database = "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\Database";
  const std::string take = "HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Producer\\Automation Channel\\Command Classes\\Take";
  auto add = [&](const std::string& key, const std::string& name, const char* type, const std::string& data) {
    const Ran added = RunAs(0, "qzreg", {"add", key, "/v", name, "/t", type, "/d", data, "/f"});
    ASSERT_EQ(0, added.status) << added.output;
  };
  // What the operator does not see at all (hidden), or sees (not hidden), as the values end up.
  struct Value {
    std::string key, name;
    const char* type;
    std::string data;
    bool hidden;
  };
  const Value values[] = {
      {agent, "Glowpin NT Password", "REG_SZ", "nt-Secr3t", true},
      {agent, "Glowpin NT User", "REG_SZ", "ftp-L0gin", true},
      {agent, "SQL Local PWD", "REG_SZ", "sql-Secr3t", true},
      {agent, "SQL Local UID", "REG_SZ", "sql-L0gin", true},
      {agent, "Retries", "REG_SZ", "agent-retries", true},
      {line, "User Name", "REG_SZ", "line-L0gin", true},
      {line, "Password", "REG_SZ", "line-Secr3t", true},
      {line, "Domain", "REG_SZ", "line-D0main", true},
      {line, "Phone Number", "REG_SZ", "line-Numb3r", true},
      {database, "ProcessPWD", "REG_SZ", "proc-Secr3t", true},
      {database, "ProcessDSN", "REG_SZ", "plain-dsn", false},
  };
  // Connection strings: the operator sees each without its password.
  struct Connection {
    const char* name;
    const char* type;
    std::string before, after;
    std::vector<std::string> shown, passwords;
  };
  const Connection connections[] = {
      {"ConnectionString", "REG_SZ", "DSN=Site;UID=take;PWD=old-take-Pa55word", "DSN=Site;UID=take;PWD=take-Secr3t",
       {"DSN=Site;UID=take"}, {"take-Secr3t"}},
      {"Backup", "REG_EXPAND_SZ", "Password={old;backup};Driver={QZ SQLite};Database=%STATE%/b.db",
       "Password={b;ckup-Secr3t};Driver={QZ SQLite};Database=%STATE%/b.db", {"Driver={QZ SQLite};Database=%STATE%/b.db"},
       {"ckup-Secr3t"}},
      {"Listener", "REG_SZ", "host=/run/pg user=agent password='old pg'",
       "host=/run/pg dbname=site user=agent password='pg Secr3t'", {"host=/run/pg dbname=site user=agent"},
       {"pg Secr3t"}},
      {"Listener URI", "REG_SZ", "postgresql://agent:old-uri@db/site",
       "postgresql://agent:uri-Secr3t@db/site?sslmode=require", {"postgresql://agent@db/site?sslmode=require"},
       {"uri-Secr3t"}},
      {"Sources", "REG_MULTI_SZ", "DSN=One;pwd = old-one-Pa55\\0DSN=Two", "DSN=One;pwd = one-Secr3t\\0DSN=Two;PWD=two-Secr3t",
       {"DSN=One", "DSN=Two"}, {"one-Secr3t", "two-Secr3t"}},
  };
  add(agent, "Glowpin NT Password", "REG_SZ", "nt-old-Pa55");
  for (const Connection& c : connections) add(take, c.name, c.type, c.before);
  add(gone, "Password", "REG_SZ", "gone-Secr3t");
  add(gone, "User Name", "REG_SZ", "gone-L0gin");
  add(agent, "Obsolete PWD", "REG_SZ", "obsolete-Secr3t");
  // Changed and deleted since: none of the old texts may stay in a page of the store the copy is made from.
  for (const Value& v : values) add(v.key, v.name, v.type, v.data);
  for (const Connection& c : connections) add(take, c.name, c.type, c.after);
  ASSERT_EQ(0, RunAs(0, "qzreg", {"delete", agent, "/v", "Obsolete PWD", "/f"}).status);
  ASSERT_EQ(0, RunAs(0, "qzreg", {"delete", gone, "/f"}).status);
  const std::vector<std::string> old = {"nt-old-Pa55", "old-take-Pa55word", "old;backup", "old-one-Pa55",
                                        "old pg",      "old-uri",           "gone-Secr3t", "gone-L0gin",
                                        "obsolete-Secr3t"};
  for (const std::string& name : {std::string("Glowpin NT Password"), std::string("SQL Local PWD"),
                                  std::string("ProcessPWD"), std::string("Glowpin NT User"), std::string("UID"),
                                  std::string("userid"), std::string("ProcessUID"), std::string("LocalGlowpinUID")}) {
    EXPECT_TRUE(qz::RegistryValueIsSecret(qz::ToUtf16(name))) << name;
  }
  for (const std::string& name : {std::string("Retries"), std::string("ProcessDSN"), std::string("ConnectionString"),
                                  std::string("CLSID"), std::string("GUID"), std::string("AppGUID")}) {
    EXPECT_FALSE(qz::RegistryValueIsSecret(qz::ToUtf16(name))) << name;
  }
  // Published again by a site account that knows the site's group (the tool gives the copy the machine's).
  ASSERT_EQ(0, RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "8"}).status);
  for (uid_t uid : {static_cast<uid_t>(0), kServiceAccount, kRenderingAccount, kOperator}) {
    SCOPED_TRACE(uid);
    const std::string file = qz::testing::SandboxDir() + "/export-" + std::to_string(uid) + ".reg";
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0777));
    // Root and the site's accounts through the helper, which knows the test's groups (a site account's tool would
    // publish a copy of the machine's group); the operator through the tool itself.
    const Ran exported =
        uid == kOperator ? RunAs(uid, "qzreg", {"export", "HKLM\\SOFTWARE\\Ventry Networks", file, "/y"})
                         : RunAs(uid, "qzregstress", {"export", "SOFTWARE\\Ventry Networks", file});
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
    ASSERT_EQ(0, exported.status) << exported.output;
    std::ifstream in(file);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    const bool site = uid != kOperator;
    for (const Value& v : values) {
      const bool shown = site || !v.hidden;
      EXPECT_EQ(shown, text.find(v.data) != std::string::npos) << v.name;
      EXPECT_EQ(shown, text.find("\"" + v.name + "\"") != std::string::npos) << v.name;
    }
    EXPECT_EQ(site, text.find("GlowpinAgent") != std::string::npos);
    EXPECT_EQ(site, text.find("OVN Modem Bank") != std::string::npos);
    // The export shows a string value as text (the others as hex lists).
    EXPECT_EQ(site, text.find(connections[0].passwords[0]) != std::string::npos);
    EXPECT_NE(std::string::npos, text.find(connections[0].shown[0]));
    for (const std::string& t : old) EXPECT_EQ(std::string::npos, text.find(t)) << t;
    // The agent reads its key and its lines; an operator finds no such key, as a secret value is not found.
    for (const std::string& key : {agent, line}) {
      const Ran query = RunAs(uid, uid == kOperator ? "qzreg" : "qzregstress", {"query", key});
      if (site) {
        EXPECT_EQ(0, query.status) << query.output;
        for (const Value& v : values) {
          if (v.key == key) {
            EXPECT_NE(std::string::npos, query.output.find(v.data)) << v.name;
          }
        }
      } else {
        EXPECT_EQ(1, query.status) << query.output;
        EXPECT_NE(std::string::npos, query.output.find(qz::RegistryErrorText(ERROR_FILE_NOT_FOUND))) << query.output;
        EXPECT_EQ(std::string::npos, query.output.find("Secr3t")) << query.output;
      }
    }
  }
  // The take command's strings as the operator's query shows them: only the passwords are gone.
  const Ran taken = RunAs(kOperator, "qzreg", {"query", take});
  EXPECT_EQ(0, taken.status) << taken.output;
  for (const Connection& c : connections) {
    for (const std::string& t : c.shown) EXPECT_NE(std::string::npos, taken.output.find(t)) << t << "\n" << taken.output;
    for (const std::string& t : c.passwords) EXPECT_EQ(std::string::npos, taken.output.find(t)) << t;
  }
  // Not in a free page of the copy (its base and the pages published since) either.
  std::stringstream bytes;
  for (const char* part : {"-read", "-read-pages"}) {
    std::ifstream copy(Store() + part, std::ios::binary);
    bytes << copy.rdbuf();
  }
  auto wide = [](const std::string& text) {
    std::string w;
    for (char c : text) w += std::string{c, '\0'};
    return w;
  };
  for (const Value& v : values) EXPECT_EQ(!v.hidden, bytes.str().find(wide(v.data)) != std::string::npos) << v.name;
  for (const Connection& c : connections) {
    for (const std::string& t : c.shown) EXPECT_NE(std::string::npos, bytes.str().find(wide(t))) << t;
    for (const std::string& t : c.passwords) EXPECT_EQ(std::string::npos, bytes.str().find(wide(t))) << t;
  }
  for (const std::string& t : old) EXPECT_EQ(std::string::npos, bytes.str().find(wide(t))) << t;
  // Nor the agent's keys' names, nor their paths in the change log the watchers read.
  for (const char* name : {"OVN Modem Bank", "Old Line"}) EXPECT_EQ(std::string::npos, bytes.str().find(wide(name))) << name;
  for (const char* path : {"GLOWPINAGENT", "OVN MODEM BANK", "OLD LINE"}) {
    EXPECT_EQ(std::string::npos, bytes.str().find(path)) << path;
  }
}

// Who serves is read only from a store that nobody outside root and the site's accounts can write.
TEST_F(SiteStore, AStoreOthersCouldWriteIsNotTrustedWithWhoServes) {
  RootWrites(7);
  const std::string calls = "HKLM\\SOFTWARE\\Ventry Networks\\Remote Calls";
  ASSERT_EQ(0, chmod(StoreDir().c_str(), 02755));  // for the tool, as above
  const Ran add = RunAs(kOperator, "qzreg", {"add", calls, "/v", "SiteAccounts", "/t", "REG_MULTI_SZ", "/d", "operator", "/f"});
  EXPECT_EQ(1, add.status) << add.output;
  EXPECT_NE(std::string::npos, add.output.find("as root, sudo " + std::filesystem::canonical(qz::testing::BinDir()).string() + "/qzreg")) << add.output;
  ASSERT_EQ(0, chmod(StoreDir().c_str(), 02775));

  std::string why;
  EXPECT_TRUE(qz::RegistryStoreTrusted(&why)) << why;
  struct Case {
    const char* what;
    std::string path;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* why;
  };
  const Case cases[] = {
      {"the directory writable by the operators' group", StoreDir(), kServiceAccount, kSiteGroup, 02775, "mode 2775"},
      {"the directory writable by others", StoreDir(), kServiceAccount, kSiteAccountGroup, 02777, "mode 2777"},
      {"the directory an operator's", StoreDir(), kOperator, kSiteAccountGroup, 02775, "owner"},
      {"the store writable by the operators' group", Store(), kServiceAccount, kSiteGroup, 0660, "mode 0660"},
      {"the store writable by others", Store(), kServiceAccount, kSiteAccountGroup, 0666, "mode 0666"},
      {"the log writable by others", Store() + "-wal", kServiceAccount, kSiteAccountGroup, 0666, "mode 0666"},
      {"the store an operator's", Store(), kOperator, kSiteAccountGroup, 0660, "another account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const struct stat before = StatOf(c.path);
    ASSERT_EQ(0, chown(c.path.c_str(), c.owner, c.group));
    ASSERT_EQ(0, chmod(c.path.c_str(), c.mode));
    EXPECT_FALSE(qz::RegistryStoreTrusted(&why));
    EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    ASSERT_EQ(0, chown(c.path.c_str(), before.st_uid, before.st_gid));
    ASSERT_EQ(0, chmod(c.path.c_str(), before.st_mode & 07777));
    EXPECT_TRUE(qz::RegistryStoreTrusted(&why)) << why;
  }
}

// The earlier release kept the store 0640, its log and index 0600, of the site's group, written by its owner alone:
// root or the owner mends them at its next open, and then every site account writes.
TEST_F(SiteStore, TheEarlierReleasesFilesAreMendedByTheirOwner) {
  RootWrites(7);
  RunAs(kServiceAccount, "qzregstress", {"get", kKey, "v"});
  ASSERT_EQ(0, chmod(Store().c_str(), 0640));
  ASSERT_EQ(0, chown(Store().c_str(), kServiceAccount, kSiteGroup));
  ASSERT_EQ(0, chmod((Store() + "-notify").c_str(), 0640));
  ASSERT_EQ(0, chown((Store() + "-notify").c_str(), kServiceAccount, kSiteGroup));
  EXPECT_NE(0, RunAs(kRenderingAccount, "qzregstress", {"put", kKey, "v", "8"}).status) << "not yet its to write";
  EXPECT_EQ(0, RunAs(kServiceAccount, "qzregstress", {"put", kKey, "v", "9"}).status);
  EXPECT_EQ(0660u, StatOf(Store()).st_mode & 07777);
  EXPECT_EQ(kSiteAccountGroup, StatOf(Store()).st_gid);
  EXPECT_EQ(0664u, StatOf(Store() + "-notify").st_mode & 07777);
  EXPECT_EQ(kSiteAccountGroup, StatOf(Store() + "-notify").st_gid);
  EXPECT_EQ(0, RunAs(kRenderingAccount, "qzregstress", {"put", kKey, "v", "10"}).status);
  EXPECT_EQ("10\n", RunAs(kOperator, "qzregstress", {"get", kKey, "v"}).output);
}

TEST_F(SiteStore, ReadersWaitOnTheChangeWordReadOnlyAndNoOperatorCanShrinkIt) {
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

  // One write wakes both (the operator's once the copy holds it).
  EXPECT_EQ(0, RunAs(kRenderingAccount, "qzregstress", {"put", kKey, "v", "8"}).status);
  EXPECT_EQ(0, member.Wait());
  EXPECT_EQ(0, service.Wait());
}

// An operator opens none of the files SQLite locks; its locks on what it may open (the copy, the change word)
// stop no write, and the readers still see each write and hear of it.
TEST_F(SiteStore, NoLockOfAnOperatorStopsAWriteAndItsReadersSeeTheWrite) {
  RootWrites(7);
  const std::vector<std::string> files = {Store(), Store() + "-read", Store() + "-notify", Store() + "-wal",
                                          Store() + "-shm", Store() + "-publish"};
  struct Case {
    uid_t uid;
    const char* who;
    const char* taken;  // per file (HeldLocks::Taken)
  };
  const Case cases[] = {
      {kOperator, "operator", "xLLxxx"},
      {kStranger, "local user", "xxxxxx"},
  };
  std::vector<std::unique_ptr<qz::testing::HeldLocks>> held;
  for (const Case& c : cases) {
    held.push_back(std::make_unique<qz::testing::HeldLocks>(SiteRunAs(c.uid), files));
    EXPECT_EQ(c.taken, held.back()->Taken()) << c.who;
  }
  DWORD value = 20;
  for (uid_t writer : {uid_t{0}, kServiceAccount, kRenderingAccount}) {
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

TEST_F(SiteStore, AChangeWordOthersCouldShrinkIsNeverMapped) {
  RootWrites(7);
  const std::string word = Store() + "-notify";
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t holder;
    bool set_aside;  // the holder puts a word of its own in its place
  };
  const Case cases[] = {
      {"an operator's file at its name", kOperator, kOperator, 0666, kServiceAccount, true},
      {"others may write it", kRenderingAccount, kSiteAccountGroup, 0666, kOperator, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, unlink(word.c_str()));
    const int fd = open(word.c_str(), O_CREAT | O_EXCL | O_RDWR, c.mode);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ftruncate(fd, 4096));
    ASSERT_EQ(0, fchown(fd, c.owner, c.group));
    ASSERT_EQ(0, fchmod(fd, c.mode));
    close(fd);
    As holder(c.holder, "qzregstress", {"wait", kKey, "20000"});
    ASSERT_TRUE(holder.WaitForOutput("armed")) << holder.output();
    if (c.set_aside) {
      EXPECT_EQ("rw-s", MappingOf(holder.pid(), "registry.db-notify"));
      EXPECT_EQ(kServiceAccount, StatOf(word).st_uid);
      EXPECT_EQ(1u, SetAsideCount());
    } else {
      EXPECT_EQ("", MappingOf(holder.pid(), "registry.db-notify"));
      EXPECT_NE(std::string::npos, holder.output().find("change word refused")) << holder.output();
      ASSERT_EQ(0, truncate(word.c_str(), 0));
    }
    // Still notified (within the watcher's bounded wait), never ended by a shrunk file.
    EXPECT_EQ(0, RunAs(0, "qzregstress", {"put", kKey, "v", "8"}).status);
    EXPECT_EQ(0, holder.Wait());
  }
}

}  // namespace
