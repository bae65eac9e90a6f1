// GValue's assignments and text forms; see gvalue.h.
#include "gvalue.h"

#include "base/utf.h"

#include <cstdio>
#include <cstdlib>

namespace qz::quillon {

// A value takes on a kind through Reset, which also clears the null flag and the data of every
// kind, so nothing of an earlier kind stays behind. The assignment operators look at the current
// kind first and convert into it where they can; a value without a kind takes one from them. Text
// is the main way out: SqlLiteral builds on it, and Integer parses it for both kinds of text.
void GValue::Reset(Kind kind) {
  kind_ = kind;
  null_ = false;
  integer_ = 0;
  real_ = 0;
  date_ = 0;
  boolean_ = false;
  text_.clear();
  wide_.clear();
  binary_.clear();
}

void GValue::SetInteger(int32_t number) {
  Reset(Kind::kInteger);
  integer_ = number;
}

void GValue::SetReal(double number) {
  Reset(Kind::kReal);
  real_ = number;
}

void GValue::SetDate(time_t seconds) {
  Reset(Kind::kDate);
  date_ = seconds;
}

void GValue::SetText(std::string text) {
  Reset(Kind::kText);
  text_ = std::move(text);
}

void GValue::SetWideText(std::u16string text) {
  Reset(Kind::kWideText);
  wide_ = std::move(text);
}

void GValue::SetBoolean(bool flag) {
  Reset(Kind::kBoolean);
  boolean_ = flag;
}

// MakeBinary has to come first. The buffer is zero-filled even when the size stays the same, so
// earlier bytes are lost, and a pointer taken from Buffer before this call must be fetched again.
bool GValue::SetBinaryBuffer(size_t size) {
  if (kind_ != Kind::kBinary) return false;
  binary_.assign(size, 0);
  return true;
}

GValue& GValue::operator=(int32_t number) {
  null_ = false;
  switch (kind_) {
    case Kind::kNone:
    case Kind::kInteger:
      SetInteger(number);
      break;
    case Kind::kReal:
      real_ = number;
      break;
    case Kind::kBoolean:
      boolean_ = number != 0;
      break;
    case Kind::kText:
      text_ = std::to_string(static_cast<uint32_t>(number));
      break;
    case Kind::kWideText:
      wide_ = qz::ToUtf16(std::to_string(static_cast<uint32_t>(number)));
      break;
    case Kind::kDate:
      date_ = number;
      break;
    // Only the null flag changes here; the bytes stay as they were.
    case Kind::kBinary:
      break;
  }
  return *this;
}

// A plain char pointer would land here too, because pointer to bool is a built-in conversion and
// string_view is not; callers wrap text in a string_view, as the constructors do.
GValue& GValue::operator=(bool flag) {
  null_ = false;
  switch (kind_) {
    case Kind::kNone:
    case Kind::kText:
      SetText(flag ? "true" : "false");
      break;
    case Kind::kWideText:
      wide_ = flag ? u"true" : u"false";
      break;
    case Kind::kBoolean:
      boolean_ = flag;
      break;
    // The cast picks the int32_t overload; passing the bool itself on would call this operator
    // again without end.
    default:
      *this = static_cast<int32_t>(flag ? 1 : 0);
      break;
  }
  return *this;
}

// The text is copied or converted before Reset clears the members, so a view into this value's own
// text still works.
GValue& GValue::operator=(std::string_view text) {
  switch (kind_) {
    case Kind::kNone:
    case Kind::kText:
      SetText(std::string(text));
      break;
    case Kind::kWideText:
      SetWideText(qz::ToUtf16(text));
      break;
    // strtol needs a terminating zero, which a string_view need not have, hence the copy. A
    // boolean given "7" becomes true by way of the number.
    case Kind::kInteger:
    case Kind::kBoolean:
      *this = static_cast<int32_t>(std::strtol(std::string(text).c_str(), nullptr, 10));
      break;
    case Kind::kReal:
      null_ = false;
      real_ = std::strtod(std::string(text).c_str(), nullptr);
      break;
    // These two also keep their null flag.
    case Kind::kDate:
    case Kind::kBinary:
      break;
  }
  return *this;
}

std::string GValue::Text() const {
  if (null_) return {};
  char buffer[64];
  switch (kind_) {
    case Kind::kNone:
      return {};
    case Kind::kInteger:
      std::snprintf(buffer, sizeof buffer, "%d", integer_);
      return buffer;
    case Kind::kReal:
      std::snprintf(buffer, sizeof buffer, "%lf", real_);
      return buffer;
    case Kind::kDate: {
      tm local{};
      localtime_r(&date_, &local);
      std::strftime(buffer, sizeof buffer, "%d-%b-%Y %H:%M:%S", &local);
      return buffer;
    }
    case Kind::kText:
      return text_;
    case Kind::kBinary:
      return "<binary>";
    case Kind::kBoolean:
      return boolean_ ? "1" : "0";
    case Kind::kWideText: {
      std::string text = qz::ToUtf8(wide_);
      // A character is never split: if one takes bytes 3999 to 4001, byte 4000 is a continuation
      // byte, the cut steps back to 3999 and the whole character goes.
      if (text.size() > kTextLimit) {
        // Cut at a character boundary.
        size_t cut = kTextLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
      }
      return text;
    }
  }
  return {};
}

// For example, O'Brien becomes 'O''Brien'.
std::string SqlQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string GValue::SqlLiteral() const {
  // Tested before the kind, so a null binary gives NULL while a binary with data gives an empty
  // string.
  if (null_) return "NULL";
  switch (kind_) {
    case Kind::kDate:
    case Kind::kText:
    case Kind::kWideText:
      return kind_ == Kind::kDate ? "'" + Text() + "'" : SqlQuoted(Text());
    case Kind::kBinary:
      return {};
    default:
      return Text();
  }
}

int32_t GValue::Integer() const {
  if (null_) return 0;
  switch (kind_) {
    case Kind::kInteger:
      return integer_;
    case Kind::kReal:
      return static_cast<int32_t>(real_);
    case Kind::kBoolean:
      return boolean_ ? 1 : 0;
    case Kind::kDate:
      return static_cast<int32_t>(date_);
    case Kind::kText:
    case Kind::kWideText:
      // Parsing stops at the first character that is no digit: "12abc" gives 12, "abc" gives 0.
      return static_cast<int32_t>(std::strtol(Text().c_str(), nullptr, 10));
    default:
      return 0;
  }
}

}  // namespace qz::quillon
