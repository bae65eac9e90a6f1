// Creating a grid scene in its act: producer, login, costume, the storyboard's children, the general settings,
// the header and body rectangles, what a failed step leaves, and Destroy. Then the child list: replacing by
// instance id, one clock and one autonomous grid actor, the reload, muppets leaving and the attribute list.
#include "halvora/testing/rects.h"
#include "gridfixture.h"

#include "com/bstr.h"
#include "testing/registry.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testgridact.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace qz::testing {
namespace {

using qz::testing::TestActorFactory;
using qz::testing::TestCostume;
using qz::testing::TestCostumeFactory;
using qz::testing::TestGridAct;
using qz::testing::TestProducer;
using qz::testing::TestPropertyManager;
using scenetest::ScriptedActor;

// One number links the test data: costumes and storyboard rows are registered under it, and
// CreateIn passes it as the scene's instance id. If the two differed, Create would look up a node
// with nothing registered.
constexpr LONG kNode = 7;

// A pool the scene only keeps (it lends nothing here).
class IdlePool : public qz::ComClass<IdlePool, IQZDBConnectionPool> {
 public:
  HRESULT Create(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT RequestConnection(LPCWSTR, LPCWSTR, LPCWSTR, IUnknown**, LONG*) override { return E_NOTIMPL; }
  // The one call that succeeds. The fixture only hands the pool over through the producer, and the
  // tests compare its pointer in the created scene.
  HRESULT ReleaseConnection(LONG) override { return S_OK; }
};

// An act that is not the grid director.
class PlainAct : public qz::ComClass<PlainAct, IQZAct> {
 public:
  // IQZAct is the only act interface implemented here, so Create's query for the grid director
  // ends in E_NOINTERFACE.
  HRESULT Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer**) override { return E_NOTIMPL; }
  HRESULT GetID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetTrack(LONG*) override { return E_NOTIMPL; }
  HRESULT GetProducer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetRect(RECT*) override { return E_NOTIMPL; }
  HRESULT GetTake(IQZTake**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(IQZStageManager**) override { return E_NOTIMPL; }
};

// The names of the scene's children in container order.
std::string ChildNames(CoQZGridScene* grid) {
  qz::ComPtr<IQZEnumActors> all;
  // The qualified name binds the call to the container base, so the helper reads the raw child
  // list even if the scene class has its own version.
  EXPECT_EQ(S_OK, grid->QZActorContainerImpl::EnumActors(&all));
  std::string names;
  for (;;) {
    IQZActor* actor = nullptr;
    ULONG fetched = 0;
    // Anything but S_OK ends the walk. A failing enumerator therefore looks like a shorter list,
    // not like an error.
    if (all->Next(1, &actor, &fetched) != S_OK) break;
    // The downcast is unchecked and holds only because these tests put nothing but ScriptedActor
    // objects into a scene. Names are joined by one space, as in "header logo".
    names += (names.empty() ? "" : " ") + static_cast<ScriptedActor*>(actor)->name();
    // Next hands out a counted reference, so it is given back once the name has been copied.
    actor->Release();
  }
  return names;
}

// Every step text of an item, one per line.
std::u16string StepLines(const qz::testing::ItemRecord& item) {
  std::u16string all;
  for (const auto& c : item.contexts) all += c.description + u"\n";
  return all;
}

// Used for messages and trace labels only. It works on UTF-16 units, so a character outside the
// basic plane prints as two question marks.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Searches the joined step texts, so a match in any step counts and its position is not checked.
bool Mentions(const qz::testing::ItemRecord& item, std::u16string_view text) {
  return StepLines(item).find(text) != std::u16string::npos;
}

// Wires up what Create reads: the grid act leads to the producer, and the producer to the costume
// and actor factories, property manager, pool and registry key. Tests add a costume and storyboard
// actors first, then call NewGrid and CreateIn. Rows and costumes must be in place before
// CreateIn, because Create reads them during the call.
class GridCreateTest : public GridTest {
 protected:
  GridCreateTest() {
    // The login lies below the key given to SetRegistryKey further down. The two paths must keep
    // the same beginning, or Create finds no login and fails.
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Test\Producer\Ventry Grid\Database]
      "DSN"="site"
      "UserId"="grid"
      "Password"="s3cret"
    )");
    EXPECT_EQ(S_OK, TestGridAct::CreateObject(&grid_act_, nullptr, nullptr));
    grid_act_->SetRect(RECT{0, 0, 720, 480});
    EXPECT_EQ(S_OK, TestProducer::CreateObject(&producer_));
    EXPECT_EQ(S_OK, TestPropertyManager::CreateObject(&properties_));
    EXPECT_EQ(S_OK, TestCostumeFactory::CreateObject(&costumes_));
    // Runs once for each storyboard row while the scene is being created, so roles_ must be filled
    // by then.
    EXPECT_EQ(S_OK, TestActorFactory::CreateObject(&actors_, [this](const TestActorFactory::Row& row, IQZActor** out) {
      // Narrows unit by unit, which is right only for ASCII names such as those used here.
      const std::string name(row.name.begin(), row.name.end());
      qz::ComPtr<ScriptedActor> actor;
      // The lookup inserts 0 for a name that was never registered, so such an actor simply gets no
      // role bits.
      HRESULT hr = ScriptedActor::CreateObject(&actor, name, row.sequence, roles_[name], log_);
      if (FAILED(hr)) return hr;
      actor->SetRect(row.rect);
      // The extra reference keeps the actor alive until the fixture goes, even after its scene has
      // dropped it.
      made_.push_back(actor);
      // The query takes a reference for the caller. The local pointer then releases its own at the
      // end of the lambda.
      return actor->QueryInterface(IID_IQZActor, reinterpret_cast<void**>(out));
    }));
    EXPECT_EQ(S_OK, IdlePool::CreateObject(&pool_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    producer_->SetFactory(QZFID_Actor, actors_->GetUnknown());
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetPool(pool_.Get());
    producer_->SetRegistryKey(u"SOFTWARE\\Test\\Producer");
    grid_act_->SetProducer(producer_->GetUnknown());
  }
  ~GridCreateTest() override {
    // Runs for each scene, including those whose Create failed or that a test has already
    // destroyed, so it depends on Destroy being repeatable. The factories, act and producer are
    // still alive at this point.
    for (auto& scene : scenes_) scene->Destroy();
  }

  void Costume(std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<TestCostume> costume;
    EXPECT_EQ(S_OK, TestCostume::CreateObject(&costume, std::move(attributes)));
    // Tests with a case table call this again for the same node in each round, so they count on
    // the newest costume being the one handed out.
    costumes_->Add(kNode, costume->GetUnknown());
  }
  void StoryboardActor(const std::string& name, LONG instance, unsigned roles = scenetest::kPlain, RECT rect = {}) {
    // The role travels by name, not in the row. Two actors with the same name would share
    // whichever role was set last.
    roles_[name] = roles;
    actors_->AddRow(kNode, {instance, instance, rect, std::u16string(name.begin(), name.end())});
  }
  qz::ComPtr<CoQZGridScene> NewGrid() {
    qz::ComPtr<CoQZGridScene> grid;
    EXPECT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
    // Keeping the scene here lets the destructor destroy it even when an assertion leaves the test
    // early.
    scenes_.push_back(grid);
    return grid;
  }
  HRESULT CreateIn(CoQZGridScene* grid, IQZAct* act) {
    // Create takes writable string pointers but the literals are read-only, so the casts hold only
    // as long as Create does not write through them.
    return grid->Create(act, kNode, 3, const_cast<LPWSTR>(u"Evening"), const_cast<LPWSTR>(u"usp_scroll_schedule"));
  }
  static std::string Names(CoQZGridScene* grid) {
    return ChildNames(grid);
  }

  qz::ComPtr<TestGridAct> grid_act_;
  qz::ComPtr<TestProducer> producer_;
  qz::ComPtr<TestPropertyManager> properties_;
  qz::ComPtr<TestCostumeFactory> costumes_;
  qz::ComPtr<TestActorFactory> actors_;
  qz::ComPtr<IdlePool> pool_;
  std::map<std::string, unsigned> roles_;
  std::vector<qz::ComPtr<ScriptedActor>> made_;
  // Declared last and so released first: the scenes let go of their objects before the actors,
  // pool, factories and producer are released.
  std::vector<qz::ComPtr<CoQZGridScene>> scenes_;
};

TEST_F(GridCreateTest, CreateReadsActLoginCostumeChildrenAndSettings) {
  Costume({{u"scene-type", u"program_listing"}, {u"config-key", u"eve"}});
  // The rectangle is chosen so that its left edge, 20, differs from the act's 0. That shows which
  // edges of m_rcHeader come from the actor and which from the act.
  StoryboardActor("header", 11, scenetest::kHeaderRole, RECT{20, 40, 700, 90});
  StoryboardActor("logo", 12);
  properties_->Set(u"umi_locpath", u"/media/site");
  auto grid = NewGrid();
  ASSERT_EQ(S_OK, CreateIn(grid.Get(), grid_act_.Get()));

  EXPECT_EQ(SS_Created_e, grid->m_eStatus);
  EXPECT_EQ(ST_ProgramListing_e, grid->m_eSceneType);
  EXPECT_EQ(kNode, grid->m_lSceneInstanceID);
  EXPECT_EQ(3, grid->m_lSequence);
  EXPECT_EQ(u"Evening", grid->m_wsName);
  EXPECT_EQ(u"usp_scroll_schedule", grid->m_wsQuery);
  EXPECT_EQ(u"site", grid->m_wsDSN);
  EXPECT_EQ(u"grid", grid->m_wsUserID);
  EXPECT_EQ(u"/media/site", grid->m_wsMediaPath);
  // The cast brings the stored pointer to the same interface type as pool_, so the check is that
  // the scene holds this very object.
  EXPECT_EQ(pool_.Get(), static_cast<IQZDBConnectionPool*>(grid->m_pIQZDBConnectionPool.Get()));
  EXPECT_TRUE(grid->m_pIQZMetricGraphic);
  EXPECT_EQ("header logo", Names(grid.Get()));
  // The first load files nothing: the lists are the build's.
  EXPECT_TRUE(grid->m_vecHeaderActors.empty());
  EXPECT_TRUE(grid->m_vecBodyActors.empty());
  // Settings the property manager does not hold keep their defaults.
  EXPECT_EQ(7, grid->m_lPagePause);
  EXPECT_FALSE(grid->m_boHoldSceneChange);
  EXPECT_TRUE(grid->m_boFillBlankSpace);
  EXPECT_EQ(20, grid->m_lPostTimeslotVariance);
  // The header spans from the act's left; the open body lies below it to the act's bottom.
  EXPECT_EQ((RECT{0, 40, 700, 90}), grid->m_rcHeader);
  // The top, 90, is the header's bottom edge; left 0, right 720 and bottom 480 are the act's.
  EXPECT_EQ((RECT{0, 90, 720, 480}), grid->m_rcBody);
  EXPECT_EQ((RECT{0, 0, 720, 480}), grid->m_rcAct);
}

// Each round varies the act rectangle, the body attribute and the presence of a header, then
// compares both resulting rectangles. Costumes here carry no config-key, which does not stop
// Create from succeeding.
TEST_F(GridCreateTest, HeaderAndBodyRectanglesFollowActCostumeAndHeader) {
  struct Case {
    const char* what;
    RECT act;
    // A bottom of 0 marks the body as open and the whole attribute is then passed over: "10 20 700
    // 0" gives {0, 90, 720, 480}, without its left 10 or right 700. "10 120 700 400" is taken as
    // it stands.
    const char16_t* body_attribute;  // null: none
    bool header;
    // Only the left edge follows the act. With the act at {100, 50, 820, 530} and the actor at
    // {20, 40, 700, 90} the header is {100, 40, 700, 90}, so its top may lie above the act's.
    RECT want_header;
    RECT want_body;
  } cases[] = {
      {"header, open body", {0, 0, 720, 480}, nullptr, true, {0, 40, 700, 90}, {0, 90, 720, 480}},
      {"header, body with bottom 0", {0, 0, 720, 480}, u"10 20 700 0", true, {0, 40, 700, 90}, {0, 90, 720, 480}},
      {"header, body given", {0, 0, 720, 480}, u"10 120 700 400", true, {0, 40, 700, 90}, {10, 120, 700, 400}},
      // Without a grid header the header stays empty and the body starts at the act's top, also off x 0.
      {"no header, act at 0", {0, 0, 720, 480}, nullptr, false, {0, 0, 0, 0}, {0, 0, 720, 480}},
      {"no header, act off the origin", {100, 50, 820, 530}, nullptr, false, {0, 0, 0, 0}, {100, 50, 820, 530}},
      {"header, act off the origin", {100, 50, 820, 530}, nullptr, true, {100, 40, 700, 90}, {100, 90, 820, 530}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new factory for each round, because rows add up. A header row from an earlier round would
    // otherwise turn up in the cases without a header.
    actors_ = nullptr;
    EXPECT_EQ(S_OK, TestActorFactory::CreateObject(&actors_, [this](const TestActorFactory::Row& row, IQZActor** out) {
      qz::ComPtr<ScriptedActor> actor;
      // Every row becomes a header here, whatever roles_ says, and the actors are not kept in
      // made_.
      HRESULT hr = ScriptedActor::CreateObject(&actor, "header", row.sequence, scenetest::kHeaderRole, log_);
      if (FAILED(hr)) return hr;
      actor->SetRect(row.rect);
      return actor->QueryInterface(IID_IQZActor, reinterpret_cast<void**>(out));
    }));
    producer_->SetFactory(QZFID_Actor, actors_->GetUnknown());
    if (c.header) actors_->AddRow(kNode, {11, 1, RECT{20, 40, 700, 90}, u"header"});
    std::map<std::u16string, std::u16string> costume{{u"scene-type", u"summary"}};
    if (c.body_attribute) costume[u"grid-body-rect"] = c.body_attribute;
    Costume(costume);
    // Must come before Create, which works out both rectangles from the act's.
    grid_act_->SetRect(c.act);
    auto grid = NewGrid();
    ASSERT_EQ(S_OK, CreateIn(grid.Get(), grid_act_.Get()));
    EXPECT_EQ(c.want_header, grid->m_rcHeader);
    EXPECT_EQ(c.want_body, grid->m_rcBody);
  }
}

TEST_F(GridCreateTest, GeneralSettingsAndTheSceneTypesBlankFilling) {
  struct Case {
    const char16_t* type;
    // "TrUe" and "true" switch holding on, so case does not matter. "yes", an empty value and an
    // unset one leave it off.
    const char16_t* hold;  // null: not set
    // The scene type has a say as well. A program listing fills by default and stops at "FALSE";
    // summary still fills with "no" or an empty value; other and banner do not fill even with
    // "true".
    const char16_t* fill;
    bool want_hold, want_fill;
  } cases[] = {
      {u"program_listing", u"TrUe", nullptr, true, true},
      {u"program_listing", u"yes", u"FALSE", false, false},
      {u"summary", u"", u"no", false, true},
      {u"summary", nullptr, u"", false, true},
      {u"other", u"true", u"true", true, false},
      {u"logo", nullptr, nullptr, false, false},
      {u"banner", nullptr, u"true", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
    // A new property manager for each round, so that a case with a null setting really finds it
    // unset and not left over from the round before.
    EXPECT_EQ(S_OK, TestPropertyManager::CreateObject(&properties_));
    producer_->SetPropertyManager(properties_.Get());
    // Null skips the call, while an empty string stores an empty value. Both occur in the table as
    // separate cases.
    if (c.hold) properties_->Set(u"grd_hold_scene_change", c.hold);
    if (c.fill) properties_->Set(u"grd_fill_blank_space", c.fill);
    properties_->Set(u"grd_page_pause", u"12");
    properties_->Set(u"gen_safe_text_area_top", u"40");
    properties_->Set(u"grd_no_query_timespan", u"15");
    Costume({{u"scene-type", c.type}, {u"config-key", u"eve"}});
    auto grid = NewGrid();
    ASSERT_EQ(S_OK, CreateIn(grid.Get(), grid_act_.Get()));
    EXPECT_EQ(c.want_hold, grid->m_boHoldSceneChange);
    EXPECT_EQ(c.want_fill, grid->m_boFillBlankSpace);
    EXPECT_EQ(12, grid->m_lPagePause);
    EXPECT_EQ(40, grid->m_lSafeTextAreaTop);
    EXPECT_EQ(15, grid->m_lNoQueryTimespan);
  }
}

// Each block stops Create at a different step and checks the error item as well as the result. The
// item is read right after the call it belongs to.
TEST_F(GridCreateTest, FailedStepsReturnTheirErrorAndLeaveNothingBehind) {
  StoryboardActor("logo", 12);
  {
    auto grid = NewGrid();
    EXPECT_EQ(E_INVALIDARG, grid->Create(nullptr, kNode, 1, nullptr, nullptr));
    EXPECT_EQ(u"pIQZParentAct", qz::testing::TakeThreadItem().Param(u"PARAM"));
    EXPECT_EQ(SS_None_e, grid->m_eStatus);
  }
  {
    qz::ComPtr<PlainAct> plain;
    ASSERT_EQ(S_OK, PlainAct::CreateObject(&plain));
    auto grid = NewGrid();
    EXPECT_EQ(E_NOINTERFACE, CreateIn(grid.Get(), plain.Get()));
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(static_cast<DWORD>(qz::kMsgQueryInterface), item.code);
    EXPECT_TRUE(Mentions(item, u"QI for Parent Act")) << Narrow(StepLines(item));
    EXPECT_EQ(SS_None_e, grid->m_eStatus);
    // CreateIn passed a name, so an empty one shows that the refused Create left none of its
    // arguments in the scene.
    EXPECT_TRUE(grid->m_wsName.empty());
  }
  {
    // No costume: logged, then the scene type is refused; the children made so far are destroyed.
    auto grid = NewGrid();
    // Remembers the log length, so that items[logged] below is the first record written by this
    // Create.
    const size_t logged = logger_.Items().size();
    // Two reports are expected. The missing costume goes to the log and Create carries on; the
    // invalid scene type it leads to is what fails the call and ends up in the thread's error
    // item.
    EXPECT_EQ(E_FAIL, CreateIn(grid.Get(), grid_act_.Get()));
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_TRUE(Mentions(item, u"m_eSceneType was not valid"));
    EXPECT_TRUE(Mentions(item, u"Unable to set configuration data"));
    auto items = logger_.Records();
    ASSERT_LT(logged, items.size());
    EXPECT_TRUE(Mentions(items[logged], u"Get Costume Failed"));
    EXPECT_EQ(SS_None_e, grid->m_eStatus);
    EXPECT_EQ("", Names(grid.Get()));
    // The log is shared by all blocks, so a single entry also shows that the two earlier refusals
    // came before any child was made.
    EXPECT_EQ("logo", log_->Of("Destroy"));
    EXPECT_TRUE(grid->m_wsPassword.empty());
    EXPECT_FALSE(grid->m_pIQZProducer);
  }
  {
    // No login for the grid.
    producer_->SetRegistryKey(u"SOFTWARE\\Test\\Elsewhere");
    Costume({{u"scene-type", u"summary"}});
    auto grid = NewGrid();
    EXPECT_TRUE(FAILED(CreateIn(grid.Get(), grid_act_.Get())));
    EXPECT_TRUE(Mentions(qz::testing::TakeThreadItem(), u"Get registry values in Grid Scene Create"));
    EXPECT_EQ(SS_None_e, grid->m_eStatus);
  }
}

TEST_F(GridCreateTest, DestroyIsQuietOnANewSceneAndMayBeRepeated) {
  auto grid = NewGrid();
  EXPECT_EQ(S_OK, grid->Destroy());
  // A second call on a scene that was never created must also succeed without a log record or
  // error information, since the fixture's destructor destroys each scene once more.
  EXPECT_EQ(S_OK, grid->Destroy());
  EXPECT_TRUE(logger_.Items().empty());
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());

  Costume({{u"scene-type", u"summary"}});
  StoryboardActor("logo", 12);
  auto created = NewGrid();
  ASSERT_EQ(S_OK, CreateIn(created.Get(), grid_act_.Get()));
  const size_t before = logger_.Items().size();  // the missing configuration key
  EXPECT_EQ(S_OK, created->Destroy());
  EXPECT_EQ(SS_None_e, created->m_eStatus);
  EXPECT_EQ("", Names(created.Get()));
  EXPECT_EQ("logo", log_->Of("Destroy"));
  EXPECT_FALSE(created->m_pIQZParentAct);
  EXPECT_FALSE(created->m_pIQZMetricGraphic);
  const auto items = logger_.Records();
  // No record may follow the ones counted before Destroy. The loop reports the text of each extra
  // one, which says more than a differing count.
  for (size_t i = before; i < items.size(); ++i) ADD_FAILURE() << Narrow(StepLines(items[i]));
}

// Calls methods the scene does not support and checks that each error names the scene's class, the
// interface the method belongs to and the method itself.
TEST_F(GridCreateTest, RefusedCallsFailAsMethodsOfTheirOwnInterface) {
  auto grid = NewGrid();
  // The resize calls go through this interface pointer, as an actor's would, while the stage calls
  // go through the scene class.
  IQZActorResizeSite* site = grid.Get();
  LONG limit = 7;
  const struct {
    const char16_t* method;
    const IID& iid;
    std::function<HRESULT()> call;
  } cases[] = {
      {u"OnStage", IID_IQZScene, [&] { return grid->OnStage(); }},
      {u"OffStage", IID_IQZScene, [&] { return grid->OffStage(); }},
      {u"GetActorLeftResizeLimit", IID_IQZActorResizeSite,
       [&] { return site->GetActorLeftResizeLimit(nullptr, 0, &limit); }},
      {u"ResizeActorBottom", IID_IQZActorResizeSite, [&] { return site->ResizeActorBottom(nullptr, 0, 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.method));
    EXPECT_EQ(E_NOTIMPL, c.call());
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(E_NOTIMPL, item.hr);
    EXPECT_EQ(qz::kMsgNotImplemented, item.code);
    // Exactly one context: the refusal is recorded once and no outer step adds to it.
    ASSERT_EQ(1u, item.contexts.size());
    EXPECT_EQ(CLSID_QZGridScene, item.contexts[0].clsid);
    EXPECT_EQ(c.iid, item.contexts[0].iid);
    EXPECT_EQ(std::u16string(c.method), item.contexts[0].function);
  }
  // The refused limit query must leave the caller's variable alone, so it still has its starting
  // value.
  EXPECT_EQ(7, limit);
}

// ---- the child list ----------------------------------------------------------------------------------------------

class GridChildrenTest : public GridTest {
 protected:
  qz::ComPtr<ScriptedActor> Actor(const std::string& name, LONG instance, unsigned roles = scenetest::kPlain,
                                  LONG sequence = 1) {
    qz::ComPtr<ScriptedActor> actor;
    EXPECT_EQ(S_OK, ScriptedActor::CreateObject(&actor, name, sequence, roles, log_));
    // This is the id by which AddActor finds the child to replace.
    actor->SetInstance(instance);
    actor->SetRect(RECT{0, 100, 200, 150});
    return actor;
  }
  static std::string Names(CoQZGridScene* grid) {
    return ChildNames(grid);
  }
};

TEST_F(GridChildrenTest, AddingReplacesBySameIdAndKeepsOneClockAndOneGridActor) {
  using scenetest::kClockRole;
  using scenetest::kGridActorRole;
  struct Case {
    const char* what;
    // Name, instance id and roles, added in this order. "a2" has the id of "a", so it drives "a"
    // out and goes behind "b". "c2" has id 3 and "c1" id 1, so there the clock role alone decides.
    std::vector<std::tuple<std::string, LONG, unsigned>> adds;
    std::string children;
    std::string destroyed;
  } cases[] = {
      {"same id replaces and moves to the end", {{"a", 1, 0}, {"b", 2, 0}, {"a2", 1, 0}}, "b a2", "a"},
      {"a second clock replaces the first", {{"c1", 1, kClockRole}, {"x", 2, 0}, {"c2", 3, kClockRole}}, "x c2", "c1"},
      {"a second grid actor replaces the first",
       {{"g1", 1, kGridActorRole}, {"g2", 2, kGridActorRole}}, "g2", "g1"},
      {"a clock and a grid actor live side by side", {{"c", 1, kClockRole}, {"g", 2, kGridActorRole}}, "c g", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log outlives each round's scene, so it is emptied to keep one case's entries out of the
    // next.
    log_->Clear();
    auto grid = MakeGrid();
    for (const auto& [name, id, roles] : c.adds) EXPECT_EQ(S_OK, grid->AddActor(Actor(name, id, roles)));
    EXPECT_EQ(c.children, Names(grid.Get()));
    // Checked before DestroyActors, so that the log holds only the actors driven out by a
    // replacement.
    EXPECT_EQ(c.destroyed, log_->Of("Destroy"));
    grid->DestroyActors();
  }
}

TEST_F(GridChildrenTest, AddedActorsAreFiledOnlyOnceTheBuildIsInitialised) {
  auto grid = MakeGrid();
  grid->m_eStatus = SS_Created_e;
  EXPECT_EQ(S_OK, grid->AddActor(Actor("early", 1)));
  // In the created state the actor joins the child list but no build list. It is not filed later
  // either: the body list below has one entry after "late" is added.
  EXPECT_TRUE(grid->m_vecBodyActors.empty());
  grid->m_eStatus = SS_Initialized_e;
  auto late = Actor("late", 2);
  EXPECT_EQ(S_OK, grid->AddActor(late));
  ASSERT_EQ(1u, grid->m_vecBodyActors.size());
  EXPECT_EQ(static_cast<IQZActor*>(late.Get()), grid->m_vecBodyActors[0].Get());
  // Its replacement leaves the lists with the old one.
  auto again = Actor("again", 2);
  EXPECT_EQ(S_OK, grid->AddActor(again));
  ASSERT_EQ(1u, grid->m_vecBodyActors.size());
  EXPECT_EQ(static_cast<IQZActor*>(again.Get()), grid->m_vecBodyActors[0].Get());
  EXPECT_EQ("early again", Names(grid.Get()));

  EXPECT_EQ(E_INVALIDARG, grid->AddActor(nullptr));
  EXPECT_EQ(u"pIQZActor", qz::testing::TakeThreadItem().Param(u"PARAM"));
  grid->DestroyActors();
}

TEST_F(GridChildrenTest, TheReloadDestroysWhatIsAlreadyThere) {
  auto grid = MakeGrid();
  grid->m_eStatus = SS_DataAvailable_e;
  auto kept = Actor("kept", 5);
  // Goes straight to the container and so past the scene's filing. That is why the body list can
  // still be empty at the end, although the status would allow filing.
  ASSERT_EQ(S_OK, grid->QZActorContainerImpl::AddActor(kept));
  // Initial load without replace: the factory's duplicate is destroyed, nothing is filed.
  auto duplicate = Actor("duplicate", 5);
  EXPECT_EQ(S_OK, grid->InternalAddActor(duplicate, true, false));
  auto fresh = Actor("fresh", 6);
  EXPECT_EQ(S_OK, grid->InternalAddActor(fresh, true, false));
  EXPECT_EQ("kept fresh", Names(grid.Get()));
  EXPECT_EQ("duplicate", log_->Of("Destroy"));
  // Neither actor is filed although data is available, because the initial-load flag takes
  // precedence over the status.
  EXPECT_TRUE(grid->m_vecBodyActors.empty());
  grid->DestroyActors();
}

TEST_F(GridChildrenTest, MuppetsLeaveForTheNextStage) {
  auto from = MakeGrid();
  auto to = MakeGrid();
  from->m_eStatus = SS_DataAvailable_e;
  auto muppet = Actor("muppet", 1, scenetest::kMuppetRole);
  auto shy = Actor("shy", 2, scenetest::kMuppetRole);
  // This actor has the muppet role but answers S_FALSE when asked, so the role alone is not enough
  // and it stays behind.
  shy->SetMuppetAnswer(S_FALSE);
  auto plain = Actor("plain", 3);
  for (auto* a : {muppet.Get(), shy.Get(), plain.Get()}) ASSERT_EQ(S_OK, from->AddActor(a));
  // All three start in the body list, so the later count of 2 shows that a transfer also takes the
  // muppet out of there.
  ASSERT_EQ(3u, from->m_vecBodyActors.size());

  // A scene without muppets hands over nothing.
  EXPECT_EQ(S_OK, to->TransferMuppets(from.Get()));
  EXPECT_EQ("", Names(to.Get()));

  EXPECT_EQ(S_OK, from->TransferMuppets(to.Get()));
  EXPECT_EQ("shy plain", Names(from.Get()));
  EXPECT_EQ("muppet", Names(to.Get()));
  EXPECT_EQ(2u, from->m_vecBodyActors.size());
  for (const auto& a : from->m_vecBodyActors) EXPECT_NE(static_cast<IQZActor*>(muppet.Get()), a.Get());
  // The muppet is moved, not destroyed and made again.
  EXPECT_EQ("", log_->Of("Destroy"));
  // The scene class has several interface bases, so the cast goes through IQZScene to pick one
  // IUnknown. The muppet must now name the new scene as its parent.
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IQZScene*>(to.Get())), muppet->parent_scene());

  // A null destination gives E_POINTER, whereas a null actor passed to AddActor gives
  // E_INVALIDARG.
  EXPECT_EQ(E_POINTER, from->TransferMuppets(nullptr));
  EXPECT_EQ(u"pIQZMSDestination", qz::testing::TakeThreadItem().Param(u"PARAM"));
  from->DestroyActors();
  to->DestroyActors();
}

TEST_F(GridChildrenTest, StoryboardToolsSeeTheFiveCostumeAttributes) {
  auto grid = MakeGrid();
  // Name, type, default and the valid values joined by spaces. The comparison is exact, so the
  // order of attributes and of values counts too.
  const std::vector<std::tuple<std::u16string, tagQZAttributeType, std::u16string, std::u16string>> want = {
      {u"config-key", AT_String_e, u"", u""},
      {u"scene-type", AT_Single_Enum_e, u"summary", u"none program_listing summary other logo banner"},
      {u"min-text-lines", AT_Single_Enum_e, u"2", u"1 2"},
      {u"grid-body-rect", AT_Rect_e, u"0 0 0 0", u""},
      {u"scene-header", AT_Single_Enum_e, u"auto", u"single auto"},
  };
  // The second round asks again after the first has freed its descriptions, which would show up if
  // the scene had lent out its own strings.
  for (int round = 0; round < 2; ++round) {
    qz::ComPtr<IQZEnumAttributes> attributes;
    ASSERT_EQ(S_OK, grid->EnumAttributes(&attributes));
    std::vector<std::tuple<std::u16string, tagQZAttributeType, std::u16string, std::u16string>> got;
    // One slot more than the five expected, so an extra attribute would be fetched and make the
    // comparison fail.
    tagQZAttributeDescription d[6]{};
    ULONG fetched = 0;
    // The result is not checked, since asking for six when there are five is not a full fetch. The
    // count in fetched drives the loop and the freeing.
    attributes->Next(6, d, &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
      std::u16string valid;
      for (LONG v = 0; v < d[i].lValidValueCount; ++v) {
        valid += (valid.empty() ? u"" : u" ") + std::u16string(d[i].bstrValidValues[v] ? d[i].bstrValidValues[v] : u"");
      }
      got.emplace_back(d[i].bstrName ? d[i].bstrName : u"", d[i].eType,
                       d[i].bstrDefaultValue ? d[i].bstrDefaultValue : u"", valid);
    }
    // The texts were copied into got beforehand, so the comparison does not touch freed strings.
    attributes->FreeElems(fetched, d);
    EXPECT_EQ(want, got) << "round " << round;
  }
  EXPECT_EQ(E_POINTER, grid->EnumAttributes(nullptr));
  qz::testing::TakeThreadItem();
}

}  // namespace
}  // namespace qz::testing
