#include "base/paths.h"
#include "base/utf.h"

#include "testing/sandbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The drive table of the tests: D and E under the sandbox.
std::map<char16_t, std::string>& Drives() {
  static std::map<char16_t, std::string> drives;
  return drives;
}
std::string TableReader(char16_t drive) {
  auto it = Drives().find(drive);
  return it == Drives().end() ? std::string() : it->second;
}

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = qz::testing::SandboxDir() + "/paths";
    fs::remove_all(base_);
    d_ = base_ + "/d";
    fs::create_directories(d_ + "/media/img");
    fs::create_directories(d_ + "/Data");
    fs::create_directories(base_ + "/outside");
    Touch(d_ + "/media/img/logo.png");
    Touch(d_ + "/Data/Exact.txt");
    Touch(d_ + "/Data/exact.txt");
    Touch(base_ + "/outside/secret.png");
    fs::create_directory_symlink(base_ + "/outside", d_ + "/media/escape");
    fs::create_symlink(base_ + "/outside/secret.png", d_ + "/media/img/link.png");
    fs::create_symlink(d_ + "/media/img/logo.png", d_ + "/media/img/inside.png");
    Drives() = {{u'D', d_}, {u'E', base_ + "/e"}};
    previous_ = qz::SetDriveRootReader(&TableReader);
  }
  void TearDown() override {
    qz::SetDriveRootReader(previous_);
    fs::remove_all(base_);
  }
  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

  std::string base_, d_;
  qz::DriveRootReader previous_ = nullptr;
};

TEST_F(PathsTest, MapPathMapsDrivesAndMatchesComponents) {
  struct Case {
    std::u16string in;
    std::string out;  // relative to the sandbox base
  } cases[] = {
      {u"D:\\MEDIA\\IMG\\LOGO.PNG", "/d/media/img/logo.png"},
      {u"d:/media/img/logo.png", "/d/media/img/logo.png"},
      {u"D:\\media\\\\.\\img\\logo.png", "/d/media/img/logo.png"},
      {u"D:\\Data\\exact.txt", "/d/Data/exact.txt"},          // the exact name wins over a case-folded one
      {u"D:\\DATA\\EXACT.TXT", "/d/Data/Exact.txt"},          // else the first in name order
      {u"D:\\media\\img\\New File.png", "/d/media/img/New File.png"},  // a file about to be made
      {u"D:\\NoDir\\X.png", "/d/NoDir/X.png"},
      {u"D:\\", "/d"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(S_OK, qz::MapPath(c.in, &out)) << qz::ToUtf8(c.in);
    EXPECT_EQ(base_ + c.out, out) << qz::ToUtf8(c.in);
  }
  std::string posix;
  ASSERT_EQ(S_OK, qz::MapPath(u"/var/lib/x/../y", &posix));
  EXPECT_EQ("/var/lib/x/../y", posix);
}

TEST_F(PathsTest, MapPathRefusesUnsafeAndUnknownNames) {
  const std::u16string refused[] = {
      u"D:\\media\\..\\..\\outside\\secret.png",
      u"\\\\server\\share\\x.png",
      u"//server/share/x.png",
      u"media\\img\\logo.png",
      u"\\media\\img\\logo.png",
      u"D:media\\logo.png",
      u"Q:\\x.png",
      u"D:\\a:b",
      std::u16string(u"D:\\media\0x", 10),
      u"",
  };
  for (const std::u16string& in : refused) {
    std::string out = "unchanged";
    EXPECT_EQ(E_ACCESSDENIED, qz::MapPath(in, &out)) << qz::ToUtf8(in);
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(PathsTest, ResolveUnderKeepsNamesInsideTheDirectory) {
  const std::string media = d_ + "/media";
  std::string out;
  ASSERT_EQ(S_OK, qz::ResolveUnder(media, u"IMG\\Logo.PNG", &out));
  EXPECT_EQ(media + "/img/logo.png", out);
  ASSERT_EQ(S_OK, qz::ResolveUnder(media, u"img//./inside.png", &out));
  EXPECT_EQ(media + "/img/inside.png", out);
  ASSERT_EQ(S_OK, qz::ResolveUnder(media, u"img/absent.png", &out));
  EXPECT_EQ(media + "/img/absent.png", out);

  const std::u16string refused[] = {
      u"..\\outside\\secret.png", u"img\\..\\..\\outside\\secret.png", u"\\img\\logo.png", u"/etc/passwd",
      u"D:\\media\\img\\logo.png", u"escape\\secret.png", u"img\\link.png", u"", u".",
      std::u16string(u"img\0.png", 8),
  };
  for (const std::u16string& in : refused) {
    EXPECT_EQ(E_ACCESSDENIED, qz::ResolveUnder(media, in, &out)) << qz::ToUtf8(in);
  }
}

TEST_F(PathsTest, DriveRootMembershipFollowsLinks) {
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/media/img/logo.png"));
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/media/img/not-yet.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/media/escape/secret.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(base_ + "/outside/secret.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(base_ + "/dd/x.png"));  // a sibling sharing the root's prefix
  // ".." in the part that does not exist yet counts as the system will count it once it is made.
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/nope/../../outside"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/nope/../../outside/new.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/nope/deeper/../../../../.."));
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/nope/../media/./new.png"));
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/media/nope/.."));
}

// The walk down from the root that file receivers place their files through.
TEST_F(PathsTest, DirectoryOpensOnlyOnAWayWithoutLinks) {
  fs::create_directory_symlink(d_ + "/media/img", d_ + "/media/inner");  // a link that stays inside
  struct Case {
    std::string path;
    HRESULT hr;
  } cases[] = {
      {d_, S_OK},
      {d_ + "/media/img", S_OK},
      {d_ + "//media/./img/", S_OK},
      {d_ + "/media/escape", E_ACCESSDENIED},
      {d_ + "/media/inner", E_ACCESSDENIED},
      {d_ + "/media/img/logo.png", E_ACCESSDENIED},
      {d_ + "/media/../media", E_ACCESSDENIED},
      {d_ + "/media/absent", HRESULT_FROM_WIN32(ENOENT)},
      {base_ + "/outside", E_ACCESSDENIED},
      {base_ + "/dd", E_ACCESSDENIED},
      {d_ + std::string("/media\0x", 8), E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    int fd = 7777;
    EXPECT_EQ(c.hr, qz::OpenDirectoryUnderDriveRoot(c.path, &fd)) << c.path;
    if (c.hr != S_OK) {
      EXPECT_EQ(-1, fd) << c.path;
      continue;
    }
    ASSERT_GE(fd, 0);
    struct stat opened {}, named {};
    EXPECT_EQ(0, ::fstat(fd, &opened));
    EXPECT_EQ(0, ::stat(c.path.c_str(), &named));
    EXPECT_EQ(opened.st_ino, named.st_ino) << c.path;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
  }
}

TEST_F(PathsTest, LastWriteTimeIsTheModificationTimeInTicks) {
  const std::string file = d_ + "/media/img/logo.png";
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456700}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
  FILETIME ft{};
  ASSERT_TRUE(qz::FileLastWriteTime(file, &ft));
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  EXPECT_EQ(116444736000000000ull + 1700000000ull * 10000000ull + 1234567ull, ticks);
  EXPECT_FALSE(qz::FileLastWriteTime(d_ + "/media/img", &ft));
  EXPECT_FALSE(qz::FileLastWriteTime(d_ + "/absent", &ft));
}

}  // namespace
