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
