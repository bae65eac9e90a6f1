// What the two data sinks share: the status file each writes (opened for appending, never through a symbolic
// link, only a regular file), the text of its records, the sub-keys of a sink's settings key and the wiping
// of a password held in memory.
#pragma once

#include "framework/qzmethodcontext.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz::datasinks {

// The code of a failure to open or write a sink's status file.
inline constexpr DWORD kMsgStatusFile = 0xC004600C;

// The path with `extension` (".mon") appended when it holds no "." anywhere.
std::u16string WithExtension(std::u16string_view path, std::u16string_view extension);

// The status file a sink appends its records to. A Windows-form path goes through the path mapper (and below
// a drive root every directory is entered without following a link); the file itself is never opened
// through a symbolic link and must be a regular file; it is created (0660) when missing.
class StatusFile {
 public:
  StatusFile() = default;
  ~StatusFile() { Close(); }
  StatusFile(const StatusFile&) = delete;
  StatusFile& operator=(const StatusFile&) = delete;

  // errno of the failure (0 on success).
  int Open(std::u16string_view path);
  // Writes the text, one byte per character (a character above 0xFF is written as "?"); errno of a failure.
  int Write(std::u16string_view text);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The names of a key's sub-keys, in index order from 0 while the index is below 100 (names of at most 127
// characters). A failure to open the key or to enumerate raises the codes the caller passes texts for.
struct SubKeyTexts {
  std::u16string_view open_step;  // step of 0xC0001008 for the key itself
  std::u16string_view enum_step;  // step of 0xC0001009
  HRESULT open_hr;                // E_FAIL, or 0 to report the registry's own error
};
std::vector<std::u16string> ReadSubKeyNames(const CQZMethodContext& ctx, const std::u16string& key,
                                            const SubKeyTexts& texts);

// Overwrites the characters of a text that held a password, then empties it.
void WipeText(std::u16string& text);

}  // namespace qz::datasinks
