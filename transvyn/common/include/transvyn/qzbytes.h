// Little-endian field writer and bounded reader for the family's persisted forms and datagrams. The reader
// never reads past its bytes: a short field fails with E_FAIL, a text whose count is odd, below 2 (except 0),
// beyond the bytes left or not ending in its terminator fails with HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
// It also checks the forms' header words (the cookie 0xAA55 and the version words, 1) and remembers the one it
// refused, so that every loader reports that refusal the same way (qz::beam::ThrowLoadRefused).
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qz::beam {

class ByteWriter {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void I32(int32_t v) { Put(static_cast<uint32_t>(v), 4); }
  void U64(uint64_t v) { Put(v, 8); }
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  // The family's text form: u32 byte count (characters + terminator, twice), then UTF-16LE with terminator.
  void Text(std::u16string_view text) {
    U32(static_cast<uint32_t>((text.size() + 1) * 2));
    for (char16_t c : text) U16(c);
    U16(0);
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

inline constexpr uint16_t kObjectCookie = 0xAA55;
inline constexpr uint16_t kObjectVersion = 1;

class ByteReader {
 public:
  // A header word the reader refused, and the value it read.
  struct Refusal {
    enum class Word { kNone, kCookie, kVersion } word = Word::kNone;
    uint16_t received = 0;
  };

  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(const std::vector<uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

  // Reads the cookie: another value fails with E_FAIL and is kept in Refused().
  HRESULT Cookie() { return HeaderWord(kObjectCookie, Refusal::Word::kCookie, E_FAIL); }
  // Reads a version word: another value than 1 fails with 0xC0040400 and is kept in Refused().
  HRESULT Version() {
    return HeaderWord(kObjectVersion, Refusal::Word::kVersion, static_cast<HRESULT>(0xC0040400));
  }
  const Refusal& Refused() const { return refused_; }

  HRESULT U8(uint8_t* v) { return Get(v, 1); }
  HRESULT U16(uint16_t* v) { return Get(v, 2); }
  HRESULT U32(uint32_t* v) { return Get(v, 4); }
  HRESULT I32(int32_t* v) { return Get(v, 4); }
  HRESULT U64(uint64_t* v) { return Get(v, 8); }
  HRESULT Raw(void* out, size_t size) {
    if (size > size_ - pos_) return E_FAIL;
    std::memcpy(out, data_ + pos_, size);
    pos_ += size;
    return S_OK;
  }
  HRESULT Text(std::u16string* text) {
    uint32_t count = 0;
    HRESULT hr = U32(&count);
    if (FAILED(hr)) return hr;
    text->clear();
    if (count == 0) return S_OK;
    if (count % 2 != 0 || count < 2 || count > size_ - pos_) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const size_t chars = count / 2;
    for (size_t i = 0; i < chars; ++i) {
      char16_t c = static_cast<char16_t>(data_[pos_ + 2 * i] | (data_[pos_ + 2 * i + 1] << 8));
      if (i + 1 == chars) {
        if (c != 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      } else {
        text->push_back(c);
      }
    }
    pos_ += count;
    return S_OK;
  }
  size_t Left() const { return size_ - pos_; }
  size_t Position() const { return pos_; }

 private:
  HRESULT HeaderWord(uint16_t expected, Refusal::Word word, HRESULT refused) {
    uint16_t value = 0;
    const HRESULT hr = U16(&value);
    if (FAILED(hr)) return hr;
    if (value == expected) return S_OK;
    refused_ = {word, value};
    return refused;
  }
  template <class T>
  HRESULT Get(T* v, size_t n) {
    if (n > size_ - pos_) return E_FAIL;
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    *v = static_cast<T>(value);
    pos_ += n;
    return S_OK;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  Refusal refused_;
};

}  // namespace qz::beam
