// qzreg as an operator runs it: every command against the test's own store, its messages and exit codes.
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

qz::testing::ProgramResult Qzreg(const std::vector<std::string>& args) { return qz::testing::RunProgram("qzreg", args); }

// The same with the arguments of a command line that has no quoting (split at spaces).
qz::testing::ProgramResult QzregLine(const std::string& line) {
  std::vector<std::string> args;
  std::istringstream in(line);
  for (std::string a; in >> a;) args.push_back(a);
  return Qzreg(args);
}

std::string Sandbox(const char* name) { return qz::testing::SandboxDir() + "/" + name; }

HKEY Open(const char16_t* path) {
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k));
  return k;
}

TEST(Qzreg, AddWritesEveryTypeAndQueryShowsThem) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"/v", "Text", "/d", "C:\\media\\x y"}, "Text    REG_SZ    C:\\media\\x y"},
      {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%ROOT%\\x"}, "Path    REG_EXPAND_SZ    %ROOT%\\x"},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b c"}, "List    REG_MULTI_SZ    a\\0b c"},
      {{"/v", "Count", "/t", "REG_DWORD", "/d", "0x1F"}, "Count    REG_DWORD    0x1f"},
      {{"-v", "Big", "-t", "reg_qword", "-d", "4294967296"}, "Big    REG_QWORD    0x100000000"},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"}, "Blob    REG_BINARY    00FF10"},
      {{"/ve", "/d", "dflt"}, "(Default)    REG_SZ    dflt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"add", "HKLM\\SOFTWARE\\Tool Test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/f");
    auto r = Qzreg(args);
    EXPECT_EQ(0, r.status) << c.shown << ": " << r.output;
  }
  auto r = Qzreg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool Test"});
  EXPECT_EQ(0, r.status);
  for (const Case& c : cases) EXPECT_NE(std::string::npos, r.output.find("    " + c.shown + "\n")) << r.output;

  HKEY k = Open(u"SOFTWARE\\Tool Test");
  DWORD dw = 0;
  ULONGLONG qw = 0;
  std::vector<std::u16string> multi;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, u"Count", &dw));
  EXPECT_EQ(31u, dw);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadQword(k, u"Big", &qw));
  EXPECT_EQ(1ull << 32, qw);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadMultiString(k, u"List", &multi));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b c"}), multi);
  RegCloseKey(k);

  r = Qzreg({"query", "HKLM\\SOFTWARE\\Tool Test", "/v", "count"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("Count    REG_DWORD    0x1f")) << r.output;
}

TEST(Qzreg, DeleteRemovesValuesAndWholeKeys) {
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Del\\Sub /v a /d 1").status);
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Del /v b /d 2").status);
  EXPECT_EQ(0, QzregLine("delete HKLM\\SOFTWARE\\Del /v B /f").status);
  auto r = QzregLine("delete HKLM\\SOFTWARE\\Del /v b");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("does not exist")) << r.output;
  EXPECT_EQ(0, QzregLine("delete HKLM\\SOFTWARE\\Del /f").status);
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, KEY_READ, &k));
  EXPECT_EQ(1, QzregLine("delete HKLM").status);  // a hive stays
}

TEST(Qzreg, ExportThenImportRestoresTheTree) {
  ASSERT_EQ(0, Qzreg({"add", "HKCU\\Saved\\Inner", "/v", "quote\"d", "/d", "back\\slash"}).status);
  ASSERT_EQ(0, QzregLine("add HKCU\\Saved /v n /t REG_DWORD /d 7").status);
  std::string file = Sandbox("saved.reg");
  auto r = QzregLine("export HKCU\\Saved " + file);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(1, QzregLine("export HKCU\\Saved " + file).status);  // no silent overwrite
  EXPECT_EQ(0, QzregLine("export HKCU\\Saved " + file + " /y").status);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(0u, text.str().find("Windows Registry Editor Version 5.00\n")) << text.str();

  ASSERT_EQ(0, QzregLine("delete HKCU\\Saved /f").status);
  r = QzregLine("import " + file);
  ASSERT_EQ(0, r.status) << r.output;
  r = QzregLine("query HKCU\\Saved /s");
  EXPECT_NE(std::string::npos, r.output.find("n    REG_DWORD    0x7")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("quote\"d    REG_SZ    back\\slash")) << r.output;
}

TEST(Qzreg, QueryWalksATreeAsDeepAsKeysGo) {
  std::u16string path = u"Deep";
  std::string shown = "HKLM\\Deep";
  for (int level = 2; level <= 512; ++level) {
    path += u"\\k";
    shown += "\\k";
  }
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"bottom", 512));
  RegCloseKey(k);
  auto r = QzregLine("query HKLM\\Deep /s");
  ASSERT_EQ(0, r.status) << r.output.substr(0, 2000);
  EXPECT_NE(std::string::npos, r.output.find(shown + "\n    bottom    REG_DWORD    0x200\n"));
}

TEST(Qzreg, MalformedImportNamesTheLineAndChangesNothing) {
  std::string file = Sandbox("bad.reg");
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\n"
                         "\"fine\"=dword:00000001\n\"broken\"=dword:nothex\n";
  auto r = QzregLine("import " + file);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find(file + ":5:")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("nothing was changed")) << r.output;
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Partial", 0, KEY_READ, &k));
}

TEST(Qzreg, BadArgumentsAndStoresGiveClearErrors) {
  auto r = QzregLine("--help");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("qzreg export KEY FILE")) << r.output;
  EXPECT_EQ(2, QzregLine("").status);
  EXPECT_EQ(2, QzregLine("frobnicate HKLM").status);
  const char* failing[] = {
      "query HKLM\\SOFTWARE\\Missing",
      "query NOWHERE\\x",
      "add HKLM\\x /v n /t REG_DWORD /d 4294967296",
      "add HKLM\\x /v n /t REG_DWORD /d -1",
      "add HKLM\\x /v n /t REG_BINARY /d abc",
      "add HKLM\\x /v n /t REG_COLOUR /d 1",
      "add HKLM\\x /v n /ve",
      "import " "/nonexistent/file.reg",
  };
  for (const char* args : failing) {
    r = QzregLine(args);
    EXPECT_EQ(1, r.status) << args << ": " << r.output;
    EXPECT_EQ(0u, r.output.find("qzreg: ")) << args << ": " << r.output;
  }
  // A damaged store file: a clear message naming it, and no crash.
  std::string bad = Sandbox("damaged.db");
  std::ofstream(bad) << std::string(4096, 'x');
  r = QzregLine("query HKLM");
  EXPECT_EQ(0, r.status) << r.output;
  setenv("QZ_REGISTRY", bad.c_str(), 1);
  r = QzregLine("query HKLM");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("damaged")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(bad)) << r.output;
}

}  // namespace
