// CoQZGridScene: the one set of an other or logo scene: its own body actors, under a summary or logo header row
// when scrolling, or recorded as a page with a logo header actor when paging. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"

// Builds the single set of such a scene. The scrolling method builds the body actors, puts an
// optional header row above them, moves them down by its height and hands the finished set to
// CompleteSetBuild with one strip for the header and one for the body. HandleRemainingBuildsPaging
// makes no set actor; it records the body's rectangle and start time under the set number and then
// advances both clock and number. Each refuses a null graphic.
HRESULT CoQZGridScene::HandleRemainingBuildsScrolling(IQZGraphic* pIQZGraphic, LONG lRoom) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HandleRemainingBuildsScrolling");
  QZSetFill fill;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPrecondition(ctx, !m_boPaging, FormatLogMessage(u"m_boPaging == false"));
    qz::ComPtr<IQZGridScene> self;
    const HRESULT own = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(own)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, own, u"_InternalQI failed").Param(u"IID", IID_IQZGridScene).Throw();
    }
    qz::ChainIfFailed(BuildBodyActors(pIQZGraphic), ctx, FormatLogMessage(u"Build body actors"));
    qz::ChainIfFailed(InitializeSetActor(pIQZGraphic, self, &fill.set_actor, &fill.set_container), ctx,
                      u"Initialize set actor and container for other build.");
    fill.descriptors = std::make_unique<QZBufferDescriptorVector>();
    LONG header_height = 0;
    tagQZATemplateType header_type = TT_None_e;
    // The summary header wins when the scene has templates for both kinds.
    if (m_mapTemplates.count(TT_HeaderSummary_e)) {
      header_type = TT_HeaderSummary_e;
    } else if (m_mapTemplates.count(TT_HeaderLogo_e)) {
      header_type = TT_HeaderLogo_e;
    }
    if (header_type != TT_None_e) {
      RECT header = m_rcHeader;
      const HRESULT found = FindHeaderRect(CS_ParentRelative_e, &header);
      qz::ChainIfFailed(FAILED(found) ? found : S_OK, ctx, u"Getting header height during scrolling.");
      // A header that was not found counts as height 0, so the body starts at the top.
      header_height = found == S_OK ? header.bottom - header.top : 0;
    }
    if (header_type != TT_None_e && header_height > 0) {
      // A header of no height gives no row and no strip.
      RECT row{};
      // The row's rectangle comes back through the last argument and becomes the header strip.
      qz::ChainIfFailed(CreateRowForSummaryHeader(self, fill.set_actor, fill.set_container, 0, header_type, &row), ctx,
                        u"Creating a row for the summary header");
      qz::ChainIfFailed(CreateBufferDescriptor(fill.descriptors.get(), &row, BT_Header_e, 0, m_lActWidth, nullptr),
                        ctx, u"Creating descriptor.");
    }
    fill.set_rect = RECT{0, 0, m_lActWidth, 0};
    fill.top = header_height;
    fill.remaining = lRoom - header_height;
    for (const auto& actor : m_vecBodyActors) {
      // Moves the body actor itself, not a copy, to below the header row.
      qz::ChainIfFailed(actor->OffsetBoundsRect(0, fill.top), actor, ctx, u"Repositioning actors.");
      RECT bounds{};
      qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, &bounds), actor, ctx,
                        u"Calculating set size.");
      // The strip must reach the lowest edge among the actors, whatever their order: bottoms of
      // 200 and 260 give 260. With no body actors it stays 0.
      if (bounds.bottom > fill.set_rect.bottom) fill.set_rect.bottom = bounds.bottom;
    }
    // Added to the header height already in top, 40 and 260 make a set height of 300.
    fill.top += fill.set_rect.bottom;
    // Either of the two hold flags is enough to make the body strip hold.
    qz::ChainIfFailed(CreateBufferDescriptor(fill.descriptors.get(), &fill.set_rect, BT_Body_e,
                                             (m_boHoldFullSet || m_boHoldSceneChange) ? kHoldAction : 0, m_lActWidth,
                                             nullptr),
                      ctx, u"Creating descriptor.");
    // Taken out of fill before the hand-over, so the failure path below does not destroy a set
    // that CompleteSetBuild has been given.
    qz::ComPtr<IQZActor> set_actor = std::move(fill.set_actor);
    fill.set_container = nullptr;
    qz::ChainIfFailed(CompleteSetBuild(pIQZGraphic, set_actor, nullptr, fill.top, std::move(fill.descriptors)), ctx,
                      u"Completing the build step.");
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    if (fill.set_actor) {
      qz::LogIfFailed(fill.set_actor->Destroy(), fill.set_actor, ctx, u"Destroy set actor after error");
    }
    fill.descriptors.reset();
  }
  return hr;
}

HRESULT CoQZGridScene::HandleRemainingBuildsPaging(IQZGraphic* pIQZGraphic, LONG) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HandleRemainingBuildsPaging");
  qz::ComPtr<IQZActor> header;
  // Tells the failure path whether m_vecHeaderSetActors also holds the header.
  bool queued = false;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ComPtr<IQZGridScene> self;
    const HRESULT own = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(own)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, own, u"_InternalQI failed").Param(u"IID", IID_IQZGridScene).Throw();
    }
    if (!m_vecBodyActors.empty()) qz::ChainIfFailed(BuildBodyActors(pIQZGraphic), ctx, u"BuildBodyActors");
    if (!m_vecHeaderActors.empty()) {
      qz::ChainIfFailed(BuildHeaderActors(pIQZGraphic), ctx, u"BuildHeaderActors");
      qz::ChainIfFailed(BuildHeaderActor(&header, self, 0, TT_HeaderLogo_e), ctx, u"Building header actor");
      // Uses the build time before it is advanced below, so the logo is built for the moment this
      // page begins.
      qz::ChainIfFailed(header->Build(pIQZGraphic, m_dtBuildTime.GetValue()), header, ctx, u"Logo actor build");
      m_vecHeaderSetActors.push_back(header);
      queued = true;
    }
    // Nothing about the page is recorded until its actors have been built, so a failed build
    // leaves the set number and clock as they were.
    m_mapSetRects[m_ulSetNumber] = m_rcBody;
    m_mapPromoTimes[m_ulSetNumber] = m_dtBuildTime.GetValue();
    // The pause is in seconds: 8 adds 8000 milliseconds. The product is taken in 64 bits because a
    // 32-bit LONG would overflow from 2147484 seconds on.
    m_dtBuildTime.AddMilliseconds(int64_t{m_lPagePause} * 1000);
    ++m_ulSetNumber;
  });
  if (FAILED(hr) && header) {
    CQZErrorInfoKeeper keep;
    // The entry is removed only if the last one is this very header, so an earlier page's header
    // is never taken out. It has to leave the list before Destroy, or the list would keep a
    // destroyed actor.
    if (queued && !m_vecHeaderSetActors.empty() && m_vecHeaderSetActors.back().Get() == header.Get()) {
      m_vecHeaderSetActors.pop_back();
    }
    qz::LogIfFailed(header->Destroy(), header, ctx, u"Destroy Header Actor");
  }
  return hr;
}
