// Parse time grows in step with the input: end tags that match no open tag, behind many tags that stay open,
// cost the same whatever the number of open tags.
#include "parsertest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using parsertest::NewParser;
using parsertest::ParserTest;

// Seconds to parse n "<b>" followed by n "</i>": the fastest of three runs.
double SecondsToParse(int n) {
  std::u16string text;
  for (int i = 0; i < n; ++i) text += u"<b>";
  for (int i = 0; i < n; ++i) text += u"</i>";
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    qz::ComPtr<IQZParseEngine> parser = NewParser();
    qz::ComPtr<IUnknown> elements;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, parser->ParseText(text.c_str(), IID_IQZEnumMarkupElements, elements.ReleaseAndGetVoidAddress()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

TEST_F(ParserTest, UnmatchedEndTagsBehindManyOpenTagsTakeLinearTime) {
  constexpr int kSmall = 1500;
  const double small = SecondsToParse(kSmall);
  const double large = SecondsToParse(4 * kSmall);
  // Four times the input takes about four times as long; the square would be sixteen.
  EXPECT_LE(large, 8 * small + 0.05) << "small " << small << " s, large " << large << " s";
}

}  // namespace
