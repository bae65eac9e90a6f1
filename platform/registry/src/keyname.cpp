// Folding and splitting of registry names.
#include "keyname.h"

#include "base/hresult.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regname.h"

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>

namespace qz::reg {
namespace {

// Folds, splits and checks registry names, and escapes control characters in UTF-8 text.
// Comparisons go through Fold, so two spellings that fold alike count as one name. The case
// mapping uses a locale of its own, created once and kept, so a setlocale call elsewhere in the
// process does not change how names fold.
locale_t CaseLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Maps one UTF-16 unit at a time, so characters stored as surrogate pairs keep their case. If the
// locale could not be created, only ASCII letters are folded.
char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves compare as they are
  locale_t loc = CaseLocale();
  if (!loc) return c;
  wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;  // keep mappings inside the basic plane
}

}  // namespace

std::string Fold(std::u16string_view name) {
  std::u16string up(name);
  for (char16_t& c : up) c = Upper(c);
  std::string out;
  out.reserve(up.size());
  size_t from = 0;  // the start of the run of text without lone surrogate halves
  for (size_t i = 0; i < up.size(); ++i) {
    const char16_t c = up[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c <= 0xDBFF && i + 1 < up.size() && up[i + 1] >= 0xDC00 && up[i + 1] <= 0xDFFF) {
      ++i;  // a pair: converted with its run
      continue;
    }
    // The text before the lone half goes out first to keep the order; the half then becomes three
    // bytes, 0xD800 giving ED A0 80.
    out += ToUtf8(std::u16string_view(up).substr(from, i - from));
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    from = i + 1;
  }
  out += ToUtf8(std::u16string_view(up).substr(from));
  return out;
}

size_t KeyDepth(std::string_view path) {
  size_t depth = 0;
  for (char c : path) depth += c == '\\';
  return depth;
}

DWORD SplitKeyPath(const char16_t* path, std::vector<std::u16string>* names) {
  names->clear();
  if (!path || !*path) return ERROR_SUCCESS;
  std::u16string_view rest(path);
  // Only one backslash is taken off: "A\B\" gives A and B, while "\" alone or "A\\" ends in an
  // empty name and fails. After a failure, names may still hold the parts split before it.
  if (rest.back() == u'\\') rest.remove_suffix(1);
  if (rest.empty()) return ERROR_BAD_PATHNAME;
  for (;;) {
    size_t cut = rest.find(u'\\');
    std::u16string_view name = rest.substr(0, cut);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > QZ_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    names->emplace_back(name);
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return ERROR_SUCCESS;
}

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

}  // namespace qz::reg

namespace qz {

bool RegSameName(std::u16string_view a, std::u16string_view b) { return reg::Fold(a) == reg::Fold(b); }

bool RegNameStartsWith(std::u16string_view name, std::u16string_view prefix) {
  // An empty prefix matches every name.
  return reg::Fold(name).starts_with(reg::Fold(prefix));
}

bool RegNameHasZero(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

bool RegNameHasControl(std::u16string_view text) {
  // Zero counts as a control here, 0x7F does not.
  for (char16_t c : text) {
    if (c < 0x20) return true;
  }
  return false;
}

std::string RegEscapeControls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char buf[8];
    if (c == '\n' || c == '\r' || c == '\t') {
      // Backslashes already in the text are copied unchanged, so an escaped line feed and a
      // literal "\n" look the same in the result.
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qz
