// CoQZGridScene: the cell operations between templates and cells: the filler-background template, fixed bitmap
// sizes, copied backgrounds, arrows and the safe text area. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"

namespace {

constexpr DWORD kServers = 0x17;  // every server kind
constexpr DWORD kMsgSetBackground = 0xC0001000;

// A background's SetAttributes that refused some fields applied the others: accepted.
void AcceptPartialSet(const CQZMethodContext& ctx, HRESULT hr) {
  // The caller goes on as if the call had succeeded, so the error details must not linger for a
  // later failure to pick up.
  if (hr == E_INVALIDARG) {
    qz::DiscardErrorInfo();
    return;
  }
  if (FAILED(hr)) qz::ErrorItem(ctx, kMsgSetBackground, hr, u"Set Attributes in background", qz::halvora::kCategoryGrid).Throw();
}

}  // namespace

// Makes a template that looks like the scene's clock, with its rectangle, background and text
// attributes but the fixed text "Filler", and adds it to the container and the catalogue. Only the
// first clock among the children counts. Without a clock it returns S_FALSE and creates nothing,
// which InitializeBuildSequence accepts.
HRESULT CoQZGridScene::CreateFillerBackgroundTemplate() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateFillerBackgroundTemplate");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ComPtr<IQZGridScene> self;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, hr, u"_InternalQI failed").Param(u"IID", IID_IQZGridScene).Throw();
    qz::ComPtr<IQZActor> clock;
    for (const auto& child : Snapshot()) {
      qz::ComPtr<IQZAClock> is_clock;
      if (SUCCEEDED(child->QueryInterface(&is_clock)) && is_clock) {
        clock = child;
        break;
      }
    }
    if (!clock) return S_FALSE;
    qz::ComPtr<IQZAutonomousGridActor> autonomous;
    // Set when the clock does not offer IQZAutonomousGridActor. Nothing here sets the flag back to
    // false.
    if (FAILED(clock->QueryInterface(&autonomous)) || !autonomous) {
      m_boClockFiller = true;
    }
    RECT rc{};
    qz::ChainIfFailed(clock->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc), clock, ctx, u"Getting rectangle.");
    qz::ComPtr<IQZATemplate2> templ;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZATemplate, &templ, u"CoCreate QZATemplate failed", kServers);
    qz::ComPtr<IQZActor> actor;
    hr = templ->QueryInterface(&actor);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Actor interface of Template").Param(u"IID", IID_IQZActor).Throw();
    // The template has to be created in this scene before its type, background and text are set.
    qz::ChainIfFailed(actor->Create(self, nullptr, 0, CS_ParentRelative_e, &rc, 0, const_cast<LPWSTR>(u"Default Template")),
                      actor, ctx, u"Create filler template");
    qz::ChainIfFailed(templ->SetTemplateType(TT_FillerBackground_e), templ, ctx, u"Set template type.");
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(clock->GetBackground(QZ_IID_PPV_ARGS(&background)), clock, ctx,
                      u"Getting background.");
    qz::ChainIfFailed(actor->SetBackground(background), actor, ctx, u"Setting background.");
    qz::ComPtr<IQZAText> clock_text, template_text;
    hr = clock->QueryInterface(&clock_text);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for text interface of clock").Param(u"IID", IID_IQZAText).Throw();
    hr = templ->QueryInterface(&template_text);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for text interface of Template").Param(u"IID", IID_IQZAText).Throw();
    tagQZATextStruct text{};
    // Asks for the fields of bits 1 to 15 and leaves out bit 0, which stands for the content: the
    // clock's own text is not wanted.
    text.dwValidFields = 0xFFFE;
    qz::ChainIfFailed(clock_text->GetAttributes(&text), clock_text, ctx, u"GetTextAttributes");
    // The record's strings and references are the caller's: let them go whatever happens next.
    struct Release {
      tagQZATextStruct& t;
      ~Release() {
        qz::ClearBstr(&t.bstrContent);
        // Any of the four references may be null, since the record started out zeroed and a clock
        // need not have them all.
        for (IUnknown* p : {static_cast<IUnknown*>(t.pIQZPFont), static_cast<IUnknown*>(t.pIQZPCText),
                            static_cast<IUnknown*>(t.pIQZPCOutline), static_cast<IUnknown*>(t.pIQZPCExtrusion)})
          if (p) p->Release();
      }
    } release{text};
    // The content is replaced first and bit 0 is added after it, so SetAttributes applies "Filler"
    // along with the copied fields.
    qz::ReplaceBstr(&text.bstrContent, qz::Bstr(u"Filler"));
    text.dwValidFields |= 1;
    qz::ChainIfFailed(template_text->SetAttributes(&text), template_text, ctx, u"SetAttributes");
    // Joining the container makes the template a child of the scene, which is how SeparateActors
    // finds it again after the catalogue has been cleared.
    qz::ChainIfFailed(QZActorContainerImpl::AddActor(actor), static_cast<IQZActorContainer*>(this), ctx, u"AddActor");
    // Entered by hand because SeparateActors has already run by this point in the initialization.
    m_mapTemplates.emplace(TT_FillerBackground_e, templ);
    return S_OK;
  });
}

// Reads the option from the generic grid program template; only the value 1 gives true. The result
// is set to false before the lookup, so a failure leaves false behind.
HRESULT CoQZGridScene::GetFixedBitmapBkgndOption(bool* pOption) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetFixedBitmapBkgndOption");
  return qz::FunctionFrame(ctx, [&] {
    // FindCorrectTemplate takes no lock of its own, so the lock is held here across the lookup.
    std::lock_guard lock(m_csActors);
    qz::CheckPointer(ctx, pOption, u"pOption");
    *pOption = false;
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_GridProgram_e, 0, ST_Normal_e, u"TT_GridProgram_e.", &templ), ctx,
                      u"Finding TT_GridProgram_e.");
    LONG option = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&option), templ, ctx, FormatLogMessage(u"Get sized bitmap option."));
    *pOption = option == 1;
  });
}

// Takes the channel box height from the template's bitmap size named "fixed" instead of measuring
// a sample actor as CalcPLChannelBox does. The width is read because the call returns both, and is
// then dropped. The member changes only after both calls have succeeded.
HRESULT CoQZGridScene::CalcPLChannelBoxFixed() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CalcPLChannelBoxFixed");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_ChannelBox_e, 0, ST_Normal_e, u"TT_ChannelBox_e.", &templ), ctx,
                      u"Finding TT_ChannelBox_e.");
    LONG width = 0, height = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapSize(&width, &height, const_cast<LPWSTR>(u"fixed")), templ, ctx,
                      u"Getting sizes.");
    m_lChannelBoxHeight = height;
  });
}

// Sets both the width and the height of a grid cell from a named bitmap size. Only m_lTextLines ==
// 2 picks "1x2"; every other value picks "1x1".
HRESULT CoQZGridScene::CalcPLGridBoxFixed() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CalcPLGridBoxFixed");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_GridProgram_e, 0, ST_Normal_e, u"TT_GridProgram_e.", &templ), ctx,
                      u"Finding TT_GridProgram_e.");
    qz::ChainIfFailed(templ->GetFixedBitmapSize(&m_lGridBoxWidth, &m_lGridBoxHeight,
                                                const_cast<LPWSTR>(m_lTextLines == 2 ? u"1x2" : u"1x1")),
                      templ, ctx, u"Getting sizes.");
  });
}

// Gives the actor a new background object filled from the template's attributes, so later changes
// to it, such as the padding set by TestSafeArea, stay with that object.
HRESULT CoQZGridScene::TransferBackground(IQZActor* pIQZActor, IQZATemplate2* pIQZATemplate) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"TransferBackground");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    qz::CheckParameter(ctx, pIQZATemplate != nullptr, u"pIQZATemplate");
    tagQZPBackgroundStruct record{};
    // The two masks ask for the low 17 and the low 24 fields of the record, and the same record is
    // then passed on to SetAttributes.
    record.dwValidFields = 0x1FFFF;
    record.dwValidSizeFields = 0xFFFFFF;
    qz::ChainIfFailed(pIQZATemplate->GetBackgroundAttributes(&record), pIQZATemplate, ctx, u"GetBackgroundAttributes");
    // The image filename in the record is owned by this method. The destructor frees it on the
    // normal way out and also when a later step throws.
    struct Release {
      tagQZPBackgroundStruct& r;
      ~Release() { qz::ClearBstr(&r.bstrImageFilename); }
    } release{record};
    qz::ComPtr<IQZPBackground> background;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPBackground, &background, u"CoCreate QZPBackground failed", kServers);
    qz::ComPtr<IQZScene> self;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for IQZScene").Param(u"IID", IID_IQZScene).Throw();
    qz::ChainIfFailed(background->Create(self), background, ctx, u"Create on background");
    // A background that refuses some of the copied fields is still accepted and attached to the
    // actor.
    AcceptPartialSet(ctx, background->SetAttributes(&record));
    qz::ChainIfFailed(pIQZActor->SetBackground(background), pIQZActor, ctx, u"SetBackground");
  });
}

// Turns pRect from the cell's rectangle into the arrow's and returns true if the bitmap has to be
// cropped. pCrop is written only in that case. The sums measure from zero, so pRect's top is
// expected to be 0, as in a parent-relative rectangle.
bool CoQZGridScene::PlaceArrow(LONG cx, LONG cy, bool fRight, RECT* pRect, RECT* pCrop) {
  const LONG h = pRect->bottom - pRect->top;
  bool cropped = false;
  // The arrow is lower than the cell and is centred: for a cell of 0 to 40 and an arrow of height
  // 20, top is 20 - 10 = 10 and bottom is 30.
  if (cy < h) {
    pRect->top = pRect->bottom / 2 - cy / 2;
    pRect->bottom = pRect->top + cy;
  } else {
    // The arrow is as high as the cell or higher, so m rows are cut from both its top and bottom.
    // For height 50 in a cell of 40, m is 10 / 2 + 1 = 6, the crop runs from 6 to 44 and the new
    // bottom is 38. The extra 1 keeps the result lower than the cell: equal heights of 40 also
    // give 38.
    const LONG m = (cy - h) / 2 + 1;
    *pCrop = RECT{0, m, cx, cy - m};
    pRect->bottom = cy - 2 * m;
    cropped = true;
  }
  // The outer edge stays where it was and the width becomes cx: with a right edge of 200 and an
  // arrow 12 wide, left becomes 188.
  if (fRight) {
    pRect->left = pRect->right - cx;
  } else {
    pRect->right = pRect->left + cx;
  }
  return cropped;
}

// Creates a bitmap actor for the arrow the template names and adds it to the container. pRect is
// both input and output: on return it holds the arrow's rectangle, no longer the cell's.
HRESULT CoQZGridScene::AddArrows(IQZScene* pIQZParentScene, IQZActor* pIQZParentActor,
                                 IQZActorContainer* pIQZActorContainer, IQZATemplate2* pIQZATemplate, LONG lArrowCount,
                                 RECT* pRect, bool fRight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"AddArrows");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, pIQZParentActor != nullptr, u"pIQZParentActor");
    qz::CheckParameter(ctx, pIQZActorContainer != nullptr, u"pIQZActorContainer");
    qz::CheckParameter(ctx, pIQZATemplate != nullptr, u"pIQZATemplate");
    qz::CheckPointer(ctx, pRect, u"pRect");
    // Only a count of 1 gives the single arrow; any other count, zero included, gives the double
    // one.
    const tagQZArrowType type = fRight ? (lArrowCount == 1 ? AT_RightSingle_e : AT_RightDouble_e)
                                       : (lArrowCount == 1 ? AT_LeftSingle_e : AT_LeftDouble_e);
    qz::Bstr file;
    qz::ChainIfFailed(pIQZATemplate->GetArrowFilename(type, &file), pIQZATemplate, ctx,
                      FormatLogMessage(u"Asking template for arrow filename."));
    SIZE size{};
    qz::ChainIfFailed(pIQZATemplate->GetArrowSize(type, &size), pIQZATemplate, ctx,
                      FormatLogMessage(u"Asking template for arrow size."));
    RECT crop{};
    const bool cropped = PlaceArrow(size.cx, size.cy, fRight, pRect, &crop);
    qz::ComPtr<IQZActor> arrow;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZABitmap, &arrow, u"CoCreate Arrow bitmap actor failed");
    // Create receives a copy, so pRect keeps the placed rectangle whatever the call does with its
    // argument.
    RECT at = *pRect;
    qz::ChainIfFailed(arrow->Create(pIQZParentScene, pIQZParentActor, 0, CS_ParentRelative_e, &at, 0,
                                    const_cast<LPWSTR>(u"Arrow")),
                      arrow, ctx, u"Create Arrow actor failed");
    qz::ComPtr<IQZABitmap> bitmap;
    HRESULT hr = arrow->QueryInterface(&bitmap);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for IQZABitmap").Param(u"IID", IID_IQZABitmap).Throw();
    tagQZABitmapStruct attributes{};
    // The difference between 7 and 5 is the bit of value 2, which marks rcCrop as valid. Without
    // cropping, crop is still all zero and must not be applied.
    attributes.dwValidFields = cropped ? 7 : 5;
    // The record only borrows the string; file owns it and must outlive SetAttributes.
    attributes.bstrImageSource = file;
    attributes.rcCrop = crop;
    qz::ChainIfFailed(bitmap->SetAttributes(&attributes), bitmap, ctx, FormatLogMessage(u"Setting attributes"));
    qz::ChainIfFailed(pIQZActorContainer->AddActor(arrow), pIQZActorContainer, ctx, u"Adding arrows");
  });
}

// Widens the padding on one side so that an actor reaching past the safe text area keeps its
// content inside it. The actor's rectangle does not change. Nothing is done if the edge is already
// inside, or if the present margin, border and padding are enough.
HRESULT CoQZGridScene::TestSafeArea(LPCWSTR method, IQZActor* actor, bool right) {
  CQZMethodContext ctx(CLSID_QZGridScene, method);
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, actor != nullptr, u"pIQZActor");
    RECT rc{};
    qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), actor, ctx, u"GetBoundsRect");
    if (right ? rc.right <= m_lSafeTextAreaRight : rc.left >= m_lSafeTextAreaLeft) return;
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(actor->GetBackground(QZ_IID_PPV_ARGS(&background)), actor, ctx,
                      u"GetBackground");
    tagQZBkgndExtents side{};
    // The left side is returned through the second argument and the right side through the fourth;
    // the sides that are not needed are passed as null.
    qz::ChainIfFailed(right ? background->GetBackgroundExtents(&rc, nullptr, nullptr, &side, nullptr)
                            : background->GetBackgroundExtents(&rc, &side, nullptr, nullptr, nullptr),
                      background, ctx, right ? u"GetBackgroundExtents for right side" : u"GetBackgroundExtents");
    // Summed in 64 bits so that adding the three values cannot overflow a LONG.
    const int64_t layers = int64_t{side.lMargin} + side.lBorder + side.lPadding;
    tagQZPBackgroundStruct record{};
    if (right) {
      if (rc.right - layers <= m_lSafeTextAreaRight) return;
      // This bit marks the right padding as the only size field to change; the left branch uses
      // 0x100 in the same way.
      record.dwValidSizeFields = 0x400;
      // With a right edge of 700, a safe edge of 660, margin 2 and border 1, the padding becomes
      // 700 - 660 - 2 - 1 = 37, and the content ends at 700 - 40 = 660. The test above guarantees
      // that this is more than the old padding, so padding is never reduced.
      record.dwPaddingOffsetRight =
          static_cast<DWORD>(int64_t{rc.right} - m_lSafeTextAreaRight - side.lMargin - side.lBorder);
    } else {
      if (rc.left + layers >= m_lSafeTextAreaLeft) return;
      record.dwValidSizeFields = 0x100;
      // The mirror image: a left edge of 10, a safe edge of 40, margin 2 and border 1 give 40 - 10
      // - 2 - 1 = 27, and the content starts at 10 + 30 = 40.
      record.dwPaddingOffsetLeft =
          static_cast<DWORD>(int64_t{m_lSafeTextAreaLeft} - rc.left - side.lMargin - side.lBorder);
    }
    // The change is made on the actor's existing background object, so no SetBackground call
    // follows.
    AcceptPartialSet(ctx, background->SetAttributes(&record));
  });
}

HRESULT CoQZGridScene::TestRightSafeArea(IQZActor* pIQZActor) {
  return TestSafeArea(u"TestRightSafeArea", pIQZActor, true);
}

HRESULT CoQZGridScene::TestLeftSafeArea(IQZActor* pIQZActor) {
  return TestSafeArea(u"TestLeftSafeArea", pIQZActor, false);
}
