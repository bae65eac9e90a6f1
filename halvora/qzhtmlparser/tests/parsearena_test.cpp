// The elements of a parse share its memory: each stays whole for as long as anyone holds it, whatever the
// order its holders release the elements in, on whichever thread, and whether the parser and the enumerator
// are gone. A build with the address sanitizer reports an element read after its memory went back, and the
// leak checker a block that never goes back.
#include "parsertest.h"

#include "base/sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using parsertest::Describe;
using parsertest::Drain;
using parsertest::NewParser;
using parsertest::ParseElements;
using parsertest::ParserTest;

// Markup of about n elements of several classes (text, fonts, colours, fields, line breaks, images, lists, and
// with `series` a series that is expanded), with tags that close and tags that stay open.
std::string ManyElements(int n, bool series = true) {
  std::string markup;
  for (int i = 0; markup.size() < static_cast<size_t>(n) * 12; ++i) {
    markup += "<font face=Arial size=" + std::to_string(i % 40 + 1) + " color=#FF00" + std::to_string(10 + i % 90) +
              ">run " + std::to_string(i) + "</font><br>";
    if (i % 7 == 0) markup += "<img src=logo" + std::to_string(i) + ".png width=20><field name=Title default=x" +
                              std::to_string(i) + ">";
    if (i % 50 == 0) markup += "<list sep=\", \"><li><field name=Cast index=1></li></list>";
    if (series && i % 500 == 0) markup += "<series max=2><field name=Cast></series>";
  }
  return markup;
}

TEST_F(ParserTest, ElementsOutliveTheirParseUntilTheLastIsReleased) {
  // Enough elements for the parse to fill many blocks, the largest among them.
  const std::string markup = ManyElements(15000);
  std::vector<qz::ComPtr<IQZMarkupElement>> elements = ParseElements(markup);  // parser and enumerator gone
  ASSERT_GT(elements.size(), 12000u);
  const std::vector<std::string> described = Describe(elements);

  // Some are kept (the first, the last and a spread between); the rest go, those in the second half on another
  // thread first, then those in the first half here.
  std::vector<size_t> kept_at;
  for (size_t i = 0; i < elements.size(); i += 997) kept_at.push_back(i);
  kept_at.push_back(elements.size() - 1);
  std::vector<qz::ComPtr<IQZMarkupElement>> kept;
  for (size_t i : kept_at) kept.push_back(elements[i]);
  std::vector<qz::ComPtr<IQZMarkupElement>> second_half(elements.begin() + elements.size() / 2, elements.end());
  elements.resize(elements.size() / 2);
  std::thread([&] { second_half.clear(); }).join();
  elements.clear();

  for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(described[kept_at[k]], Describe(kept[k].Get())) << kept_at[k];
  // Every other kept one is released on another thread, which reads it first; then the rest here.
  std::thread([&] {
    for (size_t k = 0; k < kept.size(); k += 2) {
      EXPECT_EQ(described[kept_at[k]], Describe(kept[k].Get())) << kept_at[k];
      kept[k] = nullptr;
    }
  }).join();
  for (size_t k = 1; k < kept.size(); k += 2) EXPECT_EQ(described[kept_at[k]], Describe(kept[k].Get())) << kept_at[k];
  kept.clear();

  // A parse after all that memory went back is whole too.
  EXPECT_EQ(described, Describe(ParseElements(markup)));
}

// A second parse on one parser adds to the list of the first and uses again the tag elements the first one
// closed; the elements of both stay whole when the parser goes first, then the later enumerator, while the
// earlier one is still held. (No series: a later parse expands the whole list again.)
TEST_F(ParserTest, ElementsOfTwoParsesOnOneParserOutliveIt) {
  const std::string first = ManyElements(3000, false);
  const std::string second = ManyElements(2000, false);
  std::vector<std::string> expected = Describe(ParseElements(first));
  for (std::string& s : Describe(ParseElements(second))) expected.push_back(std::move(s));

  qz::ComPtr<IQZEnumMarkupElements> earlier, later;
  {
    qz::ComPtr<IQZParseEngine> parser = NewParser();
    ASSERT_TRUE(parser);
    const std::u16string a = qz::ToUtf16(first), b = qz::ToUtf16(second);
    ASSERT_EQ(S_OK, parser->ParseText(a.c_str(), IID_IQZEnumMarkupElements, earlier.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, parser->ParseText(b.c_str(), IID_IQZEnumMarkupElements, later.ReleaseAndGetVoidAddress()));
  }
  std::vector<qz::ComPtr<IQZMarkupElement>> elements = Drain(later.Get());
  later = nullptr;
  EXPECT_EQ(expected, Describe(elements));
  std::thread([&] { elements.clear(); }).join();
  earlier = nullptr;
}

#if QZ_ADDRESS_SANITIZER
// The sanitizer still sees an element used after its last release, though its memory stays in the parse's
// block while other elements of the parse live.
TEST_F(ParserTest, AnElementUsedAfterItsReleaseIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<qz::ComPtr<IQZMarkupElement>> elements = ParseElements("<b>bold</b> and plain");
  ASSERT_EQ(4u, elements.size());
  IQZMarkupElement* released = elements[1].Get();
  elements[1] = nullptr;
  EXPECT_DEATH(
      {
        auto type = static_cast<tagQZMarkupElementType>(-1);
        released->GetType(&type);
      },
      "use-after-poison");
  EXPECT_EQ("T: and plain", Describe(elements[3].Get()));  // its neighbours are whole
}
#endif

}  // namespace
