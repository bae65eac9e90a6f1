// CMessagePhrase: the byte string in which receiver frames, their fields and command bodies are built and read.
// It owns its bytes and keeps a read cursor for GetNextByte, the reader that skips a frame's opening DLE and
// turns a stuffed 10 10 back into one 0x10.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace qz::ird {

// Eight bytes, the first lowest.
inline uint64_t Load8(const BYTE* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Eight bytes, the first from the lowest.
inline void Store8(BYTE* p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

// Bit 7 of each of the eight bytes that is a DLE (0x10), no other bit.
inline uint64_t DleBits(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t x = w ^ 0x1010101010101010ULL;  // a zero byte where a DLE was
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Counts of live objects that the receiver's health log reports, changed with every construction and
// destruction of a phrase or a header and read rarely. Each thread changes its own share with a plain load and
// store, no locked instruction; a read adds up the shares of the threads alive and what ended threads left. An
// object made on one thread and dropped on another counts up in one share and down in the other.
enum class Live { kPhrases, kHeaders };
inline constexpr int kLiveKinds = 2;

struct LiveShare {
  std::atomic<LONG> counts[kLiveKinds] = {};  // written by its thread, read under the list's lock
  bool joined = false;                        // listed (the thread's own)
  bool ended = false;                         // the thread is ending: its changes go to the ended sum
  LiveShare* next = nullptr;                  // guarded by the list's lock
  LiveShare* prev = nullptr;                  // guarded by the list's lock
};
extern constinit thread_local LiveShare t_live_share;

// A thread's first change (it joins the list), or one made while or after it ends.
void CountLiveSlow(Live kind, LONG n);

inline void CountLive(Live kind, LONG n) {
  LiveShare& share = t_live_share;
  if (!share.joined) [[unlikely]] return CountLiveSlow(kind, n);
  std::atomic<LONG>& count = share.counts[static_cast<int>(kind)];
  count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The objects of the kind alive in the process.
LONG LiveTotal(Live kind);

}  // namespace qz::ird

// The bytes of a phrase: up to kInline of them in place (a receiver frame, a field, a command body), more on
// the heap. A phrase per frame and per field thus costs no allocation.
class CPhraseBytes {
 public:
  static constexpr size_t kInline = 32;
  using value_type = BYTE;
  using iterator = BYTE*;
  using const_iterator = const BYTE*;

  CPhraseBytes() = default;
  CPhraseBytes(const BYTE* data, size_t count) { Put(data, count); }
  CPhraseBytes(size_t count, BYTE b) { assign(count, b); }
  CPhraseBytes(std::initializer_list<BYTE> bytes) { Put(bytes.begin(), bytes.size()); }
  CPhraseBytes(const CPhraseBytes& other) { Put(other.data_, other.size_); }
  CPhraseBytes(CPhraseBytes&& other) noexcept { Take(other); }
  CPhraseBytes& operator=(const CPhraseBytes& other) {
    if (this != &other) {
      size_ = 0;
      Put(other.data_, other.size_);
    }
    return *this;
  }
  CPhraseBytes& operator=(CPhraseBytes&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  CPhraseBytes& operator=(std::initializer_list<BYTE> bytes) {
    size_ = 0;
    Put(bytes.begin(), bytes.size());
    return *this;
  }
  ~CPhraseBytes() { Free(); }

  void assign(size_t count, BYTE b) {
    reserve(count);
    std::memset(data_, b, count);
    size_ = count;
  }
  void push_back(BYTE b) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    data_[size_++] = b;
  }
  void insert(const BYTE* at, const BYTE* first, const BYTE* last) {
    // Only appends are needed (at == end()).
    (void)at;
    Put(first, static_cast<size_t>(last - first));
  }
  void insert(const BYTE* at, std::initializer_list<BYTE> bytes) { insert(at, bytes.begin(), bytes.end()); }
  void clear() { size_ = 0; }
  // `count` bytes whose values the caller writes next.
  void resize_for_overwrite(size_t count) {
    reserve(count);
    size_ = count;
  }
  void reserve(size_t n) {
    if (n <= capacity_) return;
    BYTE* grown = new BYTE[n];
    if (size_) std::memcpy(grown, data_, size_);
    Free();
    data_ = grown;
    capacity_ = n;
  }

  BYTE* data() { return data_; }
  const BYTE* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }  // at least kInline
  bool empty() const { return size_ == 0; }
  BYTE& operator[](size_t i) { return data_[i]; }
  BYTE operator[](size_t i) const { return data_[i]; }
  BYTE* begin() { return data_; }
  BYTE* end() { return data_ + size_; }
  const BYTE* begin() const { return data_; }
  const BYTE* end() const { return data_ + size_; }

  operator std::vector<BYTE>() const { return std::vector<BYTE>(begin(), end()); }
  friend bool operator==(const CPhraseBytes& a, const CPhraseBytes& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const CPhraseBytes& a, const std::vector<BYTE>& b) {
    return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  bool Inline() const { return data_ == inline_; }
  void Free() {
    if (!Inline()) delete[] data_;
    data_ = inline_;
    capacity_ = kInline;
  }
  // Appends `count` bytes (which may not lie inside this phrase's own storage).
  void Put(const BYTE* from, size_t count) {
    if (size_ + count > capacity_) reserve(std::max(size_ + count, capacity_ * 2));
    Copy(data_ + size_, from, count);
    size_ += count;
  }
  // Up to 32 bytes (a frame, a field) as two fixed-size copies that overlap, with no call; more through memcpy.
  static void Copy(BYTE* to, const BYTE* from, size_t count) {
    if (count >= 16 && count <= 32) {
      std::memcpy(to, from, 16);
      std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8 && count < 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4 && count < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 32) {
      std::memcpy(to, from, count);
    } else {
      for (size_t i = 0; i < count; ++i) to[i] = from[i];
    }
  }
  void Take(CPhraseBytes& other) {
    if (other.Inline()) {
      data_ = inline_;
      capacity_ = kInline;
      size_ = other.size_;
      std::memcpy(inline_, other.inline_, kInline);  // the whole block: a fixed-size copy, no call
    } else {
      data_ = other.data_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      other.data_ = other.inline_;
      other.capacity_ = kInline;
    }
    other.size_ = 0;
  }

  BYTE* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
  BYTE inline_[kInline] = {};
};

class CMessagePhrase {
 public:
  CMessagePhrase() { Counted(); }
  CMessagePhrase(const BYTE* data, size_t count) : bytes_(data, count) { Counted(); }
  explicit CMessagePhrase(BYTE b) : bytes_(1, b) { Counted(); }
  CMessagePhrase(std::initializer_list<BYTE> bytes) : bytes_(bytes) { Counted(); }
  CMessagePhrase(const CMessagePhrase& other) : bytes_(other.bytes_) { Counted(); }
  CMessagePhrase(CMessagePhrase&& other) noexcept : bytes_(std::move(other.bytes_)) { Counted(); }
  CMessagePhrase& operator=(CMessagePhrase&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  CMessagePhrase& operator=(const CMessagePhrase& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~CMessagePhrase() { qz::ird::CountLive(qz::ird::Live::kPhrases, -1); }

  void Assign(const CMessagePhrase& other) { bytes_ = other.bytes_; }
  void Assign(BYTE b) { bytes_.assign(1, b); }
  void Append(const CMessagePhrase& other) {
    if (&other == this) {
      const CPhraseBytes copy(other.bytes_);
      bytes_.insert(bytes_.end(), copy.begin(), copy.end());
    } else {
      bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    }
  }
  void Append(BYTE b) { bytes_.push_back(b); }
  void Append(std::initializer_list<BYTE> bytes) { bytes_.insert(bytes_.end(), bytes); }
  CMessagePhrase Concatenate(const CMessagePhrase& other) const {
    CMessagePhrase out(*this);
    out.Append(other);
    return out;
  }
  void Clear() { bytes_.clear(); }
  void Reserve(size_t n) { bytes_.reserve(n); }

  // E_FAIL when there is no content.
  HRESULT GetDataPointer(BYTE** out);
  // The next byte of a received frame: a 0x10 at the cursor is skipped (the opening DLE, or the first of a
  // stuffed pair). E_FAIL once the phrase is used up; the cursor then stays.
  HRESULT GetNextByte(BYTE* out) {
    const LONG length = Length();
    if (cursor_ >= length) return E_FAIL;
    LONG at = cursor_;
    if (bytes_[static_cast<size_t>(at)] == 0x10) {
      ++at;
      if (at >= length) return E_FAIL;
    }
    *out = bytes_[static_cast<size_t>(at)];
    cursor_ = at + 1;
    return S_OK;
  }
  // The next `n` bytes (1 to 8) as GetNextByte reads them, the first in the low byte, a byte past the end as 0.
  // Where eight bytes are there, they are read at once and each 0x10 among them dropped, the byte after it kept
  // as it is (as the first is when the cursor's 0x10 was dropped).
  uint64_t ReadNextWord(size_t n) {
    const BYTE* from = bytes_.data();
    const LONG length = Length();
    LONG at = cursor_;
    if (at < length) {
      const LONG first = from[at] == 0x10 ? at + 1 : at;
      if (length - first >= 8) {
        uint64_t eight = qz::ird::Load8(from + static_cast<size_t>(first));
        const uint64_t kept = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
        uint64_t literal = 0xFF;  // the bytes taken as they are
        size_t dropped = 0;
        for (;;) {
          const uint64_t dles = qz::ird::DleBits(eight) & kept & ~literal;
          if (dles == 0) {
            cursor_ = first + static_cast<LONG>(n + dropped);
            return eight & kept;
          }
          if (n + ++dropped > 8) break;  // the eight bytes run out: byte by byte below
          const unsigned shift = static_cast<unsigned>(std::countr_zero(dles)) & ~7u;  // the lowest 0x10's byte
          const uint64_t below = (uint64_t{1} << shift) - 1;
          eight = (eight & below) | ((eight >> 8) & ~below);  // the 0x10 dropped, the bytes after it moved down
          literal |= uint64_t{0xFF} << shift;
        }
      }
    }
    uint64_t word = 0;
    for (size_t i = 0; i < n && at < length; ++i) {
      const LONG next = from[at] == 0x10 ? at + 1 : at;
      if (next >= length) break;  // a lone 0x10 at the end: missing, the cursor stays on it
      word |= uint64_t{from[next]} << (8 * i);
      at = next + 1;
    }
    cursor_ = at;
    return word;
  }
  // The next `count` bytes as GetNextByte reads them, a byte past the end as 0, in place of what `out` held.
  void ReadNextBytes(CMessagePhrase& out, size_t count) {
    out.bytes_.resize_for_overwrite(count);
    for (size_t done = 0; done < count; done += 8) {
      const size_t n = std::min<size_t>(8, count - done);
      const uint64_t word = ReadNextWord(n);
      BYTE* to = out.bytes_.data() + done;
      if (out.bytes_.capacity() - done >= 8) {
        qz::ird::Store8(to, word);
      } else {
        for (size_t i = 0; i < n; ++i) to[i] = static_cast<BYTE>(word >> (8 * i));
      }
    }
  }
  // The big-endian value of the bytes (of a longer phrase only the last four count); 0 when empty.
  LONG GetLongValue() const {
    const size_t size = bytes_.size();
    if (size <= 8) return LongValueOf(qz::ird::Load8(bytes_.data()), size);  // the storage holds at least eight
    uint32_t value = 0;
    for (BYTE b : bytes_) value = (value << 8) | b;
    return static_cast<LONG>(value);
  }
  // GetLongValue of the `n` bytes (0 to 8) of `word`, the first in the low byte.
  static LONG LongValueOf(uint64_t word, size_t n) {
    if (n == 0) return 0;
    const uint64_t top = word << (64 - 8 * n);  // the bytes to the top of the word, then turned around
    return static_cast<LONG>(static_cast<uint32_t>(__builtin_bswap64(top)));
  }
  // The `n` bytes (0 to 8) of `word`, the first in the low byte, in place of what the phrase held.
  void AssignWord(uint64_t word, size_t n) {
    bytes_.resize_for_overwrite(n);
    qz::ird::Store8(bytes_.data(), word);  // the storage holds at least eight
  }
  // The value as four big-endian bytes.
  void SetLongValue(LONG value);
  // Each byte as two upper-case hexadecimal digits and a blank.
  std::u16string GetHexString() const;

  const CPhraseBytes& Bytes() const { return bytes_; }
  LONG Length() const { return static_cast<LONG>(bytes_.size()); }
  LONG Cursor() const { return cursor_; }

  // Phrases alive in the process (the receiver's health log).
  static LONG LiveCount() { return qz::ird::LiveTotal(qz::ird::Live::kPhrases); }

 private:
  CPhraseBytes bytes_;
  static void Counted() { qz::ird::CountLive(qz::ird::Live::kPhrases, 1); }

  LONG cursor_ = 0;
};

// A checked frame where the receive scan holds it, valid only while the scan hands it on: the bytes as they
// came (the opening DLE through the ETX, still stuffed) and the payload unstuffed (type, two length bytes, link
// control, routing, body; eight bytes past its end may be read). Phrase() copies the bytes for a reader that
// keeps them or walks them with GetNextByte.
struct CIRDFrame {
  const BYTE* received = nullptr;
  size_t received_size = 0;
  const BYTE* payload = nullptr;
  size_t payload_size = 0;

  CMessagePhrase Phrase() const { return CMessagePhrase(received, received_size); }
};
