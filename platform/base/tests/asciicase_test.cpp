// Names compared without regard to ASCII case: only A-Z fold, in the UTF-16 and the 8-bit forms alike.
#include "base/asciicase.h"

#include <gtest/gtest.h>

#include <string>

TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool starts;  // a starts with b
  } cases[] = {
      {"RegServer", "regserver", true, true},
      {"TRUE", "true", true, true},
      {"true", "tru", false, true},
      {"tru", "true", false, false},
      {"", "", true, true},
      {"x", "", false, true},
      {"[", "{", false, false},  // 0x5B and 0x7B are 32 apart but no letters
      {"@", "`", false, false},
      {"Z", "z", true, true},
  };
  for (const Case& c : cases) {
    const std::string a = c.a, b = c.b;
    const std::u16string wa(a.begin(), a.end()), wb(b.begin(), b.end());
    EXPECT_EQ(c.equal, qz::EqualsIgnoringAsciiCase(a, b)) << a << " ~ " << b;
    EXPECT_EQ(c.equal, qz::EqualsIgnoringAsciiCase(wa, wb)) << a << " ~ " << b;
    EXPECT_EQ(c.starts, qz::StartsWithIgnoringAsciiCase(a, b)) << a << " ~ " << b;
    EXPECT_EQ(c.starts, qz::StartsWithIgnoringAsciiCase(wa, wb)) << a << " ~ " << b;
  }
  // Letters beyond ASCII compare as they are.
  EXPECT_FALSE(qz::EqualsIgnoringAsciiCase(u"\u00C9t\u00E9", u"\u00E9t\u00E9"));
  EXPECT_TRUE(qz::EqualsIgnoringAsciiCase(u"\u00C9T\u00E9", u"\u00C9t\u00E9"));
  EXPECT_FALSE(qz::EqualsIgnoringAsciiCase(std::string("\xC3\x89"), std::string("\xC3\xA9")));
}
