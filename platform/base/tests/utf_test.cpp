// UTF-8 <-> UTF-16 conversion at the edges.
#include "base/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsEveryPlane) {
  // U+1F600 lies outside the basic plane, so this literal holds it as a surrogate pair, which has
  // to come out as the single four-byte sequence F0 9F 98 80 and not as two three-byte ones.
  const std::u16string text = u"A\u00e9\u20ac\U0001F600z";
  EXPECT_EQ("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", qz::ToUtf8(text));
  EXPECT_EQ(text, qz::ToUtf16(qz::ToUtf8(text)));
}

TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\x80" "b", u"a\uFFFDb"},            // stray continuation byte
      {"\xC3", u"\uFFFD"},                   // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong encoding
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  // The expected count is one U+FFFD per rejected byte: C0 AF gives two and ED A0 80 gives three.
  for (const auto& c : cases) EXPECT_EQ(c.out, qz::ToUtf16(c.in)) << c.in;
  // A high surrogate with no partner becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ("\xEF\xBF\xBD", qz::ToUtf8(std::u16string(1, char16_t(0xD800))));
  EXPECT_EQ("", qz::ToUtf8(static_cast<const char16_t*>(nullptr)));
}

TEST(Utf, DecimalTextOfEverySign) {
  const struct {
    int64_t value;
    const char16_t* text;
  } rows[] = {
      {0, u"0"},
      {7, u"7"},
      {-42, u"-42"},
      {1000, u"1000"},
      {INT64_MAX, u"9223372036854775807"},
      {INT64_MIN, u"-9223372036854775808"},
  };
  // INT64_MIN has no positive counterpart in int64_t, so a conversion that simply negates the
  // value would overflow on that row.
  for (const auto& row : rows) EXPECT_EQ(qz::DecimalText(row.value), row.text) << row.value;
}
