// One value as it travels between the database providers and the ADO objects: NULL, an integer, a real,
// text (UTF-16), bytes or a date (an automation DATE). The providers read and bind these; the ADO objects turn
// them into VARIANTs. Dates are stored in SQLite files as ISO text "YYYY-MM-DD HH:MM:SS.SSS", which SQLite's
// own date functions understand and which sorts in time order.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::ado {

class DbValue {
 public:
  enum class Kind { Null, Integer, Real, Text, Blob, Date };

  DbValue() = default;  // NULL
  static DbValue Null() { return DbValue(); }
  static DbValue Integer(int64_t v);
  static DbValue Real(double v);
  static DbValue Text(std::u16string v);
  static DbValue Blob(std::vector<uint8_t> v);
  static DbValue Date(DATE v);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  int64_t AsInteger() const { return int_; }
  double AsReal() const { return real_; }
  DATE AsDate() const { return real_; }
  const std::u16string& AsText() const { return text_; }
  const std::vector<uint8_t>& AsBlob() const { return blob_; }

  // The value as display text: NULL as "NULL", dates in ISO form, bytes as 0x hex (the form qzdb prints).
  std::u16string ToDisplayText() const;

  friend bool operator==(const DbValue& a, const DbValue& b);

 private:
  Kind kind_ = Kind::Null;
  int64_t int_ = 0;
  double real_ = 0;  // the real, or the date
  std::u16string text_;
  std::vector<uint8_t> blob_;
};

// Automation DATE <-> ISO text "YYYY-MM-DD HH:MM:SS.SSS" (milliseconds rounded to the nearest).
std::u16string DateToIsoText(DATE date);

// An automation DATE from calendar fields (nullopt when a field is out of range), and the fields of a DATE
// (milliseconds rounded to the nearest).
struct DateParts {
  int year, month, day, hour, minute, second, millisecond;
};
std::optional<DATE> DateFromParts(const DateParts& parts);
DateParts DateToParts(DATE date);

// Parses a date text in one of the forms the database meets: ISO "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]"
// (also with 'T' between date and time) and the system's fixed form "MM/DD/YYYY HH:MM:SS[.mmm]". Fields out of
// range (month 13, February 30) or any other text give nullopt.
std::optional<DATE> ParseDateText(std::u16string_view text);

}  // namespace qz::ado
