// CoQZAGridHeader (Halvora.QZAGridHeader): the row of time-slot captions above the program-listing grid. One
// text box per time slot, side by side over the header's width, each showing the local start time of its slot
// as the grid scene gives it (IQZProgramListingScene::RequestHeaderTime) in the costume's "time-format". The
// boxes are dressed by the header's one storyboard child, a template actor, and share one background (with
// fixed bitmaps, the image <key>_header_timebox_fixed.png from the media path). Only a "program_listing"
// header has boxes; a "summary" or "none" header is its costume background alone. An inner text actor,
// aggregated at construction, carries the header's own costume, bounds and background.
//
// Its container face holds at most the template. The class takes no lock: calls on one header do not overlap.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "coqzatext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactoraggbase.h"
#include "actorframework/qzattributeholders.h"
#include "actorframework/qzattributelist.h"

#include <string>

class CoQZAGridHeader
    : public qz::ComClass<CoQZAGridHeader, IQZAGridHeader, IQZStoryBoardRegister,
                          qz::SupportsErrorInfoWithInner<CoQZAGridHeader, IQZAGridHeader, IQZActor,
                                                         IQZStoryBoardRegister,
                                                         IQZActorContainer>,  // and the inner's
                          IQZActorContainer, QZActorAggBase<CoQZAText>>,
      public qz::ClassMethods<CoQZAGridHeader, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAGridHeader, IQZActor>::Method;
  using qz::ClassMethods<CoQZAGridHeader, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAGridHeader];

  // The most time boxes a header makes: the slot count comes from the database, and a day of quarter hours is
  // more than any grid shows.
  static constexpr LONG kMaxTimeSlots = 96;

  enum HeaderType : int32_t { kHeaderNone = 0, kHeaderProgramListing = 1, kHeaderSummary = 2 };

  ~CoQZAGridHeader() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAGridHeader; }
  HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
  void FinalRelease() { AggFinalRelease(); }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // Base Create (the header's SetCostume runs inside it), the slot count from the producer's property manager,
  // then the first storyboard child as the template with its fixed-bitmap option, key and attributes. A status
  // of Created or more is refused and changes nothing; any other failure leaves the header destroyed.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // The inner actor, the time boxes and the template destroyed and let go; always S_OK.
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // A program-listing header makes its time boxes and builds them; the inner text actor is not built.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Captions the time boxes (program listing), then draws the header's own background; the boxes reach the
  // picture through Refresh.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  using QZActorAggBase<CoQZAText>::GetBoundsRect;

  // ---- IQZAGridHeader ----------------------------------------------------------------------------------------
  HRESULT GetBoundsRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) override;
  HRESULT GetFixedBitmapOption(LONG* ppFixed) override;
  HRESULT GetCellWidth(LONG* pWidth) override;
  HRESULT Clone(IQZAGridHeader** ppClonee) override;

  // ---- IQZActorContainer: the template alone -----------------------------------------------------------------
  // S_FALSE, storing nothing, while a template is held.
  HRESULT AddActor(IQZActor* pIQZAActor) override;
  // Lets the template go when it is the named actor; S_FALSE otherwise.
  HRESULT RemoveActor(IQZActor* pIQZAActor) override;
  HRESULT RemoveAll() override;
  HRESULT GetActorCount(LONG* plCount) override;
  HRESULT EnumActors(IQZEnumActors** ppEnum) override;
  // The template once (S_OK whatever the callback answers); S_FALSE without one. The indexes are not read.
  HRESULT ForEach(LONG lFirst, LONG lLast, IQZForEachCallback* pCallback) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  void SetConfigurationData(const CQZMethodContext& ctx, IQZProducer* producer);
  void FillAttributeStructures(const CQZMethodContext& ctx);
  HRESULT InternalBuild(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime);
  HRESULT BuildHeaderActors();
  HRESULT CreateHeaderSegment(const char16_t* name, const char16_t* content, const RECT& rect, LONG seqOrder,
                              IQZPBackground* background, IQZActor** ppActor);
  HRESULT SetHeaderTimes();
  // Raises the slot-count failure unless 1 <= the slot count <= kMaxTimeSlots.
  void CheckSlotCount(const CQZMethodContext& ctx) const;
  // The header's own IQZActor (0xC0001007 when it cannot be had).
  qz::ComPtr<IQZActor> OwnActor(const CQZMethodContext& ctx);
  // Destroys and lets go of the time boxes' vector (failures logged).
  void DropHeaderActors(const CQZMethodContext& ctx);

  HeaderType header_type_ = kHeaderNone;
  LONG slot_count_ = 3;
  std::u16string time_format_;
  bool fixed_bitmaps_ = false;
  std::u16string fixed_bitmap_key_;
  qz::ComPtr<IQZActor> m_pIQZATemplateActor;           // the first storyboard child
  qz::ComPtr<IQZActor> m_pIQZAHeaderActors;            // the "HeaderVector" holding the time boxes
  qz::ComPtr<IQZActorContainer> m_pIQZHeaderContainer;  // the same vector, as a container
  QZATextStructHolder text_attributes_;                // the template's; the boxes' text attributes
  QZPBackgroundStructHolder background_attributes_;    // the template's; the boxes' shared background
  QZAttributeList m_attributes;
};
