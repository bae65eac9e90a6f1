// Markup the parser leaves out rather than fail on: a tag with nothing usable (FONT, IMG, FIELD or CASE
// without NAME) yields no element, no end element, and a warning item in the log; a series whose step never
// reaches its maximum, or with more rows than the bound, yields no copies and a warning. The rest of the text
// is parsed as usual.
#include "parsertest.h"
#include "qzseriesexpansion.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parsertest::Parse;
using parsertest::ParserTest;

struct LeftOut {
  std::string markup;
  std::vector<std::string> elements;
  LONG category;
  DWORD code;
  std::u16string description;
};

TEST_F(ParserTest, MarkupWithNothingUsableIsLeftOutWithAWarning) {
  const LeftOut cases[] = {
      {"a<font size=9 color=red>b</font>c", {"T:a b c"}, 2, 0, u"FONT tag without a usable FACE, SIZE or COLOR left out"},
      {"<font>x</font><b>y</b>", {"T:x", "Font:weight=700", "T:y", "Pop"}, 2, 0,
       u"FONT tag without a usable FACE, SIZE or COLOR left out"},
      {"a<img align=center width=0>b", {"T:a b"}, 2, 0,
       u"IMG tag without a usable SRC, WIDTH, HEIGHT, ALT or ALIGN left out"},
      {"<field index=2 fm=throw>x", {"T:x"}, 2, 0, u"FIELD tag without NAME left out"},
      {"<case index=1><ci value=a>x</ci></case>y", {"CI:a", "T:x", "/CI", "T:y"}, 3, 0xC0002147,
       u"No field with case tag."},
      {"<series max=3 step=0><field name=F>x</series>y", {"Series:0,3,0", "/Series", "T:y"}, 2, 0,
       u"SERIES whose STEP is below 1 left out"},
      {"<series max=2147483647>x</series>", {"Series:0,2147483647,1", "/Series"}, 2, 0,
       u"SERIES with more rows than allowed left out"},
      {"<series begin=-2147483648 max=2147483647 step=2147483647>x</series>",
       {"Series:-2147483648,2147483647,2147483647", "T:x", "T:x", "T:x", "/Series"}, -1, 0, u""},
  };
  for (const LeftOut& c : cases) {
    SCOPED_TRACE(c.markup);
    qz::testing::ScopedFakeLogger logger;
    EXPECT_EQ(c.elements, Parse(c.markup));
    auto items = logger.Items();
    if (c.category < 0) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(1u, items.size());
    qz::testing::ItemRecord r = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
    EXPECT_EQ(c.category, r.category);
    EXPECT_EQ(c.code, r.code);
    ASSERT_FALSE(r.contexts.empty());
    EXPECT_EQ(c.description, r.contexts[0].description);
  }
}

TEST_F(ParserTest, ARefusedSeriesNamesItsNumbers) {
  qz::testing::ScopedFakeLogger logger;
  Parse("<series begin=4 max=10 step=-2>x</series>");
  auto items = logger.Items();
  ASSERT_EQ(1u, items.size());
  qz::testing::ItemRecord r = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
  EXPECT_EQ(u"4", r.Param(u"BEGIN"));
  EXPECT_EQ(u"10", r.Param(u"MAX"));
  EXPECT_EQ(u"-2", r.Param(u"STEP"));
  EXPECT_EQ(CLSID_QZHTMLParser, r.contexts[0].clsid);
}

TEST_F(ParserTest, ASeriesMayHaveAsManyRowsAsTheBound) {
  const std::string limit = std::to_string(qz::markup::kMaxSeriesRows);
  qz::testing::ScopedFakeLogger logger;
  std::vector<std::string> at = Parse("<series max=" + limit + "><field name=F></series>");
  ASSERT_EQ(static_cast<size_t>(qz::markup::kMaxSeriesRows) + 2, at.size());
  EXPECT_EQ("Field:F@" + std::to_string(qz::markup::kMaxSeriesRows - 1), at[at.size() - 2]);
  EXPECT_TRUE(logger.Items().empty());
  // One row more, counted with the step, is refused.
  std::vector<std::string> over = Parse("<series begin=1 max=" + std::to_string(2 * qz::markup::kMaxSeriesRows + 2) +
                                        " step=2><field name=F></series>");
  EXPECT_EQ(2u, over.size());
  EXPECT_EQ(1u, logger.Items().size());
}

}  // namespace
