// CoQZAReplicator (Halvora.QZAReplicator): the paging actor that repeats its group of child actors once per data
// row. InitContent clones the whole group for every row, binds each copy to its row, lays the copies out across
// and down the actor's rectangle (a page vector of row vectors of copies) and splits them into pages, which the
// sequencer base then shows one after another. The layout: copies per row (A) and rows per page (D) fit the
// group cell into the usable rectangle with at least the minimum spacings, the primary direction capped by
// max-per-page; data rows run down the columns (primary Down, column-major) or along the rows (primary Across,
// row-major); the rows are shared out evenly over the pages.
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

#include <map>

namespace qz::paging {

// The warnings of the replicator: a group that does not fit the usable rectangle once (one copy is laid out
// all the same), and a secondary orientation that names the primary direction (it becomes none).
inline constexpr DWORD kMsgGroupDoesNotFit = 0x80002148;
inline constexpr DWORD kMsgOrientationClash = 0x80002149;

}  // namespace qz::paging

class CoQZAReplicator
    : public qz::ComClass<CoQZAReplicator, IQZAReplicator, QZSequencerBase, IQZStoryBoardRegister, QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAReplicator, IQZActor, IQZScheduleEvent, IQZStoryBoardRegister>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAReplicator, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAReplicator, IQZActor>::Method;
  using qz::ClassMethods<CoQZAReplicator, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAReplicator];

  CoQZAReplicator() { ResetReplicatorMembers(); }

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAReplicator; }
  const IID& GetClassIID() const override { return IID_IQZAReplicator; }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySequencerParts(iid, ppv); }
  void FinalRelease();

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // Builds every page. A call refused by its checks (status, arguments, content already made) changes nothing;
  // any later failure destroys the replicator (status 0) before it is returned.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT Destroy() override;

  // ---- IQZAReplicator ------------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZAReplicatorStruct* psAttrib) override;
  // Bit 0x02 takes only Down or Across, bit 0x40 only 0 to 6: another value clears its bit and the call fails
  // with E_INVALIDARG after the other fields were stored.
  HRESULT SetAttributes(tagQZAReplicatorStruct* psAttrib) override;
  HRESULT GetPageCount(LONG* plPageCount) override;

  // ---- IQZStoryBoardRegister -----------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  void ResetReplicatorMembers();
  HRESULT ResetReplicator();
  void TesOrientationOptions(const CQZMethodContext& ctx);

  // The layout and page assembly.
  void CalcVectorSizes(const CQZMethodContext& ctx);
  void CalcPageCount(const CQZMethodContext& ctx, LONG lRows);
  void SetPageMaxCounts(LONG lRows);
  void HandlePageBuild(const CQZMethodContext& ctx, IQZActor* pIQZThisActor, LONG* plRow, LONG lStartRow,
                       LONG lRowEnd, LONG lPage, IQZTelePrompter* pIQZTPDataSource, FILETIME ftPlayTime);
  qz::ComPtr<IQZActor> CreateVectorActor(const CQZMethodContext& ctx, IQZActor* pParentActor, const RECT& rect,
                                         const char16_t* name, tagQZVectorOrientation eOrientation,
                                         tagQZVectorAlign eAlignment, LONG lSpacing, LONG lSeqOrder);
  void CLoneAndInitContentActorGroup(const CQZMethodContext& ctx, LONG lXOffset, IQZActor* pParent, LONG lRow,
                                     IQZTelePrompter* pIQZTPDataSource, FILETIME* pftPlayTime);
  void CreatePageObject(const CQZMethodContext& ctx, IQZActor* pIQZPageVectorActor);
  LONG RowsOnPage(LONG page) const;

  tagQZReplicatorOrientation m_ePrimaryOrientation = QZRO_Down_e;
  tagQZReplicatorOrientation m_eSecondaryOrientation = QZRO_None_e;
  LONG m_lSTBMinRowSpacing = 0;
  LONG m_lSTBMinGroupSpacing = 0;
  LONG m_lSTBMaxPerPage = 10;
  tagQZVectorAlign m_eRowAlignment = VA_JustifyFL_e;
  std::map<LONG, LONG> m_mapPageRows;
  RECT m_rcUseable{};
  RECT m_rcGroup{};
  RECT m_rcRow{};
  LONG m_lAcross = 1;
  LONG m_lDown = 1;
  LONG m_lPageCount = 0;
  QZAttributeList m_attributes;
};
