// The parser's class object: the load of the tag table from the registry (what makes the load fail, what is
// only skipped, which classes it will create at all), the entity table, the creation rules of IClassFactory,
// and IQZService::Destroy, which empties the tables without pulling them from under a running parser. Each
// test runs in a process of its own, so each sees a first load.
#include "cqzhtmlparserclassfactory.h"
#include "parsertest.h"
#include "scriptedtag.h"

#include "com/guid.h"
#include "registry/registry.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parsertest::NewParser;
using parsertest::Parse;
using parsertest::ParserTest;

constexpr char kTags[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\HTML Parser\\Tags";

qz::ComPtr<IClassFactory> ParserClassObject() {
  qz::ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, CoGetClassObject(CLSID_QZHTMLParser, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   factory.ReleaseAndGetVoidAddress()));
  return factory;
}

qz::ComPtr<IQZService> ParserService() {
  qz::ComPtr<IQZService> service;
  EXPECT_EQ(S_OK, CoGetClassObject(CLSID_QZHTMLParser, CLSCTX_INPROC_SERVER, nullptr, IID_IQZService,
                                   service.ReleaseAndGetVoidAddress()));
  return service;
}

// The descriptions of the items the logger received, with their categories.
std::vector<std::pair<std::u16string, LONG>> Logged(qz::testing::ScopedFakeLogger& logger) {
  std::vector<std::pair<std::u16string, LONG>> out;
  for (const auto& item : logger.Items()) {
    qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    out.emplace_back(r.contexts.empty() ? u"" : r.contexts[0].description, r.category);
  }
  return out;
}

bool Contains(const std::vector<std::pair<std::u16string, LONG>>& logged, std::u16string_view description) {
  for (const auto& [d, c] : logged)
    if (d == description) return true;
  return false;
}

HRESULT TryCreateParser() {
  qz::ComPtr<IQZParseEngine> parser;
  return qz::CreateInstance(CLSID_QZHTMLParser, &parser, CLSCTX_INPROC_SERVER);
}

TEST(ParserClassFactory, WithoutTagsKeyEveryCreationFailsAndTheLoadIsLogged) {
  qz::testing::ScopedFakeLogger logger;
  EXPECT_EQ(CQZHTMLParserClassFactory::kNotLoaded, TryCreateParser());
  EXPECT_EQ(CQZHTMLParserClassFactory::kNotLoaded, TryCreateParser());
  // The load flag is tested before the out pointer.
  EXPECT_EQ(CQZHTMLParserClassFactory::kNotLoaded, ParserClassObject()->CreateInstance(nullptr, IID_IQZParseEngine, nullptr));
  auto logged = Logged(logger);
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ(u"Open Devices Key", logged[0].first);
}

TEST(ParserClassFactory, EmptyTagsKeyLoadsNoTagsButTheEntities) {
  qz::testing::LoadRegistry(std::string("[") + kTags + "]\n");
  EXPECT_EQ((std::vector<std::string>{"T:x&y"}), Parse("<b>x</b>&amp;<br>y"));
}

// A tag sub-key that cannot become a tag object: the failure is logged, the other tags are still made, and
// the load fails as a whole. One process per case, so each case sees a first load.
struct BadTag {
  const char* name;
  std::string value;  // what the sub-key TagX holds
  std::u16string logged;
};

void PrintTo(const BadTag& tag, std::ostream* os) { *os << tag.name; }

class BadTagTest : public ParserTest, public ::testing::WithParamInterface<BadTag> {};

TEST_P(BadTagTest, FailsTheLoad) {
  qz::testing::ScopedFakeLogger logger;
  qz::testing::LoadRegistry(std::string("[") + kTags + "\\TagX]\n" + GetParam().value);
  EXPECT_EQ(CQZHTMLParserClassFactory::kNotLoaded, TryCreateParser());
  auto logged = Logged(logger);
  EXPECT_TRUE(Contains(logged, GetParam().logged));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(std::make_pair(std::u16string(u"Not all tags were loaded"), LONG{2}), logged.back());
}

INSTANTIATE_TEST_SUITE_P(
    ParserClassFactory, BadTagTest,
    ::testing::Values(
        BadTag{"NoClsidValue", "", u"Query Tag CLSID"},
        BadTag{"ClsidNotAString", "\"CLSID\"=dword:00000001\n", u"Query Tag CLSID"},
        BadTag{"ClsidOf128Characters", "\"CLSID\"=\"" + std::string(128, 'x') + "\"\n", u"Query Tag CLSID"},
        BadTag{"ClsidNamesNoClass", "\"CLSID\"=\"not a class\"\n", u"Convert value to CLSID"},
        BadTag{"ClassNotRegistered", "\"CLSID\"=\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\"\n",
               u"Check Component Category"},
        BadTag{"RegisteredClassThatIsNoTag", "\"CLSID\"=\"" + qz::GuidToUtf8(CLSID_QZMEText) + "\"\n",
               u"Check Component Category"}),
    [](const ::testing::TestParamInfo<BadTag>& info) { return std::string(info.param.name); });

TEST_F(ParserTest, ATagNameTooLongIsSkippedWithoutFailingTheLoad) {
  qz::testing::ScopedFakeLogger logger;
  qz::testing::LoadRegistry(std::string("[") + kTags + "\\" + std::string(64, 'L') + "]\n\"CLSID\"=\"" +
                            qz::GuidToUtf8(CLSID_QZHTMLTagB) + "\"\n");
  EXPECT_EQ((std::vector<std::string>{"Font:weight=700", "T:x"}), Parse("<b>x"));
  auto logged = Logged(logger);
  EXPECT_TRUE(Contains(logged, u"Enum Tags"));
  EXPECT_FALSE(Contains(logged, u"Not all tags were loaded"));
}

// The Tags key deleted while it is read: the enumeration breaks off at once instead of failing index after
// index under the module's class-object lock, and the load fails.
TEST_F(ParserTest, AnEnumerationThatBreaksOffEndsAndFailsTheLoad) {
  qz::testing::ScopedFakeLogger logger;
  parsertest::ScopedScriptedTag scripted("AAA");  // enumerated first
  scripted.OnCreate([] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\HTML Parser\\Tags"); });
  EXPECT_EQ(CQZHTMLParserClassFactory::kNotLoaded, TryCreateParser());
  auto logged = Logged(logger);
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ(u"Enum Tags", logged[0].first);
}

TEST_F(ParserTest, TagsAreFiledUnderTheNameTheObjectReports) {
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\HTML Parser\\Tags"));
  qz::testing::LoadRegistry(std::string("[") + kTags + "\\bold]\n\"CLSID\"=\"" + qz::GuidToUtf8(CLSID_QZHTMLTagB) + "\"\n");
  EXPECT_EQ((std::vector<std::string>{"Font:weight=700", "T:x y"}), Parse("<b>x<bold>y"));
}

TEST_F(ParserTest, CreationRefusesAggregationButAcceptsAnOuterAskingForIUnknown) {
  qz::ComPtr<IClassFactory> factory = ParserClassObject();
  ASSERT_TRUE(factory);
  qz::ComPtr<IUnknown> outer = factory.As<IUnknown>();
  void* made = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IQZParseEngine, &made));
  EXPECT_EQ(nullptr, made);
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IQZParseEngine, nullptr));
  qz::ComPtr<IUnknown> plain;
  ASSERT_EQ(S_OK, factory->CreateInstance(outer, IID_IUnknown, plain.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(plain.As<IQZParseEngine>());  // an ordinary parser, not an aggregated one
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
}

TEST_F(ParserTest, ServiceMethodsOtherThanDestroyAreNotImplemented) {
  qz::ComPtr<IQZService> service = ParserService();
  ASSERT_TRUE(service);
  auto status = static_cast<tagQZServiceStatusCode>(77);
  EXPECT_EQ(E_NOTIMPL, service->QueryStatus(&status));
  EXPECT_EQ(77, status);
  EXPECT_EQ(E_NOTIMPL, service->Create(nullptr, u"key"));
  EXPECT_EQ(E_NOTIMPL, service->Start());
  EXPECT_EQ(E_NOTIMPL, service->Stop());
  EXPECT_EQ(E_NOTIMPL, service->Suspend(5));
  EXPECT_EQ(E_NOTIMPL, service->Resume());
}

TEST_F(ParserTest, DestroyEmptiesTheTablesForLaterParsers) {
  EXPECT_EQ((std::vector<std::string>{"Font:weight=700", "T:&"}), Parse("<b>&amp;"));
  qz::ComPtr<IQZService> service = ParserService();
  ASSERT_TRUE(service);
  EXPECT_EQ(S_OK, service->Destroy());
  EXPECT_EQ((std::vector<std::string>{"T:amp"}), Parse("<b>&amp;"));
  EXPECT_EQ(S_OK, service->Destroy());
  EXPECT_EQ((std::vector<std::string>{"T:amp"}), Parse("<b>&amp;"));
}

// Destroy while a parser lives: the parser keeps the tables it was given, so its parse still meets live tag
// objects (under AddressSanitizer a released tag would fail the test), while the class object lets go of
// its tags at once: the tag object of a scripted tag is released when the only parser holding it goes.
TEST_F(ParserTest, DestroyNeverPullsTheTablesFromUnderALiveParser) {
  parsertest::ScopedScriptedTag scripted("SCRIPTED");
  scripted.Tag().begin[0] = {S_OK, true, QZMET_PageBreak_e};
  qz::ComPtr<IQZParseEngine> parser = NewParser();
  ASSERT_TRUE(parser);
  const ULONG held = scripted.Tag().RefCount();

  ASSERT_EQ(S_OK, ParserService()->Destroy());
  EXPECT_EQ(held, scripted.Tag().RefCount());  // the live parser's tables still hold it

  qz::ComPtr<IQZEnumMarkupElements> elements;
  ASSERT_EQ(S_OK, parser->ParseText(u"<b>x</b><scripted>", IID_IQZEnumMarkupElements, elements.ReleaseAndGetVoidAddress()));
  parser = nullptr;
  EXPECT_EQ((std::vector<std::string>{"Font:weight=700", "T:x", "Pop", "Type6"}),
            parsertest::Describe(parsertest::Drain(elements)));
  EXPECT_LT(scripted.Tag().RefCount(), held);  // gone with the parser's tables
  EXPECT_EQ((std::vector<std::string>{"T:x"}), Parse("<b>x</b><scripted>"));
}

}  // namespace
