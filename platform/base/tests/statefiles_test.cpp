// The shared state directory: its one default, directories made with exact modes whatever the umask, and
// files opened there only when they are what they seem (no link, a regular file, a trusted owner).
#include "base/statefiles.h"
#include "testing/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  EXPECT_EQ(0770u, ModeOf(top)) << "a parent is no shared directory";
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

  // A new file gets exactly its mode; an existing one of this account opens as it is.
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
  EXPECT_EQ(0660u, ModeOf(Sandbox() + "/new"));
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

TEST(StateFiles, SiteAccountsAreRootAndTheResolversEachOnce) {
  qz::SetSiteAccountsResolver(nullptr);
  EXPECT_EQ(std::vector<uid_t>{0}, qz::SiteAccounts());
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
