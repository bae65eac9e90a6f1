// Takes, acts, scenes, actors and the stage manager (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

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

// The stage manager: the stage device, the tracks' global and local surfaces, and (aggregated) the scheduler.
QZ_INTERFACE(IQZStageManager, IUnknown, "DABA802B-1998-11D1-B9E5-00805FCD9693") {
  // The stage device's frame buffer under riid.
  virtual HRESULT GetGlobalSurface(REFIID riid, void** ppInterface) = 0;
  // A new local surface of the track under riid; S_FALSE with a null pointer when the stage makes none. Whoever
  // receives one sets it up and gives it back with ReleaseLocalSurface.
  virtual HRESULT GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) = 0;
  virtual HRESULT ReleaseLocalSurface(IUnknown * pIUnkSurface) = 0;
};

// The identifiers of the two successors below are this system's own.
QZ_INTERFACE(IQZStageManager2, IQZStageManager, "DABA80C0-1998-11D1-B9E5-00805FCD9693") {
  // The track's global surface number lIndex under riid.
  virtual HRESULT GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) = 0;
};

QZ_INTERFACE(IQZStageManager3, IQZStageManager2, "DABA80C1-1998-11D1-B9E5-00805FCD9693") {
  // Fills the caller's record with the track's global surface number lIndex.
  virtual HRESULT GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo * pInfo) = 0;
};

// An actor's place in its scene and actor tree.
QZ_INTERFACE(IQZActor, IUnknown, "DABA8006-1998-11D1-B9E5-00805FCD9693") {
  // The scene that holds the actor, under riid; fails when there is none.
  virtual HRESULT GetParentScene(REFIID riid, void** ppInterface) = 0;
  // The parent actor under riid; S_FALSE (and null) at the top of the actor tree.
  virtual HRESULT GetParentActor(REFIID riid, void** ppInterface) = 0;
  // The actor's sequence order within its parent.
  virtual HRESULT GetSeqOrder(LONG * plSeqOrder) = 0;
};

QZ_INTERFACE(IQZScene, IUnknown, "DABA8017-1998-11D1-B9E5-00805FCD9693") {
  // The act that owns the scene, under riid.
  virtual HRESULT GetParentAct(REFIID riid, void** ppInterface) = 0;
};

QZ_INTERFACE(IQZAct, IUnknown, "DABA8016-1998-11D1-B9E5-00805FCD9693") {
  // The act's take, one reference added.
  virtual HRESULT GetTake(IQZTake * *ppTake) = 0;
  // The stage manager the act was cued on, one reference added.
  virtual HRESULT GetStageManager(IQZStageManager * *ppStageManager) = 0;
};
