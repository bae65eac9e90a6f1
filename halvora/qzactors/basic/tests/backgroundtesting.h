// The background tests' surroundings: a scene whose act's producer holds a property manager with the media
// path, and a new background object.
#pragma once

#include "proptesting.h"
#include "halvora/testing/rects.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "halvora/testing/testscene.h"

#include <map>

namespace proptest {

struct SceneWithMedia {
  explicit SceneWithMedia(const char16_t* mediaPath) {
    EXPECT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act, nullptr, nullptr));
    EXPECT_EQ(S_OK, qz::testing::TestScene::CreateObject(&scene, act->GetUnknown()));
    EXPECT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer));
    EXPECT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties));
    if (mediaPath) properties->Set(u"umi_locpath", mediaPath);
    producer->SetPropertyManager(properties.Get());
    act->SetProducer(producer->GetUnknown());
  }
  IQZScene* Scene() const { return static_cast<IQZScene*>(scene.Get()); }

  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestScene> scene;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
};

// A background dressed from the attributes (no prefix).
inline qz::ComPtr<IQZPBackground> Dressed(std::map<std::u16string, std::u16string> attributes) {
  auto b = Make<IQZPBackground>(CLSID_QZPBackground);
  EXPECT_EQ(S_OK, b->SetCostume(Costume(std::move(attributes)).Get(), nullptr));
  return b;
}

}  // namespace proptest

