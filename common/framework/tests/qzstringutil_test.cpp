// String helpers: trimming by sets, case mapping, narrow and wide conversion.
#include "framework/qzstringutil.h"

#include <gtest/gtest.h>

namespace {

// Runs the trimming, case and conversion helpers on short texts with known results; the trims
// return their result, while ToUpper and ToLower change their argument in place.
TEST(StringUtil, TrimmingBySets) {
  struct Case {
    std::u16string text, left, right, trimmed_left, trimmed_right, trimmed;
  };
  // The order of characters within a set does not matter, and an empty set trims nothing: "xx"
  // with left set "x" and an empty right set is emptied from the left alone.
  const Case cases[] = {
      {u"  ab  ", u" ", u" ", u"ab  ", u"  ab", u"ab"},
      {u"    ", u" ", u" ", u"", u"", u""},
      {u"", u" ", u" ", u"", u"", u""},
      {u"\t x\r\n", u" \t", u"\r\n", u"x\r\n", u"\t x", u"x"},
      {u"xx", u"x", u"", u"", u"xx", u""},
      {u"ab", u"", u"", u"ab", u"ab", u"ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.trimmed_left, TrimLeft(c.text, c.left));
    EXPECT_EQ(c.trimmed_right, TrimRight(c.text, c.right));
    EXPECT_EQ(c.trimmed, TrimString(c.text, c.left, c.right));
  }
}

// ß stays one character in upper case, so the length holds.
TEST(StringUtil, CaseMappingChangesOnlyAsciiLetters) {
  std::u16string text = u"Größe-Ärger_1z";
  ToUpper(text);
  EXPECT_EQ(u"GRößE-ÄRGER_1Z", text);
  ToLower(text);
  EXPECT_EQ(u"größe-Ärger_1z", text);
}

TEST(StringUtil, NarrowTextIsUtf8) {
  EXPECT_EQ(u"Größe ✓", AnsiToWide("Größe ✓"));
  EXPECT_EQ("Größe ✓", WideToAnsi(u"Größe ✓"));
  EXPECT_EQ(u"", AnsiToWide(""));
}

}  // namespace
