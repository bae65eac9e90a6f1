// CoQZGridScene: measuring a channel box and a two-line program cell with a throw-away actor made from the
// scene's template. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"

namespace {

// Adds up the three layers on one side of a box: margin 2, border 1 and padding 3 give 6.
LONG Extents(const tagQZBkgndExtents& e) { return e.lMargin + e.lBorder + e.lPadding; }

}  // namespace

// Builds a text actor from the generic template of the type (genre 0, ST_Normal_e), reads its
// display extents and destroys it again. The actor is never filed in the scene's lists by this
// code. pIQZGraphic only has to be non-null; the measuring itself uses m_pIQZMetricGraphic.
HRESULT CoQZGridScene::MeasureTemplate(LPCWSTR method, tagQZATemplateType eType, LPCWSTR lpwsName,
                                       std::u16string_view find_step, IQZGraphic* pIQZGraphic,
                                       tagQZDisplayExtents* pExtents) {
  CQZMethodContext ctx(CLSID_QZGridScene, method);
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ComPtr<IQZGridScene> self;
    const HRESULT own = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(own)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, own, u"_InternalQI failed").Param(u"IID", IID_IQZGridScene).Throw();
    }
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(eType, 0, ST_Normal_e, lpwsName, &templ), ctx, find_step);
    RECT rect{0, 0, 300, 25};
    qz::ComPtr<IQZACompoundText> text;
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(self, &text, nullptr, &rect, 0, u"Metric actor", templ, true,
                                                          0, 1),
                      ctx, u"Create Actor From Template");
    qz::ComPtr<IQZActor> actor;
    const HRESULT queried = text->QueryInterface(&actor);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for IQZAText interface").Param(u"IID", IID_IQZActor).Throw();
    }
    *pExtents = tagQZDisplayExtents{};
    // m_dtBuildTime must already hold the time of the build; BuildGridScene sets it before it
    // starts the initialization.
    qz::ChainIfFailed(actor->GetDisplayExtents(m_pIQZMetricGraphic.Get(), m_dtBuildTime.GetValue(), pExtents), actor,
                      ctx, u"GetDisplayExtents");
    qz::ChainIfFailed(actor->Destroy(), actor, ctx, FormatLogMessage(u"Destroy actor."));
  });
}

// The height is the content plus the layers above and below it: content 20 with 6 on top and 6 at
// the bottom gives 32. If the measuring fails, m_lChannelBoxHeight keeps its old value.
HRESULT CoQZGridScene::CalcPLChannelBox(IQZGraphic* pIQZGraphic) {
  tagQZDisplayExtents extents{};
  const HRESULT hr = MeasureTemplate(u"CalcPLChannelBox", TT_ChannelBox_e, u"TT_ChannelBox_e.",
                                     u"Channel box template neither found nor built as default.", pIQZGraphic, &extents);
  if (FAILED(hr)) return hr;
  m_lChannelBoxHeight = extents.lContentHeight + Extents(extents.sBkgndTopHeight) + Extents(extents.sBkgndBottomHeight);
  return S_OK;
}

// Works out the height of a two-line cell from however many lines the sample text took. A content
// height of 75 in 3 segments is 25 a line, so 2 * 75 / 3 = 50, and layers of 6 above and 6 below
// make 62.
HRESULT CoQZGridScene::CalcPLGridBox(IQZGraphic* pIQZGraphic) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CalcPLGridBox");
  return qz::FunctionFrame(ctx, [&] {
    tagQZDisplayExtents extents{};
    qz::ChainIfFailed(MeasureTemplate(u"CalcPLGridBox", TT_GridProgram_e, u"TT_GridProgram_e.",
                                      u"Find grid program template.", pIQZGraphic, &extents),
                      ctx, u"Measure grid program");
    // The segment count is the divisor below, so zero has to be stopped here.
    qz::CheckPrecondition(ctx, extents.lContentHeightSegments > 0, u"lContentHeightSegments");
    // Multiplying before dividing loses less to rounding: height 26 in 3 segments gives 52 / 3 =
    // 17, while 2 * (26 / 3) would give 16.
    m_lGridBoxHeight = 2 * extents.lContentHeight / extents.lContentHeightSegments +
                       Extents(extents.sBkgndTopHeight) + Extents(extents.sBkgndBottomHeight);
  });
}
