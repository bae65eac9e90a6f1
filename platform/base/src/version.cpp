// File version information read from the ".qz_version" ELF section (see base/version.h).
#include "base/version.h"

#include "base/asciicase.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Finds a version section in an ELF file and serves it through the Windows version calls. Both
// GetFileVersionInfo functions read the file afresh: ReadVersionInfo opens it, ReadSection locates
// the section, ParseSection decodes it and BuildBlock lays the result out as one flat block.
// VerQueryValueW then needs just that block, not the file, and answers with pointers into it.
// Positions inside the block are offsets, so it can be copied to whatever buffer the caller
// supplies.
constexpr char kSectionName[] = ".qz_version";
// Bounds on what a file may make this code read, far above what the build writes.
constexpr uint64_t kMaxSectionHeaders = 65535;
constexpr uint64_t kMaxSectionHeaderSize = 256;
constexpr uint64_t kMaxNameTable = 1 << 20;
constexpr uint64_t kMaxSection = 64 * 1024;
constexpr size_t kMaxStrings = 64;
constexpr uint32_t kBlockMagic = 0x42565A51;  // "QZVB"
constexpr uint32_t SHT_NOBITS_TYPE = 8;

// Decoded form between ParseSection and BuildBlock. The four words of a version run from most to
// least significant, and the strings keep their order in the section.
struct VersionInfo {
  WORD file[4] = {};
  WORD product[4] = {};
  WORD language = 0;
  WORD code_page = 0;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The block handed to callers, kept in memory only: the header below, then string_count entries of four
// uint32_t (name offset, name length, value offset, value length; offsets from the block's start, lengths in
// characters without the terminator), then the terminated strings.
struct BlockHeader {
  uint32_t magic;
  uint32_t size;
  VS_FIXEDFILEINFO fixed;
  DWORD translation;
  uint32_t string_count;
};
struct BlockEntry {
  uint32_t name_offset;
  uint32_t name_length;
  uint32_t value_offset;
  uint32_t value_length;
};

// Assembles the value byte by byte, so neither the alignment of p nor the host's byte order
// matters. The caller must have checked that the bytes exist; at most 8 fit.
uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Succeeds when all size bytes were read; reaching the end of the file early is a failure. The
// buffer is allocated before reading, so callers bound size first.
bool ReadAt(int fd, uint64_t offset, uint64_t size, std::vector<uint8_t>* out) {
  out->assign(static_cast<size_t>(size), 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out->data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The contents of the file's ".qz_version" section; nullopt when it is no little-endian ELF file or has none.
std::optional<std::vector<uint8_t>> ReadSection(int fd) {
  std::vector<uint8_t> ehdr;
  // A 32-bit ELF header is 52 bytes, so a file too short for the 64-byte one gets a second try.
  if (!ReadAt(fd, 0, 64, &ehdr) && !ReadAt(fd, 0, 52, &ehdr)) return std::nullopt;
  if (ehdr[0] != 0x7F || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F' || ehdr[5] != 1) return std::nullopt;
  const bool wide = ehdr[4] == 2;
  if (!wide && ehdr[4] != 1) return std::nullopt;
  // The 64-bit fields below reach up to byte 64, past the end of a 52-byte read.
  if (wide && ehdr.size() < 64) return std::nullopt;
  const uint64_t shoff = wide ? Le(&ehdr[0x28], 8) : Le(&ehdr[0x20], 4);
  const uint64_t shentsize = wide ? Le(&ehdr[0x3A], 2) : Le(&ehdr[0x2E], 2);
  const uint64_t shnum = wide ? Le(&ehdr[0x3C], 2) : Le(&ehdr[0x30], 2);
  const uint64_t shstrndx = wide ? Le(&ehdr[0x3E], 2) : Le(&ehdr[0x32], 2);
  const uint64_t min_entry = wide ? 64 : 40;
  // With both limits held, the table read below stays under 16 MiB and the product cannot
  // overflow. Entries must be at least the standard size because section() reads fixed offsets
  // within them; larger ones are stepped over by shentsize.
  if (shoff == 0 || shnum == 0 || shnum > kMaxSectionHeaders || shentsize < min_entry || shentsize > kMaxSectionHeaderSize || shstrndx >= shnum) {
    return std::nullopt;
  }
  std::vector<uint8_t> headers;
  if (!ReadAt(fd, shoff, shnum * shentsize, &headers)) return std::nullopt;
  struct Section {
    uint32_t name, type;
    uint64_t offset, size;
  };
  auto section = [&](uint64_t i) {
    const uint8_t* h = &headers[i * shentsize];
    return Section{static_cast<uint32_t>(Le(h, 4)), static_cast<uint32_t>(Le(h + 4, 4)),
                   wide ? Le(h + 0x18, 8) : Le(h + 0x10, 4), wide ? Le(h + 0x20, 8) : Le(h + 0x14, 4)};
  };
  const Section names = section(shstrndx);
  // A NOBITS section occupies no bytes in the file, so its offset leads to no names.
  if (names.size == 0 || names.size > kMaxNameTable || names.type == SHT_NOBITS_TYPE) return std::nullopt;
  std::vector<uint8_t> table;
  if (!ReadAt(fd, names.offset, names.size, &table)) return std::nullopt;
  for (uint64_t i = 0; i < shnum; ++i) {
    const Section s = section(i);
    if (s.name >= table.size()) continue;
    const size_t room = table.size() - s.name;
    // This check must precede strcmp, which would otherwise run past the end of the table.
    if (::strnlen(reinterpret_cast<const char*>(&table[s.name]), room) == room) continue;  // unterminated
    if (std::strcmp(reinterpret_cast<const char*>(&table[s.name]), kSectionName) != 0) continue;
    // The first section with the right name decides: if it is unusable, the search ends rather
    // than trying a later one.
    if (s.type == SHT_NOBITS_TYPE || s.size == 0 || s.size > kMaxSection) return std::nullopt;
    std::vector<uint8_t> data;
    if (!ReadAt(fd, s.offset, s.size, &data)) return std::nullopt;
    return data;
  }
  return std::nullopt;
}

// Reads the section's layout (cmake/qzversion.cmake); nullopt when it is malformed.
std::optional<VersionInfo> ParseSection(const std::vector<uint8_t>& data) {
  size_t at = 0;
  bool ok = true;
  auto u16 = [&]() -> WORD {
    // The position never passes the end of the data, so this subtraction cannot wrap. A failed
    // read leaves the position alone and clears ok, which lets callers read several fields and
    // test once.
    if (data.size() - at < 2) {
      ok = false;
      return 0;
    }
    WORD v = static_cast<WORD>(Le(&data[at], 2));
    at += 2;
    return v;
  };
  auto text = [&]() {
    std::u16string s;
    const WORD length = u16();
    // Length counts UTF-16 units, hence the division: with 7 bytes left, 3 units fit and a length
    // of 4 fails. Checking before the loop means a bad length adds no characters.
    if (!ok || (data.size() - at) / 2 < length) {
      ok = false;
      return s;
    }
    for (WORD i = 0; i < length; ++i) s.push_back(static_cast<char16_t>(u16()));
    return s;
  };
  if (data.size() < 6 || std::memcmp(data.data(), "QZVI", 4) != 0) return std::nullopt;
  at = 4;
  if (u16() != 1) return std::nullopt;
  VersionInfo info;
  for (WORD& w : info.file) w = u16();
  for (WORD& w : info.product) w = u16();
  info.language = u16();
  info.code_page = u16();
  const WORD count = u16();
  if (!ok || count > kMaxStrings) return std::nullopt;
  for (WORD i = 0; i < count && ok; ++i) {
    std::u16string name = text();
    std::u16string value = text();
    // Strings are later handed out null-terminated, so an embedded null would make the text
    // disagree with its stored length.
    if (name.find(u'\0') != std::u16string::npos || value.find(u'\0') != std::u16string::npos) ok = false;
    info.strings.emplace_back(std::move(name), std::move(value));
  }
  if (!ok) return std::nullopt;
  return info;
}

// The file's version information; nullopt with the last error set when it has none or cannot be read.
std::optional<VersionInfo> ReadVersionInfo(LPCWSTR filename) {
  if (!filename || !*filename) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::string path;
  // Paths not in Windows form are converted to UTF-8 and used directly; the others go through
  // MapPath.
  if (!qz::IsWindowsFormPath(filename)) {
    path = qz::ToUtf8(filename);
  } else if (FAILED(qz::MapPath(filename, &path))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The file type is checked only once the
    // descriptor is open, so the check applies to the very file that is read.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    qz::SetLastErrorFromErrno();
    return std::nullopt;
  }
  struct stat st {};
  std::optional<VersionInfo> info;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto section = ReadSection(fd)) info = ParseSection(*section);
  }
  ::close(fd);
  // A file that is not regular, not ELF, lacks the section or holds a malformed one ends in this
  // same error; open failures were reported above.
  if (!info) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return info;
}

// The size depends on the decoded information alone, which lets GetFileVersionInfoSizeW announce
// exactly what GetFileVersionInfoW will copy for an unchanged file.
std::vector<uint8_t> BuildBlock(const VersionInfo& info) {
  BlockHeader header{};
  header.magic = kBlockMagic;
  header.fixed.dwSignature = VS_FFI_SIGNATURE;
  header.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  header.fixed.dwFileVersionMS = (DWORD{info.file[0]} << 16) | info.file[1];
  header.fixed.dwFileVersionLS = (DWORD{info.file[2]} << 16) | info.file[3];
  header.fixed.dwProductVersionMS = (DWORD{info.product[0]} << 16) | info.product[1];
  header.fixed.dwProductVersionLS = (DWORD{info.product[2]} << 16) | info.product[3];
  header.fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  header.translation = (DWORD{info.code_page} << 16) | info.language;
  header.string_count = static_cast<uint32_t>(info.strings.size());

  // Strings begin after the header and the whole entry table, so the first offset is known before
  // anything is written.
  size_t at = sizeof(BlockHeader) + info.strings.size() * sizeof(BlockEntry);
  std::vector<BlockEntry> entries;
  for (const auto& [name, value] : info.strings) {
    BlockEntry e{};
    e.name_offset = static_cast<uint32_t>(at);
    e.name_length = static_cast<uint32_t>(name.size());
    // The extra unit is the terminator: a name of 3 characters takes 8 bytes.
    at += (name.size() + 1) * sizeof(char16_t);
    e.value_offset = static_cast<uint32_t>(at);
    e.value_length = static_cast<uint32_t>(value.size());
    at += (value.size() + 1) * sizeof(char16_t);
    entries.push_back(e);
  }
  header.size = static_cast<uint32_t>(at);
  // Zero filling supplies the terminators, since the copies below write just the characters.
  std::vector<uint8_t> block(at, 0);
  std::memcpy(block.data(), &header, sizeof(header));
  if (!entries.empty()) {
    std::memcpy(block.data() + sizeof(header), entries.data(), entries.size() * sizeof(BlockEntry));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, value] = info.strings[i];
    std::memcpy(block.data() + entries[i].name_offset, name.data(), name.size() * sizeof(char16_t));
    std::memcpy(block.data() + entries[i].value_offset, value.data(), value.size() * sizeof(char16_t));
  }
  return block;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Takes exactly eight digits of either case, which fill the 32 bits without overflow; a sign,
// space or prefix is refused.
std::optional<uint32_t> HexDword(std::u16string_view digits) {
  if (digits.size() != 8) return std::nullopt;
  uint32_t v = 0;
  for (char16_t c : digits) {
    const char16_t l = Lower(c);
    int d = l >= u'0' && l <= u'9' ? l - u'0' : l >= u'a' && l <= u'f' ? l - u'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  // The whole block is built just to measure it. Zero means failure, with the last error already
  // set by ReadVersionInfo.
  auto info = ReadVersionInfo(lptstrFilename);
  if (!info) return 0;
  return static_cast<DWORD>(BuildBlock(*info).size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto info = ReadVersionInfo(lptstrFilename);
  if (!info) return FALSE;
  const std::vector<uint8_t> block = BuildBlock(*info);
  // Nothing is written when the buffer is too small; there is no partial copy.
  if (dwLen < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

// The answers point into the caller's block, so they last as long as that buffer and are not freed
// separately.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
  auto* base = static_cast<uint8_t*>(const_cast<void*>(pBlock));
  BlockHeader header;
  // Copied out rather than accessed through a cast pointer, so the caller's buffer needs no
  // particular alignment; the entries below are treated likewise.
  std::memcpy(&header, base, sizeof(header));
  if (header.magic != kBlockMagic) return FALSE;
  auto answer = [&](void* at, UINT length) {
    *lplpBuffer = at;
    if (puLen) *puLen = length;
    return TRUE;
  };
  const std::u16string_view sub(lpSubBlock);
  if (sub == u"\\") return answer(base + offsetof(BlockHeader, fixed), sizeof(VS_FIXEDFILEINFO));
  if (qz::EqualsIgnoringAsciiCase(sub, u"\\VarFileInfo\\Translation")) {
    return answer(base + offsetof(BlockHeader, translation), sizeof(DWORD));
  }
  constexpr std::u16string_view kStrings = u"\\StringFileInfo\\";
  // The 9 covers eight hex digits and a backslash. The prefix has 16 characters, so the text must
  // exceed 25, leaving at least one for the name, and the separator sits at index 24.
  if (sub.size() <= kStrings.size() + 9 || !qz::EqualsIgnoringAsciiCase(sub.substr(0, kStrings.size()), kStrings) ||
      sub[kStrings.size() + 8] != u'\\') {
    return FALSE;
  }
  const auto translation = HexDword(sub.substr(kStrings.size(), 8));
  // The text names language then code page; the translation holds the language in its low word.
  if (!translation || ((*translation >> 16) | ((*translation & 0xFFFF) << 16)) != header.translation) return FALSE;
  const std::u16string_view name = sub.substr(kStrings.size() + 9);
  for (uint32_t i = 0; i < header.string_count; ++i) {
    BlockEntry e;
    std::memcpy(&e, base + sizeof(BlockHeader) + i * sizeof(BlockEntry), sizeof(e));
    std::u16string candidate(e.name_length, u'\0');
    std::memcpy(candidate.data(), base + e.name_offset, e.name_length * sizeof(char16_t));
    // The length here is in characters and includes the terminator, while the two answers above
    // give bytes. If names repeat, ignoring ASCII case, the first entry wins.
    if (qz::EqualsIgnoringAsciiCase(candidate, name)) return answer(base + e.value_offset, e.value_length + 1);
  }
  return FALSE;
}
