// The costume readers; see qzcostumereaders.h.
#include "actorframework/qzcostumereaders.h"

#include "base/asciicase.h"
#include "com/object.h"
#include "com/wstring.h"
#include "framework/qzexceptions.h"

#include <memory>

#include <cstdint>
#include <limits>

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Limits a 64-bit result to the LONG range: 3000000000 becomes 2147483647 instead of wrapping to a
// negative number.
LONG Clamp32(int64_t v) {
  if (v > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (v < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(v);
}

// The attribute's text from the actor's own attributes, else from its style.
HRESULT LookUp(IQZCostume* costume, LPCWSTR name, qz::Bstr* text) {
  qz::Bstr value;
  // The style is consulted only if this call fails, so an attribute that is present but empty
  // still wins over it. On failure of both, the output text is left untouched.
  HRESULT hr = costume->GetAttribute(const_cast<LPWSTR>(name), &value);
  if (FAILED(hr)) {
    qz::ComPtr<IQZCostume2> styled;
    if (SUCCEEDED(costume->QueryInterface(&styled)) && styled)
      hr = styled->GetStyleAttribute(const_cast<LPWSTR>(name), &value);
  }
  if (FAILED(hr)) return hr;
  *text = std::move(value);
  return S_OK;
}

qz::Bstr Copy(std::u16string_view text) {
  qz::Bstr copy(text);
  // A null string for non-empty text means the allocation failed; for empty text, null is
  // accepted.
  if (!copy.Get() && !text.empty()) throw qz::ComError(E_OUTOFMEMORY);
  return copy;
}

}  // namespace

bool CostumeWordIs(std::u16string_view a, std::u16string_view b) {
  return qz::EqualsIgnoringAsciiCase(a, b);
}

LONG CostumeNumber(std::u16string_view text) { return qz::WToI(text); }

// A null prefix counts as empty, so the name comes back unchanged.
std::u16string CostumeAttributeName(LPCWSTR prefix, std::u16string_view name) {
  std::u16string full = prefix ? std::u16string(prefix) : std::u16string();
  full += name;
  return full;
}

// On entry count holds the capacity of tokens, on success the number of words stored. Blanks
// separate words and double quotes keep blanks inside one: "a b" c, written with those quotes,
// gives two words, a b and c. Failures all return E_FAIL and leave count unchanged.
HRESULT GetCostumeTokens(IQZCostume* pCostume, LPCWSTR name, qz::Bstr* tokens, LONG* count) {
  if (!pCostume || !name || !count) return E_FAIL;
  qz::Bstr text;
  // Plain & on a Bstr yields the inner BSTR pointer, as the GetAttribute call above relies on;
  // addressof gives the wrapper object that LookUp expects.
  HRESULT hr = LookUp(pCostume, name, std::addressof(text));
  if (FAILED(hr)) return E_FAIL;
  const LONG capacity = *count;
  LONG found = 0;
  const std::u16string_view s = text.View();
  size_t i = 0;
  while (capacity > 0) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    const bool quoted = i < s.size() && s[i] == u'"';
    if (quoted) ++i;
    if (i >= s.size()) break;
    size_t end = i;
    while (end < s.size() && (quoted ? s[end] != u'"' : !IsBlank(s[end]))) ++end;
    // An empty quoted word ends the scan, and the words found before it are kept.
    if (end == i) break;  // two quotes in a row
    tokens[found++] = Copy(s.substr(i, end - i));
    if (end >= s.size() || found == capacity) break;
    // Steps over the blank or closing quote that ended the word, so a closing quote is not taken
    // for the start of another.
    i = end + 1;
  }
  *count = found;
  return S_OK;
}

HRESULT GetCostumeString(IQZCostume* pCostume, LPCWSTR name, BSTR* value) {
  if (!value) return E_POINTER;
  // Frees whatever the caller's variable holds, so it must be null or a valid BSTR on entry. After
  // a failure it no longer holds the old string.
  qz::ClearBstr(value);
  if (!pCostume || !name) return E_FAIL;
  qz::Bstr text;
  HRESULT hr = LookUp(pCostume, name, std::addressof(text));
  if (FAILED(hr)) return hr;
  std::u16string_view s = text.View();
  // Strips spaces, tabs and double quotes from both ends but leaves those inside; text made up of
  // nothing else becomes an empty string and still succeeds.
  auto trimmed = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'"'; };
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  BSTR out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!out) throw qz::ComError(E_OUTOFMEMORY);
  *value = out;
  return S_OK;
}

bool ReadCostumeString(IQZCostume* pCostume, LPCWSTR name, std::u16string* out) {
  qz::Bstr value;
  if (FAILED(GetCostumeString(pCostume, name, &value))) return false;
  *out = value.ToU16();
  return true;
}

// Reads the first word only. A plain number is returned as it is, while a percentage is taken of
// reference: "50%" of 300 gives 150. A missing or empty attribute gives the default.
LONG GetCostumeLength(IQZCostume* pCostume, LPCWSTR name, LONG reference, LONG lDefault) {
  if (!pCostume || !name) return lDefault;
  qz::Bstr token;
  LONG count = 1;
  if (FAILED(GetCostumeTokens(pCostume, name, std::addressof(token), &count)) || count < 1) return lDefault;
  std::u16string_view text = token.View();
  const size_t percent = text.find(u'%');
  if (percent == std::u16string_view::npos) return CostumeNumber(text);
  // Multiplies in 64 bits before dividing, so large values do not overflow and the fraction is
  // lost only at the end: 25% of 10 gives 2.
  return Clamp32(int64_t{reference} * CostumeNumber(text.substr(0, percent)) / 100);
}

// The text lists red, green, blue and optionally alpha, while the result carries alpha in the top
// byte. "255 128 0" has no alpha, so 255 is used and the result is 0xFFFF8000. Fewer than three
// words give the default.
DWORD GetCostumeRGBA(IQZCostume* pCostume, LPCWSTR name, DWORD dwDefault) {
  if (!pCostume || !name) return dwDefault;
  qz::Bstr tokens[4];
  LONG count = 4;
  if (FAILED(GetCostumeTokens(pCostume, name, tokens, &count)) || count < 3) return dwDefault;
  const DWORD r = static_cast<DWORD>(CostumeNumber(tokens[0].View()));
  const DWORD g = static_cast<DWORD>(CostumeNumber(tokens[1].View()));
  const DWORD b = static_cast<DWORD>(CostumeNumber(tokens[2].View()));
  const DWORD a = count > 3 ? static_cast<DWORD>(CostumeNumber(tokens[3].View())) : 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

void GetCostumeRect(IQZCostume* pCostume, LPCWSTR name, RECT* out, const RECT* pDefault) {
  if (!out) return;
  if (pCostume && name) {
    qz::Bstr tokens[4];
    LONG count = 4;
    // Four words are required, in the order left, top, right, bottom; three are not partly applied
    // but lead to the default.
    if (SUCCEEDED(GetCostumeTokens(pCostume, name, tokens, &count)) && count == 4) {
      *out = RECT{CostumeNumber(tokens[0].View()), CostumeNumber(tokens[1].View()), CostumeNumber(tokens[2].View()),
                  CostumeNumber(tokens[3].View())};
      return;
    }
  }
  // Without a default the caller's rectangle keeps its contents, so it should be initialised
  // before the call.
  if (pDefault) *out = *pDefault;
}
