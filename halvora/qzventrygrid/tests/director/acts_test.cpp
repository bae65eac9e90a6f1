// The grid's first take: the act's rectangles from the storyboard's act factory, the scenes from the scene
// factory (sorted, typed, told the mode, entered in the scene map), the costume's background, the green room;
// and what a take that the storyboard does not know, or a storyboard without scenes, leaves behind.
#include "halvora/testing/rects.h"
#include "gridfixture.h"

#include "base/paths.h"
#include "testing/sandbox.h"
#include "halvora/testing/testcostume.h"

#include <filesystem>

namespace {

using namespace qz::testing;
using qz::testing::TestGridScene;

// Adds to GridTest what these tests share: making a scene with a chosen id, sequence and type, and
// reading the id back through the grid's scene interface.
class ActsTest : public GridTest {
 protected:
  // Uses EXPECT_EQ because gtest's ASSERT macros need a function returning void. The identity and
  // rectangles are set here, before the scene is handed to the scene factory.
  qz::ComPtr<TestGridScene> Scene(LONG id, LONG sequence, tagQZSceneType type) {
    qz::ComPtr<TestGridScene> scene;
    EXPECT_EQ(S_OK, TestGridScene::CreateObject(&scene, nullptr));
    scene->SetIdentity(id, sequence, type);
    scene->SetRects(kDefaultHeader, kDefaultBody);
    return scene;
  }
  // The id starts at -1, so a GetInstanceID that writes nothing yields a value that none of the
  // expected orders contains.
  static LONG InstanceOf(IQZGridScene* scene) {
    LONG id = -1;
    scene->GetInstanceID(&id);
    return id;
  }
};

TEST_F(ActsTest, TheFirstTakeBuildsTheActFromTheStoryboard) {
  // Factory order 3, 1, none, 2, and a second scene under id 901: sorted by sequence, the untyped scene
  // destroyed, the repeated id kept out of the map.
  auto s3 = Scene(903, 3, ST_Summary_e), s1 = Scene(901, 1, ST_ProgramListing_e), none = Scene(904, 0, ST_None_e),
       s2 = Scene(902, 2, ST_Other_e), again = Scene(901, 4, ST_Logo_e);
  // The scenes are filed under 1207, the act's instance id, not under the act id 12 that the take
  // carries.
  scene_factory_->Set(1207, {s3->GetUnknown(), s1->GetUnknown(), none->GetUnknown(), s2->GetUnknown(),
                             again->GetUnknown()});
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  CoQZVentryGrid* g = Impl(grid.Get());

  EXPECT_EQ(1207, g->ActInstanceID());
  RECT rc{};
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetRect(&rc));
  EXPECT_EQ(kActRect, rc);
  EXPECT_EQ(kActRect, g->GridRect()) << "no resize yet: the grid stands on the act";
  EXPECT_EQ((RECT{0, 0, 720, 300}), g->ShownRect()) << "shown: the screen above the act";
  LONG id = 0;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&id));
  EXPECT_EQ(12, id);

  EXPECT_EQ(std::vector<LONG>{1207}, scene_factory_->Requests());
  EXPECT_TRUE(scene_factory_->LastParentWasAct()) << "grid scenes of the grid as their act";
  std::vector<LONG> order;
  for (auto& s : g->GridScenes()) order.push_back(InstanceOf(s.Get()));
  // Sequences 1, 2, 3 and 4 give ids 901, 902, 903 and again 901: the repeated id still has its
  // place in the scene list. Scene 904 with sequence 0 would have stood first had it been kept.
  EXPECT_EQ((std::vector<LONG>{901, 902, 903, 901}), order);
  // The test's own reference keeps the scene object alive, so its counter can still be read after
  // the grid has dropped it.
  EXPECT_EQ(1, none->Destroys()) << "a scene without a type is destroyed";
  for (auto* s : {s1.Get(), s2.Get(), s3.Get(), again.Get()}) {
    EXPECT_EQ(1, s->Paging()) << "the take pages (its paging value is 0 but the stage cannot scroll)";
    EXPECT_EQ(0, s->Destroys());
  }
  EXPECT_EQ(0, g->CachedPaging(12)) << "the take's own paging value is cached for its act";
  EXPECT_EQ(1u, green_room_->Queued());
  EXPECT_EQ(0xFF00E600u, g->BackgroundColor()) << "no costume: the default background";
  EXPECT_FALSE(g->StaticBackground());

  // Destroy destroys the scenes (they hold the grid as their act).
  EXPECT_EQ(S_OK, grid->Destroy());
  for (auto* s : {s1.Get(), s2.Get(), s3.Get()}) EXPECT_EQ(1, s->Destroys());
  // This scene shares its id with s1 and is not in the map, so a teardown that went by the map
  // alone would leave its count at 0.
  EXPECT_EQ(1, again->Destroys());
}

// Each case fails a first take, then repeats the take on the same grid once the factories are put
// right.
TEST_F(ActsTest, AFailedFirstTakeIsRepeatedByTheNextTake) {
  struct Case {
    const char* what;
    std::vector<tagQZSceneType> types;  // empty: the factory hands out no enumerator
    const char16_t* description;
  };
  const Case cases[] = {
      {"no enumerator", {}, u"Scene Factory returned no scenes."},
      {"only untyped scenes",
       {ST_None_e, ST_None_e},
       u"No scenes had a type. All were destroyed OR there were no scenes to begin with."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two views of the same scenes: the typed pointers read the Destroys counters later, the
    // IUnknown ones are what the factory takes.
    std::vector<qz::ComPtr<TestGridScene>> made;
    std::vector<qz::ComPtr<IUnknown>> given;
    LONG n = 0;
    for (auto type : c.types) {
      made.push_back(Scene(950 + n, n, type));
      given.push_back(made.back()->GetUnknown());
      ++n;
    }
    if (c.types.empty()) {
      act_factory_->Add(12, 1300, kActRect);  // an act instance the scene factory knows nothing of
    } else {
      act_factory_->Add(12, 1207, kActRect);
      // Replaces whatever scenes 1207 had, including the default scene that the previous case's
      // mending step put there.
      scene_factory_->Set(1207, given);
    }
    auto grid = CreatedGrid();
    ASSERT_TRUE(grid);
    const HRESULT hr = grid->ProcessTake(Take(12, 0, -1).Get());
    EXPECT_EQ(static_cast<HRESULT>(0xC0040202), hr);
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000204Du, item.code);
    // Both cases give the same HRESULT and item code, so only the context description tells one
    // failure from the other. A match in any context will do, wherever it stands in the item.
    bool described = false;
    for (const auto& ctx : item.contexts) described = described || ctx.description == c.description;
    EXPECT_TRUE(described);
    for (auto& s : made) EXPECT_EQ(1, s->Destroys());
    EXPECT_EQ(0u, green_room_->Queued()) << "not queued before the act is whole";

    // The storyboard mended, the next take builds the act from the start.
    act_factory_->Add(12, 1207, kActRect);
    scene_factory_->Set(1207, {default_scene_->GetUnknown()});
    // Uses the same grid, not a fresh one, to show that the failed take left nothing behind that
    // stops a rebuild. One scene and one queued entry afterwards mean that nothing of the first
    // attempt was added to the second.
    ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    EXPECT_EQ(1u, Impl(grid.Get())->GridScenes().size());
    EXPECT_EQ(1u, green_room_->Queued());
    EXPECT_EQ(S_OK, grid->Destroy());
    // The green room outlives the loop's grids; the entry queued by the mended take would break
    // the next case's expectation of 0.
    green_room_->Clear();
  }
}

TEST_F(ActsTest, AnActTheStoryboardDoesNotKnowWithoutAScreenplayRowBecomesActMinusOne) {
  act_factory_->Add(-1, 1207, kActRect);  // the default act of this storyboard
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  auto take = Take(77, 0, -1);
  qz::testing::ScopedFakeLogger log;
  ASSERT_EQ(S_OK, grid->ProcessTake(take.Get()));
  // The take's own act is asked for first and -1 only after it, once each.
  EXPECT_EQ((std::vector<LONG>{77, -1}), act_factory_->Asked());
  // Starting at 0 keeps an output that was never written from passing, as the expected values are
  // -1, 99 and -1.
  LONG act = 0, priority = 0, duration = 0;
  take->GetActID(&act);
  take->GetPriority(&priority);
  take->GetDuration(&duration);
  // The grid rewrites the caller's own take object, so the fallback shows in the take passed in
  // and not just inside the grid.
  EXPECT_EQ(-1, act);
  EXPECT_EQ(99, priority);
  EXPECT_EQ(-1, duration);
  EXPECT_EQ(1207, Impl(grid.Get())->ActInstanceID());
}

TEST_F(ActsTest, AnActNeitherTakeNorDefaultKnowsIsWarnedAndKeepsItsRectangle) {
  qz::ComPtr<ActFactoryDouble> empty;
  ASSERT_EQ(S_OK, ActFactoryDouble::CreateObject(&empty));
  // Swapped in before the grid is created, so this grid can't have picked up the fixture's filled
  // act factory.
  producer_->factories_[QZFID_Act] = empty->GetUnknown();
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  qz::testing::ScopedFakeLogger log;
  EXPECT_TRUE(FAILED(grid->ProcessTake(Take(55, 0, -1).Get()))) << "act -1 has no scenes";
  EXPECT_EQ((std::vector<LONG>{55, -1}), empty->Asked());
  bool warned = false;
  for (const auto& l : ReadLog(log)) {
    if (l.code == 0xC000206Fu && l.Says(u"Failed to get act info for default act id")) {
      warned = true;
      // The warning names the fallback act -1, not the 55 that the take asked for.
      EXPECT_EQ(u"-1", l.Param(u"Act ID"));
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ((RECT{0, 0, 0, 0}), Impl(grid.Get())->ActRect()) << "the rectangle it had (none)";
  EXPECT_EQ(0u, green_room_->Queued());
}

TEST_F(ActsTest, TheCostumeGivesTheBackgroundAndOnlyImagesInsideTheMediaDirectory) {
  namespace fs = std::filesystem;
  const std::string root = qz::testing::SandboxDir() + "/grid-drive-d";
  fs::create_directories(root + "/media");
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root + "\"\n");
  properties_->Set(u"umi_locpath", u"D:\\media\\");
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    DWORD color;
    bool warned;
  };
  // Numbers are decimal red, green, blue and an optional alpha, which goes into the top byte: 10
  // 20 30 gives 0A 14 1E under a full FF, and 1 2 3 128 gives 80 01 02 03. Two numbers are too few
  // and leave the default colour.
  const Case cases[] = {
      {"colour of three numbers", {{u"background-color", u"10 20 30"}}, 0xFF0A141Eu, false},
      {"colour with alpha", {{u"background-color", u"1 2 3 128"}}, 0x80010203u, false},
      {"too few numbers", {{u"background-color", u"1 2"}}, 0xFF00E600u, false},
      {"a name leaving the media directory",
       {{u"static-background-image", u"\"..\\..\\etc\\passwd\""}},
       0xFF00E600u,
       true},
      {"an empty name", {{u"static-background-image", u"  "}}, 0xFF00E600u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<qz::testing::TestCostume> costume;
    ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&costume));
    for (const auto& [name, value] : c.attributes) costume->Set(name, value);
    // Filed under the act's instance id, like the scenes; each case registers its own costume
    // before its grid takes the act.
    costume_factory_->Add(1207, costume->GetUnknown());
    auto grid = CreatedGrid();
    ASSERT_TRUE(grid);
    qz::testing::ScopedFakeLogger log;
    ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    CoQZVentryGrid* g = Impl(grid.Get());
    EXPECT_EQ(c.color, g->BackgroundColor());
    // Holds for every case: the refused name and the blank one both leave the grid without an
    // image, but only the refused one is logged.
    EXPECT_FALSE(g->StaticBackground());
    bool warned = false;
    for (const auto& l : ReadLog(log)) {
      if (l.Says(u"Static background image outside the media directory")) {
        warned = true;
        // The logged name has lost the quotes that surround it in the costume's attribute.
        EXPECT_EQ(u"..\\..\\etc\\passwd", l.Param(u"static-background-image"));
      }
    }
    EXPECT_EQ(c.warned, warned);
    EXPECT_EQ(S_OK, grid->Destroy());
  }
  fs::remove_all(root);
}

}  // namespace
