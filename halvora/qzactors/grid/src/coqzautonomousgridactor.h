// CoQZAutonomousGridActor (Halvora.QZAutonomousGridActor): a grid cell that draws itself. It holds a markup
// text, laid out by the markup layout engine (QZMarkupLayout, run with the grid cell's settings: no field map,
// lines never refused for height, single-line ignored) when its display extents are asked for, and, when its
// costume says so, a clock. An inner text actor, aggregated at construction, carries the costume and draws;
// the actor draws it into an off-screen buffer of its own, one second ahead, and the buffer's update thread
// shows each image at its second and asks for the next (IQZOSBNotification). It registers itself with the grid
// director (IQZActSizing2) with its buffer, its two flags and its rectangle at its starting position.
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
#include "qzmarkuplayout.h"

#include <optional>
#include <string>

class CoQZAutonomousGridActor
    : public qz::ComClass<CoQZAutonomousGridActor, IQZAutonomousGridActor, IQZMuppet, IQZStoryBoardRegister,
                          qz::SupportsErrorInfoWithInner<CoQZAutonomousGridActor, IQZAutonomousGridActor, IQZActor,
                                                         IQZMuppet, IQZStoryBoardRegister, IQZCloneableObject>,
                          IQZOSBNotification, QZCloneableObjectImpl<CoQZAutonomousGridActor>,
                          QZBufferedActor>,
      public qz::ClassMethods<CoQZAutonomousGridActor, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAutonomousGridActor, IQZActor>::Method;
  using qz::ClassMethods<CoQZAutonomousGridActor, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAutonomousGridActor];

  CoQZAutonomousGridActor() { ResetMembers(); }
  ~CoQZAutonomousGridActor() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAutonomousGridActor; }
  HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing; any other failure leaves the actor
  // destroyed (AS_None_e) with the first failure reported.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Destroy (QZBufferedActor) withdraws from the grid once created and lets the layout and every member but
  // the content go.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // The layout pass: the content laid out into the padding rectangle (lines go on past its bottom), the
  // content height, the first page's line count, and the background's extents.
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  // A null graphic: the buffer's surface.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The clock text (when the actor holds a clock), then the inner text actor's drawing.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Draws the first image (unless one is pending), starts the cycle and registers with the grid once; the
  // graphic (null: the buffer's surface) is not drawn into.
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // ---- IQZAutonomousGridActor --------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZACompoundTextStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZACompoundTextStruct* psAttrib) override;
  HRESULT GetStartingPosition(RECT* rectStartingPosition) override;
  HRESULT IsEVDSubject(LONG* boIsEVDSubject) override;
  // Replaces the content; the next layout pass parses it.
  HRESULT UpdateContent(LPWSTR lpwsContent) override;
  HRESULT GetStageSurface(REFIID riid, void** ppInterface) override {
    return StageSurface(IID_IQZAutonomousGridActor, riid, ppInterface);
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
  HRESULT InitClone(CoQZAutonomousGridActor* pOriginal);

  // The engine, for the tests that look at the laid-out pages.
  const QZMarkupLayout& Layout() const { return layout_; }

 private:
  void ResetMembers();
  HRESULT Reset() override;
  HRESULT NotifyGridOfInterfaceChange(LONG nAddDelete) override;
  bool WithdrawsOnDestroy(bool created) const override { return created; }
  HRESULT PerformTextTransform();
  // The rectangle at the starting position; false when it does not fit 32 bits.
  bool StartingRect(RECT* rc) const;
  void ReadTextCostume(IQZCostume* costume);

  // The layout state and the costume's text settings (font, colours, alignments, spacings, effects). The
  // engine's own single-line setting stays off: the grid cell's layout does not read it.
  QZMarkupLayout layout_{CLSID_QZAutonomousGridActor};
  bool single_line_ = false;     // "text-singleline": stored and reported back only
  LONG text_transform_ = 0;      // 2 upper case, 3 lower case, else unchanged; nothing sets it
  bool subject_to_evd_ = true;   // "AGA-subject-to-EVD"
  bool contains_clock_ = false;  // "AGA-contains-clock"
  POINT start_{-1, -1};          // "AGA-starting-position"

  QZAttributeList m_attributes;
};
