// Scenes and the program-listing grid's value objects: muppets and the stages that hand them on, the generic
// and grid scene classes, graphic pairs, rotation items and their builder, and buffer descriptors. Included
// at the end of idl/halvora.h (after every section it refers to).
//
// IQZGridScene (DABA8057), IQZProgramListingScene (DABA8058) and IQZMuppeteer (DABA8059) have no identifier
// of their own in the system's records: these three are this system's own, taken from the family's free range.
#pragma once

#include "idl/halvora/compoundtext.h"
#include "idl/qzcommon.h"

// ---- muppets ----------------------------------------------------------------------------------------------------

// An actor that may outlive its scene: S_OK from IsMuppet when it is configured as one, S_FALSE otherwise.
QZ_INTERFACE(IQZMuppet, IUnknown, "DABA8081-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT IsMuppet() = 0;
};

// A scene that hands its muppets on (TransferMuppets) and takes one in (AddMuppet: S_OK when taken, S_FALSE
// when declined).
QZ_INTERFACE(IQZMuppetStage, IUnknown, "DABA8083-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT TransferMuppets(IQZMuppetStage * pIQZMSDestination) = 0;
  virtual HRESULT AddMuppet(IQZMuppet * pIQZMuppet) = 0;
};

// A muppet master: keeps the place of one muppet in a scene.
QZ_INTERFACE(IQZMuppeteer, IUnknown, "DABA8059-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CanAcceptMuppet(IQZMuppet * pIQZMuppet) = 0;
  virtual HRESULT AcceptMuppet(IQZMuppet * pIQZMuppet) = 0;
  virtual HRESULT TransferMuppet(IQZMuppetStage * pIQZMSDestination) = 0;
};

// ---- the listing grid's own actors and act, as the grid scene recognises them ----------------------------------------

// The grid director (the grid scenes' act).
QZ_INTERFACE(IQZVentryGrid, IUnknown, "DABA8023-1998-11D1-B9E5-00805FCD9693"){};

// The grid header row: the time-slot captions above the listing grid.
QZ_INTERFACE(IQZAGridHeader, IUnknown, "DABA8045-1998-11D1-B9E5-00805FCD9693") {
  // The header's bounding rectangle in a coordinate system.
  virtual HRESULT GetBoundsRect(tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  // 1 when every time box is one fixed-size image wide, else 0.
  virtual HRESULT GetFixedBitmapOption(LONG * pFixed) = 0;
  // The width of the template's fixed box image.
  virtual HRESULT GetCellWidth(LONG * pWidth) = 0;
  // A new, Created header in the same place under the same parents, with the same text attributes.
  virtual HRESULT Clone(IQZAGridHeader * *ppClonee) = 0;
};

// The self-drawing clock.
QZ_INTERFACE(IQZAClock, IUnknown, "DABA8012-1998-11D1-B9E5-00805FCD9693") {
  // Its buffer's stage surface asked for riid (once built): the grid director's way to the clock's stage view.
  virtual HRESULT GetStageSurface(REFIID riid, void** ppInterface) = 0;
};
// The self-drawing grid cell: markup text (or a clock) in an off-screen buffer of its own.
QZ_INTERFACE(IQZAutonomousGridActor, IUnknown, "DABA80B4-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZACompoundTextStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZACompoundTextStruct * psAttrib) = 0;
  // The stage rectangle at the starting position: the costume's point and the bounding rectangle's size.
  virtual HRESULT GetStartingPosition(RECT * rectStartingPosition) = 0;
  virtual HRESULT IsEVDSubject(LONG * boIsEVDSubject) = 0;
  virtual HRESULT UpdateContent(LPWSTR lpwsContent) = 0;
  virtual HRESULT GetStageSurface(REFIID riid, void** ppInterface) = 0;
};

// ---- grid scenes ------------------------------------------------------------------------------------------------

enum tagQZSceneType : int32_t {
  ST_None_e = 0,
  ST_ProgramListing_e = 1,
  ST_Summary_e = 2,
  ST_Other_e = 3,
  ST_Logo_e = 4,
  ST_Banner_e = 5,
};

enum tagQZSceneStatus : int32_t {
  SS_None_e = 0,
  SS_Created_e = 1,
  SS_Initialized_e = 2,
  SS_NoData_e = 3,
  SS_DataAvailable_e = 4,
};

// In: dwSizeConstant (divisor of the set size, never 0), dwBodySizeFactor (its multiplier); in/out:
// dwSetsAvailable (0 in; the sets waiting for RefreshSet out).
struct tagQZSceneRefreshInfo {
  DWORD dwSizeConstant;
  DWORD dwBodySizeFactor;
  DWORD dwSetsAvailable;
};

enum tagQZGraphicPairSets : int32_t {
  GP_Header_e = 0,
  GP_Body_e = 1,
};

enum tagQZBufferType : int32_t {
  BT_Header_e = 0,
  BT_Body_e = 1,
};

// One strip of a scrolled grid set; getters only.
QZ_INTERFACE(IQZBufferDescriptor, IUnknown, "DABA808A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetBufferType(tagQZBufferType * pType) = 0;
  virtual HRESULT GetBufferRect(RECT * pBufferRect) = 0;
  // 0: the strip scrolls through; 16: the scroll holds for the pause time when the strip has arrived.
  virtual HRESULT GetScrollAction(DWORD * pAction) = 0;
  // Seconds.
  virtual HRESULT GetPauseTime(LONG * pPauseTime) = 0;
  // S_FALSE and null when empty.
  virtual HRESULT GetSceneName(BSTR * pSceneName) = 0;
  virtual HRESULT GetChannelNumber(BSTR * pChannelNumber) = 0;
};

// A set's strips in top-to-bottom order; elements are IUnknown pointers answering IQZBufferDescriptor.
QZ_INTERFACE(IQZEnumBufferDescriptors, IUnknown, "DABA808B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, IUnknown * *rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumBufferDescriptors * *ppEnum) = 0;
};

// One built grid set on its way to the director: header and body surfaces with their stage rectangles, and
// the facts needed to show it.
QZ_INTERFACE(IQZGraphicPair, IUnknown, "DABA8055-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(RECT rectHeader, RECT rectBody) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetGraphic(tagQZGraphicPairSets ASet, IQZGraphic * *ppGraphic) = 0;
  // S_FALSE when the selected rectangle is all zero (no such half).
  virtual HRESULT GetRectAndGraphic(tagQZGraphicPairSets ASet, RECT * pRect, IQZGraphic * *ppGraphic) = 0;
  virtual HRESULT SetPromoTime(FILETIME APromoTime) = 0;
  virtual HRESULT GetPromoTime(FILETIME * pPromoTime) = 0;
  virtual HRESULT SetSceneSequence(LONG lSequence) = 0;
  virtual HRESULT GetSceneSequence(LONG * pSequence) = 0;
  virtual HRESULT SetSetNumber(ULONG ulSetNumber) = 0;
  virtual HRESULT GetSetNumber(ULONG * pulSetNumber) = 0;
  virtual HRESULT SetSceneID(LONG lSceneInstanceID) = 0;
  virtual HRESULT GetSceneID(LONG * plSceneID) = 0;
  virtual HRESULT SetEnumerator(IQZEnumBufferDescriptors * pIQZEnum) = 0;
  // A null pointer (S_OK) when none is held.
  virtual HRESULT GetEnumerator(IQZEnumBufferDescriptors * *ppIQZEnum) = 0;
};

QZ_INTERFACE(IQZGraphicPair2, IQZGraphicPair, "DABA8464-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetRotationItemId(LONG lRotationItemId) = 0;
  virtual HRESULT GetRotationItemId(LONG * plRotationItemId) = 0;
};

// One entry of the listing grid's rotation.
QZ_INTERFACE(IQZRotationItem, IUnknown, "DABA8038-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(LONG lSceneInstanceID, LONG lSeqOrder) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetSceneInstanceID(LONG * pID) = 0;
  virtual HRESULT SetItemNumber(LONG lItemNumber) = 0;
  virtual HRESULT GetItemNumber(LONG * pItemNumber) = 0;
  virtual HRESULT GetSequence(LONG * pSequence) = 0;
  virtual HRESULT SetSceneType(tagQZSceneType eType) = 0;
  virtual HRESULT GetSceneType(tagQZSceneType * peType) = 0;
};

QZ_INTERFACE(IQZRotationItem2, IQZRotationItem, "DABA8462-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetTelePrompter(IQZTelePrompter * pIQZTelePrompter) = 0;
  virtual HRESULT GetTelePrompter(IQZTelePrompter * *ppIQZTelePrompter) = 0;
  virtual HRESULT SetQueryBegin(FILETIME ftQueryBegin) = 0;
  virtual HRESULT GetQueryBegin(FILETIME * pftQueryBegin) = 0;
  virtual HRESULT SetQueryEnd(FILETIME ftQueryEnd) = 0;
  virtual HRESULT GetQueryEnd(FILETIME * pftQueryEnd) = 0;
};

QZ_INTERFACE(IQZEnumRotationItems, IUnknown, "DABA804E-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, IQZRotationItem * *rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumRotationItems * *ppEnum) = 0;
};

// The grid scenes a rotation is built from; Next hands out IUnknown pointers.
QZ_INTERFACE(IQZEnumGridScenes, IUnknown, "DABA8052-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, IUnknown * *rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumGridScenes * *ppEnum) = 0;
};

// The program-listing grid's scene (IQZScene's slots, then these).
QZ_INTERFACE(IQZGridScene, IQZScene, "DABA8057-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT BuildGridScene(FILETIME AFiletime, DWORD dwScrollRate) = 0;
  virtual HRESULT RefreshSet(IQZGraphicPair * *ppIQZGraphicPair) = 0;
  virtual HRESULT GetFrequency(LONG * pFrequency) = 0;
  virtual HRESULT GetHonorCycleSummary(LONG * pHonorCycle) = 0;
  virtual HRESULT GetSceneType(tagQZSceneType * pType) = 0;
  virtual HRESULT GetGridBoxWidth(LONG * pWidth) = 0;
  virtual HRESULT GetNextBuildTime(FILETIME * pBuildTime) = 0;
  virtual HRESULT UpdateNextBuildTime(FILETIME ftBuildTime) = 0;
  virtual HRESULT GetRects(tagQZCoordinateSystem eCoordSys, RECT * pHeaderRect, RECT * pBodyRect) = 0;
  virtual HRESULT HasMoreSets(LONG * pMoreSets) = 0;
  virtual HRESULT BuildSceneSet(tagQZSceneRefreshInfo * pInfo) = 0;
  virtual HRESULT SetPagingOrScrolling(LONG fPaging) = 0;
  virtual HRESULT FindInterface(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT DebugDump() = 0;
  virtual HRESULT SetCurrentRect(RECT rectCurrentBody) = 0;
};

QZ_INTERFACE(IQZGridScene2, IQZGridScene, "DABA8463-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetQueryData(IQZTelePrompter * pIQZTelePrompter, FILETIME ftQueryBegin, FILETIME ftQueryEnd) = 0;
};

// The start time of a header time slot, for the grid header actor.
QZ_INTERFACE(IQZProgramListingScene, IUnknown, "DABA8058-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT RequestHeaderTime(int ATimeSlot, FILETIME* ATime) = 0;
};

// Builds a rotation list from a set of grid scenes.
QZ_INTERFACE(IQZRotationBuilder, IUnknown, "DABA804D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZEnumGridScenes * pEnumScenes, IQZEnumRotationItems * *ppEnumRotation) = 0;
  virtual HRESULT Destroy() = 0;
};

// ---- classes ----------------------------------------------------------------------------------------------------

inline constexpr CLSID CLSID_QZRotationItem = QZ_GUID("DABAC03B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZRotationBuilder = QZ_GUID("DABAC03C-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGraphicPair = QZ_GUID("DABAC03D-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumRotationItems = QZ_GUID("DABAC048-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGridScene = QZ_GUID("DABAC036-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZBufferDescriptor = QZ_GUID("DABAC06E-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumBufferDescriptors = QZ_GUID("DABAC06F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZScene = QZ_GUID("DABAC008-1998-11D1-B9E5-00805FCD9693");

inline constexpr CATID CATID_HalvoraSceneObjects = QZ_GUID("DABA1003-1998-11D1-B9E5-00805FCD9693");
