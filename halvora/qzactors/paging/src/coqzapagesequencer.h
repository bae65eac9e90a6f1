// CoQZAPageSequencer (Halvora.QZAPageSequencer): the paging actor that shows its scene's data one row per page.
// The actors the storyboard nests under it are the page template; InitContent makes one page per data row (from
// the base row, up to max rows when that is not negative, at most the page limit), each holding copies of the
// template actors bound to its row. The paging itself (timing, transitions, background, page changes on its own
// worker) is the sequencer base's.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzfailmodeimpl.h"
#include "qzsequencerbase.h"

class CoQZAPageSequencer
    : public qz::ComClass<CoQZAPageSequencer, IQZAPageSequencer, QZSequencerBase, IQZStoryBoardRegister,
                          QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAPageSequencer, IQZActor, IQZScheduleEvent, IQZStoryBoardRegister>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAPageSequencer, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAPageSequencer, IQZActor>::Method;
  using qz::ClassMethods<CoQZAPageSequencer, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAPageSequencer];

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAPageSequencer; }
  const IID& GetClassIID() const override { return IID_IQZAPageSequencer; }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySequencerParts(iid, ppv); }
  void FinalRelease() { ReleaseSequencer(); }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // One page per data row: rows lBaseRow up to the row count (and below lMaxRows when that is not negative),
  // stopping at the page limit. A failure removes the pages this call made.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  // The sequencer base's costume, then "fail-mode".
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;

  // ---- IQZAPageSequencer ---------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZAPageSequencerStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZAPageSequencerStruct* psAttrib) override;
  HRESULT GetPageCount(LONG* plPageCount) override;

  // ---- IQZStoryBoardRegister -----------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  QZAttributeList m_attributes;
};
