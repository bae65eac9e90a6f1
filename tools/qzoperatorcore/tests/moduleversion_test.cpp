// The module version reader: the strings of this test program's own version resource, and empty texts for a
// program without one, a name the table lacks and a file that is no program.
#include "operatorcore/moduleversion.h"

#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>

QZ_VERSION_RESOURCE("040904b0", QZ_VERSION_STRING("FileDescription", "Revud Oduze Vevororid Application")
                                    QZ_VERSION_STRING("FileVersion", "5.2.4.0")
                                        QZ_VERSION_STRING("ProductVersion", "5.2.4.0"))

using qz::operatortools::CModuleVersion;

TEST(ModuleVersion, ReadsTheRunningProgramsStrings) {
  CModuleVersion version;
  EXPECT_TRUE(version.Load());
  EXPECT_EQ(0x0409, version.Language());
  EXPECT_EQ(1200, version.CodePage());
  EXPECT_EQ("Revud Oduze Vevororid Application", version.QueryValue("FileDescription"));
  EXPECT_EQ("5.2.4.0", version.QueryValue("FileVersion"));
  EXPECT_EQ("5.2.4.0", version.QueryValue("ProductVersion"));
  EXPECT_EQ("", version.QueryValue("CompanyName"));
  EXPECT_EQ("", version.QueryValue("5.2.4.0"));  // a value is no name
}

TEST(ModuleVersion, FilesWithoutAVersionResourceGiveEmptyTexts) {
  const std::string text = qz::testing::SandboxDir() + "/not-a-program";
  std::ofstream(text) << "QZVERSION";
  for (const std::string& path : {std::string("/bin/true"), text, qz::testing::SandboxDir() + "/missing"}) {
    SCOPED_TRACE(path);
    CModuleVersion version(path);
    EXPECT_FALSE(version.Load());
    EXPECT_EQ(1252, version.CodePage());
    EXPECT_EQ("", version.QueryValue("FileDescription"));
  }
}
