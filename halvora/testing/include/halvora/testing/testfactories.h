// Test doubles of the storyboard factories a producer hands out (IQZFactory2). The costume factory answers
// CreateInstance with the costume of a node and CreateProxyCostumeInstance with the costume of a node and
// style, each queried for the IID; an unknown node or style fails with 0xC0002141. The actor factory answers
// CreateChildInstances with the child rows the test gave for a node: it makes each child with the test's maker,
// creates it (parent relative) under the parent actor and the parent's scene, or, for a scene as the parent, at
// the top of that scene, and hands them out in row order.
// Every other operation answers E_NOTIMPL.
// The factories' constructors and destructors (and the enumerator they hand out), and with them their vtables and
// virtual methods, are compiled once in halvoraframeworkdoubles (halvora/testing/doubles/): a test that makes one
// links halvoraframeworkdoubles.
#pragma once

#include "com/object.h"
#include "framework/qzenumimpl.h"
#include "idl/halvora.h"

#include <functional>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

inline constexpr HRESULT kUnknownNode = static_cast<HRESULT>(0xC0002141);

class TestCostumeFactory : public qz::ComClass<TestCostumeFactory, IQZFactory2> {
 public:
  TestCostumeFactory();
  ~TestCostumeFactory() override;

  HRESULT CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) override {
    return Answer(lNodeID, 0, riid, ppvObject);
  }
  HRESULT CreateProxyCostumeInstance(LONG lNodeID, LONG lStyleID, REFIID riid, void** ppvObject) override {
    return Answer(lNodeID, lStyleID, riid, ppvObject);
  }

  HRESULT CreateChildInstances(IUnknown*, GUID, LONG, IQZEnumFactoryObjects**) override { return E_NOTIMPL; }
  HRESULT LoadAltMap() override { return E_NOTIMPL; }
  HRESULT EmptyAltMap() override { return E_NOTIMPL; }
  HRESULT SwitchToAltMap() override { return E_NOTIMPL; }
  HRESULT CreateProxyInstance(LONG, REFIID, IQZTake*, void**) override { return E_NOTIMPL; }
  HRESULT CreateProxyChildInstances(IUnknown*, GUID, LONG, IQZTake*, IQZProducer*, IQZTelePrompter*, IUnknown*,
                                    IQZEnumFactoryObjects**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxyActInstance(LONG, REFIID, IQZTake*, IQZTelePrompter*, IUnknown*, void**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxyActorInstance(IQZScene*, LONG, LONG, LONG, REFIID, IQZTake*, void**) override {
    return E_NOTIMPL;
  }

  // The costume of a node (style 0 for CreateInstance).
  void Add(LONG node, IUnknown* costume, LONG style = 0) {
    std::lock_guard lock(mutex_);
    costumes_[{node, style}] = costume;
  }
  // (node, style) of every request, in order.
  std::vector<std::pair<LONG, LONG>> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  HRESULT Answer(LONG node, LONG style, REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    std::lock_guard lock(mutex_);
    requests_.emplace_back(node, style);
    auto it = costumes_.find({node, style});
    if (it == costumes_.end()) return kUnknownNode;
    return it->second->QueryInterface(riid, ppvObject);
  }

  mutable std::mutex mutex_;
  std::map<std::pair<LONG, LONG>, qz::ComPtr<IUnknown>> costumes_;
  std::vector<std::pair<LONG, LONG>> requests_;
};

inline constexpr CLSID CLSID_TestEnumFactoryObjects = QZ_GUID("7E570002-0000-4000-8000-000000000001");

}  // namespace qz::testing

// The actor factory's enumerator, compiled once in halvoraframeworkdoubles (halvora/testing/doubles/).
extern template class QZEnumXXXXImpl<IQZEnumFactoryObjects, qz::testing::CLSID_TestEnumFactoryObjects, IUnknown*,
                                     QZEnumInterfacePolicy<IUnknown>>;

namespace qz::testing {

using TestEnumFactoryObjects =
    QZEnumXXXXImpl<IQZEnumFactoryObjects, CLSID_TestEnumFactoryObjects, IUnknown*, QZEnumInterfacePolicy<IUnknown>>;

class TestActorFactory : public qz::ComClass<TestActorFactory, IQZFactory> {
 public:
  struct Row {
    LONG instance = 0;
    LONG sequence = 0;
    RECT rect{};
    std::u16string name;
  };
  // Makes a new, not yet created actor for a row.
  using Maker = std::function<HRESULT(const Row& row, IQZActor** out)>;

  explicit TestActorFactory(Maker maker);
  ~TestActorFactory() override;

  HRESULT CreateChildInstances(IUnknown* pParent, GUID, LONG lNodeID, IQZEnumFactoryObjects** ppEnumObjects) override {
    if (!ppEnumObjects) return E_POINTER;
    *ppEnumObjects = nullptr;
    if (!pParent) return E_INVALIDARG;
    qz::ComPtr<IQZActor> parent;
    qz::ComPtr<IQZScene> scene;
    HRESULT hr = S_OK;
    if (SUCCEEDED(pParent->QueryInterface(IID_IQZActor, parent.ReleaseAndGetVoidAddress()))) {
      hr = parent->GetParentScene(IID_IQZScene, scene.ReleaseAndGetVoidAddress());
      if (FAILED(hr)) return hr;
    } else if (FAILED(pParent->QueryInterface(IID_IQZScene, scene.ReleaseAndGetVoidAddress()))) {
      return E_INVALIDARG;  // neither an actor nor a scene
    }
    std::vector<qz::ComPtr<IQZActor>> made;
    for (const Row& row : rows_[lNodeID]) {
      qz::ComPtr<IQZActor> child;
      hr = maker_(row, child.ReleaseAndGetAddressOf());
      if (SUCCEEDED(hr)) {
        RECT rect = row.rect;
        hr = child->Create(scene.Get(), parent.Get(), row.instance, CS_ParentRelative_e, &rect, row.sequence,
                           const_cast<LPWSTR>(row.name.c_str()));
      }
      if (FAILED(hr)) {
        for (auto& m : made) m->Destroy();
        return hr;
      }
      made.push_back(child);
    }
    std::vector<IUnknown*> out;
    for (auto& m : made) out.push_back(m.Get());
    return TestEnumFactoryObjects::CreateEnum(out.begin(), static_cast<ULONG>(out.size()), ppEnumObjects);
  }

  HRESULT CreateInstance(LONG, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT LoadAltMap() override { return E_NOTIMPL; }
  HRESULT EmptyAltMap() override { return E_NOTIMPL; }
  HRESULT SwitchToAltMap() override { return E_NOTIMPL; }

  void AddRow(LONG parentNode, Row row) { rows_[parentNode].push_back(std::move(row)); }

 private:
  Maker maker_;
  std::map<LONG, std::vector<Row>> rows_;
};

}  // namespace qz::testing
