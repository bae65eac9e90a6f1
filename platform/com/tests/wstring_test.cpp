// UTF-16 C string functions: comparison and case folding, copies, number parsing with 32-bit clamping and
// number formatting.
#include "com/wstring.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

TEST(WString, LengthAndOrdinalComparison) {
  EXPECT_EQ(0u, wcslen(u""));
  EXPECT_EQ(3u, wcslen(u"abc"));
  // With no terminator inside the bound, the result is the bound itself: 2, although the string
  // has three units.
  EXPECT_EQ(2u, wcsnlen(u"abc", 2));
  EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
  EXPECT_GT(wcscmp(u"abc", u"ab"), 0);
  EXPECT_EQ(0, wcsncmp(u"abcX", u"abcY", 3));
  // Units compare unsigned: a character above U+7FFF sorts after ASCII.
  EXPECT_GT(wcscmp(u"\uFF21", u"A"), 0);
}

// Each pair is compared in both orders. Folding maps one unit to one unit, so U+00DF is never
// expanded to "ss"; it is compared as 0xDF against 's' (0x73) and sorts after it.
TEST(WString, CaseInsensitiveComparison) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"Screenplay", u"screenPLAY", 0},
      {u"caf\u00c9", u"CAF\u00e9", 0},           // Latin-1
      {u"\u0141\u00f3d\u017a", u"\u0142\u00d3D\u0179", 0},  // Latin Extended-A
      {u"\u0391\u0392\u0393", u"\u03b1\u03b2\u03b3", 0},    // Greek
      {u"\u041c\u043e\u0441\u043a\u0432\u0430", u"\u043c\u041e\u0421\u041a\u0412\u0410", 0},  // Cyrillic
      {u"\u00ff", u"\u0178", 0},
      {u"\u00d7", u"\u00f7", -1},  // multiplication and division signs are not letters
      {u"abc", u"ABD", -1},
      {u"ABC", u"ab", 1},
      {u"A_", u"AB", -1},  // folded to lower case, '_' (0x5F) sorts before 'b'
      {u"\u00df", u"SS", 1},
  };
  for (const auto& c : cases) {
    int r = _wcsicmp(c.a, c.b);
    // Reduces whatever int comes back to -1, 0 or 1 (r = -5 gives 0 - 1 = -1), so the table fixes
    // the order of the strings but not the size of the difference.
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << qz::ToUtf8(c.a) << " vs " << qz::ToUtf8(c.b);
    r = _wcsicmp(c.b, c.a);
    EXPECT_EQ(-c.sign, (r > 0) - (r < 0)) << qz::ToUtf8(c.b) << " vs " << qz::ToUtf8(c.a);
  }
  EXPECT_EQ(0, _wcsnicmp(u"HelloX", u"helloY", 5));
  EXPECT_NE(0, _wcsnicmp(u"HelloX", u"helloY", 6));
  // The explicit length 3 keeps the embedded NUL in the views; built from the bare pointers they
  // would end after the first letter and 'B' against 'b' would go unchecked.
  EXPECT_TRUE(qz::EqualsNoCase(std::u16string_view(u"a\0B", 3), std::u16string_view(u"A\0b", 3)));
  // The two units of the shorter text match after folding, so length decides and the prefix sorts
  // first.
  EXPECT_LT(qz::CompareNoCase(u"ab", u"ABC"), 0);
  // Folding is a pairing: every covered letter maps back.
  for (char32_t c = 0; c < 0x500; ++c) {
    char16_t u = static_cast<char16_t>(c);
    char16_t lower = qz::ToLowerChar(u);
    // Characters that lower-casing leaves alone are skipped, so lower-case letters and signs need
    // no upper-case partner here.
    if (lower != u) {
      EXPECT_EQ(u, qz::ToUpperChar(lower)) << std::hex << unsigned(c);
    }
  }
}

TEST(WString, Copies) {
  char16_t buf[8] = {};
  wcscpy(buf, u"ab");
  wcscat(buf, u"cd");
  EXPECT_EQ(std::u16string_view(u"abcd"), buf);
  char16_t pad[5];
  // The '#' fill makes untouched units visible: wcsncpy writes 'x', 'y' and two NULs to reach its
  // count of 4, and the fifth unit must survive.
  std::fill(std::begin(pad), std::end(pad), u'#');
  wcsncpy(pad, u"xy", 4);
  EXPECT_EQ(std::u16string_view(u"xy\0\0#", 5), std::u16string_view(pad, 5));
  // Seven units and the terminator fill the eight exactly. One more unit leaves no room for the
  // terminator, so the next call reports false and the buffer reads as the first seven.
  EXPECT_TRUE(qz::WcsCopyTruncate(buf, 8, u"1234567"));
  EXPECT_FALSE(qz::WcsCopyTruncate(buf, 8, u"12345678"));
  EXPECT_EQ(std::u16string_view(u"1234567"), buf);
  EXPECT_EQ(std::u16string_view(u"cd"), wcschr(u"abcd", u'c'));
  EXPECT_EQ(nullptr, wcschr(u"abcd", u'z'));
  EXPECT_EQ(std::u16string_view(u"a.b"), wcsrchr(u"x.a.b", u'a'));
  EXPECT_EQ(std::u16string_view(u"lo"), wcsstr(u"hello", u"lo"));
}

TEST(WString, SignedParsingClampsTo32Bits) {
  struct Case {
    const char16_t* text;
    int base;
    int32_t value;
    // Units from the start of text to where parsing stopped, including leading blanks and the
    // sign: "  \t-42xyz" gives 3 + 1 + 2 = 6. Without digits it is 0, even when blanks or a sign
    // came first. An overflowing number is still consumed to its last digit.
    size_t consumed;
    bool range;
  } cases[] = {
      {u"123", 10, 123, 3, false},
      {u"  \t-42xyz", 10, -42, 6, false},
      {u"+7", 10, 7, 2, false},
      {u"2147483647", 10, INT32_MAX, 10, false},
      {u"2147483648", 10, INT32_MAX, 10, true},
      {u"-2147483648", 10, INT32_MIN, 11, false},
      {u"-2147483649", 10, INT32_MIN, 11, true},
      {u"99999999999999999999999", 10, INT32_MAX, 23, true},
      {u"0x1F", 16, 31, 4, false},
      {u"1f", 16, 31, 2, false},
      {u"0x1F", 0, 31, 4, false},
      {u"017", 0, 15, 3, false},
      {u"19", 0, 19, 2, false},
      {u"0xZ", 16, 0, 1, false},  // "0x" without digits reads the 0
      {u"0x1F", 10, 0, 1, false},
      {u"FFFFFFFF", 16, INT32_MAX, 8, true},
      {u"abc", 10, 0, 0, false},
      {u"", 10, 0, 0, false},
      {u"  -", 10, 0, 0, false},
      {u"z", 36, 35, 1, false},
  };
  for (const auto& c : cases) {
    // Successful parsing does not clear errno, so an ERANGE from the previous row would otherwise
    // show up in this one.
    errno = 0;
    char16_t* end = nullptr;
    EXPECT_EQ(c.value, wcstol(c.text, &end, c.base)) << qz::ToUtf8(c.text);
    EXPECT_EQ(c.consumed, static_cast<size_t>(end - c.text)) << qz::ToUtf8(c.text);
    EXPECT_EQ(c.range ? ERANGE : 0, errno) << qz::ToUtf8(c.text);
  }
}

TEST(WString, UnsignedParsingClampsTo32Bits) {
  struct Case {
    const char16_t* text;
    int base;
    // A minus sign negates after the magnitude is checked: "-1" wraps to 4294967295 without an
    // error, while the magnitude in "-4294967296" is already too large and clamps.
    uint32_t value;
    bool range;
  } cases[] = {
      {u"4294967295", 10, UINT32_MAX, false},
      {u"4294967296", 10, UINT32_MAX, true},
      {u"-1", 10, UINT32_MAX, false},  // negated modulo 2^32
      {u"-4294967296", 10, UINT32_MAX, true},
      {u"#ff8000", 16, 0, false},
      {u"ff8000", 16, 0xFF8000, false},
      {u"FFFFFFFF", 16, UINT32_MAX, false},
      {u"1FFFFFFFF", 16, UINT32_MAX, true},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(c.value, wcstoul(c.text, nullptr, c.base)) << qz::ToUtf8(c.text);
    EXPECT_EQ(c.range ? ERANGE : 0, errno) << qz::ToUtf8(c.text);
  }
}

TEST(WString, DecimalShortcuts) {
  EXPECT_EQ(12, _wtol(u" 12abc"));
  // Parsing stops at the '.', so the fraction is dropped, not rounded to -4.
  EXPECT_EQ(-3, _wtoi(u"-3.9"));
  EXPECT_EQ(0, _wtoi(u"x1"));
  EXPECT_EQ(0, _wtoi(u""));
  EXPECT_EQ(0, _wtoi(nullptr));
  EXPECT_EQ(INT32_MAX, _wtoi(u"3000000000"));
  EXPECT_EQ(INT32_MIN, _wtol(u"-3000000000"));
  EXPECT_EQ(0, _wtoi(u"0x10"));  // decimal only
  EXPECT_EQ(0, _wtoi(u"[-2]"));  // no leading digits
  // A view reads the number at its start and no further, whatever follows in memory.
  const std::u16string_view text = u" -42 17";
  // The view holds " -4" while the digit '2' follows directly in memory; reading past the view's
  // end would give -42.
  EXPECT_EQ(-4, qz::WToI(text.substr(0, 3)));
  EXPECT_EQ(-42, qz::WToI(text));
  EXPECT_EQ(INT32_MAX, qz::WToI(std::u16string_view(u"\t+3000000000x")));
  EXPECT_EQ(0, qz::WToI(std::u16string_view()));
  // The view's length takes in the NUL and the '9', yet the NUL ends the number like any other
  // non-digit, so the result is 7 and not 79.
  EXPECT_EQ(7, qz::WToI(std::u16string_view(u"7\0" u"9", 3)));
}

TEST(WString, RealParsingIgnoresTheLocale) {
  char16_t* end = nullptr;
  EXPECT_DOUBLE_EQ(-1.5e3, wcstod(u"  -1.5e3kg", &end));
  EXPECT_EQ(std::u16string_view(u"kg"), end);
  EXPECT_DOUBLE_EQ(0.25, wcstod(u".25", nullptr));
  const char16_t* none = u"abc";
  EXPECT_EQ(0.0, wcstod(none, &end));
  // When nothing can be parsed, end is the original start, which tells this 0.0 from a parsed
  // zero.
  EXPECT_EQ(none, end);
  EXPECT_EQ(12.0, wcstod(u"12\u00e9", &end));  // stops at the first non-ASCII character
  EXPECT_EQ(u'\u00e9', *end);
  errno = 0;
  EXPECT_TRUE(std::isinf(wcstod(u"1e999", nullptr)));
  EXPECT_EQ(ERANGE, errno);
}

TEST(WString, NumberFormatting) {
  // The longest texts below have 20 characters plus the terminator. A 64-bit value in base 2 would
  // need 65 units and overrun this buffer.
  char16_t buf[40];
  EXPECT_EQ(std::u16string_view(u"-42"), _itow(-42, buf, 10));
  // Only base 10 writes a minus sign; other bases show the 32-bit two's complement pattern, so -1
  // becomes eight f digits.
  EXPECT_EQ(std::u16string_view(u"ffffffff"), _itow(-1, buf, 16));
  EXPECT_EQ(std::u16string_view(u"-2147483648"), _ltow(INT32_MIN, buf, 10));
  EXPECT_EQ(std::u16string_view(u"4294967295"), _ultow(UINT32_MAX, buf, 10));
  EXPECT_EQ(std::u16string_view(u"101"), _itow(5, buf, 2));
  EXPECT_EQ(std::u16string_view(u"-9223372036854775808"), _i64tow(INT64_MIN, buf, 10));
  EXPECT_EQ(std::u16string_view(u"18446744073709551615"), _ui64tow(UINT64_MAX, buf, 10));
  // 36 * 35 + 35 = 1295 is the largest two-digit number in base 36, so both digits are the last
  // one, 'z'.
  EXPECT_EQ(u"zz", qz::IToW(36 * 35 + 35, 36));
  EXPECT_EQ(u"0", qz::IToW(0));
}
