// CoQZABackgroundPainter (Halvora.QZABackgroundPainter): paints the box of its costume (margin, border, padding,
// fill) over the area a text actor with the same costume and content takes, and no text. An inner text actor,
// aggregated at construction, reads the costume, lays itself out and answers every interface but IQZActor.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "coqzatext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactoraggbase.h"

class CoQZABackgroundPainter
    : public qz::ComClass<CoQZABackgroundPainter, IQZABackgroundPainter,
                          qz::SupportsErrorInfoWithInner<CoQZABackgroundPainter, IQZABackgroundPainter,
                                                         IQZActor>,  // and the inner text actor's
                          QZActorAggBase<CoQZAText>>,
      public qz::ClassMethods<CoQZABackgroundPainter, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZABackgroundPainter, IQZActor>::Method;
  using qz::ClassMethods<CoQZABackgroundPainter, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZABackgroundPainter];

  const CLSID& GetObjectCLSID() const override { return CLSID_QZABackgroundPainter; }

  HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
  void FinalRelease() { AggFinalRelease(); }
  // Every interface beyond the painter's own and IQZActor is the inner text actor's.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }
  // S_OK for IQZABackgroundPainter and IQZActor; otherwise the inner text actor's answer.

  // ---- IQZActor: the painter's own status rules around the inner actor -----------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing; any other failure leaves the painter
  // destroyed (AS_None_e).
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Drops the inner actor (destroying it) and returns to AS_None_e; always S_OK.
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Draws the inner actor's background into its bounding rectangle on the stage; never its text.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
};
