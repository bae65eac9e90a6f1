// The elements of a parse share its memory: each stays whole, whatever the order its holders release the
// elements in and on whichever thread, until the last one goes (a build with the address sanitizer reports any
// element read after its memory went back).
#include "parsertest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using parsertest::Describe;
using parsertest::ParseElements;
using parsertest::ParserTest;

TEST_F(ParserTest, ElementsOutliveTheirParseUntilTheLastIsReleased) {
  // Enough elements to fill several of the arena's blocks.
  std::string markup;
  for (int i = 0; i < 3000; ++i)
    markup += "<font face=Arial size=" + std::to_string(i % 40 + 1) + ">run " + std::to_string(i) + "</font><br>";
  std::vector<qz::ComPtr<IQZMarkupElement>> elements = ParseElements(markup);
  ASSERT_GT(elements.size(), 9000u);
  const std::vector<std::string> described = Describe(elements);

  // The first and the last element are kept; every other one goes, half of them on another thread.
  qz::ComPtr<IQZMarkupElement> first = elements.front();
  qz::ComPtr<IQZMarkupElement> last = elements.back();
  std::vector<qz::ComPtr<IQZMarkupElement>> others(elements.begin() + elements.size() / 2, elements.end());
  elements.resize(elements.size() / 2);
  std::thread([&] { others.clear(); }).join();
  elements.clear();

  EXPECT_EQ(described.front(), Describe(first.Get()));
  std::thread([&] {
    EXPECT_EQ(described.back(), Describe(last.Get()));
    last = nullptr;
  }).join();
  EXPECT_EQ(described.front(), Describe(first.Get()));
  first = nullptr;

  // A parse after the last one's memory went back is whole too.
  EXPECT_EQ(described, Describe(ParseElements(markup)));
}

}  // namespace
