// Making one file contiguous: a single best-fit move of the whole file into one free run of its volume.
//
// The algorithm works on clusters through a small volume interface, so it runs the same on a real volume
// and on a simulated one:
//   1. walk the file's runs from virtual cluster 0; when every run lies where the first one puts it, the file
//      is already contiguous (S_FALSE) and nothing else is asked of the volume;
//   2. round the cluster count down to a multiple of 16 and add 16;
//   3. refuse a path that cannot name its volume (not absolute: E_INVALIDARG), then open the volume;
//   4. a volume that shows its free space as a bitmap: read the end of its reserved zone (cached per volume),
//      scan the bitmap after it in chunks of 32768 clusters for the smallest free run that holds the rounded
//      count (the later of equal runs; a run may span chunks; the scan ends with the chunk where a run was
//      found), else take the run still open at the end of the volume when it is large enough; E_FAIL when
//      none fits; then one move of the whole file there;
//      a volume without a bitmap finds the run itself (MoveToFreeRun).
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace qz::compressor {

// A run of the file: it ends before virtual cluster next_vcn and starts on the volume at lcn (kNoLcn: the
// run has no clusters on disk, a hole).
inline constexpr int64_t kNoLcn = -1;
struct QZRetrievalRun {
  uint64_t next_vcn = 0;
  int64_t lcn = kNoLcn;
};

// One answer to an extent request: the runs from starting_vcn on; `more` when a further request must go on
// where the last run ends.
struct QZRetrievalPointers {
  uint64_t starting_vcn = 0;
  std::vector<QZRetrievalRun> runs;
  bool more = false;
};

// One answer to a bitmap request: bit j (bit j % 8 of byte j / 8, least significant first) tells whether
// cluster starting_lcn + j is in use; `size` counts the clusters from starting_lcn to the end of the volume,
// of which at most kBitmapChunk are given; `more` when the volume goes on after them.
inline constexpr uint64_t kBitmapChunk = 0x8000;
struct QZBitmapChunk {
  uint64_t starting_lcn = 0;
  uint64_t size = 0;
  std::vector<uint8_t> bits;
  bool more = false;
};

// One file on its volume. Every request returns S_OK or a failure HRESULT.
class QZDefragVolume {
 public:
  virtual ~QZDefragVolume() = default;
  // The file's runs from start_vcn on.
  virtual HRESULT GetRetrievalPointers(uint64_t start_vcn, QZRetrievalPointers* out) = 0;
  // Opens the file's volume for the requests below.
  virtual HRESULT OpenVolume() = 0;
  // Tells volumes apart (the zone-end cache is kept per volume).
  virtual uint64_t VolumeId() = 0;
  // True when the volume answers GetZoneEnd, GetBitmap and MoveFile; false when it places a file itself
  // through MoveToFreeRun.
  virtual bool HasBitmap() = 0;
  // The first cluster after the volume's reserved zone; free runs are looked for only after it.
  virtual HRESULT GetZoneEnd(uint64_t* zone_end) = 0;
  virtual HRESULT GetBitmap(uint64_t start_lcn, QZBitmapChunk* out) = 0;
  // Moves the whole file, from virtual cluster 0, into `clusters` clusters starting at target_lcn.
  virtual HRESULT MoveFile(uint64_t target_lcn, uint64_t clusters) = 0;
  // Finds one free run of `clusters` clusters and moves the whole file into it; E_FAIL when there is none.
  virtual HRESULT MoveToFreeRun(uint64_t clusters) = 0;
};

// The end of the reserved zone of each volume seen so far, read once per volume.
class QZZoneEndCache {
 public:
  bool Find(uint64_t volume, uint64_t* zone_end);
  void Store(uint64_t volume, uint64_t zone_end);

 private:
  std::mutex mutex_;
  std::map<uint64_t, uint64_t> zone_ends_;  // guarded by mutex_
};

// The clusters a move takes for a file of `total` clusters: rounded down to a multiple of 16, plus 16.
constexpr uint64_t ClustersNeeded(uint64_t total) { return (total / 16 + 1) * 16; }

// The whole algorithm above. S_OK: moved; S_FALSE: already contiguous; E_INVALIDARG: path_is_absolute is
// false for a fragmented file; E_FAIL: no free run large enough; otherwise the failing request's HRESULT.
HRESULT DefragmentOnVolume(QZDefragVolume& volume, bool path_is_absolute, QZZoneEndCache& cache);

}  // namespace qz::compressor
