// QZCommandParser: the state machine of the automation command line; see qzcommandparser.h.
#include "qzcommandparser.h"

#include "com/safearray.h"
#include "commandtext.h"

#include <unicode/uchar.h>

#include <cstring>
#include <new>

namespace {

// Below 0x80 the answers are ICU's own (letters A-Z and a-z; white space tab to carriage return and the
// blank), without a call for every character of a command.
bool IsLetter(char16_t c) {
  // A half of a surrogate pair counts as no letter, so a letter beyond 0xFFFF is refused in a
  // name, though it may stand inside a quoted string.
  if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  return u_isalpha(static_cast<UChar32>(c));
}
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNameChar(char16_t c) { return IsLetter(c) || IsDigit(c) || c == u'_'; }
bool IsSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

}  // namespace

void QZCommandParser::Parse(std::u16string_view line, std::u16string* object, std::u16string* method,
                            VARIANT* args) {
  // A Parse that threw has left its state, token and arguments behind, so everything is reset
  // before the first step.
  state_ = kStart;
  token_.clear();
  object_.clear();
  method_.clear();
  args_.clear();
  // Leading blanks leave the start state as it is: they are passed over without a step each.
  for (size_t i = qz::automation::BlanksEnd(line, 0); i <= line.size() && state_ != kDone; ++i) {
    // The loop goes one step past the last character so that each state judges the end itself and
    // either finishes or throws. In "Track.Show 2" the number is completed only in that last step.
    const bool end = i == line.size();
    const char16_t c = end ? u'\0' : line[i];
    // Without this check a null inside a quoted string would pass as text, because kString appends
    // whatever is neither a backslash nor a quote.
    if (!end && c == u'\0') Fail(kSyntaxIllegalCharacter);
    Step(c, end);
  }

  // Reached only when the whole line was valid: a syntax error leaves through Fail before args is
  // touched.
  VariantClear(args);
  if (args_.size() == 1) {
    *args = args_[0];
    // The copy above shares its string with args_[0]; if that stayed set, args_.clear() would free
    // what the caller now owns.
    VariantInit(&args_[0]);  // moved
  } else if (args_.size() > 1) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(args_.size()));
    if (!array) throw std::bad_alloc();
    VARIANT* elements = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
    for (size_t i = 0; i < args_.size(); ++i) {
      // New elements are VT_EMPTY and own nothing, so overwriting them bytewise leaks nothing.
      std::memcpy(static_cast<void*>(&elements[i]), static_cast<const void*>(&args_[i]), sizeof(VARIANT));
      VariantInit(&args_[i]);  // moved into the element
    }
    // Ends the lock taken by SafeArrayAccessData; a locked array could not be destroyed when the
    // caller clears the variant.
    SafeArrayUnaccessData(array);
    args->vt = VT_ARRAY | VT_VARIANT;
    args->parray = array;
  }
  args_.clear();
  *object = std::move(object_);
  *method = std::move(method_);
}

void QZCommandParser::Step(char16_t c, bool end) {
  switch (state_) {
    case kStart:
      if (end) {
        state_ = kDone;
      } else if (IsLetter(c) || c == u'_') {
        token_ += c;
        state_ = kObject;
      } else if (!IsSpace(c)) {
        Fail(kSyntaxIllegalCharacter);
      }
      return;
    case kObject:
      if (end) Fail(kSyntaxMissingMethod);
      if (c == u'.') {
        object_ = std::move(token_);
        token_.clear();
        state_ = kMethodStart;
      } else if (IsNameChar(c)) {
        token_ += c;
      } else {
        Fail(kSyntaxIllegalCharacter);
      }
      return;
    case kMethodStart:
      if (end) Fail(kSyntaxMissingMethod);
      if (!IsNameChar(c)) Fail(kSyntaxIllegalCharacter);
      token_ += c;
      state_ = kMethod;
      return;
    case kMethod:
      if (end || IsSpace(c)) {
        method_ = std::move(token_);
        token_.clear();
        state_ = end ? kDone : kBeforeArg;
      } else if (IsNameChar(c)) {
        token_ += c;
      } else {
        Fail(kSyntaxIllegalCharacter);
      }
      return;
    case kBeforeArg:
      if (end) {
        // The state is shared by the blank after the method and the comma after an argument.
        // "Track.Show " may end here with no arguments, while "Track.Hide 1," already has one and
        // fails.
        if (!args_.empty()) Fail(kSyntaxMissingArgument);
        state_ = kDone;
      } else if (c == u'"') {
        state_ = kString;
      } else if (IsDigit(c)) {
        token_ += c;
        state_ = kNumber;
      } else if (c == u'-') {
        token_ += c;
        state_ = kMinus;
      } else if (!IsSpace(c)) {
        Fail(kSyntaxIllegalCharacter);
      }
      return;
    case kMinus:
      if (end || !IsDigit(c)) Fail(kSyntaxIllegalCharacter);
      token_ += c;
      state_ = kNumber;
      return;
    case kNumber:
      if (end) {
        CompleteNumber();
        state_ = kDone;
      } else if (IsDigit(c)) {
        token_ += c;
      } else if (c == u',') {
        CompleteNumber();
        state_ = kBeforeArg;
      } else if (IsSpace(c)) {
        // A blank closes the number, so in "1 2" the 2 meets kAfterArg and is illegal: only a
        // comma leads to another argument.
        CompleteNumber();
        state_ = kAfterArg;
      } else {
        Fail(kSyntaxInvalidNumber);
      }
      return;
    case kString:
      if (end) Fail(kSyntaxUnterminatedString);
      if (c == u'\\') {
        state_ = kEscape;
      } else if (c == u'"') {
        CompleteString();
        state_ = kAfterArg;
      } else {
        token_ += c;
      }
      return;
    case kEscape:
      if (end) Fail(kSyntaxIllegalEscape);
      // No escape has a meaning of its own: \n gives the letter n, and \" a quote that does not
      // end the string.
      token_ += c;
      state_ = kString;
      return;
    case kAfterArg:
      if (end) {
        state_ = kDone;
      } else if (c == u',') {
        state_ = kBeforeArg;
      } else if (!IsSpace(c)) {
        Fail(kSyntaxIllegalCharacter);
      }
      return;
    case kDone:
      return;
  }
}

void QZCommandParser::CompleteString() {
  args_.emplace_back(std::u16string_view(token_));
  token_.clear();
}

void QZCommandParser::CompleteNumber() {
  const qz::Variant text{std::u16string_view(token_)};
  qz::Variant value;
  // The states have checked the characters but not the range, which is left to the conversion:
  // 2147483647 passes, 2147483648 fails here.
  if (FAILED(VariantChangeType(&value, &text, 0, VT_I4))) Fail(kSyntaxInvalidNumber);
  args_.push_back(std::move(value));
  token_.clear();
}
