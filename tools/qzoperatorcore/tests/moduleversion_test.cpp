// The module version reader: the strings of this test program's own version information (its build names
// them), and empty texts for a program without one, a name the table lacks and a file that is no program.
#include "qzoperatorcore/moduleversion.h"

#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>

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
