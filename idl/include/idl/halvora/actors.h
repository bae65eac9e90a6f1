// Takes, acts, scenes, actors and the stage manager (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/surfaces.h"

// The act, scene, actor and stage-manager interfaces hold the operations that the off-screen buffer calls, in
// their slot order; the classes that implement them add their other operations in their slots.

// A take: which act plays on which track, when, for how long and with which stored procedure.
QZ_INTERFACE(IQZTake, IUnknown, "DABA802D-1998-11D1-B9E5-00805FCD9693") {
  // dwDuration in thirtieths of a second (stored in milliseconds); wszSP may be null.
  virtual HRESULT Create(LONG nTrack, LONG nActID, LONG nPriority, FILETIME ftPromoTime, LONG dwDuration,
                         LPCWSTR wszSP) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetTrack(LONG * pnTrack) = 0;
  virtual HRESULT GetActID(LONG * pnActID) = 0;
  virtual HRESULT GetPriority(LONG * pnPriority) = 0;
  virtual HRESULT GetPromoTime(FILETIME * pftPromoTime) = 0;
  virtual HRESULT SetPromoTime(FILETIME ftPromoTime) = 0;
  // Milliseconds.
  virtual HRESULT GetDuration(LONG * plDuration) = 0;
  virtual HRESULT SetDuration(LONG lDuration) = 0;
  // In/out: a string already in *pbstrSP is freed first.
  virtual HRESULT GetStoredProcedure(BSTR * pbstrSP) = 0;
  virtual HRESULT SetPaging(LONG fPaging) = 0;
  virtual HRESULT GetPaging(LONG * pfPaging) = 0;
};

enum tagQZCleanupFillScope : int32_t {
  CFS_None_e = 0,
  CFS_Act_e = 1,      // the act's rectangle clipped to the surface
  CFS_Surface_e = 2,  // the whole surface
};

enum tagQZCleanupFillType : int32_t {
  CFT_None_e = 0,
  CFT_Solid_e = 1,
  CFT_Image_e = 2,
  CFT_Stock_e = 3,
};

// A track's global stage surface as the stage manager hands it out. The receiver frees bstrCleanupFillPath
// (SysFreeString) and releases pIUnknown. The flags hold 1 for true.
struct tagQZGlobalSurfaceInfo {
  LONG lTrack;
  LONG lIndex;
  tagQZCleanupFillScope eCleanupFillScope;
  tagQZCleanupFillType eCleanupFillType;
  DWORD dwCleanupFillColor;
  BSTR bstrCleanupFillPath;
  LONG fIsHideable;
  LONG fIsResizeable;
  LONG fIsBuffered;
  LONG fIsBlended;
  IUnknown* pIUnknown;
};

struct IQZProducer;          // the rendering engine's root (actorframework.h)
struct IQZForEachCallback;   // one call per element of a walk (actorframework.h)

// A device source of a track as the stage manager hands it out, with the clean-up settings the green room
// applies to the device when an act leaves the track. The receiver releases pIUnknown (or hands the record
// to FreeElems of the enumerator).
struct tagQZDeviceSourceInfo {
  LONG lTrack;
  LONG lIndex;
  LONG lSizePosType;    // 0 leave alone, 1 set rcSizePos, 2 fit the default video format
  RECT rcSizePos;       // left, top, right, bottom as configured; handed on in this order
  LONG lCropType;       // 0 leave alone, 1 set rcCrop
  RECT rcCrop;
  LONG lShowHide;       // 0 leave alone, 1 hide, 2 show
  LONG lVideoSource;    // 0 leave alone, 1 satellite
  LONG lAudioSource;    // 0 leave alone, 1 left, 2 right, 3 background
  IUnknown* pIUnknown;  // the device-source object
};

// Snapshots of the stage manager's tables. Each element handed out by Next holds its own reference (and, for
// a global surface record, its own path string) that the receiver lets go.
QZ_INTERFACE(IQZEnumLocalSurfaces, IUnknown, "DABA806C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, IQZGraphic * *pElems, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumLocalSurfaces * *ppEnum) = 0;
};

QZ_INTERFACE(IQZEnumGlobalSurfaces, IUnknown, "DABA80B6-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, tagQZGlobalSurfaceInfo * pElems, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumGlobalSurfaces * *ppEnum) = 0;
  virtual HRESULT InitElems(ULONG ulNumElems, tagQZGlobalSurfaceInfo * pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, tagQZGlobalSurfaceInfo * pElemsSrc,
                            tagQZGlobalSurfaceInfo * pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, tagQZGlobalSurfaceInfo * pElems) = 0;
  virtual HRESULT ResetBy(LONG lNumToReset, ULONG * pulNumReset) = 0;
  virtual HRESULT CurrentPosition(ULONG * pulCurrent) = 0;
};

QZ_INTERFACE(IQZEnumDeviceSources, IUnknown, "DABA8466-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, tagQZDeviceSourceInfo * pElems, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumDeviceSources * *ppEnum) = 0;
  virtual HRESULT InitElems(ULONG ulNumElems, tagQZDeviceSourceInfo * pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, tagQZDeviceSourceInfo * pElemsSrc,
                            tagQZDeviceSourceInfo * pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, tagQZDeviceSourceInfo * pElems) = 0;
  virtual HRESULT ResetBy(LONG lNumToReset, ULONG * pulNumReset) = 0;
  virtual HRESULT CurrentPosition(ULONG * pulCurrent) = 0;
};

inline constexpr GUID LIBID_HalvoraTypeLibrary = QZ_GUID("DABA0000-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZStageManager = QZ_GUID("DABAC019-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZDeviceSource = QZ_GUID("DABAC46F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumLocalSurfaces = QZ_GUID("DABAC070-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumGlobalSurfaces = QZ_GUID("DABAC084-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumDeviceSources = QZ_GUID("DABAC471-1998-11D1-B9E5-00805FCD9693");

// The stage manager: the stage device, the tracks' global and local surfaces, the device sources with their
// handles, one stage lock per track, and (aggregated) the green room and the scheduler. In the count,
// enumerate and for-each operations a negative track selects every track; a walk passes the selected elements
// numbered lFirst up to but not including lLast (-1: to the end).
QZ_INTERFACE(IQZStageManager, IUnknown, "DABA802B-1998-11D1-B9E5-00805FCD9693") {
  // Starts the stage from the producer's registry key.
  virtual HRESULT Create(IQZProducer * pProducer, LPCWSTR lpsRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  // A handle on the device source of (lTrack, lIndex) for the window [ftTime, ftTime + lDuration ms).
  virtual HRESULT RequestDeviceSourceHandle(LONG lTrack, LONG lIndex, LONG lPriority, FILETIME ftTime,
                                            LONG lDuration, LONG * plHandle) = 0;
  virtual HRESULT ReleaseDeviceSourceHandle(LONG lHandle) = 0;
  // The device's interface riid while the handle owns its device source; S_FALSE with a null pointer when no
  // device of the chain has it.
  virtual HRESULT RequestDeviceInterface(LONG lHandle, REFIID riid, void** ppInterface) = 0;
  // The stage device under riid.
  virtual HRESULT GetStage(REFIID riid, void** ppInterface) = 0;
  // The stage device's frame buffer under riid.
  virtual HRESULT GetGlobalSurface(REFIID riid, void** ppInterface) = 0;
  // A new local surface of the track under riid; S_FALSE with a null pointer when the stage makes none. Whoever
  // receives one sets it up and gives it back with ReleaseLocalSurface.
  virtual HRESULT GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) = 0;
  virtual HRESULT ReleaseLocalSurface(IUnknown * pIUnkSurface) = 0;
  virtual HRESULT GetLocalSurfaceCount(LONG lTrack, LONG * plCount) = 0;
  // plCount may be null.
  virtual HRESULT EnumLocalSurfaces(LONG lTrack, IQZEnumLocalSurfaces * *ppEnum, LONG * plCount) = 0;
  virtual HRESULT ForEachLocalSurface(LONG lTrack, LONG lFirst, LONG lLast,
                                      IQZForEachCallback * pIQZForEachCallback) = 0;
  // Takes the track's stage, waiting while another act holds it; UnlockStage gives it back from any thread.
  virtual HRESULT LockStage(LONG lTrack) = 0;
  virtual HRESULT UnlockStage(LONG lTrack) = 0;
};

// The identifiers of the two successors below are this system's own.
QZ_INTERFACE(IQZStageManager2, IQZStageManager, "DABA80C0-1998-11D1-B9E5-00805FCD9693") {
  // The track's global surface number lIndex under riid.
  virtual HRESULT GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) = 0;
};

QZ_INTERFACE(IQZStageManager3, IQZStageManager2, "DABA80C1-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetGlobalSurfaceCount(LONG lTrack, LONG * plCount) = 0;
  // plCount may be null.
  virtual HRESULT EnumGlobalSurfaces(LONG lTrack, IQZEnumGlobalSurfaces * *ppEnum, LONG * plCount) = 0;
  virtual HRESULT ForEachGlobalSurface(LONG lTrack, LONG lFirst, LONG lLast,
                                       IQZForEachCallback * pIQZForEachCallback) = 0;
  // Fills the caller's record with the track's global surface number lIndex.
  virtual HRESULT GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo * pInfo) = 0;
};

QZ_INTERFACE(IQZStageManager4, IQZStageManager3, "DABA8465-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetDeviceSourceCount(LONG lTrack, LONG * plCount) = 0;
  // plCount may be null.
  virtual HRESULT EnumDeviceSources(LONG lTrack, IQZEnumDeviceSources * *ppEnum, LONG * plCount) = 0;
  virtual HRESULT ForEachDeviceSource(LONG lTrack, LONG lFirst, LONG lLast,
                                      IQZForEachCallback * pIQZForEachCallback) = 0;
  // Fills the caller's record with the device source of (lTrack, lIndex).
  virtual HRESULT GetDeviceSourceInfo(LONG lTrack, LONG lIndex, tagQZDeviceSourceInfo * pInfo) = 0;
};

// ---- actors, scenes and acts ----------------------------------------------------------------------------------
//
// An actor is one visible element of a scene; a scene is one part of an act. The actor library's framework
// (halvora/common/actorframework) implements IQZActor once for every actor class; the rest of the actor
// framework's interfaces are in idl/halvora/actorframework.h.

struct IQZPBackground;        // background property object (actorframework.h)
struct IQZProducer;           // the rendering engine's root (actorframework.h)
struct IQZOffScreenBuffer;    // off-screen buffers (below)
struct IQZTelePrompter;       // recordset table (qzcommon.h)
struct IQZScene;
struct IQZAct;

// Lifecycle status of an actor: single bits, always compared by numeric order.
inline constexpr DWORD AS_None_e = 0;
inline constexpr DWORD AS_Invalid_e = 1;
inline constexpr DWORD AS_Created_e = 2;
inline constexpr DWORD AS_Built_e = 4;
inline constexpr DWORD AS_Refreshed_e = 8;
inline constexpr DWORD AS_Loaded_e = 0x10;
inline constexpr DWORD AS_OnStage_e = 0x20;
inline constexpr DWORD AS_OffStage_e = 0x40;

// The four nested rectangles of an actor, from the outside in.
enum tagQZBoundsRectType : int32_t {
  RT_Bounding_e = 0,
  RT_Margin_e = 1,
  RT_Border_e = 2,
  RT_Padding_e = 3,
};

// The coordinate systems an actor answers in.
enum tagQZCoordinateSystem : int32_t {
  CS_Invalid_e = 0,
  CS_SelfRelative_e = 1,    // the actor's own bounding rectangle's top-left corner
  CS_ParentRelative_e = 2,  // the parent actor's padding rectangle (the act for a top-level actor)
  CS_ActRelative_e = 3,
  CS_StageRelative_e = 4,
};

// Alignment word of SetBoundsPosition and GetBoundsPosition: x in bits 0-3, y in bits 4-7.
inline constexpr DWORD QZBA_Left = 0x00;
inline constexpr DWORD QZBA_HCenter = 0x01;
inline constexpr DWORD QZBA_Right = 0x02;
inline constexpr DWORD QZBA_Top = 0x00;
inline constexpr DWORD QZBA_VCenter = 0x10;
inline constexpr DWORD QZBA_Bottom = 0x20;

// One side's background layers, in pixels.
struct tagQZBkgndExtents {
  LONG lMargin;
  LONG lBorder;
  LONG lPadding;
};

// What an actor needs of the surface: its content size (filled by the actor class) and the four sides'
// background layers (filled by the actor base).
struct tagQZDisplayExtents {
  LONG lContentHeight;
  LONG lContentWidth;
  LONG lContentHeightSegments;
  LONG lContentWidthSegments;
  tagQZBkgndExtents sBkgndLeftWidth;
  tagQZBkgndExtents sBkgndRightWidth;
  tagQZBkgndExtents sBkgndTopHeight;
  tagQZBkgndExtents sBkgndBottomHeight;
};

// An actor: identity, parents, costume and background, bounds, status and the lifecycle steps its scene or
// container drives (Create, InitContent, Cue, Build, Render/Refresh, OnStage, OffStage, Destroy).
QZ_INTERFACE(IQZActor, IUnknown, "DABA8006-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZScene * pIQZSParentScene, IQZActor * pIQZAParentActor, LONG lActorInstanceID,
                         tagQZCoordinateSystem eCoordSys, RECT * pRect, LONG lSeqOrder, LPWSTR lpwsName) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT InitContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                              FILETIME ftPlayTime) = 0;
  virtual HRESULT SetParentScene(IQZScene * pIQZSParentScene) = 0;
  // The scene that holds the actor, under riid; fails when there is none.
  virtual HRESULT GetParentScene(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetParentActor(IQZActor * pIQZAParentActor) = 0;
  // The parent actor under riid; S_FALSE (and null) at the top of the actor tree.
  virtual HRESULT GetParentActor(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetCostume(IQZCostume * pIQZCostume) = 0;
  virtual HRESULT GetCostume(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetBackground(IQZPBackground * pIQZPBackground) = 0;
  virtual HRESULT GetBackground(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetSeqOrder(LONG lSeqOrder) = 0;
  // The actor's sequence order within its parent.
  virtual HRESULT GetSeqOrder(LONG * plSeqOrder) = 0;
  virtual HRESULT GetInstanceID(LONG * plID) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT SetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  virtual HRESULT GetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  virtual HRESULT SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                    POINT ptPosition) = 0;
  virtual HRESULT GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                    POINT * pptPosition) = 0;
  virtual HRESULT SetBoundsWidth(tagQZBoundsRectType eRectType, LONG lWidth) = 0;
  virtual HRESULT GetBoundsWidth(tagQZBoundsRectType eRectType, LONG * plWidth) = 0;
  virtual HRESULT SetBoundsHeight(tagQZBoundsRectType eRectType, LONG lHeight) = 0;
  virtual HRESULT GetBoundsHeight(tagQZBoundsRectType eRectType, LONG * plHeight) = 0;
  virtual HRESULT OffsetBoundsRect(LONG lXOffset, LONG lYOffset) = 0;
  virtual HRESULT TransformBoundsRect(LONG lXScalar, LONG lXOffset, LONG lYScalar, LONG lYOffset) = 0;
  virtual HRESULT SetStatus(DWORD dwStatus) = 0;
  virtual HRESULT GetStatus(DWORD * pdwStatus) = 0;
  virtual HRESULT GetDisplayExtents(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime,
                                    tagQZDisplayExtents * pdeExtents) = 0;
  virtual HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  virtual HRESULT Cue(IUnknown * pIUnkStageManager, FILETIME ftPlayTime) = 0;
  virtual HRESULT Build(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT Render(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT Refresh(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT OnStage() = 0;
  virtual HRESULT OffStage() = 0;
};

// The proxy form of creation: the costume styled by a style id.
QZ_INTERFACE(IQZActor2, IQZActor, "DABA8448-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateProxy(IQZScene * pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                              tagQZCoordinateSystem eCoordSys, RECT * pRect, LONG lSeqOrder, LPWSTR lpwsName) = 0;
  virtual HRESULT InitProxyContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                   FILETIME ftPlayTime) = 0;
};

// A scene: one timed part of an act, holding actors.
QZ_INTERFACE(IQZScene, IUnknown, "DABA8017-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZAct * pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                         LPWSTR lpwsQuery) = 0;
  virtual HRESULT Destroy() = 0;
  // The act that owns the scene, under riid.
  virtual HRESULT GetParentAct(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT GetInstanceID(LONG * pID) = 0;
  virtual HRESULT GetSequence(LONG * pSequence) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT GetQuery(BSTR * pbstrQuery) = 0;
  virtual HRESULT GetPlayTime(FILETIME * pftPlayTime) = 0;
  virtual HRESULT SetPlayTime(FILETIME ftPlayTime) = 0;
  virtual HRESULT GetDuration(LONG * plDuration) = 0;
  virtual HRESULT SetDuration(LONG lDuration) = 0;
  virtual HRESULT InitContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) = 0;
  virtual HRESULT Cue(IUnknown * pIUnkStageManager) = 0;
  virtual HRESULT Build(IQZGraphic * pIQZGraphic) = 0;
  virtual HRESULT Refresh(IQZGraphic * pIQZGraphic) = 0;
  virtual HRESULT OnStage() = 0;
  virtual HRESULT OffStage() = 0;
};

QZ_INTERFACE(IQZScene2, IQZScene, "DABA844A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateProxy(IQZAct * pIQZAParentAct, LONG lSceneInstanceID, LONG lSceneDuration, LONG lSeqOrder,
                              LPWSTR lpwsName, LPWSTR lpwsQuery, LONG lNodeID) = 0;
  virtual HRESULT InitProxyContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                   IQZScene * pIQZSParentScene, LONG lSeqOrder, LPWSTR lpwsName) = 0;
  virtual HRESULT InitProxyActor(IQZProducer * pProducer, LONG lSceneID, LONG lActorID, LONG lStyleID,
                                 IQZScene * pScene, IQZTelePrompter * pTelePrompter, LONG lActorDataRow,
                                 LONG lMaxRows) = 0;
};

// An act: a timed presentation on one track, made of scenes, with its producer, rectangle and take.
QZ_INTERFACE(IQZAct, IUnknown, "DABA8016-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZProducer * pProducer, LONG nActID, RECT * lprc, LPWSTR pwszName, LPWSTR pwszQuery) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT ProcessTake(IQZTake * pTake, IQZTelePrompter * pTelePrompter) = 0;
  virtual HRESULT Cue(IUnknown * pUnkStageManager) = 0;
  virtual HRESULT GetOffScreenBuffer(IQZOffScreenBuffer * *ppOSB) = 0;
  // The act's producer queried for riid.
  virtual HRESULT GetProducer(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetID(LONG * pnID) = 0;
  // The act's rectangle in stage coordinates.
  virtual HRESULT GetRect(RECT * lprc) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT GetQuery(BSTR * pbstrQuery) = 0;
  // The act's take, one reference added.
  virtual HRESULT GetTake(IQZTake * *ppTake) = 0;
  // The stage manager the act was cued on, one reference added.
  virtual HRESULT GetStageManager(IQZStageManager * *ppStageManager) = 0;
  virtual HRESULT GetTrack(LONG * plTrack) = 0;
};
