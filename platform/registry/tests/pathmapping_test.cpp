// The drive roots of the path mapper come from the registry while this library is loaded.
#include "base/paths.h"
#include "base/utf.h"
#include "registry/headend.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>
#include <vector>

TEST(PathMapping, DriveRootsAreReadFromTheRegistryAtEachLookUp) {
  EXPECT_EQ("", qz::DriveRoot(u'D'));
  std::filesystem::create_directories(qz::testing::SandboxDir() + "/drive-d/Media");
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
    "D"=")" + qz::testing::SandboxDir() + R"(/drive-d"
    "E"="relative/is/refused"
  )");
  EXPECT_EQ(qz::testing::SandboxDir() + "/drive-d", qz::DriveRoot(u'd'));
  EXPECT_EQ("", qz::DriveRoot(u'E'));
  std::string mapped;
  ASSERT_EQ(S_OK, qz::MapPath(u"D:\\MEDIA\\x.png", &mapped));
  EXPECT_EQ(qz::testing::SandboxDir() + "/drive-d/Media/x.png", mapped);
  EXPECT_EQ(E_ACCESSDENIED, qz::MapPath(u"E:\\x.png", &mapped));
}

// Reading every root at once answers as reading each drive does: only absolute directories, names compared as
// the registry compares them, a value a registry command set refused, every other drive unconfigured.
TEST(PathMapping, AllRootsAnswerAsEachDriveDoes) {
  const std::string base = qz::testing::SandboxDir() + "/roots";
  for (const char* d : {"d", "e", "s", "g", "h"}) std::filesystem::create_directories(base + "/" + d);
  qz::testing::LoadRegistry(R"(
    [-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
    "D"=")" + base + R"(/d"
    "e"=")" + base + R"(/e"
    "F"="relative/is/refused"
    "GG"=")" + base + R"(/g"
    "Other"="/"
    "H"=dword:00000001
  )");
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"\u017f", qz::ToUtf16(base + "/s")));  // long s: S
    const std::vector<BYTE> root = qz::StringBytes(qz::ToUtf16(base + "/g"));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(key.Get(), u"G", REG_SZ, root.data(),
                                                      static_cast<DWORD>(root.size())));
  }
  const std::map<char16_t, std::string> expected = {{u'D', base + "/d"}, {u'E', base + "/e"}, {u'S', base + "/s"}};
  for (char16_t drive = u'A'; drive <= u'Z'; ++drive) {
    const auto it = expected.find(drive);
    const std::string root = it == expected.end() ? std::string() : it->second;
    EXPECT_EQ(root, qz::DriveRoot(drive)) << static_cast<char>(drive);
  }
  for (const char* d : {"d", "e", "s"}) EXPECT_TRUE(qz::IsUnderDriveRoot(base + "/" + d + "/x.png")) << d;
  for (const char* d : {"g", "h"}) EXPECT_FALSE(qz::IsUnderDriveRoot(base + "/" + d + "/x.png")) << d;
  EXPECT_FALSE(qz::IsUnderDriveRoot("/etc/passwd"));  // "Other" names no drive
  int fd = -1;
  ASSERT_EQ(S_OK, qz::OpenDirectoryUnderDriveRoot(base + "/s", &fd));
  ::close(fd);
  EXPECT_EQ(E_ACCESSDENIED, qz::OpenDirectoryUnderDriveRoot(base + "/g", &fd));
  qz::testing::LoadRegistry(R"([-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping])");
  EXPECT_FALSE(qz::IsUnderDriveRoot(base + "/d/x.png"));
}

// The roots are kept between look-ups only while nothing is written to the store: each kind of change, by this
// process or another, a head-end command's or the site's, shows at the very next look-up of every kind.
TEST(PathMapping, EveryChangeToTheRootsShowsAtTheNextLookUp) {
  const std::string base = qz::testing::SandboxDir() + "/changing";
  for (const char* d : {"one", "two"}) std::filesystem::create_directories(base + "/" + d);
  const std::string one = base + "/one", two = base + "/two";
  qz::testing::LoadRegistry(R"(
    [-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
    "D"=")" + one + R"("
  )");
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS));
  // What every look-up says when D stands for `root` (empty: D unknown).
  const auto expect = [&](const std::string& root, const char* after) {
    EXPECT_EQ(root, qz::DriveRoot(u'D')) << after;
    std::string mapped;
    EXPECT_EQ(root.empty() ? E_ACCESSDENIED : S_OK, qz::MapPath(u"D:\\x.png", &mapped)) << after;
    EXPECT_EQ(root.empty() ? "" : root + "/x.png", mapped) << after;
    EXPECT_EQ(root == one, qz::IsUnderDriveRoot(one + "/x.png")) << after;
    EXPECT_EQ(root == two, qz::IsUnderDriveRoot(two + "/x.png")) << after;
    int fd = -1;
    EXPECT_EQ(root == two ? S_OK : E_ACCESSDENIED, qz::OpenDirectoryUnderDriveRoot(two, &fd)) << after;
    if (fd >= 0) ::close(fd);
  };
  // Each look-up twice, so the second answers from what the first kept.
  for (int i = 0; i < 2; ++i) expect(one, "the first roots");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"D", qz::ToUtf16(two)));
  for (int i = 0; i < 2; ++i) expect(two, "a new root");
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), u"D"));
  for (int i = 0; i < 2; ++i) expect("", "the root deleted");
  const std::vector<BYTE> command = qz::StringBytes(qz::ToUtf16(one));
  ASSERT_EQ(ERROR_SUCCESS,
            qz::RegSetValueByCommand(key.Get(), u"D", REG_SZ, command.data(), static_cast<DWORD>(command.size())));
  for (int i = 0; i < 2; ++i) expect("", "a root set by a registry command");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"d", qz::ToUtf16(one)));
  for (int i = 0; i < 2; ++i) expect(one, "the root set again by the site");
  auto r = qz::testing::RunProgram("qzregstress", {"set", "SOFTWARE\\Ventry Networks\\Path Mapping", "D", "5"});
  ASSERT_EQ(0, r.status) << r.output;
  for (int i = 0; i < 2; ++i) expect("", "a number written by another process");
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"D", qz::ToUtf16(two)));
  for (int i = 0; i < 2; ++i) expect(two, "a root again");
  key.Close();
  qz::testing::LoadRegistry(R"([-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping])");
  for (int i = 0; i < 2; ++i) expect("", "the key deleted");
}
