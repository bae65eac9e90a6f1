// qzreg as an operator runs it: every command against the test's own store, its messages, streams and exit
// codes, its questions on a terminal, and stores that are missing or damaged.
#include "base/utf.h"
#include "registry/headend.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the qzreg program with given arguments and compares its text and exit status with what the
// registry API, called from the test process itself, finds in the same store. Arguments go through
// as separate strings here, while QzregLine splits one string and then calls this; Check runs the
// program with its two output streams kept apart. Steps inside a test build on the state left by
// earlier ones, so their order matters. The statuses expected throughout are 0 for done, 1 for an
// operation that failed or was not confirmed, and 2 for a command line that is not acceptable.
qz::testing::ProgramResult Qzreg(const std::vector<std::string>& args) { return qz::testing::RunProgram("qzreg", args); }

// The same with the arguments of a command line that has no quoting (split at spaces).
qz::testing::ProgramResult QzregLine(const std::string& line) {
  // Extraction with >> drops every run of whitespace, so an argument that is empty or holds a
  // space cannot be passed this way. A key such as "Tool Test" has to go through Qzreg as a
  // vector.
  std::vector<std::string> args;
  std::istringstream in(line);
  for (std::string a; in >> a;) args.push_back(a);
  return Qzreg(args);
}

// Only builds the path and creates nothing, which the missing-store test relies on when it asks
// for a file in a directory that does not exist.
std::string Sandbox(const char* name) { return qz::testing::SandboxDir() + "/" + name; }

// A failed open is recorded as a test failure but does not stop the test, and the caller then gets
// the null handle. On success the caller owns the handle and has to close it.
HKEY Open(const char16_t* path) {
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k));
  return k;
}

// The values are written through the command line and then checked twice, once in the query
// listing and once through the registry API. The second check catches a value that is stored
// wrongly but printed as it was typed.
TEST(Qzreg, AddWritesEveryTypeAndQueryShowsThem) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  // The rows also fix what the parser accepts: options with a dash as well as a slash, type names
  // in lower case, REG_SZ when /t is absent, and numbers in hex or decimal. In the List row the
  // C++ text "a\\0b c" reaches qzreg as a backslash and a zero, which separates the strings "a"
  // and "b c". Output is normalised, so 0x1F comes back as 0x1f and 00ff10 as 00FF10.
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
  // The four leading spaces and the closing newline pin the whole line, so extra text after the
  // data would fail the match.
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
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b c"}), multi);
  RegCloseKey(k);

  // The lookup ignores case, and the listing shows the name as it was stored, Count, not as it was
  // asked for.
  r = Qzreg({"query", "HKLM\\SOFTWARE\\Tool Test", "/v", "count"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("Count    REG_DWORD    0x1f")) << r.output;
}

TEST(Qzreg, DeleteRemovesValuesAndWholeKeys) {
  // The subkey makes the later delete of Del a delete of a key with children, not just of an empty
  // one.
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Del\\Sub /v a /d 1").status);
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Del /v b /d 2").status);
  EXPECT_EQ(0, QzregLine("delete HKLM\\SOFTWARE\\Del /v B /f").status);
  // The value went in the step before, under the name B. Without /f this still reports that it
  // does not exist, not that a confirmation is needed, so existence is checked before the
  // question.
  auto r = QzregLine("delete HKLM\\SOFTWARE\\Del /v b");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("does not exist")) << r.output;
  EXPECT_EQ(0, QzregLine("delete HKLM\\SOFTWARE\\Del /f").status);
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, KEY_READ, &k));
  EXPECT_EQ(2, QzregLine("delete HKLM").status);  // a hive stays
}

TEST(Qzreg, ExportThenImportRestoresTheTree) {
  // The quote in the name and the backslash in the data both need escaping in the file format, so
  // the round trip fails if export and import disagree about it.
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
  // Position 0 is required: the header has to be the first thing in the file.
  EXPECT_EQ(0u, text.str().find("Windows Registry Editor Version 5.00\n")) << text.str();

  // Without this delete the final query would find the old values and pass even if import had
  // written nothing.
  ASSERT_EQ(0, QzregLine("delete HKCU\\Saved /f").status);
  r = QzregLine("import " + file);
  ASSERT_EQ(0, r.status) << r.output;
  r = QzregLine("query HKCU\\Saved /s");
  EXPECT_NE(std::string::npos, r.output.find("n    REG_DWORD    0x7")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("quote\"d    REG_SZ    back\\slash")) << r.output;
}

// What a registry command from the head end set or deleted is shown as such; the operator's own add or delete
// makes the value the site's again, and an export keeps the command's values out of what an import would write.
TEST(Qzreg, ShowsWhatARegistryCommandChangedAndTheOperatorsWriteClearsIt) {
  // The key is made with the ordinary call, so it belongs to the site, and only the values below
  // carry the mark of a registry command.
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Site\\Commands", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  const std::u16string night = u"night";
  // The size is in bytes and includes the terminator: "night" is 5 characters, so (5 + 1) * 2 =
  // 12.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(k, u"Shift", REG_SZ, reinterpret_cast<const BYTE*>(night.c_str()),
                                                    static_cast<DWORD>((night.size() + 1) * 2)));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(k, u"Gone", REG_SZ, reinterpret_cast<const BYTE*>(night.c_str()),
                                                    static_cast<DWORD>((night.size() + 1) * 2)));
  // Deleting by command leaves a record behind, which is why the query below still lists Gone
  // although it has no data.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegDeleteValueByCommand(k, u"Gone"));
  RegCloseKey(k);

  auto r = QzregLine("query HKLM\\SOFTWARE\\Site\\Commands");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("    Shift    REG_SZ    night    (set by a registry command)\n")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("    Gone    (deleted by a registry command)\n")) << r.output;
  r = QzregLine("query HKLM\\SOFTWARE\\Site\\Commands /v shift");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("    Shift    REG_SZ    night    (set by a registry command)\n")) << r.output;
  r = QzregLine("export HKLM\\SOFTWARE\\Site\\Commands -");
  // The leading semicolon makes the line a comment in the file, so the operator can read the value
  // but an import passes over it.
  EXPECT_NE(std::string::npos, r.output.find("\n; set by a registry command: \"Shift\"=\"night\"\n")) << r.output;

  // The operator's add asks before replacing it, and makes it the site's; a delete of the deletion clears it.
  EXPECT_EQ(1, QzregLine("add HKLM\\SOFTWARE\\Site\\Commands /v Shift /d day").status);
  // /f is needed because Shift already has a value. The call before this one shows that without it
  // the add ends with status 1.
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Site\\Commands /v Shift /d day /f").status);
  // Gone holds no value at this point, yet the delete succeeds, because the recorded deletion is
  // itself something to remove.
  ASSERT_EQ(0, QzregLine("delete HKLM\\SOFTWARE\\Site\\Commands /v Gone /f").status);
  r = QzregLine("query HKLM\\SOFTWARE\\Site\\Commands");
  EXPECT_NE(std::string::npos, r.output.find("    Shift    REG_SZ    day\n")) << r.output;
  // Neither label may be left: the add cleared the one on Shift and the delete cleared the one on
  // Gone.
  EXPECT_EQ(std::string::npos, r.output.find("registry command")) << r.output;
  k = Open(u"SOFTWARE\\Site\\Commands");
  std::u16string shift;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"Shift", &shift));
  EXPECT_EQ(u"day", shift);
  RegCloseKey(k);
}

// A command's string data is listed on its value's own line whatever it holds: a line break cannot make a value
// of its own appear in the listing, nor an escape act on the operator's terminal.
TEST(Qzreg, ACommandsDataCannotForgeALineOrReachTheTerminal) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Site\\Forged", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  struct Case {
    const char16_t* name;
    DWORD type;
    std::u16string data;  // each string with its terminator
    std::string shown;
  };
  // Each u'\0' is appended by hand because a string built from a literal stops before its
  // terminator. The list takes one more to end it: "a\tb", a null, "c\n" and two nulls make 3 + 1
  // + 2 + 1 + 1 = 8 characters.
  const Case cases[] = {
      {u"Shift", REG_SZ, std::u16string(u"x\nExecAllow    REG_MULTI_SZ    /usr/bin/dash") + u'\0',
       "    Shift    REG_SZ    x\\nExecAllow    REG_MULTI_SZ    /usr/bin/dash    (set by a registry command)\n"},
      {u"Title", REG_EXPAND_SZ, std::u16string(u"\x1b]0;owned\x07\x1b[2J\r\u009b") + u'\0',
       "    Title    REG_EXPAND_SZ    \\x1b]0;owned\\x07\\x1b[2J\\r\\u009b    (set by a registry command)\n"},
      {u"List", REG_MULTI_SZ, std::u16string(u"a\tb") + u'\0' + u"c\n" + u'\0' + u'\0',
       "    List    REG_MULTI_SZ    a\\tb\\0c\\n    (set by a registry command)\n"},
  };
  for (const Case& c : cases) {
    // No + 1 here, unlike a size taken from c_str(), since the data already counts its
    // terminators. The List row is passed as 8 * 2 = 16 bytes.
    ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(k, c.name, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                                      static_cast<DWORD>(c.data.size() * 2)));
  }
  RegCloseKey(k);
  // The plain listing and the recursive one are both run, so the escaping has to hold in each.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "HKLM\\SOFTWARE\\Site\\Forged"},
        std::vector<std::string>{"query", "HKLM\\SOFTWARE\\Site\\Forged", "/s"}}) {
    const auto r = Qzreg(args);
    EXPECT_EQ(0, r.status);
    for (const Case& c : cases) EXPECT_NE(std::string::npos, r.output.find(c.shown)) << r.output;
    // The text ExecAllow does appear inside the line for Shift. What must not appear is the same
    // text at the start of a value line of its own.
    EXPECT_EQ(std::string::npos, r.output.find("\n    ExecAllow")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find('\x1b')) << r.output;
    // These two bytes are the UTF-8 form of U+009B, a single control character that terminals may
    // take for escape followed by a bracket, so a search for 0x1b alone would miss it.
    EXPECT_EQ(std::string::npos, r.output.find("\xc2\x9b")) << r.output;
  }
  // The export's comment lines escape them the same way.
  const auto r = Qzreg({"export", "HKLM\\SOFTWARE\\Site\\Forged", "-"});
  EXPECT_EQ(std::string::npos, r.output.find('\x1b')) << r.output;
  // There is no indent in this pattern because a raw line break inside a comment line of the
  // export would put the rest of the data at the start of the next line, outside the comment.
  EXPECT_EQ(std::string::npos, r.output.find("\nExecAllow")) << r.output;
}

// A key a registry command made is listed as such, is left out of what an import of an export writes, and
// becomes the site's with the operator's own write; a name holding a control character is refused.
TEST(Qzreg, LabelsKeysACommandMadeAndKeepsThemOutOfABackup) {
  // This write by the operator makes VN a key of the site, so it is the part expected to survive
  // export and import.
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\VN /v Site /t REG_DWORD /d 1").status);
  HKEY planted = nullptr;
  // One call makes both Zz and Inner, and the queries below expect the label on each of them.
  ASSERT_EQ(ERROR_SUCCESS,
            qz::RegCreateKeyByCommand(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VN\\Zz\\Inner", KEY_ALL_ACCESS, &planted));
  // A REG_DWORD is stored with its low byte first, so these four bytes read as 2.
  const BYTE two[4] = {2, 0, 0, 0};
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(planted, u"Cmd", REG_DWORD, two, 4));
  RegCloseKey(planted);

  auto r = QzregLine("query HKLM\\SOFTWARE\\VN");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("\nHKLM\\SOFTWARE\\VN\\Zz    (made by a registry command)\n")) << r.output;
  r = QzregLine("query HKLM\\SOFTWARE\\VN /s");
  EXPECT_NE(std::string::npos,
            r.output.find("HKLM\\SOFTWARE\\VN\\Zz\\Inner    (made by a registry command)\n"
                          "    Cmd    REG_DWORD    0x2    (set by a registry command)\n"))
      << r.output;
  r = QzregLine("query HKLM\\SOFTWARE\\VN\\Zz");
  EXPECT_EQ(0, r.status) << r.output;
  // Position 0 means that the heading of the queried key carries the label too, not only its line
  // in the listing of its parent.
  EXPECT_EQ(0u, r.output.find("HKLM\\SOFTWARE\\VN\\Zz    (made by a registry command)\n")) << r.output;

  // The operator's backup and its restore leave the command's keys out.
  const std::string file = Sandbox("vn.reg");
  ASSERT_EQ(0, QzregLine("export HKLM\\SOFTWARE\\VN " + file).status);
  // This removes the command's keys along with the site's, so whatever the next query shows came
  // out of the file.
  ASSERT_EQ(0, QzregLine("delete HKLM\\SOFTWARE\\VN /f").status);
  ASSERT_EQ(0, QzregLine("import " + file).status);
  r = QzregLine("query HKLM\\SOFTWARE\\VN /s");
  EXPECT_NE(std::string::npos, r.output.find("    Site    REG_DWORD    0x1\n")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Zz")) << r.output;

  // The operator's own write into a key the command made makes it, and the keys above it, the site's.
  ASSERT_EQ(ERROR_SUCCESS,
            qz::RegCreateKeyByCommand(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VN\\Zz\\Inner", KEY_ALL_ACCESS, &planted));
  RegCloseKey(planted);
  // Mine is a new value, so no /f is needed. Writing it into Inner has to clear the mark on Zz as
  // well, which the search for the label over the whole tree confirms.
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\VN\\Zz\\Inner /v Mine /d yes").status);
  r = QzregLine("query HKLM\\SOFTWARE\\VN /s");
  EXPECT_NE(std::string::npos, r.output.find("HKLM\\SOFTWARE\\VN\\Zz\\Inner\n    Mine    REG_SZ    yes\n")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("made by a registry command")) << r.output;
  // The check is inside Open, which fails the test if the key cannot be opened for reading.
  HKEY adopted = Open(u"SOFTWARE\\VN\\Zz\\Inner");
  RegCloseKey(adopted);

  // These arguments hold a newline and a tab, which QzregLine would treat as separators, so they
  // are passed as vectors. One row tries a key name and the other a value name, and both are
  // refused as command line errors.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"add", "HKLM\\SOFTWARE\\VN\\a\nb"},
                                               {"add", "HKLM\\SOFTWARE\\VN", "/v", "x\ty", "/d", "1"}}) {
    r = Qzreg(args);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.output.find("control character")) << r.output;
  }
}

TEST(Qzreg, QueryWalksATreeAsDeepAsKeysGo) {
  std::u16string path = u"Deep";
  std::string shown = "HKLM\\Deep";
  // "Deep" is the first level, so starting at 2 adds 511 more and the path ends 512 levels down.
  for (int level = 2; level <= 512; ++level) {
    path += u"\\k";
    shown += "\\k";
  }
  HKEY k = nullptr;
  // This single call creates all the levels on the way to the last one.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"bottom", 512));
  RegCloseKey(k);
  auto r = QzregLine("query HKLM\\Deep /s");
  // The listing repeats a growing path for every level, so a failure prints only its first 2000
  // characters.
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

// What one command line does: its exit status, what standard output starts with, and what standard error
// holds (nothing when `err` is empty).
struct Line {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// An empty expectation is compared exactly, so output on the wrong stream fails the case.
// Otherwise `out` has to match from the first character, while `err` may match anywhere in the
// text.
void Check(const Line& c, const std::string& input = {}) {
  SCOPED_TRACE(::testing::PrintToString(c.args));
  auto r = qz::testing::RunProgramApart("qzreg", c.args, input);
  EXPECT_EQ(c.status, r.status) << r.err;
  if (c.out.empty()) {
    EXPECT_EQ("", r.out);
  } else {
    EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
  }
  if (c.err.empty()) {
    EXPECT_EQ("", r.err);
  } else {
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

TEST(Qzreg, EachCommandLineAnswersOnTheRightStreamWithItsStatus) {
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Lines /v n /d 1").status);
  // The rows run in order on one store. The refused deletes and the refused add are followed by a
  // query that must still show 1, and the forced add by one that must show 2. Among the number
  // rows, 4294967296 is one more than 32 bits can hold.
  const Line lines[] = {
      {{}, 2, "", "usage: qzreg <command>"},
      {{"--help"}, 0, "usage: qzreg <command>", ""},
      {{"-h"}, 0, "usage: qzreg <command>", ""},
      {{"frobnicate", "HKLM"}, 2, "", "qzreg: unknown command frobnicate (see qzreg --help)"},
      {{"query"}, 2, "", "qzreg: query takes one KEY"},
      {{"query", "NOWHERE\\x"}, 2, "", "qzreg: NOWHERE\\x: the key path is not valid"},
      {{"query", "HKLM", "-colour"}, 2, "", "unknown option -colour"},
      {{"query", "HKLM", "/v"}, 2, "", "/v needs an argument"},
      {{"add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"}, 2, "", "32-bit number"},
      {{"add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", "-1"}, 2, "", "32-bit number"},
      {{"add", "HKLM\\x", "/v", "n", "/t", "REG_BINARY", "/d", "abc"}, 2, "", "even number of hex digits"},
      {{"add", "HKLM\\x", "/v", "n", "/t", "REG_COLOUR", "/d", "1"}, 2, "", "unknown type REG_COLOUR"},
      {{"add", "HKLM\\x", "/v", "n", "/ve"}, 2, "", "exclude one another"},
      {{"add", "HKLM\\x", "/d", "1"}, 2, "", "/d needs /v NAME or /ve"},
      {{"delete", "HKLM"}, 2, "", "a hive cannot be deleted"},
      {{"export", "HKLM\\SOFTWARE\\Lines"}, 2, "", "export takes KEY and FILE"},
      {{"query", "HKLM\\SOFTWARE\\Missing"}, 1, "", "qzreg: HKLM\\SOFTWARE\\Missing: the key or value does not exist"},
      {{"delete", "HKLM\\SOFTWARE\\Missing", "/f"}, 1, "", "does not exist"},
      {{"import", "/nonexistent/file.reg"}, 1, "", "qzreg: cannot read /nonexistent/file.reg"},
      {{"query", "HKLM\\SOFTWARE\\Lines"}, 0, "HKLM\\SOFTWARE\\Lines\n    n    REG_SZ    1\n", ""},
      {{"export", "HKLM\\SOFTWARE\\Lines", "-"}, 0,
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lines]\n\"n\"=\"1\"\n", ""},
      // Without /f and without a terminal nothing is asked and nothing is changed.
      {{"delete", "HKLM\\SOFTWARE\\Lines"}, 1, "", "add /f to delete without asking"},
      {{"delete", "HKLM\\SOFTWARE\\Lines", "/v", "n"}, 1, "", "add /f to delete without asking"},
      {{"delete", "HKLM\\SOFTWARE\\Lines", "/va"}, 1, "", "add /f to delete without asking"},
      {{"add", "HKLM\\SOFTWARE\\Lines", "/v", "N", "/d", "2"}, 1, "", "add /f to add without asking"},
      {{"query", "HKLM\\SOFTWARE\\Lines", "/v", "n"}, 0, "HKLM\\SOFTWARE\\Lines\n    n    REG_SZ    1\n", ""},
      // A value that does not exist yet is added without asking; /f replaces one that does.
      {{"add", "HKLM\\SOFTWARE\\Lines", "/v", "m", "/d", "3"}, 0, "", ""},
      {{"add", "HKLM\\SOFTWARE\\Lines", "/v", "n", "/d", "2", "/f"}, 0, "", ""},
      {{"query", "HKLM\\SOFTWARE\\Lines", "/v", "n"}, 0, "HKLM\\SOFTWARE\\Lines\n    n    REG_SZ    2\n", ""},
  };
  for (const Line& c : lines) Check(c);
}

TEST(Qzreg, ImportReadsStandardInput) {
  ASSERT_EQ(0, QzregLine("add HKCU\\Piped /f").status);  // the store exists: import says nothing about making it
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Piped]\n\"k\"=dword:0000002a\n";
  // Standard output and standard error both have to stay empty when an import succeeds.
  Check({{"import", "-"}, 0, "", ""}, text);
  Check({{"query", "HKCU\\Piped", "/v", "k"}, 0, "HKCU\\Piped\n    k    REG_DWORD    0x2a\n", ""});
  Check({{"import", "-"}, 1, "", "qzreg: standard input:2:"}, "Windows Registry Editor Version 5.00\nnonsense\n");
}

// The cases share one key and run in order. Three refusals leave the value at 1, "Yes" to the add
// changes it to 2, and "y" to the last delete removes the key. An empty answer counts as no, and
// the question repeats the name as typed, V, although the stored value is v.
TEST(Qzreg, DeleteAndOverwriteAskOnTheTerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string question;
    std::string answer;
    int status;
    std::u16string value_after;  // the value of HKLM\SOFTWARE\Ask "v" afterwards; empty: the key is gone
  } cases[] = {
      {{"delete", "HKLM\\SOFTWARE\\Ask"}, "Permanently delete the registry key HKLM\\SOFTWARE\\Ask", "no\n", 1, u"1"},
      {{"delete", "HKLM\\SOFTWARE\\Ask", "/v", "v"}, "Delete the registry value v", "\n", 1, u"1"},
      {{"add", "HKLM\\SOFTWARE\\Ask", "/v", "v", "/d", "2"}, "Value v exists", "n\n", 1, u"1"},
      {{"add", "HKLM\\SOFTWARE\\Ask", "/v", "V", "/d", "2"}, "Value V exists", "Yes\n", 0, u"2"},
      {{"delete", "HKLM\\SOFTWARE\\Ask"}, "Permanently delete the registry key HKLM\\SOFTWARE\\Ask", "y\n", 0, u""},
  };
  ASSERT_EQ(0, QzregLine("add HKLM\\SOFTWARE\\Ask /v v /d 1").status);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    qz::testing::TerminalProgram reg("qzreg", c.args);
    // The answer is typed only once the prompt is on the screen. If the prompt never comes the
    // test stops here, as the remaining cases depend on this one.
    ASSERT_TRUE(reg.WaitForText("(Yes/No) ", 30000)) << reg.screen();
    EXPECT_NE(std::string::npos, reg.screen().find(c.question)) << reg.screen();
    reg.Type(c.answer);
    EXPECT_EQ(c.status, reg.WaitForExit(30000)) << reg.screen();
    HKEY k = nullptr;
    std::u16string value;
    // When the key cannot be opened the string stays empty, which is what the last case expects
    // after its delete.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ask", 0, KEY_READ, &k) == ERROR_SUCCESS) {
      qz::RegReadString(k, u"v", &value);
      RegCloseKey(k);
    }
    EXPECT_EQ(c.value_after, value);
  }
}

TEST(Qzreg, StoresThatAreMissingOrDamagedAreNamedOnce) {
  const std::string missing = Sandbox("mistyped/registry.db");
  const std::string damaged = Sandbox("damaged.db");
  // The file exists and can be read but its content is not a store, so it takes a different path
  // from the missing one.
  std::ofstream(damaged) << std::string(4096, 'x');
  // The value is copied into a string because later setenv calls may invalidate the pointer getenv
  // returned. The variable has to be set before this test starts.
  const std::string saved = getenv("QZ_REGISTRY");
  // Commands that read or remove never create a store.
  setenv("QZ_REGISTRY", missing.c_str(), 1);
  for (const char* line : {"query HKLM", "export HKLM -", "delete HKLM\\SOFTWARE\\x /f"}) {
    SCOPED_TRACE(line);
    auto r = QzregLine(line);
    EXPECT_EQ(1, r.status);
    // The whole output is compared, so a second message or a repeated one fails the case.
    EXPECT_EQ("qzreg: no registry store at " + missing + " (No such file or directory; QZ_REGISTRY names the store)\n",
              r.output);
    EXPECT_NE(0, access(missing.c_str(), F_OK));
    // The parent directory is checked as well, since creating it alone would make the later writes
    // succeed without /create.
    EXPECT_NE(0, access(Sandbox("mistyped").c_str(), F_OK));
  }
  // Commands that write create a missing store only beside an existing directory or with /create, and say so.
  const std::string reg_file = Sandbox("created.reg");
  std::ofstream(reg_file) << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Made]\n\"k\"=\"v\"\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "HKLM\\SOFTWARE\\x", "/f"}, std::vector<std::string>{"import", reg_file}}) {
    SCOPED_TRACE(args[0]);
    auto r = qz::testing::RunProgramApart("qzreg", args);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("no registry store at " + missing + " and no directory")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("/create")) << r.err;
    EXPECT_NE(0, access(Sandbox("mistyped").c_str(), F_OK));
  }
  // With /create both the directory and the store are made. The next step needs that directory to
  // exist.
  auto made = qz::testing::RunProgramApart("qzreg", {"import", reg_file, "/create"});
  EXPECT_EQ(0, made.status) << made.err;
  EXPECT_EQ("qzreg: creating the registry store " + missing + "\n", made.err);
  // The directory is there by now, so this second store is created without /create, though still
  // with a message.
  const std::string beside = Sandbox("mistyped/second.db");
  setenv("QZ_REGISTRY", beside.c_str(), 1);
  made = qz::testing::RunProgramApart("qzreg", {"add", "HKLM\\SOFTWARE\\x", "/f"});
  EXPECT_EQ(0, made.status) << made.err;
  EXPECT_EQ("qzreg: creating the registry store " + beside + "\n", made.err);
  setenv("QZ_REGISTRY", missing.c_str(), 1);
  // Goes back to the first store to show that the import reached it, and that nothing is announced
  // once a store exists.
  made = qz::testing::RunProgramApart("qzreg", {"query", "HKCU\\Made", "/v", "k"});
  EXPECT_EQ(0, made.status) << made.err;
  EXPECT_EQ("", made.err);
  // A damaged store: its reason once, then what failed.
  setenv("QZ_REGISTRY", damaged.c_str(), 1);
  auto r = qz::testing::RunProgramApart("qzreg", {"query", "HKLM"});
  // The earlier store is put back before the results are checked, so that code running afterwards
  // does not use the damaged one.
  setenv("QZ_REGISTRY", saved.c_str(), 1);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  // Equal first and last positions mean that the path is named once. They would also be equal if
  // it were not named at all, which the next line rules out.
  EXPECT_EQ(r.err.find(damaged), r.err.rfind(damaged)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(damaged)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("qzreg: HKLM: the registry store is damaged")) << r.err;
}

// The store in a store directory only root writes, inside a directory only the site's group enters, as the
// package leaves the state directory: a local user outside the group is told to join it, and a member's change
// gets the line that runs it as root, as typed.
TEST(Qzreg, RefusalsNameTheirCauseAndTheLineThatDoesIt) {
  // Changing the owner of a directory and running a program under another account both need root.
  // The skip leaves the test at once, before anything is created.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run qzreg as other accounts";
  constexpr gid_t kGroup = 47400;
  const std::string dir = Sandbox("site");
  // Other accounts may pass through the sandbox directory but not list it, so the refusal comes
  // from the site directory further down and not from this one.
  ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
  ASSERT_EQ(0, mkdir(dir.c_str(), 0750));
  ASSERT_EQ(0, chown(dir.c_str(), 0, kGroup));
  // The mode given to mkdir is cut down by the umask, so it is set again here to be exact whatever
  // the umask is.
  ASSERT_EQ(0, chmod(dir.c_str(), 0750));
  ASSERT_EQ(0, mkdir((dir + "/store").c_str(), 0755));
  ASSERT_EQ(0, chmod((dir + "/store").c_str(), 02755));
  setenv("QZ_REGISTRY", (dir + "/store/registry.db").c_str(), 1);
  // Run as root, this creates the store, which needs no /create because its directory exists.
  ASSERT_EQ(0, Qzreg({"add", "HKLM\\SOFTWARE\\Tool Test", "/v", "a", "/d", "b", "/f"}).status);
  // The expected message holds the path of the program with symbolic links resolved, so the
  // directory is resolved the same way before the two are compared.
  const std::string bin = std::filesystem::canonical(qz::testing::BinDir()).string();
  // The first account has the group only as a supplementary one: it can enter the site directory,
  // but the store directory is writable by its owner alone. The second lacks the group and is
  // stopped at the site directory. In the suggested command, arguments with a space or a backslash
  // are put in single quotes and plain ones such as /v are left bare, so the line can be pasted
  // into a shell.
  struct Case {
    const char* who;
    qz::testing::RunAs account;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"an operator's change",
       {47403, 47403, {kGroup}},
       {"add", "HKLM\\SOFTWARE\\Tool Test", "/v", "a", "/d", "c d", "/f"},
       "this takes root: sudo " + bin + "/qzreg add 'HKLM\\SOFTWARE\\Tool Test' /v a /d 'c d' /f"},
      {"a local user outside the group",
       {47404, 47404, {}},
       {"query", "HKLM\\SOFTWARE\\Tool Test"},
       "qzreg: cannot reach the registry store " + dir + "/store/registry.db: 47404 is not in group 47400, and only that "
       "group may enter " + dir + ": add the account with sudo usermod -aG 47400 47404, then log in again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const auto r = qz::testing::RunProgramApartAs(c.account, "qzreg", c.args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
  }
  // The value is still b, so the refused add of "c d" changed nothing.
  EXPECT_NE(std::string::npos, Qzreg({"query", "HKLM\\SOFTWARE\\Tool Test"}).output.find("REG_SZ    b"));
}

}  // namespace
