// BSTR, the length-prefixed string of the component model, and qz::Bstr, the owner component code holds
// BSTRs in.
//
// Layout of one BSTR allocation: a 32-bit byte count, the characters (UTF-16), then a 16-bit zero. The BSTR
// points at the first character, so it reads as an ordinary zero-terminated string, while its length comes
// from the prefix and may include embedded zeros. A null BSTR means the empty string to every length and
// comparison function. BSTRs come from the task allocator's heap and are freed only with SysFreeString.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/taskmem.h"

#include <compare>
#include <string>
#include <string_view>

// New BSTR holding a copy of psz up to its terminator; null for a null psz or when memory is exhausted.
BSTR SysAllocString(const OLECHAR* psz);
// New BSTR of len characters copied from psz (embedded zeros kept); a null psz gives len zero characters.
BSTR SysAllocStringLen(const OLECHAR* psz, UINT len);
// New BSTR of len bytes copied from psz (zero bytes when psz is null), followed by a 16-bit zero. Its byte
// length is len; its character length len / 2.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr with a copy of psz (which may point into *pbstr). FALSE, *pbstr untouched, when memory is
// exhausted. A null psz leaves a null string.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
// Replaces *pbstr with len characters from psz (which may point into *pbstr); with a null psz the old
// characters are kept up to len and the rest are zero.
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstr);
// Length in characters / bytes from the prefix; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace qz {

// The text of a BSTR as a view (its whole length, embedded zeros included; empty for null).
inline std::u16string_view BstrView(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// Owner of one BSTR. Copies are deep; a default or moved-from Bstr holds null, which reads as empty text.
// Passes as an [in] BSTR through its conversion; receives an [out] BSTR through operator& (which frees what
// it held first); hands one out through Detach or CopyTo.
class Bstr {
 public:
  Bstr() noexcept = default;
  Bstr(std::nullptr_t) noexcept {}
  Bstr(const OLECHAR* text) : b_(SysAllocString(text)) {}
  Bstr(const OLECHAR* text, UINT len) : b_(SysAllocStringLen(text, len)) {}
  Bstr(std::u16string_view text);
  Bstr(const std::u16string& text) : Bstr(std::u16string_view(text)) {}
  // From UTF-8 text.
  explicit Bstr(std::string_view utf8);
  explicit Bstr(const char* utf8) : Bstr(std::string_view(utf8 ? utf8 : "")) {}
  explicit Bstr(const std::string& utf8) : Bstr(std::string_view(utf8)) {}

  Bstr(const Bstr& o) : b_(o.Copy()) {}
  Bstr(Bstr&& o) noexcept : b_(o.Detach()) {}
  Bstr& operator=(const Bstr& o);
  Bstr& operator=(Bstr&& o) noexcept;
  Bstr& operator=(const OLECHAR* text);
  Bstr& operator=(std::u16string_view text);
  ~Bstr() { SysFreeString(b_); }

  // Takes ownership of an existing BSTR without copying.
  static Bstr Adopt(BSTR b) noexcept {
    Bstr r;
    r.b_ = b;
    return r;
  }
  void Attach(BSTR b) noexcept;
  [[nodiscard]] BSTR Detach() noexcept {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }
  void Reset() noexcept;
  // A new BSTR copy that the caller owns (null for null).
  [[nodiscard]] BSTR Copy() const;
  // Stores a new copy in *out (without freeing what *out held). E_POINTER for null out, E_OUTOFMEMORY.
  HRESULT CopyTo(BSTR* out) const;

  // For [out] BSTR parameters: frees the held string, then exposes the slot.
  BSTR* operator&() noexcept {
    Reset();
    return &b_;
  }
  BSTR* GetAddress() noexcept { return &b_; }

  BSTR Get() const noexcept { return b_; }
  operator BSTR() const noexcept { return b_; }
  bool IsNull() const noexcept { return b_ == nullptr; }
  bool Empty() const noexcept { return Length() == 0; }
  UINT Length() const noexcept { return SysStringLen(b_); }
  UINT ByteLength() const noexcept { return SysStringByteLen(b_); }
  std::u16string_view View() const noexcept { return BstrView(b_); }
  std::u16string ToU16() const { return std::u16string(View()); }
  std::string ToUtf8() const;

  // Appends text (embedded zeros of a view kept). Throws std::bad_alloc when memory is exhausted.
  Bstr& Append(std::u16string_view text);
  Bstr& Append(const OLECHAR* text) { return Append(std::u16string_view(text ? text : u"")); }
  Bstr& operator+=(std::u16string_view text) { return Append(text); }
  Bstr& operator+=(const Bstr& o) { return Append(o.View()); }

  friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const Bstr& a, std::u16string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const Bstr& a, const OLECHAR* b) noexcept {
    return a.View() == (b ? std::u16string_view(b) : std::u16string_view());
  }
  friend std::strong_ordering operator<=>(const Bstr& a, const Bstr& b) noexcept { return a.View() <=> b.View(); }

 private:
  BSTR b_ = nullptr;
};

// A BSTR slot the caller owns (an [in, out] parameter, a field of a record the caller passed in): Replace frees
// the string the slot holds and leaves value there; Clear frees it and leaves the slot null.
inline void ReplaceBstr(BSTR* slot, Bstr value) noexcept {
  BSTR old = *slot;
  *slot = value.Detach();
  SysFreeString(old);
}
inline void ClearBstr(BSTR* slot) noexcept { ReplaceBstr(slot, Bstr()); }

}  // namespace qz
