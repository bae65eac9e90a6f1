// CoQZAClock (Halvora.QZAClock): a box on the stage showing the time of day, or the time left until (then
// elapsed since) a moment read from the act's data, redrawn once a second. An inner text actor, aggregated at
// construction, carries the costume and draws the text; the clock draws it into an off-screen buffer of its
// own, one second ahead, and the buffer's update thread shows each image at its second and asks for the next
// (IQZOSBNotification). In the grid act the clock registers itself with the grid director (IQZActSizing2).
// In the library's object map: QZ_OBJECT_ENTRY(CoQZAClock).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "coqzatext.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "qzactors/qzactoraggbase.h"
#include "qzactors/qzattributelist.h"
#include "qzactors/qzcloneableobjectimpl.h"

#include <mutex>
#include <optional>
#include <string>


class CoQZAClock
    : public qz::ComClass<CoQZAClock, IQZAClock, IQZMuppet, IQZStoryBoardRegister,
                          qz::SupportsErrorInfoWithInner<CoQZAClock, IQZAClock, IQZActor, IQZMuppet,
                                                         IQZStoryBoardRegister, IQZStoryBoardUI,
                                                         IQZCloneableObject>,  // and the inner's
                          IQZOSBNotification, QZCloneableObjectImpl<CoQZAClock>, QZActorAggBase<CoQZAText>> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qzactors::kClassTable[qzactors::kRowQZAClock];

  CoQZAClock() { ResetMembers(); }
  ~CoQZAClock() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAClock; }
  HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing; any other failure leaves the clock
  // destroyed (AS_None_e) with the first failure reported.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Stops the cycle (the buffer's thread draws nothing more once this starts), withdraws from the grid,
  // destroys the buffer (its thread joined with no lock of ours held), the inner actor and every member;
  // always S_OK.
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The text for the play time into pIQZGraphic, through the inner text actor.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Draws the first image (unless one is pending) and starts the cycle; the graphic is not drawn into.
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // The buffer's stage surface under riid (status AS_Built_e or more). The grid director's way to the clock's
  // stage view.
  HRESULT GetStageSurface(REFIID riid, void** ppInterface) override;

  // ---- IQZMuppet ---------------------------------------------------------------------------------------------
  HRESULT IsMuppet() override;

  // ---- IQZOSBNotification (the buffer's update thread) -------------------------------------------------------
  HRESULT PreUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) override;
  HRESULT PostUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                           tagQZOSBNAction* peActionOut) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- cloning (IQZCloneableObject) --------------------------------------------------------------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;
  HRESULT InitClone(CoQZAClock* pOriginal);

 private:
  void ResetMembers();
  HRESULT InternalCreate();
  HRESULT Reset();
  HRESULT NotifyGridOfInterfaceChange(LONG nAddDelete);
  // Clears, renders, converts to straight alpha and invalidates the bounding rectangle for time. Called with
  // lock_ held.
  HRESULT PreRenderNextImage(FILETIME time);
  HRESULT FinalizeGraphic();
  // The text shown at time.
  std::u16string ClockText(const CQZDateTime& time) const;

  std::mutex lock_;  // the object lock: drawing, finalising and invalidating, and image_pending_

  RECT bounds_{};                                   // stage coordinates, from Build
  qz::ComPtr<IQZAText> m_pIQZAText;                 // the inner text actor (counts on the clock itself)
  qz::ComPtr<IQZOffScreenBuffer> m_pIQZOSBRender;   // the own buffer
  qz::ComPtr<IQZGraphic> buffer_surface_;           // the buffer's drawing surface
  qz::ComPtr<IQZActor> own_actor_;                  // first grid notification to Destroy
  qz::ComPtr<IQZScene> parent_scene_;
  qz::ComPtr<IQZAct> parent_act_;
  qz::ComPtr<IQZActSizing2> m_pIQZActSizing;
  bool image_pending_ = false;                      // guarded by lock_
  bool stopping_ = false;                           // guarded by lock_: Destroy has begun
  bool grid_notified_ = false;
  bool grid_clock_ = false;
  bool muppet_ = false;
  bool clock_type_ = true;  // true: the time of day; false: a countdown
  std::u16string clock_format_;
  std::u16string m_strCountToField;
  std::optional<CQZDateTime> m_pqzstCountToTime;
  std::u16string text_before_;
  std::u16string text_after_;
  bool warned_no_target_ = false;

  QZAttributeList m_attributes;
};
