// The fragment datagram (16-byte header, then the payload) and the fragment mask: one bit per fragment, set
// while the fragment is missing, saved as the "Frags" stream of a fragment list (the bit set's class
// identifier, then its stream form: fill word, highest bit, set-bit count, walk word, walk bit, word count,
// words).
#pragma once

#include "base/hresult.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace qz::beam {

inline constexpr uint16_t kFragmentCookie = 0xAA55;
inline constexpr uint16_t kFragmentVersion = 1;
inline constexpr int32_t kFragmentHeaderSize = 16;
// The largest fragment count a receiver takes (its list must fit one fragment list file).
inline constexpr uint32_t kMaxFragmentCount = 1u << 25;

struct FragmentHeader {
  uint16_t cookie = kFragmentCookie;
  uint16_t version = kFragmentVersion;
  uint32_t payload_length = 0;
  uint32_t number = 0;
  int32_t transmission_id = -1;

  void Write(uint8_t* out) const;
  static FragmentHeader Read(const uint8_t* in);
};

// ceil(size / fragment size) as a 32-bit count; 0 for a fragment size of 0. False when it does not fit.
bool FragmentCount(uint64_t file_size, uint32_t fragment_size, uint32_t* count);
// Bytes of fragment n of a file.
uint32_t FragmentLength(uint64_t file_size, uint32_t fragment_size, uint32_t n);

class FragmentMask {
 public:
  // size bits, all set (every fragment missing).
  void Init(uint32_t size);
  bool Get(uint32_t n) const;
  // Clears bit n; false when it was already clear or out of range.
  bool Clear(uint32_t n);
  // Clears bits first .. first + count - 1 (those in range); how many of them were set.
  uint32_t ClearRange(uint32_t first, uint32_t count);
  bool None() const;
  uint32_t Size() const;
  uint32_t MissingCount() const;
  std::vector<uint32_t> Missing() const;
  // The "Frags" stream.
  std::vector<uint8_t> Save() const;
  // Takes a saved stream only when it is a mask of exactly `size` bits with the all-ones fill; the set-bit
  // count is recounted from the words. False leaves the mask as it was.
  bool Load(const std::vector<uint8_t>& stream, uint32_t size);

 private:
  mutable std::mutex lock_;
  uint32_t size_ = 0;             // guarded by lock_
  uint32_t missing_ = 0;          // guarded by lock_
  std::vector<uint32_t> words_;   // guarded by lock_
};

}  // namespace qz::beam
