// The defragmentation volume of a real file: its extents come from FIEMAP (one cluster = the file system's
// block). On ext4 a fragmented file is moved as e4defrag does: a donor file beside it is given the rounded
// size with fallocate, kept only when it came out as one extent, and the file's blocks are swapped into it
// with EXT4_IOC_MOVE_EXT; the donor, removed at once, stands in for a search of the free-space bitmap. Other
// file systems answer ERROR_NOT_SUPPORTED and nothing changes.
#pragma once

#include "qzcompressor/qzdefragment.h"

#include <string>

namespace qz::compressor {

class QZLinuxVolume : public QZDefragVolume {
 public:
  ~QZLinuxVolume() override;
  // Opens the file (read and write, as the move needs). A failure is the system error as an HRESULT.
  HRESULT Open(const std::string& path);

  HRESULT GetRetrievalPointers(uint64_t start_vcn, QZRetrievalPointers* out) override;
  HRESULT OpenVolume() override;
  uint64_t VolumeId() override;
  bool HasBitmap() override { return false; }
  HRESULT GetZoneEnd(uint64_t* zone_end) override;
  HRESULT GetBitmap(uint64_t start_lcn, QZBitmapChunk* out) override;
  HRESULT MoveFile(uint64_t target_lcn, uint64_t clusters) override;
  HRESULT MoveToFreeRun(uint64_t clusters) override;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t block_size_ = 0;
  uint64_t device_ = 0;
};

// The extents of an open file as runs of clusters of `block_size` bytes (holes as runs without clusters).
HRESULT ReadExtentRuns(int fd, uint64_t block_size, QZRetrievalPointers* out);

}  // namespace qz::compressor
