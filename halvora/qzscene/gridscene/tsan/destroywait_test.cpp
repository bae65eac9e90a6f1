// A grid scene's Destroy on another thread while the build thread is inside a set: Destroy waits until the set
// is complete, then takes everything down; the build never sees its actors go from under it.
#include "coqzgridscene.h"
#include "scriptedactor.h"
#include "testing/fakelogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(GridSceneDestroy, WaitsForTheSetBeingBuilt) {
  qz::testing::ScopedFakeLogger logger;
  auto log = std::make_shared<scenetest::CallLog>();
  qz::ComPtr<CoQZGridScene> grid;
  ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
  QZGridSceneTestSetup setup;
  setup.type = ST_Other_e;
  setup.name = u"Picture";
  setup.instance_id = 3;
  setup.header = RECT{0, 0, 0, 0};
  setup.body = RECT{0, 0, 720, 480};
  setup.paging = true;
  grid->InitializeForTest(setup);
  grid->m_eStatus = SS_DataAvailable_e;

  // The picture's one actor: its Build tells the test it has begun and waits to be let go.
  qz::ComPtr<scenetest::ScriptedActor> picture;
  ASSERT_EQ(S_OK, scenetest::ScriptedActor::CreateObject(&picture, "picture", 1, scenetest::kPlain, log));
  picture->SetRect(RECT{0, 100, 200, 150});
  std::promise<void> building, release;
  std::shared_future<void> released = release.get_future().share();
  picture->OnBuild([&] {
    building.set_value();
    released.wait();
  });
  ASSERT_EQ(S_OK, grid->QZActorContainerImpl::AddActor(picture.Get()));
  ASSERT_EQ(S_OK, grid->SeparateActors());

  HRESULT built = E_UNEXPECTED;
  std::thread builder([&] {
    tagQZSceneRefreshInfo info{4, 4, 0};
    built = grid->BuildSceneSet(&info);
  });
  building.get_future().wait();

  std::atomic<bool> destroyed{false};
  std::promise<void> destroying;
  std::thread destroyer([&] {
    destroying.set_value();
    EXPECT_EQ(S_OK, grid->Destroy());
    destroyed = true;
  });
  destroying.get_future().wait();
  // While the set is being built, Destroy has not returned.
  std::this_thread::yield();
  EXPECT_FALSE(destroyed.load());
  release.set_value();
  builder.join();
  destroyer.join();

  // The page was recorded with its picture built, then Destroy took the picture down.
  EXPECT_EQ(S_OK, built);
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(1u, grid->m_mapPromoTimes.size());
  EXPECT_TRUE(grid->m_vecBodyActors.empty());
  EXPECT_EQ("picture", log->Of("Build"));
  EXPECT_EQ("picture", log->Of("Destroy"));
}

}  // namespace
