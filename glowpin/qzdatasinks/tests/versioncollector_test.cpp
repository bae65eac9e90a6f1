// The version collector over binaries of this build with known versions (their .qz_version sections, read
// back independently with readelf), a file without the section, a missing file, two sub-keys naming one file
// and a path too long to be looked up.
#include "base/utf.h"
#include "com/activation.h"
#include "idl/glowpin/datasinks.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::ComPtr;

constexpr char kCollectorKey[] = R"(SOFTWARE\Ventry Networks\GlowpinAgent\Datasinks\Versions)";
constexpr char16_t kCollectorKey16[] = uR"(SOFTWARE\Ventry Networks\GlowpinAgent\Datasinks\Versions)";

// "product;file" as the section of `path` holds them, decoded from readelf's hex dump of .qz_version.
std::string VersionsByReadelf(const std::string& path) {
  const auto result = qz::testing::RunTool("readelf", {"-x", ".qz_version", path});
  EXPECT_EQ(0, result.status) << result.err;
  std::vector<unsigned> bytes;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address;
    if (!(words >> address) || address.rfind("0x", 0) != 0) continue;
    for (int group = 0; group < 4; ++group) {
      std::string hex;
      if (!(words >> hex) || hex.find_first_not_of("0123456789abcdef") != std::string::npos) break;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoul(hex.substr(i, 2), nullptr, 16));
    }
  }
  if (bytes.size() < 22) return "<no section>";
  auto word = [&](size_t at) { return std::to_string(bytes[at] | (bytes[at + 1] << 8)); };
  const std::string file = word(6) + "." + word(8) + "." + word(10) + "." + word(12);
  const std::string product = word(14) + "." + word(16) + "." + word(18) + "." + word(20);
  return product + ";" + file;
}

class VersionCollector : public ::testing::Test {
 protected:
  static void Configure(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text = std::string("[HKEY_LOCAL_MACHINE\\") + kCollectorKey + "]\n";
    for (const auto& [sub_key, path] : files) {
      text += std::string("[HKEY_LOCAL_MACHINE\\") + kCollectorKey + "\\" + sub_key + "]\n";
      if (!path.empty()) text += "\"PATHNAME\"=\"" + path + "\"\n";
    }
    qz::testing::LoadRegistry(text);
  }
  static ComPtr<IQZDatasink> NewCollector() {
    ComPtr<IQZDatasink> collector;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZVersionCollector, &collector, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, collector->Create(kCollectorKey16));
    return collector;
  }
};

// The ".ver" file byte for byte: records in sub-key order, product then file version, the same file twice
// under two sub-keys, and nothing for files without version information or paths too long to look up.
TEST_F(VersionCollector, RecordsTheVersionsOfTheFilesThatHaveThem) {
  const std::string lib = fs::canonical(qz::testing::BinDir() + "/../lib").string();
  const std::string a = lib + "/libqzdatasinks_version_a.so", b = lib + "/libqzdatasinks_version_b.so",
                    c = lib + "/libqzdatasinks_version_c.so";
  const std::string plain = qz::testing::SandboxDir() + "/plain.txt";
  std::ofstream(plain) << "no version here";
  std::string deep = qz::testing::SandboxDir();
  while (deep.size() < 140) deep += "/deeper";
  fs::create_directories(deep);
  fs::copy_file(a, deep + "/a.so");

  Configure({{"1 first", b},
             {"2 plain", plain},
             {"3 same", a},
             {"4 same again", a},
             {"5 missing", qz::testing::SandboxDir() + "/missing.so"},
             {"6 third", c},
             {"7 too long", deep + "/a.so"}});
  ComPtr<IQZDatasink> collector = NewCollector();
  // (The sandbox's own name holds a ".", so no extension is added.)
  const std::string path = qz::testing::SandboxDir() + "/versions.ver";
  ASSERT_EQ(S_OK, collector->DumpDataToFile(qz::ToUtf16(path).c_str()));
  const std::string expected = b + ";2.0.0.1;65535.0.65535.10|" + a + ";3.1.0.0;3.1.0.7|" + a +
                               ";3.1.0.0;3.1.0.7|" + c + ";12.345.6.78;0.0.0.0|";
  EXPECT_EQ(expected, qz::testing::ReadWholeFile(path));
  EXPECT_EQ(S_OK, collector->Destroy());

  // The same versions as the section itself holds.
  for (const std::string& file : {a, b, c}) {
    SCOPED_TRACE(file);
    const std::string record = file + ";" + VersionsByReadelf(file) + "|";
    EXPECT_NE(std::string::npos, expected.find(record)) << record;
  }
}

// A sub-key that cannot be read (no PATHNAME: a key made empty, or one a head end's command left) is passed
// over with one record, and the other sub-keys still make the file; an empty key gives an empty file; a link
// in the file's place is refused without writing through it.
TEST_F(VersionCollector, ABrokenSubKeyIsPassedOverAndALinkIsRefused) {
  const std::string lib = fs::canonical(qz::testing::BinDir() + "/../lib").string();
  const std::string a = lib + "/libqzdatasinks_version_a.so", b = lib + "/libqzdatasinks_version_b.so";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string expected;
    size_t records;
  } cases[] = {
      {"every sub-key readable", {{"1 first", a}, {"2 second", b}},
       a + ";3.1.0.0;3.1.0.7|" + b + ";2.0.0.1;65535.0.65535.10|", 0},
      {"an empty sub-key between two", {{"1 first", a}, {"2 no path", ""}, {"3 third", b}},
       a + ";3.1.0.0;3.1.0.7|" + b + ";2.0.0.1;65535.0.65535.10|", 1},
      {"only an empty sub-key", {{"Zz", ""}}, "", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qz::testing::ScopedFakeLogger logger;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCollectorKey16);
    Configure(c.keys);
    ComPtr<IQZDatasink> collector = NewCollector();
    const std::string path = qz::testing::SandboxDir() + "/broken" + std::to_string(++n) + ".ver";
    EXPECT_EQ(S_OK, collector->DumpDataToFile(qz::ToUtf16(path).c_str()));
    EXPECT_EQ(c.expected, qz::testing::ReadWholeFile(path));
    const auto records = logger.Records();
    ASSERT_EQ(c.records, records.size());
    if (c.records != 0) {
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), records[0].hr);
      bool named = false;
      for (const auto& context : records[0].contexts) named = named || context.description == u"Version Key";
      EXPECT_TRUE(named) << "the record names the step that passed the sub-key over";
    }
    EXPECT_EQ(S_OK, collector->Destroy());
  }

  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCollectorKey16);
  Configure({});
  ComPtr<IQZDatasink> empty = NewCollector();
  const std::string empty_path = qz::testing::SandboxDir() + "/empty.ver";
  EXPECT_EQ(S_OK, empty->DumpDataToFile(qz::ToUtf16(empty_path).c_str()));
  EXPECT_TRUE(fs::exists(empty_path));
  EXPECT_EQ("", qz::testing::ReadWholeFile(empty_path));

  std::ofstream(qz::testing::SandboxDir() + "/target") << "kept";
  fs::create_symlink(qz::testing::SandboxDir() + "/target", qz::testing::SandboxDir() + "/link.ver");
  EXPECT_EQ(E_FAIL, empty->DumpDataToFile(qz::ToUtf16(qz::testing::SandboxDir() + "/link.ver").c_str()));
  const auto refused = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC004600Cu, refused.code);
  EXPECT_EQ("kept", qz::testing::ReadWholeFile(qz::testing::SandboxDir() + "/target"));
}

}  // namespace
