// CoQZGridScene: rows that come straight from a template: the dateline, a message channel's text, and header
// and footer texts, which start a new set when they do not fit. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"

#include <string>

// The dateline is built first and without its row, because its height decides the row's rectangle.
// The row container is then made at that height and added to the set, and the dateline is moved
// into it. The height is also the caller's result, by which it can place what follows.
HRESULT CoQZGridScene::HandleDateline(IQZGridScene* pIQZParentScene, IQZActor* pIQZSetActor,
                                      IQZActorContainer* pIQZSetContainer, LONG lSeqOrder, LONG lTop,
                                      LONG* plHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HandleDateline");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, pIQZSetActor != nullptr, u"pIQZSetActor");
    qz::CheckParameter(ctx, pIQZSetContainer != nullptr, u"pIQZSetContainer");
    qz::CheckPointer(ctx, plHeight, u"plHeight");
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_Dateline_e, 0, ST_Normal_e, u"TT_Dateline_e", &templ), ctx,
                      u"Finding correct template");
    // The template's option picks the builder. Both take the same arguments and report the height
    // through plHeight, so the code after the branch need not know which one ran.
    LONG fixed = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, FormatLogMessage(u"Get sized bitmap option."));
    qz::ComPtr<IQZScene> scene;
    pIQZParentScene->QueryInterface(&scene);
    qz::ComPtr<IQZActor> dateline;
    if (fixed == 0) {
      qz::ChainIfFailed(BuildCompoundTextActor(&dateline, scene, 0, plHeight, 0, 1, templ), ctx,
                        u"Building dateline actor.");
    } else {
      qz::ChainIfFailed(BuildFixedCompoundTextActor(&dateline, scene, 0, plHeight, 0, 1, templ), ctx,
                        u"Building dateline");
    }
    // Valid only after the build has written *plHeight: with lTop 40, a height of 22 and an act
    // 720 wide, the row is {0, 40, 720, 62}.
    RECT rect{0, lTop, m_lActWidth, lTop + *plHeight};
    qz::ComPtr<IQZActor> row;
    qz::ComPtr<IQZActorContainer> row_container;
    qz::ChainIfFailed(CreateContainerSet(pIQZParentScene, &row, &row_container, pIQZSetActor, &rect, u"Row Vector",
                                         VO_LeftToRight_e, VA_AlignNone_e, lSeqOrder),
                      ctx, u"CreateContainerSet");
    qz::ChainIfFailed(pIQZSetContainer->AddActor(row), pIQZSetContainer, ctx, u"Add row actor to set container.");
    qz::ChainIfFailed(row_container->AddActor(dateline), row_container, ctx, u"Add dateline actor to row container.");
    // Adding an actor to a container and setting its parent are separate steps, and both are
    // needed here because the dateline was built before its row existed.
    qz::ChainIfFailed(dateline->SetParentActor(row), dateline, ctx, u"Set parent.");
  });
}

// Returns the actor unattached, with its height; unlike HandleDateline it makes no row, so placing
// the actor is left to the caller. ContentColumn ties this template type to the synopsis column of
// lRow.
HRESULT CoQZGridScene::BuildMessageChannel(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene, LONG lRow,
                                           LONG* plHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildMessageChannel");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_MessageChannel_e, 0, ST_Normal_e, u"TT_MessageChannel_e", &templ), ctx,
                      u"Finding correct template");
    LONG fixed = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, FormatLogMessage(u"Get sized bitmap option."));
    qz::ComPtr<IQZScene> scene;
    pIQZThisScene->QueryInterface(&scene);
    if (fixed == 0) {
      qz::ChainIfFailed(BuildCompoundTextActor(ppIQZActor, scene, lRow, plHeight, 0, 1, templ), ctx,
                        u"Building message channel");
    } else {
      qz::ChainIfFailed(BuildFixedCompoundTextActor(ppIQZActor, scene, lRow, plHeight, 0, 1, templ), ctx,
                        u"Building fixed message channel");
    }
  });
}

// The general form of the two methods above: the caller chooses the template by type, source type
// and genre, and also gives the sequence and row count. FindCorrectTemplate takes the genre before
// the source type, the reverse of the order here.
HRESULT CoQZGridScene::HandleCompoundTextActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene, LONG lRow,
                                               LONG* plHeight, LONG lSeqOrder, LONG lRowCount,
                                               tagQZATemplateType eType, tagQZSourceType eSourceType, LONG lGenre) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HandleCompoundTextActor");
  return qz::FunctionFrame(ctx, [&] {
    // The template is named in messages by its type's number, so a type of value 7 gives "7".
    // Decimal digits are ASCII, which makes widening them one by one to UTF-16 exact.
    const std::string digits = std::to_string(static_cast<int>(eType));
    const std::u16string name(digits.begin(), digits.end());
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(eType, lGenre, eSourceType, name.c_str(), &templ), ctx,
                      u"Finding correct template");
    LONG fixed = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, FormatLogMessage(u"Get sized bitmap option."));
    qz::ComPtr<IQZScene> scene;
    pIQZThisScene->QueryInterface(&scene);
    if (fixed == 0) {
      qz::ChainIfFailed(BuildCompoundTextActor(ppIQZActor, scene, lRow, plHeight, lSeqOrder, lRowCount, templ), ctx,
                        FormatLogMessage(u"Not fixed."));
    } else {
      qz::ChainIfFailed(BuildFixedCompoundTextActor(ppIQZActor, scene, lRow, plHeight, lSeqOrder, lRowCount, templ),
                        ctx, FormatLogMessage(u"Fixed."));
    }
  });
}

// Closes the set being filled and opens an empty one in the same QZSetFill. Failures leave by
// exception and the only return value is S_OK, so it must be called inside a FunctionFrame, and
// HandleHeaderFooterText can ignore the result.
HRESULT CoQZGridScene::StartNextSet(const CQZMethodContext& ctx, IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene,
                                    qz::ComPtr<IQZActor>* pHeader, QZSetFill* pFill, LONG lNextRowHeight,
                                    std::u16string_view descriptor_step, std::u16string_view complete_step,
                                    std::u16string_view new_set_step) {
  // Only a scrolling scene describes strips, and a bottom of 0 means there is no height to
  // describe. The hold is decided with the height of the row that did not fit, before that row is
  // counted in m_lHeightSinceHold.
  if (!m_boPaging && pFill->set_rect.bottom != 0) {
    const DWORD action = IsHoldRequired(lNextRowHeight, pFill->header_changed) ? kHoldAction : 0;
    qz::ChainIfFailed(CreateBufferDescriptor(pFill->descriptors.get(), &pFill->set_rect, BT_Body_e, action,
                                             m_lActWidth, nullptr),
                      ctx, descriptor_step);
    // The change has been used up by this strip; left set, it would influence the hold of the next
    // one too.
    pFill->header_changed = 0;
  }
  // Moved out before CompleteSetBuild, so the fill no longer refers to the finished set, even if
  // completing it fails.
  qz::ComPtr<IQZActor> set_actor = std::move(pFill->set_actor);
  pFill->set_container = nullptr;
  // Moving the header out gives it to this set alone: unless the caller fills the pointer again,
  // the next set is completed without one. pHeader itself may be null.
  qz::ComPtr<IQZActor> header = pHeader ? std::move(*pHeader) : qz::ComPtr<IQZActor>();
  qz::ChainIfFailed(CompleteSetBuild(pIQZGraphic, set_actor, header, pFill->top, std::move(pFill->descriptors)), ctx,
                    complete_step);
  // CompleteSetBuild took the old vector, leaving the pointer null, and the next strip needs one
  // to be added to. Paging makes no descriptors and leaves it null.
  if (!m_boPaging) pFill->descriptors = std::make_unique<QZBufferDescriptorVector>();
  qz::ChainIfFailed(InitializeSetActor(pIQZGraphic, pIQZThisScene, &pFill->set_actor, &pFill->set_container), ctx,
                    new_set_step);
  // The new set starts with new_set_height, whatever room the first one had. set_rect is not reset
  // in this method; CreateBufferDescriptor was given its address.
  pFill->remaining = pFill->new_set_height;
  pFill->top = 0;
  pFill->rows = 0;
  return S_OK;
}

// Returns S_FALSE with a height of 0 when the row has no such text, so callers must tell that
// apart from S_OK. The actor is built before its place is known, because only building it gives
// the height that decides between this set and the next.
HRESULT CoQZGridScene::HandleHeaderFooterText(IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene, LONG lRow,
                                              tagQZATemplateType eType, qz::ComPtr<IQZActor>* pHeader,
                                              QZSetFill* pFill, LONG* plTextHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HandleHeaderFooterText");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (plTextHeight) *plTextHeight = 0;
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, pIQZThisScene != nullptr, u"pIQZThisScene");
    qz::CheckPointer(ctx, pFill, u"pFill");
    qz::CheckPointer(ctx, plTextHeight, u"plTextHeight");
    // The set is opened on first use, before the text is read, so a set actor can exist even when
    // S_FALSE is returned.
    if (!pFill->set_actor) {
      qz::ChainIfFailed(InitializeSetActor(pIQZGraphic, pIQZThisScene, &pFill->set_actor, &pFill->set_container), ctx,
                        u"Initialize set actor and container in header footer.");
    }
    qz::CheckPointer(ctx, m_pIQZTelePrompter.Get(), u"m_pIQZTelePrompter");
    qz::Bstr text;
    // Any type other than TT_HeaderText_e reads the footer column. The string is not passed on;
    // only the status of the read matters here.
    const HRESULT read = m_pIQZTelePrompter->GetBSTRValue(eType == TT_HeaderText_e ? u"header_text" : u"footer_text",
                                                          lRow, &text);
    qz::ChainIfFailed(read, m_pIQZTelePrompter, ctx, FormatLogMessage(u"Getting text"));
    if (read == S_FALSE) return S_FALSE;
    qz::ComPtr<IQZActor> actor;
    LONG height = 0;
    qz::ChainIfFailed(HandleCompoundTextActor(&actor, pIQZThisScene, lRow, &height, pFill->rows, 1, eType, ST_Normal_e,
                                              0),
                      ctx, FormatLogMessage(u"Building fixed header footer text."));
    *plTextHeight = height;
    // With rows 3, 30 left and a height of 50, the set is closed and the text starts the next one.
    // In an empty set the text is placed even if it is too tall, since a new set might offer no
    // more room and an empty one would be completed; remaining then goes below zero.
    if (pFill->rows > 0 && height > pFill->remaining) {
      StartNextSet(ctx, pIQZGraphic, pIQZThisScene, pHeader, pFill, height, u"Creating descriptor h/f.",
                   u"Completing the build step h/f.", u"Initialize set actor and container for summary build h/f");
    }
    // Must follow the possible StartNextSet, which puts top back to 0 and replaces the container
    // and set actor used below.
    qz::ChainIfFailed(actor->OffsetBoundsRect(0, pFill->top), actor, ctx, u"Offsetting rectangle h/f.");
    qz::ChainIfFailed(pFill->set_container->AddActor(actor), pFill->set_container, ctx,
                      u"Add compound text to set container h/f.");
    qz::ChainIfFailed(actor->SetParentActor(pFill->set_actor), actor, ctx, u"Set parent h/f.");
    // These move together: a height of 50 takes top from 100 to 150 and remaining from 300 to 250.
    // Missing one would misplace the next row or misjudge whether it fits.
    pFill->remaining -= height;
    pFill->top += height;
    pFill->set_rect.bottom += height;
    m_lHeightSinceHold += height;
    ++pFill->rows;
    return S_OK;
  });
}
