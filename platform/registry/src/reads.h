// The one way value data leaves the store for a reader: RegQueryValueExW, RegEnumValueW and every typed
// reader pass here, and here a value a registry command changed is refused unless the read may take it (see
// registry/headend.h).
#pragma once

#include "registry/headend.h"
#include "registry/registry.h"

#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace qz::reg {

// Who reads: whether the read may take the head end's value, and where it is made (for the record): the
// file and line of a typed read, or the return address of a raw registry call (its module is named).
struct Reader {
  bool head_end = false;
  std::source_location where{};
  const void* caller = nullptr;
};

// RegQueryValueExW for `reader`.
LONG QueryValueAs(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD size, const Reader& reader);

// Whether `rows` name the value of the key at the stored (folded) path `path`.
bool HeadEndAccepts(std::span<const HeadEndSetting> rows, std::string_view path, std::u16string_view value);
inline bool HeadEndAccepts(std::string_view path, std::u16string_view value) {
  return HeadEndAccepts(HeadEndSettings(), path, value);
}

// Whether `rows` name the key at the stored (folded) path `path`, or a key below it: a head-end open may go
// through such a key a registry command made.
bool HeadEndReaches(std::span<const HeadEndSetting> rows, std::string_view path);
inline bool HeadEndReaches(std::string_view path) { return HeadEndReaches(HeadEndSettings(), path); }

// The text naming the reader in the record: the program, and where it reads.
std::u16string ReaderText(const Reader& reader);

// Whether the refusal of this value (stored key path, value name) to this reader has been reported already,
// and the report itself (once; never from inside a report of the same thread).
bool RefusalReported(std::string_view path, std::u16string_view value, std::u16string_view reader);
void ReportRefusal(std::string_view path, std::u16string_view key, std::u16string_view value,
                   std::u16string_view reader);

}  // namespace qz::reg
