// The interactive trigger's checksum and its text; see qztriggertext.h.
#include "qztriggertext.h"

#include <cstdint>

namespace qz::triggertext {

// The text "abc" gives the words 0x6261 and 0x0063, the sum 0x62C4, swapped 0xC462 and
// complemented 0x3B9D. Empty text gives 0xFFFF.
uint16_t Checksum(std::string_view text) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2)
    sum += static_cast<uint8_t>(text[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(text[i + 1])) << 8);
  if (i < text.size()) sum += static_cast<uint8_t>(text[i]);
  // A carry out of this addition is lost in the cast below: a sum of 0x1FFFF becomes 0x20000 and
  // low is 0.
  sum += sum >> 16;  // one fold only
  const uint16_t low = static_cast<uint16_t>(sum);
  return static_cast<uint16_t>(~static_cast<uint16_t>((low << 8) | (low >> 8)));
}

namespace {

struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  // -1 means that no precision was given, which Convert treats unlike 0: the value 0 prints "0"
  // with "%d" and nothing with "%.0d".
  int precision = -1;
  int length = 0;  // 0 none, 1 h, 2 hh, 3 l
  char type = 0;
};

// Reads up to two digits; a longer number could never fit the result.
bool ReadNumber(std::string_view f, size_t* at, int* out) {
  int n = 0, digits = 0;
  while (*at < f.size() && f[*at] >= '0' && f[*at] <= '9') {
    if (++digits > 2) return false;
    n = n * 10 + (f[*at] - '0');
    ++*at;
  }
  *out = n;
  return true;
}

// Starts just after the '%' and leaves at behind the type character. On false, at and c may be
// half changed, so the caller has to give up the whole format.
bool Parse(std::string_view f, size_t* at, Conversion* c) {
  // Leading zeros are taken as a flag, so the width read next starts at a nonzero digit: "%06x" is
  // the zero flag and width 6.
  for (; *at < f.size(); ++*at) {
    const char ch = f[*at];
    if (ch == '-') c->left = true;
    else if (ch == '+') c->plus = true;
    else if (ch == ' ') c->space = true;
    else if (ch == '#') c->alternate = true;
    else if (ch == '0') c->zero = true;
    else break;
  }
  if (!ReadNumber(f, at, &c->width)) return false;
  if (*at < f.size() && f[*at] == '.') {
    ++*at;
    if (!ReadNumber(f, at, &c->precision)) return false;
  }
  if (*at < f.size() && f[*at] == 'h') {
    ++*at;
    c->length = 1;
    if (*at < f.size() && f[*at] == 'h') {
      ++*at;
      c->length = 2;
    }
  } else if (*at < f.size() && f[*at] == 'l') {
    ++*at;
    c->length = 3;
  }
  if (*at >= f.size()) return false;
  c->type = f[(*at)++];
  // The length "ll" ends here: its second 'l' is taken as the type and refused.
  return std::string_view("diuoxX").find(c->type) != std::string_view::npos;
}

std::string Convert(const Conversion& c, uint16_t value) {
  // The argument is the checksum as an unsigned 16-bit number promoted to int; the length narrows it.
  int64_t v = value;
  const bool is_signed = c.type == 'd' || c.type == 'i';
  // 0xFFFF prints as 65535 with "%d" but as -1 with "%hd"; "l" leaves the value as it is.
  if (c.length == 1) v = is_signed ? static_cast<int16_t>(value) : static_cast<uint16_t>(value);
  if (c.length == 2) v = is_signed ? static_cast<int8_t>(value) : static_cast<uint8_t>(value);
  const bool negative = is_signed && v < 0;
  uint64_t magnitude = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  const unsigned base = c.type == 'o' ? 8 : (c.type == 'x' || c.type == 'X') ? 16 : 10;
  const char* digits = c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string body;
  for (uint64_t m = magnitude; m != 0; m /= base) body.insert(body.begin(), digits[m % base]);
  if (c.precision >= 0) {
    while (static_cast<int>(body.size()) < c.precision) body.insert(body.begin(), '0');
  } else if (body.empty()) {
    body = "0";
  }
  std::string prefix;
  if (is_signed) prefix = negative ? "-" : c.plus ? "+" : c.space ? " " : "";
  // Comes after the precision's zeros, so a body that already starts with '0' gets no second one.
  // The value 8 with "%#o" gives "010".
  if (c.alternate && c.type == 'o' && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');
  if (c.alternate && magnitude != 0 && (c.type == 'x' || c.type == 'X')) prefix += c.type == 'x' ? "0x" : "0X";
  const int pad = c.width - static_cast<int>(prefix.size() + body.size());
  if (pad <= 0) return prefix + body;
  if (c.left) return prefix + body + std::string(pad, ' ');
  // The zeros go between prefix and digits: 31 with "%#06x" gives "0x001f". A '-' flag, tested
  // first, or a precision turns zero padding off.
  if (c.zero && c.precision < 0) return prefix + std::string(pad, '0') + body;
  return std::string(pad, ' ') + prefix + body;
}

}  // namespace

// format must not view the string in out, which is cleared before format is read. The text is
// built aside and moved over only at the end, so a late failure leaves nothing half written.
bool FormatChecksum(std::string_view format, uint16_t value, std::string* out) {
  out->clear();
  std::string text;
  bool converted = false;
  for (size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      text.push_back(format[at++]);
      continue;
    }
    ++at;
    if (at < format.size() && format[at] == '%') {
      text.push_back('%');
      ++at;
      continue;
    }
    Conversion c;
    if (converted || !Parse(format, &at, &c)) return false;
    converted = true;
    text += Convert(c, value);
  }
  if (text.size() > kMaxChecksumText) return false;
  *out = std::move(text);
  return true;
}

}  // namespace qz::triggertext
