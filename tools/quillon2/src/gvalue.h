// GValue: one typed field value of the blob mover (a result column, a registry value, a part of a log
// message): a kind, a null flag and the data of its kind, with its text form and its SQL literal form.
//
//   kind       text form                       SQL literal
//   integer    "%d"                            as the text form
//   real       "%lf"                           as the text form
//   date       "%d-%b-%Y %H:%M:%S" local time  the text form in single quotes
//   text       the string                      the string in single quotes, every quote inside doubled
//   binary     "<binary>"                      none (empty)
//   boolean    "1" / "0"                       as the text form
//   wide text  as 8-bit text (UTF-8, at most 4000 bytes)                  as text
// A null value has the empty text form and the literal NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qz::quillon {

class GValue {
 public:
  enum class Kind { kNone, kInteger, kReal, kDate, kText, kBinary, kBoolean, kWideText };

  // The longest text form of a wide text or a formatted value, in bytes.
  static constexpr size_t kTextLimit = 4000;

  GValue() = default;
  GValue(const char* text) { *this = std::string_view(text ? text : ""); }  // NOLINT: parts of log messages
  GValue(std::string_view text) { *this = text; }                          // NOLINT
  GValue(const std::string& text) { *this = std::string_view(text); }      // NOLINT
  GValue(int32_t number) { SetInteger(number); }                           // NOLINT
  GValue(uint32_t number) { SetInteger(static_cast<int32_t>(number)); }     // NOLINT

  Kind kind() const { return kind_; }
  bool IsNull() const { return null_; }
  void SetNull(bool null) { null_ = null; }

  // Assigning a number keeps the kind: a text value receives the number's text, a boolean becomes true for
  // any number but 0; a value without a kind becomes an integer.
  GValue& operator=(int32_t number);
  // Assigning a boolean gives a text value "true" or "false", a boolean its value, a number 1 or 0.
  GValue& operator=(bool flag);
  // Assigning a text to a value without a kind or to a text value makes it that text; other kinds take the
  // text's number (integer, real, boolean) and leave dates and binaries as they are.
  GValue& operator=(std::string_view text);

  void SetInteger(int32_t number);
  void SetReal(double number);
  void SetDate(time_t seconds);
  void SetText(std::string text);
  void SetWideText(std::u16string text);
  void SetBoolean(bool flag);
  // Makes the value binary with a buffer of that many bytes (data not kept).
  void MakeBinary() { Reset(Kind::kBinary); }
  // On a binary value: gives it a buffer of size bytes; false for any other kind.
  bool SetBinaryBuffer(size_t size);
  uint8_t* Buffer() { return binary_.data(); }
  size_t BufferSize() const { return binary_.size(); }

  std::string Text() const;
  std::string SqlLiteral() const;
  // The value as a number: integers as they are, reals cut, booleans 1 or 0, texts parsed, null 0.
  int32_t Integer() const;

 private:
  void Reset(Kind kind);

  Kind kind_ = Kind::kNone;
  bool null_ = false;
  int32_t integer_ = 0;
  double real_ = 0;
  time_t date_ = 0;
  bool boolean_ = false;
  std::string text_;
  std::u16string wide_;
  std::vector<uint8_t> binary_;
};

// A text in the SQL literal form: in single quotes, every single quote inside doubled.
std::string SqlQuoted(std::string_view text);

}  // namespace qz::quillon
