// The storyboard factories on a SQLite site database: the rows of each kind through the real storyboard
// procedure, the failures of a load (each giving its connection back), reloads while acts are being built, a
// failed reload that keeps the live storyboard, the class checks on the classes rows name, parent cycles in
// actor rows, proxy scenes from a take's rows and proxy actors.
#include "coqzcostume.h"
#include "cqzfactory.h"
#include "halvora/testing/storyboardfixture.h"
#include "halvora/testing/testtake.h"

#include <atomic>
#include <map>
#include <thread>

namespace qz::testing {
namespace {

using qz::testing::RecordingScene;

// The costume factory returns this for an unknown node or style, and the actor factory for an
// actor that is not directly in the scene asked for.
constexpr HRESULT kNotInMap = static_cast<HRESULT>(0xC0002141);
// Returned for an act without scene rows, and for a take whose stored procedure text is empty.
constexpr HRESULT kNoScenes = static_cast<HRESULT>(0xC0002142);

// The storyboard of most tests: under starting node -5 two acts; act 7 (instance 100) with two scenes, the
// second of which holds a plain actor and a container with two children; costumes and one style.
void FillStoryboard(StoryboardTest& t, const std::function<void(const std::u16string&)>& sql) {
  // The acts below name this row as their parent, and the load records are expected to report the
  // same -5 as their starting node.
  sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind) VALUES (-5, NULL, 0)");
  // Act 8 has neither name nor query, which lets a test check how NULL columns come back. It also
  // has no scenes.
  sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, node_query, "
      u"x1, y1, x2, y2, seq_order) VALUES (100, -5, 1, 7, 'Promo', 'promo_query', 10, 20, 700, 400, 1), "
      u"(200, -5, 1, 8, NULL, NULL, 0, 0, 720, 480, 2)");
  // The sequence numbers run against the instance ids: 120 has order 1 and 110 has order 2, so a
  // result sorted by id would show up as wrong. Scene 110 has no class of its own and depends on
  // the one the caller passes.
  sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, node_name, node_query, "
      u"seq_order) VALUES (110, 100, 2, NULL, 'S1', 'q1', 2), "
      u"(120, 100, 2, '{7E570005-0000-4000-8000-000000000002}', 'S2', 'q2', 1)");
  // Rows 113 and 114 have actor 112 as parent, not the scene, so a request for the actors of scene
  // 110 must return only 111 and 112.
  sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, node_name, x1, y1, x2, y2, "
      u"seq_order) VALUES (111, 110, 3, '{7E570005-0000-4000-8000-000000000011}', 'Title', 1, 2, 3, 4, 5), "
      u"(112, 110, 3, '{7E570005-0000-4000-8000-000000000012}', 'Group', 0, 0, 50, 50, 6), "
      u"(113, 112, 3, '{7E570005-0000-4000-8000-000000000011}', 'In1', 0, 0, 5, 5, 1), "
      u"(114, 112, 3, '{7E570005-0000-4000-8000-000000000011}', 'In2', 0, 0, 5, 5, 2)");
  // Attribute 3 repeats the name of attribute 1 on the same instance. The first value must win,
  // with one warning, yet the row still counts among the four attribute rows loaded.
  sql(u"INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES "
      u"(1, 100, 'background-color', '#FF0000'), (2, 110, 'duration', '50%'), (3, 100, 'background-color', 'late'), "
      u"(4, 111, 'empty', '')");
  sql(u"INSERT INTO storyboard_style_attribute (attribute_id, style_id, attribute_name, value) VALUES "
      u"(1, 3, 'font', 'Arial')");
  (void)t;
}

// Reads one item at a time until Next stops returning S_OK. The list keeps its own reference, so
// the one handed out by Next is released here. A null enumerator gives an empty list, which
// callers use after a failed creation.
std::vector<qz::ComPtr<IUnknown>> Drain(IQZEnumFactoryObjects* e) {
  std::vector<qz::ComPtr<IUnknown>> out;
  IUnknown* item = nullptr;
  ULONG got = 0;
  while (e && e->Next(1, &item, &got) == S_OK && got == 1) {
    out.emplace_back(item);
    item->Release();
  }
  return out;
}

// Returns "<null>" when no string was set, so that a missing attribute can be told from one with
// an empty value. The result code is passed on only if the caller asks for it.
std::u16string Attr(IQZCostume* c, const char16_t* name, HRESULT* hr = nullptr) {
  qz::Bstr value;
  HRESULT r = c->GetAttribute(const_cast<LPWSTR>(name), &value);
  if (hr) *hr = r;
  return value.IsNull() ? u"<null>" : value.ToU16();
}

// Holds one factory of each kind over the same database. A test calls Storyboard first and All
// second, because a factory loads its rows while it is being made and fails without them.
class FactoriesTest : public StoryboardTest {
 protected:
  void Storyboard() {
    Database(false);
    FillStoryboard(*this, [&](const std::u16string& s) { Sql(s); });
  }
  void All() {
    ASSERT_EQ(S_OK, Make(CLSID_QZActFactory, acts_, QZFID_Act));
    ASSERT_EQ(S_OK, Make(CLSID_QZSceneFactory, scenes_, QZFID_Scene));
    ASSERT_EQ(S_OK, Make(CLSID_QZActorFactory, actors_, QZFID_Actor));
    ASSERT_EQ(S_OK, Make(CLSID_QZCostumeFactory, costumes_, QZFID_Costume));
    // A container actor asks this factory for its children from within its own Create, so it must
    // be set before any actors are created.
    Actors().factory = actors_.Get();
  }
  qz::ComPtr<IQZFactory2> acts_, scenes_, actors_, costumes_;
};

// Takes one storyboard through all four factories. The blocks build on each other: the act made
// first is the parent of the scenes, and the second scene made is the parent of the actors.
TEST_F(FactoriesTest, EachRowKindReachesItsFactory) {
  Storyboard();
  All();

  // Every load reports its size for starting node -5 under its row kind's code.
  for (auto [code, count] : {std::pair<DWORD, const char16_t*>{0x4000201E, u"2"}, {0x40002020, u"2"},
                             {0x40002022, u"4"}, {0x40002024, u"4"}, {0x4000215E, u"1"}}) {
    // Exactly one record for each code shows that each kind was loaded once. The expected counts
    // are those of the inserted rows, including the children of the container and the repeated
    // attribute.
    auto items = logger_.Records(code);
    ASSERT_EQ(1u, items.size()) << std::hex << code;
    EXPECT_EQ(count, items[0].Param(u"Count")) << std::hex << code;
    EXPECT_EQ(u"-5", items[0].Param(u"Starting Node"));
  }

  // Acts: GetInfo and the two creation forms.
  LONG instance = 0;
  qz::Bstr name, query;
  RECT rc{};
  ASSERT_EQ(S_OK, acts_.As<IQZActFactory>()->GetInfo(7, &instance, &name, &query, &rc));
  EXPECT_EQ(100, instance);
  EXPECT_EQ(u"Promo", name.ToU16());
  EXPECT_EQ(u"promo_query", query.ToU16());
  EXPECT_TRUE(rc.left == 10 && rc.top == 20 && rc.right == 700 && rc.bottom == 400);
  // The name of act 8 is NULL in the database but comes back as an empty string, not as a null
  // one. The null query argument shows that a caller may leave out a text it does not need.
  ASSERT_EQ(S_OK, acts_.As<IQZActFactory>()->GetInfo(8, &instance, &name, nullptr, &rc));
  EXPECT_FALSE(name.IsNull());
  EXPECT_EQ(u"", name.ToU16());
  EXPECT_EQ(E_FAIL, acts_.As<IQZActFactory>()->GetInfo(9, &instance, nullptr, nullptr, &rc));

  qz::ComPtr<IQZAct> act;
  ASSERT_EQ(S_OK, acts_->CreateInstance(7, IID_IQZAct, act.ReleaseAndGetVoidAddress()));
  // The newest entry in the shared list is the act that the call above created; the same holds
  // after the proxy creation below.
  auto* made = RowAct::State().made.back().Get();
  EXPECT_EQ(100, made->id_);
  EXPECT_EQ(u"Promo", made->name_);
  EXPECT_FALSE(made->proxy_);
  qz::ComPtr<qz::testing::TestTake> take;
  ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, 1, 2));
  qz::ComPtr<IQZAct2> proxy;
  ASSERT_EQ(S_OK, acts_->CreateProxyActInstance(7, IID_IQZAct2, take.Get(), nullptr, nullptr,
                                                proxy.ReleaseAndGetVoidAddress()));
  made = RowAct::State().made.back().Get();
  EXPECT_TRUE(made->proxy_);
  EXPECT_EQ(7, made->node_);
  EXPECT_EQ(static_cast<IQZTake*>(take.Get()), made->take_.Get());
  // An already set out pointer and absent ids.
  void* set = act.Get();
  // An out pointer that already holds something is refused and left as it was, so the caller's
  // reference is not overwritten.
  EXPECT_EQ(E_POINTER, acts_->CreateInstance(7, IID_IQZAct, &set));
  EXPECT_EQ(static_cast<void*>(act.Get()), set);
  qz::ComPtr<IQZAct> none;
  // The two creation forms report an unknown act differently. This one returns its own code and
  // leaves 0xC000206F in the thread's failure item, while the proxy form returns 0xC000206F
  // directly.
  EXPECT_EQ(static_cast<HRESULT>(0xC004020D), acts_->CreateInstance(99, IID_IQZAct, none.ReleaseAndGetVoidAddress()));
  const qz::testing::ItemRecord absent = ThreadFailure();
  EXPECT_EQ(0xC000206Fu, absent.code);
  EXPECT_EQ(u"99", absent.Param(u"Act ID"));
  EXPECT_EQ(static_cast<HRESULT>(0xC000206F),
            acts_->CreateProxyActInstance(99, IID_IQZAct2, nullptr, nullptr, nullptr, none.ReleaseAndGetVoidAddress()));

  // Scenes in row order (by SeqOrder here), each row's own class or the caller's.
  qz::ComPtr<IQZEnumFactoryObjects> enumScenes;
  ASSERT_EQ(S_OK, scenes_->CreateChildInstances(act.Get(), CLSID_RowScene, 100, &enumScenes));
  auto sceneList = Drain(enumScenes.Get());
  ASSERT_EQ(2u, sceneList.size());
  // The scenes are listed in the order they were made: 120 with sequence 1 comes before 110 with
  // sequence 2.
  auto madeScenes = RecordingScene::Made();
  EXPECT_EQ(120, madeScenes[0]->Instance());
  EXPECT_EQ(1, madeScenes[0]->Sequence());
  EXPECT_EQ(u"S2", madeScenes[0]->Name());
  EXPECT_EQ(110, madeScenes[1]->Instance());
  EXPECT_EQ(u"q1", madeScenes[1]->Query());
  // Instance 200 is act 8, which has no scene rows. That is an error for scenes, and the
  // enumerator ends up null although the variable held one from the call before.
  EXPECT_EQ(kNoScenes, scenes_->CreateChildInstances(act.Get(), CLSID_RowScene, 200, &enumScenes));
  EXPECT_EQ(nullptr, enumScenes.Get());

  // Actors directly in scene 110; the container's Create asks for its own children.
  qz::ComPtr<IQZEnumFactoryObjects> enumActors;
  ASSERT_EQ(S_OK, actors_->CreateChildInstances(static_cast<IQZScene*>(static_cast<IQZScene2*>(madeScenes[1].Get())),
                                                GUID{}, 110, &enumActors));
  // Only the two actors directly in the scene are enumerated, although four are created.
  EXPECT_EQ(2u, Drain(enumActors.Get()).size());
  // Creation goes depth first: 113 and 114 appear after 112 because they are made inside its
  // Create.
  EXPECT_EQ((std::vector<std::string>{"Create:111", "Create:112", "Create:113", "Create:114"}), Actors().Lines());
  // Unlike an act without scenes, a parent without actors is no error: the call succeeds with an
  // empty enumerator.
  ASSERT_EQ(S_OK, actors_->CreateChildInstances(static_cast<IQZScene*>(static_cast<IQZScene2*>(madeScenes[1].Get())),
                                                GUID{}, 999, &enumActors));
  EXPECT_TRUE(Drain(enumActors.Get()).empty());

  // Costumes: shared, exact names, first value kept (one warning), styles apart.
  qz::ComPtr<IQZCostume2> costume, again, style;
  ASSERT_EQ(S_OK, costumes_->CreateInstance(100, IID_IQZCostume2, costume.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, costumes_->CreateInstance(100, IID_IQZCostume2, again.ReleaseAndGetVoidAddress()));
  // Both requests for node 100 yield the same object, so a costume is shared by everyone who asks
  // for its node.
  EXPECT_EQ(costume.Get(), again.Get());
  EXPECT_EQ(u"#FF0000", Attr(costume.Get(), u"background-color"));
  HRESULT missing = S_OK;
  // Names are compared with their case, so the capitalised spelling finds nothing.
  EXPECT_EQ(u"<null>", Attr(costume.Get(), u"Background-Color", &missing));
  EXPECT_EQ(E_FAIL, missing);
  EXPECT_EQ(1u, logger_.Records(0x8000200C).size());
  // No row has node 555, yet the call succeeds because style 3 exists. The reverse case below, a
  // known node 100 with the unknown style 4, fails.
  ASSERT_EQ(S_OK, costumes_->CreateProxyCostumeInstance(555, 3, IID_IQZCostume2, style.ReleaseAndGetVoidAddress()));
  qz::Bstr font;
  EXPECT_EQ(S_OK, style->GetStyleAttribute(const_cast<LPWSTR>(u"font"), &font));
  EXPECT_EQ(u"Arial", font.ToU16());
  EXPECT_EQ(kNotInMap, costumes_->CreateInstance(4711, IID_IQZCostume, again.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"4711", ThreadFailure().Param(u"NodeID"));
  EXPECT_EQ(kNotInMap, costumes_->CreateProxyCostumeInstance(100, 4, IID_IQZCostume, again.ReleaseAndGetVoidAddress()));

  // Operations a factory does not serve.
  void* out = nullptr;
  // These calls pass null pointers and ids without rows, and still the answer is E_NOTIMPL rather
  // than an argument error.
  EXPECT_EQ(E_NOTIMPL, scenes_->CreateInstance(1, IID_IUnknown, &out));
  EXPECT_EQ(E_NOTIMPL, acts_->CreateChildInstances(nullptr, GUID{}, 0, nullptr));
  EXPECT_EQ(E_NOTIMPL, costumes_->CreateProxyActorInstance(nullptr, 0, 0, 0, IID_IUnknown, nullptr, nullptr));
  EXPECT_EQ(E_NOTIMPL, actors_->CreateProxyInstance(0, IID_IUnknown, nullptr, nullptr));
}

// Tests a costume by itself, filled through Insert without a factory or a database.
TEST_F(FactoriesTest, CostumeLookups) {
  qz::ComPtr<CoQZCostume> costume;
  ASSERT_EQ(S_OK, CoQZCostume::CreateObject(&costume));
  costume->Insert(u"background-color", u"#00FF00");
  // An empty name is a valid key of its own, and an empty value is stored as a value rather than
  // treated as missing.
  costume->Insert(u"", u"unnamed");
  costume->Insert(u"blank", u"");
  // The second value for the same name is dropped with a warning, so the lookup below still
  // expects #00FF00.
  costume->Insert(u"background-color", u"#0000FF");
  // For a failed lookup the expected value is "kept", the text the out string held before the
  // call: a failure must not touch it.
  struct Case {
    const char16_t* name;
    HRESULT hr;
    const char16_t* value;
  } cases[] = {
      {u"background-color", S_OK, u"#00FF00"}, {u"Background-Color", E_FAIL, u"kept"},
      {u"background-color ", E_FAIL, u"kept"}, {u"", S_OK, u"unnamed"},
      {u"blank", S_OK, u""},
  };
  for (const Case& c : cases) {
    BSTR raw = SysAllocString(u"kept");
    EXPECT_EQ(c.hr, costume->GetAttribute(const_cast<LPWSTR>(c.name), &raw)) << qz::ToUtf8(c.name);
    const qz::Bstr value = qz::Bstr::Adopt(raw);
    EXPECT_EQ(c.value, value.ToU16()) << qz::ToUtf8(c.name);
  }
  qz::Bstr value;
  // Plain and style attributes are kept apart, so a name stored as a plain attribute is not found
  // by the style lookup.
  EXPECT_EQ(E_FAIL, costume->GetStyleAttribute(const_cast<LPWSTR>(u"background-color"), &value));
  EXPECT_EQ(E_INVALIDARG, costume->GetAttribute(nullptr, &value));
  EXPECT_EQ(E_INVALIDARG, costume->GetAttribute(const_cast<LPWSTR>(u"blank"), nullptr));
  EXPECT_EQ(u"outbstrValue", ThreadFailure().Param(u"PARAM"));
  // Only the repeated insert gives this warning; the failed lookups add none.
  EXPECT_EQ(1u, logger_.Records(0x8000200C).size());
}

// A failed load in the crafted database: the creation fails with the item of its cause and the connection goes
// back to the pool.
TEST_F(FactoriesTest, FailedLoadsReportTheirCauseAndGiveTheConnectionBack) {
  // The crafted tables used here are 1 for acts, 2 for scenes, 3 for actors and 5 for style
  // attributes. A code of 0 means that the item's code is not checked, only the step.
  struct Case {
    const char* name;
    CLSID factory;
    std::vector<std::u16string> sql;
    bool starting_node;
    DWORD code;             // of the item at the origin of the chain
    const char16_t* step;   // a step the chain holds
  } cases[] = {
      {"no act rows", CLSID_QZActFactory, {}, true, 0xC000213E, u"No data after reload."},
      {"no costume rows, only style rows", CLSID_QZCostumeFactory,
       {u"INSERT INTO crafted_5 VALUES (1, 3, 'font', 'Arial')"}, true, 0xC000213E, u"No data after reload."},
      {"missing column", CLSID_QZActFactory,
       {u"ALTER TABLE crafted_1 DROP COLUMN ActQuery", u"INSERT INTO crafted_1 VALUES (100, 7, 'A', 0, 0, 9, 9)"},
       true, 0, u"GetBSTRValue on TelePrompter - ActQuery"},
      {"duplicate act id", CLSID_QZActFactory,
       {u"INSERT INTO crafted_1 VALUES (100, 7, 'A', NULL, 0, 0, 9, 9), (101, 7, 'B', NULL, 0, 0, 9, 9)"}, true,
       0xC000200B, u"LoadMapFromDB"},
      {"bad scene class", CLSID_QZSceneFactory,
       {u"INSERT INTO crafted_2 VALUES (110, 100, '{not-a-class}', 'S', NULL, 1)"}, true, 0xC0002025,
       u"LoadMapFromDB"},
      {"bad actor class", CLSID_QZActorFactory,
       {u"INSERT INTO crafted_3 VALUES (111, 110, 'nonsense', 'A', 0, 0, 1, 1, 1, 0)"}, true, 0xC0002025,
       u"LoadMapFromDB"},
      {"no starting node", CLSID_QZActFactory, {u"INSERT INTO crafted_1 VALUES (100, 7, 'A', NULL, 0, 0, 9, 9)"},
       false, 0xC0001072, u"Calling Set Starting Node"},
  };
  // Each case starts from a new crafted database. The case that drops the ActQuery column needs
  // this, since the next one inserts act rows that have that column again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database(true);
    for (const auto& s : c.sql) Sql(s);
    properties_->Set(u"gen_starting_node", u"-5");
    if (!c.starting_node) {
      // A new property manager without the starting node replaces the one just filled. This has to
      // happen before the factory is made, as the load reads the node then.
      ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
      producer_->SetPropertyManager(properties_.Get());
    }
    const int before = pool_->Requests();
    qz::ComPtr<IQZFactory2> factory;
    const HRESULT hr = Make(c.factory, factory);
    EXPECT_TRUE(FAILED(hr));
    const qz::testing::ItemRecord r = ThreadFailure();
    if (c.code) {
      EXPECT_EQ(c.code, r.code) << std::hex << r.code;
    }
    EXPECT_TRUE(HasStep(r, c.step));
    // Two rows claim act 7. The item must name instance 101, the second of them, which is the row
    // that could not be added.
    if (c.code == 0xC000200B) {
      EXPECT_EQ(u"101", r.Param(u"wszActInstanceID"));
      EXPECT_EQ(u"7", r.Param(u"wszActID"));
    }
    // One connection was asked for and none is still out, so it went back despite the failure.
    // This also holds without a starting node: that error comes up only after the connection was
    // obtained.
    EXPECT_EQ(before + 1, pool_->Requests());
    EXPECT_EQ(0u, pool_->Lent());
  }
}

// Removes the database settings in two stages and checks that each failure names what is missing
// while the pool is never asked.
TEST_F(FactoriesTest, DatabaseSettingsAreReadBeforeAConnectionIsAsked) {
  Database(true);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\SetworksTest\\Setworks\\Database");
  qz::ComPtr<IQZFactory2> factory;
  EXPECT_TRUE(FAILED(Make(CLSID_QZActFactory, factory)));
  const qz::testing::ItemRecord r = ThreadFailure();
  EXPECT_EQ(0xC0001008u, r.code);
  EXPECT_EQ(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\SetworksTest\\Setworks\\Database",
            r.Param(u"RegKey"));
  // The key exists again but holds only the DSN, so reading gets one step further and now fails at
  // the user id.
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\SetworksTest\\Setworks\\Database]\n\"DSN\"=\"SetworksDB\"\n");
  EXPECT_TRUE(FAILED(Make(CLSID_QZActFactory, factory)));
  EXPECT_TRUE(HasStep(ThreadFailure(), u"UserId"));
  // Covers both attempts above: incomplete settings must end the load before the pool is involved.
  EXPECT_EQ(0, pool_->Requests());
}

// A thread builds act 7 with its scenes again and again while the storyboard is reloaded: every act is built
// from the old rows or from the new ones, never from a mixture.
TEST_F(FactoriesTest, AReloadWhileActsAreBuiltGivesOldOrNewRows) {
  Storyboard();
  All();
  {
    std::lock_guard lock(RowAct::State().mutex);
    // With a scene factory set, an act gets its scenes while it is being created, so one
    // CreateInstance reads from both the act map and the scene map.
    RowAct::State().scenes = scenes_.Get();
  }
  std::atomic<bool> done{false};
  std::atomic<int> built{0}, mixed{0}, newer{0};
  std::thread builder([&] {
    int after = 0;  // acts built once the reload is done
    // Five more acts are built once the flag is seen, so that new scenes are certain to be
    // observed even if the reload finishes before the thread has built anything.
    while (after < 5) {
      if (done) ++after;
      qz::ComPtr<IQZAct> act;
      // A failed creation counts as a mixture too: act 7 must be available at every moment of the
      // reload.
      if (FAILED(acts_->CreateInstance(7, IID_IQZAct, act.ReleaseAndGetVoidAddress()))) {
        ++mixed;
        break;
      }
      qz::Bstr name;
      act->GetName(&name);
      RowAct* row = nullptr;
      {
        std::lock_guard lock(RowAct::State().mutex);
        // This thread is the only one that creates acts during the test, so the last entry is the
        // act it just built. The lock guards the list itself.
        row = RowAct::State().made.back().Get();
      }
      std::vector<std::u16string> names;
      for (auto& s : row->scenes_) {
        qz::Bstr n;
        s.As<IQZScene>()->GetName(&n);
        names.push_back(n.ToU16());
      }
      // The names are compared as a whole list, so S2 followed by N1 is neither old nor new and
      // counts as mixed.
      const bool oldScenes = names == std::vector<std::u16string>{u"S2", u"S1"};
      const bool newScenes = names == std::vector<std::u16string>{u"N2", u"N1"};
      // The act's name is checked apart from its scenes. Acts and scenes are switched by separate
      // calls, so Renamed together with S2 and S1 is accepted.
      if (!(oldScenes || newScenes) || !(name.ToU16() == u"Promo" || name.ToU16() == u"Renamed")) ++mixed;
      if (newScenes) ++newer;
      act->Destroy();
      ++built;
    }
  });
  // Only names change. The sequence numbers stay, which is why the new scenes are expected as N2,
  // N1. The factories keep serving their loaded rows until the switch.
  Sql(u"UPDATE storyboard_node SET node_name = 'Renamed' WHERE instance_id = 100");
  Sql(u"UPDATE storyboard_node SET node_name = 'N1' WHERE instance_id = 110");
  Sql(u"UPDATE storyboard_node SET node_name = 'N2' WHERE instance_id = 120");
  // All four alternate maps are loaded before the first switch, so a load that fails leaves every
  // live map in place.
  for (auto* f : {acts_.Get(), scenes_.Get(), actors_.Get(), costumes_.Get()}) ASSERT_EQ(S_OK, f->LoadAltMap());
  for (auto* f : {acts_.Get(), scenes_.Get(), actors_.Get(), costumes_.Get()}) ASSERT_EQ(S_OK, f->SwitchToAltMap());
  // Set only after the last switch, so an act started after the thread sees it can find new rows
  // only.
  done = true;
  builder.join();
  EXPECT_EQ(0, mixed.load());
  EXPECT_GT(newer.load(), 0);
}

// Makes the scene load fail while the act load succeeds, then checks through the names of the
// created scenes that the live map is still in use.
TEST_F(FactoriesTest, AFailedSceneReloadKeepsTheLiveScenes) {
  Storyboard();
  All();
  qz::ComPtr<IQZAct> act;
  ASSERT_EQ(S_OK, acts_->CreateInstance(7, IID_IQZAct, act.ReleaseAndGetVoidAddress()));
  // Creates the scenes of act instance 100 afresh and returns their names in creation order. The
  // earlier recordings are cleared first, and a failed creation gives an empty list, which matches
  // none of the expected ones.
  auto sceneNames = [&] {
    RecordingScene::Reset();
    qz::ComPtr<IQZEnumFactoryObjects> e;
    std::vector<std::u16string> names;
    if (FAILED(scenes_->CreateChildInstances(act.Get(), CLSID_RowScene, 100, &e))) return names;
    Drain(e.Get());
    for (auto& s : RecordingScene::Made()) names.push_back(s->Name());
    return names;
  };
  const std::vector<std::u16string> live{u"S2", u"S1"};
  // Removes every scene but leaves the acts, so the two loads that follow have different outcomes.
  Sql(u"DELETE FROM storyboard_node WHERE node_kind = 2");
  EXPECT_EQ(S_OK, acts_->LoadAltMap());
  EXPECT_EQ(E_FAIL, scenes_->LoadAltMap());
  EXPECT_TRUE(HasStep(ThreadFailure(), u"No data after reload."));
  EXPECT_EQ(0u, pool_->Lent());
  // The producer empties all alternate maps; a switch without a complete load changes nothing.
  for (auto* f : {acts_.Get(), scenes_.Get(), actors_.Get(), costumes_.Get()}) EXPECT_EQ(S_OK, f->EmptyAltMap());
  // Switching to an emptied map returns S_OK but has no effect. The only sign is a logged record,
  // and the two switches here account for the two records expected below.
  EXPECT_EQ(S_OK, scenes_->SwitchToAltMap());
  EXPECT_EQ(S_OK, acts_->SwitchToAltMap());
  EXPECT_EQ(2u, logger_.Records(0x800021E8).size());
  EXPECT_EQ(live, sceneNames());
  qz::ComPtr<IQZAct> still;
  EXPECT_EQ(S_OK, acts_->CreateInstance(7, IID_IQZAct, still.ReleaseAndGetVoidAddress()));
  // A partial alternate load is never switched in either.
  EXPECT_EQ(E_FAIL, scenes_->LoadAltMap());
  // This time the alternate map was not emptied after the failure; the switch must still refuse it
  // by itself.
  EXPECT_EQ(S_OK, scenes_->SwitchToAltMap());
  EXPECT_EQ(live, sceneNames());
  // A complete load is.
  Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, seq_order) "
      u"VALUES (130, 100, 2, 'Fresh', 1)");
  EXPECT_EQ(S_OK, scenes_->LoadAltMap());
  EXPECT_EQ(S_OK, scenes_->SwitchToAltMap());
  // The old scenes were deleted from the database, so after a complete load only the new one
  // remains.
  EXPECT_EQ(std::vector<std::u16string>{u"Fresh"}, sceneNames());
}

// Runs the actor factory over rows written straight into the crafted actor table, which allows
// rows that nest in impossible ways.
class CraftedActorsTest : public StoryboardTest {
 protected:
  void SetUp() override {
    StoryboardTest::SetUp();
    Database(true);
    Sql(u"INSERT INTO crafted_1 VALUES (100, 7, 'A', NULL, 0, 0, 9, 9)");
  }
  // Creates the actor factory over the crafted actor rows and asks for the actors of scene 10.
  HRESULT Run(const std::vector<std::u16string>& rows, std::vector<qz::ComPtr<IUnknown>>* out = nullptr) {
    // The rows have to be in the table before the factory is made, because it loads them at that
    // moment. Rows of earlier calls stay, so a test with several cases clears the table itself.
    for (const auto& r : rows) Sql(u"INSERT INTO crafted_3 VALUES " + r);
    qz::ComPtr<IQZFactory2> factory;
    EXPECT_EQ(S_OK, Make(CLSID_QZActorFactory, factory));
    Actors().factory = factory.Get();
    qz::ComPtr<qz::testing::RecordingScene> scene;
    EXPECT_EQ(S_OK, qz::testing::RecordingScene::CreateObject(&scene));
    qz::ComPtr<IQZEnumFactoryObjects> e;
    const HRESULT hr =
        factory->CreateChildInstances(static_cast<IQZScene*>(static_cast<IQZScene2*>(scene.Get())), GUID{}, 10, &e);
    // A failed creation must not leave a partly filled enumerator behind.
    if (FAILED(hr)) {
      EXPECT_EQ(nullptr, e.Get());
    }
    if (out) *out = Drain(e.Get());
    return hr;
  }
};

// Builds the values of one actor row. Row(61, kContainer, 60) gives id 61, scene 10, the class,
// the name n, the bounds 0, 0, 9, 9, sequence 1 and parent 60. A parent of 0 puts the actor
// directly in the scene. The text is plain ASCII, so widening it character by character is enough.
std::u16string Row(LONG id, const char* clsid, LONG parent, LONG scene = 10) {
  const std::string text = "(" + std::to_string(id) + ", " + std::to_string(scene) + ", '" + clsid + "', 'n', 0, 0, 9, 9, 1, " +
                           std::to_string(parent) + ")";
  return std::u16string(text.begin(), text.end());
}
constexpr char kPlain[] = "{7E570005-0000-4000-8000-000000000011}";
constexpr char kContainer[] = "{7E570005-0000-4000-8000-000000000012}";
// An actor of this class is created as an object, but its Create call fails with E_FAIL.
constexpr char kFailing[] = "{7E570005-0000-4000-8000-000000000013}";

// A class named by a row is checked before use: the first one is turned down by the category
// check, the second passes on to object creation and fails there. An hr of 0 means that any
// failure will do.
TEST_F(CraftedActorsTest, RowClassesMustBeInProcessActorClasses) {
  struct Case {
    const char* clsid;
    HRESULT hr;
    DWORD code;
    const char16_t* description;
  } cases[] = {
      {"{7E570005-0000-4000-8000-000000000014}", E_ACCESSDENIED, 0xC0001004, u"Check Component Category"},
      {"{7E570005-0000-4000-8000-000000000015}", 0, 0xC0001004, u"CoCreate pQZActorData->m_clsidActor Object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    Sql(u"DELETE FROM crafted_3");
    const HRESULT hr = Run({Row(1, c.clsid, 0)});
    EXPECT_TRUE(FAILED(hr));
    if (c.hr) {
      EXPECT_EQ(c.hr, hr);
    }
    const qz::testing::ItemRecord r = ThreadFailure();
    EXPECT_EQ(c.code, r.code);
    ASSERT_FALSE(r.contexts.empty());
    EXPECT_EQ(c.description, r.contexts.front().description);
    // No actor's Create may have been reached in either case.
    EXPECT_TRUE(Actors().Lines().empty());
  }
}

// The third of five actors fails. The two created before it are destroyed in the order they were
// made, the failed one is not destroyed, and the last two are never created.
TEST_F(CraftedActorsTest, AFailedActorUndoesTheOnesBeforeIt) {
  const HRESULT hr = Run({Row(1, kPlain, 0), Row(2, kPlain, 0), Row(3, kFailing, 0), Row(4, kPlain, 0),
                          Row(5, kPlain, 0)});
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_TRUE(HasStep(ThreadFailure(), u"pActor->Create"));
  EXPECT_EQ((std::vector<std::string>{"Create:1", "Create:2", "Create:3", "Destroy:1", "Destroy:2"}), Actors().Lines());
}

// Rows whose parents form a cycle, or nest beyond the bound, end with an error instead of recursing.
TEST_F(CraftedActorsTest, ParentCyclesAndDeepNestingEndWithAnError) {
  struct Case {
    const char* name;
    std::vector<std::u16string> rows;
    const char16_t* description;
  } cases[] = {
      {"a container holding itself", {Row(50, kContainer, 0), Row(50, kContainer, 50)},
       u"Actor already being created on this path: the rows nest in a cycle."},
      {"two containers holding each other", {Row(60, kContainer, 0), Row(61, kContainer, 60), Row(60, kContainer, 61)},
       u"Actor already being created on this path: the rows nest in a cycle."},
      {"forty containers deep", {}, u"Actors nest too deep."},
  };
  // Builds a chain without a cycle: 1000 is in the scene, 1001 in 1000, and so on up to 1039 in
  // 1038.
  for (LONG i = 0; i < 40; ++i) cases[2].rows.push_back(Row(1000 + i, kContainer, i ? 1000 + i - 1 : 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(u"DELETE FROM crafted_3");
    Actors().lines.clear();
    EXPECT_EQ(E_FAIL, Run(c.rows));
    const qz::testing::ItemRecord r = ThreadFailure();
    EXPECT_EQ(0xC00021E9u, r.code);
    ASSERT_FALSE(r.contexts.empty());
    EXPECT_EQ(c.description, r.contexts.front().description);
    // The prefix test finds no Destroy line. Each container on the path fails inside its own
    // Create, and an actor whose Create failed is not destroyed.
    for (const auto& line : Actors().Lines()) EXPECT_NE(0u, line.rfind("Destroy", 0)) << line;
  }
}

// Scenes are made from a table of a take's rows instead of the scene map. Neighbouring rows of the
// same scene are joined, and each row adds one actor to its scene.
TEST_F(FactoriesTest, ProxyScenesOneForEachRunOfRows) {
  Storyboard();
  All();
  qz::ComPtr<IQZAct> act;
  ASSERT_EQ(S_OK, acts_->CreateInstance(7, IID_IQZAct, act.ReleaseAndGetVoidAddress()));
  qz::ComPtr<RowTable> rows;
  ASSERT_EQ(S_OK, RowTable::CreateObject(&rows));
  rows->rows = 4;
  // The rows form three runs: 7/70 twice, then 9/90, then 7/71. Scene 7 returns after 9, so its
  // last row must start a new scene rather than join the first.
  rows->columns = {{u"SceneID", {u"7", u"7", u"9", u"7"}},         {u"scene_instance_id", {u"70", u"70", u"90", u"71"}},
                   {u"SceneDuration", {u"1000", u"0", u"2000", u"3000"}}, {u"SceneQuery", {u"a", u"b", u"c", u"d"}},
                   {u"ActorID", {u"1", u"2", u"3", u"4"}},          {u"StyleID", {u"11", u"12", u"13", u"14"}}};
  qz::ComPtr<qz::testing::TestTake> take;
  ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, 1, 2));
  take->Create(1, 7, 2, FILETIME{}, 1000, u"usp_take 1");
  RecordingScene::Reset();
  qz::ComPtr<IQZEnumFactoryObjects> e;
  ASSERT_EQ(S_OK, scenes_->CreateProxyChildInstances(act.Get(), CLSID_RowScene, 7, take.Get(), producer_.Get(),
                                                     rows.Get(), nullptr, &e));
  EXPECT_EQ(3u, Drain(e.Get()).size());
  auto made = RecordingScene::Made();
  ASSERT_EQ(3u, made.size());
  const LONG nodes[] = {7, 9, 7};
  const LONG instances[] = {70, 90, 71};
  const size_t actors[] = {2, 1, 1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(made[i]->IsProxy());
    // Proxy scenes are numbered from 1 in the order of their runs.
    EXPECT_EQ(static_cast<LONG>(i + 1), made[i]->Sequence());
    EXPECT_EQ(u"ProxyScene", made[i]->Name());
    EXPECT_EQ(nodes[i], made[i]->Node());
    EXPECT_EQ(instances[i], made[i]->Instance());
    EXPECT_EQ(actors[i], made[i]->Proxies().size());
  }
  // The second actor of the first scene comes from the second row, hence style 12 and scene
  // instance 70.
  EXPECT_EQ(12, made[0]->Proxies()[1].style);
  EXPECT_EQ(70, made[0]->Proxies()[1].scene);

  // Empty stored procedure, no rows, no table.
  take->Create(1, 7, 2, FILETIME{}, 1000, u"");
  EXPECT_EQ(kNoScenes, scenes_->CreateProxyChildInstances(act.Get(), CLSID_RowScene, 7, take.Get(), producer_.Get(),
                                                          rows.Get(), nullptr, &e));
  // The procedure text is restored first; with an empty one the call would end with kNoScenes
  // before the missing rows mattered.
  take->Create(1, 7, 2, FILETIME{}, 1000, u"usp_take 1");
  rows->rows = 0;
  EXPECT_EQ(E_FAIL, scenes_->CreateProxyChildInstances(act.Get(), CLSID_RowScene, 7, take.Get(), producer_.Get(),
                                                       rows.Get(), nullptr, &e));
  EXPECT_TRUE(HasStep(ThreadFailure(), u"No Proxy data."));
  EXPECT_EQ(E_POINTER, scenes_->CreateProxyChildInstances(act.Get(), CLSID_RowScene, 7, nullptr, producer_.Get(),
                                                          nullptr, nullptr, &e));
  EXPECT_EQ(u"pTelePrompter argument failure", ThreadFailure().Param(u"PARAM"));
  // Without a take: the map's scenes, all of the caller's class.
  RecordingScene::Reset();
  // Here 100 is the act's instance id, as for ordinary scenes. The table still has no rows, so the
  // two scenes can come only from the map.
  ASSERT_EQ(S_OK, scenes_->CreateProxyChildInstances(act.Get(), CLSID_RowScene, 100, nullptr, producer_.Get(),
                                                     rows.Get(), nullptr, &e));
  EXPECT_EQ(2u, Drain(e.Get()).size());
}

// Creates single actors by id for a given scene. The recorded line shows that CreateProxy is
// called on the actor instead of Create.
TEST_F(FactoriesTest, ProxyActors) {
  Storyboard();
  All();
  qz::ComPtr<qz::testing::RecordingScene> scene;
  ASSERT_EQ(S_OK, qz::testing::RecordingScene::CreateObject(&scene));
  IQZScene* s = static_cast<IQZScene*>(static_cast<IQZScene2*>(scene.Get()));
  qz::ComPtr<IQZActor> actor;
  ASSERT_EQ(S_OK, actors_->CreateProxyActorInstance(s, 110, 111, 3, IID_IQZActor, nullptr,
                                                    actor.ReleaseAndGetVoidAddress()));
  EXPECT_EQ((std::vector<std::string>{"CreateProxy:111"}), Actors().Lines());
  // An actor inside a container, an unknown actor, no scene.
  EXPECT_EQ(kNotInMap, actors_->CreateProxyActorInstance(s, 110, 113, 3, IID_IQZActor, nullptr,
                                                         actor.ReleaseAndGetVoidAddress()));
  const qz::testing::ItemRecord r = ThreadFailure();
  EXPECT_EQ(u"113", r.Param(u"ActorID"));
  ASSERT_FALSE(r.contexts.empty());
  EXPECT_EQ(u"Can't find actor ID in actor map.", r.contexts.front().description);
  EXPECT_EQ(E_POINTER, actors_->CreateProxyActorInstance(nullptr, 110, 111, 3, IID_IQZActor, nullptr,
                                                         actor.ReleaseAndGetVoidAddress()));
  // The actor made at the start is gone from the variable, and neither failed call put anything in
  // its place.
  EXPECT_EQ(nullptr, actor.Get());
}

}  // namespace
}  // namespace qz::testing
