// Tests of the live-monitor pipe filter: the filter texts monitors write, as one table of texts and items.
#include "qzlwmonfilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Item {
  int32_t category;
  uint32_t code;
  bool forwarded;
};

struct Case {
  const char* what;
  bool block_before;  // the mode before the text is applied (the text keeps it unless it sets one)
  std::u16string text;
  std::u16string description;
  std::vector<Item> items;
};

TEST(PipeFilter, FilterTextsDecideWhichItemsReachTheMonitors) {
  const Case cases[] = {
      {"no filter forwards nothing", false, u"", u"", {{1, 0xC0001004, false}, {1, 0x40001004, false}}},
      {"Block with empty lists forwards everything", false, u"Mode=Block", u"Mode=Block;",
       {{1, 0xC0001004, true}, {5, 0x00000001, true}}},
      {"Sev=3 forwards errors only", false, u"Sev=3", u"Sev=3;",
       {{1, 0xC0001004, true}, {1, 0x40001004, false}}},
      {"Sev=3;Code=4100 needs both", false, u"Sev=3;Code=4100", u"Sev=3;Code=4100;",
       {{1, 0xC0001004, true}, {1, 0xC0001005, false}, {1, 0x80001004, false}}},
      {"Block with Cat=1 drops category 1", false, u"Mode=Block;Cat=1", u"Mode=Block;Cat=1;",
       {{1, 0xC0001004, false}, {2, 0xC0001004, true}, {3, 0x00000001, true}}},
      {"a full code in the code list never matches", false, u"Code=-1073737724", u"Code=-1073737724;",
       {{1, 0xC0001004, false}}},
      {"Sev=abc is severity 0", false, u"Sev=abc", u"Sev=0;", {{1, 0x00001004, true}, {1, 0x40001004, false}}},
      {"a setting without = ends the text", false, u"Sev=3;junk;Cat=5", u"Sev=3;",
       {{1, 0xC0001004, true}, {5, 0x40001004, false}}},
      {"spaces before a lower-case key", false, u"  sev=3;   cAt=2", u"Sev=3;Cat=2;",
       {{2, 0xC0001004, true}, {1, 0xC0001004, false}}},
      {"a space between key and = is another key", false, u"Sev =3", u"", {{1, 0xC0001004, false}}},
      {"a key twice adds both lists", false, u"Sev=3;Sev=1,2", u"Sev=3,1,2;",
       {{1, 0x40000001, true}, {1, 0x00000001, false}}},
      {"applying without a mode keeps Block", true, u"Sev=3", u"Mode=Block;Sev=3;",
       {{1, 0xC0001004, false}, {1, 0x40001004, true}}},
      {"Mode=Pass leaves Block", true, u"Sev=3,2;Mode=Pass", u"Sev=3,2;",
       {{1, 0x80001004, true}, {1, 0x40001004, false}}},
      {"items beyond 32 bits stop at the limits", false, u"Cat=99999999999,-99999999999",
       u"Cat=2147483647,-2147483648;", {{2147483647, 1, true}, {-2147483647 - 1, 1, true}, {1, 1, false}}},
  };
  for (const Case& c : cases) {
    qz::lwmon::PipeFilter filter;
    filter.block = c.block_before;
    filter.codes = {77};  // cleared by any text
    qz::lwmon::ApplyFilterText(c.text, &filter);
    EXPECT_EQ(c.description, qz::lwmon::Describe(filter)) << c.what;
    for (const Item& item : c.items) {
      EXPECT_EQ(item.forwarded ? 0 : 1, qz::lwmon::Decide(filter, item.category, item.code))
          << c.what << ": category " << item.category << " code " << std::hex << item.code;
    }
  }
}

TEST(PipeFilter, ListItemsReadAsSignedDecimals) {
  const std::pair<std::u16string, int32_t> cases[] = {
      {u" 42", 42}, {u"-7x", -7}, {u"+3", 3}, {u"", 0}, {u"x1", 0}, {u"\t12", 12}, {u"4294967296", 2147483647}};
  for (const auto& [text, value] : cases) EXPECT_EQ(value, qz::lwmon::ParseListItem(text));
}

}  // namespace
