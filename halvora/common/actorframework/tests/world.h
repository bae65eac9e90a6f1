// The surroundings of an actor under test: an act (stage rectangle, producer), a scene of that act, a producer
// with a costume factory and an actor factory, and a background object double published as QZPBackground for
// the life of the world. The background has fixed layers on every side (margin, border, padding) and records
// what reaches it.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "halvora/testing/testactors.h"
#include "halvora/testing/rects.h"
#include "testing/fakelogger.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testscene.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline void PrintTo(const POINT& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace qz::testing {

// The time the tests pass to an actor that does not look at it.
inline constexpr FILETIME kT{};
// A surface pointer the tests' actors pass on but never draw through themselves.
inline IQZGraphic* const kSurface = reinterpret_cast<IQZGraphic*>(0x20);

struct Layers {
  LONG margin = 1, border = 2, padding = 3;
};

class TestBackground : public qz::ComClass<TestBackground, IQZPBackground, IQZCloneableObject> {
 public:
  explicit TestBackground(Layers layers) : layers_(layers) {}

  HRESULT Create(IQZScene* scene) override {
    ++creates;
    createdWith = scene;
    return S_OK;
  }
  HRESULT SetCostume(IQZCostume* costume, LPWSTR) override {
    costumes.push_back(costume);
    return S_OK;
  }
  HRESULT DrawBackground(IQZGraphic*, RECT* lprc) override {
    drawn.push_back(*lprc);
    return S_OK;
  }
  HRESULT CalcAvailableRect(tagQZRectAdjustment, RECT*, RECT*) override { return E_NOTIMPL; }
  // Each step inward takes that layer off every side.
  HRESULT ConvertBoundsRect(tagQZBoundsRectType in, RECT* rcIn, tagQZBoundsRectType out, RECT* rcOut) override {
    const LONG d = Inset(in, out);
    *rcOut = RECT{rcIn->left + d, rcIn->top + d, rcIn->right - d, rcIn->bottom - d};
    return S_OK;
  }
  HRESULT ConvertBoundsWidth(tagQZBoundsRectType in, LONG lIn, tagQZBoundsRectType out, LONG* lOut) override {
    *lOut = lIn - 2 * Inset(in, out);
    return S_OK;
  }
  HRESULT ConvertBoundsHeight(tagQZBoundsRectType in, LONG lIn, tagQZBoundsRectType out, LONG* lOut) override {
    *lOut = lIn - 2 * Inset(in, out);
    return S_OK;
  }
  HRESULT GetBackgroundExtents(RECT*, tagQZBkgndExtents* l, tagQZBkgndExtents* t, tagQZBkgndExtents* r,
                               tagQZBkgndExtents* b) override {
    for (tagQZBkgndExtents* e : {l, t, r, b})
      if (e) *e = tagQZBkgndExtents{layers_.margin, layers_.border, layers_.padding};
    return S_OK;
  }
  HRESULT GetAttributes(tagQZPBackgroundStruct*) override { return E_NOTIMPL; }
  HRESULT SetAttributes(tagQZPBackgroundStruct*) override { return E_NOTIMPL; }
  HRESULT GetBitmapSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT InitContent(IQZTelePrompter*, LONG lBaseRow, LONG lMaxRows) override {
    content.push_back({lBaseRow, lMaxRows});
    return S_OK;
  }
  HRESULT Clone(REFIID riid, void** pp) override {
    qz::ComPtr<TestBackground> copy;
    HRESULT hr = TestBackground::CreateObject(&copy, layers_);
    return FAILED(hr) ? hr : copy->QueryInterface(riid, pp);
  }

  int creates = 0;
  IQZScene* createdWith = nullptr;
  std::vector<IQZCostume*> costumes;
  std::vector<RECT> drawn;
  std::vector<std::pair<LONG, LONG>> content;

 private:
  LONG Inset(tagQZBoundsRectType in, tagQZBoundsRectType out) const {
    auto depth = [&](tagQZBoundsRectType t) {
      LONG d = 0;
      if (t >= RT_Margin_e) d += layers_.margin;
      if (t >= RT_Border_e) d += layers_.border;
      if (t >= RT_Padding_e) d += layers_.padding;
      return d;
    };
    return depth(out) - depth(in);
  }
  Layers layers_;
};

class TestBackgroundFactory : public qz::ComClass<TestBackgroundFactory, IClassFactory> {
 public:
  explicit TestBackgroundFactory(Layers layers) : layers_(layers) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<TestBackground> made;
    HRESULT hr = TestBackground::CreateObject(&made, layers_);
    if (SUCCEEDED(hr)) {
      last = made;
      hr = made->QueryInterface(iid, ppv);
    }
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  qz::ComPtr<TestBackground> last;

 private:
  Layers layers_;
};

// Act at (100, 50) on the stage, 400 x 300; scene; producer with the two factories; background class.
class World {
 public:
  World() {
    EXPECT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act, nullptr, nullptr));
    act->SetRect(RECT{100, 50, 500, 350});
    EXPECT_EQ(S_OK, qz::testing::TestScene::CreateObject(&scene, act->GetUnknown()));
    EXPECT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer));
    EXPECT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes));
    EXPECT_EQ(S_OK, qz::testing::TestActorFactory::CreateObject(&actors, [](const qz::testing::TestActorFactory::Row&,
                                                                             IQZActor** out) {
                qz::ComPtr<TestActorClass> made;
                HRESULT hr = TestActorClass::CreateObject(&made);
                if (SUCCEEDED(hr)) *out = static_cast<IQZActor*>(made.Detach());
                return hr;
              }));
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetFactory(QZFID_Actor, actors->GetUnknown());
    act->SetProducer(producer->GetUnknown());
    EXPECT_EQ(S_OK, TestBackgroundFactory::CreateObject(&backgrounds, Layers{}));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZPBackground, backgrounds->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~World() { CoRevokeClassObject(cookie_); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  IQZScene* Scene() const { return static_cast<IQZScene*>(scene.Get()); }
  // A costume with the attributes given, served for node (and style).
  qz::ComPtr<qz::testing::TestCostume> AddCostume(LONG node, std::map<std::u16string, std::u16string> attributes = {},
                                                   LONG style = 0) {
    qz::ComPtr<qz::testing::TestCostume> c;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(attributes)));
    costumes->Add(node, c->GetUnknown(), style);
    return c;
  }

  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestScene> scene;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestActorFactory> actors;
  qz::ComPtr<TestBackgroundFactory> backgrounds;

 private:
  DWORD cookie_ = 0;
};

// A new plain test actor, created in the world's scene (parent relative) unless told otherwise.
inline qz::ComPtr<TestActorClass> NewActor() {
  qz::ComPtr<TestActorClass> a;
  EXPECT_EQ(S_OK, TestActorClass::CreateObject(&a));
  return a;
}

inline IQZActor2* Itf(TestActorClass* a) { return static_cast<IQZActor2*>(static_cast<QZActorImpl*>(a)); }

}  // namespace qz::testing
