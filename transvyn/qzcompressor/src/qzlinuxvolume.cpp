// The defragmentation volume of a real file; see qzlinuxvolume.h.
#include "qzlinuxvolume.h"

#include "base/paths.h"

#include "base/lasterror.h"
#include "qzcompressorpaths.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qz::compressor {

namespace {

// The ext4 request that swaps a file's blocks with a donor's (from the kernel's ext4 interface).
struct MoveExtent {
  // The kernel reads this layout directly, so the order and widths of the fields must stay. They
  // add up to 40 bytes, a size _IOWR also encodes into the request number.
  uint32_t reserved;
  uint32_t donor_fd;
  uint64_t orig_start;
  uint64_t donor_start;
  uint64_t len;
  uint64_t moved_len;
};
constexpr unsigned long kExt4IocMoveExt = _IOWR('f', 15, MoveExtent);

HRESULT FromErrno(int err) {
  // A file system or kernel without the request may answer ENOTTY; both codes come out as one "not
  // supported" result.
  return qz::HResultFromErrno(err == EOPNOTSUPP || err == ENOTTY ? EOPNOTSUPP : err);
}

}  // namespace

// Turns the kernel's byte extents into block runs. A run stores just its end, and its start is the
// previous run's end, so holes need entries of their own. With 4096-byte blocks, a first extent at
// byte 8192, 8192 long, at physical 409600 gives {2, kNoLcn} and then {4, 100}.
HRESULT ReadExtentRuns(int fd, uint64_t block_size, QZRetrievalPointers* out) {
  out->starting_vcn = 0;
  out->runs.clear();
  out->more = false;
  constexpr unsigned kBatch = 256;
  std::vector<char> request(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
  uint64_t next_byte = 0;
  uint64_t vcn = 0;
  for (;;) {
    // The buffer is reused for each batch, so the previous answer must be wiped before the next
    // request.
    std::memset(request.data(), 0, request.size());
    auto* map = reinterpret_cast<fiemap*>(request.data());
    map->fm_start = next_byte;
    map->fm_length = FIEMAP_MAX_OFFSET - next_byte;
    // Flushes the file first, so data still waiting in memory has its blocks assigned before they
    // are listed.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return FromErrno(errno);
    // An empty file ends here with no runs and S_OK.
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      const uint64_t first = e.fe_logical / block_size;
      // Rounds up so that a partly filled last block counts: 5000 bytes from offset 0 end at block
      // 2.
      const uint64_t end = (e.fe_logical + e.fe_length + block_size - 1) / block_size;
      if (first > vcn) out->runs.push_back({first, kNoLcn});  // a hole
      out->runs.push_back({end, static_cast<int64_t>(e.fe_physical / block_size)});
      vcn = end;
      next_byte = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    // A batch that is not full also ends the scan, even if no extent carried the last flag.
    if (last || map->fm_mapped_extents < kBatch) break;
  }
  return S_OK;
}

QZLinuxVolume::~QZLinuxVolume() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT QZLinuxVolume::Open(const std::string& path) {
  path_ = path;
  // The job's name: no link on the way, and only a regular file (anything else is refused as before).
  const HRESULT opened = qz::OpenNamedFile(path, O_RDWR, 0, &fd_);
  if (opened == qz::kNotARegularFile) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (FAILED(opened)) return opened;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return FromErrno(errno);
  // The fallback keeps the block size above zero, as it is a divisor in the run and size
  // calculations.
  block_size_ = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
  device_ = st.st_dev;
  return S_OK;
}

HRESULT QZLinuxVolume::GetRetrievalPointers(uint64_t start_vcn, QZRetrievalPointers* out) {
  (void)start_vcn;  // every run comes in one answer
  return ReadExtentRuns(fd_, block_size_, out);
}

HRESULT QZLinuxVolume::OpenVolume() {
  struct statfs fs {};
  if (::fstatfs(fd_, &fs) != 0) return FromErrno(errno);
  if (fs.f_type != EXT4_SUPER_MAGIC) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  return S_OK;
}

uint64_t QZLinuxVolume::VolumeId() { return device_; }

// DefragmentOnVolume calls these three only if HasBitmap() is true; otherwise it goes to
// MoveToFreeRun.
HRESULT QZLinuxVolume::GetZoneEnd(uint64_t*) { return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED); }
HRESULT QZLinuxVolume::GetBitmap(uint64_t, QZBitmapChunk*) { return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED); }
HRESULT QZLinuxVolume::MoveFile(uint64_t, uint64_t) { return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED); }

// Lets the file system pick the free space: a donor file is allocated, checked to be one run, and
// its blocks are swapped with the file's. The donor has no name left, so closing it releases
// whatever blocks it then holds.
HRESULT QZLinuxVolume::MoveToFreeRun(uint64_t clusters) {
  if (::fdatasync(fd_) != 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return FromErrno(errno);
  const uint64_t file_blocks = (static_cast<uint64_t>(st.st_size) + block_size_ - 1) / block_size_;

  // The donor: beside the file (so on its volume), never seen by anyone (unlinked at once).
  int donor = -1;
  // Only a name collision leads to another try, with a new name; O_EXCL makes sure an existing
  // file is never taken as the donor.
  for (int attempt = 0; attempt < 16 && donor < 0; ++attempt) {
    const std::string name = TempNameIn(DirectoryOf(path_), BaseNameOf(path_));
    const HRESULT made = qz::OpenNamedFile(name, O_RDWR | O_CREAT | O_EXCL, 0600, &donor);
    if (SUCCEEDED(made)) ::unlink(name.c_str());
    else if (made != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) return made;
  }
  if (donor < 0) return FromErrno(EEXIST);
  HRESULT hr = S_OK;
  if (::fallocate(donor, 0, 0, static_cast<off_t>(clusters * block_size_)) != 0) {
    // A full disk gives the same E_FAIL as DefragmentOnVolume returns when no free run fits.
    hr = errno == ENOSPC ? E_FAIL : FromErrno(errno);
  } else {
    QZRetrievalPointers runs;
    hr = ReadExtentRuns(donor, block_size_, &runs);
    size_t on_disk = 0;
    for (const QZRetrievalRun& run : runs.runs) on_disk += run.lcn != kNoLcn;
    // The donor's extents may be split at the file system's largest extent; they must still be one run.
    bool one_run = true;
    int64_t expected = runs.runs.empty() ? 0 : runs.runs.front().lcn;
    uint64_t vcn = 0;
    for (const QZRetrievalRun& run : runs.runs) {
      if (run.lcn == kNoLcn || run.lcn != expected) one_run = false;
      // Each run must begin where the last one stopped. Runs {8, 100} and {12, 108} pass, as 100 +
      // 8 = 108; a second run at 200 would clear one_run.
      expected = run.lcn + static_cast<int64_t>(run.next_vcn - vcn);
      vcn = run.next_vcn;
    }
    // on_disk catches a donor with no mapped extents, for which the loop above leaves one_run
    // true.
    if (SUCCEEDED(hr) && (on_disk == 0 || !one_run)) hr = E_FAIL;  // no single free run of that size
    if (SUCCEEDED(hr)) {
      MoveExtent move{};
      move.donor_fd = static_cast<uint32_t>(donor);
      move.orig_start = 0;
      move.donor_start = 0;
      // The swap covers the blocks of the file's size, rounded up, and not the clusters reserved
      // for the donor: 10000 bytes in 4096-byte blocks make 3.
      move.len = file_blocks;
      if (::ioctl(fd_, kExt4IocMoveExt, &move) != 0) hr = FromErrno(errno);
    }
  }
  ::close(donor);
  return hr;
}

}  // namespace qz::compressor
