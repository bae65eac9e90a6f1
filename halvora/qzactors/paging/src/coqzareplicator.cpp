// CoQZAReplicator; see coqzareplicator.h.
#include "coqzareplicator.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/wstring.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"
#include "qzpaginglayout.h"

#include <algorithm>
#include <limits>

namespace {

// Saturates instead of wrapping, so a layout sum calculated in 64 bits keeps its sign when stored
// in a LONG: 3,000,000,000 becomes 2,147,483,647.
LONG Clamp32(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// The cast goes by way of QZActorImpl to name which base supplies the IQZActor pointer used in
// error reports.
IQZActor* AsActor(CoQZAReplicator* self) { return static_cast<IQZActor*>(static_cast<QZActorImpl*>(self)); }

}  // namespace

void CoQZAReplicator::FinalRelease() { ReleaseSequencer(); }

// Puts back the layout defaults. Orientation, spacing, max-per-page and row alignment are the same
// defaults that EnumAttributes publishes, so a change to one needs the same change in the other.
// The row map is not touched here; ResetReplicator clears it.
void CoQZAReplicator::ResetReplicatorMembers() {
  m_ePrimaryOrientation = QZRO_Down_e;
  m_eSecondaryOrientation = QZRO_None_e;
  // One by one, not zero: CalcPageCount divides by the product of these two.
  m_lAcross = 1;
  m_lDown = 1;
  m_lPageCount = 0;
  m_lSTBMinRowSpacing = 0;
  m_lSTBMinGroupSpacing = 0;
  m_lSTBMaxPerPage = 10;
  m_eRowAlignment = VA_JustifyFL_e;
  m_rcUseable = RECT{};
  m_rcGroup = RECT{};
  m_rcRow = RECT{};
}

HRESULT CoQZAReplicator::ResetReplicator() {
  // InitContent refuses to run while this map has entries, so clearing it is part of making the
  // object usable again.
  m_mapPageRows.clear();
  ResetReplicatorMembers();
  return S_OK;
}

// The base teardown and the member reset run in separate frames, and the outcome of neither is
// passed on: the method ends with AS_None_e and S_OK. InitContent also uses it as its cleanup
// after a failure.
HRESULT CoQZAReplicator::Destroy() {
  CQZMethodContext ctx(CLSID_QZAReplicator, IID_IQZActor, u"Destroy");
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(QZSequencerBase::Destroy(), AsActor(this), ctx, u"Call base class Destroy");
  });
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(ResetReplicator(), ctx, u"Reset all member variables"); });
  m_dwStatus = AS_None_e;
  return S_OK;
}

// ---- costume and attributes ----------------------------------------------------------------------------------

HRESULT CoQZAReplicator::SetCostume(IQZCostume* pIQZCostume) {
  // Reads the costume over the current values, so an attribute the costume lacks keeps what was
  // set before. The base class goes first, then the orientations, which are checked as a pair,
  // then the sizes and alignment, and last the fail mode.
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(QZSequencerBase::SetCostume(pIQZCostume), ctx, u"Call base class SetCostume");
    qz::Bstr word;
    // An unknown word matches neither comparison and leaves the orientation as it was. This
    // differs from row-align below, where an unknown word selects justifyFL.
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"orientation-primary", word.GetAddress()))) {
      if (qz::EqualsNoCase(word.View(), u"down")) m_ePrimaryOrientation = QZRO_Down_e;
      if (qz::EqualsNoCase(word.View(), u"across")) m_ePrimaryOrientation = QZRO_Across_e;
    }
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"orientation-secondary", word.GetAddress()))) {
      if (qz::EqualsNoCase(word.View(), u"none")) m_eSecondaryOrientation = QZRO_None_e;
      if (qz::EqualsNoCase(word.View(), u"down")) m_eSecondaryOrientation = QZRO_Down_e;
      if (qz::EqualsNoCase(word.View(), u"across")) m_eSecondaryOrientation = QZRO_Across_e;
    }
    // Runs after both words are read, because a clash can be seen only in the pair, and one of the
    // two may come from an earlier setting.
    qz::ChainedStep(ctx, u"Testing costume's orientation options.", [&] { TesOrientationOptions(ctx); });
    m_lSTBMaxPerPage = GetCostumeLength(pIQZCostume, u"max-per-page", m_lSTBMaxPerPage, m_lSTBMaxPerPage);
    m_lSTBMinRowSpacing = GetCostumeLength(pIQZCostume, u"min-row-spacing", m_lSTBMinRowSpacing, m_lSTBMinRowSpacing);
    m_lSTBMinGroupSpacing =
        GetCostumeLength(pIQZCostume, u"min-group-spacing", m_lSTBMinGroupSpacing, m_lSTBMinGroupSpacing);
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"row-align", word.GetAddress()))) {
      const std::u16string_view w = word.View();
      // Both words store VA_AlignHead_e, so a costume cannot select VA_AlignNone_e; SetAttributes
      // can.
      if (qz::EqualsNoCase(w, u"none") || qz::EqualsNoCase(w, u"head")) {
        m_eRowAlignment = VA_AlignHead_e;
      } else if (qz::EqualsNoCase(w, u"center")) {
        m_eRowAlignment = VA_AlignCenter_e;
      } else if (qz::EqualsNoCase(w, u"tail")) {
        m_eRowAlignment = VA_AlignTail_e;
      } else if (qz::EqualsNoCase(w, u"justifyHL")) {
        m_eRowAlignment = VA_JustifyHL_e;
      } else if (qz::EqualsNoCase(w, u"justifyZL")) {
        m_eRowAlignment = VA_JustifyZL_e;
      } else {
        m_eRowAlignment = VA_JustifyFL_e;  // "justifyFL" and any other word
      }
    }
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
  });
}

// A secondary direction equal to the primary one adds no second dimension. The clash is logged as
// a status and the secondary orientation falls back to none, so costume reading goes on. For
// example, down with down becomes a single column, while down with across is left alone.
void CoQZAReplicator::TesOrientationOptions(const CQZMethodContext&) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"TesOrientationOptions");
  const char16_t* clash = nullptr;
  if (m_ePrimaryOrientation == QZRO_Down_e) {
    if (m_eSecondaryOrientation == QZRO_Down_e) clash = u"DOWN";
  } else if (m_eSecondaryOrientation == QZRO_Across_e) {
    clash = u"ACROSS";
  }
  if (!clash) return;
  // The item carries S_OK and is logged, not thrown, so SetCostume does not fail because of a
  // clash.
  qz::ErrorItem(ctx, qz::paging::kMsgOrientationClash, S_OK, u"", qz::kCategoryStatus)
      .Param(u"Primary Orientation", std::u16string_view(clash))
      .Param(u"Secondary Orientation", std::u16string_view(clash))
      .Log();
  m_eSecondaryOrientation = QZRO_None_e;
}

HRESULT CoQZAReplicator::GetAttributes(tagQZAReplicatorStruct* psAttrib) {
  return MethodOf<IQZAReplicator>(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    // Fields whose bit is not set are left untouched in the caller's struct.
    const DWORD bits = psAttrib->dwValidFields;
    if (bits & QZAR_SequencerAttribs) {
      qz::ChainIfFailed(GetSequencerAttributes(&psAttrib->stSequencerAttribs), ctx, u"Calling base class.");
    }
    if (bits & QZAR_PrimaryOrientation) psAttrib->ePrimaryOrientation = m_ePrimaryOrientation;
    if (bits & QZAR_SecondaryOrientation) psAttrib->eSecondaryOrientation = m_eSecondaryOrientation;
    if (bits & QZAR_MinRowSpacing) psAttrib->lSTBMinRowSpacing = m_lSTBMinRowSpacing;
    if (bits & QZAR_MinGroupSpacing) psAttrib->lSTBMinGroupSpacing = m_lSTBMinGroupSpacing;
    if (bits & QZAR_MaxPerPage) psAttrib->lSTBMaxPerPage = m_lSTBMaxPerPage;
    if (bits & QZAR_RowAlignment) psAttrib->eRowAlignment = m_eRowAlignment;
  });
}

// The fields are applied one at a time, not as a unit. A refused orientation or alignment has its
// bit cleared in the caller's mask, the remaining fields are still stored, and the call reports
// the bad parameter at the end. After such an error the caller can compare masks to see what was
// refused.
HRESULT CoQZAReplicator::SetAttributes(tagQZAReplicatorStruct* psAttrib) {
  return MethodOf<IQZAReplicator>(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    // The tests below use this copy, since dwValidFields itself is changed when a field is
    // refused.
    const DWORD bits = psAttrib->dwValidFields;
    if (bits & QZAR_SequencerAttribs) {
      qz::ChainIfFailed(SetSequencerAttributes(&psAttrib->stSequencerAttribs), ctx, u"Calling base class.");
    }
    bool rejected = false;
    if (bits & QZAR_PrimaryOrientation) {
      if (psAttrib->ePrimaryOrientation == QZRO_Down_e || psAttrib->ePrimaryOrientation == QZRO_Across_e) {
        m_ePrimaryOrientation = psAttrib->ePrimaryOrientation;
      } else {
        psAttrib->dwValidFields &= ~QZAR_PrimaryOrientation;
        rejected = true;
      }
    }
    if (bits & QZAR_SecondaryOrientation) m_eSecondaryOrientation = psAttrib->eSecondaryOrientation;
    if (bits & QZAR_MinRowSpacing) m_lSTBMinRowSpacing = psAttrib->lSTBMinRowSpacing;
    if (bits & QZAR_MinGroupSpacing) m_lSTBMinGroupSpacing = psAttrib->lSTBMinGroupSpacing;
    // Stored as given. A value of 0 or less makes the count in the primary direction fall below 1
    // in CalcVectorSizes, which then logs a status and uses 1.
    if (bits & QZAR_MaxPerPage) m_lSTBMaxPerPage = psAttrib->lSTBMaxPerPage;
    if (bits & QZAR_RowAlignment) {
      // The range test depends on the enum order: every alignment from VA_AlignNone_e to
      // VA_JustifyZL_e has to lie between these two values.
      if (psAttrib->eRowAlignment >= VA_AlignNone_e && psAttrib->eRowAlignment <= VA_JustifyZL_e) {
        m_eRowAlignment = psAttrib->eRowAlignment;
      } else {
        psAttrib->dwValidFields &= ~QZAR_RowAlignment;
        rejected = true;
      }
    }
    // Raised last so that one bad field does not keep the others from being stored.
    qz::CheckParameter(ctx, !rejected, u"psAttrib");
  });
}

// The number comes from the sequencer base, not from m_lPageCount, which is the count InitContent
// plans before it builds.
HRESULT CoQZAReplicator::GetPageCount(LONG* plPageCount) {
  return MethodOf<IQZAReplicator>(u"GetPageCount", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, plPageCount != nullptr, u"plPageCount");
    qz::ChainIfFailed(GetSequencerPageCount(plPageCount), ctx, u"Calling base class.");
  });
}

HRESULT CoQZAReplicator::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAReplicator", u"Paging Control Object", u"Controls multiple pages within a scene.", OT_Actor_e});
    // Set after FillObjectInfo, so 1.3 is the version the caller sees. A null string here means
    // the allocation failed and is raised below.
    qz::ReplaceBstr(&pInfo->bstrVersion, qz::Bstr(u"1.3"));
    if (!pInfo->bstrVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  });
}

HRESULT CoQZAReplicator::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    AddTransitionAttributes(m_attributes);
    // The default words and numbers in this list mirror ResetReplicatorMembers, and the enum words
    // are those SetCostume compares against. A new word has to be added in both places.
    m_attributes.Add(u"orientation-primary", AT_Single_Enum_e, u"down", {u"down", u"across"});
    m_attributes.Add(u"orientation-secondary", AT_Single_Enum_e, u"none", {u"none", u"down", u"across"});
    AddPageLimitAttributes(m_attributes);
    m_attributes.Add(u"max-per-page", AT_Integer_e, u"10", {u"1", u"100"});
    m_attributes.Add(u"min-row-spacing", AT_Integer_e, u"0", {u"0", u"200"});
    m_attributes.Add(u"min-group-spacing", AT_Integer_e, u"0", {u"0", u"200"});
    m_attributes.Add(u"row-align", AT_Single_Enum_e, u"justifyFL",
        {u"none", u"head", u"center", u"tail", u"justifyFL", u"justifyHL", u"justifyZL"});
    AddFailModeAttribute(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

// ---- content ---------------------------------------------------------------------------------------------------

HRESULT CoQZAReplicator::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                     FILETIME ftPlayTime) {
  // Plans first and builds second: cell sizes, page limit, page count and rows per page are
  // settled in that order, because each step uses results of the ones before. Then HandlePageBuild
  // makes the pages, and durations and the current page are set once the list is complete.
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    // A call refused here leaves a built or paging replicator as it was.
    CheckContentCall(ctx, pIQZTPDataSource, lBaseRow);
    {
      std::lock_guard lock(m_csPages);
      // The row map is tested along with the pages because SetPageMaxCounts fills it before the
      // first page exists. Content cannot be added to; Destroy has to clear it first.
      qz::CheckPrecondition(ctx, m_vPages.empty() && m_mapPageRows.empty(), u"m_vPages - Content already made");
    }
    // The refusals above stay outside this block on purpose of effect: a failure from here on ends
    // in Destroy, which would tear down content that an earlier call made.
    try {
      qz::ChainIfFailed(QZActorImpl::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime), AsActor(this),
                        ctx, u"Call base class InitContent");
      qz::ChainedStep(ctx, u"Calculating vectors based on actors and orientation.", [&] { CalcVectorSizes(ctx); });
      LONG rows = -1;
      qz::ChainIfFailed(pIQZTPDataSource->GetRowCount(&rows), pIQZTPDataSource, ctx, u"Getting row count.");
      // lMaxRows is an end index, as in the page sequencer. With 20 data rows, lMaxRows 12 and
      // base row 4, rows becomes 12 and shown becomes 8.
      if (lMaxRows >= 0 && rows >= lMaxRows) rows = lMaxRows;
      // The pages count the rows shown: those from the base row on.
      const LONG shown = std::max<LONG>(rows - lBaseRow, 0);
      // CalcPageCount cuts its result to m_llMaxAllowablePages, so the limit has to be known
      // first.
      qz::ChainIfFailed(CalcMaxAllowablePages(), ctx, u"Calculating maximum number of pages.");
      // With no rows to show this step raises an error, so an empty data source makes InitContent
      // fail.
      qz::ChainedStep(ctx, u"Calculating page count.", [&] { CalcPageCount(ctx, shown); });
      SetPageMaxCounts(shown);
      qz::ComPtr<IQZActor> self;
      // Asking the controlling unknown gives the actor that the whole object exposes, which
      // matters if this one is aggregated. It becomes the parent of the page vectors.
      HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for this actor interface").Param(u"IID", IID_IQZActor).Throw();
      }
      LONG row = lBaseRow, start = lBaseRow;
      for (LONG page = 0; row < rows && page < m_lPageCount && page < m_llMaxAllowablePages; ++page) {
        qz::ChainedStep(ctx, u"Building page.", [&] {
          HandlePageBuild(ctx, self.Get(), &row, start, rows, page, pIQZTPDataSource, ftPlayTime);
        });
        // HandlePageBuild leaves in row the data row of the last cell it visited. A full page of 2
        // across and 3 down that starts at 0 leaves 5, so the next page starts at 6.
        start = row + 1;
      }
      qz::ChainIfFailed(CalcPageDurations(), ctx, u"Calculating page durations.");
      std::lock_guard lock(m_csPages);
      // Taken after all pages are added, as push_back can invalidate earlier iterators.
      m_itCurrentPage = m_vPages.begin();
    } catch (...) {
      // Holds the error details of the first failure while Destroy makes calls that could replace
      // them.
      CQZErrorInfoKeeper keep;
      // This goes further than dropping pages: the status becomes AS_None_e, and the orientation,
      // spacing and alignment settings return to their defaults. The object has to be created and
      // configured again before another try.
      qz::LogIfFailed(Destroy(), ctx, u"Calling destroy from catch cleanup.");
      throw;
    }
  });
}

// Turns the child actors' bounds, the padding rectangle and the settings into a grid. The group
// rectangle is one cell, m_lAcross and m_lDown say how many cells a page holds, and m_rcRow is the
// first row, centred sideways. InitContent calls it before any page is counted or built.
void CoQZAReplicator::CalcVectorSizes(const CQZMethodContext&) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"CalcVectorSizes");
  // Starting from all zeros keeps the parent's origin inside the union. A lone child from 10 to 50
  // gives a cell 50 wide, not 40, so its left margin is repeated in each cell.
  m_rcGroup = RECT{};
  {
    std::lock_guard lock(m_csActors);
    for (auto& [order, child] : m_setActors) {
      RECT r{};
      qz::ChainIfFailed(child->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &r), child, ctx, u"Get actor size.");
      m_rcGroup.left = std::min(m_rcGroup.left, r.left);
      m_rcGroup.top = std::min(m_rcGroup.top, r.top);
      m_rcGroup.right = std::max(m_rcGroup.right, r.right);
      m_rcGroup.bottom = std::max(m_rcGroup.bottom, r.bottom);
    }
  }
  RECT padding{};
  qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &padding), AsActor(this), ctx,
                    u"Getting useable rectangle.");
  // Widths and heights are taken in 64 bits because the difference of two extreme LONG values does
  // not fit in 32.
  const int64_t uw = int64_t{padding.right} - padding.left, uh = int64_t{padding.bottom} - padding.top;
  m_rcUseable = RECT{0, 0, Clamp32(uw), Clamp32(uh)};
  const int64_t gw = int64_t{m_rcGroup.right} - m_rcGroup.left, gh = int64_t{m_rcGroup.bottom} - m_rcGroup.top;
  // A cell without width or height (no children, say) divides nothing.
  qz::CheckPrecondition(ctx, gw > 0 && gh > 0, u"m_rcGroup");
  int64_t across = qz::paging::FitCount(uw, gw, m_lSTBMinGroupSpacing);
  // max-per-page limits the primary direction alone. With primary down, a limit of 4 and 3 cells
  // across, a page can hold 12 groups.
  if (m_ePrimaryOrientation == QZRO_Across_e) across = std::min<int64_t>(across, m_lSTBMaxPerPage);
  int64_t down = qz::paging::FitCount(uh, gh, m_lSTBMinRowSpacing);
  if (m_ePrimaryOrientation == QZRO_Down_e) down = std::min<int64_t>(down, m_lSTBMaxPerPage);
  // A count of 0 would make the division in CalcPageCount fail. A group too big for the page is
  // therefore logged and shown one at a time, beyond the edges if need be.
  for (int64_t* count : {&across, &down}) {
    if (*count >= 1) continue;
    qz::ErrorItem(ctx, qz::paging::kMsgGroupDoesNotFit, S_OK, u"", qz::kCategoryStatus).Log();
    *count = 1;
  }
  // Without a secondary direction the grid shrinks to one line: a single column for down, a single
  // row for across.
  if (m_eSecondaryOrientation == QZRO_None_e) {
    if (m_ePrimaryOrientation == QZRO_Down_e) across = 1;
    if (m_ePrimaryOrientation == QZRO_Across_e) down = 1;
  }
  m_lAcross = Clamp32(across);
  m_lDown = Clamp32(down);
  // Spacing lies between cells, so there is one gap fewer than cells. Three cells of 200 with gaps
  // of 10 are 620 wide; in a useable width of 640 that leaves 10 on the left, and the row runs
  // from 10 to 630.
  const int64_t width = across * gw + (across - 1) * m_lSTBMinGroupSpacing;
  const int64_t left = (uw - width) / 2;
  // When one oversized cell was forced in, left is negative: a cell of 700 in 640 runs from -30 to
  // 670, still centred.
  m_rcRow = RECT{Clamp32(left), 0, Clamp32(left + width), Clamp32(gh)};
}

// Finds how many pages the rows need and cuts that to the page limit. Rows beyond the last allowed
// page are not shown.
void CoQZAReplicator::CalcPageCount(const CQZMethodContext&, LONG lRows) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"CalcPageCount");
  qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
  LONG duration = 0;
  qz::ChainIfFailed(m_pIQZSParentScene->GetDuration(&duration), m_pIQZSParentScene, ctx, u"Getting play time.");
  // At least 1, because CalcVectorSizes raises both counts to 1 or more.
  const int64_t perPage = int64_t{m_lAcross} * m_lDown;
  int64_t pages = lRows / perPage;
  // Rounds up for a partly filled last page: 13 rows at 6 per page divide to 2, and as 12 is less
  // than 13 a third page is added.
  if (pages * perPage < lRows) ++pages;
  qz::CheckPrecondition(ctx, pages > 0, u"m_lPageCount > 0");
  if (pages >= m_llMaxAllowablePages) pages = m_llMaxAllowablePages;
  // Checked again after the cut, since a limit of 0 or below would leave no page to build.
  qz::CheckPrecondition(ctx, pages > 0, u"m_lPageCount > 0");
  m_lPageCount = Clamp32(pages);
}

// Stores, by page index, how many row vectors a page gets, not how many data rows. HandlePageBuild
// uses the number for its loop and for column-major indexing.
void CoQZAReplicator::SetPageMaxCounts(LONG lRows) {
  const std::vector<int64_t> counts = qz::paging::PageRowCounts(lRows, m_lPageCount, m_lAcross, m_lDown);
  for (size_t i = 0; i < counts.size(); ++i) m_mapPageRows[static_cast<LONG>(i)] = Clamp32(counts[i]);
}

// A page without an entry counts as having no rows.
LONG CoQZAReplicator::RowsOnPage(LONG page) const {
  auto it = m_mapPageRows.find(page);
  return it == m_mapPageRows.end() ? 0 : it->second;
}

// Builds one page as nested vectors: a top-to-bottom page vector holds left-to-right row vectors,
// and these hold the cloned groups. On return plRow has the index of the last cell visited, which
// may lie past the end of the data; InitContent uses it to find the next page's start and to stop.
void CoQZAReplicator::HandlePageBuild(const CQZMethodContext&, IQZActor* pIQZThisActor, LONG* plRow, LONG lStartRow,
                                      LONG lRowEnd, LONG lPage, IQZTelePrompter* pIQZTPDataSource, FILETIME ftPlayTime) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"HandlePageBuild");
  qz::CheckParameter(ctx, pIQZThisActor != nullptr, u"pIQZThisActor");
  qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
  // A local copy, because it moves down one cell height per row while m_rcRow must stay at the top
  // for the next page.
  RECT rowRect = m_rcRow;
  const LONG gh = m_rcGroup.bottom - m_rcGroup.top, gw = m_rcGroup.right - m_rcGroup.left;
  // Declared outside the try block so the handler can still reach whatever was made.
  qz::ComPtr<IQZActor> pageVector, rowVector;
  try {
    qz::ChainedStep(ctx, u"Create primary vector.", [&] {
      // Row alignment and row spacing are given to the page vector. The row vectors below get no
      // alignment and no spacing, as their clones are placed by explicit offsets.
      pageVector = CreateVectorActor(ctx, pIQZThisActor, m_rcUseable, u"Page Vector", VO_TopToBottom_e, m_eRowAlignment,
                                     m_lSTBMinRowSpacing, lPage);
    });
    qz::ComPtr<IQZActorContainer> page;
    HRESULT hr = pageVector->QueryInterface(&page);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for this container interface")
          .Param(u"IID", IID_IQZActorContainer)
          .Throw();
    }
    const LONG rowsOnPage = RowsOnPage(lPage);
    for (LONG r = 0; r < rowsOnPage; ++r) {
      // This is the data row of the leftmost cell. It is the lowest index in the row in either
      // orientation, so if it is past the end the whole row would be empty.
      const int64_t first = m_ePrimaryOrientation == QZRO_Down_e ? int64_t{lStartRow} + r
                                                                 : int64_t{lStartRow} + int64_t{m_lAcross} * r;
      if (first >= lRowEnd) break;  // the data is exhausted
      qz::ChainedStep(ctx, u"Create primary vector.", [&] {
        rowVector = CreateVectorActor(ctx, pageVector.Get(), rowRect, u"Primary Vector", VO_LeftToRight_e,
                                      VA_AlignNone_e, 0, r);
      });
      for (LONG u = 0; u < m_lAcross; ++u) {
        int64_t dataRow = *plRow;
        if (m_ePrimaryOrientation == QZRO_Down_e) {
          // The column step is this page's own row count, not m_lDown. With 3 rows, 2 across and
          // start 0, the rows hold 0 and 3, 1 and 4, 2 and 5.
          dataRow = int64_t{rowsOnPage} * u + r + lStartRow;  // column-major
        } else if (m_ePrimaryOrientation == QZRO_Across_e) {
          // For the same grid this gives 0 and 1, 2 and 3, 4 and 5.
          dataRow = int64_t{m_lAcross} * r + u + lStartRow;  // row-major
        }
        *plRow = Clamp32(dataRow);
        // A cell past the end stays empty, but plRow has already moved on. With 5 data rows the
        // last cell above sets it to 5, and the page loop in InitContent ends.
        if (dataRow < lRowEnd) {
          FILETIME playTime = ftPlayTime;
          qz::ChainedStep(ctx, u"Cloning all actors in the group.", [&] {
            // The offset is measured from the row's left edge: cell 2 with groups 200 wide and a
            // spacing of 10 starts at 420.
            CLoneAndInitContentActorGroup(ctx, Clamp32(int64_t{u} * (int64_t{gw} + m_lSTBMinGroupSpacing)),
                                          rowVector.Get(), *plRow, pIQZTPDataSource, &playTime);
          });
        }
      }
      qz::ChainIfFailed(page->AddActor(rowVector.Get()), page, ctx, u"Adding row vector to page vector.");
      // The page vector holds the row from here on. Letting go of it keeps the handler below from
      // destroying a row that was already added.
      rowVector.Reset();
      // Moves by the cell height alone; the spacing between rows was handed to the page vector as
      // a setting.
      rowRect.top += gh;
      rowRect.bottom += gh;
    }
    qz::ChainedStep(ctx, u"Creating page object.", [&] { CreatePageObject(ctx, pageVector.Get()); });
  } catch (...) {
    CQZErrorInfoKeeper keep;
    // The unfinished row goes before the page vector. A failure here is logged, so the first error
    // is still the one rethrown.
    for (IQZActor* partial : {rowVector.Get(), pageVector.Get()}) {
      if (partial) qz::LogIfFailed(partial->Destroy(), partial, ctx, u"Destroying primary vector actor in catch cleanup.");
    }
    throw;
  }
}

// Makes a vector in the parent scene and sets it up in two steps: Create gives it parent, place
// and order, then IQZAVector takes the layout settings. The rectangle is relative to pParentActor,
// so the callers pass page rectangles with a zero origin.
qz::ComPtr<IQZActor> CoQZAReplicator::CreateVectorActor(const CQZMethodContext&, IQZActor* pParentActor,
                                                        const RECT& rect, const char16_t* name,
                                                        tagQZVectorOrientation eOrientation,
                                                        tagQZVectorAlign eAlignment, LONG lSpacing, LONG lSeqOrder) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"CreateVectorActor");
  qz::CheckParameter(ctx, m_pIQZSParentScene.Get() != nullptr, u"m_pIQZAParentScene");
  qz::CheckParameter(ctx, pParentActor != nullptr, u"pParentActor");
  qz::ComPtr<IQZActor> vector;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZAVector, &vector, u"CoCreate QZAVector failed");
  // Create takes a pointer to a non-const RECT, so it gets a copy and the caller's rectangle
  // cannot be changed through it.
  RECT r = rect;
  qz::ChainIfFailed(vector->Create(m_pIQZSParentScene.Get(), pParentActor, 0, CS_ParentRelative_e, &r, lSeqOrder,
                                   const_cast<LPWSTR>(name)),
                    vector, ctx, u"Create On QZActor");
  qz::ComPtr<IQZAVector> settings;
  HRESULT hr = vector->QueryInterface(&settings);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Vector").Param(u"IID", IID_IQZAVector).Throw();
  // The values are positional and have to follow the order of the struct's members: mask,
  // alignment, orientation, spacing. A setting whose flag is left out of the mask is not announced
  // as valid.
  tagQZAVectorStruct s{QZAV_Alignment | QZAV_Orientation | QZAV_Spacing, eAlignment, eOrientation, lSpacing};
  qz::ChainIfFailed(settings->SetAttributes(&s), settings, ctx, u"Set vector's attributes");
  return vector;
}

// Fills one cell with copies of the child actors and binds the copies to data row lRow. The
// children themselves stay in m_setActors as the pattern for further cells. A child without
// IQZCloneableObject raises an error, which ends the page and with it InitContent.
void CoQZAReplicator::CLoneAndInitContentActorGroup(const CQZMethodContext&, LONG lXOffset, IQZActor* pParent,
                                                    LONG lRow, IQZTelePrompter* pIQZTPDataSource,
                                                    FILETIME* pftPlayTime) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"CLoneAndInitContentActorGroup");
  qz::CheckParameter(ctx, pParent != nullptr, u"pParent");
  qz::ComPtr<IQZActorContainer> container;
  HRESULT hr = pParent->QueryInterface(&container);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for actor containter interface.")
        .Param(u"IID", IID_IQZActorContainer)
        .Throw();
  }
  // The children are copied out under the lock and cloned after it is released, so calls into
  // other actors are not made while m_csActors is held. The ComPtr entries keep them alive
  // meanwhile.
  std::vector<qz::ComPtr<IQZActor>> group;
  {
    std::lock_guard lock(m_csActors);
    for (auto& [order, child] : m_setActors) group.push_back(child);
  }
  for (auto& child : group) {
    qz::ComPtr<IQZCloneableObject> cloneable;
    hr = child->QueryInterface(&cloneable);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for cloneable object interface")
          .Param(u"IID", IID_IQZCloneableObject)
          .Throw();
    }
    qz::ComPtr<IQZActor> copy;
    qz::ChainIfFailed(cloneable->Clone(QZ_IID_PPV_ARGS(&copy)), cloneable, ctx,
                      u"Clone element");
    // Guards against a Clone that reports success but gives no object.
    qz::CheckPointer(ctx, copy.Get(), u"pIQZActor");
    // The first column has offset 0 and needs no move.
    if (lXOffset != 0) qz::ChainIfFailed(copy->OffsetBoundsRect(lXOffset, 0), copy, ctx, u"Offsetting clone.");
    // Parent and container are set before the content, so the copy already has its place in the
    // tree when it reads its data.
    qz::ChainIfFailed(copy->SetParentActor(pParent), copy, ctx, u"Setting parent.");
    qz::ChainIfFailed(container->AddActor(copy.Get()), container, ctx, u"Adding actor.");
    // The cell's row goes in as the base row, and -1 sets no upper row limit.
    qz::ChainIfFailed(copy->InitContent(pIQZTPDataSource, lRow, -1, *pftPlayTime), copy, ctx, u"Initing content.");
  }
}

// Wraps a finished page vector in a page. The page sequencer has its pages make their own actors
// from templates; here the tree is already built and is loaded whole.
void CoQZAReplicator::CreatePageObject(const CQZMethodContext&, IQZActor* pIQZPageVectorActor) {
  CQZMethodContext ctx(CLSID_QZAReplicator, u"CreatePageObject");
  qz::CheckParameter(ctx, pIQZPageVectorActor != nullptr, u"pIQZPageVectorActor");
  qz::ComPtr<IQZIPage> page = NewPage(ctx);
  qz::ChainIfFailed(page->LoadReplicant(pIQZPageVectorActor), page, ctx, u"Create on page.");
  // The lock is taken after LoadReplicant, so it covers just the append, and a page that failed to
  // load is not added.
  std::lock_guard lock(m_csPages);
  m_vPages.push_back(page);
}
