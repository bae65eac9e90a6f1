// A test double of an actor's place in its scene and actor tree (IQZActor): its parent actor (none at the top:
// S_FALSE and null), its sequence order and its scene. Every other operation answers E_NOTIMPL.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in qztestdoubles
// (testing/doubles/): a test that makes one links qztestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"

namespace qz::testing {

// Answers questions about an actor's scene, parent and sequence order from three private fields.
// The two object getters share one pattern: refuse a null out pointer, clear the output, then let
// the held object's QueryInterface decide whether it supports the requested interface. The setters
// refuse, so a test gives the actor its place through the constructor.
class TestActor : public qz::ComClass<TestActor, IQZActor> {
 public:
  TestActor(IUnknown* scene, IUnknown* parent, LONG sequence);
  ~TestActor() override;

  HRESULT GetParentScene(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    // On success the caller owns a reference and must release it. A missing scene is an error
    // here, unlike a missing parent, and gives the same E_POINTER as a null out pointer.
    return scene_ ? scene_->QueryInterface(riid, ppInterface) : E_POINTER;
  }
  HRESULT GetParentActor(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    // S_FALSE passes SUCCEEDED, so code that walks up the tree must also check for the null
    // pointer or compare with S_OK. From a child of a top actor, the first step gives S_OK and the
    // parent, the next gives S_FALSE and null, and the walk ends.
    return parent_ ? parent_->QueryInterface(riid, ppInterface) : S_FALSE;
  }
  HRESULT GetSeqOrder(LONG* plSeqOrder) override {
    if (!plSeqOrder) return E_POINTER;
    *plSeqOrder = sequence_;
    return S_OK;
  }

  HRESULT Create(IQZScene*, IQZActor*, LONG, tagQZCoordinateSystem, RECT*, LONG, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT InitContent(IQZTelePrompter*, LONG, LONG, FILETIME) override { return E_NOTIMPL; }
  HRESULT SetParentScene(IQZScene*) override { return E_NOTIMPL; }
  HRESULT SetParentActor(IQZActor*) override { return E_NOTIMPL; }
  HRESULT SetCostume(IQZCostume*) override { return E_NOTIMPL; }
  // Unlike the working getters, the ones that answer E_NOTIMPL leave their output untouched, so a
  // caller must not read it after the failure.
  HRESULT GetCostume(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SetBackground(IQZPBackground*) override { return E_NOTIMPL; }
  HRESULT GetBackground(REFIID, void**) override { return E_NOTIMPL; }
  // Refusing the change keeps GetSeqOrder answering the same number.
  HRESULT SetSeqOrder(LONG) override { return E_NOTIMPL; }
  HRESULT GetInstanceID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT*) override { return E_NOTIMPL; }
  HRESULT GetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT*) override { return E_NOTIMPL; }
  HRESULT SetBoundsPosition(tagQZBoundsRectType, tagQZCoordinateSystem, DWORD, POINT) override { return E_NOTIMPL; }
  HRESULT GetBoundsPosition(tagQZBoundsRectType, tagQZCoordinateSystem, DWORD, POINT*) override { return E_NOTIMPL; }
  HRESULT SetBoundsWidth(tagQZBoundsRectType, LONG) override { return E_NOTIMPL; }
  HRESULT GetBoundsWidth(tagQZBoundsRectType, LONG*) override { return E_NOTIMPL; }
  HRESULT SetBoundsHeight(tagQZBoundsRectType, LONG) override { return E_NOTIMPL; }
  HRESULT GetBoundsHeight(tagQZBoundsRectType, LONG*) override { return E_NOTIMPL; }
  HRESULT OffsetBoundsRect(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT TransformBoundsRect(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT SetStatus(DWORD) override { return E_NOTIMPL; }
  HRESULT GetStatus(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetDisplayExtents(IQZGraphic*, FILETIME, tagQZDisplayExtents*) override { return E_NOTIMPL; }
  HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem, RECT*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*, FILETIME) override { return E_NOTIMPL; }
  HRESULT Build(IQZGraphic*, FILETIME) override { return E_NOTIMPL; }
  HRESULT Render(IQZGraphic*, FILETIME) override { return E_NOTIMPL; }
  HRESULT Refresh(IQZGraphic*, FILETIME) override { return E_NOTIMPL; }
  HRESULT OnStage() override { return E_NOTIMPL; }
  HRESULT OffStage() override { return E_NOTIMPL; }

 private:
  // Held as plain IUnknown, so a test may pass any COM object; a wrong kind shows up only when a
  // getter queries it. The counted references keep scene and parent alive as long as this actor,
  // so a parent that also holds its child would form a cycle.
  qz::ComPtr<IUnknown> scene_;
  qz::ComPtr<IUnknown> parent_;
  LONG sequence_;
};

}  // namespace qz::testing
