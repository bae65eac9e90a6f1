// The category and mask filter: which items its Mask and Category settings drop, the settings it ignores,
// the Category texts it refuses, and its errors.
#include "base/utf.h"
#include "coqzlogfilter.h"
#include "filtertestbed.h"
#include "testing/itemreader.h"
#include "logitems.h"

#include <gtest/gtest.h>

namespace {

using qz::testing::MakeItem;
using qz::testing::NewFilter;
using qz::testing::WriteFilterSettings;

struct Probe {
  DWORD code;
  LONG category;
  HRESULT expected;
};

TEST(CoQZLogFilter, DropsByCategoryAndMask) {
  struct Case {
    std::string settings;
    std::vector<Probe> probes;
  } cases[] = {
      {"", {{0xC0001000, 3, S_OK}, {0x40001061, 0, S_OK}}},
      {"\"Category\"=\"3\"", {{0xC0001000, 3, S_FALSE}, {0xC0001000, 1, S_OK}, {0x40001061, 4, S_OK}}},
      // blanks around numbers, empty pieces skipped, signs accepted, duplicates harmless
      {"\"Category\"=\" 3, 7 ,, ,-2,3\"",
       {{1, 3, S_FALSE}, {1, 7, S_FALSE}, {1, -2, S_FALSE}, {1, 0, S_OK}, {1, 2, S_OK}}},
      {"\"Mask\"=dword:40000000", {{0x40001061, 1, S_OK}, {0xC0001000, 1, S_OK}, {0x8000104A, 1, S_FALSE}, {5, 1, S_FALSE}}},
      {"\"Mask\"=dword:c0000000", {{0xC0001000, 1, S_OK}, {0x8000104A, 1, S_FALSE}, {0x40001061, 1, S_FALSE}}},
      {"\"Mask\"=dword:80000000", {{0xC0001000, 1, S_OK}, {0x8000104A, 1, S_OK}, {0x40001061, 1, S_FALSE}}},
      // both tests apply, independently
      {"\"Mask\"=dword:c0000000\n\"Category\"=\"4\"", {{0xC0001000, 4, S_FALSE}, {0xC0001000, 1, S_OK}, {0x8000104A, 1, S_FALSE}}},
      // a Mask of another type and a Category of 64 characters are ignored
      {"\"Mask\"=\"c0000000\"\n\"Category\"=\"" + std::string(62, ',') + "3,\"", {{0x40001061, 3, S_OK}}},
      {"\"Category\"=dword:00000003", {{0x40001061, 3, S_OK}}},
      // 63 characters are read
      {"\"Category\"=\"" + std::string(61, ',') + "3,\"", {{0x40001061, 3, S_FALSE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, qz::testing::kFilterKey.c_str());
    WriteFilterSettings(c.settings);
    auto filter = NewFilter(CLSID_QZLogFilter);
    for (const auto& p : c.probes) {
      EXPECT_EQ(p.expected, filter->FilterItem(MakeItem(p.code, p.category), 0))
          << std::hex << p.code << " category " << std::dec << p.category;
    }
  }
}

TEST(CoQZLogFilter, WithoutSettingsPassesItemsUnread) {
  WriteFilterSettings("");
  auto filter = NewFilter(CLSID_QZLogFilter);
  EXPECT_EQ(S_OK, filter->FilterItem(qz::testing::MakeFailingItem(), 0));  // GetInfo is never called
}

TEST(CoQZLogFilter, RefusesAMalformedCategoryPiece) {
  for (const char* value : {"3, x,,7", "3,7x", "1 2", "--1", "99999999999", "+", "- 1"}) {
    SCOPED_TRACE(value);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, qz::testing::kFilterKey.c_str());
    WriteFilterSettings(std::string("\"Category\"=\"") + value + "\"");
    HRESULT hr = S_OK;
    auto filter = NewFilter(CLSID_QZLogFilter, &hr);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), hr);
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000103Cu, item.code);
    EXPECT_EQ(u"Read Category", item.contexts.at(0).description);
    EXPECT_EQ(qz::ToUtf16(value), item.Param(u"VALUE"));
    EXPECT_EQ(SSC_CreateFailed_e, qz::testing::StatusOf(filter));
  }
}

TEST(CoQZLogFilter, ReportsItsErrors) {
  // a key that does not exist
  HRESULT hr = S_OK;
  auto filter = NewFilter(CLSID_QZLogFilter, &hr, u"SOFTWARE\\Ventry Networks\\Nowhere");
  EXPECT_EQ(E_FAIL, hr);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001008u, item.code);
  EXPECT_EQ(u"Open Filter Key", item.contexts.at(0).description);
  EXPECT_EQ(u"SOFTWARE\\Ventry Networks\\Nowhere", item.Param(u"REGKEY"));

  WriteFilterSettings("\"Mask\"=dword:80000000");
  filter = NewFilter(CLSID_QZLogFilter);
  EXPECT_EQ(E_INVALIDARG, filter->FilterItem(nullptr, 0));
  EXPECT_EQ(u"pIQZLogItem", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // an item that cannot be read: its failure, with this filter's step added to the chain
  EXPECT_EQ(E_OUTOFMEMORY, filter->FilterItem(qz::testing::MakeFailingItem(E_OUTOFMEMORY), 0));
  item = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"GetInfo", item.contexts.back().description);
}

}  // namespace
