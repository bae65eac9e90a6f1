// The text forms of a video format.
#include "qzvideoformat.h"

#include "base/utf.h"

#include <cstdio>

namespace qz::videoformat {

namespace {
// Reads video formats and justify words from text, ignoring case for A to Z only. The parsers
// convert to UTF-8 for sscanf and give nullopt when a number is missing, so no half-read format
// comes back.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
}  // namespace

bool SameWord(std::u16string_view a, std::u16string_view b) {
  // With equal lengths the prefix test covers the whole word.
  return a.size() == b.size() && StartsWithWord(a, b);
}

bool StartsWithWord(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

std::optional<std::pair<LONG, LONG>> ParseAspect(std::u16string_view text) {
  int w = 0;
  int h = 0;
  // "16/9" stops at the slash with one number read, and "16:0" fails on h; both give nullopt.
  if (std::sscanf(qz::ToUtf8(text).c_str(), "%d:%d", &w, &h) != 2 || w <= 0 || h <= 0) return std::nullopt;
  return std::pair<LONG, LONG>{w, h};
}

std::optional<QZVideoFormat> ParseSizePos(std::u16string_view text) {
  int l = 0, t = 0, r = 0, b = 0;
  if (std::sscanf(qz::ToUtf8(text).c_str(), "%d %d %d %d", &l, &t, &r, &b) != 4) return std::nullopt;
  QZVideoFormat f;
  f.first = l;
  f.second = t;
  f.third = r;
  f.fourth = b;
  // A new format defaults to a fixed aspect, so the mode has to be set here.
  f.mode = QZVideoFormat::kFixedSize;
  f.justify = QZVideoFormat::kCenter;
  return f;
}

std::optional<LONG> ParseJustify(std::u16string_view text) {
  if (SameWord(text, u"left")) return QZVideoFormat::kLeft;
  if (SameWord(text, u"center")) return QZVideoFormat::kCenter;
  if (SameWord(text, u"right")) return QZVideoFormat::kRight;
  return std::nullopt;
}

}  // namespace qz::videoformat
