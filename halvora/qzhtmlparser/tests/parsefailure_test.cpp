// How a parse fails and what it hands out: argument checks, a tag whose begin element fails (the whole parse
// fails, with a chain from the tag up to ParseText, and no enumerator), a tag whose end element fails (only
// its end sequence stops), an enumerator interface that does not exist; and ParseFile: line ends, series left
// unexpanded, zero bytes, files that cannot be opened or read.
#include "markuptest.h"
#include "parsertest.h"
#include "scriptedtag.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using markuptest::TakeItem;
using parsertest::NewParser;
using parsertest::Parse;
using parsertest::ParserTest;

TEST_F(ParserTest, ChecksItsArgumentsTextFirst) {
  qz::ComPtr<IQZParseEngine> parser = NewParser();
  EXPECT_EQ(E_INVALIDARG, parser->ParseText(nullptr, IID_IQZEnumMarkupElements, nullptr));
  EXPECT_EQ(std::optional<std::u16string>(u"pwszText"), TakeItem().param);
  markuptest::ExpectCheckingPointer(parser->ParseText(u"x", IID_IQZEnumMarkupElements, nullptr), u"ppvObject");
  EXPECT_EQ(E_INVALIDARG, parser->ParseFile(nullptr, IID_IQZEnumMarkupElements, nullptr));
  EXPECT_EQ(std::optional<std::u16string>(u"pszFilename"), TakeItem().param);
  markuptest::ExpectCheckingPointer(parser->ParseFile("x", IID_IQZEnumMarkupElements, nullptr), u"ppvObject");
  EXPECT_EQ(S_OK, parser.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZParseEngine));
  EXPECT_TRUE(parser.As<IMarshal>());
}

TEST_F(ParserTest, AFailingBeginElementFailsTheParseWithAChainUpToParseText) {
  parsertest::ScopedScriptedTag scripted("BROKEN");
  scripted.Tag().begin[0] = {E_OUTOFMEMORY};
  qz::ComPtr<IQZParseEngine> parser = NewParser();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(E_OUTOFMEMORY, parser->ParseText(u"text <broken a=1>more", IID_IQZEnumMarkupElements, &out));
  EXPECT_EQ(nullptr, out);
  markuptest::Item item = TakeItem();
  EXPECT_EQ(E_OUTOFMEMORY, item.hr);
  std::vector<std::u16string> steps;
  for (const auto& c : item.chain) steps.push_back(c.method + u": " + c.description);
  EXPECT_EQ((std::vector<std::u16string>{
                u"Play: Scripted failure",
                u"EmitBeginElement: Call Tag",
                u"CompleteTagElement: Emit Begin",
                u"ParseTagGap: Complete Tag Element",
                u"ParseAttributeValue: Parse TagGap",
                u"ParseChar: ",
                u"ParseText: Parse Char",
            }),
            steps);
  EXPECT_EQ(CLSID_QZHTMLParser, item.chain.back().clsid);
  EXPECT_EQ(IID_IQZParseEngine, item.chain.back().iid);
}

TEST_F(ParserTest, AFailingEndElementOnlyEndsThatTagsEndElements) {
  parsertest::ScopedScriptedTag scripted("HALF");
  scripted.Tag().begin[0] = {S_OK, true, QZMET_PageBreak_e};
  scripted.Tag().end[0] = {S_FALSE, true, QZMET_PopContext_e};
  scripted.Tag().end[1] = {E_ACCESSDENIED};
  scripted.Tag().end[2] = {S_OK, true, QZMET_PopContext_e};
  EXPECT_EQ((std::vector<std::string>{"Font:weight=700", "Type6", "T:x", "Pop", "Pop", "T:y"}),
            Parse("<b><half>x</b>y"));
  EXPECT_EQ(2, scripted.Tag().end_calls);
}

// A tag may keep the element of the occurrence it is asked about: what it kept stays that occurrence's, with
// its own attributes, however many tags the parse meets after it.
TEST_F(ParserTest, AnOccurrenceATagKeepsStaysItsOwn) {
  parsertest::ScopedScriptedTag scripted("KEEP");
  scripted.Tag().begin[0] = {S_OK, true, QZMET_PageBreak_e};
  scripted.Tag().keep = true;
  EXPECT_EQ((std::vector<std::string>{"Type6", "T:x", "Type6", "T:y", "Font:weight=700", "T:z", "Pop"}),
            Parse("<keep a=1>x</keep><keep b=2>y</keep><b>z</b>"));
  ASSERT_EQ(2u, scripted.Tag().kept.size());
  const std::pair<const char16_t*, const char16_t*> kOwn[] = {{u"A", u"B"}, {u"B", u"A"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    qz::ComPtr<IQZHTMLTagElement> kept = scripted.Tag().kept[i].As<IQZHTMLTagElement>();
    ASSERT_TRUE(kept);
    BSTR value = nullptr;
    EXPECT_EQ(S_OK, kept->GetAttribute(kOwn[i].first, &value));
    EXPECT_EQ(i == 0 ? u"1" : u"2", markuptest::Take(value));
    EXPECT_EQ(E_FAIL, kept->GetAttribute(kOwn[i].second, &value));
    LONG count = 0;
    EXPECT_EQ(S_OK, kept->GetElementCount(&count));
    EXPECT_EQ(1, count);
  }
  EXPECT_NE(scripted.Tag().kept[0].Get(), scripted.Tag().kept[1].Get());
  scripted.Tag().kept.clear();  // each kept element holds the tag
}

TEST_F(ParserTest, AnEnumeratorInterfaceThatDoesNotExistFailsTheParse) {
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(E_NOINTERFACE, NewParser()->ParseText(u"x", IID_IQZHTMLTag, &out));
  EXPECT_EQ(nullptr, out);
  markuptest::Item item = TakeItem();
  ASSERT_EQ(2, item.contexts);
  EXPECT_EQ(u"QI", item.chain[0].description);
  EXPECT_EQ(static_cast<LONG>(qz::kMsgQueryInterface), item.code);
  EXPECT_EQ(u"Gen Enum", item.chain[1].description);
}

// A second parse on one parser adds to the first one's list: text that ends the first text and starts the
// second is one run in one element, and an enumerator handed out before reads on where it was.
TEST_F(ParserTest, ASecondParseAddsToTheFirstList) {
  qz::ComPtr<IQZParseEngine> parser = NewParser();
  qz::ComPtr<IQZEnumMarkupElements> first, second;
  ASSERT_EQ(S_OK, parser->ParseText(u"<b>one</b> two", IID_IQZEnumMarkupElements, first.ReleaseAndGetVoidAddress()));
  IQZMarkupElement* head = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, first->Next(1, &head, &fetched));  // the caller has read one element when the next parse runs
  qz::ComPtr<IQZMarkupElement>::Adopt(head).Reset();
  ASSERT_EQ(S_OK, parser->ParseText(u"and <i>three</i>", IID_IQZEnumMarkupElements, second.ReleaseAndGetVoidAddress()));
  parser = nullptr;  // the enumerators keep the elements
  EXPECT_EQ((std::vector<std::string>{"Font:weight=700", "T:one", "Pop", "T: two and ", "Font:italic", "T:three",
                                      "Pop"}),
            parsertest::Describe(parsertest::Drain(second)));
  EXPECT_EQ((std::vector<std::string>{"T:one", "Pop", "T: two and "}), parsertest::Describe(parsertest::Drain(first)));
}

// ---- ParseFile ----------------------------------------------------------------------------------------------

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = qz::testing::SandboxDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::vector<std::string> ParseFileElements(const std::string& path, HRESULT expected = S_OK) {
  qz::ComPtr<IQZEnumMarkupElements> elements;
  EXPECT_EQ(expected, NewParser()->ParseFile(path.c_str(), IID_IQZEnumMarkupElements, elements.ReleaseAndGetVoidAddress()));
  return elements ? parsertest::Describe(parsertest::Drain(elements)) : std::vector<std::string>{};
}

TEST_F(ParserTest, AFileWithCarriageReturnLineFeedsReadsLikeTextWithLineFeeds) {
  const std::string text = "<b>one\ntwo</b>\n<font face=\"A\">x\r</font>\nthree\r";
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Parse(text), ParseFileElements(WriteFile("crlf.txt", crlf)));
  EXPECT_NE(Parse(text), Parse(crlf));  // in memory a carriage return stays text
}

TEST_F(ParserTest, AFileIsReadByteForByteWithSeriesLeftUnexpanded) {
  const std::string path = WriteFile("series.txt", std::string("<series max=2>caf\xE9\0!<field name=F></series>", 43));
  EXPECT_EQ((std::vector<std::string>{"Series:0,2,1", "T:caf\u00e9!", "Field:F@0", "/Series"}), ParseFileElements(path));
}

TEST_F(ParserTest, AFileThatCannotBeReadFailsTheParse) {
  ParseFileElements(qz::testing::SandboxDir() + "/missing.txt", E_FAIL);
  EXPECT_EQ(u"Unable to open file", TakeItem().description);
  // A directory (as a named pipe would be) is refused when it is opened, before anything is read.
  ParseFileElements(qz::testing::SandboxDir(), E_FAIL);
  EXPECT_EQ(u"Unable to open file", TakeItem().description);
}

}  // namespace
