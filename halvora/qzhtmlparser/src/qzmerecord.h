// QZMERecord<N>: a fixed-size record of the markup elements (the 160-byte font record, the 536-byte bitmap
// record) held as its little-endian byte image. The element takes and hands back the leading bytes of the
// caller's record, never more than N, and reads single fields at their offsets.
#pragma once

#include "base/types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t N>
class QZMERecord {
 public:
  static constexpr size_t kSize = N;

  // Clears the record, then copies the first min(size, N) bytes of source over it. Only those bytes of the
  // source are read.
  void Assign(const void* source, DWORD size) {
    bytes_.fill(0);
    std::memcpy(bytes_.data(), source, Clamp(size));
  }

  // Copies the first min(size, N) bytes of the record into dest. Nothing beyond them is touched, so a size
  // larger than the record leaves the rest of the caller's buffer as it was.
  void CopyTo(void* dest, DWORD size) const { std::memcpy(dest, bytes_.data(), Clamp(size)); }

  // The 16-bit unit at byte offset `offset`, little-endian.
  uint16_t ReadU16(size_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | (static_cast<uint16_t>(bytes_[offset + 1]) << 8));
  }

 private:
  static size_t Clamp(DWORD size) { return std::min<size_t>(size, N); }

  std::array<uint8_t, N> bytes_{};  // all zero until the first Assign
};
