// CoQZAutonomousGridActor; see coqzautonomousgridactor.h.
#include "coqzautonomousgridactor.h"

#include "base/asciicase.h"
#include "com/activation.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzactorhelpers.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"
#include "qzclockface.h"
#include "qzmarkupsteps.h"

#include <climits>

namespace {

using Base = QZActorAggBase<CoQZAText>;


// The costume's text for name; nullopt when the attribute cannot be read.
std::optional<std::u16string> CostumeText(IQZCostume* costume, const char16_t* name) {
  // The result is a copy, so it outlives the Bstr. A readable but empty attribute gives an engaged
  // optional holding an empty string, not nullopt: callers then act on it, and an empty
  // "text-content" clears the markup where an unreadable one leaves it alone.
  qz::Bstr text;
  if (FAILED(GetCostumeString(costume, name, &text))) return std::nullopt;
  return std::u16string(text.View());
}

// A word such as "maybe" is in neither this list nor IsFalseWord's, so the choice of test decides
// what an unknown word means: a flag tested here turns off, a flag tested with IsFalseWord stays
// on.
bool IsTrueWord(std::u16string_view v) {
  return qz::EqualsIgnoringAsciiCase(v, u"1") || qz::EqualsIgnoringAsciiCase(v, u"yes") || qz::EqualsIgnoringAsciiCase(v, u"true");
}

bool IsFalseWord(std::u16string_view v) {
  return qz::EqualsIgnoringAsciiCase(v, u"0") || qz::EqualsIgnoringAsciiCase(v, u"no") || qz::EqualsIgnoringAsciiCase(v, u"false");
}

}  // namespace

// Reset is virtual, and the call has to be made here: once this destructor has finished, a base
// destructor no longer reaches this class's override, and layout_ is gone. An actor still at
// AS_None_e skips it.
CoQZAutonomousGridActor::~CoQZAutonomousGridActor() {
  if (m_dwStatus != AS_None_e) Reset();
}

void CoQZAutonomousGridActor::FinalRelease() { AggFinalRelease(); }

// Runs from the constructor without a lock and from Reset with cycle_lock_ held. single_line_ is
// cleared here because ReadTextCostume leaves it as it was when the costume does not give it; the
// AGA flags and start_ are not touched, as ReadTextCostume puts those back to their defaults
// itself before reading.
void CoQZAutonomousGridActor::ResetMembers() {
  // The layout's settings to their defaults; the content stays.
  const std::u16string content = layout_.markup;
  layout_.settings = MarkupLayoutSettings{};
  layout_.markup = content;
  layout_.base_row = 0;
  layout_.max_rows = 0;
  layout_.measuring = true;  // a finished line always joins its page
  layout_.parent_act_step = u"Getting parent act.";
  layout_.omit_unread_ids = true;
  single_line_ = false;
  ResetCycleMembers();
}

// ---- creation and destruction -------------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor,
                                        LONG lActorInstanceID, tagQZCoordinateSystem eCoordSys, RECT* pRect,
                                        LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZAutonomousGridActor, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    // The base goes first: a failure throws out of the lambda, so InternalCreate runs only on an
    // actor whose inner text actor has been created.
    qz::ChainIfFailed(Base::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect, lSeqOrder,
                                   lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    qz::ChainIfFailed(InternalCreate(GetControllingUnknown()), ctx, u"Complete creation");
  });
}

// Cleanup cannot fail its caller: the answer is S_OK. cycle_lock_ is taken only after ReleaseCycle
// has returned and covers just the member reset, so the release itself does not run under the lock
// taken here. The markup outlives the call while the parsed stream does not, which makes the next
// layout pass parse the kept text again.
HRESULT CoQZAutonomousGridActor::Reset() {
  CQZMethodContext ctx(CLSID_QZAutonomousGridActor, u"Reset");
  CQZErrorInfoKeeper keep;
  // The layout state first: the property objects and the stream, then pages, contexts, lines and elements.
  layout_.settings.font = nullptr;
  layout_.settings.text_color = nullptr;
  layout_.settings.outline_color = nullptr;
  layout_.settings.extrusion_color = nullptr;
  layout_.elements = nullptr;
  layout_.ResetLayout();
  layout_.scene = nullptr;
  layout_.owner = nullptr;
  ReleaseCycle();
  std::lock_guard hold(cycle_lock_);
  ResetMembers();
  return S_OK;
}

// ---- costume and content ------------------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);  // with the clock's attributes, read as the clock reads them
    layout_.settings.ReadCostume(ctx, pIQZCostume);
    ReadTextCostume(pIQZCostume);
  });
}

// Attributes that cannot be read raise nothing, and they fall into two groups. "text-content" and
// "text-singleline" keep their earlier values; the AGA ones first return to their defaults. After
// a costume with both "text-singleline" and "AGA-contains-clock" true, a second costume naming
// neither leaves single_line_ true but turns contains_clock_ off.
void CoQZAutonomousGridActor::ReadTextCostume(IQZCostume* costume) {
  if (auto v = CostumeText(costume, u"text-content")) {
    layout_.markup = *v;
    layout_.elements = nullptr;  // a new text is parsed afresh
  }
  // Two words give a point; one leaves it.
  auto point = [&](const char16_t* name, POINT* out) {
    qz::Bstr words[2];
    // Goes in as the capacity of words and is read back as the number of words found. "40 60"
    // gives the point 40, 60; "40" gives a count of 1, so the point keeps the value it had before
    // the call.
    LONG count = 2;
    if (SUCCEEDED(GetCostumeTokens(costume, name, words, &count)) && count == 2) {
      *out = POINT{CostumeNumber(words[0].View()), CostumeNumber(words[1].View())};
    }
  };
  if (auto v = CostumeText(costume, u"text-singleline")) single_line_ = IsTrueWord(*v);
  // On unless the costume clearly says otherwise: an unreadable attribute or an unknown word
  // leaves it true, and only "0", "no" or "false" clears it.
  subject_to_evd_ = true;
  if (auto v = CostumeText(costume, u"AGA-subject-to-EVD")) {
    if (IsFalseWord(*v)) subject_to_evd_ = false;
  }
  // The same default that EnumAttributes publishes for this attribute; the two have to be changed
  // together.
  start_ = POINT{-1, -1};
  point(u"AGA-starting-position", &start_);
  contains_clock_ = false;
  if (auto v = CostumeText(costume, u"AGA-contains-clock")) contains_clock_ = IsTrueWord(*v);
}

HRESULT CoQZAutonomousGridActor::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                             FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime, u"  ");
  });
}

HRESULT CoQZAutonomousGridActor::UpdateContent(LPWSTR lpwsContent) {
  return MethodOf<IQZAutonomousGridActor>(u"UpdateContent", [&](const CQZMethodContext& ctx) {
    // There is no upper limit on the status, so the text can also be replaced once the actor is
    // built, which SetAttributes refuses. An empty string is accepted as content; only null is
    // refused. Nothing is laid out here: the new text waits for the next GetDisplayExtents.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, lpwsContent != nullptr, u"lpwsContent");
    layout_.markup = lpwsContent;
    // The stream parsed from the old text would lay the old text out again: the next pass parses this one.
    layout_.elements = nullptr;
    qz::ChainIfFailed(PerformTextTransform(), ctx, u"Transform");
  });
}

// Works in place on the raw markup, before it is parsed, and is called from UpdateContent only;
// text arriving through SetCostume or SetAttributes is stored as given by those methods. The
// length never changes. With mode 2, "abc 1" becomes "ABC 1"; with any mode but 2 or 3 the text is
// left alone.
HRESULT CoQZAutonomousGridActor::PerformTextTransform() {
  if (text_transform_ != 2 && text_transform_ != 3) return S_OK;
  for (char16_t& c : layout_.markup) {
    // Both halves of a surrogate pair lie above this limit too, so characters outside the basic
    // plane pass through whole.
    if (c >= 0x80) continue;  // the C library's case mapping covers the ASCII letters only
    if (text_transform_ == 2 && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (text_transform_ == 3 && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return S_OK;
}

// ---- attributes ---------------------------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::GetAttributes(tagQZACompoundTextStruct* psAttrib) {
  return MethodOf<IQZAutonomousGridActor>(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    const MarkupLayoutSettings& s = layout_.settings;
    // An input mask: the caller sets the bits of the fields it wants before the call, and the
    // content and the stream are written only when their bits are set.
    const DWORD v = psAttrib->dwValidFields;
    if (v & QZACT_Content) {
      // The string becomes the caller's to free. Passing the length keeps embedded nulls, and an
      // empty markup still yields a real, zero-length BSTR, so null here means only that memory
      // ran out.
      psAttrib->bstrContent = SysAllocStringLen(layout_.markup.data(), static_cast<UINT>(layout_.markup.size()));
      if (!psAttrib->bstrContent) qz::ErrorItem(ctx, qz::halvora::kMsgAllocateBSTR, E_OUTOFMEMORY, u"::SysAllocString").Throw();
    }
    // The temporary ComPtr takes a reference of its own and Detach hands that one to the caller,
    // who must release it; layout_ keeps its own. The pointer is null while no stream is held, as
    // after UpdateContent and before the next layout pass.
    if (v & QZACT_MarkupElements) psAttrib->pIQZEnumMarkupElements = qz::ComPtr(layout_.elements).Detach();
    s.Report(psAttrib, single_line_);
  });
}

HRESULT CoQZAutonomousGridActor::SetAttributes(tagQZACompoundTextStruct* psAttrib) {
  return MethodOf<IQZAutonomousGridActor>(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    // Attributes can change only between Create and Build.
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    MarkupLayoutSettings& s = layout_.settings;
    const DWORD v = psAttrib->dwValidFields;
    // A null bstrContent is ignored even with its bit set, so it cannot be used to clear the text;
    // a zero-length BSTR does that.
    if ((v & QZACT_Content) && psAttrib->bstrContent) {
      layout_.markup = std::u16string(qz::BstrView(psAttrib->bstrContent));
      // A new text makes the stream parsed from the old one stale, unless the caller hands the stream too.
      if (!(v & QZACT_MarkupElements)) layout_.elements = nullptr;
    }
    // Comes after the content, so a stream handed over along with a new text is the one that
    // stays. A null stream with the bit set drops the held one.
    if (v & QZACT_MarkupElements) layout_.elements = psAttrib->pIQZEnumMarkupElements;
    qz::CheckParameter(ctx, s.Take(psAttrib, &single_line_), u"psAttrib");
  });
}

bool CoQZAutonomousGridActor::StartingRect(RECT* rc) const {
  // Widened before subtracting, because the difference of two 32-bit edges can itself need 33
  // bits. The sums below are then 64-bit as well: a start of 2147483647 with a width of 1 gives
  // 2147483648, which the range test turns down instead of wrapping to a negative edge.
  const int64_t width = int64_t{bounds_.right} - bounds_.left, height = int64_t{bounds_.bottom} - bounds_.top;
  const int64_t right = start_.x + width, bottom = start_.y + height;
  if (right < INT32_MIN || right > INT32_MAX || bottom < INT32_MIN || bottom > INT32_MAX) return false;
  *rc = RECT{start_.x, start_.y, static_cast<LONG>(right), static_cast<LONG>(bottom)};
  return true;
}

HRESULT CoQZAutonomousGridActor::GetStartingPosition(RECT* rectStartingPosition) {
  return MethodOf<IQZAutonomousGridActor>(u"GetStartingPosition", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, rectStartingPosition, u"rectStartingPosition");
    // A local copy, so the caller's rectangle stays untouched when the result does not fit.
    RECT rc{};
    qz::CheckParameter(ctx, StartingRect(&rc), u"rectStartingPosition");
    *rectStartingPosition = rc;
  });
}

HRESULT CoQZAutonomousGridActor::IsEVDSubject(LONG* boIsEVDSubject) {
  return MethodOf<IQZAutonomousGridActor>(u"IsEVDSubject", [&](const CQZMethodContext& ctx) {
    // No status is required: before any costume has been read the answer is the default, 1. True
    // is reported as 1, not as the automation value -1.
    qz::CheckPointer(ctx, boIsEVDSubject, u"boIsEVDSubject");
    *boIsEVDSubject = subject_to_evd_ ? 1 : 0;
  });
}

// ---- the layout pass ----------------------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime,
                                                   tagQZDisplayExtents* pdeExtents) {
  return Method(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    // Allowed from Created on, so the extents can be asked for before Build.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    CoQZAText* inner = InnerObject();
    qz::CheckPointer(ctx, inner, u"m_pInnerObject");
    layout_.owner = static_cast<IQZActor*>(this);
    {
      CQZErrorInfoKeeper keep;  // a missing scene only leaves the reports without its ids
      layout_.scene = nullptr;
      if (FAILED(Base::GetParentScene(QZ_IID_PPV_ARGS(&layout_.scene)))) layout_.scene = nullptr;
      LONG id = 0;
      // The id and the name are read afresh in each pass, with 0 and an empty name standing in
      // when a read fails; neither failure stops the layout.
      layout_.owner_id = SUCCEEDED(Base::GetInstanceID(&id)) ? id : 0;
      qz::Bstr name;
      layout_.owner_name = SUCCEEDED(Base::GetName(&name)) ? std::u16string(name.View()) : std::u16string();
      // Clears the error info that a failed lookup above may have left on the thread, so that it
      // is not taken for the cause of a later failure.
      SetErrorInfo(0, nullptr);
    }
    RECT padding{};
    qz::ChainIfFailed(Base::GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &padding), static_cast<IQZActor*>(this),
                      ctx, u"Get bounding rectangle");
    // Only the size of the padding rectangle goes to the engine; its position is dropped.
    const LONG w = padding.right - padding.left, h = padding.bottom - padding.top;
    // Has to run before the background step below: both work on the same pdeExtents, and that step
    // needs the content's extents already in it.
    qz::ChainIfFailed(layout_.Layout(pIQZGraphic, ftPlayTime, w, h, pdeExtents), ctx, u"Process markup elements");
    // The background's extents around the content (the inner actor's own text is not measured).
    qz::ChainIfFailed(inner->QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents),
                      static_cast<IQZActor*>(this), ctx, u"Call base GetDisplayExtents");
  });
}

// ---- building and drawing -----------------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    // Exactly Created is required, so a second Build without a new Create is refused.
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    IQZGraphic* graphic = pIQZGraphic ? pIQZGraphic : buffer_surface_.Get();
    qz::CheckPrecondition(ctx, graphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(Base::Build(graphic, ftPlayTime), static_cast<IQZActor*>(this), ctx, u"Call base class Build");
    BuildBuffer(ctx, GetControllingUnknown());
  });
}

HRESULT CoQZAutonomousGridActor::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    // The clock text has to be set before the base Render, which draws the inner actor's text; in
    // the other order the picture would show the previous time. A null graphic is passed on as it
    // is, without Build's fallback to the buffer surface.
    if (contains_clock_) ShowClockText(ctx, pIQZGraphic, ftPlayTime);
    qz::ChainIfFailed(Base::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Render AutonomousGridActor text");
  });
}

HRESULT CoQZAutonomousGridActor::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckPrecondition(ctx, pIQZGraphic != nullptr || buffer_surface_ != nullptr, u"pIQZGraphic");
    RefreshCycle(ctx, ftPlayTime, true);
  });
}

// ---- the grid director --------------------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::NotifyGridOfInterfaceChange(LONG nAddDelete) {
  CQZMethodContext ctx(CLSID_QZAutonomousGridActor, u"NotifyGridOfInterfaceChange");
  return qz::FunctionFrame(ctx, [&] {
    // The director is looked up only while none is held; later notices, the withdrawal included,
    // go to the one already found.
    if (!m_pIQZActSizing) {
      // Outside the grid act there is nobody to tell: raised here, logged by the caller.
      const HRESULT hr = FindGridDirector(ctx);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for ActSizing Interface").Param(u"IID", IID_IQZActSizing2).Throw();
      }
    }
    // Worked out before the director is called, so a rectangle that does not fit 32 bits fails the
    // notice and the director hears nothing.
    RECT start{};
    qz::CheckParameter(ctx, StartingRect(&start), u"rectStartingPosition");
    // The flags and the rectangle are those of the moment of the call, not a live link.
    qz::ChainIfFailed(m_pIQZActSizing->SetAGAInterface(static_cast<IQZAutonomousGridActor*>(this), nAddDelete,
                                                       m_pIQZOSBRender.Get(), subject_to_evd_ ? 1 : 0,
                                                       contains_clock_ ? 1 : 0, start),
                      m_pIQZActSizing, ctx, u"m_pIQZActSizing->SetAGAInterface()");
  });
}

// ---- muppet, registration, cloning --------------------------------------------------------------------------

HRESULT CoQZAutonomousGridActor::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAutonomousGridActor", u"Autonomous Grid Actor",
                    u"Implements autonomous actor for text/graphic/clock display.", OT_Actor_e});
  });
}

HRESULT CoQZAutonomousGridActor::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    qz::clockface::Settings::AddAttributes(m_attributes);
    // The default texts published from here on mirror those ReadTextCostume falls back to: true,
    // -1 -1 and false.
    m_attributes.Add(u"AGA-subject-to-EVD", AT_Boolean_e, u"true", {u"true", u"false"});
    m_attributes.Add(u"AGA-starting-position", AT_Point_e, u"-1 -1", {});
    m_attributes.Add(u"AGA-contains-clock", AT_Boolean_e, u"false", {u"true", u"false"});
    MarkupLayoutSettings::AddTextAttributes(m_attributes);
    MarkupLayoutSettings::AddPropertyAttributes(m_attributes);
    // The inner text actor's attributes are added too, since it carries the same costume.
    m_attributes.AddAttributesOfObject(m_pIUnkInner.Get());
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

HRESULT CoQZAutonomousGridActor::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus > AS_Invalid_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZAutonomousGridActor>::Clone(riid, ppInterface),
                      static_cast<IQZCloneableObject*>(this), ctx, u"Call base class Clone");
  });
}

HRESULT CoQZAutonomousGridActor::InitClone(CoQZAutonomousGridActor* pOriginal) {
  CQZMethodContext ctx(CLSID_QZAutonomousGridActor, u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    InitCloneSteps(ctx, pOriginal, GetControllingUnknown());
    // Copied after the shared steps, so the original's current text, including one set by
    // UpdateContent, is what the clone ends up with. The parsed stream is not copied here.
    layout_.markup = pOriginal->layout_.markup;
    // Set last, so a clone whose steps failed does not reach Created through this line. A clone of
    // a built actor also starts at Created and needs a Build of its own.
    m_dwStatus = AS_Created_e;
  });
}
