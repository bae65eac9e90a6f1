/*
 * Does the arithmetic that splits a file into fragments, lays out the header of each, and tracks
 * which fragments are still missing. In the mask a set bit means missing, and missing_ is kept
 * equal to the number of set bits below size_, so None and MissingCount need no scan. The mask's
 * methods take lock_ before they touch its members, and Save and Load turn it into a byte stream
 * and back.
 */
#include "qzfilebeamcast/qzfragments.h"

#include "transvyn/qzbytes.h"

#include <algorithm>
#include <bit>

namespace qz::beam {
namespace {

// {DABAC011-1998-11D1-B9E5-00805FCD9693}, the bit set's class, in its binary form.
constexpr uint8_t kBitMaskClassId[16] = {0x11, 0xC0, 0xBA, 0xDA, 0x98, 0x19, 0xD1, 0x11,
                                         0xB9, 0xE5, 0x00, 0x80, 0x5F, 0xCD, 0x96, 0x93};

}  // namespace

// Fills out with the fields in the order Read takes them; out needs room for 2+2+4+4+4 = 16 bytes.
void FragmentHeader::Write(uint8_t* out) const {
  ByteWriter w;
  w.U16(cookie);
  w.U16(version);
  w.U32(payload_length);
  w.U32(number);
  w.I32(transmission_id);
  std::copy(w.Bytes().begin(), w.Bytes().end(), out);
}

FragmentHeader FragmentHeader::Read(const uint8_t* in) {
  ByteReader r(in, kFragmentHeaderSize);
  FragmentHeader h;
  r.U16(&h.cookie);
  r.U16(&h.version);
  r.U32(&h.payload_length);
  r.U32(&h.number);
  r.I32(&h.transmission_id);
  return h;
}

bool FragmentCount(uint64_t file_size, uint32_t fragment_size, uint32_t* count) {
  *count = 0;
  if (fragment_size == 0) return true;
  // Rounds up without adding to file_size, which could overflow: 2500 bytes in fragments of 1000
  // give 2 + 1 = 3. A count above 32 bits is refused and leaves *count at 0.
  const uint64_t n = file_size / fragment_size + (file_size % fragment_size ? 1 : 0);
  if (n > 0xFFFFFFFFull) return false;
  *count = static_cast<uint32_t>(n);
  return true;
}

// Zero means n lies past the end. For 2500 bytes in fragments of 1000, fragment 2 has 500 bytes
// and fragment 3 has 0.
uint32_t FragmentLength(uint64_t file_size, uint32_t fragment_size, uint32_t n) {
  const uint64_t offset = static_cast<uint64_t>(n) * fragment_size;
  if (offset >= file_size) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(fragment_size, file_size - offset));
}

void FragmentMask::Init(uint32_t size) {
  std::lock_guard lock(lock_);
  size_ = size;
  missing_ = size;
  // For size 40 this makes two words, and the upper 24 bits of the second stay set though they
  // stand for no fragment. Readers must therefore check n against size_ or mask those bits off.
  words_.assign((static_cast<size_t>(size) + 31) / 32, 0xFFFFFFFFu);
}

bool FragmentMask::Get(uint32_t n) const {
  std::lock_guard lock(lock_);
  return n < size_ && ((words_[n / 32] >> (n % 32)) & 1u);
}

// True only for the call that clears the bit, so a duplicate fragment does not lower missing_
// twice. Fragment 37 is bit 5 of word 1.
bool FragmentMask::Clear(uint32_t n) {
  std::lock_guard lock(lock_);
  if (n >= size_ || !((words_[n / 32] >> (n % 32)) & 1u)) return false;
  words_[n / 32] &= ~(1u << (n % 32));
  --missing_;
  return true;
}

uint32_t FragmentMask::ClearRange(uint32_t first, uint32_t count) {
  std::lock_guard lock(lock_);
  uint32_t cleared = 0;
  // Summed in 64 bits so that first + count cannot wrap, then cut to the size: with 40 fragments,
  // first 38 and count 5 touch only 38 and 39.
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(first) + count, size_);
  for (uint64_t n = first; n < end; ++n) {
    uint32_t& word = words_[n / 32];
    const uint32_t bit = 1u << (n % 32);
    if (word & bit) {
      word &= ~bit;
      ++cleared;
    }
  }
  missing_ -= cleared;
  return cleared;
}

bool FragmentMask::None() const {
  std::lock_guard lock(lock_);
  return missing_ == 0;
}

uint32_t FragmentMask::Size() const {
  std::lock_guard lock(lock_);
  return size_;
}

uint32_t FragmentMask::MissingCount() const {
  std::lock_guard lock(lock_);
  return missing_;
}

std::vector<uint32_t> FragmentMask::Missing() const {
  std::lock_guard lock(lock_);
  std::vector<uint32_t> out;
  for (uint32_t n = 0; n < size_; ++n) {
    if ((words_[n / 32] >> (n % 32)) & 1u) out.push_back(n);
  }
  return out;
}

std::vector<uint8_t> FragmentMask::Save() const {
  std::lock_guard lock(lock_);
  ByteWriter w;
  w.Raw(kBitMaskClassId, 16);
  w.U32(0xFFFFFFFFu);   // fill word: bits beyond the words read as missing
  w.U32(size_ - 1);     // highest bit (0xFFFFFFFF for an empty set)
  w.U32(missing_);
  w.U32(0xFFFFFFFFu);   // no walk started
  w.U32(0);
  w.U32(static_cast<uint32_t>(words_.size()));
  for (uint32_t word : words_) w.U32(word);
  return w.Take();
}

// Everything is checked and built in locals first, so a refused stream leaves the mask as it was.
// For size 0, size - 1 wraps to 0xFFFFFFFF, the value Save writes.
bool FragmentMask::Load(const std::vector<uint8_t>& stream, uint32_t size) {
  ByteReader r(stream);
  uint8_t clsid[16];
  uint32_t fill = 0, highest = 0, count = 0, walk_word = 0, walk_bit = 0, word_count = 0;
  if (FAILED(r.Raw(clsid, 16)) || !std::equal(clsid, clsid + 16, kBitMaskClassId)) return false;
  if (FAILED(r.U32(&fill)) || FAILED(r.U32(&highest)) || FAILED(r.U32(&count)) || FAILED(r.U32(&walk_word)) ||
      FAILED(r.U32(&walk_bit)) || FAILED(r.U32(&word_count))) {
    return false;
  }
  if (fill != 0xFFFFFFFFu || highest != size - 1 || word_count != (static_cast<uint64_t>(size) + 31) / 32 ||
      r.Left() != static_cast<size_t>(word_count) * 4) {
    return false;
  }
  // The word count already matches both size and the bytes left, so this allocation is no larger
  // than the stream and the reads below have their data.
  std::vector<uint32_t> words(word_count);
  uint32_t missing = 0;
  for (uint32_t i = 0; i < word_count; ++i) {
    r.U32(&words[i]);
    uint32_t valid = words[i];
    const uint32_t bits_here = std::min<uint32_t>(32, size - i * 32);
    // Missing fragments are recounted from the words, not taken from the stream's count. For size
    // 40 the second word keeps 8 bits, mask 0xFF; a full word skips the shift, as shifting by 32
    // is undefined.
    if (bits_here < 32) valid &= (1u << bits_here) - 1;
    missing += static_cast<uint32_t>(std::popcount(valid));
  }
  std::lock_guard lock(lock_);
  size_ = size;
  words_ = std::move(words);
  missing_ = missing;
  return true;
}

}  // namespace qz::beam
