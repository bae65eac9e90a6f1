// The version collector's key with an empty key a registry command made below it: the report lists the site's
// sinks as before, for the command's key is none of the site's.
#include "base/utf.h"
#include "com/activation.h"
#include "idl/glowpin/datasinks.h"
#include "registry/headend.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr char16_t kVersionsKey[] = uR"(SOFTWARE\Ventry Networks\GlowpinAgent\Datasinks\Versions)";

TEST(VersionsWithACommandsKey, AnEmptyKeyACommandMadeLeavesTheReportAsItWas) {
  const std::string lib = std::filesystem::canonical(qz::testing::BinDir() + "/../lib").string();
  const std::string a = lib + "/libqzdatasinks_version_a.so";
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\" + qz::ToUtf8(kVersionsKey) + "\\1 first]\n\"PATHNAME\"=\"" + a +
                            "\"\n");
  HKEY planted = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegCreateKeyByCommand(HKEY_LOCAL_MACHINE,
                                                     (std::u16string(kVersionsKey) + u"\\Zz").c_str(), KEY_READ,
                                                     &planted));
  RegCloseKey(planted);

  qz::ComPtr<IQZDatasink> collector;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZVersionCollector, &collector, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, collector->Create(kVersionsKey));
  const std::string path = qz::testing::SandboxDir() + "/versions.ver";
  ASSERT_EQ(S_OK, collector->DumpDataToFile(qz::ToUtf16(path).c_str()));
  EXPECT_EQ(a + ";3.1.0.0;3.1.0.7|", qz::testing::ReadWholeFile(path));
  EXPECT_EQ(S_OK, collector->Destroy());
}

}  // namespace
