// CoQZGridScene: live actors made from the scene's templates: compound texts bound to a listing row, plain
// texts and painters, and the program container with its arrows. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzattributeholders.h"

#include <string>

namespace {

constexpr DWORD kMsgFileOverrideRefused = 0x80002070;  // a row's override that is not a plain file name (warning)
constexpr DWORD kTextMaskOwnContent = 0xFFFF;          // the template supplies the content as well
// Differs from the mask above in the lowest bit alone, so the content is the one thing the
// template is not asked for.
constexpr DWORD kTextMaskGivenContent = 0xFFFE;
// Asked of the template's compound record. kCompoundToActor then replaces this mask before the
// record goes to the actor, because by then the fields of the text record have been copied in as
// well.
constexpr DWORD kCompoundFromTemplate = QZACT_MarkupElements | QZACT_MinLineSpacing;
constexpr DWORD kCompoundToActor = kCompoundFromTemplate | 0x1FEE;

// The column whose text a template of this type shows, or null.
const char16_t* ContentColumn(tagQZATemplateType type) {
  // Null is a normal answer: such a template's actor gets no content string here, and the content
  // bit stays off in the attributes it is given.
  switch (type) {
    case TT_HeaderText_e:
      return u"header_text";
    case TT_FooterText_e:
      return u"footer_text";
    case TT_MessageChannel_e:
      return u"synopsis";
    default:
      return nullptr;
  }
}

// For these types SetFileOverride is called on each build, with null when the row gives no usable
// name. Skipping the call instead would leave the name set for an earlier row on a template that
// is used again.
bool TakesFileOverride(tagQZATemplateType type) {
  return type == TT_GridProgram_e || type == TT_ExpandedProgram_e || type == TT_Summary_e;
}

// Deletes a compound-text record's content and markup reference (the others belong to the text record).
struct CompoundRecord : tagQZACompoundTextStruct {
  // Zeroing the base first lets the destructor run correctly when the template never filled the
  // record, for example after GetCompoundTextAttributes failed.
  CompoundRecord() : tagQZACompoundTextStruct{} {}
  ~CompoundRecord() {
    qz::ClearBstr(&bstrContent);
    if (pIQZEnumMarkupElements) pIQZEnumMarkupElements->Release();
  }
  // A copy would free the same string and release the same enumerator a second time.
  CompoundRecord(const CompoundRecord&) = delete;
  CompoundRecord& operator=(const CompoundRecord&) = delete;
};

}  // namespace

// Accepts a name that is a single path component: "spring.bmp" passes, "art\spring.bmp" stops at
// the backslash and "c:spring.bmp" at the colon. An embedded null is refused because the name is
// later passed on as c_str(), which would end there, so the name tested and the name used would
// differ. An empty name is false too, which is why the caller tests for empty first and does not
// log a row that simply has no override.
bool CoQZGridScene::IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == u':' || c == u'\0') return false;
  }
  return true;
}

// Makes the actor, fetches what the row contributes (content or file override), creates the actor
// in the scene, merges the template's two attribute records into one, and last binds the actor to
// the row with InitContent. Errors inside the lambda are thrown and come out of FunctionFrame as
// hr. The cleanup below it then destroys the half-built actor, but the reference in the out
// pointer stays with the caller, whose smart pointer releases it as AddText's does.
HRESULT CoQZGridScene::CreateCompoundTextActorFromTemplate(IQZScene* pIQZParentScene,
                                                           IQZACompoundText** ppIQZACompoundText,
                                                           IQZActor* pIQZParentActor, RECT* pRect, LONG lSeqOrder,
                                                           LPCWSTR lpwsName, IQZATemplate2* pTemplate,
                                                           bool fTransferBackground, LONG lRow, LONG lRowCount) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateCompoundTextActorFromTemplate");
  qz::ComPtr<IQZActor> actor;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, lRow >= 0, u"Must have teleprompter row.");
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, ppIQZACompoundText != nullptr, u"ppIQZACompoundText");
    qz::CheckParameter(ctx, pTemplate != nullptr, u"pTemplate");
    *ppIQZACompoundText = nullptr;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZACompoundText, ppIQZACompoundText,
                              u"CoCreate QZActor (CompoundText) failed", CLSCTX_ALL);
    IQZACompoundText* text = *ppIQZACompoundText;
    // The same object is used through two interfaces: IQZACompoundText takes the attributes, while
    // IQZActor has Create, InitContent and Destroy.
    const HRESULT queried = text->QueryInterface(&actor);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor interface of CompoundText")
          .Param(u"IID", IID_IQZActor)
          .Throw();
    }
    tagQZATemplateType type = TT_None_e;
    qz::ChainIfFailed(pTemplate->GetTemplateType(&type), pTemplate, ctx, u"Get template type.");

    qz::Bstr content;
    // For these types the teleprompter is required and a failed read fails the actor, unlike the
    // file override below, which may be absent.
    if (const char16_t* column = ContentColumn(type)) {
      qz::CheckPointer(ctx, m_pIQZTelePrompter.Get(), u"m_pIQZTelePrompter");
      qz::ChainIfFailed(m_pIQZTelePrompter->GetBSTRValue(column, lRow, &content), m_pIQZTelePrompter, ctx,
                        FormatLogMessage(u"Getting text"));
    }
    if (TakesFileOverride(type)) {
      qz::Bstr override_name;
      if (!m_pIQZTelePrompter ||
          FAILED(m_pIQZTelePrompter->GetBSTRValue(u"file_override", lRow, &override_name))) {
        // The failed read is an expected case, so its error info must not stay on the thread and
        // be taken for the cause of a later failure.
        qz::DiscardErrorInfo();  // no override column: the template's own file
        override_name = qz::Bstr();
      }
      std::u16string name = override_name ? override_name.ToU16() : std::u16string();
      // A refused name costs the row its override, not its actor: "art\spring.bmp" in row 7 is
      // logged with Row 7, the name is cleared, and the build goes on as if the column had been
      // empty.
      if (!name.empty() && !IsPlainFileName(name)) {
        qz::ErrorItem(ctx, kMsgFileOverrideRefused, S_OK, FormatLogMessage(u"File override is not a plain file name."),
                      qz::halvora::kCategoryGrid)
            .Param(u"Row", lRow)
            .Log();
        name.clear();
      }
      qz::ChainIfFailed(pTemplate->SetFileOverride(name.empty() ? nullptr : const_cast<LPWSTR>(name.c_str())),
                        pTemplate, ctx, FormatLogMessage(u"SetFileOverride"));
    }
    // Create gets a local copy, so the caller's rectangle is not changed through the pointer;
    // without one the actor starts with an empty rectangle.
    RECT rect = pRect ? *pRect : RECT{0, 0, 0, 0};
    qz::ChainIfFailed(actor->Create(pIQZParentScene, pIQZParentActor, 0, CS_ParentRelative_e, &rect, lSeqOrder,
                                    const_cast<LPWSTR>(lpwsName ? lpwsName : u"")),
                      actor, ctx, u"Create IQZActor (CompoundText)");

    QZATextStructHolder attributes;
    // The content is left out because it comes from the listing row, not from the template.
    attributes.dwValidFields = kTextMaskGivenContent;
    qz::ChainIfFailed(pTemplate->GetTextAttributes(&attributes), pTemplate, ctx, u"GetTextAttributes");
    CompoundRecord compound;
    compound.dwValidFields = kCompoundFromTemplate;
    qz::ChainIfFailed(pTemplate->GetCompoundTextAttributes(&compound), pTemplate, ctx,
                      u"Enum markup and minimum line spacing");
    // The enumerator travels on to the actor in this same record. Rewinding it first makes the
    // actor's reading start at the first markup element, wherever its position was left.
    if (compound.pIQZEnumMarkupElements) {
      qz::ChainIfFailed(compound.pIQZEnumMarkupElements->Reset(), compound.pIQZEnumMarkupElements, ctx,
                        u"Reset on markup elements.");
    }
    compound.dwValidFields = kCompoundToActor;
    // Detach hands the string to the record, whose destructor frees it, so the Bstr must not keep
    // it as well. The content bit goes on only for text that is not empty; otherwise the actor is
    // not told to take a content at all.
    if (content && content.Length() > 0) {
      compound.bstrContent = content.Detach();
      compound.dwValidFields |= QZACT_Content;
    }
    // The font and colour pointers are borrowed without a new reference and remain the text
    // record's to release. They stay valid through SetAttributes because the text record was
    // declared first and so is destroyed after the compound record.
    compound.pIQZPFont = attributes.pIQZPFont;
    compound.pIQZPCText = attributes.pIQZPCText;
    compound.lMinCharSpacing = attributes.lMinCharSpacing;
    compound.taVertAlignment = attributes.taVertAlignment;
    compound.taHorzAlignment = attributes.taHorzAlignment;
    compound.fSingleLine = attributes.fSingleLine;
    compound.pIQZPCOutline = attributes.pIQZPCOutline;
    compound.lOutlineDepth = attributes.lOutlineDepth;
    compound.pIQZPCExtrusion = attributes.pIQZPCExtrusion;
    compound.ptExtrusionOffset = attributes.ptExtrusionOffset;
    compound.dwEffects = attributes.dwEffects;
    qz::ChainIfFailed(text->SetAttributes(&compound), text, ctx, u"SetAttributes in CompoundText");

    qz::ChainIfFailed(actor->InitContent(m_pIQZTelePrompter.Get(), lRow, lRowCount, m_dtBuildTime.GetValue()), actor,
                      ctx, u"Init Content on CompoundText");
    if (fTransferBackground) {
      qz::ChainIfFailed(TransferBackground(actor, pTemplate), ctx, u"TransferBackground");
      qz::ChainIfFailed(TestRightSafeArea(actor), ctx, u"Test right safe area");
      qz::ChainIfFailed(TestLeftSafeArea(actor), ctx, u"Test left safe area");
    }
  });
  if (FAILED(hr) && ppIQZACompoundText && *ppIQZACompoundText) {
    // The keeper spans the cleanup, whose own failures are logged and not returned, so the caller
    // still gets the error that stopped the build.
    CQZErrorInfoKeeper keep;
    // Empty here when the QueryInterface inside the frame was what failed. Destroy needs the
    // interface, so it is asked for once more; if that fails too, the original hr is returned, not
    // the new one.
    if (!actor) {
      const HRESULT queried = (*ppIQZACompoundText)->QueryInterface(&actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor interface of CompoundText")
            .Param(u"IID", IID_IQZActor)
            .Log();
        return hr;
      }
    }
    qz::LogIfFailed(actor->Destroy(), actor, ctx, u"Destroy on compound text actor interface after error.");
  }
  return hr;
}

// Unlike the compound version, this one keeps the new actor in a local pointer and gives it to the
// caller as the very last step, so a build that fails after the checks leaves *ppActor null. The
// class named by clsid must support IQZAText, or the build fails after Create. Only the right safe
// area is tested here.
HRESULT CoQZGridScene::CreateActorFromTemplate(REFCLSID clsid, IQZScene* pIQZParentScene, IQZActor** ppActor,
                                               IQZActor* pIQZParentActor, LPCWSTR lpwsText, RECT* pRect,
                                               LONG lSeqOrder, LPCWSTR lpwsName, IQZATemplate2* pTemplate,
                                               bool fTransferBackground) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateActorFromTemplate");
  qz::ComPtr<IQZActor> actor;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, ppActor != nullptr, u"ppActor");
    qz::CheckParameter(ctx, pTemplate != nullptr, u"pTemplate");
    *ppActor = nullptr;
    qz::CreateInstanceOrRaise(ctx, clsid, &actor, u"CoCreate QZActor failed", CLSCTX_ALL);
    RECT rect = pRect ? *pRect : RECT{0, 0, 0, 0};
    qz::ChainIfFailed(actor->Create(pIQZParentScene, pIQZParentActor, 0, CS_ParentRelative_e, &rect, lSeqOrder,
                                    const_cast<LPWSTR>(lpwsName ? lpwsName : u"")),
                      actor, ctx, u"Create IQZActor");
    qz::ComPtr<IQZAText> text;
    const HRESULT queried = actor->QueryInterface(&text);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZAText").Param(u"IID", IID_IQZAText).Throw();
    }
    QZATextStructHolder attributes;
    const bool given = lpwsText && *lpwsText;
    // With lpwsText "Next" the mask is 0xFFFE and the string is allocated below; with null or ""
    // it is 0xFFFF and the template fills in its own content.
    attributes.dwValidFields = given ? kTextMaskGivenContent : kTextMaskOwnContent;
    if (given) {
      attributes.bstrContent = SysAllocString(lpwsText);
      // The source is known not to be null here, so a null result can only mean that memory ran
      // out.
      if (!attributes.bstrContent) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
    }
    qz::ChainIfFailed(pTemplate->GetTextAttributes(&attributes), pTemplate, ctx, u"GetTextAttributes");
    // The mask for a given text left the content out while the template was read. Without this bit
    // the actor would not be told to take that text.
    attributes.dwValidFields |= QZACT_Content;
    qz::ChainIfFailed(text->SetAttributes(&attributes), text, ctx, u"SetAttributes");
    if (fTransferBackground) {
      qz::ChainIfFailed(TransferBackground(actor, pTemplate), ctx, u"TransferBackground");
      qz::ChainIfFailed(TestRightSafeArea(actor), ctx, u"Test right safe area");
    }
    actor.CopyTo(ppActor);
  });
  // Also reached when Create itself failed: Destroy is then called on an actor that was
  // instantiated but not fully created.
  if (FAILED(hr) && actor) {
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(actor->Destroy(), actor, ctx, u"Destroy on actor in QZ_BEGINCATCHCLEANUP");
  }
  return hr;
}

// The text is made without a background because the container that holds it has already been given
// the one from the same template. A negative lRow fails in CreateCompoundTextActorFromTemplate.
HRESULT CoQZGridScene::AddText(IQZScene* pIQZParentScene, IQZActor* pIQZParentActor,
                               IQZActorContainer* pIQZActorContainer, IQZATemplate2* pIQZATemplate, RECT* pRect,
                               LONG lRow) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"AddText");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, pIQZParentActor != nullptr, u"pIQZParentActor");
    qz::CheckParameter(ctx, pIQZActorContainer != nullptr, u"pIQZActorContainer");
    qz::CheckParameter(ctx, pIQZATemplate != nullptr, u"pIQZATemplate");
    qz::ComPtr<IQZACompoundText> text;
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZParentScene, &text, pIQZParentActor, pRect, 1,
                                                          u"Text for container", pIQZATemplate, false, lRow, 1),
                      ctx, u"Create text actor for container");
    qz::ComPtr<IQZActor> actor;
    const HRESULT queried = text->QueryInterface(&actor);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor interface of CompoundText")
          .Param(u"IID", IID_IQZActor)
          .Throw();
    }
    qz::ChainIfFailed(pIQZActorContainer->AddActor(actor), pIQZActorContainer, ctx, u"Adding text");
  });
}

// Builds the holder, then cuts its area up from the outside in: left arrow, right arrow, and what
// is left for the text. With an area 300 wide and arrows 20 wide, the text rectangle goes from
// 0..300 to 20..300 and then to 20..280. The arrows must come before AddText, since only then is
// the text's width known.
HRESULT CoQZGridScene::CreateActorContainerFromTemplate(IQZScene* pIQZParentScene, IQZActor** pIQZContainerActor,
                                                        IQZActor* pIQZParentActor, RECT* pRect, LONG lLeftArrows,
                                                        LONG lRightArrows, IQZATemplate2* pIQZATemplate,
                                                        LONG lSeqOrder, LONG lRow) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateActorContainerFromTemplate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, pIQZContainerActor != nullptr, u"pIQZContainerActor");
    qz::CheckParameter(ctx, pIQZParentActor != nullptr, u"pIQZParentActor");
    qz::CheckParameter(ctx, pIQZATemplate != nullptr, u"pIQZATemplate");
    qz::ComPtr<IQZGridScene> grid;
    const HRESULT own = pIQZParentScene->QueryInterface(&grid);
    if (FAILED(own)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, own, u"QI for IQZGridScene").Param(u"IID", IID_IQZGridScene).Throw();
    }
    qz::ComPtr<IQZActorContainer> container;
    qz::ChainIfFailed(CreateContainerSet(grid, pIQZContainerActor, &container, pIQZParentActor, pRect,
                                         u"Listing Vector", VO_LeftToRight_e, VA_AlignNone_e, lSeqOrder),
                      ctx, u"CreateContainerSet for program container");
    // Borrowed: the reference belongs to the caller's out pointer.
    IQZActor* holder = *pIQZContainerActor;
    qz::ChainIfFailed(TransferBackground(holder, pIQZATemplate), ctx, u"Transfering background to container actor");
    qz::ChainIfFailed(TestRightSafeArea(holder), ctx, u"Checking right safe area on container actor");
    RECT text{};
    qz::ChainIfFailed(holder->GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &text), holder, ctx,
                      u"CreateContainerSet getting background");
    // Moves the padding area to the origin and keeps its size, so {4, 3, 296, 37} becomes {0, 0,
    // 292, 34}. Arrows and text are then laid out from zero.
    text = RECT{0, 0, text.right - text.left, text.bottom - text.top};
    RECT arrow{0, text.top, 0, text.bottom};
    // Only the outer edge is set before the call; AddArrows gets the rectangle by address and has
    // to set the inner edge. The arrow's width is read back from it afterwards, so a change to how
    // AddArrows fills the rectangle also changes the room left for the text.
    const auto add_arrow = [&](LONG kind, bool right) {
      if (right) {
        arrow.right = text.right;
      } else {
        arrow.left = text.left;
      }
      const HRESULT added = AddArrows(pIQZParentScene, holder, container, pIQZATemplate, kind, &arrow, right);
      // Stricter than ChainIfFailed: a success code such as S_FALSE counts as a failure too.
      if (added != S_OK) {
        qz::DiscardErrorInfo();  // reported as the container's own failure, not as the arrow's
        qz::ErrorItem(ctx, qz::kMsgCheckStatus, added, u"Add arrows returned unexpected error.", qz::halvora::kCategoryGrid)
            .Throw();
      }
      const LONG width = arrow.right - arrow.left;
      if (right) {
        text.right -= width;
      } else {
        text.left += width;
      }
    };
    // The number serves twice: zero or less means no arrow on that side, and any other value is
    // passed on as the kind.
    if (lLeftArrows > 0) add_arrow(lLeftArrows, false);
    if (lRightArrows > 0) add_arrow(lRightArrows, true);
    qz::ChainIfFailed(AddText(pIQZParentScene, holder, container, pIQZATemplate, &text, lRow), ctx,
                      u"Adding text to progran container");
  });
}
