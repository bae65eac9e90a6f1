// The shared state directory: its one default, directories made with exact modes whatever the umask, and
// files opened there only when they are what they seem (no link, a regular file, a trusted owner).
#include "base/statefiles.h"
#include "testing/runas.h"
#include "testing/siteaccounts.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pwd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Sandbox() { return qz::testing::SandboxDir(); }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StateFiles, TheStateDirectoryHasOneDefault) {
  const std::string configured = std::getenv("QZ_STATE_DIR");
  setenv("QZ_STATE_DIR", "/srv/state//", 1);
  EXPECT_EQ("/srv/state", qz::StateDirectory());
  unsetenv("QZ_STATE_DIR");
  EXPECT_EQ("/var/lib/ventry", qz::StateDirectory());
  setenv("QZ_STATE_DIR", configured.c_str(), 1);
}

TEST(StateFiles, DirectoriesGetTheirModeWhateverTheUmask) {
  const mode_t old = umask(0);
  const std::string top = Sandbox() + "/a";
  EXPECT_EQ(0, qz::MakeDirectories(top + "/b/c", 0770));
  umask(old);
  for (const std::string& dir : {top, top + "/b", top + "/b/c"}) EXPECT_EQ(0770u, ModeOf(dir)) << dir;
  EXPECT_EQ(0, qz::MakeDirectories(top + "/b/c", 0770)) << "an existing directory is fine";

  ASSERT_EQ(0, symlink((top + "/b").c_str(), (Sandbox() + "/link").c_str()));
  EXPECT_EQ(ELOOP, qz::MakeDirectories(Sandbox() + "/link", 0770)) << "a link in the directory's place";
  EXPECT_EQ(0, qz::MakeDirectories(Sandbox() + "/link/d", 0770)) << "parents may be reached through links";
  std::fclose(std::fopen((Sandbox() + "/file").c_str(), "w"));
  EXPECT_EQ(ENOTDIR, qz::MakeDirectories(Sandbox() + "/file", 0770));
  EXPECT_EQ(ENOTDIR, qz::MakeDirectories(Sandbox() + "/file/x", 0770));
}

TEST(StateFiles, SharedDirectoriesAreStickyMadeOrMendedByTheirOwner) {
  const mode_t old = umask(022);
  const std::string top = Sandbox() + "/state";
  EXPECT_EQ(0, qz::MakeSharedDirectory(top + "/rpc"));
  EXPECT_EQ(01770u, ModeOf(top)) << "the state directory above is sticky too";
  EXPECT_EQ(01770u, ModeOf(top + "/rpc"));
  ASSERT_EQ(0, qz::MakeDirectories(top + "/lwmon", 0770));  // as an earlier installation made it
  EXPECT_EQ(0, qz::MakeSharedDirectory(top + "/lwmon"));
  EXPECT_EQ(01770u, ModeOf(top + "/lwmon"));
  umask(old);
  ASSERT_EQ(0, symlink((top + "/rpc").c_str(), (top + "/objects").c_str()));
  EXPECT_EQ(ELOOP, qz::MakeSharedDirectory(top + "/objects")) << "a link in the directory's place";
}

TEST(StateFiles, SharedFilesAreOpenedOnlyWhenTheyAreWhatTheySeem) {
  const std::string victim = Sandbox() + "/victim";
  {
    FILE* f = std::fopen(victim.c_str(), "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
  ASSERT_EQ(0, chmod(victim.c_str(), 0644));
  ASSERT_EQ(0, symlink(victim.c_str(), (Sandbox() + "/soft").c_str()));
  ASSERT_EQ(0, link(victim.c_str(), (Sandbox() + "/hard").c_str()));
  ASSERT_EQ(0, mkfifo((Sandbox() + "/fifo").c_str(), 0660));
  ASSERT_EQ(0, mkdir((Sandbox() + "/dir").c_str(), 0770));
  const struct {
    const char* name;
    int error;  // 0: opens
  } cases[] = {{"soft", ELOOP}, {"hard", EINVAL}, {"fifo", EINVAL}, {"dir", EISDIR}, {"missing", ENOENT}};
  for (const auto& c : cases) {
    for (bool create : {false, true}) {
      if (create && c.error == ENOENT) continue;
      errno = 0;
      const int fd = qz::OpenSharedFile(Sandbox() + "/" + c.name, create, 0660);
      EXPECT_EQ(-1, fd) << c.name;
      EXPECT_EQ(c.error, errno) << c.name << (create ? " (create)" : "");
      if (fd >= 0) close(fd);
    }
  }
  EXPECT_EQ(0644u, ModeOf(victim));
  struct stat st {};
  ASSERT_EQ(0, stat(victim.c_str(), &st));
  EXPECT_EQ(4, st.st_size);

  // A new file gets exactly its mode; an existing one of this account gets it too (one an earlier version made
  // with a wider mode is narrowed).
  const mode_t old = umask(0077);
  bool created = false;
  int fd = qz::OpenSharedFile(Sandbox() + "/new", true, 0660, &created);
  umask(old);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(0660u, ModeOf(Sandbox() + "/new"));
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
  fd = qz::OpenSharedFile(Sandbox() + "/new", true, 0600, &created);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(0600u, ModeOf(Sandbox() + "/new"));
  close(fd);

  if (geteuid() == 0) {
    // A file of another account in a directory of this one.
    ASSERT_EQ(0, chown((Sandbox() + "/new").c_str(), 65534, 65534));
    errno = 0;
    EXPECT_EQ(-1, qz::OpenSharedFile(Sandbox() + "/new", true, 0660));
    EXPECT_EQ(EPERM, errno);
  }
}

}  // namespace

namespace {

std::vector<uid_t> TwoSiteAccounts() { return {4711, 4712, 4711}; }

}  // namespace

// A tool that reads none of the site's settings (no resolver) still finds the package's accounts, so an
// operator's tool opens the events the services made.
TEST(StateFiles, SiteAccountsAreRootAndTheResolversEachOnce) {
  qz::SetSiteAccountsResolver(nullptr);
  std::vector<uid_t> package{0};
  for (const char* name : {"ventry", "HVService"}) {
    if (const passwd* pw = getpwnam(name)) package.push_back(pw->pw_uid);
  }
  EXPECT_EQ(package, qz::SiteAccounts());
  qz::SetSiteAccountsResolver(&TwoSiteAccounts);
  EXPECT_EQ((std::vector<uid_t>{0, 4711, 4712}), qz::SiteAccounts());
  EXPECT_TRUE(qz::IsSiteAccount(4712));
  EXPECT_FALSE(qz::IsSiteAccount(4713));
  qz::SetSiteAccountsResolver(nullptr);
}

TEST(StateFiles, EachAccountMakesFilesOnlyInADirectoryOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other accounts";
  const std::string shared = Sandbox() + "/state/objects";
  const mode_t old = umask(077);
  std::string own;
  ASSERT_EQ(0, qz::MakeOwnAccountDirectory(shared, &own));
  umask(old);
  EXPECT_EQ(qz::AccountDirectory(shared, 0), own);
  EXPECT_EQ(01770u, ModeOf(shared));
  EXPECT_EQ(0750u, ModeOf(own));
  EXPECT_TRUE(qz::IsAccountDirectory(own, 0));
  EXPECT_EQ(shared + "/4711", qz::AccountDirectory(shared, 4711)) << "an account without a name: its uid";
  // Root moves what a member planted at its name out of the way, and says where to.
  ASSERT_EQ(0, ::chown(own.c_str(), 4713, static_cast<gid_t>(-1)));
  std::string aside;
  EXPECT_EQ(0, qz::MakeOwnAccountDirectory(shared, nullptr, &aside));
  EXPECT_TRUE(qz::IsAccountDirectory(own, 0));
  EXPECT_EQ(0u, aside.find(shared + "/.set-aside-")) << aside;
  struct stat st {};
  EXPECT_TRUE(::lstat(aside.c_str(), &st) == 0 && st.st_uid == 4713u) << "kept, as the member made it";
  EXPECT_EQ(0, qz::MakeOwnAccountDirectory(shared, nullptr, &aside));
  EXPECT_EQ("", aside) << "nothing to move the second time";

  // What others made at a site account's name is never that account's directory, nor listed for a look-up.
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool link;
  };
  const Case cases[] = {
      {"a member's directory at the name", 4713, 0750, false},
      {"the account's own, but writable by the group", 4711, 0770, false},
      {"a link to the account's own directory", 4711, 0750, true},
  };
  qz::SetSiteAccountsResolver(&TwoSiteAccounts);
  for (const Case& c : cases) {
    const std::string dir = qz::AccountDirectory(shared, 4711);
    std::string real = dir;
    if (c.link) {
      real = Sandbox() + "/elsewhere";
      ASSERT_EQ(0, ::mkdir(real.c_str(), c.mode));
      ASSERT_EQ(0, ::symlink(real.c_str(), dir.c_str()));
    } else {
      ASSERT_EQ(0, ::mkdir(dir.c_str(), c.mode));
      ASSERT_EQ(0, ::chmod(dir.c_str(), c.mode));
    }
    ASSERT_EQ(0, ::lchown(real.c_str(), c.owner, static_cast<gid_t>(-1)));
    EXPECT_FALSE(qz::IsAccountDirectory(dir, 4711)) << c.what;
    const std::vector<std::string> dirs = qz::LookUpDirectories(shared);
    EXPECT_EQ(std::vector<std::string>{own}, dirs) << c.what;
    if (c.link) {
      ::unlink(dir.c_str());
      ::rmdir(real.c_str());
    } else {
      ::rmdir(dir.c_str());
    }
  }

  // The site's accounts in their order, then nobody else's.
  ASSERT_EQ(0, ::mkdir((shared + "/4712").c_str(), 0750));
  ASSERT_EQ(0, ::chown((shared + "/4712").c_str(), 4712, static_cast<gid_t>(-1)));
  ASSERT_EQ(0, ::mkdir((shared + "/4713").c_str(), 0750));
  ASSERT_EQ(0, ::chown((shared + "/4713").c_str(), 4713, static_cast<gid_t>(-1)));
  EXPECT_EQ((std::vector<std::string>{own, shared + "/4712"}), qz::LookUpDirectories(shared));
  qz::SetSiteAccountsResolver(nullptr);
}

namespace {

// The accounts of a site (testing/siteaccounts.h; the test is root): the service account, the rendering
// service's account and one more site account the settings name; an operator, a member of the group that may not
// serve; and a local user outside the group.
using namespace qz::testing::site_accounts;

// Runs `act` in a child process as `uid` (root: this process's account), as SiteRunAs has it; its exit code, or
// -1 when it did not exit.
int As(uid_t uid, const std::function<int()>& act) {
  const qz::testing::RunAs as = qz::testing::SiteRunAs(uid);
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && !as.Take()) _exit(70);
    _exit(act());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// errno of a failed call, 0 for a successful one: what a child reports as its exit code.
int Errno(int rc) { return rc == 0 ? 0 : errno; }

void Give(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(0, ::lchown(path.c_str(), uid, kSiteGroup)) << path;
  ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

// The state directory as the package's tmpfiles leave it: the state and shared directories the service
// account's, sticky and the service group's; the site accounts' own directories theirs (0750); the receive
// service's own state directory the service account's alone.
class SiteState : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the site's accounts";
    ASSERT_EQ(0, ::chmod(Sandbox().c_str(), 0711));
    state_ = Sandbox() + "/state";
    ASSERT_EQ(0, ::mkdir(state_.c_str(), 0));
    Give(state_, kServiceAccount, 01770);
    for (const char* shared : {"rpc", "lwmon", "objects"}) {
      const std::string dir = state_ + "/" + shared;
      ASSERT_EQ(0, ::mkdir(dir.c_str(), 0));
      Give(dir, kServiceAccount, 01770);
      for (uid_t uid : {uid_t{0}, kServiceAccount, kRenderingAccount}) {
        const std::string own = qz::AccountDirectory(dir, uid);
        ASSERT_EQ(0, ::mkdir(own.c_str(), 0));
        Give(own, uid, 0750);
      }
    }
    ASSERT_EQ(0, ::mkdir((state_ + "/catchbay").c_str(), 0));
    Give(state_ + "/catchbay", kServiceAccount, 0700);
  }
  const qz::testing::ScopedSiteAccounts site_{{}, {kServiceAccount, kRenderingAccount, kThirdSiteAccount}};
  std::string state_;
};

// The site's accounts' directory of a shared directory: each site account makes it or uses the one there
// (2770, setgid, of the site-account group), and makes entries in it; an operator or a local user can neither
// make it nor make anything in it. What an operator put at its name before is refused by a site account that
// may not move it, and set aside by the shared directory's owner, who puts the site's in its place.
TEST_F(SiteState, OnlyTheSitesAccountsMakeTheirSharedDirectoryAndWhatIsInIt) {
  const std::string objects = state_ + "/objects";
  const std::string site = qz::SiteAccountsDirectory(objects);
  EXPECT_EQ(objects + "/site", site);
  // Planted by the operator first, writable by all: refused by a site account that cannot move it.
  ASSERT_EQ(0, As(kOperator, [&] { return Errno(::mkdir(site.c_str(), 0777)); }));
  ASSERT_EQ(0, ::chmod(site.c_str(), 02777));
  EXPECT_EQ(EPERM, As(kRenderingAccount, [&] { return qz::MakeSiteAccountsDirectory(objects); }));
  struct stat st {};
  ASSERT_EQ(0, ::lstat(site.c_str(), &st));
  EXPECT_EQ(kOperator, st.st_uid) << "left as it was";
  // The shared directory's owner sets it aside and puts the site's in its place.
  EXPECT_EQ(0, As(kServiceAccount, [&] {
    std::string aside;
    const int err = qz::MakeSiteAccountsDirectory(objects, nullptr, &aside);
    struct stat kept {};
    return err != 0 ? err : aside.rfind(objects + "/.set-aside-", 0) == 0 && ::lstat(aside.c_str(), &kept) == 0 &&
                                    kept.st_uid == kOperator
                                ? 0
                                : 99;
  }));
  ASSERT_EQ(0, ::lstat(site.c_str(), &st));
  EXPECT_EQ(kServiceAccount, st.st_uid);
  EXPECT_EQ(kSiteAccountGroup, st.st_gid);
  EXPECT_EQ(static_cast<mode_t>(S_ISGID | 0770), st.st_mode & 07777);

  struct Case {
    uid_t uid;
    int make;    // MakeSiteAccountsDirectory
    int create;  // errno of making a file in it
  } cases[] = {
      {kServiceAccount, 0, 0}, {kRenderingAccount, 0, 0}, {kThirdSiteAccount, 0, 0}, {0, 0, 0},
      {kOperator, EPERM, EACCES}, {kStranger, EPERM, EACCES},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.make, As(c.uid, [&] { return qz::MakeSiteAccountsDirectory(objects); })) << c.uid;
    const std::string file = site + "/made-by-" + std::to_string(c.uid);
    EXPECT_EQ(c.create, As(c.uid, [&] {
      const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0660);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    })) << c.uid;
    if (c.create == 0) {
      ASSERT_EQ(0, ::lstat(file.c_str(), &st));
      EXPECT_EQ(kSiteAccountGroup, st.st_gid) << c.uid << ": the setgid directory gives its group";
    }
  }
  ASSERT_EQ(0, ::lstat(site.c_str(), &st));
  EXPECT_EQ(static_cast<mode_t>(S_ISGID | 0770), st.st_mode & 07777) << "nobody changed it";
}

// A member renames a shared directory (or the receive service's own) aside to put its own in its place: on a
// state directory writable by the group that works, and the directory it made is then refused by every site
// account, with a record naming it; the package's state directory is sticky, so the rename is refused itself.
TEST_F(SiteState, AMemberCannotPutItsOwnSharedDirectoryInPlace) {
  for (const char* name : {"objects", "rpc", "lwmon", "catchbay"}) {
    const std::string dir = state_ + "/" + name;
    EXPECT_EQ(EPERM, As(kOperator, [&] { return Errno(::rename(dir.c_str(), (dir + ".old").c_str())); })) << name;
    EXPECT_EQ(EACCES, As(kStranger, [&] { return Errno(::rename(dir.c_str(), (dir + ".old").c_str())); })) << name;
  }
  // The state directory as an earlier version left it (group-writable, not sticky): the member's swap works.
  ASSERT_EQ(0, ::chmod(state_.c_str(), 0770));
  const std::string objects = state_ + "/objects";
  ASSERT_EQ(0, As(kOperator, [&] {
    return ::rename(objects.c_str(), (objects + ".old").c_str()) == 0 && ::mkdir(objects.c_str(), 01770) == 0 ? 0 : 1;
  }));
  // Every site account refuses what the member made, and a look-up finds nothing in it.
  for (uid_t uid : {uid_t{0}, kServiceAccount, kRenderingAccount}) {
    EXPECT_EQ(EPERM, As(uid, [&] { return qz::MakeSharedDirectory(objects); })) << uid;
    EXPECT_EQ(EPERM, As(uid, [&] {
      std::string own;
      return qz::MakeOwnAccountDirectory(objects, &own);
    })) << uid;
    EXPECT_EQ(0, As(uid, [&] { return qz::LookUpDirectories(objects).empty() ? 0 : 1; })) << uid;
  }
  // The state directory's owner makes it sticky again when it next makes a shared directory there.
  ASSERT_EQ(0, As(kServiceAccount, [&] { return qz::MakeSharedDirectory(state_ + "/rpc"); }));
  EXPECT_EQ(01770u, ModeOf(state_));
}

// Which shared directories another account made a site account uses: a site account's that no member can change
// the entries of. The directory is named in the record of a refusal.
TEST_F(SiteState, ASharedDirectoryThatIsNotThePackagesIsRefused) {
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    int error;
  };
  const Case cases[] = {
      {"the service account's, sticky", kServiceAccount, 01770, 0},
      {"another site account's, the group may only read", kThirdSiteAccount, 0750, 0},
      {"an operator's, sticky", kOperator, 01770, EPERM},
      {"a local user's", kStranger, 0755, EPERM},
      {"the service account's, writable by the group without the sticky bit", kServiceAccount, 0770, EPERM},
      {"the service account's, writable by all without the sticky bit", kServiceAccount, 0777, EPERM},
  };
  const std::string dir = state_ + "/lwmon";
  for (const Case& c : cases) {
    Give(dir, c.owner, c.mode);
    int pipe_fds[2];
    ASSERT_EQ(0, ::pipe(pipe_fds));
    const int code = As(kRenderingAccount, [&] {
      ::dup2(pipe_fds[1], STDERR_FILENO);
      const int err = qz::MakeSharedDirectory(dir);
      const bool listed = !qz::LookUpDirectories(dir).empty();
      return err != 0 ? (listed ? 99 : err) : (listed ? 0 : 98);
    });
    ::close(pipe_fds[1]);
    char text[1024] = {};
    const ssize_t n = ::read(pipe_fds[0], text, sizeof(text) - 1);
    ::close(pipe_fds[0]);
    EXPECT_EQ(c.error, code) << c.what;
    if (c.error != 0) {
      EXPECT_NE(std::string::npos, std::string(text, n > 0 ? n : 0).find(dir)) << c.what << ": " << text;
    }
  }
  Give(dir, kServiceAccount, 01770);
  ASSERT_EQ(0, ::rename(dir.c_str(), (dir + ".real").c_str()));
  ASSERT_EQ(0, ::symlink((dir + ".real").c_str(), dir.c_str()));
  EXPECT_EQ(ELOOP, As(kRenderingAccount, [&] { return qz::MakeSharedDirectory(dir); })) << "a link";
}

// A member that makes a directory at root's name again and again, as fast as it can, never keeps root from its
// own: root's directory is made at a name of its own and swapped into place.
TEST_F(SiteState, RootWinsItsNameAgainstAMemberRemakingItInALoop) {
  const std::string objects = state_ + "/objects";
  const std::string own = qz::AccountDirectory(objects, 0);
  ASSERT_EQ(0, ::rmdir(own.c_str()));
  const qz::testing::RunAs as = qz::testing::SiteRunAs(kOperator);
  const pid_t member = fork();
  if (member == 0) {
    if (!as.Take()) _exit(70);
    for (;;) (void)::mkdir(own.c_str(), 0750);
  }
  ASSERT_GT(member, 0);
  int rounds_won = 0;
  for (int round = 0; round < 200; ++round) {
    // The member's directory stands at the name (or is about to) when root asks for its own.
    std::string aside;
    if (qz::MakeOwnAccountDirectory(objects, nullptr, &aside) == 0 && qz::IsAccountDirectory(own, 0)) ++rounds_won;
    ASSERT_EQ(0, ::rmdir(own.c_str()));
  }
  ::kill(member, SIGKILL);
  ::waitpid(member, nullptr, 0);
  EXPECT_EQ(200, rounds_won);
}

// A site account beyond the package's two has no directory of the package's making. A member's directory or file
// at its name locks it out while nobody else acts; the first use of root puts the account's own in its place, and
// the service account (the shared directories' owner) clears the name for the account's own first use.
TEST_F(SiteState, ASiteAccountBeyondThePackagesGetsItsOwnDirectories) {
  const std::string objects = state_ + "/objects";
  const std::string rpc = state_ + "/rpc";
  const std::string third_objects = qz::AccountDirectory(objects, kThirdSiteAccount);
  const std::string third_rpc = qz::AccountDirectory(rpc, kThirdSiteAccount);
  ASSERT_EQ(0, As(kOperator, [&] {
    const int fd = ::open(third_rpc.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0640);
    return ::mkdir(third_objects.c_str(), 0770) == 0 && fd >= 0 ? 0 : 1;
  }));
  EXPECT_EQ(EPERM, As(kThirdSiteAccount, [&] { return qz::MakeOwnAccountDirectory(objects, nullptr); }))
      << "the account cannot move a member's directory";
  EXPECT_EQ(ENOTDIR, As(kThirdSiteAccount, [&] { return qz::MakeOwnAccountDirectory(rpc, nullptr); }));
  // Root's first use of each shared directory.
  ASSERT_EQ(0, qz::MakeOwnAccountDirectory(objects, nullptr));
  EXPECT_TRUE(qz::IsAccountDirectory(third_objects, kThirdSiteAccount));
  EXPECT_EQ(0750u, ModeOf(third_objects));
  EXPECT_EQ(0, As(kThirdSiteAccount, [&] { return qz::MakeOwnAccountDirectory(objects, nullptr); }));
  // The service account's first use clears the name of the member's file, and the account makes its own.
  EXPECT_EQ(0, As(kServiceAccount, [&] { return qz::MakeOwnAccountDirectory(rpc, nullptr); }));
  EXPECT_EQ(0, As(kThirdSiteAccount, [&] { return qz::MakeOwnAccountDirectory(rpc, nullptr); }));
  EXPECT_TRUE(qz::IsAccountDirectory(third_rpc, kThirdSiteAccount));
  // What the member made was kept, aside, and nothing a site account made was touched.
  int aside = 0;
  for (const std::string& dir : {objects, rpc}) {
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    while (const dirent* e = ::readdir(d)) aside += std::string(e->d_name).rfind(".set-aside-", 0) == 0;
    ::closedir(d);
  }
  EXPECT_EQ(2, aside);
  for (uid_t uid : {uid_t{0}, kServiceAccount, kRenderingAccount}) {
    EXPECT_TRUE(qz::IsAccountDirectory(qz::AccountDirectory(objects, uid), uid)) << uid;
  }
  // A look-up of each account finds the site's directories first, the third one's among them.
  EXPECT_EQ((std::vector<std::string>{qz::AccountDirectory(objects, 0), qz::AccountDirectory(objects, kServiceAccount),
                                      qz::AccountDirectory(objects, kRenderingAccount), third_objects}),
            qz::LookUpDirectories(objects));
}

// A start lock (or any file) an earlier version made 0660 in an account's own directory: a member opened and held
// it then; once its account opens it again it has the mode asked for, and the member can do neither.
TEST_F(SiteState, AFileFromAnEarlierVersionGetsItsModeWhenItsAccountOpensIt) {
  const std::string lock = qz::AccountDirectory(state_ + "/rpc", kServiceAccount) + "/.{CLASS}.start";
  ASSERT_EQ(0, As(kServiceAccount, [&] {
    const int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_RDWR, 0660);
    return fd >= 0 && ::fchmod(fd, 0660) == 0 ? 0 : 1;
  }));
  auto member_holds = [&] {
    return As(kOperator, [&] {
      const int fd = ::open(lock.c_str(), O_RDWR);
      return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    });
  };
  EXPECT_EQ(0, member_holds()) << "the file from before is open to the group";
  EXPECT_EQ(0, As(kServiceAccount, [&] {
    const int fd = qz::OpenSharedFile(lock, true, 0600);
    return fd >= 0 ? 0 : errno;
  }));
  EXPECT_EQ(0600u, ModeOf(lock));
  EXPECT_EQ(EACCES, member_holds());
  // A file of another account is never changed: only its owner mends it.
  ASSERT_EQ(0, ::chmod(lock.c_str(), 0660));
  const int fd = qz::OpenSharedFile(lock, true, 0600);
  EXPECT_GE(fd, 0) << "root opens what a site account made in its own directory";
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(0660u, ModeOf(lock));
}

// A look-up is read again whenever the shared directory changed, even at once after a look-up that was kept,
// and never keeps what changed in the same tick of the file system's clock.
TEST_F(SiteState, ALookUpFollowsEveryChangeOfTheSharedDirectory) {
  const std::string objects = state_ + "/objects";
  const std::string third = qz::AccountDirectory(objects, kThirdSiteAccount);
  const std::vector<std::string> site = {qz::AccountDirectory(objects, 0), qz::AccountDirectory(objects, kServiceAccount),
                                         qz::AccountDirectory(objects, kRenderingAccount)};
  std::vector<std::string> with_third = site;
  with_third.push_back(third);
  // Until the directory's last change is older than a tick of the clock, then kept.
  auto settled = [&] {
    struct stat st {};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ::lstat(objects.c_str(), &st) == 0 &&
           (now.tv_sec - st.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_ctim.tv_nsec) > 200000000LL;
  };
  ASSERT_TRUE(qz::testing::WaitUntil(settled, std::chrono::seconds(10)));
  EXPECT_EQ(site, qz::LookUpDirectories(objects));
  ASSERT_EQ(0, ::mkdir(third.c_str(), 0));
  Give(third, kThirdSiteAccount, 0750);
  EXPECT_EQ(with_third, qz::LookUpDirectories(objects)) << "a directory made after a kept look-up";
  // Changes in quick succession, each seen.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(0, ::rename(third.c_str(), (third + ".moved").c_str()));
    EXPECT_EQ(site, qz::LookUpDirectories(objects)) << round;
    ASSERT_EQ(0, ::rename((third + ".moved").c_str(), third.c_str()));
    EXPECT_EQ(with_third, qz::LookUpDirectories(objects)) << round;
  }
  // The shared directory's own times set back to what a kept look-up saw: its change time tells.
  ASSERT_TRUE(qz::testing::WaitUntil(settled, std::chrono::seconds(10)));
  EXPECT_EQ(with_third, qz::LookUpDirectories(objects));
  struct stat kept {};
  ASSERT_EQ(0, ::lstat(objects.c_str(), &kept));
  ASSERT_EQ(0, ::rename(third.c_str(), (third + ".moved").c_str()));
  const timespec times[2] = {{0, UTIME_OMIT}, kept.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, objects.c_str(), times, AT_SYMLINK_NOFOLLOW));
  EXPECT_EQ(site, qz::LookUpDirectories(objects));
  ASSERT_EQ(0, ::rename((third + ".moved").c_str(), third.c_str()));
  // An account directory asked about right after a noted lstat of the shared directory: answered as the kept
  // look-up read it while the directory is unchanged, read again once it changed.
  ASSERT_TRUE(qz::testing::WaitUntil(settled, std::chrono::seconds(10)));
  EXPECT_EQ(with_third, qz::LookUpDirectories(objects));
  auto noted_answer = [&](const std::string& dir, uid_t uid) {
    struct stat now {};
    EXPECT_EQ(0, ::lstat(objects.c_str(), &now));
    qz::NoteSharedDirectory(objects, now);
    const bool valid = qz::IsAccountDirectory(dir, uid);
    (void)qz::LookUpDirectories(objects);  // takes the noted lstat, as the look-up after such a question does
    return valid;
  };
  EXPECT_TRUE(noted_answer(third, kThirdSiteAccount));
  EXPECT_FALSE(noted_answer(third, kOperator)) << "the third account's directory is not the operator's";
  ASSERT_EQ(0, ::rename(third.c_str(), (third + ".moved").c_str()));
  EXPECT_FALSE(noted_answer(third, kThirdSiteAccount)) << "moved away after the look-up was kept";
  ASSERT_EQ(0, ::rename((third + ".moved").c_str(), third.c_str()));
  EXPECT_TRUE(noted_answer(third, kThirdSiteAccount));
  // The shared directory swapped for another one with the same entries.
  ASSERT_TRUE(qz::testing::WaitUntil(settled, std::chrono::seconds(10)));
  EXPECT_EQ(with_third, qz::LookUpDirectories(objects));
  ASSERT_EQ(0, ::rename(objects.c_str(), (objects + ".old").c_str()));
  ASSERT_EQ(0, ::mkdir(objects.c_str(), 0));
  Give(objects, kOperator, 01770);
  EXPECT_TRUE(qz::LookUpDirectories(objects).empty()) << "an operator's directory in its place";
}

}  // namespace
