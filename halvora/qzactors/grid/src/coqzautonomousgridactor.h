// CoQZAutonomousGridActor (Halvora.QZAutonomousGridActor): a grid cell that draws itself. It holds a markup
// text, laid out by the markup layout engine (QZMarkupLayout, run with the grid cell's settings: no field map,
// lines never refused for height, single-line ignored) when its display extents are asked for, and, when its
// costume says so, a clock. An inner text actor, aggregated at construction, carries the costume and draws;
// the actor draws it into an off-screen buffer of its own, one second ahead, and the buffer's update thread
// shows each image at its second and asks for the next (IQZOSBNotification). It registers itself with the grid
// director (IQZActSizing2) with its buffer, its two flags and its rectangle at its starting position.
// In the library's object map: QZ_OBJECT_ENTRY(CoQZAutonomousGridActor).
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
#include "qzmarkuplayout.h"

#include <mutex>
#include <optional>
#include <string>

class CoQZAutonomousGridActor
    : public qz::ComClass<CoQZAutonomousGridActor, IQZAutonomousGridActor, IQZMuppet, IQZStoryBoardRegister,
                          qz::SupportsErrorInfoWithInner<CoQZAutonomousGridActor, IQZAutonomousGridActor, IQZActor,
                                                         IQZMuppet, IQZStoryBoardRegister, IQZCloneableObject>,
                          IQZOSBNotification, QZCloneableObjectImpl<CoQZAutonomousGridActor>,
                          QZActorAggBase<CoQZAText>> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qzactors::kClassTable[qzactors::kRowQZAutonomousGridActor];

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
  // Stops the cycle (the buffer's thread draws nothing more once this starts), withdraws from the grid,
  // destroys the buffer (its thread joined with no lock of ours held), the inner actor, the layout and every
  // member but the content; always S_OK.
  HRESULT Destroy() override;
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
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- IQZAutonomousGridActor --------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZACompoundTextStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZACompoundTextStruct* psAttrib) override;
  HRESULT GetStartingPosition(RECT* rectStartingPosition) override;
  HRESULT IsEVDSubject(LONG* boIsEVDSubject) override;
  // Replaces the content; the next layout pass parses it.
  HRESULT UpdateContent(LPWSTR lpwsContent) override;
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
  HRESULT InitClone(CoQZAutonomousGridActor* pOriginal);

  // The engine, for the tests that look at the laid-out pages.
  const QZMarkupLayout& Layout() const { return layout_; }

 private:
  void ResetMembers();
  HRESULT InternalCreate();
  HRESULT Reset();
  HRESULT NotifyGridOfInterfaceChange(LONG nAddDelete);
  HRESULT PerformTextTransform();
  // The rectangle at the starting position; false when it does not fit 32 bits.
  bool StartingRect(RECT* rc) const;
  void ReadTextCostume(IQZCostume* costume);
  // Clears, renders, converts to straight alpha and invalidates the bounding rectangle for time. Called with
  // lock_ held.
  HRESULT PreRenderNextImage(FILETIME time);
  HRESULT FinalizeGraphic();
  std::u16string ClockText(const CQZDateTime& time) const;

  std::mutex lock_;  // the object lock: drawing, finalising and invalidating, image_pending_ and stopping_

  // The layout state and the costume's text settings (font, colours, alignments, spacings, effects). The
  // engine's own single-line setting stays off: the grid cell's layout does not read it.
  QZMarkupLayout layout_{CLSID_QZAutonomousGridActor};
  bool single_line_ = false;     // "text-singleline": stored and reported back only
  LONG text_transform_ = 0;      // 2 upper case, 3 lower case, else unchanged; nothing sets it
  bool subject_to_evd_ = true;   // "AGA-subject-to-EVD"
  bool contains_clock_ = false;  // "AGA-contains-clock"
  POINT start_{-1, -1};          // "AGA-starting-position"

  RECT bounds_{};                                   // stage coordinates, from Build
  qz::ComPtr<IQZAText> m_pIQZAText;                 // the inner text actor (counts on the actor itself)
  qz::ComPtr<IQZOffScreenBuffer> m_pIQZOSBRender;   // the own buffer
  qz::ComPtr<IQZGraphic> buffer_surface_;           // the buffer's drawing surface
  qz::ComPtr<IQZActor> own_actor_;
  qz::ComPtr<IQZScene> parent_scene_;
  qz::ComPtr<IQZAct> parent_act_;
  qz::ComPtr<IQZActSizing2> m_pIQZActSizing;
  bool image_pending_ = false;  // guarded by lock_
  bool stopping_ = false;       // guarded by lock_: Destroy has begun
  bool grid_notified_ = false;

  // The clock's settings (the same costume attributes as the clock actor's).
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
