// CoQZAGridHeader; see coqzagridheader.h.
#include "coqzagridheader.h"

#include "base/asciicase.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <climits>
#include <cstdint>

namespace {

using Base = QZActorAggBase<CoQZAText>;

constexpr LONG kCategoryHeader = 5;  // the header's own failures
constexpr DWORD kMsgNoTimeSlots = 0xC0002047;
constexpr char16_t kNoTimeSlots[] = u"The number of timeslots cannot be zero for this header actor.";
// Every text attribute but the content; every appearance field; every margin, border and padding field.
constexpr DWORD kTemplateTextFields = 0xFFFFFFFE;
// Bit 0, which kTemplateTextFields leaves out, is set in this mask: the template's own content is
// not read, but every time box is given a content string of its own.
constexpr DWORD kBoxTextFields = 0xFFFF;
constexpr DWORD kBoxBackgroundFields = 0x1FFFF;
constexpr DWORD kBoxBackgroundSizeFields = 0xFFFFFF;

// A null source is reported as E_POINTER instead of being called through. Failure leaves by
// exception, so call this only from inside a Method, MethodOf, CreateFrame or FunctionFrame body,
// as the methods below do. On success the reference in out belongs to the caller's ComPtr.
void QueryOrRaise(const CQZMethodContext& ctx, IUnknown* from, REFIID iid, void** out, std::u16string_view step) {
  HRESULT hr = from ? from->QueryInterface(iid, out) : E_POINTER;
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", iid).Throw();
}

// Makes an in-process object with no outer unknown, so what comes back stands alone and is not
// aggregated into the header. It raises in the same way as QueryOrRaise and has the same need of a
// surrounding frame.
void CreateOrRaise(const CQZMethodContext& ctx, REFCLSID clsid, REFIID iid, void** out, std::u16string_view step) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, step).Param(u"CLSID", clsid).Param(u"IID", iid).Throw();
}

}  // namespace

CoQZAGridHeader::~CoQZAGridHeader() = default;

// The query goes to the controlling unknown rather than to this, so that when the header is itself
// aggregated, children receive the outer object as their parent. Create passes the result to the
// factory, and BuildHeaderActors makes it the parent of the row.
qz::ComPtr<IQZActor> CoQZAGridHeader::OwnActor(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZActor> self;
  HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, hr, u"Query for aggregated object's IQZActor interface")
        .Param(u"IID", IID_IQZActor)
        .Throw();
  }
  return self;
}

// SetConfigurationData stores the configured count as it comes, so the range is tested here,
// before each loop over the slots. A count of 0 or of kMaxTimeSlots + 1 raises E_FAIL; 1 and
// kMaxTimeSlots pass. Headers of another type than program_listing do not come through here and
// work with any configured count.
void CoQZAGridHeader::CheckSlotCount(const CQZMethodContext& ctx) const {
  if (slot_count_ < 1 || slot_count_ > kMaxTimeSlots)
    qz::ErrorItem(ctx, kMsgNoTimeSlots, E_FAIL, kNoTimeSlots, kCategoryHeader).Throw();
}

// ---- creation and destruction -------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                                tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  // The base is created first, since the later steps hand this actor out as a parent. The factory
  // is then reached by way of scene, act and producer. Each of those pointers is checked after its
  // call as well, because a getter that succeeds with a null result would otherwise be called
  // through on the next step.
  CQZMethodContext ctx(CLSID_QZAGridHeader, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    IQZActor* self = this;
    qz::ChainIfFailed(Base::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect, lSeqOrder,
                                   lpwsName),
                      self, ctx, u"Calling base class Create");
    qz::ComPtr<IQZAct> act;
    qz::ChainIfFailed(pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), pIQZSParentScene, ctx,
                      u"Getting act from parent scene.");
    qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
    qz::ComPtr<IQZProducer> producer;
    qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                      u"Getting producer from act.");
    qz::CheckPointer(ctx, producer.Get(), u"pIQZProducer");
    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(producer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&factory)), producer,
                      ctx, u"Get Actor Factory");
    qz::CheckPointer(ctx, factory.Get(), u"pIQZFactory");
    qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] { SetConfigurationData(ctx, producer.Get()); }), ctx,
                      u"Get config data.");

    qz::ComPtr<IQZActor> own = OwnActor(ctx);
    qz::ComPtr<IQZEnumFactoryObjects> children;
    qz::ChainIfFailed(factory->CreateChildInstances(own.Get(), CLSID_QZGridScene, lActorInstanceID,
                                                    children.ReleaseAndGetAddressOf()),
                      factory, ctx, u"Creating Child instances");
    // A failed call, an empty enumerator and a null child are all treated as "no template". The
    // method then ends early with success, m_pIQZATemplateActor stays unset by this code, and
    // GetCellWidth refuses until AddActor supplies a template.
    qz::ComPtr<IUnknown> child;
    ULONG fetched = 0;
    if (!children || FAILED(children->Next(1, child.ReleaseAndGetAddressOf(), &fetched)) || fetched == 0 || !child) {
      qz::DiscardErrorInfo();
      return;  // no template: the header is made all the same
    }
    QueryOrRaise(ctx, child.Get(), QZ_IID_PPV_ARGS(&m_pIQZATemplateActor),
                 u"QI for Actor from enumerator");
    // The header holds one template: further children the storyboard names are not kept, so none is left alive.
    for (qz::ComPtr<IUnknown> extra; children->Next(1, extra.ReleaseAndGetAddressOf(), &fetched) == S_OK && extra;) {
      qz::ComPtr<IQZActor> actor;
      if (SUCCEEDED(extra->QueryInterface(&actor)) && actor)
        qz::LogIfFailed(actor->Destroy(), actor, ctx, u"Destroy surplus child");
    }
    // The last Next of the loop, or a surplus child's failure, may have left error information on
    // the thread. It is dropped here so that it is not taken for the cause of a later failure.
    qz::DiscardErrorInfo();
    qz::ComPtr<IQZATemplate> templ;
    QueryOrRaise(ctx, m_pIQZATemplateActor.Get(), QZ_IID_PPV_ARGS(&templ),
                 u"QI for Template from from template actor interface");
    LONG fixed = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, u"Getting fixed bitmap option.");
    // Only the exact value 1 turns fixed bitmaps on; 0 and 2 both count as off. The flag later
    // decides where the box width comes from, whether the last box is stretched and whether an
    // image name is set.
    fixed_bitmaps_ = fixed == 1;
    if (fixed_bitmaps_) {
      qz::Bstr key;
      qz::ChainIfFailed(templ->GetBkgndBitmapKey(&key), templ, ctx, u"Getting fixed bitmap key.");
      if (key.Get()) fixed_bitmap_key_ = key.ToU16();
    }
    // This has to follow the assignment of m_pIQZATemplateActor, because the attributes are read
    // from that actor.
    qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] { FillAttributeStructures(ctx); }), ctx,
                      u"FillAttributeStructures from Template");
  });
}

// Writes straight into slot_count_ and applies no range; CheckSlotCount does that at the point of
// use. A property that cannot be read fails the whole Create.
void CoQZAGridHeader::SetConfigurationData(const CQZMethodContext& ctx, IQZProducer* producer) {
  qz::ComPtr<IQZPropertyManager> properties;
  qz::ChainIfFailed(producer->GetPropertyManager(properties.ReleaseAndGetAddressOf()), producer, ctx,
                    u"Get PropertyManager from producer");
  qz::CheckPointer(ctx, properties.Get(), u"pIQZPropertyManager");
  qz::ChainIfFailed(properties->GetLongValue(u"grd_vw_list_number_timeslots", &slot_count_), properties, ctx,
                    u"Getting number of timeslots");
}

// Takes the template's text and background settings into the two member structures, which
// BuildHeaderActors and CreateHeaderSegment then apply to every time box. Each set is read into a
// local holder and swapped in only after the read succeeded, so a failed read leaves that member
// as it was. The two reads are separate: if the background fails, the text settings are already
// the new ones.
void CoQZAGridHeader::FillAttributeStructures(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZAText> text;
  QueryOrRaise(ctx, m_pIQZATemplateActor.Get(), QZ_IID_PPV_ARGS(&text),
               u"Query Template for Text Actor");
  QZATextStructHolder fresh;
  fresh.dwValidFields = kTemplateTextFields;
  qz::ChainIfFailed(text->GetAttributes(&fresh), text, ctx, u"Get Attributes from Text Actor");
  // The swap is made on the plain structures under the holders, so string pointers change places
  // without being copied and each keeps exactly one owner. The former values go out of scope with
  // the local holder.
  std::swap(static_cast<tagQZATextStruct&>(text_attributes_), static_cast<tagQZATextStruct&>(fresh));

  qz::ComPtr<IQZPBackground> background;
  qz::ChainIfFailed(m_pIQZATemplateActor->GetBackground(QZ_IID_PPV_ARGS(&background)),
                    m_pIQZATemplateActor, ctx, u"Get background from Template");
  qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
  QZPBackgroundStructHolder looks;
  looks.dwValidFields = 0xFFFFFFFF;
  looks.dwValidSizeFields = 0xFFFFFFFF;
  qz::ChainIfFailed(background->GetAttributes(&looks), background, ctx, u"Background GetAttributes");
  std::swap(static_cast<tagQZPBackgroundStruct&>(background_attributes_), static_cast<tagQZPBackgroundStruct&>(looks));
}

// Both members are emptied before the vector is destroyed, so nothing reached from that Destroy
// can find a half-destroyed row through the header. A failure is logged and not raised, which lets
// Destroy and a repeated Build carry on. With no row present this does nothing.
void CoQZAGridHeader::DropHeaderActors(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZActor> vector = std::move(m_pIQZAHeaderActors);
  m_pIQZHeaderContainer = nullptr;
  if (vector) qz::LogIfFailed(vector->Destroy(), vector, ctx, u"HeaderActors Destroy");
}

// Teardown goes on whatever fails: each failure is logged, the next step still runs, and the
// answer is S_OK. The row goes before the template. Since the pointers are moved out first, a
// second call finds nothing left to destroy.
HRESULT CoQZAGridHeader::Destroy() {
  CQZMethodContext ctx(CLSID_QZAGridHeader, IID_IQZActor, u"Destroy");
  qz::LogIfFailed(Base::Destroy(), static_cast<IQZActor*>(this), ctx, u"Call base class Destroy");
  DropHeaderActors(ctx);
  qz::ComPtr<IQZActor> templ = std::move(m_pIQZATemplateActor);
  if (templ) qz::LogIfFailed(templ->Destroy(), templ, ctx, u"Template Destroy");
  // Set here as well so that the status is AS_None_e even when the base class call failed part
  // way.
  m_dwStatus = AS_None_e;
  return S_OK;
}

// ---- costume and content ------------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::SetCostume(IQZCostume* pIQZCostume) {
  // The costume must arrive between Create and Build, because header_type_ decides in
  // InternalBuild whether a row is made at all. Changing it afterwards would let Render look for
  // boxes that were never built.
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus != AS_None_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(Base::SetCostume(pIQZCostume), static_cast<IQZActor*>(this), ctx,
                      u"Set aggregated Text Actor's costume");
    // Case does not matter, so "Program_Listing" selects kHeaderProgramListing. An absent
    // attribute or an unknown word such as "daily" leaves header_type_ at its present value and is
    // not reported. A new word has to be added here and in the valid values listed by
    // EnumAttributes.
    qz::Bstr text;
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"header-type", &text))) {
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"none"))
        header_type_ = kHeaderNone;
      else if (qz::EqualsIgnoringAsciiCase(text.View(), u"program_listing"))
        header_type_ = kHeaderProgramListing;
      else if (qz::EqualsIgnoringAsciiCase(text.View(), u"summary"))
        header_type_ = kHeaderSummary;
    }
    qz::Bstr format;
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"time-format", &format))) time_format_ = format.ToU16();
    qz::DiscardErrorInfo();  // an attribute that is not there is no failure
  });
}

HRESULT CoQZAGridHeader::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                     FILETIME ftPlayTime) {
  // Only the base class takes anything from the data source. The times in the boxes do not come
  // from it: SetHeaderTimes asks the parent scene for them at each Render.
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    qz::ChainIfFailed(Base::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime), static_cast<IQZActor*>(this),
                      ctx, u"Call base class InitContent");
  });
}

// ---- building -----------------------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  // Asks for exactly AS_Created_e, so a built header cannot be built twice. For types without a
  // row m_pIQZAHeaderActors is null and only the status changes.
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(InternalBuild(pIQZGraphic, ftPlayTime), ctx, u"Calling InternalBuild");
    if (m_pIQZAHeaderActors) {
      qz::ChainIfFailed(m_pIQZAHeaderActors->Build(pIQZGraphic, ftPlayTime), m_pIQZAHeaderActors, ctx,
                        u"HeaderActors Build");
    }
    // Raised last: if the row fails, the status stays at AS_Created_e and Build may be called
    // again. That second call discards the partial row in BuildHeaderActors.
    m_dwStatus = AS_Built_e;
  });
}

// Only program_listing gets a row of time boxes. For none and summary nothing is made here, and
// Render then draws just the background.
HRESULT CoQZAGridHeader::InternalBuild(IQZGraphic*, FILETIME) {
  CQZMethodContext ctx(CLSID_QZAGridHeader, u"InternalBuild");
  return qz::FunctionFrame(ctx, [&] {
    if (header_type_ == kHeaderProgramListing)
      qz::ChainIfFailed(BuildHeaderActors(), ctx, u"BuildHeaderActors from InternalBuild");
  });
}

// Makes a vector as the header's child and fills it with slot_count_ text actors, left to right,
// all dressed from the template's settings. The boxes carry a placeholder text until
// SetHeaderTimes writes the times. The configuration and template settings read in Create must be
// in place.
HRESULT CoQZAGridHeader::BuildHeaderActors() {
  CQZMethodContext ctx(CLSID_QZAGridHeader, u"BuildHeaderActors");
  return qz::FunctionFrame(ctx, [&] {
    CheckSlotCount(ctx);
    IQZActor* self = this;
    qz::ComPtr<IQZScene> scene;
    qz::ChainIfFailed(Base::GetParentScene(QZ_IID_PPV_ARGS(&scene)), self, ctx,
                      u"GetParentScene from QZATextAggBase");
    qz::ComPtr<IQZActor> own = OwnActor(ctx);

    // A new vector replaces (and tears down) one a failed Build left behind.
    DropHeaderActors(ctx);
    qz::ComPtr<IQZActor> vector;
    CreateOrRaise(ctx, CLSID_QZAVector, QZ_IID_PPV_ARGS(&vector), u"CoCreate Header Actors");
    // The header is the vector's parent, so the header's bounds in its own coordinates are what
    // the vector needs as its parent-relative rectangle.
    RECT rc{};
    qz::ChainIfFailed(Base::GetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, &rc), self, ctx,
                      u"GetBoundsRect for this actor");
    qz::ChainIfFailed(vector->Create(scene.Get(), own.Get(), 0, CS_ParentRelative_e, &rc, 0,
                                     const_cast<LPWSTR>(u"HeaderVector")),
                      vector, ctx, u"Create Header Actor vector");
    // Kept in the member before any box is made, for two reasons: CreateHeaderSegment uses it as
    // the parent of each box, and if a later step raises, the partial row can still be found and
    // destroyed by DropHeaderActors.
    m_pIQZAHeaderActors = vector;
    QueryOrRaise(ctx, vector.Get(), QZ_IID_PPV_ARGS(&m_pIQZHeaderContainer),
                 u"(QI for Container interface");
    qz::ComPtr<IQZAVector> row;
    QueryOrRaise(ctx, vector.Get(), QZ_IID_PPV_ARGS(&row), u"(QI for Vector interface");
    tagQZAVectorStruct layout{};
    layout.dwValidFields = 3;
    layout.vaAlignment = VA_AlignTail_e;
    layout.voOrientation = VO_LeftToRight_e;
    qz::ChainIfFailed(row->SetAttributes(&layout), row, ctx, u"Set attributes");

    qz::ComPtr<IQZPBackground> background;
    CreateOrRaise(ctx, CLSID_QZPBackground, QZ_IID_PPV_ARGS(&background),
                  u"CoCreate Background");
    qz::ChainIfFailed(background->Create(scene.Get()), background, ctx, u"Background create.");
    // The masks that came with the template's settings are replaced by the ones for boxes, so what
    // SetAttributes applies does not depend on what GetAttributes reported as valid.
    background_attributes_.dwValidFields = kBoxBackgroundFields;
    background_attributes_.dwValidSizeFields = kBoxBackgroundSizeFields;

    // With fixed bitmaps the width is that of the template's "fixed" image, the same figure
    // GetCellWidth returns; otherwise the parent scene's grid box width is used, which requires a
    // scene that offers IQZGridScene.
    LONG width = 0;
    if (fixed_bitmaps_) {
      qz::ComPtr<IQZATemplate> templ;
      QueryOrRaise(ctx, m_pIQZATemplateActor.Get(), QZ_IID_PPV_ARGS(&templ),
                   u"QI for Template from from template actor interface");
      LONG height = 0;
      qz::ChainIfFailed(templ->GetFixedBitmapSize(&width, &height, const_cast<LPWSTR>(u"fixed")), templ, ctx,
                        u"Getting fixed bitmap width.");
    } else {
      qz::ComPtr<IQZGridScene> grid;
      QueryOrRaise(ctx, scene.Get(), QZ_IID_PPV_ARGS(&grid),
                   u"GetParentScene from QZATextAggBase");
      qz::ChainIfFailed(grid->GetGridBoxWidth(&width), grid, ctx, u"Grid box width from parent scene.");
    }

    for (LONG i = 0; i < slot_count_; ++i) {
      // Box edges in 64 bits: a row that leaves the 32-bit plane is refused, not wrapped.
      const int64_t left = int64_t(rc.left) + int64_t(i) * width;
      // Without fixed bitmaps the last box runs to the header's right edge and takes up the
      // remainder. With left 0, right 405, width 100 and four slots the boxes are 0-100, 100-200,
      // 200-300 and 300-405. With fixed bitmaps the last one is 300-400, so that the image keeps
      // its size.
      const int64_t right = (!fixed_bitmaps_ && i == slot_count_ - 1) ? int64_t(rc.right) : left + width;
      // For example, with left 0 and width 1,000,000,000, box 2 would start at 2,000,000,000,
      // which fits, but end at 3,000,000,000, which is over INT32_MAX, so E_INVALIDARG is raised.
      // Boxes already added stay in the vector until the row is dropped. After this test the casts
      // to LONG below lose nothing.
      if (left < INT32_MIN || left > INT32_MAX || right < INT32_MIN || right > INT32_MAX) {
        qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Time box beyond the header's coordinates")
            .Param(u"PARAM", u"lBoxWidth")
            .Param(u"Box", i)
            .Throw();
      }
      RECT box{LONG(left), rc.top, LONG(right), rc.bottom};
      if (fixed_bitmaps_) {
        // A key of "blue" gives "blue_header_timebox_fixed.png", the same name for every box in
        // the row.
        const std::u16string image = fixed_bitmap_key_ + u"_header_timebox_" + u"fixed.png";
        qz::ReplaceBstr(&background_attributes_.bstrImageFilename, qz::Bstr(image.data(), UINT(image.size())));
        // The new string is null when its allocation failed; without this test the box would be
        // made with no image name and no error.
        if (!background_attributes_.bstrImageFilename)
          qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
      }
      // One background object serves the whole row: it is given the settings again on each round
      // and then handed to that round's box. E_INVALIDARG alone is tolerated; any other failure
      // ends the build.
      const HRESULT hr = background->SetAttributes(&background_attributes_);
      if (hr == E_INVALIDARG) {
        qz::DiscardErrorInfo();  // a refused field: the box is made with the rest
      } else if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Set Attributes in background", kCategoryHeader).Throw();
      }
      qz::ComPtr<IQZActor> segment;
      // "Text" is only a placeholder, replaced by the slot's time at the next Render. Every box
      // has sequence order 0, so the order in which they are added to the container is what ties a
      // box to its slot.
      qz::ChainIfFailed(CreateHeaderSegment(u"TimeBox", u"Text", box, 0, background.Get(), segment.ReleaseAndGetAddressOf()),
                        ctx, u"Creating Header Segment with time box");
      const HRESULT added = m_pIQZHeaderContainer->AddActor(segment.Get());
      // A box the container did not take has no other owner that would tear it down, so it is
      // destroyed here. The result of AddActor is kept in a variable, so the cleanup cannot change
      // which failure is raised.
      if (FAILED(added)) {
        qz::LogIfFailed(segment->Destroy(), segment, ctx, u"Destroy time box");
        qz::ChainIfFailed(added, m_pIQZHeaderContainer, ctx, u"Adding time box to header actor.");
      }
    }
  });
}

// Makes one text actor under the row's vector. BuildHeaderActors must have set m_pIQZAHeaderActors
// first. On success the caller receives the only reference kept here and must add the actor to a
// container or destroy it; on failure after the pointer checks *ppActor is null.
HRESULT CoQZAGridHeader::CreateHeaderSegment(const char16_t* name, const char16_t* content, const RECT& rect,
                                             LONG seqOrder, IQZPBackground* background, IQZActor** ppActor) {
  CQZMethodContext ctx(CLSID_QZAGridHeader, u"CreateHeaderSegment");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, background, u"pIVUPBackground");
    qz::CheckPointer(ctx, ppActor, u"ppActor");
    *ppActor = nullptr;
    IQZActor* self = this;
    qz::ComPtr<IQZScene> scene;
    qz::ChainIfFailed(Base::GetParentScene(QZ_IID_PPV_ARGS(&scene)), self, ctx,
                      u"GetParentScene from QZATextAggBase");
    qz::ComPtr<IQZActor> box;
    CreateOrRaise(ctx, CLSID_QZAText, QZ_IID_PPV_ARGS(&box), u"CoCreate Text Actor ");
    RECT rc = rect;
    qz::ChainIfFailed(box->Create(scene.Get(), m_pIQZAHeaderActors.Get(), 0, CS_ParentRelative_e, &rc, seqOrder,
                                  const_cast<LPWSTR>(name)),
                      box, ctx, u"Text Actor Create");
    // The guarded part starts only once Create has succeeded. Before that there is no created
    // actor to destroy, and releasing the pointer is enough.
    try {
      qz::ComPtr<IQZAText> text;
      QueryOrRaise(ctx, box.Get(), QZ_IID_PPV_ARGS(&text), u"Text interface from Actor");
      text_attributes_.dwValidFields = kBoxTextFields;
      // The content is written into the shared text_attributes_, so the structure keeps the last
      // box's string between calls. It is set anew for each box, and a null string here means the
      // allocation failed.
      qz::ReplaceBstr(&text_attributes_.bstrContent, qz::Bstr(content));
      if (!text_attributes_.bstrContent) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
      qz::ChainIfFailed(text->SetAttributes(&text_attributes_), text, ctx, u"Set Attributes");
      qz::ChainIfFailed(box->SetBackground(background), box, ctx, u"Set Background");
    } catch (...) {
      CQZErrorInfoKeeper keep;  // a box made and not handed out is torn down
      qz::LogIfFailed(box->Destroy(), box, ctx, u"Destroy time box");
      throw;
    }
    *ppActor = box.Detach();
  });
}

// ---- drawing ------------------------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::Render(IQZGraphic* pIQZGraphic, FILETIME) {
  // Updates the captions and draws the header's background, but not the boxes; Refresh draws
  // those. A failure to get the times stops the method before anything is drawn.
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    if (header_type_ == kHeaderProgramListing)
      qz::ChainIfFailed(SetHeaderTimes(), ctx, u"SetHeaderTimes for ProgramListing");
    qz::ComPtr<IQZActor> self;
    QueryOrRaise(ctx, GetControllingUnknown(), QZ_IID_PPV_ARGS(&self), u"QI for actor interface");
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(self->GetBackground(QZ_IID_PPV_ARGS(&background)), self, ctx,
                      u"Getting background,");
    qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
    RECT rc{};
    // The cast picks the two-argument GetBoundsRect of IQZAGridHeader, which fixes the rectangle
    // type. Stage coordinates are asked for because the rectangle goes directly to the drawing
    // call.
    qz::ChainIfFailed(static_cast<IQZAGridHeader*>(this)->GetBoundsRect(CS_StageRelative_e, &rc),
                      static_cast<IQZAGridHeader*>(this), ctx, u"Get bounding rectangle");
    qz::ChainIfFailed(background->DrawBackground(pIQZGraphic, &rc), background, ctx, u"Draw actor background");
  });
}

// Walks the slots and the row's boxes side by side: the box fetched on round i gets the time the
// scene gives for slot i. This relies on the container listing the boxes in the order
// BuildHeaderActors added them. The parent scene must offer IQZProgramListingScene, or Render
// fails.
HRESULT CoQZAGridHeader::SetHeaderTimes() {
  CQZMethodContext ctx(CLSID_QZAGridHeader, u"SetHeaderTimes");
  return qz::FunctionFrame(ctx, [&] {
    CheckSlotCount(ctx);
    qz::ComPtr<IQZScene> scene;
    qz::ChainIfFailed(Base::GetParentScene(QZ_IID_PPV_ARGS(&scene)),
                      static_cast<IQZActor*>(this), ctx, u"GetParentScene from QZATextAggBase");
    qz::ComPtr<IQZProgramListingScene> listing;
    QueryOrRaise(ctx, scene.Get(), QZ_IID_PPV_ARGS(&listing),
                 u"QI for ProgramListingScene interface");
    qz::ComPtr<IQZEnumActors> boxes;
    // A missing container or an enumeration that cannot be had counts as a row without boxes, so
    // Render still goes on to draw the background.
    if (!m_pIQZHeaderContainer || FAILED(m_pIQZHeaderContainer->EnumActors(boxes.ReleaseAndGetAddressOf())) || !boxes) {
      qz::DiscardErrorInfo();  // nothing to caption
      return;
    }
    for (LONG i = 0; i < slot_count_; ++i) {
      qz::ComPtr<IQZActor> box;
      ULONG fetched = 0;
      const HRESULT next = boxes->Next(1, box.ReleaseAndGetAddressOf(), &fetched);
      if (FAILED(next)) {
        // The slot number still advances: if the fetch for slot 1 fails, the next box obtained is
        // captioned with the time of slot 2. A failure to get the time or to set the text, by
        // contrast, ends the method.
        qz::DiscardErrorInfo();  // this slot's box cannot be had: skipped
        continue;
      }
      if (fetched == 0 || !box) break;  // no further box
      qz::ComPtr<IQZAText> text;
      QueryOrRaise(ctx, box.Get(), QZ_IID_PPV_ARGS(&text), u"QI for Text interface of timeboxes");
      FILETIME start{};
      qz::ChainIfFailed(listing->RequestHeaderTime(i, &start), listing, ctx, u"Requesting time for timeboxes");
      // The scene's time is turned into local time and written in the costume's time-format, so a
      // new costume format needs no change here.
      std::u16string caption = CQZDateTime(start).FormatLocal(time_format_);
      // A text actor refuses to draw no text at all: a caption that formats to nothing is one blank, so the box
      // still shows its background and the row draws.
      if (caption.empty()) caption = u" ";
      qz::ChainIfFailed(text->UpdateContent(caption.data()), text, ctx, u"Setting time in timeboxes");
    }
  });
}

// Render must come first: it writes the new captions and paints the background, and the row is
// then drawn over it. In the reverse order the background would cover the boxes and they would
// show the captions of the previous pass.
HRESULT CoQZAGridHeader::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    IQZActor* self = this;
    qz::ChainIfFailed(self->Render(pIQZGraphic, ftPlayTime), self, ctx, u"Render");
    if (m_pIQZAHeaderActors) {
      qz::ChainIfFailed(m_pIQZAHeaderActors->Refresh(pIQZGraphic, ftPlayTime), m_pIQZAHeaderActors, ctx,
                        u"Refresh Header Actors");
    }
  });
}

// ---- IQZAGridHeader -----------------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::GetBoundsRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) {
  // Narrows the base class method to the bounding rectangle, so callers of IQZAGridHeader choose
  // only the coordinate system.
  return MethodOf<IQZAGridHeader>(u"GetBoundsRect", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(Base::GetBoundsRect(RT_Bounding_e, eCoordSys, pRect), static_cast<IQZActor*>(this), ctx,
                      u"Call base class GetBoundsRect");
  });
}

HRESULT CoQZAGridHeader::GetFixedBitmapOption(LONG* ppFixed) {
  return MethodOf<IQZAGridHeader>(u"GetFixedBitmapOption", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ppFixed != nullptr, u"ppFixed");
    *ppFixed = fixed_bitmaps_ ? 1 : 0;
  });
}

// Needs a template but does not look at the fixed bitmap option, so it asks for the "fixed" image
// size even when that option is off. The result is written only after every call succeeded; a
// failed call leaves *pWidth untouched.
HRESULT CoQZAGridHeader::GetCellWidth(LONG* pWidth) {
  return MethodOf<IQZAGridHeader>(u"GetCellWidth", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pWidth != nullptr, u"pWidth");
    qz::CheckPrecondition(ctx, m_pIQZATemplateActor != nullptr, u"m_pIQZATemplateActor");
    qz::ComPtr<IQZATemplate> templ;
    QueryOrRaise(ctx, m_pIQZATemplateActor.Get(), QZ_IID_PPV_ARGS(&templ),
                 u"QI for Template from from template actor interface");
    LONG width = 0, height = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapSize(&width, &height, const_cast<LPWSTR>(u"fixed")), templ, ctx,
                      u"Getting fixed bitmap width.");
    *pWidth = width;
  });
}

HRESULT CoQZAGridHeader::Clone(IQZAGridHeader** ppClonee) {
  // Makes a second header with the same scene, parent, rectangle, instance ID, order and name,
  // then copies the text attributes across. The clone runs the full Create, so it obtains its own
  // configuration and template and does not share this header's. Build is not called here. The
  // caller owns the returned reference.
  return MethodOf<IQZAGridHeader>(u"Clone", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ppClonee != nullptr, u"ppClonee");
    *ppClonee = nullptr;
    qz::ComPtr<IQZActor> self;
    QueryOrRaise(ctx, GetControllingUnknown(), QZ_IID_PPV_ARGS(&self), u"QI for actor interface.");
    qz::ComPtr<IQZScene> scene;
    qz::ChainIfFailed(self->GetParentScene(QZ_IID_PPV_ARGS(&scene)), self, ctx,
                      u"Clone getting parent scene.");
    qz::ComPtr<IQZActor> parent;
    qz::ChainIfFailed(self->GetParentActor(QZ_IID_PPV_ARGS(&parent)), self, ctx,
                      u"Clone getting parent actor.");
    RECT rc{};
    // Read relative to the parent because the clone is created under the same parent with
    // CS_ParentRelative_e; both places must name the same system or the clone would be shifted.
    qz::ChainIfFailed(self->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc), self, ctx,
                      u"Clone getting rectangle.");
    LONG id = 0, order = 0;
    qz::ChainIfFailed(self->GetInstanceID(&id), self, ctx, u"Clone getting instance ID.");
    qz::ChainIfFailed(self->GetSeqOrder(&order), self, ctx, u"Clone getting sequence order.");
    qz::Bstr name;
    qz::ChainIfFailed(self->GetName(&name), self, ctx, u"Clone getting name.");

    qz::ComPtr<IQZAGridHeader> clone;
    CreateOrRaise(ctx, CLSID_QZAGridHeader, QZ_IID_PPV_ARGS(&clone),
                  u"CoCreate clonee failed");
    qz::ComPtr<IQZActor> cloneActor;
    QueryOrRaise(ctx, clone.Get(), QZ_IID_PPV_ARGS(&cloneActor), u"QI for actor interface.");
    qz::ChainIfFailed(cloneActor->Create(scene.Get(), parent.Get(), id, CS_ParentRelative_e, &rc, order, name.Get()),
                      cloneActor, ctx, u"Create on clonee.");
    // From here on the clone is a created actor, so a failure must destroy it and not just release
    // it. *ppClonee was cleared at the start and is set only at the end, so the caller never sees
    // a clone that was torn down.
    try {
      qz::ComPtr<IQZAText> mine, theirs;
      QueryOrRaise(ctx, GetControllingUnknown(), QZ_IID_PPV_ARGS(&mine),
                   u"QI for this actor interface.");
      QZATextStructHolder attributes;
      attributes.dwValidFields = 0xFFFFFFFF;
      qz::ChainIfFailed(mine->GetAttributes(&attributes), mine, ctx, u"Get aggregated Text Actor's attributes");
      QueryOrRaise(ctx, clone.Get(), QZ_IID_PPV_ARGS(&theirs), u"QI for clonee actor interface.");
      qz::ChainIfFailed(theirs->SetAttributes(&attributes), theirs, ctx, u"Set aggregated Text Actor's attributes");
    } catch (...) {
      CQZErrorInfoKeeper keep;  // a created clone that is not handed out is torn down
      qz::LogIfFailed(cloneActor->Destroy(), cloneActor, ctx, u"Destroy clonee");
      throw;
    }
    *ppClonee = clone.Detach();
  });
}

// ---- IQZActorContainer --------------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::AddActor(IQZActor* pIQZAActor) {
  // The container seen from outside holds the template and nothing else; the time boxes sit in the
  // vector's own container. There is room for one actor: the first stays, and a further one is
  // answered with S_FALSE and changes nothing. To exchange the template, remove the old one first.
  return MethodOf<IQZActorContainer>(u"AddActor", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZAActor != nullptr, u"pIQZAActor");
    if (m_pIQZATemplateActor) return S_FALSE;
    m_pIQZATemplateActor = pIQZAActor;
    return S_OK;
  });
}

HRESULT CoQZAGridHeader::RemoveActor(IQZActor* pIQZAActor) {
  return MethodOf<IQZActorContainer>(u"RemoveActor", [&](const CQZMethodContext& ctx) -> HRESULT {
    if (!m_pIQZATemplateActor || !pIQZAActor) return S_FALSE;
    // Two interface pointers to the same COM object may differ in value; only the IUnknown
    // pointers are sure to be equal. Both sides are therefore queried for IUnknown before they are
    // compared.
    qz::ComPtr<IUnknown> held, named;
    m_pIQZATemplateActor->QueryInterface(&held);
    pIQZAActor->QueryInterface(&named);
    if (!held || held.Get() != named.Get()) return S_FALSE;
    static_cast<IQZActorContainer*>(this)->RemoveAll();
    return S_OK;
  });
}

// Gives up the header's reference without calling Destroy on the template, unlike the header's own
// Destroy. The settings already copied from the template stay in the member structures.
HRESULT CoQZAGridHeader::RemoveAll() {
  m_pIQZATemplateActor = nullptr;
  return S_OK;
}

HRESULT CoQZAGridHeader::GetActorCount(LONG* plCount) {
  return MethodOf<IQZActorContainer>(u"GetActorCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plCount, u"plCount");
    *plCount = m_pIQZATemplateActor ? 1 : 0;
  });
}

// The out pointer is cleared even though the call is refused, so a caller that overlooks the
// result does not use an old value. ForEach is the way to reach the held actor.
HRESULT CoQZAGridHeader::EnumActors(IQZEnumActors** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT CoQZAGridHeader::ForEach(LONG, LONG, IQZForEachCallback* pCallback) {
  // The two numeric arguments play no part, as there is at most one actor. S_FALSE means there was
  // none and the callback was not called.
  return MethodOf<IQZActorContainer>(u"ForEach", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pCallback != nullptr, u"pCallback");
    if (!m_pIQZATemplateActor) return S_FALSE;
    // The callback may call RemoveAll on this container; without the extra reference the template
    // could then be freed while the callback is still using it.
    qz::ComPtr<IQZActor> templ = m_pIQZATemplateActor;  // held while the callback runs
    pCallback->DoFunc(templ.Get());
    qz::DiscardErrorInfo();  // the callback's answer is not the container's
    return S_OK;
  });
}

// ---- IQZStoryBoardRegister ----------------------------------------------------------------------------------

HRESULT CoQZAGridHeader::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZAGridHeader", u"Grid Header Actor", u"Grid Header.", OT_Actor_e});
  });
}

HRESULT CoQZAGridHeader::EnumAttributes(IQZEnumAttributes** ppEnum) {
  // Lists the header's two attributes and then those of the inner text actor, so one enumeration
  // covers both. Each default or valid value follows the AddAttribute call it belongs to, so keep
  // these lines in order. The three words for header-type are the ones SetCostume recognises.
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    m_attributes.AddAttribute(u"header-type", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"none");
    for (const char16_t* v : {u"none", u"program_listing", u"summary"}) m_attributes.AddValidValue(v);
    m_attributes.AddAttribute(u"time-format", AT_String_e);
    m_attributes.SetDefaultValue(u"");
    m_attributes.AddAttributesOfObject(m_pIUnkInner.Get());
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
