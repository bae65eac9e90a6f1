// BSTR allocation and the qz::Bstr owner.
#include "com/bstr.h"

#include "base/hresult.h"
#include "base/utf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Largest byte length a BSTR may hold: the prefix is 32-bit, and prefix + text + terminator must fit too.
constexpr uint32_t kMaxBytes = 0x7FFFFFF0u;

// Allocates the block for a string of `bytes` bytes and writes its prefix and terminator; returns the BSTR.
BSTR AllocBytes(uint32_t bytes) {
  // Checked before the size is summed: at the limit, prefix, text and the three terminator bytes
  // still total less than 2^31.
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof(uint32_t) + size_t(bytes) + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  // The caller's pointer starts after the 4-byte prefix, and BlockOf steps back by the same
  // amount. u"ab" takes 4 + 4 + 3 = 11 bytes, with 4 stored in the prefix.
  uint8_t* text = block + sizeof(uint32_t);
  // Terminator: a 16-bit zero right after the text, plus one byte so an odd byte length still ends in one.
  std::memset(text + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

uint8_t* BlockOf(BSTR b) { return reinterpret_cast<uint8_t*>(b) - sizeof(uint32_t); }

size_t TextLength(const OLECHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t n = TextLength(psz);
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* psz, UINT len) {
  // Limits the units before they are turned into bytes. Without this, a len of 0x80000001 would
  // double to 0x100000002, narrow to 2 in AllocBytes, and the copy below would run far past the
  // block.
  if (len > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  BSTR b = AllocBytes(len * sizeof(OLECHAR));
  if (!b) return nullptr;
  // A null psz asks for a zero-filled string of len units, which the caller can fill in place.
  if (psz)
    std::memcpy(b, psz, size_t(len) * sizeof(OLECHAR));
  else
    std::memset(b, 0, size_t(len) * sizeof(OLECHAR));
  return b;
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR b = AllocBytes(len);
  if (!b) return nullptr;
  if (psz)
    std::memcpy(b, psz, len);
  else
    std::memset(b, 0, len);
  return b;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR fresh = nullptr;
  if (psz) {
    fresh = SysAllocString(psz);
    if (!fresh) return FALSE;
  }
  // The old string is freed only after the new one is complete, so psz may point into *pbstr, and
  // a failed allocation leaves *pbstr as it was. A null psz leaves *pbstr null and still returns
  // TRUE.
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  BSTR fresh;
  if (psz) {
    fresh = SysAllocStringLen(psz, len);
  } else {
    // A null psz resizes the string and keeps its text: u"abcd" resized to 2 gives u"ab", resized
    // to 6 it gains two zero units.
    fresh = SysAllocStringLen(nullptr, len);
    if (fresh && *pbstr) {
      UINT keep = std::min(len, SysStringLen(*pbstr));
      std::memcpy(fresh, *pbstr, size_t(keep) * sizeof(OLECHAR));
    }
  }
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) CoTaskMemFree(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, BlockOf(bstr), sizeof bytes);
  return bytes;
}

// An odd byte length rounds down, so 5 bytes count as 2 units.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace qz {

namespace {
// Never returns null: empty text gives an allocated string of length 0, and failure throws.
BSTR AllocOrThrow(std::u16string_view text) {
  if (text.size() > kMaxBytes / sizeof(OLECHAR)) throw std::bad_alloc();
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) throw std::bad_alloc();
  return b;
}
}  // namespace

Bstr::Bstr(std::u16string_view text) : b_(AllocOrThrow(text)) {}

Bstr::Bstr(std::string_view utf8) : b_(AllocOrThrow(ToUtf16(utf8))) {}

Bstr& Bstr::operator=(const Bstr& o) {
  if (this != std::addressof(o)) Attach(o.Copy());
  return *this;
}

Bstr& Bstr::operator=(Bstr&& o) noexcept {
  if (this != std::addressof(o)) Attach(o.Detach());
  return *this;
}

Bstr& Bstr::operator=(const OLECHAR* text) {
  // Copied before Attach frees the held string, so text may point into it and a throw leaves this
  // object unchanged.
  BSTR fresh = text ? AllocOrThrow(text) : nullptr;
  Attach(fresh);
  return *this;
}

Bstr& Bstr::operator=(std::u16string_view text) {
  Attach(AllocOrThrow(text));
  return *this;
}

void Bstr::Attach(BSTR b) noexcept {
  // Attaching the string already held must do nothing, or it would be freed and then kept as a
  // dangling pointer.
  if (b == b_) return;
  SysFreeString(b_);
  b_ = b;
}

void Bstr::Reset() noexcept {
  SysFreeString(b_);
  b_ = nullptr;
}

BSTR Bstr::Copy() const {
  if (!b_) return nullptr;
  // Byte-exact: an odd byte length (from SysAllocStringByteLen) survives the copy.
  BSTR c = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b_), SysStringByteLen(b_));
  if (!c) throw std::bad_alloc();
  return c;
}

// Reports a failed allocation as E_OUTOFMEMORY where Copy throws; a null string is copied as null
// with S_OK.
HRESULT Bstr::CopyTo(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!b_) return S_OK;
  *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b_), SysStringByteLen(b_));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::string Bstr::ToUtf8() const { return qz::ToUtf8(View()); }

Bstr& Bstr::Append(std::u16string_view text) {
  if (text.empty()) {
    // Appending nothing still turns a null string into an allocated empty one.
    if (!b_) Attach(AllocOrThrow(text));
    return *this;
  }
  std::u16string joined;
  joined.reserve(Length() + text.size());
  joined.append(View()).append(text);
  Attach(AllocOrThrow(joined));
  return *this;
}

}  // namespace qz
