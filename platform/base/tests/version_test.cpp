/*
 * Reads the version section embedded in the running test program through the Win32-style version
 * calls, then repeats the calls on damaged copies of that program. Block asks for the size,
 * allocates that much and fetches the data; StringValue and the direct queries then look values up
 * inside that buffer. The failure tests write their input files under the sandbox directory and
 * compare the error code left by each refused call. Because the program is its own test data, the
 * expected version, description and product name must change together with the build's settings.
 */
#include "base/lasterror.h"
#include "base/version.h"

#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Widens char by char without decoding UTF-8, so the result is right only for ASCII text; a path
// with other characters would name a different file.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<char> ReadAll(const std::string& path) {
  const std::string bytes = qz::testing::ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns an empty vector when the size call reports 0, which callers must check before querying
// the block.
std::vector<uint8_t> Block(const std::u16string& path) {
  // Starts at a nonzero value so that the check below proves the call itself stored 0; it runs
  // before the size test and so covers files without version information too.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<uint8_t> block(size);
  EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  return block;
}

std::u16string StringValue(std::vector<uint8_t>& block, const char16_t* sub) {
  void* at = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), sub, &at, &length)) return u"<none>";
  const auto* text = static_cast<const char16_t*>(at);
  EXPECT_EQ(text[length - 1], u'\0');
  return std::u16string(text, length - 1);
}

// The build's section in this very program: the project's version in both places, the program's name as its
// description, the strings under the translation the section declares, in any case of names and digits.
TEST(FileVersionInfo, TheBuildsSectionReadsBackThroughEveryQuery) {
  std::vector<uint8_t> block = Block(U16(SelfPath()));
  ASSERT_FALSE(block.empty());
  void* at = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &at, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(at);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // The major number sits in the high 16 bits and the minor in the low 16, so 1.2 is (1 << 16) |
  // 2.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);  // 1.2
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &at, &length));
  ASSERT_EQ(length, 4u);
  // Read as a little-endian DWORD, the language 0x0409 is the low word and the code page 0x04B0
  // (1200) the high word. The string table's key puts the language first, hence 040904B0 in the
  // paths below.
  EXPECT_EQ(*static_cast<const DWORD*>(at), 0x04B00409u);  // U.S. English, UTF-16

  EXPECT_EQ(StringValue(block, u"\\StringFileInfo\\040904B0\\FileDescription"), u"qzbase_tests");
  EXPECT_EQ(StringValue(block, u"\\StringFileInfo\\040904b0\\fileversion"), u"1.2.0.0");
  EXPECT_EQ(StringValue(block, u"\\StringFileInfo\\040904B0\\ProductVersion"), u"1.2.0.0");
  EXPECT_EQ(StringValue(block, u"\\StringFileInfo\\040904B0\\ProductName"), u"Ventry");
  // Each path misses in its own way: another language, an absent string, a table with no string
  // named, a non-hex digit in the key, an empty path, and a parent node without its Translation
  // leaf.
  for (const char16_t* missing : {u"\\StringFileInfo\\040704B0\\ProductName", u"\\StringFileInfo\\040904B0\\Comments",
                                  u"\\StringFileInfo\\040904B0", u"\\StringFileInfo\\0409X4B0\\ProductName", u"",
                                  u"\\VarFileInfo"}) {
    EXPECT_FALSE(VerQueryValueW(block.data(), missing, &at, &length));
  }
}

// Files that carry no usable section have no version information, whatever is wrong with them.
TEST(FileVersionInfo, FilesWithoutAUsableSectionHaveNone) {
  const std::string dir = qz::testing::SandboxDir() + "/version";
  fs::create_directories(dir);
  std::vector<char> self = ReadAll(SelfPath());
  // Guarantees that the 2048-byte prefix taken below is within range and really cuts the file
  // short.
  ASSERT_GT(self.size(), 4096u);

  WriteAll(dir + "/text.txt", {'h', 'e', 'l', 'l', 'o'});
  WriteAll(dir + "/empty", {});
  WriteAll(dir + "/truncated", std::vector<char>(self.begin(), self.begin() + 2048));
  std::vector<char> bad_magic = self;
  std::string magic = "QZVX";  // the section's magic and layout, made here so the needle is no literal
  magic[3] = 'I';
  // Built from a character list because the second byte is a null, which would end an ordinary C
  // string; the needle is six bytes long.
  magic += std::string{'\x01', '\x00'};
  auto found = std::search(bad_magic.begin(), bad_magic.end(), magic.begin(), magic.end());
  // This check also covers the two later searches, which look for the same needle in fresh copies
  // of the same bytes.
  ASSERT_NE(found, bad_magic.end());
  *found = 'X';
  WriteAll(dir + "/badmagic", bad_magic);
  std::vector<char> bad_length = self;
  found = std::search(bad_length.begin(), bad_length.end(), magic.begin(), magic.end());
  found[26] = '\x7f';  // the string count
  WriteAll(dir + "/badcount", bad_length);
  std::vector<char> long_text = self;
  found = std::search(long_text.begin(), long_text.end(), magic.begin(), magic.end());
  // Together with the next byte this is 0x7FFF, or 32767, when read as a little-endian 16-bit
  // number.
  found[28] = '\xff';  // the first string's length, far past the section
  found[29] = '\x7f';
  WriteAll(dir + "/longtext", long_text);

  struct Case {
    std::string path;
    DWORD error;
  };
  // A directory counts as something that exists but has no version section; only the path that
  // does not exist reports ERROR_FILE_NOT_FOUND.
  for (const Case& c : {Case{dir + "/text.txt", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir + "/empty", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir + "/truncated", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir + "/badmagic", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir + "/badcount", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir + "/longtext", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir, ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{dir + "/missing", ERROR_FILE_NOT_FOUND}}) {
    SCOPED_TRACE(c.path);
    // Clears the code left by the previous row; most rows expect the same error, so a stale value
    // could otherwise pass for a fresh one.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(U16(c.path).c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    std::vector<uint8_t> buffer(4096);
    EXPECT_FALSE(GetFileVersionInfoW(U16(c.path).c_str(), 0, 4096, buffer.data()));
  }
  // An unmodified copy still reads, so each case above failed for its own fault.
  WriteAll(dir + "/copy", self);
  EXPECT_NE(GetFileVersionInfoSizeW(U16(dir + "/copy").c_str(), nullptr), 0u);
}

TEST(FileVersionInfo, ATooSmallBufferIsRefused) {
  const std::u16string self = U16(SelfPath());
  const DWORD size = GetFileVersionInfoSizeW(self.c_str(), nullptr);
  // Keeps size - 1 above zero, so the call below is given a buffer that is short by one byte and
  // not an empty one.
  ASSERT_GT(size, 1u);
  // The 0xAB fill makes a write to the first byte visible after the refused call, where a zeroed
  // buffer could hide one.
  std::vector<uint8_t> block(size, 0xAB);
  EXPECT_FALSE(GetFileVersionInfoW(self.c_str(), 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(block[0], 0xAB);  // nothing written
}

}  // namespace
