// The module version reader: the description and version strings of a program file, which the operator tools
// show in their titles ("%s - Version:%s").
//
// A program carries its strings in the ELF section ".qzversion", put there by QZ_VERSION_RESOURCE: the text
// "QZVERSION", its translation (language and code page as eight hexadecimal digits, "040904b0"), then name and
// value pairs, every text ended by a zero byte, and an empty name at the end. The reader finds the section
// through the file's section headers (read field by field, little-endian) and looks a name up under the key
// "\StringFileInfo\<language><code page>\<name>", as the version block's own translation spells it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One name and value pair of a version resource.
#define QZ_VERSION_STRING(name, value) name "\0" value "\0"
// Puts a version resource in the program that names it once, at namespace scope of one of its sources.
#define QZ_VERSION_RESOURCE(translation, strings)                      \
  extern "C" [[gnu::section(".qzversion"), gnu::used]] const char qz_version_resource[] = \
      "QZVERSION\0" translation "\0" strings "\0";

namespace qz::operatortools {

class CModuleVersion {
 public:
  // Reads the running program's own file.
  CModuleVersion();
  // Reads the given program file.
  explicit CModuleVersion(std::string path);
  virtual ~CModuleVersion() = default;

  // Reads the version block again; true when the file carries one.
  bool Load();
  // The named string, or an empty text when there is no block or the block lacks the name.
  std::string QueryValue(std::string_view name) const;

  uint16_t Language() const { return language_; }
  uint16_t CodePage() const { return code_page_; }

 private:
  std::string path_;
  std::vector<char> block_;  // the whole section; empty until a valid one was read
  uint16_t language_ = 0x0409;  // English (American) when the block names no translation
  uint16_t code_page_ = 1252;
};

}  // namespace qz::operatortools
