// Fundamental types of the component model: fixed-width Win32 integer types, wide characters, GUIDs, time
// records and geometry records. Win32 LONG/DWORD are 32-bit on every platform; Linux `long` is 64-bit, so the
// component code never uses `long` for a 32-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// ---- integers --------------------------------------------------------------------------------------------
using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using LCID = uint32_t;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- characters and strings ------------------------------------------------------------------------------
// Wide text is UTF-16 in char16_t units, as persisted and wire strings are UTF-16LE.
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
// A BSTR points at the first character of a length-prefixed, zero-terminated UTF-16 buffer (see com/bstr.h).
using BSTR = OLECHAR*;

// ---- automation scalars ----------------------------------------------------------------------------------
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
using VARTYPE = uint16_t;
using DATE = double;  // OLE automation date: days since 1899-12-30, fraction = time of day

union CY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  } s;
  int64_t int64;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// ---- time records ----------------------------------------------------------------------------------------
// 100-ns intervals since 1601-01-01 UTC (or local, where an interface says so).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// ---- geometry --------------------------------------------------------------------------------------------
struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;

// ---- GUIDs -----------------------------------------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
constexpr bool operator<(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
  return false;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace qz::detail {

constexpr int HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : throw "bad hex digit in GUID literal";
}

template <class T>
constexpr T HexField(const char* s, int digits) {
  T v = 0;
  for (int i = 0; i < digits; ++i) v = static_cast<T>((v << 4) | HexDigit(s[i]));
  return v;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, at compile time.
template <size_t N>
constexpr GUID ParseGuidLiteral(const char (&text)[N]) {
  const char* s = text;
  if (N == 39) {
    if (s[0] != '{' || s[37] != '}') throw "bad GUID literal";
    ++s;
  } else if (N != 37) {
    throw "bad GUID literal length";
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID literal";
  GUID g{};
  g.Data1 = HexField<uint32_t>(s, 8);
  g.Data2 = HexField<uint16_t>(s + 9, 4);
  g.Data3 = HexField<uint16_t>(s + 14, 4);
  g.Data4[0] = HexField<uint8_t>(s + 19, 2);
  g.Data4[1] = HexField<uint8_t>(s + 21, 2);
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = HexField<uint8_t>(s + 24 + 2 * i, 2);
  return g;
}

}  // namespace qz::detail

// A GUID constant from its registry text: QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693").
#define QZ_GUID(text) (::qz::detail::ParseGuidLiteral(text))

inline constexpr GUID GUID_NULL{};
inline constexpr CLSID CLSID_NULL{};
inline constexpr IID IID_NULL{};

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = (uint64_t(g.Data1) << 32) | (uint64_t(g.Data2) << 16) | g.Data3;
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | g.Data4[i];
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
