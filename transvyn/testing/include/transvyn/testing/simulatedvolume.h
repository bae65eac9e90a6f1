// A volume in memory for the defragmentation algorithm (qzcompressor/qzdefragment.h): a cluster bitmap, one
// file's extents on it, and a record of what the algorithm asked. Extent answers come a few runs at a time and
// bitmap answers in chunks of 32768 clusters, as a real volume gives them, so the algorithm's continuation
// paths run. Tests that use it link qzcompressor_component.
#pragma once

#include "qzcompressor/qzdefragment.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qz::testing {

class SimulatedVolume : public qz::compressor::QZDefragVolume {
 public:
  // A volume of `clusters` clusters, all free, whose reserved zone ends at `zone_end`.
  SimulatedVolume(uint64_t clusters, uint64_t zone_end, uint64_t id = 1)
      : used_(clusters, false), zone_end_(zone_end), id_(id) {}

  // Marks clusters [start, start + count) used (or free).
  void Use(uint64_t start, uint64_t count, bool used = true) {
    for (uint64_t c = start; c < start + count && c < used_.size(); ++c) used_[c] = used;
  }
  // The file's extents in file order as (lcn, length); an lcn of qz::compressor::kNoLcn is a hole. They are marked used.
  void PlaceFile(std::vector<std::pair<int64_t, uint64_t>> extents) {
    extents_ = std::move(extents);
    for (const auto& [lcn, length] : extents_)
      if (lcn != qz::compressor::kNoLcn) Use(static_cast<uint64_t>(lcn), length);
  }
  const std::vector<std::pair<int64_t, uint64_t>>& FileExtents() const { return extents_; }

  // Runs per extent answer; failures to give instead of an answer.
  size_t runs_per_answer = 2;
  HRESULT fail_extents = S_OK;
  HRESULT fail_zone = S_OK;
  HRESULT fail_bitmap = S_OK;
  HRESULT fail_move = S_OK;

  // What the algorithm asked.
  int volume_opens = 0;
  int zone_reads = 0;
  std::vector<uint64_t> bitmap_starts;
  std::vector<std::pair<uint64_t, uint64_t>> moves;  // (target lcn, clusters)

  HRESULT GetRetrievalPointers(uint64_t start_vcn, qz::compressor::QZRetrievalPointers* out) override {
    if (FAILED(fail_extents)) return fail_extents;
    out->starting_vcn = start_vcn;
    out->runs.clear();
    uint64_t vcn = 0;
    size_t index = 0;
    for (; index < extents_.size() && vcn < start_vcn; ++index) vcn += extents_[index].second;
    for (; index < extents_.size() && out->runs.size() < runs_per_answer; ++index) {
      vcn += extents_[index].second;
      out->runs.push_back({vcn, extents_[index].first});
    }
    out->more = index < extents_.size();
    return S_OK;
  }
  HRESULT OpenVolume() override {
    ++volume_opens;
    return S_OK;
  }
  uint64_t VolumeId() override { return id_; }
  bool HasBitmap() override { return true; }
  HRESULT GetZoneEnd(uint64_t* zone_end) override {
    ++zone_reads;
    if (FAILED(fail_zone)) return fail_zone;
    *zone_end = zone_end_;
    return S_OK;
  }
  HRESULT GetBitmap(uint64_t start_lcn, qz::compressor::QZBitmapChunk* out) override {
    bitmap_starts.push_back(start_lcn);
    if (FAILED(fail_bitmap)) return fail_bitmap;
    if (start_lcn >= used_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    out->starting_lcn = start_lcn;
    out->size = used_.size() - start_lcn;
    const uint64_t given = out->size < qz::compressor::kBitmapChunk ? out->size : qz::compressor::kBitmapChunk;
    out->bits.assign((given + 7) / 8, 0);
    for (uint64_t j = 0; j < given; ++j)
      if (used_[start_lcn + j]) out->bits[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
    out->more = out->size > qz::compressor::kBitmapChunk;
    return S_OK;
  }
  HRESULT MoveFile(uint64_t target_lcn, uint64_t clusters) override {
    moves.emplace_back(target_lcn, clusters);
    if (FAILED(fail_move)) return fail_move;
    uint64_t total = 0;
    for (const auto& [lcn, length] : extents_) {
      if (lcn != qz::compressor::kNoLcn) Use(static_cast<uint64_t>(lcn), length, false);
      total += length;
    }
    extents_ = {{static_cast<int64_t>(target_lcn), total}};
    Use(target_lcn, total);
    return S_OK;
  }
  HRESULT MoveToFreeRun(uint64_t) override { return E_NOTIMPL; }

 private:
  std::vector<bool> used_;
  std::vector<std::pair<int64_t, uint64_t>> extents_;
  uint64_t zone_end_;
  uint64_t id_;
};

}  // namespace qz::testing
