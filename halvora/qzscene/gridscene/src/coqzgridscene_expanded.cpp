// CoQZGridScene: the expanded cell of a channel whose program fills the grid's time window: a container with the
// template's background, back and forward arrows and the program's text, as tall as the text needs (or on the
// fixed bitmap for its line count). See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzattributeholders.h"

#include <algorithm>
#include <string>

namespace {

// Mask for the background structure when the image file name is the one field being supplied.
constexpr DWORD kBackgroundImageOnly = 0x2000;

// Space that one side of a background takes from the content: margin 2, border 1 and padding 4
// give 7.
LONG Extents(const tagQZBkgndExtents& e) { return e.lMargin + e.lBorder + e.lPadding; }

}  // namespace

// Picks the template by the program's genre and source type, then lets its fixed bitmap option
// choose the builder: zero for a cell that grows with its text, anything else for one cut to a
// bitmap. The caller receives the actor and the height it occupies. The builders differ in
// ownership on failure: the growing one may leave a half-built actor in ppIQZActor, while the
// fixed one destroys its own and stores nothing.
HRESULT CoQZGridScene::HandleExpandedProgramActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene,
                                                  tagQZSourceProgramData* pData, LONG* plHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HandleExpandedProgramActor");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, ppIQZActor != nullptr, u"ppIQZActor");
    qz::CheckParameter(ctx, pData != nullptr, u"pData");
    qz::CheckParameter(ctx, plHeight != nullptr, u"plHeight");
    *ppIQZActor = nullptr;
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_ExpandedProgram_e, pData->lGenre, pData->eSourceType,
                                          u"TT_ExpandedProgram_e", &templ),
                      ctx, u"Finding correct template");
    LONG fixed = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, FormatLogMessage(u"Get sized bitmap option."));
    if (fixed != 0) {
      qz::ChainIfFailed(BuildFixedExpandedProgramActor(ppIQZActor, pIQZThisScene, pData, templ, plHeight), ctx,
                        u"Building fixed expanded program");
    } else {
      qz::ChainIfFailed(BuildExpandedProgramActor(ppIQZActor, pIQZThisScene, pData, templ, plHeight), ctx,
                        u"Building expanded program");
    }
  });
  // Reached after the frame has turned a thrown error into hr. Destroy comes before Release
  // because it needs a live reference, and the pointer is then cleared so the caller can't use the
  // dead actor.
  if (FAILED(hr) && ppIQZActor && *ppIQZActor) {
    // Holds the error info of the failed build while Destroy runs, so that the cleanup doesn't
    // replace the error being returned.
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed((*ppIQZActor)->Destroy(), *ppIQZActor, ctx, u"Destroy on expanded actor unsuccessfully built.");
    (*ppIQZActor)->Release();
    *ppIQZActor = nullptr;
  }
  return hr;
}

// Builds the cell in a fixed order: container, background, arrows, text, heights. The container
// actor goes into ppIQZActor at the start, so when a later step fails HandleExpandedProgramActor
// can find it and destroy it.
HRESULT CoQZGridScene::BuildExpandedProgramActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene,
                                                 tagQZSourceProgramData* pData, IQZATemplate2* pTemplate,
                                                 LONG* plHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildExpandedProgramActor");
  return qz::FunctionFrame(ctx, [&] {
    // Runs from the right edge of the channel box to the right edge of the set. The height is
    // provisional and is replaced once the text has been measured.
    RECT rect{m_lChannelBoxWidth, m_rcRow.top, m_rcSetBounds.right, m_rcRow.bottom};
    qz::ComPtr<IQZActorContainer> container;
    qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, ppIQZActor, &container, nullptr, &rect,
                                         u"Expanded Program Container", VO_LeftToRight_e, VA_AlignNone_e, 0),
                      ctx, u"CreateContainerSet for program container");
    // Borrowed pointer: the reference stays with ppIQZActor.
    IQZActor* holder = *ppIQZActor;
    // Has to precede the extents query, because the margins, borders and padding subtracted below
    // come from this background.
    qz::ChainIfFailed(TransferBackground(holder, pTemplate), ctx, u"TransferBackground");
    qz::ChainIfFailed(TestRightSafeArea(holder), ctx, u"Test right safe area");
    tagQZDisplayExtents outer{};
    qz::ChainIfFailed(holder->GetDisplayExtents(m_pIQZMetricGraphic.Get(), m_dtBuildTime.GetValue(), &outer), holder,
                      ctx, u"Get display extents for program");
    RECT text{0, 0, m_lNumberTimeslots * m_lGridBoxWidth, m_rcRow.bottom};
    // Leaves the text the width inside the background. Three slots of 100 with 7 taken on each
    // side give 300 - 14 = 286.
    text.right -= Extents(outer.sBkgndLeftWidth) + Extents(outer.sBkgndRightWidth);
    const LONG vertical = Extents(outer.sBkgndTopHeight) + Extents(outer.sBkgndBottomHeight);
    // Arrows come before the text because each one narrows the text rectangle, and the width that
    // remains decides how the text wraps and how tall it gets.
    AddProgramArrows(ctx, pIQZThisScene, holder, container, pTemplate, pData, &text, RECT{0, text.top, 0, text.bottom},
                     u"Add arrows returned unexpected error.", u"Add arrows returned unexpected error.", true);
    qz::ComPtr<IQZACompoundText> compound;
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZThisScene, &compound, holder, &text, 0,
                                                          u"Expanded text actor", pTemplate, false,
                                                          pData->lTelePrompterRow, 1),
                      ctx, u"Create Actor From Template");
    qz::ComPtr<IQZActor> actor;
    const HRESULT queried = compound->QueryInterface(&actor);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for IQZAText interface").Param(u"IID", IID_IQZActor).Throw();
    }
    tagQZDisplayExtents inner{};
    qz::ChainIfFailed(actor->GetDisplayExtents(m_pIQZMetricGraphic.Get(), m_dtBuildTime.GetValue(), &inner), actor,
                      ctx, u"GetDisplayExtents");
    // Adds the background's vertical share to the text height and never goes below a normal row.
    // Content of 40 with 10 of background gives 50, which a row height of 60 raises to 60; content
    // of 70 gives 80.
    const LONG height = std::max(inner.lContentHeight + vertical, m_lRowHeight);
    qz::ChainIfFailed(holder->SetBoundsHeight(RT_Bounding_e, height), holder, ctx, u"Set expanded actor height");
    // The text actor gets the content height alone, since the background's share belongs to the
    // surrounding cell.
    qz::ChainIfFailed(actor->SetBoundsHeight(RT_Bounding_e, inner.lContentHeight), actor, ctx,
                      u"Set compound text height");
    *plHeight = height;
    qz::ChainIfFailed(container->AddActor(actor), container, ctx, u"Adding text");
  });
}

// Adds a back arrow when the program's begin compares as positive against the grid start, a
// forward arrow when its end does so against the grid end, and takes their widths off pText. From
// a text range of 0 to 286, two arrows of width 20 leave 20 to 266. The arrow rectangle is a
// by-value copy, so the caller's stays as it was.
void CoQZGridScene::AddProgramArrows(const CQZMethodContext& ctx, IQZGridScene* pIQZThisScene, IQZActor* pHolder,
                                     IQZActorContainer* pContainer, IQZATemplate2* pTemplate,
                                     const tagQZSourceProgramData* pData, RECT* pText, RECT arrow,
                                     std::u16string_view back_step, std::u16string_view forward_step,
                                     bool unexpected_as_new_item) {
  qz::ComPtr<IQZScene> scene;
  const HRESULT own = pIQZThisScene->QueryInterface(&scene);
  if (FAILED(own)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, own, u"QI for IQZScene").Param(u"IID", IID_IQZScene).Throw();
  const LONG start_code = CompareWithGridStart(CQZDateTime(pData->ftProgramBegin));
  const LONG end_code = CompareWithGridEnd(CQZDateTime(pData->ftProgramEnd));
  // Saved because the arrow rectangle is passed to AddArrows by pointer and may come back with
  // other values.
  const LONG arrow_top = arrow.top, arrow_bottom = arrow.bottom;
  const auto add = [&](LONG kind, bool right, std::u16string_view step) {
    // Each arrow is placed in the full height of the cell, whatever the other one left in the rectangle.
    arrow.top = arrow_top;
    arrow.bottom = arrow_bottom;
    // Only the outer edge is set here: the right edge of the text for a forward arrow, the left
    // edge for a back arrow. AddArrows has to supply the opposite edge, as the width is taken from
    // the rectangle after the call.
    if (right) {
      arrow.right = pText->right;
    } else {
      arrow.left = pText->left;
    }
    const HRESULT added = AddArrows(scene, pHolder, pContainer, pTemplate, kind, &arrow, right);
    if (added != S_OK) {
      // In this mode the error from AddArrows stays in the chain. A success code other than S_OK
      // is turned into E_UNEXPECTED, because ChainIfFailed would let it pass.
      if (!unexpected_as_new_item) qz::ChainIfFailed(FAILED(added) ? added : E_UNEXPECTED, ctx, step);
      // In the other mode the pending error info is dropped and a new grid error carrying the
      // returned status takes its place.
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, added, step, qz::halvora::kCategoryGrid).Throw();
    }
    const LONG width = arrow.right - arrow.left;
    if (right) {
      pText->right -= width;
    } else {
      pText->left += width;
    }
  };
  if (start_code > 0) add(start_code, false, back_step);
  if (end_code > 0) add(end_code, true, forward_step);
}

// Builds the cell on a bitmap chosen by line count. A provisional bitmap size gives the text a
// width to be measured in; the number of lines found then selects the final bitmap, whose height
// becomes that of the cell. The actor stays in a local pointer until everything has succeeded.
HRESULT CoQZGridScene::BuildFixedExpandedProgramActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene,
                                                      tagQZSourceProgramData* pData, IQZATemplate2* pTemplate,
                                                      LONG* plHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildFixedExpandedProgramActor");
  qz::ComPtr<IQZActor> holder;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    LONG width = 0, height = 0;
    // Starting size, needed before the text can be measured: "3x2" when rows have two text lines,
    // otherwise "3x1". It is kept in a string because the template methods take a writable
    // pointer, which a literal can't provide.
    std::u16string suffix = m_lTextLines == 2 ? u"3x2" : u"3x1";
    qz::ChainIfFailed(pTemplate->GetFixedBitmapSize(&width, &height, suffix.data()), pTemplate, ctx,
                      u"Get initial cell size.");
    RECT rect{m_lChannelBoxWidth, m_rcRow.top, m_lChannelBoxWidth + width, m_rcRow.top + height};
    qz::ComPtr<IQZActorContainer> container;
    qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, &holder, &container, nullptr, &rect,
                                         u"Expanded Program Container", VO_LeftToRight_e, VA_AlignNone_e, 0),
                      ctx, u"Create grid cell container.");
    qz::ChainIfFailed(TransferBackground(holder, pTemplate), ctx, u"TransferBackground");
    RECT text{};
    qz::ChainIfFailed(holder->GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &text), holder, ctx,
                      u"Get padding rectangle");
    // Moves the padding rectangle to the origin and keeps its size: 5, 5, 205, 65 becomes 0, 0,
    // 200, 60.
    text = RECT{0, 0, text.right - text.left, text.bottom - text.top};
    AddProgramArrows(ctx, pIQZThisScene, holder, container, pTemplate, pData, &text,
                     RECT{0, 0, 0, rect.bottom - rect.top}, u"Adding back arrows.", u"Adding forward arrows.", false);
    qz::ComPtr<IQZACompoundText> compound;
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZThisScene, &compound, holder, &text, 0,
                                                          u"Expanded text actor", pTemplate, false,
                                                          pData->lTelePrompterRow, 1),
                      ctx, u"Create Actor From Template");
    qz::ComPtr<IQZActor> actor;
    const HRESULT queried = compound->QueryInterface(&actor);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for text interface").Param(u"IID", IID_IQZActor).Throw();
    }
    tagQZDisplayExtents inner{};
    qz::ChainIfFailed(actor->GetDisplayExtents(m_pIQZMetricGraphic.Get(), m_dtBuildTime.GetValue(), &inner), actor,
                      ctx, u"GetDisplayExtents");
    // The measured line count is raised to the row's own number of lines or, failing that, cut to
    // 7. With m_lTextLines at 2, a count of 1 gives "3x2", 4 gives "3x4" and 9 gives "3x7".
    LONG lines = inner.lContentHeightSegments;
    if (lines < m_lTextLines) {
      lines = m_lTextLines;
    } else if (lines > 7) {
      lines = 7;
    }
    const std::string digits = std::to_string(lines);
    // Copying char by char into UTF-16 is enough here, as the text holds only ASCII digits.
    suffix = u"3x" + std::u16string(digits.begin(), digits.end());
    qz::Bstr file;
    // Must come before the size query below, which reports on the template's current bitmap; in
    // the reverse order the height would not be that of the bitmap just chosen.
    qz::ChainIfFailed(pTemplate->SetProperBitmap(suffix.data(), &file), pTemplate, ctx, u"Setting fixed bitmap.");
    qz::ChainIfFailed(pTemplate->GetCurrentFixedBitmapSize(&width, &height), pTemplate, ctx,
                      u"Getting fixed bitmap size.");
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(holder->GetBackground(QZ_IID_PPV_ARGS(&background)), holder, ctx,
                      u"Getting background");
    qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
    QZPBackgroundStructHolder image;
    // With only the image marked as valid, the other background settings transferred from the
    // template are not part of this update.
    image.dwValidFields = kBackgroundImageOnly;
    // Detach passes the string on to the structure, so the local wrapper no longer frees it.
    image.bstrImageFilename = file.Detach();
    qz::ChainIfFailed(background->SetAttributes(&image), background, ctx, u"Set attributes");
    qz::ChainIfFailed(holder->SetBoundsHeight(RT_Bounding_e, height), holder, ctx, u"Set cell height");
    // The text gets the full bitmap height, unlike in BuildExpandedProgramActor, where it keeps
    // its measured height.
    qz::ChainIfFailed(actor->SetBoundsHeight(RT_Bounding_e, height), actor, ctx, u"Set text height");
    *plHeight = height;
    qz::ChainIfFailed(container->AddActor(actor), container, ctx, u"Adding text");
    // Last step on purpose: the caller gets its own reference only to a finished cell, so the
    // failure path below and the one in HandleExpandedProgramActor can't both destroy it.
    holder.CopyTo(ppIQZActor);
  });
  if (FAILED(hr) && holder) {
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(holder->Destroy(), holder, ctx, u"Destory on grid cell container in unsuccessful build.");
  }
  return hr;
}
