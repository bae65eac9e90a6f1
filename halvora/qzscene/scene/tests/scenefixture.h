// The generic scene's test bench: an act with a take and a producer whose costume and actor factories hand out
// the costumes and scripted actors a test describes per storyboard node, the process logger's stand-in, and
// scenes made through the class factory.
#pragma once

#include "com/activation.h"
#include "idl/halvora.h"
#include "scriptedactor.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testtake.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scenetest {

using qz::testing::TestAct;
using qz::testing::TestActorFactory;
using qz::testing::TestCostume;
using qz::testing::TestCostumeFactory;
using qz::testing::TestProducer;
using qz::testing::TestTake;

inline constexpr RECT kActRect{0, 0, 720, 480};

class SceneTest : public ::testing::Test {
 protected:
  SceneTest() {
    EXPECT_EQ(S_OK, TestTake::CreateObject(&take_, 1, 1));
    EXPECT_EQ(S_OK, TestAct::CreateObject(&act_, take_.Get(), nullptr));
    act_->SetRect(kActRect);
    EXPECT_EQ(S_OK, TestProducer::CreateObject(&producer_));
    EXPECT_EQ(S_OK, TestCostumeFactory::CreateObject(&costumes_));
    EXPECT_EQ(S_OK, TestActorFactory::CreateObject(&actors_, [this](const TestActorFactory::Row& row, IQZActor** out) {
      const std::string name(row.name.begin(), row.name.end());
      qz::ComPtr<ScriptedActor> actor;
      HRESULT hr = ScriptedActor::CreateObject(&actor, name, row.sequence, roles_[name], log_);
      if (FAILED(hr)) return hr;
      made_[name] = actor;
      return actor->QueryInterface(IID_IQZActor, reinterpret_cast<void**>(out));
    }));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    producer_->SetFactory(QZFID_Actor, actors_->GetUnknown());
    act_->SetProducer(producer_->GetUnknown());
  }

  // An actor of storyboard node `node` (the scene's instance id), made when a scene of that node is created.
  void AddActor(LONG node, const std::string& name, LONG sequence, unsigned roles = kPlain, LONG instance = 0,
                RECT rect = {}) {
    roles_[name] = roles;
    actors_->AddRow(node, {instance, sequence, rect, std::u16string(name.begin(), name.end())});
  }
  ScriptedActor* Actor(const std::string& name) { return made_.at(name).Get(); }

  // A new scene; the test bench destroys it at the end, as its act would (its actors hold it).
  qz::ComPtr<IQZScene2> NewScene() {
    qz::ComPtr<IQZScene2> scene;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZScene, &scene, CLSCTX_INPROC_SERVER));
    scenes_.push_back(scene);
    return scene;
  }

  void TearDown() override {
    for (auto& scene : scenes_) scene->Destroy();
    scenes_.clear();
    made_.clear();
  }
  // A scene of node `node`, created on the act.
  qz::ComPtr<IQZScene2> CreatedScene(LONG node) {
    qz::ComPtr<IQZScene2> scene = NewScene();
    EXPECT_EQ(S_OK, scene->Create(act_.Get(), node, 1, const_cast<LPWSTR>(u"scene"), nullptr));
    return scene;
  }

  // The names of the scene's actors in container order.
  static std::string Names(IQZScene* scene) {
    qz::ComPtr<IQZActorContainer> container;
    scene->QueryInterface(IID_IQZActorContainer, container.ReleaseAndGetVoidAddress());
    qz::ComPtr<IQZEnumActors> all;
    container->EnumActors(&all);
    std::string names;
    for (;;) {
      IQZActor* actor = nullptr;
      ULONG fetched = 0;
      if (all->Next(1, &actor, &fetched) != S_OK) break;
      names += (names.empty() ? "" : " ") + static_cast<ScriptedActor*>(actor)->name();
      actor->Release();
    }
    return names;
  }

  qz::testing::ScopedFakeLogger logger_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  qz::ComPtr<TestTake> take_;
  qz::ComPtr<TestAct> act_;
  qz::ComPtr<TestProducer> producer_;
  qz::ComPtr<TestCostumeFactory> costumes_;
  qz::ComPtr<TestActorFactory> actors_;
  std::map<std::string, unsigned> roles_;
  std::map<std::string, qz::ComPtr<ScriptedActor>> made_;
  std::vector<qz::ComPtr<IQZScene2>> scenes_;
};

}  // namespace scenetest
