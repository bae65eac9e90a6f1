// Splitting a Windows command line into its argument vector, as the C runtime of that platform does:
// white space separates; the program name ends at the next white space, or is quoted without escapes; in the
// arguments 2n backslashes before a quote give n backslashes and the quote opens or closes a quoted part,
// 2n+1 backslashes before a quote give n backslashes and a literal quote, other backslashes are literal, and
// two quotes inside a quoted part give one literal quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz::cmd1 {

inline std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (i < line.size() && blank(line[i])) ++i;
  if (i >= line.size()) return out;
  std::u16string program;
  if (line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !blank(line[i])) program.push_back(line[i++]);
  }
  out.push_back(program);
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          argument.append(slashes / 2, u'\\');
          if (slashes % 2) {
            argument.push_back(u'"');
            ++i;
          }
        } else {
          argument.append(slashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          argument.push_back(u'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(line[i++]);
      }
    }
    out.push_back(argument);
  }
  return out;
}

}  // namespace qz::cmd1
