// The best-fit defragmentation of one file; see qzcompressor/qzdefragment.h.
#include "qzcompressor/qzdefragment.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace qz::compressor {

bool QZZoneEndCache::Find(uint64_t volume, uint64_t* zone_end) {
  std::lock_guard lock(mutex_);
  auto it = zone_ends_.find(volume);
  if (it == zone_ends_.end()) return false;
  *zone_end = it->second;
  return true;
}

void QZZoneEndCache::Store(uint64_t volume, uint64_t zone_end) {
  std::lock_guard lock(mutex_);
  zone_ends_.emplace(volume, zone_end);
}

namespace {

struct FreeRun {
  uint64_t start = 0;
  uint64_t length = 0;
};

// Scans the bitmap after the zone end for the smallest run of at least `needed` clusters; the later of equal
// runs wins. Returns the run, none, or a failure in *hr.
std::optional<FreeRun> FindBestRun(QZDefragVolume& volume, uint64_t zone_end, uint64_t needed, HRESULT* hr) {
  std::optional<FreeRun> current;
  std::optional<FreeRun> best;
  uint64_t start = zone_end;
  for (;;) {
    QZBitmapChunk chunk;
    *hr = volume.GetBitmap(start, &chunk);
    if (FAILED(*hr)) return std::nullopt;
    const uint64_t s = chunk.starting_lcn;
    const uint64_t first = s <= zone_end ? zone_end - s + 1 : 0;
    const uint64_t count = std::min<uint64_t>({chunk.size, kBitmapChunk, uint64_t{chunk.bits.size()} * 8});
    for (uint64_t j = first; j < count; ++j) {
      const bool used = (chunk.bits[j / 8] >> (j % 8)) & 1;
      if (!used) {
        if (current) {
          ++current->length;
        } else {
          current = FreeRun{s + j, 1};
        }
      } else if (current) {
        if (current->length >= needed && (!best || current->length <= best->length)) best = current;
        current.reset();
      }
    }
    if (!chunk.more || best) break;
    start = s + kBitmapChunk;
  }
  *hr = S_OK;
  if (!best && current && current->length >= needed) best = current;  // the run open at the end of the volume
  if (best && best->start == 0) best.reset();
  return best;
}

}  // namespace

HRESULT DefragmentOnVolume(QZDefragVolume& volume, bool path_is_absolute, QZZoneEndCache& cache) {
  // 1. The file's runs, and whether each lies where the first one puts it.
  uint64_t total = 0;
  bool contiguous = true;
  int64_t first_lcn = 0;
  uint64_t vcn = 0;
  for (;;) {
    QZRetrievalPointers pointers;
    HRESULT hr = volume.GetRetrievalPointers(vcn, &pointers);
    if (FAILED(hr)) return hr;
    vcn = pointers.starting_vcn;
    for (const QZRetrievalRun& run : pointers.runs) {
      if (vcn == 0) {
        first_lcn = run.lcn;
      } else if (run.lcn != kNoLcn && contiguous) {
        contiguous = static_cast<uint64_t>(run.lcn - first_lcn) == vcn;
      }
      total += run.next_vcn - vcn;
      vcn = run.next_vcn;
    }
    if (!pointers.more) break;
  }
  if (contiguous) return S_FALSE;

  // 2. and 3.
  const uint64_t needed = ClustersNeeded(total);
  if (!path_is_absolute) return E_INVALIDARG;
  if (HRESULT hr = volume.OpenVolume(); FAILED(hr)) return hr;
  if (!volume.HasBitmap()) return volume.MoveToFreeRun(needed);

  // 4. The smallest fitting run after the zone end, and one move there.
  uint64_t zone_end = 0;
  if (!cache.Find(volume.VolumeId(), &zone_end)) {
    if (HRESULT hr = volume.GetZoneEnd(&zone_end); FAILED(hr)) return hr;
    cache.Store(volume.VolumeId(), zone_end);
  }
  HRESULT hr = S_OK;
  std::optional<FreeRun> best = FindBestRun(volume, zone_end, needed, &hr);
  if (FAILED(hr)) return hr;
  if (!best) return E_FAIL;
  return volume.MoveFile(best->start, needed);
}

}  // namespace qz::compressor
