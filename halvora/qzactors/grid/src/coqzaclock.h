// CoQZAClock (Halvora.QZAClock): a box on the stage showing the time of day, or the time left until (then
// elapsed since) a moment read from the act's data, redrawn once a second. An inner text actor, aggregated at
// construction, carries the costume and draws the text; the clock draws it into an off-screen buffer of its
// own, one second ahead, and the buffer's update thread shows each image at its second and asks for the next
// (IQZOSBNotification). In the grid act the clock registers itself with the grid director (IQZActSizing2).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "coqzatext.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "qzbufferedactor.h"
#include "qzclockface.h"

#include <optional>
#include <string>

class CoQZAClock
    : public qz::ComClass<CoQZAClock, IQZAClock, IQZMuppet, IQZStoryBoardRegister,
                          qz::SupportsErrorInfoWithInner<CoQZAClock, IQZAClock, IQZActor, IQZMuppet,
                                                         IQZStoryBoardRegister, IQZStoryBoardUI,
                                                         IQZCloneableObject>,  // and the inner's
                          IQZOSBNotification, QZCloneableObjectImpl<CoQZAClock>, QZBufferedActor>,
      public qz::ClassMethods<CoQZAClock, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAClock, IQZActor>::Method;
  using qz::ClassMethods<CoQZAClock, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAClock];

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
  // Destroy (QZBufferedActor) withdraws from the grid when the clock registered with it.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The text for the play time into pIQZGraphic, through the inner text actor.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Draws the first image (unless one is pending) and starts the cycle; the graphic is not drawn into.
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // The buffer's stage surface under riid (status AS_Built_e or more). The grid director's way to the clock's
  // stage view.
  HRESULT GetStageSurface(REFIID riid, void** ppInterface) override {
    return StageSurface(IID_IQZAClock, riid, ppInterface);
  }

  // ---- IQZMuppet ---------------------------------------------------------------------------------------------
  HRESULT IsMuppet() override { return MuppetAnswer(); }

  // ---- IQZOSBNotification (the buffer's update thread) -------------------------------------------------------
  HRESULT PreUpdateNotify(FILETIME, LONG, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) override {
    return OnPreUpdate(dwStatusIn, peActionOut);
  }
  HRESULT PostUpdateNotify(FILETIME ftNotifyTime, LONG, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) override {
    return OnPostUpdate(ftNotifyTime, dwStatusIn, peActionOut);
  }

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- cloning (IQZCloneableObject) --------------------------------------------------------------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;
  HRESULT InitClone(CoQZAClock* pOriginal);

 private:
  void ResetMembers();
  HRESULT Reset() override;
  HRESULT NotifyGridOfInterfaceChange(LONG nAddDelete) override;
  bool WithdrawsOnDestroy(bool) const override { return grid_clock_ && grid_notified_; }
  // A clock of the grid act is shown by the grid director, never put on stage by a scene.
  bool WaitsForItsScene() const override { return !grid_clock_; }

  bool grid_clock_ = false;

  QZAttributeList m_attributes;
};
