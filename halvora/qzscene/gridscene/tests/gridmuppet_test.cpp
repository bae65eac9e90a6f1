// A muppet's trip from a generic scene through a grid scene to the next generic scene, as the acts hand their
// muppets on: each stage adopts it (its container and the muppet's parent scene), and the stage it leaves keeps
// nothing of it.
#include "coqzgridscene.h"
#include "scenefixture.h"

namespace scenetest {
namespace {

constexpr LONG kFirst = 20;
constexpr LONG kLast = 30;

class MuppetTripTest : public SceneTest {
 protected:
  static qz::ComPtr<IQZMuppetStage> Stage(IUnknown* scene) {
    qz::ComPtr<IQZMuppetStage> stage;
    EXPECT_EQ(S_OK, scene->QueryInterface(IID_IQZMuppetStage, stage.ReleaseAndGetVoidAddress()));
    return stage;
  }
  static qz::ComPtr<IUnknown> Identity(IUnknown* object) {
    qz::ComPtr<IUnknown> identity;
    if (object) object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress());
    return identity;
  }
};

TEST_F(MuppetTripTest, GenericToGridToGeneric) {
  AddActor(kFirst, "clock", 9, kMuppetRole, 77, RECT{600, 420, 700, 460});
  AddActor(kFirst, "text", 1);
  AddActor(kLast, "title", 1);
  auto first = CreatedScene(kFirst);
  auto last = CreatedScene(kLast);
  qz::ComPtr<CoQZGridScene> grid;
  ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
  QZGridSceneTestSetup setup;
  setup.name = u"Evening";
  setup.instance_id = 25;
  setup.header = RECT{0, 40, 720, 90};
  setup.body = RECT{0, 90, 720, 450};
  grid->InitializeForTest(setup);
  grid->m_eStatus = SS_DataAvailable_e;  // the grid files what it adopts
  qz::ComPtr<IQZScene> grid_scene;
  ASSERT_EQ(S_OK, grid->QueryInterface(IID_IQZScene, grid_scene.ReleaseAndGetVoidAddress()));

  ASSERT_EQ(S_OK, Stage(first)->TransferMuppets(Stage(grid_scene)));
  EXPECT_EQ("text", Names(first));
  EXPECT_EQ("clock", Names(grid_scene));
  EXPECT_EQ(Identity(grid_scene), Identity(Actor("clock")->parent_scene()));
  ASSERT_EQ(1u, grid->m_vecBodyActors.size());
  EXPECT_EQ(static_cast<IQZActor*>(Actor("clock")), grid->m_vecBodyActors[0].Get());

  ASSERT_EQ(S_OK, grid->TransferMuppets(Stage(last)));
  EXPECT_EQ("", Names(grid_scene));
  EXPECT_TRUE(grid->m_vecBodyActors.empty());
  const std::string on_last = Names(last);
  EXPECT_NE(std::string::npos, on_last.find("clock")) << on_last;
  EXPECT_NE(std::string::npos, on_last.find("title")) << on_last;
  EXPECT_EQ(Identity(last), Identity(Actor("clock")->parent_scene()));
  // Nothing was destroyed on the way.
  EXPECT_EQ("", log_->Of("Destroy"));
  EXPECT_EQ(S_OK, grid->Destroy());
  EXPECT_EQ("", log_->Of("Destroy"));
}

}  // namespace
}  // namespace scenetest
