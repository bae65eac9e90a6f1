// CMessagePhrase: the byte string in which receiver frames, their fields and command bodies are built and read.
// It owns its bytes and keeps a read cursor for GetNextByte, the reader that skips a frame's opening DLE and
// turns a stuffed 10 10 back into one 0x10.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CMessagePhrase {
 public:
  CMessagePhrase() { ++live_; }
  CMessagePhrase(const BYTE* data, size_t count) : bytes_(data, data + count) { ++live_; }
  explicit CMessagePhrase(BYTE b) : bytes_(1, b) { ++live_; }
  CMessagePhrase(std::initializer_list<BYTE> bytes) : bytes_(bytes) { ++live_; }
  CMessagePhrase(const CMessagePhrase& other) : bytes_(other.bytes_) { ++live_; }
  CMessagePhrase(CMessagePhrase&& other) noexcept : bytes_(std::move(other.bytes_)) { ++live_; }
  CMessagePhrase& operator=(CMessagePhrase&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  CMessagePhrase& operator=(const CMessagePhrase& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~CMessagePhrase() { --live_; }

  void Assign(const CMessagePhrase& other) { bytes_ = other.bytes_; }
  void Assign(BYTE b) { bytes_.assign(1, b); }
  void Append(const CMessagePhrase& other) { bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end()); }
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
  HRESULT GetNextByte(BYTE* out);
  // The big-endian value of the bytes (of a longer phrase only the last four count); 0 when empty.
  LONG GetLongValue() const;
  // The value as four big-endian bytes.
  void SetLongValue(LONG value);
  // Each byte as two upper-case hexadecimal digits and a blank.
  std::u16string GetHexString() const;

  const std::vector<BYTE>& Bytes() const { return bytes_; }
  LONG Length() const { return static_cast<LONG>(bytes_.size()); }
  LONG Cursor() const { return cursor_; }

  // Phrases alive in the process (the receiver's health log).
  static LONG LiveCount() { return live_.load(std::memory_order_relaxed); }

 private:
  std::vector<BYTE> bytes_;
  LONG cursor_ = 0;
  static inline std::atomic<LONG> live_{0};
};
