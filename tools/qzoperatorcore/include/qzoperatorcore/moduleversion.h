// The module version reader: the description and version strings of a program file, which the operator tools
// show in their titles ("%s - Version:%s"). The strings come from the file's version information (the build
// gives every program its ".qz_version" section; a target names its description with QZ_FILE_DESCRIPTION),
// looked up under "\StringFileInfo\<language><code page>\<name>" as the block's own translation spells it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::operatortools {

class CModuleVersion {
 public:
  // Reads the running program's own file.
  CModuleVersion();
  // Reads the given program file (a Windows form path goes through the path mapper).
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
  std::vector<uint8_t> block_;  // the version information; empty until a file with one was read
  uint16_t language_ = 0x0409;  // English (American) when the block names no translation
  uint16_t code_page_ = 1252;
};

}  // namespace qz::operatortools
