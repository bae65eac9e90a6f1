// The registry-editor text form: import of every value form, export back to the same text, and malformed
// files that must change nothing.
#include "registry/regfile.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool KeyExists(HKEY root, const char16_t* path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Exported text of a key, as a test expects it (header, blank line, key lines).
const char* const kSample =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Sample]\n"
    "@=\"the default\"\n"
    "\"Path\"=\"C:\\\\media\\\\images \\\"quoted\\\"\"\n"
    "\"Count\"=dword:0000000c\n"
    "\"Blob\"=hex:01,02,ff\n"
    "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\"Big\"=hex(b):01,00,00,00,00,00,00,80\n"
    "\"Empty\"=hex:\n"
    "\"Zulu\"=\"Ünïcödé\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Sample\\alpha]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Sample\\Beta]\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f\n";

TEST(RegText, ImportThenExportGivesTheSameText) {
  qz::RegTextError err;
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText(kSample, &err)) << err.line << ": " << err.message;

  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Sample", 0, KEY_READ, &k));
  std::u16string s;
  DWORD type = 0, dw = 0;
  ULONGLONG qw = 0;
  std::vector<std::u16string> multi;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, nullptr, &s));
  EXPECT_EQ(u"the default", s);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"Path", &s));
  EXPECT_EQ(u"C:\\media\\images \"quoted\"", s);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, u"Count", &dw));
  EXPECT_EQ(12u, dw);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"Expand", &s, &type));
  EXPECT_EQ(u"%X%", s);
  EXPECT_EQ(REG_EXPAND_SZ, type);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadMultiString(k, u"Multi", &multi));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), multi);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadQword(k, u"Big", &qw));
  EXPECT_EQ(0x8000000000000001ull, qw);
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"Zulu", &s));
  EXPECT_EQ(u"Ünïcödé", s);
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadRaw(k, u"Empty", &type, &data));
  EXPECT_TRUE(data.empty());
  RegCloseKey(k);

  std::string text;
  ASSERT_EQ(ERROR_SUCCESS, qz::ExportRegText(u"HKLM\\software\\ventry networks\\SAMPLE", &text));
  EXPECT_EQ(kSample, text);
}

TEST(RegText, ImportAcceptsUtf16WithItsMarkAndCarriageReturns) {
  std::u16string text = u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Wide]\r\n\"v\"=\"w\"\r\n";
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  qz::RegTextError err;
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText(bytes, &err)) << err.line << ": " << err.message;
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Wide", 0, KEY_READ, &k));
  std::u16string s;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(k, u"v", &s));
  EXPECT_EQ(u"w", s);
  RegCloseKey(k);
}

TEST(RegText, DeletionLinesRemoveKeysAndValues) {
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText("Windows Registry Editor Version 5.00\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\Deep]\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Stay]\n"
                                             "\"a\"=dword:1\n\"b\"=dword:2\n",
                                             nullptr));
  qz::RegTextError err;
  ASSERT_EQ(ERROR_SUCCESS, qz::ImportRegText("Windows Registry Editor Version 5.00\n"
                                             "; comments are skipped\n"
                                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n"
                                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Never There]\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Stay]\n"
                                             "\"a\"=-\n\"missing\"=-\n",
                                             &err))
      << err.line << ": " << err.message;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Gone"));
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Stay", 0, KEY_READ, &k));
  DWORD dw = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(k, u"a", &dw));
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, u"b", &dw));
  RegCloseKey(k);
}

TEST(RegText, MalformedFilesReportTheLineAndChangeNothing) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n\"ok\"=dword:1\n";
  struct Case {
    std::string text;
    int line;
  };
  const std::vector<Case> cases = {
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n", 1},
      {"", 1},
      {head + "\"bad escape\"=\"a\\qb\"\n", 5},
      {head + "\"unclosed\"=\"abc\n", 5},
      {head + "\"d\"=dword:123456789\n", 5},
      {head + "\"d\"=dword:xyz\n", 5},
      {head + "\"h\"=hex:1,2\n", 5},
      {head + "\"h\"=hex:01,02,\\\n  zz\n", 5},
      {head + "\"q\"=hex(b):01,02\n", 5},
      {head + "\"t\"=hex(zz):01\n", 5},
      {head + "\"n\"=number:5\n", 5},
      {head + "\"n\" \"m\"\n", 5},
      {head + "[HKEY_NOWHERE\\x]\n", 5},
      {head + "[HKEY_LOCAL_MACHINE\\a\\\\b]\n", 5},
      {head + "[HKEY_LOCAL_MACHINE\\x\n", 5},
      {head + "[-HKEY_LOCAL_MACHINE]\n", 5},
      {head + "just words\n", 5},
      {head + std::string("\"a\0b\"=dword:2\n", 14), 5},
      {head + std::string("[HKEY_LOCAL_MACHINE\\x\0y]\n", 25), 5},
      {"Windows Registry Editor Version 5.00\n\"orphan\"=\"value\"\n", 2},
  };
  for (const auto& c : cases) {
    qz::RegTextError err;
    LONG rc = qz::ImportRegText(c.text, &err);
    EXPECT_TRUE(rc == ERROR_BAD_FORMAT || rc == ERROR_INVALID_DATA) << c.text << " gave " << rc;
    EXPECT_EQ(c.line, err.line) << c.text << ": " << err.message;
    EXPECT_FALSE(err.message.empty());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Half")) << c.text;
  }
}

}  // namespace
