// A test double of the program-listing grid's scene as the grid header sees it: a scene of an act
// (IQZScene::GetParentAct) that answers the width of a one-slot program cell (IQZGridScene::GetGridBoxWidth)
// and the start of each header time slot (IQZProgramListingScene::RequestHeaderTime): slot 0 is the slot of
// the set length, aligned within the hour, that holds the reference time (UTC), and each further slot starts
// one slot length later. It counts the time requests. Given an identity (SetIdentity), it answers its instance id, sequence and scene
// type, as the grid director's rotation asks them, and records its mode (SetPagingOrScrolling) and its Destroy
// calls; given rectangles (SetRects), its header and body rectangles. Every other operation answers E_NOTIMPL.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "testing/doublereturns.h"
#include "halvora/testing/scenestub.h"

#include <atomic>
#include <cstdint>

namespace qz::testing {

class TestGridScene : public qz::ComClass<TestGridScene, GridSceneStub<>, IQZProgramListingScene> {
 public:
  explicit TestGridScene(IUnknown* act);
  ~TestGridScene() override;

  // ---- IQZScene ----------------------------------------------------------------------------------------------
  HRESULT GetParentAct(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    return act_ ? act_->QueryInterface(riid, ppInterface) : E_POINTER;
  }
  HRESULT Destroy() override {
    if (!identified_) return E_NOTIMPL;
    ++destroys_;
    return S_OK;
  }
  HRESULT GetInstanceID(LONG* p) override { return identified_ ? Give(p, instance_id_) : E_NOTIMPL; }
  HRESULT GetSequence(LONG* p) override { return identified_ ? Give(p, sequence_) : E_NOTIMPL; }

  // ---- IQZGridScene ------------------------------------------------------------------------------------------
  HRESULT GetGridBoxWidth(LONG* pWidth) override {
    if (!pWidth) return E_INVALIDARG;
    *pWidth = box_width_;
    return S_OK;
  }
  HRESULT GetSceneType(tagQZSceneType* p) override {
    if (!identified_) return E_NOTIMPL;
    if (!p) return E_POINTER;
    *p = type_;
    return S_OK;
  }
  HRESULT GetRects(tagQZCoordinateSystem, RECT* header, RECT* body) override {
    if (!has_rects_) return E_NOTIMPL;
    if (!header || !body) return E_POINTER;
    *header = header_;
    *body = body_;
    return S_OK;
  }
  HRESULT SetPagingOrScrolling(LONG fPaging) override {
    if (!identified_) return E_NOTIMPL;
    paging_ = fPaging;
    return S_OK;
  }

  // ---- IQZProgramListingScene --------------------------------------------------------------------------------
  HRESULT RequestHeaderTime(int ATimeSlot, FILETIME* ATime) override {
    if (!ATime) return E_INVALIDARG;
    ++requests_;
    constexpr uint64_t kMinute = 600000000ull;  // 100 ns units
    const uint64_t slot = uint64_t(minutes_per_slot_) * kMinute;
    const uint64_t ref = (uint64_t(reference_.dwHighDateTime) << 32) | reference_.dwLowDateTime;
    const uint64_t hour = ref - ref % (60 * kMinute);
    const uint64_t start = hour + (ref - hour) / slot * slot + uint64_t(ATimeSlot) * slot;
    ATime->dwLowDateTime = DWORD(start);
    ATime->dwHighDateTime = DWORD(start >> 32);
    return S_OK;
  }

  void SetBoxWidth(LONG width) { box_width_ = width; }
  // The reference time (UTC) and the slot length in minutes (a divisor of 60).
  void SetReferenceTime(FILETIME reference, LONG minutesPerSlot = 30) {
    reference_ = reference;
    minutes_per_slot_ = minutesPerSlot;
  }
  int Requests() const { return requests_; }
  // An identified scene's Destroy calls, and the mode it was last told (-1 none; 1 paging, 0 scrolling).
  int Destroys() const { return destroys_; }
  LONG Paging() const { return paging_; }
  // Makes the scene answer its header and body rectangles (stage coordinates; E_NOTIMPL until then).
  void SetRects(RECT header, RECT body) {
    header_ = header;
    body_ = body;
    has_rects_ = true;
  }
  // Makes the scene answer its instance id, sequence and type (E_NOTIMPL until then).
  void SetIdentity(LONG instanceId, LONG sequence, tagQZSceneType type) {
    instance_id_ = instanceId;
    sequence_ = sequence;
    type_ = type;
    identified_ = true;
  }

 private:
  qz::ComPtr<IUnknown> act_;
  LONG box_width_ = 0;
  FILETIME reference_{};
  LONG minutes_per_slot_ = 30;
  std::atomic<int> requests_{0};
  bool identified_ = false;
  bool has_rects_ = false;
  RECT header_{0, 0, 0, 0};
  RECT body_{0, 0, 0, 0};
  LONG instance_id_ = 0;
  LONG sequence_ = 0;
  tagQZSceneType type_ = ST_None_e;
  std::atomic<int> destroys_{0};
  std::atomic<LONG> paging_{-1};
};

}  // namespace qz::testing
