// CoQZACompoundText: see coqzacompoundtext.h.
#include "coqzacompoundtext.h"

#include "base/asciicase.h"
#include "com/activation.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"
#include "qzmarkupsteps.h"

// Turns a marked-up text into laid-out pages and draws the first one over the actor's background,
// leaving parsing and layout to the engine in layout_. Text and settings arrive through
// SetAttributes, SetCostume or a clone's original, and InitContent registers the data fields.
// GetDisplayExtents then measures; Build runs that same path once with measuring off so that the
// pages stay, and Refresh draws from them. The status in m_dwStatus guards the order: content can
// change only after creation and before Build, and drawing needs a built actor.
CoQZACompoundText::CoQZACompoundText() = default;

// Covers an actor released without Destroy. It calls Reset directly, so the engine's state goes
// but the steps of DestroyFrame do not run here.
CoQZACompoundText::~CoQZACompoundText() {
  if (m_dwStatus != AS_None_e) Reset();
}

// ---- lifecycle --------------------------------------------------------------------------------------------------

HRESULT CoQZACompoundText::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                                  tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZACompoundText, IID_IQZActor, u"Create");
  // CreateFrame receives the scene and the rectangle along with the base class call, so both
  // creation methods share the same surrounding steps and differ only in the lambda.
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
  });
}

HRESULT CoQZACompoundText::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                       tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder,
                                       LPWSTR lpwsName) {
  // Errors are reported under IQZActor2, the interface that declares this method. A proxy gets a
  // style ID where Create takes a parent actor.
  CQZMethodContext ctx(CLSID_QZACompoundText, IID_IQZActor2, u"CreateProxy");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::CreateProxy(pIQZSParentScene, lActorInstanceID, lStyleID, eCoordSys, pRect,
                                               lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
  });
}

HRESULT CoQZACompoundText::Destroy() {
  CQZMethodContext ctx(CLSID_QZACompoundText, IID_IQZActor, u"Destroy");
  return DestroyFrame(ctx, [&] { return Reset(); });
}

// Puts the engine back to its starting values, so that an actor created again inherits no text,
// settings or fields. It serves both Destroy and the destructor, and returns S_OK even if the
// field map fails, because teardown has to run to its end.
HRESULT CoQZACompoundText::Reset() {
  CQZMethodContext ctx(CLSID_QZACompoundText, u"Reset");
  CQZErrorInfoKeeper keep;
  layout_.ResetLayout();
  layout_.elements = nullptr;
  // The map needs its own Destroy before the reference is dropped. A failure here is logged and
  // goes no further.
  if (layout_.field_map) qz::LogIfFailed(layout_.field_map->Destroy(), layout_.field_map, ctx, u"Destroy field map");
  layout_.field_map = nullptr;
  layout_.settings = MarkupLayoutSettings{};
  layout_.markup.clear();
  layout_.base_row = 0;
  layout_.max_rows = 0;
  // Measuring is the engine's resting state; Build is the one place that turns it off.
  layout_.measuring = true;
  // Scene and owner are set again by PrepareEngine before the engine next registers fields or lays
  // out.
  layout_.scene = nullptr;
  layout_.owner = nullptr;
  return S_OK;
}

HRESULT CoQZACompoundText::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                       FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"InitContent", [&](const CQZMethodContext& ctx) {
    // The two checks together allow exactly the span from creation up to Build. Fields registered
    // later could no longer reach pages that are already laid out.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    qz::ChainIfFailed(QZActorImpl::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime),
                      static_cast<IQZActor*>(this), ctx, u"Call base class InitContent");
    // Has to come before RegisterFields, so that the engine works with this actor's scene and
    // identity.
    PrepareEngine(layout_);
    qz::ChainIfFailed(layout_.RegisterFields(pIQZTPDataSource, lBaseRow, lMaxRows), ctx, u"Resolve fields.");
  });
}

// Copies the actor's present scene, instance ID and name into an engine. It is called before each
// use rather than once at creation, and takes the engine as a parameter because GetDisplayExtents
// also prepares a temporary one.
void CoQZACompoundText::PrepareEngine(QZMarkupLayout& engine) {
  engine.scene = m_pIQZSParentScene;
  engine.owner = static_cast<IQZActor*>(this);
  engine.owner_id = m_lInstanceID;
  engine.owner_name = m_wsName;
}

// Does the layout for Build as well as for callers who only want a size; the measuring flag of
// layout_ makes the difference. The text is fitted to the padding rectangle, not to the outer
// bounds.
HRESULT CoQZACompoundText::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime,
                                             tagQZDisplayExtents* pdeExtents) {
  return MethodOf<IQZActor>(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    RECT padding{};
    qz::ChainIfFailed(GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &padding), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
    // Only the size goes to the engine: a padding rectangle of 10, 5, 210, 45 is laid out as 200 x
    // 40.
    const LONG w = padding.right - padding.left, h = padding.bottom - padding.top;
    PrepareEngine(layout_);
    if (m_dwStatus >= AS_Built_e) {
      // A built actor keeps the pages Build made; the measure runs on engine state of its own.
      QZMarkupLayout scratch(CLSID_QZACompoundText);
      PrepareEngine(scratch);
      scratch.settings = layout_.settings;
      scratch.markup = layout_.markup;
      // The parsed stream and the field map are shared with the built engine, while the settings
      // and the text are copied. Any new input to the layout has to be carried over here too, or a
      // built actor would measure differently from an unbuilt one.
      scratch.elements = layout_.elements;
      scratch.field_map = layout_.field_map;
      scratch.base_row = layout_.base_row;
      scratch.max_rows = layout_.max_rows;
      scratch.measuring = true;
      qz::ChainIfFailed(scratch.Layout(pIQZGraphic, ftPlayTime, w, h, pdeExtents), ctx, u"Process markup elements");
    } else {
      qz::ChainIfFailed(layout_.Layout(pIQZGraphic, ftPlayTime, w, h, pdeExtents), ctx, u"Process markup elements");
    }
    // Comes last and gets the record the engine has just filled, so the base class sees the size
    // of the content.
    qz::ChainIfFailed(QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents),
                      static_cast<IQZActor*>(this), ctx, u"Call base GetDisplayExtents");
  });
}

// Accepts the created state alone, so an actor is built once. The layout itself happens inside
// GetDisplayExtents, with measuring turned off for that pass.
HRESULT CoQZACompoundText::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    layout_.measuring = false;
    // Needed as an output argument; the extents themselves are not used.
    tagQZDisplayExtents scratch{};
    qz::ChainIfFailed(static_cast<IQZActor*>(this)->GetDisplayExtents(pIQZGraphic, ftPlayTime, &scratch),
                      static_cast<IQZActor*>(this), ctx, u"Get own display extents");
    layout_.measuring = true;
    // Must follow the layout. Set any earlier, it would send GetDisplayExtents down its branch for
    // built actors, and the pages would end up in the temporary engine and be lost.
    m_dwStatus = AS_Built_e;
  });
}

// Hands over to the base class alone; the text is drawn in Refresh.
HRESULT CoQZACompoundText::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorImpl::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Render");
  });
}

HRESULT CoQZACompoundText::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // The base class draws first, because the text has to lie on top of the background.
    qz::ChainIfFailed(QZActorImpl::Refresh(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Refresh");
    // With no page (nothing laid out yet) the background is all there is to draw.
    qz::ChainIfFailed(layout_.RefreshFirstPage(pIQZGraphic, ftPlayTime), ctx, u"Refresh first page");
  });
}

// ---- cloning ----------------------------------------------------------------------------------------------------

HRESULT CoQZACompoundText::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    // Only the state is checked here; what a copy takes over is decided in InitClone.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZACompoundText>::Clone(riid, ppInterface), ctx,
                      u"Call base class Clone");
  });
}

// Copies the base class parts, the text and the settings. The parsed stream, the field map and the
// row range stay behind, so the copy works from its text and needs an InitContent of its own for
// data fields.
HRESULT CoQZACompoundText::InitClone(CoQZACompoundText* pOriginal) {
  CQZMethodContext ctx(CLSID_QZACompoundText, u"InitClone");
  return InitCloneFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    qz::ChainIfFailed(QZActorImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    layout_.markup = pOriginal->layout_.markup;
    layout_.settings = pOriginal->layout_.settings;  // the property objects are shared
  });
}

// ---- attributes -------------------------------------------------------------------------------------------------

HRESULT CoQZACompoundText::GetAttributes(tagQZACompoundTextStruct* psAttrib) {
  return Method(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    const MarkupLayoutSettings& s = layout_.settings;
    // The caller's bits choose what is returned; the content and the stream are left untouched in
    // the record unless asked for.
    const DWORD v = psAttrib->dwValidFields;
    if (v & QZACT_Content) {
      // The length is passed explicitly, so an embedded null does not cut the text short, and an
      // empty text gives an empty string rather than null. A null result therefore means that
      // memory ran out. The caller frees the string.
      psAttrib->bstrContent = SysAllocStringLen(layout_.markup.data(), static_cast<UINT>(layout_.markup.size()));
      if (!psAttrib->bstrContent) {
        qz::ErrorItem(ctx, qz::halvora::kMsgAllocateBSTR, E_OUTOFMEMORY, u"::SysAllocString").Throw();
      }
    }
    // The temporary pointer adds a reference and Detach passes it to the caller, who must release
    // it, while layout_ keeps its own. Without a stream the caller gets null.
    if (v & QZACT_MarkupElements) psAttrib->pIQZEnumMarkupElements = qz::ComPtr(layout_.elements).Detach();
    s.Report(psAttrib, s.single_line);
  });
}

// Works through the text, then the stream, then the remaining settings. A refusal by Take at the
// end does not undo a text or stream already stored.
HRESULT CoQZACompoundText::SetAttributes(tagQZACompoundTextStruct* psAttrib) {
  return Method(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    MarkupLayoutSettings& s = layout_.settings;
    const DWORD v = psAttrib->dwValidFields;
    // A null string leaves the present text alone even with its bit set; clearing the text takes
    // an empty string that is not null.
    if ((v & QZACT_Content) && psAttrib->bstrContent) {
      layout_.markup = std::u16string(qz::BstrView(psAttrib->bstrContent));
      // A new text makes the stream parsed from the old one stale, unless the caller hands the stream too.
      if (!(v & QZACT_MarkupElements)) {
        layout_.elements = nullptr;
        if (layout_.field_map) layout_.field_map->Destroy();
        layout_.field_map = nullptr;
      }
    }
    // Null is accepted and removes the stream. When text and stream come together, the old field
    // map is dropped here, since the block before leaves it in place.
    if (v & QZACT_MarkupElements) {
      layout_.elements = psAttrib->pIQZEnumMarkupElements;
      // Fields registered from another stream are not this stream's.
      if (layout_.field_map) layout_.field_map->Destroy();
      layout_.field_map = nullptr;
    }
    // Take gets the address of the single-line flag because that flag is passed separately from
    // the rest of the settings, just as GetAttributes hands it to Report.
    qz::CheckParameter(ctx, s.Take(psAttrib, &s.single_line), u"psAttrib");
  });
}

// ---- costume ----------------------------------------------------------------------------------------------------

HRESULT CoQZACompoundText::SetCostume(IQZCostume* pIQZCostume) {
  return MethodOf<IQZActor>(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    layout_.settings.ReadCostume(ctx, pIQZCostume);
    ReadCostume(pIQZCostume);
  });
}

// An attribute missing from the costume keeps its present value, so a costume may change the text
// without touching the line mode, or the other way round.
void CoQZACompoundText::ReadCostume(IQZCostume* costume) {
  MarkupLayoutSettings& s = layout_.settings;
  std::u16string text;
  if (ReadCostumeString(costume, u"text-content", &text)) layout_.markup = text;
  if (ReadCostumeString(costume, u"text-singleline", &text)) {
    // Only 1, yes and true, in any case, turn the mode on. Any other word turns it off, so "on"
    // has the same effect as "no".
    s.single_line = qz::EqualsIgnoringAsciiCase(text, u"1") || qz::EqualsIgnoringAsciiCase(text, u"yes") ||
                    qz::EqualsIgnoringAsciiCase(text, u"true");
  }
}

// ---- storyboard registration ----------------------------------------------------------------------------------

HRESULT CoQZACompoundText::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZACompoundText", u"Compound Text Actor", u"Text actor that supports inline style changes.",
                    OT_Actor_e});
    // Written after FillObjectInfo, so that 1.3 stands whatever version that call has put in the
    // record.
    qz::ReplaceBstr(&pInfo->bstrVersion, qz::Bstr(u"1.3"));
    // A null string after the replacement can only be a failed allocation, as the text is a
    // constant.
    if (!pInfo->bstrVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  });
}

HRESULT CoQZACompoundText::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // The list is a member and is filled anew on every call; the scope object has to be in place
    // before the first entry is added.
    QZAttributeListScope scope(m_attributes);
    MarkupLayoutSettings::AddTextAttributes(m_attributes);
    // The order of these calls is the order in which the attributes are listed: the text ones, the
    // fail mode, then the property ones.
    AddFailModeAttribute(m_attributes);
    MarkupLayoutSettings::AddPropertyAttributes(m_attributes);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
