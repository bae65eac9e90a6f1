// The grid scene built as the grid director drives it, from real components: the site database (SQLite) with its
// channels, programs and metrics table, the connection pool, the recordset table and the channel sources, template
// actors from the storyboard with DejaVu Sans text, and the real row, cell and set actors.
#pragma once

#include "gridfixture.h"
#include "halvora/testing/gridscenario.h"

#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "halvora/testing/basictesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "actorframework/qzlanguage.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testgridact.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qz::testing {

using qz::testing::TestActorFactory;
using qz::testing::TestCostume;
using qz::testing::TestCostumeFactory;
using qz::testing::TestGridAct;
using qz::testing::TestProducer;
using qz::testing::TestPropertyManager;

// Node number of the scene itself. SetUp files the scene's costume under it, Template and
// GridHeader add their actor rows below it, and CreateScene passes it to Create, so these uses
// have to agree.
constexpr LONG kScene = 7;
// Registry key the producer hands out. SetUp writes the database login into a subkey of this same
// path, spelled out there as text, so the two strings must change together.
constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\GridBuild";

// A failed call is recorded but does not stop the test; the caller then gets the zero rectangle rc
// started as, unless the actor wrote to it.
inline RECT Parent(IQZActor* actor) {
  RECT rc{};
  EXPECT_EQ(S_OK, actor->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc));
  return rc;
}

// An actor without a name gives an empty string. The text is turned into UTF-8 so that assertions
// can compare and print it as a plain std::string.
inline std::string Name(IQZActor* actor) {
  qz::Bstr name;
  actor->GetName(&name);
  return qz::ToUtf8(name ? name.ToU16() : std::u16string());
}

// Puts all four edges in one string, so that one comparison covers a whole rectangle: {0, 0, 720,
// 40} becomes "(0,0,720,40)".
inline std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// The markup parser library, loaded and registered once for the template actors.
inline void LoadParser() {
  // The static is initialised by the first call only, so later tests in the process reuse its
  // result, including a failed one. The library handles are never closed, because the registered
  // classes keep running code from them.
  static const bool loaded = [] {
    void* lib = dlopen(QZSCENE_PARSER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, lib) << dlerror();
    // The check on lib matters: with glibc a null handle makes dlsym search the whole process, and
    // some other library's DllRegisterServer could be called.
    auto registerServer = lib ? reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer")) : nullptr;
    EXPECT_NE(nullptr, registerServer);
    // The result is kept rather than returned at once, so the second library is still tried and
    // its own load error is reported in the same run.
    const bool parser = registerServer && registerServer() == S_OK;
    // The image file classes the bitmap actors load arrows with.
    void* bitmaps = dlopen(QZSCENE_BITMAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, bitmaps) << dlerror();
    auto registerBitmaps = bitmaps ? reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer")) : nullptr;
    return parser && registerBitmaps && registerBitmaps() == S_OK;
  }();
  ASSERT_TRUE(loaded);
}

// SetUp prepares everything the scene reads but does not create the scene. A test first adds what
// else it needs, for instance with GridHeader or further calls of Template, and then calls
// CreateScene; Rows gives the same recordset without a scene.
class GridBuildTest : public ::testing::Test {
 protected:
  // The order follows the dependencies: parser and fonts before any actor, the filled database and
  // its login before the scene can ask for them, and the factories before the producer that hands
  // them out.
  void SetUp() override {
    LoadParser();
    qz::testing::StartFontEngine();
    QZLanguage::SetTableDirectory(QZACTORS_LANG_DIR);
    // The arrows of cells that start before or end after the window, under the media folder.
    drive_ = qz::testing::SandboxDir() + "/gridbuild-drive";
    // Creates both folder levels and accepts folders left by an earlier test in the same sandbox.
    std::filesystem::create_directories(drive_ + "/Media");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive_ +
                              "\"\n");
    // Each arrow is a plain 20 by 30 pixel image in opaque yellow, drawn by Pillow. The path goes
    // in as sys.argv[1], so it needs no quoting inside the script text.
    for (const char* name : {"LeftArrow.png", "RightArrow.png", "LeftDouble.png", "RightDouble.png"}) {
      ASSERT_TRUE(qz::testing::RunPython(
          {"-c", "import sys; from PIL import Image; Image.new('RGBA', (20, 30), (255, 220, 0, 255)).save(sys.argv[1])",
           drive_ + "/Media/" + name}));
    }
    // The name given here is the DSN that the registry text below and Rows repeat. The returned
    // string is what the direct SQLite session opens.
    site_ = qz::testing::CreateSiteDatabase(u"GridBuildDB", "gridbuild.db");
    // The tables are filled through this separate session, before the connection pool exists, so
    // that rows are in place when the pool's first connection reads them.
    auto session = qz::ado::OpenSqliteSession(site_, 5);
    session->ExecuteText(kChannels);
    session->ExecuteText(kPrograms);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\GridBuild\\Ventry Grid\\Database]\n"
        "\"DSN\"=\"GridBuildDB\"\n\"UserId\"=\"grid\"\n\"Password\"=\"pw\"\n");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool_, CLSCTX_INPROC_SERVER));
    pool_->Create(nullptr);
    ASSERT_EQ(S_OK, TestGridAct::CreateObject(&act_, nullptr, nullptr));
    act_->SetRect(RECT{0, 0, 720, 480});
    ASSERT_EQ(S_OK, TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, TestPropertyManager::CreateObject(&properties_));
    ASSERT_EQ(S_OK, TestCostumeFactory::CreateObject(&costumes_));
    // Rows named "compound" are compound text actors, "text" text actors, "gridheader" the grid header; every
    // other row is a template.
    ASSERT_EQ(S_OK, TestActorFactory::CreateObject(&actors_, [](const TestActorFactory::Row& row, IQZActor** out) {
      // Names are tested in turn and the last class is the fallback, so the header's "timebox"
      // row, which matches none of the three names, becomes a template.
      const CLSID& clsid = row.name == u"compound"     ? CLSID_QZACompoundText
                           : row.name == u"gridheader" ? CLSID_QZAGridHeader
                           : row.name == u"text"       ? CLSID_QZAText
                                                       : CLSID_QZATemplate;
      return qz::CreateInstance(clsid, out, CLSCTX_INPROC_SERVER);
    }));
    // CreateScene hands the scene nothing but the act, so the factories, settings, pool and
    // registry key can reach it only through the producer that the act carries.
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    producer_->SetFactory(QZFID_Actor, actors_->GetUnknown());
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetPool(pool_.Get());
    producer_->SetRegistryKey(kProducerKey);
    act_->SetProducer(producer_->GetUnknown());
    for (const auto& [key, value] : qz::testing::EveningSettings()) properties_->Set(key, value);
    // The configuration key becomes part of the setting names, in the pattern
    // grd_vw_list_<key>_frequency, so "eve" must match the names that EveningSettings supplies.
    Costume(kScene, {{u"scene-type", u"program_listing"}, {u"config-key", u"eve"}});
    for (const auto& t : qz::testing::kEveningTemplates) Template(t.node, t.type, t.markup, t.colour, t.width);
  }
  // The scene goes before the pool, which it may still use while it is being destroyed. grid_ is
  // null when the test made no scene.
  void TearDown() override {
    if (grid_) grid_->Destroy();
    grid_ = nullptr;
    pool_->Destroy();
  }

  // The node number is the only link between a costume and its actor row, so both must be
  // registered with the same one.
  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<TestCostume> costume;
    ASSERT_EQ(S_OK, TestCostume::CreateObject(&costume, std::move(attributes)));
    costumes_->Add(node, costume->GetUnknown());
  }
  // A template child of the scene: its type, markup, background colour and width.
  void Template(LONG node, const std::u16string& type, const std::u16string& markup, const std::u16string& colour,
                LONG width) {
    // The type serves twice: as a costume attribute and as the row's name, by which the actor
    // factory picks the class.
    Costume(node, qz::testing::TemplateCostume(type, markup, colour));
    actors_->AddRow(kScene, {node, static_cast<LONG>(node), RECT{0, 0, width, 40}, type});
  }
  // The grid header over the top 40 pixels of the act from x = left, with its time-box template.
  void GridHeader(const std::u16string& kind, LONG left = 0) {
    // The header is built in two levels: node 120 is a child of the scene, and its time box, node
    // 121, is a child of 120 rather than of the scene.
    Costume(120, {{u"header-type", kind}, {u"time-format", u"%H:%M"}});
    // The right edge stays at the act's width, so a larger left narrows the header: left = 150
    // leaves 570 pixels.
    actors_->AddRow(kScene, {120, 120, RECT{left, 0, 720, 40}, u"gridheader"});
    Costume(121, {{u"template-type", u"header_timebox"},
                  {u"font-family", u"DejaVu Sans"},
                  {u"font-size", u"14"},
                  {u"color", u"255 255 255 255"},
                  {u"background-type", u"solid"},
                  {u"background-color", u"160 0 0 255"}});
    actors_->AddRow(120, {121, 1, RECT{0, 0, 150, 40}, u"timebox"});
  }
  // Borrows a pool connection just long enough to load the query. The table is returned after the
  // connection has gone back, so nothing has to be given back by the caller.
  qz::ComPtr<IQZTelePrompter> Rows(const char16_t* query = kRows) {
    qz::ComPtr<IQZTelePrompter> table;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, table->Create());
    IUnknown* connection = nullptr;
    LONG id = 0;
    EXPECT_EQ(S_OK, pool_->RequestConnection(u"GridBuildDB", u"grid", u"pw", &connection, &id));
    EXPECT_EQ(S_OK, table->LoadDBWithConn(connection, query));
    // The reference from RequestConnection is dropped first, and then the pool is told by id that
    // the connection is free again.
    connection->Release();
    pool_->ReleaseConnection(id);
    return table;
  }
  // A created scene with the window's rows handed over.
  void CreateScene(bool paging, const char16_t* query = kRows) {
    ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid_));
    // The message part runs only when the assertion fails, so a successful Create leaves the
    // thread's error item untouched.
    ASSERT_EQ(S_OK, grid_->Create(act_.Get(), kScene, 1, const_cast<LPWSTR>(u"Evening"), nullptr))
        << qz::ToUtf8(qz::testing::TakeThreadItem().contexts.back().description);
    ASSERT_EQ(S_OK, grid_->SetPagingOrScrolling(paging ? 1 : 0));
    // The body rectangle is read from the scene after Create, so this line cannot move above it.
    ASSERT_EQ(S_OK, grid_->SetCurrentRect(grid_->m_rcBody));
    // The time window is fixed, whichever query is passed in, so a test with its own query has to
    // choose rows that suit these two hours.
    ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(query), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  }
  std::string LastError() { return Describe(qz::testing::TakeThreadItem()); }

  std::string drive_, site_;
  // Declared ahead of the components and therefore destroyed after them, so it is still in place
  // if they log while being released.
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<TestGridAct> act_;
  qz::ComPtr<TestProducer> producer_;
  qz::ComPtr<TestPropertyManager> properties_;
  qz::ComPtr<TestCostumeFactory> costumes_;
  qz::ComPtr<TestActorFactory> actors_;
  qz::ComPtr<CoQZGridScene> grid_;
};

// The descriptors of a pair: type, rectangle and scroll action of each strip.
struct Strip {
  tagQZBufferType type;
  RECT rect;
  DWORD action;
};
// Copies the descriptors into plain values in the enumerator's order, so a test can compare strips
// by index. A pair that gives no enumerator is recorded as a failure and yields an empty list.
inline std::vector<Strip> Strips(IQZGraphicPair* pair) {
  std::vector<Strip> out;
  qz::ComPtr<IQZEnumBufferDescriptors> all;
  EXPECT_EQ(S_OK, pair->GetEnumerator(&all));
  if (!all) return out;
  for (;;) {
    qz::ComPtr<IUnknown> item;
    // Both the normal end, S_FALSE, and an error leave the loop, so the strips collected up to
    // then are returned.
    if (all->Next(1, item.ReleaseAndGetAddressOf(), nullptr) != S_OK) break;
    qz::ComPtr<IQZBufferDescriptor> d = item.As<IQZBufferDescriptor>();
    // Zeroed first because the three getters are not checked; a value that one of them does not
    // give reads as zero.
    Strip strip{};
    d->GetBufferType(&strip.type);
    d->GetBufferRect(&strip.rect);
    d->GetScrollAction(&strip.action);
    out.push_back(strip);
  }
  return out;
}

}  // namespace qz::testing
