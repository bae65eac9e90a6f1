// The drive roots of the path mapper come from the registry while this library is loaded.
#include "base/paths.h"
#include "base/utf.h"
#include "registry/headend.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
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
