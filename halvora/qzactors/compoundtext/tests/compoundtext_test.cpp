// The compound text actor on the real parser, font engine, surfaces, vector and text actors.
#include "cttesting.h"
#include "testing/files.h"

#include <filesystem>
#include <fstream>

using namespace cttest;
using qz::testing::TakeThreadItem;

namespace {

TEST_F(CompoundTextTest, PlainWordsWrapIntoLinesOfThePage) {
  auto a = Make({{u"text-content", u"Evening news at nine, then the late movie"}}, RECT{0, 0, 200, 200});
  auto surface = qz::testing::NewSurface(400, 400);
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
  auto lines = Lines(FirstPage(a));
  EXPECT_GT(lines.size(), 1u);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  ASSERT_EQ(S_OK, a->Refresh(surface.Get(), kNow));
}

}  // namespace


namespace {

// Malformed and hostile markup never crashes the layout: every text of the parser's fuzz corpus lays out or
// fails with a report; stray end elements fail with "HTML failure."; nesting 10,000 deep is refused at the
// bound with the same report instead of running the stack out.
TEST_F(CompoundTextTest, MalformedAndDeepMarkupFailsWithAReportNeverACrash) {
  auto surface = qz::testing::NewSurface(600, 300);
  auto lay = [&](const std::u16string& markup, std::string* description = nullptr) {
    auto a = Make({{u"text-content", markup}}, RECT{0, 0, 300, 100});
    tagQZDisplayExtents x{};
    HRESULT hr = a->GetDisplayExtents(surface.Get(), kNow, &x);
    if (FAILED(hr)) {
      const auto item = TakeThreadItem();
      if (description && !item.contexts.empty()) *description = qz::ToUtf8(item.contexts.front().description);
    } else {
      EXPECT_EQ(S_OK, a->Build(surface.Get(), kNow));
      EXPECT_EQ(S_OK, a->Refresh(surface.Get(), kNow));
    }
    a->Destroy();
    return hr;
  };
  int texts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QZACTORS_PARSER_CORPUS)) {
    const std::string bytes = qz::testing::ReadWholeFile(entry.path().string());
    std::u16string whole, line;
    for (unsigned char c : bytes) {  // the raw bytes as wide characters, as hostile as they come
      whole += char16_t(c);
      if (c != '\n') {
        line += char16_t(c);
      } else if (!line.empty()) {
        lay(line);
        line.clear();
        ++texts;
      }
    }
    if (!whole.empty()) lay(whole);
  }
  EXPECT_GT(texts, 0);
  // Stray end tags are the parser's to drop; an item outside its construct reaches the layout and is refused.
  for (const char16_t* stray : {u"a</list>b", u"x</case>", u"</series>y"}) {
    EXPECT_EQ(S_OK, lay(stray)) << qz::ToUtf8(stray);
  }
  for (const char16_t* stray : {u"<li>x</li>", u"a<ci value=x>b</ci>"}) {
    std::string description;
    EXPECT_EQ(E_FAIL, lay(stray, &description)) << qz::ToUtf8(stray);
    EXPECT_EQ("HTML failure.", description) << qz::ToUtf8(stray);
  }
  std::u16string fonts, lists;
  for (int i = 0; i < 10000; ++i) fonts += u"<font size=5>";
  for (int i = 0; i < 10000; ++i) lists += u"<list req=none><li>";
  for (const std::u16string& deep : {fonts + u"deep", lists + u"deep"}) {
    std::string description;
    EXPECT_EQ(E_FAIL, lay(deep, &description));
    EXPECT_EQ("HTML failure.", description);
  }
  std::u16string shallow;
  for (int i = 0; i < 40; ++i) shallow += u"<font size=5>";
  EXPECT_EQ(S_OK, lay(shallow + u"within the bound"));
}

}  // namespace
