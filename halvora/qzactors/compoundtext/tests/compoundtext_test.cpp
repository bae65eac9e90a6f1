// The compound text actor on the real parser, font engine, surfaces, vector and text actors.
#include "cttesting.h"

using namespace cttest;
using qztest::TakeThreadItem;

namespace {

constexpr FILETIME kNow{};

TEST_F(CompoundTextTest, PlainWordsWrapIntoLinesOfThePage) {
  auto a = Make({{u"text-content", u"Evening news at nine, then the late movie"}}, RECT{0, 0, 200, 200});
  auto surface = basictest::NewSurface(400, 400);
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
  auto lines = Lines(FirstPage(a));
  EXPECT_GT(lines.size(), 1u);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  ASSERT_EQ(S_OK, a->Refresh(surface.Get(), kNow));
}

}  // namespace

