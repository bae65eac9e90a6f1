// CoQZGridScene (Halvora.QZGridScene): the scene of the program-listing grid. The grid director has it build
// sets of listing rows for a time (BuildGridScene, BuildSceneSet) and refresh each set into a graphic pair
// (RefreshSet) that it shows by paging or by scrolling. This is the class's one declaration: its interface
// part, core state, configuration, time-slot and hold arithmetic, actor sorting, buffer descriptors, set frame
// and data access are defined in this directory; the set builder (creation and destruction, the builds, the
// refresh, the muppet transfer, the attribute list and the scene's own AddActor) joins the same class, and
// until it does those slots answer E_NOTIMPL.
//
// Locks, in this order: the scene lock (the object lock of the COM root), then the container lock
// (m_csActors). A muppet transfer takes the source's container lock before the destination's. InitContent,
// actor filing, the refresh operations, BuildGridScene, BuildSceneSet, RefreshSet and Destroy hold their lock
// for the whole call, so Destroy on another thread waits for a build; the other operations rely on the grid
// director calling one scene's set operations from its build thread one after another.
#pragma once

#include "base/types.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "coqzbufferdescriptor.h"
#include "coqzscene.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "actorframework/qzactorcontainerimpl.h"
#include "actorframework/qzattributelist.h"
#include "qznodatareport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One filler image of the database's list: the file (resolved under the media path) and its size in pixels.
struct QZFillerImage {
  std::u16string m_wsFileName;
  LONG m_lWidth = 0;
  LONG m_lHeight = 0;
};

// One data field of the summary header's template, with the last value read for it (the set builder compares
// them to tell whether the header changed).
struct QZHeaderFieldInfo {
  std::u16string m_wsColumnName;  // a column of the query table, or "index.column" of a table of its group
  bool m_boTime = false;          // the field's data type is "time"
  std::u16string m_wsValue;
  FILETIME m_ftValue{0, 0};
};

// The set a builder is filling: its actor and container, the strip not yet covered by a buffer descriptor, the
// descriptors (scrolling only), the room in a fresh set, whether the summary header changed since the last
// descriptor, and the room left, the fill height and the rows so far.
struct QZSetFill {
  qz::ComPtr<IQZActor> set_actor;
  qz::ComPtr<IQZActorContainer> set_container;
  RECT set_rect{0, 0, 0, 0};
  std::unique_ptr<QZBufferDescriptorVector> descriptors;
  LONG new_set_height = 0;
  LONG header_changed = 0;
  LONG remaining = 0;
  LONG top = 0;
  LONG rows = 0;
};

// What a test sets on a grid scene in place of Create (which reads it from the act, the costume and the
// configuration).
struct QZGridSceneTestSetup {
  tagQZSceneType type = ST_ProgramListing_e;
  LONG instance_id = 0;
  LONG sequence = 0;
  std::u16string name;
  RECT act{0, 0, 720, 480};
  RECT header{0, 0, 0, 0};
  RECT body{0, 0, 0, 0};
  bool paging = true;
  IQZAct* parent_act = nullptr;
};

class CoQZGridScene
    : public qz::ComClass<CoQZGridScene, IQZGridScene2, IQZMuppetStage,
                          qz::SupportsErrorInfo<IQZGridScene, IQZGridScene2, IQZStoryBoardRegister,
                                                IQZProgramListingScene, IQZScene, IQZActorContainer,
                                                IQZActorResizeSite, IQZMuppetStage>,
                          IQZStoryBoardRegister, IQZProgramListingScene, QZActorContainerImpl, IQZActorResizeSite,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZGridScene, IQZGridScene> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZGridScene, IQZGridScene>::Method;
  using qz::ClassMethods<CoQZGridScene, IQZGridScene>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGridScene,
      .progid = u"Halvora.QZGridScene",
      .description = u"QZGridScene Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraSceneCategories,
      .aggregatable = false,
  };
  // The most time slots a listing row may have.
  static constexpr LONG kMaxTimeslots = 48;

  CoQZGridScene();
  const CLSID& GetObjectCLSID() const override { return CLSID_QZGridScene; }

  // Sets identity, rectangles and paging as Create would, and marks the scene created (tests only).
  void InitializeForTest(const QZGridSceneTestSetup& setup);

  // ---- IQZScene ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                 LPWSTR lpwsQuery) override;
  HRESULT Destroy() override;
  HRESULT GetParentAct(REFIID riid, void** ppInterface) override;
  HRESULT GetInstanceID(LONG* pID) override;
  HRESULT GetSequence(LONG* pSequence) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetQuery(BSTR* pbstrQuery) override;
  HRESULT GetPlayTime(FILETIME* pftPlayTime) override;  // E_FAIL: a grid scene has no play time
  HRESULT SetPlayTime(FILETIME ftPlayTime) override;    // E_FAIL
  HRESULT GetDuration(LONG* plDuration) override;
  HRESULT SetDuration(LONG lDuration) override;
  // Rows from a base row that must be 0; each program and summary template takes the next row.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) override;
  HRESULT Cue(IUnknown* pIUnkStageManager) override;  // refused: E_NOTIMPL
  HRESULT Build(IQZGraphic* pIQZGraphic) override;     // refused
  HRESULT Refresh(IQZGraphic* pIQZGraphic) override;   // refused
  HRESULT OnStage() override;                          // refused
  HRESULT OffStage() override;                         // refused

  // ---- IQZGridScene, IQZGridScene2 ---------------------------------------------------------------------------
  HRESULT BuildGridScene(FILETIME AFiletime, DWORD dwScrollRate) override;
  HRESULT RefreshSet(IQZGraphicPair** ppIQZGraphicPair) override;
  HRESULT GetFrequency(LONG* pFrequency) override;
  HRESULT GetHonorCycleSummary(LONG* pHonorCycle) override;
  HRESULT GetSceneType(tagQZSceneType* pType) override;
  HRESULT GetGridBoxWidth(LONG* pWidth) override;
  HRESULT GetNextBuildTime(FILETIME* pBuildTime) override;
  HRESULT UpdateNextBuildTime(FILETIME ftBuildTime) override;
  HRESULT GetRects(tagQZCoordinateSystem eCoordSys, RECT* pHeaderRect, RECT* pBodyRect) override;
  HRESULT HasMoreSets(LONG* pMoreSets) override;
  HRESULT BuildSceneSet(tagQZSceneRefreshInfo* pInfo) override;
  HRESULT SetPagingOrScrolling(LONG fPaging) override;
  HRESULT FindInterface(REFIID riid, void** ppInterface) override;
  HRESULT DebugDump() override;
  HRESULT SetCurrentRect(RECT rectCurrentBody) override;
  HRESULT SetQueryData(IQZTelePrompter* pIQZTelePrompter, FILETIME ftQueryBegin, FILETIME ftQueryEnd) override;

  // ---- IQZProgramListingScene --------------------------------------------------------------------------------
  // The start of header slot ATimeSlot after the query begin; refuses 0 minutes per slot.
  HRESULT RequestHeaderTime(int ATimeSlot, FILETIME* ATime) override;

  // ---- IQZMuppetStage ----------------------------------------------------------------------------------------
  HRESULT TransferMuppets(IQZMuppetStage* pIQZMSDestination) override;
  // Adopts the muppet through the scene's own AddActor.
  HRESULT AddMuppet(IQZMuppet* pIQZMuppet) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZActorContainer (the rest from the container template) ------------------------------------------------
  HRESULT AddActor(IQZActor* pIQZAActor) override;

  // ---- IQZActorResizeSite: refused ----------------------------------------------------------------------------
  HRESULT GetActorLeftResizeLimit(IQZActor*, DWORD, LONG*) override;
  HRESULT GetActorRightResizeLimit(IQZActor*, DWORD, LONG*) override;
  HRESULT GetActorTopResizeLimit(IQZActor*, DWORD, LONG*) override;
  HRESULT GetActorBottomResizeLimit(IQZActor*, DWORD, LONG*) override;
  HRESULT ResizeActorLeft(IQZActor*, DWORD, LONG) override;
  HRESULT ResizeActorRight(IQZActor*, DWORD, LONG) override;
  HRESULT ResizeActorTop(IQZActor*, DWORD, LONG) override;
  HRESULT ResizeActorBottom(IQZActor*, DWORD, LONG) override;

  // ---- time slots, holds and log text (no frame, no error info) ------------------------------------------------
  // Slot n runs from the query begin + n slots to one slot later.
  void GetTimeSlotTimes(LONG n, CQZDateTime& begin, CQZDateTime& end) const;
  // Whole slots from `from` to `to`, the remainder counted only beyond the post-slot variance (never for a
  // negative span); worked out in 64 bits and held to the 32-bit range.
  LONG CalcSlotSpan(const CQZDateTime& from, const CQZDateTime& to) const;
  LONG CompareWithGridStart(const CQZDateTime& t) const;  // 0 inside, 1 within one slot before, 2 earlier
  LONG CompareWithGridEnd(const CQZDateTime& t) const;    // 0 inside, 1 within one slot after, 2 later
  // 0 no hold, 1 hold after the row, 2 the row held alone.
  LONG GetRowScrollAction(LONG lSourceType, LONG lDisplayType, LONG lGenre, LONG lRowHeight) const;
  bool IsHoldRequired(LONG, LONG lHeaderChanged) const;
  bool IsSummaryHoldRequired(LONG lHeaderChanged) const;
  static bool IsSameFileTime(const FILETIME* a, const FILETIME* b);
  static bool IsDifferentFileTime(const FILETIME* a, const FILETIME* b) { return !IsSameFileTime(a, b); }
  // "Message: " text, "\tScene: " name, "\tInstanceID: " id: the description of the scene's error contexts.
  std::u16string FormatLogMessage(std::u16string_view text) const;

  // ---- buffer descriptors --------------------------------------------------------------------------------------
  HRESULT CreateBufferDescriptor(QZBufferDescriptorVector* pVector, RECT* pRect, tagQZBufferType eType,
                                 DWORD dwScrollAction, LONG lNextRight, LPCWSTR lpwsChannelNumber);
  HRESULT LoadEnumeratorInGraphicPair(IQZGraphicPair* pPair);
  HRESULT ClearDescriptors();

  // ---- the set frame -------------------------------------------------------------------------------------------
  HRESULT CreateGraphic(IQZGraphic** ppIQZGraphic);
  // lMode 1: the pair of the set to refresh next; 0: a pair of the header and body rectangles.
  HRESULT CreateGraphicPair(IQZGraphicPair** ppPair, LONG lMode);
  // One vector actor for a row or a whole set, created in the scene under the parent actor (or none).
  HRESULT CreateContainerSet(IQZGridScene* pGridScene, IQZActor** ppActor, IQZActorContainer** ppContainer,
                             IQZActor* pParentActor, RECT* pRect, LPCWSTR pwszName,
                             tagQZVectorOrientation eOrientation, tagQZVectorAlign eAlignment, LONG lSeqOrder);
  // The set actor of a new set: a top-to-bottom vector over the set rectangle.
  HRESULT InitializeSetActor(IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene, IQZActor** ppIQZSetActor,
                             IQZActorContainer** ppIQZSetContainer);
  HRESULT BuildHeaderActors(IQZGraphic* pIQZGraphic);
  HRESULT BuildBodyActors(IQZGraphic* pIQZGraphic);
  HRESULT BuildAutonomousActors();
  // Builds the set, files its records under the build set number and advances the next build time. The
  // descriptor vector is taken on success (filed) and on failure (freed); the caller never keeps it.
  HRESULT CompleteSetBuild(IQZGraphic* pIQZGraphic, IQZActor* pIQZSetActor, IQZActor* pIQZHeaderSetActor,
                           LONG lSetHeight, std::unique_ptr<QZBufferDescriptorVector> descriptors);
  HRESULT UpdateScenePromoTime(const QZBufferDescriptorVector* pVector);
  HRESULT RefreshHeaderActors(IQZGraphic* pIQZGraphic, const FILETIME* pftRefresh);
  HRESULT RefreshBodyActors(IQZGraphic* pIQZGraphic, const FILETIME* pftRefresh);
  HRESULT RefreshAutonomousActor(IQZActor* pIQZActor, LONG, const FILETIME* pftRefresh);
  // S_FALSE (and the rectangle as it was) without a grid header child.
  HRESULT FindHeaderRect(tagQZCoordinateSystem eCoordSys, RECT* pRect);

  // ---- actor sorting and templates ---------------------------------------------------------------------------
  // Files every child: templates into the catalogue, the others as header, body or autonomous actors.
  HRESULT SeparateActors();
  HRESULT ProcessAddedActor(IQZActor* pIQZActor);
  HRESULT ProcessAddedActorEx(IQZActor* pIQZActor, bool fAutonomous);
  HRESULT ProcessRemovedActor(IQZActor* pIQZActor);
  // The template of a type that best fits a program type and a source type (one reference).
  HRESULT FindCorrectTemplate(tagQZATemplateType eType, LONG lProgramType, tagQZSourceType eSourceType,
                              LPCWSTR lpwsName, IQZATemplate2** pIQZATemplate);
  HRESULT SetFlagIfTemplateAvailable(bool* pFlag, tagQZATemplateType eType);
  HRESULT DestroySources();
  HRESULT DestroySets();
  HRESULT DestroyTemplates();
  HRESULT DestroyActors();
  HRESULT DestroySelectedActorActors();

  // ---- template cells -------------------------------------------------------------------------------------------
  // S_FALSE without a clock child.
  HRESULT CreateFillerBackgroundTemplate();
  HRESULT GetFixedBitmapBkgndOption(bool* pOption);
  HRESULT CalcPLChannelBoxFixed();
  HRESULT CalcPLGridBoxFixed();
  HRESULT TransferBackground(IQZActor* pIQZActor, IQZATemplate2* pIQZATemplate);
  HRESULT AddArrows(IQZScene* pIQZParentScene, IQZActor* pIQZParentActor, IQZActorContainer* pIQZActorContainer,
                    IQZATemplate2* pIQZATemplate, LONG lArrowCount, RECT* pRect, bool fRight);
  HRESULT TestRightSafeArea(IQZActor* pIQZActor);
  HRESULT TestLeftSafeArea(IQZActor* pIQZActor);
  // Where an arrow of cx by cy pixels goes on a cell (top 0): *pRect becomes the arrow's rectangle; true with
  // *pCrop set when the arrow is taller than the cell and is cropped to it.
  static bool PlaceArrow(LONG cx, LONG cy, bool fRight, RECT* pRect, RECT* pCrop);

  // ---- creation and the child list ------------------------------------------------------------------------------
  // The storyboard's children of this scene from the actor factory: appended as they come on the first load,
  // through InternalAddActor (duplicates destroyed, no filing) on a reload.
  HRESULT LoadActors(bool bReload);
  // The general settings, then those of the scene type.
  HRESULT GetConfigurationData();
  // The act's rectangle, the grid header's rectangle and the body: a body the costume left open (right or bottom
  // 0) spans the act below the header, or below the act's top without a header.
  HRESULT CalcBufferRects();
  // Adds a child under the container lock: a child of the same instance id, or a second clock or autonomous
  // grid actor, is replaced (bReplace) or the new actor destroyed; bInitialLoad skips the actor filing.
  HRESULT InternalAddActor(IQZActor* pIQZActor, bool bInitialLoad, bool bReplace);

  // ---- actors from templates -----------------------------------------------------------------------------------
  // A compound text dressed by the template and bound to listing row lRow (never negative); the actor is
  // created straight into *ppIQZACompoundText and destroyed there again when a later step fails.
  HRESULT CreateCompoundTextActorFromTemplate(IQZScene* pIQZParentScene, IQZACompoundText** ppIQZACompoundText,
                                              IQZActor* pIQZParentActor, RECT* pRect, LONG lSeqOrder,
                                              LPCWSTR lpwsName, IQZATemplate2* pTemplate, bool fTransferBackground,
                                              LONG lRow, LONG lRowCount);
  // A text actor of class clsid dressed by the template; a null or empty text shows the template's own.
  HRESULT CreateActorFromTemplate(REFCLSID clsid, IQZScene* pIQZParentScene, IQZActor** ppActor,
                                  IQZActor* pIQZParentActor, LPCWSTR lpwsText, RECT* pRect, LONG lSeqOrder,
                                  LPCWSTR lpwsName, IQZATemplate2* pTemplate, bool fTransferBackground);
  HRESULT AddText(IQZScene* pIQZParentScene, IQZActor* pIQZParentActor, IQZActorContainer* pIQZActorContainer,
                  IQZATemplate2* pIQZATemplate, RECT* pRect, LONG lRow);
  // A left-to-right container with the template's background, its arrows (kind 1 single, above 1 double, 0 or
  // less none) and the row's text between them.
  HRESULT CreateActorContainerFromTemplate(IQZScene* pIQZParentScene, IQZActor** pIQZContainerActor,
                                           IQZActor* pIQZParentActor, RECT* pRect, LONG lLeftArrows,
                                           LONG lRightArrows, IQZATemplate2* pIQZATemplate, LONG lSeqOrder,
                                           LONG lRow);
  // ---- row metrics -------------------------------------------------------------------------------------------
  // The height a channel box, and a program cell of two lines, need (a throw-away actor measured against the
  // metric graphic).
  HRESULT CalcPLChannelBox(IQZGraphic* pIQZGraphic);
  HRESULT CalcPLGridBox(IQZGraphic* pIQZGraphic);
  // Channel box, program cell and row sizes of a listing scene, all heights even.
  HRESULT CalcProgramListingSizes();
  // ---- sized actors ------------------------------------------------------------------------------------------
  // A compound text across the set, as tall as its laid-out text and box (*plHeight).
  HRESULT BuildCompoundTextActor(IQZActor** ppIQZActor, IQZScene* pIQZScene, LONG lRow, LONG* plHeight,
                                 LONG lSeqOrder, LONG lRowCount, IQZATemplate2* pTemplate);
  // A compound text on the template's fixed bitmap for its line count ("Sx1", "Sx2", ...), of the bitmap's size.
  HRESULT BuildFixedCompoundTextActor(IQZActor** ppIQZActor, IQZScene* pIQZScene, LONG lRow, LONG* plHeight,
                                      LONG lSeqOrder, LONG lRowCount, IQZATemplate2* pTemplate);
  // The header actor of a summary, banner, other or logo set over the scene's header rectangle: a plain text
  // of the template's own without a row (lRow < 0), else a compound text bound to the row.
  HRESULT BuildHeaderActor(IQZActor** ppIQZActor, IQZScene* pIQZScene, LONG lRow, tagQZATemplateType eType);
  // The line counts a fixed bitmap of a template type may have (the template's maximum replaces the highest).
  void FixedLineBounds(tagQZATemplateType eType, LONG* plLowest, LONG* plHighest) const;
  // ---- listing rows ------------------------------------------------------------------------------------------
  // The row vector of a channel, added to the set, with its channel box (none for a message channel, display
  // type 2). The caller owns the two out references, also after a failure.
  HRESULT InitializeRowActor(IQZGridScene* pIQZThisScene, LONG lTelePrompterRow, IQZActor* pIQZSetActor,
                             IQZActorContainer* pIQZSetContainer, IQZActor** ppIQZRowActor,
                             IQZActorContainer** ppIQZRowContainer, RECT* pRowRect, LONG lSeqOrder,
                             LONG lDisplayType);
  // One cell per program of the channel's time slots after the channel box.
  HRESULT BuildPrograms(IQZSource* pIQZSource, IQZGridScene* pIQZParentScene, IQZActor* pIQZRowActor,
                        IQZActorContainer* pIQZRowContainer, LONG lRowHeight);
  // "1x2", "2x2", "3x2" (or "...x1" for one text line) for a cell of lSpan slots; wider cells take "3x".
  std::u16string ProgramBitmapSuffix(LONG lSpan) const;
  // ---- expanded programs ---------------------------------------------------------------------------------------
  // The expanded cell of a program over the whole row (one reference to the caller) and the row's height; on
  // failure nothing stays in the caller's hands.
  HRESULT HandleExpandedProgramActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene, tagQZSourceProgramData* pData,
                                     LONG* plHeight);
  HRESULT BuildExpandedProgramActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene, tagQZSourceProgramData* pData,
                                    IQZATemplate2* pTemplate, LONG* plHeight);
  HRESULT BuildFixedExpandedProgramActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene,
                                         tagQZSourceProgramData* pData, IQZATemplate2* pTemplate, LONG* plHeight);
  // ---- template rows -----------------------------------------------------------------------------------------
  // The dateline row at lTop of the set (its height in *plHeight).
  HRESULT HandleDateline(IQZGridScene* pIQZParentScene, IQZActor* pIQZSetActor, IQZActorContainer* pIQZSetContainer,
                         LONG lSeqOrder, LONG lTop, LONG* plHeight);
  // The one actor of a message channel's row, from the row's "synopsis".
  HRESULT BuildMessageChannel(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene, LONG lRow, LONG* plHeight);
  // A compound text from the template of a type, genre and source type, on a fixed bitmap when it asks for one.
  HRESULT HandleCompoundTextActor(IQZActor** ppIQZActor, IQZGridScene* pIQZThisScene, LONG lRow, LONG* plHeight,
                                  LONG lSeqOrder, LONG lRowCount, tagQZATemplateType eType,
                                  tagQZSourceType eSourceType, LONG lGenre);
  // Adds the row's header or footer text to the set being filled, completing it first when the text does not
  // fit a set that has rows; S_FALSE (nothing added) when the row has no such text. *pHeader (may be null or
  // hold none) goes with the completed set.
  HRESULT HandleHeaderFooterText(IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene, LONG lRow,
                                 tagQZATemplateType eType, qz::ComPtr<IQZActor>* pHeader, QZSetFill* pFill,
                                 LONG* plTextHeight);
  // Completes the set being filled (a descriptor for its open strip first when scrolling, holding when a row of
  // lNextRowHeight requires it) and starts an empty one.
  HRESULT StartNextSet(const CQZMethodContext& ctx, IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene,
                       qz::ComPtr<IQZActor>* pHeader, QZSetFill* pFill, LONG lNextRowHeight,
                       std::u16string_view descriptor_step, std::u16string_view complete_step,
                       std::u16string_view new_set_step);
  static constexpr DWORD kHoldAction = 0x10;  // a descriptor's scroll action: stop for the pause time
  // ---- listing sets ----------------------------------------------------------------------------------------------
  // The header row of a listing set: the clock's filler background, then a clone of the scene's grid header.
  HRESULT CreateRowForListingHeader(IQZGridScene* pIQZThisScene, IQZActor* pIQZSetActor,
                                    IQZActorContainer* pIQZSetContainer, RECT* pRowRect);
  // A new header of the same place and look as the scene's grid header, for one set's header row.
  HRESULT CloneGridHeader(const CQZMethodContext& ctx, IQZAGridHeader* pHeader, IQZActor** ppClone);
  // Builds one listing set of lRoom pixels into the graphic and completes it (scene lock held throughout). A
  // channel that fails is logged and left out, its half-built row with it.
  HRESULT BuildOneSet(IQZGraphic* pIQZGraphic, LONG lRoom);
  struct ListingBuild;
  struct ListingChannelRow;
  // The steps of BuildOneSet: the first channel must have programs (dropped and thrown when not); the opening
  // rows of a build's first set (listing header, date line, header text); the channel rows while they fit;
  // one channel's row; the filler, the footer and the completion; and after a failure, the half-built set.
  void CheckListingFirstSource(const CQZMethodContext& ctx, bool* dropped);
  void BuildListingOpening(const CQZMethodContext& ctx, ListingBuild& build, LONG lRoom);
  void BuildListingChannels(const CQZMethodContext& ctx, ListingBuild& build);
  void BuildListingChannelRow(const CQZMethodContext& ctx, ListingBuild& build, IQZSource* source,
                              ListingChannelRow& row);
  void FinishListingSet(const CQZMethodContext& ctx, ListingBuild& build);
  void ReleaseFailedListingSet(const CQZMethodContext& ctx, ListingBuild& build);
  // A buffer descriptor for the set's open strip, with the scroll action.
  void CutListingStrip(const CQZMethodContext& ctx, QZSetFill& fill, DWORD action);
  // Removes the channel at m_itCurrentSource and destroys it (a failure logged, or thrown).
  void DropCurrentSource(const CQZMethodContext& ctx, bool log_failure);
  // ---- the build driver ----------------------------------------------------------------------------------------
  // Once per creation, at the first build: the actors sorted, the basic and listing sizes, the fillers.
  HRESULT InitializeBuildSequence();
  // The body height inside the safe text area and below the top of the body shown now.
  void CalcUsableBodyHeight();
  // Forgets the promo times and rectangles of sets of the previous build that were never refreshed.
  void DropBuildRecords();
  // The builders of summary, banner, other and logo sets (the other and logo builders take no lock).
  HRESULT BuildSummary(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom);
  HRESULT BuildSummaryPaging(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom);
  HRESULT BuildBanner(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom);
  HRESULT BuildBannerPaging(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom);
  HRESULT HandleRemainingBuildsScrolling(IQZGraphic* pIQZGraphic, LONG lRoom);
  // The header row of summary, banner and scrolling other and logo sets, from the template of eType.
  HRESULT CreateRowForSummaryHeader(IQZGridScene* pIQZThisScene, IQZActor* pIQZSetActor,
                                    IQZActorContainer* pIQZSetContainer, LONG lRow, tagQZATemplateType eType,
                                    RECT* pRowRect);
  HRESULT HandleRemainingBuildsPaging(IQZGraphic* pIQZGraphic, LONG lRoom);
  // The row's values of the header fields into the list (a null text as empty).
  HRESULT LoadHeaderInfo(std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRow);
  // S_OK when the row's value of a header field differs from the stored one (exactly), S_FALSE when none does.
  HRESULT HeaderInfoChanged(std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRow);
  // The scrolling summary (one cell a program) or banner (one set a program), one pass over the channels.
  HRESULT BuildSummaryScrolling(LPCWSTR method, bool fBanner, IQZGraphic* pIQZGraphic,
                                std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom);
  // Pages of summary cells or banner rows, each page with a header actor of its own.
  HRESULT BuildSummaryPagingOrBanner(bool fBanner, IQZGraphic* pIQZGraphic,
                                     std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom);
  struct SummaryBuild;
  // The steps of the scrolling summary: the first set opened (the channel checked, the header row and strip,
  // the header text; the first row returned), a set completed and the next started, one program placed.
  LONG OpenSummaryScrollingSet(const CQZMethodContext& ctx, SummaryBuild& build, LONG lRoom);
  void CompleteSummaryScrollingSet(const CQZMethodContext& ctx, SummaryBuild& build);
  void StartSummaryScrollingSet(const CQZMethodContext& ctx, SummaryBuild& build);
  void PlaceCellInSet(const CQZMethodContext& ctx, SummaryBuild& build);
  void PlaceSummaryScrollingProgram(const CQZMethodContext& ctx, SummaryBuild& build, IQZSource* source,
                                    const tagQZSourceProgramData& data, LONG folded, LONG* sequence);
  // The steps of the summary and banner pages: a channel without programs dropped (throws), the page's header
  // made, a page completed, the footer and blank fill after the last channel (true when a footer was read), the
  // header text of the first page, the cell placed (on a new page when new_set), and the last page finished.
  [[noreturn]] void DropSourceWithoutPrograms(const CQZMethodContext& ctx, SummaryBuild& build);
  void MakeSummaryPageHeader(const CQZMethodContext& ctx, SummaryBuild& build, LONG row);
  void CompleteSummaryPage(const CQZMethodContext& ctx, SummaryBuild& build);
  bool AddSummaryPageFooter(const CQZMethodContext& ctx, SummaryBuild& build, LONG row, LONG folded, LONG* height);
  void AddSummaryPageHeaderText(const CQZMethodContext& ctx, SummaryBuild& build, IQZSource* source, LONG row,
                                LONG folded, LONG* height);
  void PlaceSummaryPageCell(const CQZMethodContext& ctx, SummaryBuild& build, bool new_set, LONG height);
  void FinishSummaryPages(const CQZMethodContext& ctx, SummaryBuild& build, LONG last_row);
  // A row of copies of the cloneable body actors bound to listing row lRow and built into the graphic; its height
  // is that of the copies' union. A copy whose build fails and whose fail mode tolerates it is left out.
  HRESULT MakeBannerRow(const CQZMethodContext& ctx, IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene, LONG lRow,
                        LONG lSeqOrder, bool fPaging, bool fMoveUp, IQZActor** ppRow, LONG* plHeight);
  // After a failed summary or banner call: the current channel, header, cell and set go (failures logged);
  // returns hrFailure with its error info.
  HRESULT SummaryCleanUp(const CQZMethodContext& ctx, HRESULT hrFailure, bool fSourceDropped,
                         qz::ComPtr<IQZActor>* pHeader, qz::ComPtr<IQZActor>* pCell, QZSetFill* pFill);
  qz::ComPtr<IQZGridScene> SelfForBuild(const CQZMethodContext& ctx);
  // Whether the scene has a template of the type (a failed lookup counts as none).
  bool HasTemplate(tagQZATemplateType eType);
  // A row's file override reaches the template only as a file name without a folder, drive or "..".
  static bool IsPlainFileName(std::u16string_view name);

  // ---- configuration -------------------------------------------------------------------------------------------
  HRESULT SetCostume(IQZCostume* ACostume);
  HRESULT GetListingConfigurationData();
  HRESULT GetSummaryConfigurationData();
  HRESULT GetBannerConfigurationData();
  HRESULT GetOtherConfigurationData();
  HRESULT GetLogoConfigurationData();
  HRESULT CalcBasicSizes();
  // The grid's database login under <key>\Ventry Grid\Database; the password goes to the connection pool
  // only and never into an error item.
  HRESULT LoadRegistryValues(LPCWSTR ARegistryKey);
  // Loads the filler images of the database's list once: files resolved under the media path, those missing
  // or outside it left out. first and second go to the list's procedure as integers.
  HRESULT GetFillerImages(LONG first, LONG second);
  // Fills the blank bottom of a paged set with filler images of the row height, taking the images of that
  // height in turn across sets. *plHeight: in the height asked for, out the height placed (0 when none).
  HRESULT BlankFillPaging(IQZScene* pIQZParentScene, IQZActor* pIQZSetActor, IQZActorContainer* pIQZSetContainer,
                          LONG lRemaining, LONG lRowIndex, LONG lTop, LONG* plHeight);

  // ---- listing data ----------------------------------------------------------------------------------------------
  // S_OK when the rows carry channel sources ("grid_source_id" in row 0), else S_FALSE.
  HRESULT ScanForSource(IQZTelePrompter* pIQZTelePrompter);
  HRESULT SetSharedChannelStatus(IQZSource* pIQZSource, std::u16string* pwsLastChannel);
  // 0 a normal row, 1 one expanded program over every slot, 2 a message channel.
  HRESULT GetDisplayType(IQZSource* pIQZSource, tagQZSourceProgramData* pData, LONG* plDisplayType);
  // Lists the data fields the summary header's template shows; the list is emptied first.
  HRESULT GetHeaderFieldInfo(std::vector<QZHeaderFieldInfo>* pHeaderFields);
  // A column of the table, or "index.column" of a table of its group (an empty index is the table itself).
  HRESULT GetFileTimeValue(IQZTelePrompter* pIQZTelePrompter, const std::u16string& wsColumn, LONG lRow,
                           FILETIME* pftValue);
  HRESULT GetBSTRValue(IQZTelePrompter* pIQZTelePrompter, const std::u16string& wsColumn, LONG lRow,
                       BSTR* pbstrValue);
  // The first no-data condition of a series is logged, then at most once an hour across all grid scenes.
  HRESULT ReportNoData();
  HRESULT ReportData(LONG lRows);

  // ---- state (names as the system's records give them) ---------------------------------------------------------
  tagQZSceneType m_eSceneType = ST_None_e;
  LONG m_lSceneInstanceID = 0;
  LONG m_lSequence = 0;
  std::u16string m_wsName;
  std::u16string m_wsQuery;
  tagQZSceneStatus m_eStatus = SS_None_e;
  std::u16string m_wsConfigKey;
  std::u16string m_wsMediaPath;
  ULONG m_ulSetNumber = 0;         // the set being built
  ULONG m_ulRefreshSetNumber = 0;  // the next set to refresh
  LONG m_lHeightSinceHold = 0;     // body height laid out since the last hold
  bool m_boClockFiller = false;
  DWORD m_dwScrollRate = 44444;  // thousandths of a pixel per second; never 0
  CQZDateTime m_dtBuildTime;     // when the set being built goes on air
  CQZDateTime m_dtQueryBegin;
  CQZDateTime m_dtQueryEnd;
  CQZDateTime m_dtLastQuery;
  QZNoDataState m_noData;  // whether the last report found rows, whether no data was reported, last success
  RECT m_rcAct{0, 0, 0, 0};
  RECT m_rcHeader{0, 0, 0, 0};
  RECT m_rcBody{0, 0, 0, 0};
  RECT m_rcCurrentBody{0, 0, 0, 0};
  LONG m_lUsableBodyHeight = 0;  // body height inside the safe text area
  RECT m_rcSetBounds{0, 0, 0, 0};
  RECT m_rcRow{0, 0, 0, 0};
  LONG m_lActWidth = 0;
  LONG m_lBodyHeight = 0;
  LONG m_lRowWidth = 0, m_lRowHeight = 0;
  LONG m_lChannelBoxWidth = 0, m_lChannelBoxHeight = 0;
  LONG m_lGridBoxWidth = 0, m_lGridBoxHeight = 0;
  std::vector<qz::ComPtr<IQZSource>> m_vecSources;
  std::vector<qz::ComPtr<IQZActor>> m_vecHeaderActors;
  std::vector<qz::ComPtr<IQZActor>> m_vecAutonomousActors;
  std::vector<qz::ComPtr<IQZActor>> m_vecBodyActors;
  std::multimap<tagQZATemplateType, qz::ComPtr<IQZATemplate2>> m_mapTemplates;
  std::vector<qz::ComPtr<IQZActor>> m_vecBodySetActors;    // oldest first
  std::vector<qz::ComPtr<IQZActor>> m_vecHeaderSetActors;  // oldest first
  std::map<ULONG, FILETIME> m_mapPromoTimes;
  std::map<ULONG, RECT> m_mapSetRects;
  std::vector<std::u16string> m_vecHeaderInfo;
  std::vector<QZHeaderFieldInfo> m_vecHeaderFieldInfo;  // filled when the scene header follows the data
  std::map<ULONG, std::unique_ptr<QZBufferDescriptorVector>> m_mapBDVectors;
  std::multimap<LONG, QZFillerImage> m_mapFillerImages;  // by height; loaded once, never shrunk
  size_t m_itCurrentSource = 0;                          // index into m_vecSources: the next channel
  std::multimap<LONG, QZFillerImage>::iterator m_itNextFiller;  // where the next blank filling starts
  LONG m_lFrequency = 1;
  LONG m_lSafeTextAreaLeft = 30, m_lSafeTextAreaTop = 25, m_lSafeTextAreaRight = 680, m_lSafeTextAreaBottom = 455;
  LONG m_lNoQueryTimespan = 0;       // minutes
  LONG m_lPostTimeslotVariance = 20;  // minutes
  bool m_boPaging = true;
  bool m_boHonorCycle = false;
  bool m_boHoldSceneChange = true;
  bool m_boHoldFullSet = true;
  bool m_boHoldEachRow = true;
  LONG m_lMinTextLines = 2;
  LONG m_lTextLines = 2;
  bool m_boFillBlankSpace = true;
  LONG m_lMinutesPerSlot = 30;
  LONG m_lPauseTime = 3;  // seconds
  LONG m_lPagePause = 7;  // seconds
  LONG m_lNumberTimeslots = 3;
  LONG m_lAdvanceMinutes = 10;
  bool m_boExpandPrograms = false;
  bool m_boHoldExpandedProgram = false, m_boHoldExpandedMovie = false, m_boHoldExpandedPPV = false;
  bool m_boHoldMessage = false;
  bool m_boDateline = false;
  LONG m_lLookahead = 29;
  LONG m_lAdditionalShowings = 0;
  bool m_boHoldHeaderChange = true;
  std::u16string m_wsDSN, m_wsUserID;  // the grid's login; the password is never kept in an item
  std::u16string m_wsPassword;
  qz::ComPtr<IQZVentryGrid> m_pIQZParentAct;
  qz::ComPtr<IQZProducer> m_pIQZProducer;
  qz::ComPtr<IQZGraphic> m_pIQZMetricGraphic;
  qz::ComPtr<IQZDBConnectionPool> m_pIQZDBConnectionPool;
  qz::ComPtr<IQZTelePrompter> m_pIQZTelePrompter;
  LONG m_lDuration = 0;
  LONG m_boCheckHeaderInfo = 1;  // the costume's "scene-header": 1 "auto", 0 "single"
  RECT m_rcSetVector{0, 0, 0, 0};  // the rectangle every set actor is created with
  uint64_t last_query_nanos_ = 0;  // monotonic time of the last build that queried (build thread only)
  bool has_last_query_ = false;

 private:
  // Adds the back and forward arrows of a program that starts before or ends after the grid's window, taking
  // their widths off *pText; a failed arrow ends the build (a new item, or the arrow's own chain).
  void AddProgramArrows(const CQZMethodContext& ctx, IQZGridScene* pIQZThisScene, IQZActor* pHolder,
                        IQZActorContainer* pContainer, IQZATemplate2* pTemplate, const tagQZSourceProgramData* pData,
                        RECT* pText, RECT arrow, std::u16string_view back_step, std::u16string_view forward_step,
                        bool unexpected_as_new_item);
  // Measures an actor made from the template of eType (row 0) against the metric graphic.
  HRESULT MeasureTemplate(LPCWSTR method, tagQZATemplateType eType, LPCWSTR lpwsName, std::u16string_view find_step,
                          IQZGraphic* pIQZGraphic, tagQZDisplayExtents* pExtents);
  // The first channel-box template's width: its fixed bitmap's, or its own box's without the fixed option.
  HRESULT ChannelBoxWidth();
  // Appends the actor to the header, body or autonomous list by its stage rectangle.
  void FileActor(const CQZMethodContext& ctx, IQZActor* actor, bool autonomous);
  // Grows the right or left padding so that the content ends inside the safe text area.
  HRESULT TestSafeArea(LPCWSTR method, IQZActor* actor, bool right);
  // Reads a property into a member: a missing key leaves a number as it was and makes a flag false (or true
  // when `unless_false`); a failure stops the getter or is logged.
  void ReadLong(const CQZMethodContext& ctx, IQZPropertyManager* pm, const std::u16string& key, LONG* member,
                bool stops, std::u16string_view step);
  void ReadFlag(const CQZMethodContext& ctx, IQZPropertyManager* pm, const std::u16string& key, bool* member,
                bool stops, std::u16string_view step, bool unless_false = false);
  qz::ComPtr<IQZPropertyManager> PropertyManager(const CQZMethodContext& ctx);
  void NoConfigKey(const CQZMethodContext& ctx, std::u16string_view type);
  // Keeps a listing value inside [low, high]; outside it is logged (key, value) and the member keeps its value.
  void KeepWithin(const CQZMethodContext& ctx, const std::u16string& key, LONG read, LONG* member, LONG low,
                  LONG high);
  template <class Out>
  void ReadAddressed(const CQZMethodContext& ctx, IQZTelePrompter* table, const std::u16string& column, LONG row,
                     Out&& read);

 private:
  // The children in container order, copied under the container lock.
  std::vector<qz::ComPtr<IQZActor>> Snapshot();
  // Builds the list's actors not built yet; a failure is dropped or ends the walk by the actor's fail mode, and
  // a dropped actor leaves the list when remove_tolerated.
  HRESULT BuildActorList(LPCWSTR method, std::vector<qz::ComPtr<IQZActor>>& list, IQZGraphic* graphic,
                         bool need_graphic, std::u16string_view step, std::u16string_view status_step,
                         bool remove_tolerated);
  // Fails the call of interface I with E_NOTIMPL and an item saying text.
  template <class I>
  HRESULT Refuse(LPCWSTR method, std::u16string_view text);

  QZAttributeList m_attributes;
};
