// CoQZAPageSequencer; see coqzapagesequencer.h.
#include "coqzapagesequencer.h"

#include "com/activation.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzobjectinfo.h"

// Pages are appended behind those already in m_vPages, and the size taken at the start is the mark
// a failed call is rolled back to. lMaxRows works as an end index into the data, not as a number
// of rows counted from the base: with base row 2, ten data rows and lMaxRows 5, the loop makes
// pages for rows 2, 3 and 4. A base row at or past the end makes no page, and the loop raises no
// error for it.
HRESULT CoQZAPageSequencer::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                        FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    CheckContentCall(ctx, pIQZTPDataSource, lBaseRow);
    size_t before = 0;
    {
      // The lock covers just the read of the size; the base class, data source and page calls
      // below run without it.
      std::lock_guard lock(m_csPages);
      before = m_vPages.size();
    }
    try {
      qz::ChainIfFailed(QZActorImpl::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime),
                        static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class InitContent");
      LONG rows = -1;
      qz::ChainIfFailed(pIQZTPDataSource->GetRowCount(&rows), pIQZTPDataSource, ctx, u"Getting row count.");
      RECT padding{};
      qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &padding),
                        static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Get bounding rectangle");
      // The padding rectangle is moved to a zero origin, so a padding of 10,20,110,70 gives each
      // page 0,0,100,50.
      RECT pageRect{0, 0, padding.right - padding.left, padding.bottom - padding.top};
      qz::ComPtr<IQZEnumActors> templates;
      qz::ChainIfFailed(QZActorContainerImpl::EnumActors(templates.ReleaseAndGetAddressOf()), ctx,
                        u"Getting enumerator.");
      // This has to come before the loop, which compares its page count with
      // m_llMaxAllowablePages.
      qz::ChainIfFailed(CalcMaxAllowablePages(), ctx, u"Calculating maximum number of pages.");
      for (LONG row = lBaseRow; row < rows && (lMaxRows < 0 || row < lMaxRows); ++row) {
        qz::ComPtr<IQZIPage> page = NewPage(ctx);
        // One enumerator serves all the pages. Without the rewind, the second page would start
        // where the first one stopped reading and find no templates.
        templates->Reset();
        qz::ChainIfFailed(page->Create(templates.Get(), &pageRect), page, ctx, u"Create on page.");
        qz::ChainIfFailed(page->InitContent(pIQZTPDataSource, row, lMaxRows, ftPlayTime), page, ctx,
                          u"Page init content.");
        size_t count = 0;
        {
          std::lock_guard lock(m_csPages);
          // The page joins the list after its Create and InitContent have succeeded, so a
          // half-made page never gets into m_vPages.
          m_vPages.push_back(page);
          count = m_vPages.size();
        }
        // Compared as unsigned: a limit of 0 still lets the first page through.
        if (static_cast<uint64_t>(count) >= static_cast<uint64_t>(m_llMaxAllowablePages)) break;
      }
      qz::ChainIfFailed(CalcPageDurations(), ctx, u"Calculation page durations.");
      std::lock_guard lock(m_csPages);
      // Set after the last push_back, since growing the vector can invalidate iterators. With no
      // pages this equals end().
      m_itCurrentPage = m_vPages.begin();
    } catch (...) {
      DropPagesFrom(before);  // they have no times and no current page: nothing may show them
      throw;
    }
  });
}

HRESULT CoQZAPageSequencer::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    // The two checks form a window on the numeric order of the status values: from AS_Invalid_e up
    // to, but not including, AS_Built_e. The attribute methods below start their window at
    // AS_Created_e instead.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(QZSequencerBase::SetCostume(pIQZCostume), ctx, u"Call base class SetCostume");
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
  });
}

HRESULT CoQZAPageSequencer::GetAttributes(tagQZAPageSequencerStruct* psAttrib) {
  return MethodOf<IQZAPageSequencer>(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    // dwValidFields is the caller's request mask. Without the sequencer bit nothing is copied and
    // the struct stays as it came in.
    if (psAttrib->dwValidFields & QZAPS_SequencerAttribs) {
      qz::ChainIfFailed(GetSequencerAttributes(&psAttrib->stSequencerAttribs), ctx, u"Calling base class.");
    }
  });
}

HRESULT CoQZAPageSequencer::SetAttributes(tagQZAPageSequencerStruct* psAttrib) {
  return MethodOf<IQZAPageSequencer>(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    if (psAttrib->dwValidFields & QZAPS_SequencerAttribs) {
      qz::ChainIfFailed(SetSequencerAttributes(&psAttrib->stSequencerAttribs), ctx, u"Calling base class.");
    }
  });
}

HRESULT CoQZAPageSequencer::GetPageCount(LONG* plPageCount) {
  return MethodOf<IQZAPageSequencer>(u"GetPageCount", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, plPageCount != nullptr, u"plPageCount");
    qz::ChainIfFailed(GetSequencerPageCount(plPageCount), ctx, u"Calling base class.");
  });
}

HRESULT CoQZAPageSequencer::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAPageSequencer", u"Paging Control Object", u"Controls multiple pages within a scene.",
                    OT_Actor_e});
    // The version is replaced after FillObjectInfo has run, so 1.1 is what the caller receives.
    // The old string is cleared first because the assignment below would otherwise lose it.
    qz::ClearBstr(&pInfo->bstrVersion);
    pInfo->bstrVersion = SysAllocString(u"1.1");
    // SysAllocString returns null when memory runs out; that is raised as E_FAIL instead of
    // handing back an entry without a version.
    if (!pInfo->bstrVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  });
}

HRESULT CoQZAPageSequencer::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // The list is a member shared by all calls on this object, so the scope is opened before the
    // first attribute is added.
    QZAttributeListScope scope(m_attributes);
    AddTransitionAttributes(m_attributes);
    AddPageLimitAttributes(m_attributes);
    AddFailModeAttribute(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    // Comes last, once the list holds the transition, page limit, fail mode and background
    // attributes.
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
