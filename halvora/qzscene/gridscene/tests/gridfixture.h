// Grid scenes for tests: made directly and set up through the test initialiser, with times written as
// calendar values (UTC).
#pragma once

#include "coqzgridscene.h"
#include "scriptedactor.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <memory>

namespace gridtest {

// A UTC date-time of 2026-03-d h:m:s.ms.
inline CQZDateTime At(WORD day, WORD hour, WORD minute, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return CQZDateTime(st);
}

class GridTest : public ::testing::Test {
 protected:
  qz::ComPtr<CoQZGridScene> MakeGrid(QZGridSceneTestSetup setup = {}) {
    qz::ComPtr<CoQZGridScene> grid;
    EXPECT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
    if (setup.name.empty()) setup.name = u"Evening";
    if (setup.instance_id == 0) setup.instance_id = 42;
    if (setup.body.right == 0) setup.body = RECT{0, 90, 720, 450};
    if (setup.header.right == 0) setup.header = RECT{0, 40, 720, 90};
    grid->InitializeForTest(setup);
    return grid;
  }
  // A scripted child added to the grid's container directly (the grid's own AddActor belongs to the builder).
  qz::ComPtr<scenetest::ScriptedActor> Child(CoQZGridScene* grid, const std::string& name, LONG sequence,
                                             unsigned roles = scenetest::kPlain) {
    qz::ComPtr<scenetest::ScriptedActor> actor;
    EXPECT_EQ(S_OK, scenetest::ScriptedActor::CreateObject(&actor, name, sequence, roles, log_));
    EXPECT_EQ(S_OK, grid->QZActorContainerImpl::AddActor(actor.Get()));
    return actor;
  }

  qztest::ScopedFakeLogger logger_;
  std::shared_ptr<scenetest::CallLog> log_ = std::make_shared<scenetest::CallLog>();
};

}  // namespace gridtest
