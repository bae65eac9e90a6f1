// GUID text, class-identifier parsing with the ProgID hook, and random GUIDs.
#include "com/guid.h"

#include "com/taskmem.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

std::atomic<qz::ProgIdResolver> g_resolver{nullptr};

int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at s into v.
template <class T>
bool Field(std::u16string_view s, size_t at, int digits, T* v) {
  uint64_t x = 0;
  for (int i = 0; i < digits; ++i) {
    int d = Hex(s[at + i]);
    if (d < 0) return false;
    x = (x << 4) | unsigned(d);
  }
  *v = static_cast<T>(x);
  return true;
}

// The bare 36-character form.
bool ParseBare(std::u16string_view s, GUID* out) {
  if (s.size() != 36 || s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-') return false;
  GUID g{};
  if (!Field(s, 0, 8, &g.Data1) || !Field(s, 9, 4, &g.Data2) || !Field(s, 14, 4, &g.Data3) ||
      !Field(s, 19, 2, &g.Data4[0]) || !Field(s, 21, 2, &g.Data4[1]))
    return false;
  for (int i = 0; i < 6; ++i)
    if (!Field(s, 24 + 2 * i, 2, &g.Data4[2 + i])) return false;
  *out = g;
  return true;
}

bool ParseBraced(std::u16string_view s, GUID* out) {
  return s.size() == 38 && s.front() == u'{' && s.back() == u'}' && ParseBare(s.substr(1, 36), out);
}

}  // namespace

namespace qz {

std::u16string GuidToString(const GUID& g) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string s;
  s.reserve(38);
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s += static_cast<char16_t>(kDigits[(v >> (4 * i)) & 0xF]);
  };
  s += u'{';
  put(g.Data1, 8);
  s += u'-';
  put(g.Data2, 4);
  s += u'-';
  put(g.Data3, 4);
  s += u'-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s += u'}';
  return s;
}

std::string GuidToUtf8(const GUID& g) {
  std::u16string w = GuidToString(g);
  return std::string(w.begin(), w.end());  // ASCII only
}

bool ParseGuid(std::u16string_view text, GUID* g) {
  if (!g) return false;
  return ParseBraced(text, g) || ParseBare(text, g);
}

bool ParseGuid(std::string_view utf8, GUID* g) {
  if (utf8.size() > 38) return false;
  return ParseGuid(std::u16string(utf8.begin(), utf8.end()), g);
}

void SetProgIdResolver(ProgIdResolver resolver) { g_resolver.store(resolver); }

}  // namespace qz

INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax) {
  if (!lpsz || cchMax < 39) return 0;
  std::u16string s = qz::GuidToString(rguid);
  std::memcpy(lpsz, s.c_str(), 39 * sizeof(OLECHAR));
  return 39;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*lplpsz) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, *lplpsz, 39);
  return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  if (!lpsz) return E_INVALIDARG;
  std::u16string_view text(lpsz);
  if (!text.empty() && text.front() == u'{') return ParseBraced(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
  qz::ProgIdResolver resolve = g_resolver.load();
  if (!resolve) return CO_E_CLASSSTRING;
  HRESULT hr = resolve(lpsz, pclsid);
  if (FAILED(hr)) *pclsid = CLSID_NULL;
  return hr;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
  if (!piid) return E_INVALIDARG;
  *piid = IID_NULL;
  if (!lpsz) return E_INVALIDARG;
  return ParseBraced(lpsz, piid) ? S_OK : CO_E_IIDSTRING;
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  GUID g{};
  g.Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  g.Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<uint16_t>(((b[6] << 8) | b[7]) & 0x0FFF) | 0x4000;  // version 4
  std::memcpy(g.Data4, b + 8, 8);
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // the RFC 4122 variant
  *pguid = g;
  return S_OK;
}
