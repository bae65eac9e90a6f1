/*
 * Stores one named byte stream in an OLE compound file and reads it back. BuildCompoundFile works
 * out the whole layout in memory and WriteCompoundFile puts the result on disk through a temporary
 * file and a rename. ReadCompoundFile loads a bounded file and hands it to ParseCompoundFile,
 * which accepts more layouts than the builder makes: 4096-byte sectors, DIFAT chains and larger
 * directories. Parsing takes no offset, count or link from the file without checking it against
 * the file's real size, and FollowChain does that for the sector chains.
 */
#include "qzfilebeamcast/qzcompoundfile.h"
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz::beam {
namespace {

// This and the other markers are larger than any table index, so FollowChain refuses them as
// links; only kEndOfChain ends a chain normally.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// Streams shorter than this live in 64-byte mini sectors, longer ones in ordinary sectors. Writer
// and parser must agree on it, as the same stream would otherwise be looked up in the wrong table.
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Assembling values byte by byte gives little-endian order on any host and needs no alignment.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Fills one 128-byte directory entry. The buffer must already be zeroed, since the name's
// terminator and the untouched fields are not written, and the name may have at most 31 units:
// with its terminator that is 64 bytes, right up to the length field.
void WriteEntry(std::vector<uint8_t>& b, size_t at, std::u16string_view name, uint8_t type, uint32_t child,
                uint32_t start, uint32_t size) {
  for (size_t i = 0; i < name.size(); ++i) Put16(b, at + 2 * i, name[i]);
  Put16(b, at + 64, static_cast<uint16_t>((name.size() + 1) * 2));
  b[at + 66] = type;
  b[at + 67] = 1;  // black
  Put32(b, at + 68, kNoStream);
  Put32(b, at + 72, kNoStream);
  Put32(b, at + 76, child);
  Put32(b, at + 116, start);
  Put32(b, at + 120, size);
}

void WriteUnusedEntry(std::vector<uint8_t>& b, size_t at) {
  Put32(b, at + 68, kNoStream);
  Put32(b, at + 72, kNoStream);
  Put32(b, at + 76, kNoStream);
}

// Follows a chain through a table, refusing any link outside it and any chain longer than it.
HRESULT FollowChain(const std::vector<uint32_t>& table, uint32_t start, size_t limit, std::vector<uint32_t>* out) {
  out->clear();
  uint32_t at = start;
  while (at != kEndOfChain) {
    if (at >= table.size() || at >= limit || out->size() >= limit) return kStgDocfileCorrupt;
    out->push_back(at);
    at = table[at];
  }
  return S_OK;
}

}  // namespace

HRESULT BuildCompoundFile(std::u16string_view stream_name, const std::vector<uint8_t>& stream,
                          std::vector<uint8_t>* file) {
  if (stream_name.empty() || stream_name.size() > 31) return E_INVALIDARG;
  if (stream.size() > kMaxCompoundStream) return kStgMediumFull;
  const uint32_t size = static_cast<uint32_t>(stream.size());
  const bool mini = size < kMiniCutoff;
  // A 100-byte stream takes 2 mini sectors, 1 mini FAT sector and 1 data sector. A 5000-byte
  // stream takes 10 data sectors and no mini FAT. An empty stream takes none of these.
  const uint32_t mini_sectors = mini ? (size + 63) / 64 : 0;
  // One sector is enough: it maps 128 mini sectors, and a stream below the cutoff needs at most
  // 64.
  const uint32_t minifat_sectors = mini_sectors > 0 ? 1 : 0;
  const uint32_t data_sectors = mini ? (mini_sectors * 64 + 511) / 512 : (size + 511) / 512;
  const uint32_t others = 1 + minifat_sectors + data_sectors;
  // The FAT must also map its own sectors, so its size is found by growing it. With 126 data
  // sectors and the directory, one FAT sector maps exactly 128; one more data sector makes it two.
  uint32_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + others) ++fat_sectors;
  // The header has room for 109 FAT sector numbers and no DIFAT chain is written, which caps the
  // stream at 13842 sectors, or 7087104 bytes.
  if (fat_sectors > 109) return kStgMediumFull;
  const uint32_t total = fat_sectors + others;
  const uint32_t dir_sector = fat_sectors;
  const uint32_t minifat_sector = minifat_sectors ? dir_sector + 1 : kEndOfChain;
  const uint32_t data_start = dir_sector + 1 + minifat_sectors;

  std::vector<uint8_t>& b = *file;
  // Zeroing everything matters: header fields not set below, name terminators and the padding
  // after the data all rely on it.
  b.assign(512 + static_cast<size_t>(total) * 512, 0);
  std::memcpy(b.data(), kSignature, 8);
  Put16(b, 24, 0x003E);
  Put16(b, 26, 0x0003);
  Put16(b, 28, 0xFFFE);
  Put16(b, 30, 9);
  // Shifts, not sizes: 2^9 = 512-byte sectors here and 2^6 = 64-byte mini sectors next.
  Put16(b, 32, 6);
  Put32(b, 44, fat_sectors);
  Put32(b, 48, dir_sector);
  Put32(b, 56, kMiniCutoff);
  Put32(b, 60, minifat_sector);
  Put32(b, 64, minifat_sectors);
  Put32(b, 68, kEndOfChain);
  for (uint32_t i = 0; i < 109; ++i) Put32(b, 76 + 4 * i, i < fat_sectors ? i : kFreeSect);

  // The header takes the first 512 bytes, so sector 0 starts at offset 512 and sector 3 at 2048.
  auto sector = [](uint32_t n) { return 512 + static_cast<size_t>(n) * 512; };
  // FAT: its own sectors, one directory sector, the mini FAT, then the data chain.
  std::vector<uint32_t> fat(static_cast<size_t>(fat_sectors) * 128, kFreeSect);
  for (uint32_t i = 0; i < fat_sectors; ++i) fat[i] = kFatSect;
  fat[dir_sector] = kEndOfChain;
  if (minifat_sectors) fat[minifat_sector] = kEndOfChain;
  // Data sectors are contiguous, so each links to the next: for 5000 bytes, 2 -> 3 up to 11, then
  // the end mark. The single memcpy at the end depends on this.
  for (uint32_t i = 0; i < data_sectors; ++i) fat[data_start + i] = i + 1 < data_sectors ? data_start + i + 1 : kEndOfChain;
  for (size_t i = 0; i < fat.size(); ++i) Put32(b, sector(0) + 4 * i, fat[i]);

  const size_t dir = sector(dir_sector);
  if (mini) {
    // For a small stream the root entry owns the sectors that hold the mini sectors, and the
    // stream's own start is a mini sector number, 0.
    WriteEntry(b, dir, u"Root Entry", 5, 1, data_sectors ? data_start : kEndOfChain, mini_sectors * 64);
    WriteEntry(b, dir + 128, stream_name, 2, kNoStream, mini_sectors ? 0 : kEndOfChain, size);
    if (minifat_sectors) {
      for (uint32_t i = 0; i < 128; ++i) {
        Put32(b, sector(minifat_sector) + 4 * i, i < mini_sectors ? (i + 1 < mini_sectors ? i + 1 : kEndOfChain) : kFreeSect);
      }
    }
  } else {
    WriteEntry(b, dir, u"Root Entry", 5, 1, kEndOfChain, 0);
    WriteEntry(b, dir + 128, stream_name, 2, kNoStream, data_start, size);
  }
  // The directory sector holds four entries; the last two still need explicit "no stream" links,
  // because zero would point at entry 0.
  WriteUnusedEntry(b, dir + 256);
  WriteUnusedEntry(b, dir + 384);
  if (size) std::memcpy(b.data() + sector(data_start), stream.data(), size);
  return S_OK;
}

// On failure the contents of stream are not to be used; a chain may already have been copied into
// it.
HRESULT ParseCompoundFile(const std::vector<uint8_t>& file, std::u16string_view stream_name,
                          std::vector<uint8_t>* stream) {
  stream->clear();
  // The size test comes first because the header fields read below lie within these 512 bytes.
  if (file.size() < 512 || std::memcmp(file.data(), kSignature, 8) != 0) return kStgInvalidHeader;
  const uint8_t* h = file.data();
  const uint16_t major = Get16(h + 26);
  const uint16_t shift = Get16(h + 30);
  if (Get16(h + 28) != 0xFFFE || Get16(h + 32) != 6 || Get32(h + 56) != kMiniCutoff) return kStgInvalidHeader;
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return kStgInvalidHeader;
  const size_t sector_size = size_t{1} << shift;
  // The header fills a whole sector, so with 4096-byte sectors the first one starts at 4096, not
  // 512.
  if (file.size() < sector_size) return kStgInvalidHeader;
  // Rounds down: a partial sector at the end does not count, so sector() stays inside the file for
  // any number below this.
  const size_t file_sectors = (file.size() - sector_size) / sector_size;
  auto sector = [&](uint32_t n) { return file.data() + sector_size + static_cast<size_t>(n) * sector_size; };
  const size_t per_sector = sector_size / 4;

  // FAT sectors: the header's list, then the DIFAT chain, each bounded by the file.
  const uint32_t fat_count = Get32(h + 44);
  if (fat_count > file_sectors) return kStgDocfileCorrupt;
  std::vector<uint32_t> fat_sectors;
  for (uint32_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(Get32(h + 76 + 4 * i));
  uint32_t difat = Get32(h + 68);
  uint32_t difat_count = Get32(h + 72);
  // Each DIFAT sector gives up to per_sector - 1 FAT sector numbers, 127 for 512-byte sectors, and
  // its last slot links to the next one. The loop ends even on a looping chain, because every pass
  // adds entries toward fat_count.
  for (uint32_t walked = 0; fat_sectors.size() < fat_count; ++walked) {
    if (walked >= difat_count || difat >= file_sectors) return kStgDocfileCorrupt;
    const uint8_t* d = sector(difat);
    for (size_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(Get32(d + 4 * i));
    difat = Get32(d + 4 * (per_sector - 1));
  }
  std::vector<uint32_t> fat;
  fat.reserve(fat_sectors.size() * per_sector);
  for (uint32_t s : fat_sectors) {
    if (s >= file_sectors) return kStgDocfileCorrupt;
    for (size_t i = 0; i < per_sector; ++i) fat.push_back(Get32(sector(s) + 4 * i));
  }

  auto read_chain = [&](uint32_t start, std::vector<uint8_t>* out) -> HRESULT {
    std::vector<uint32_t> chain;
    HRESULT hr = FollowChain(fat, start, file_sectors, &chain);
    if (FAILED(hr)) return hr;
    out->clear();
    for (uint32_t s : chain) out->insert(out->end(), sector(s), sector(s) + sector_size);
    return S_OK;
  };

  std::vector<uint8_t> directory;
  HRESULT hr = read_chain(Get32(h + 48), &directory);
  if (FAILED(hr)) return hr;
  if (directory.size() < 128 || directory[66] != 5) return kStgDocfileCorrupt;
  const uint8_t* root = directory.data();
  const uint8_t* found = nullptr;
  // Entries are scanned in order instead of through the tree links, so damaged links cannot
  // mislead the search; the first stream with an exactly equal name wins, case included.
  for (size_t at = 128; at + 128 <= directory.size(); at += 128) {
    const uint8_t* e = directory.data() + at;
    const uint16_t name_bytes = Get16(e + 64);
    if (e[66] != 2 || name_bytes < 2 || name_bytes > 64 || name_bytes % 2 != 0) continue;
    // The stored length counts bytes with the terminator: "ab" is stored as 6, giving 2.
    const size_t chars = name_bytes / 2 - 1;
    if (chars != stream_name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < chars && same; ++i) same = Get16(e + 2 * i) == stream_name[i];
    if (same) {
      found = e;
      break;
    }
  }
  if (!found) return kStgFileNotFound;
  const uint32_t start = Get32(found + 116);
  // The upper half of the size is used only in version 4 files and ignored in version 3.
  const uint64_t size = Get32(found + 120) | (major == 4 ? static_cast<uint64_t>(Get32(found + 124)) << 32 : 0);
  // Bounds the size before it is used to choose a table or to resize the output.
  if (size > file.size()) return kStgDocfileCorrupt;

  if (size < kMiniCutoff) {
    if (size == 0) return S_OK;
    std::vector<uint8_t> container;
    if (FAILED(hr = read_chain(Get32(root + 116), &container))) return hr;
    // Cuts the container to the root's recorded size, so mini sectors past its end are not
    // reachable.
    container.resize(std::min<size_t>(container.size(), Get32(root + 120)));
    std::vector<uint8_t> minifat_bytes;
    if (FAILED(hr = read_chain(Get32(h + 60), &minifat_bytes))) return hr;
    std::vector<uint32_t> minifat(minifat_bytes.size() / 4);
    for (size_t i = 0; i < minifat.size(); ++i) minifat[i] = Get32(minifat_bytes.data() + 4 * i);
    std::vector<uint32_t> chain;
    // The limit counts only whole 64-byte pieces of the container, which keeps the copies below in
    // range.
    if (FAILED(hr = FollowChain(minifat, start, container.size() / 64, &chain))) return hr;
    for (uint32_t m : chain) {
      stream->insert(stream->end(), container.begin() + m * 64, container.begin() + m * 64 + 64);
    }
  } else {
    if (FAILED(hr = read_chain(start, stream))) return hr;
  }
  // The chain yields whole sectors: fewer bytes than the recorded size means a broken file, and
  // the surplus is padding to cut off.
  if (stream->size() < size) return kStgDocfileCorrupt;
  stream->resize(size);
  return S_OK;
}

HRESULT WriteCompoundFile(const std::string& path, std::u16string_view stream_name,
                          const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> bytes;
  // Built fully before any file is opened, so a bad name or an oversized stream leaves the disk
  // untouched.
  HRESULT hr = BuildCompoundFile(stream_name, stream, &bytes);
  if (FAILED(hr)) return hr;
  // The temporary name lies in a directory others may write: a named pipe or link planted there is refused at
  // once, and nothing is written into it.
  const std::string temporary = path + ".new";
  int fd = -1;
  hr = qz::OpenDataFile(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0640, &fd);
  if (FAILED(hr)) return hr;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close and unlink can change errno; a write that returns 0 may leave errno at
      // 0, which becomes EIO.
      const int error = errno ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
    }
    done += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
  }
  // The rename replaces the target in one step, so a reader sees either the old file or the
  // complete new one. The data is flushed beforehand so that the new name does not refer to
  // unwritten contents.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
  }
  return S_OK;
}

HRESULT ReadCompoundFile(const std::string& path, std::u16string_view stream_name, std::vector<uint8_t>* stream) {
  // The list's name comes from the transfer: a named pipe or device there is refused at once.
  int fd = -1;
  const HRESULT opened = qz::OpenDataFile(path, O_RDONLY, 0, &fd);
  // A missing file and a missing stream give the caller the same code.
  if (opened == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return kStgFileNotFound;
  if (opened == qz::kNotARegularFile) return kStgInvalidHeader;
  if (FAILED(opened)) return opened;
  struct stat info {};
  // The opened descriptor itself is checked, and the 64 MiB limit bounds the allocation that
  // follows.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(64u << 20)) {
    ::close(fd);
    return kStgInvalidHeader;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // If the file ended early, only the bytes really read reach the parser, so its bounds match the
  // data.
  bytes.resize(done);
  return ParseCompoundFile(bytes, stream_name, stream);
}

}  // namespace qz::beam
