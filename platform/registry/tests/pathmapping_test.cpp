// The drive roots of the path mapper come from the registry while this library is loaded.
#include "base/paths.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>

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
