// Off-screen buffers (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include <cstddef>

// An off-screen buffer (deliverable QZOffScreenBuffer) is a private surface on which one owner, an act or a
// self-updating actor, draws ahead of time. The owner draws through the surface interfaces, which the buffer
// answers with the memory surface it aggregates, then invalidates rectangles for a play time; at that time the
// buffer's update thread copies them onto the track's stage surface with their transition, telling the owner
// before and after (IQZOSBNotification) when the owner asked for it.

inline constexpr CLSID CLSID_QZOffScreenBuffer = QZ_GUID("DABAC018-1998-11D1-B9E5-00805FCD9693");

// Options of IQZOffScreenBuffer::Create (kept as given, unknown bits included).
inline constexpr DWORD QZOSBO_AsyncUpdate = 0x01;        // updates are asynchronous events (type 1), not type 3
inline constexpr DWORD QZOSBO_PreNotify = 0x02;          // PreUpdateNotify before each stage update
inline constexpr DWORD QZOSBO_PostNotify = 0x04;         // PostUpdateNotify after each stage update
inline constexpr DWORD QZOSBO_LocalSurface = 0x08;       // ask the stage manager for a local surface first
inline constexpr DWORD QZOSBO_ShowAfterUpdate = 0x10;    // Show after each stage update
inline constexpr DWORD QZOSBO_BlendOff = 0x20;           // Show turns blending off (unless QZOSBO_BlendOn)
inline constexpr DWORD QZOSBO_BlendOn = 0x40;            // Show turns blending on
inline constexpr DWORD QZOSBO_FitStageSurface = 0x80;    // after each update a resizeable stage surface is moved
                                                         // and sized to the buffer's origin and size
inline constexpr DWORD QZOSBO_TimeOfDay = 0x100;         // play times are times of day (a take's): each update
                                                         // comes when the wall clock shows it, after a step too

enum tagQZOSBTransitionType : int32_t {
  OSBTT_Page_e = 0,      // plain copy
  OSBTT_Fade_e = 1,      // fade-in on the stage surface
  OSBTT_Dissolve_e = 2,  // accepted; shown as a plain copy
};

// How a rectangle reaches the stage: 12 bytes, little-endian. The fade fields mean something only for a fade.
struct tagOSBTransition {
  tagQZOSBTransitionType eTransitionType;  // offset 0
  LONG lSteps;                             // offset 4: number of steps of a fade
  LONG lInterval;                          // offset 8: milliseconds between two steps of a fade
};
static_assert(sizeof(tagOSBTransition) == 12);
static_assert(offsetof(tagOSBTransition, lSteps) == 4 && offsetof(tagOSBTransition, lInterval) == 8);

// The owner's answer to an update notification.
enum tagQZOSBNAction : int32_t {
  OSBNA_Abort_e = 0,
  OSBNA_Proceed_e = 1,
  OSBNA_Ignore_e = 2,
};

// dwStatusIn of the update notifications: bit 1 (2) set for an update delivered on time, clear for a late one;
// bit 0 (1) set in PreUpdateNotify unless the update already failed, and in PostUpdateNotify only when the
// pre-notification was asked for, answered Proceed or Ignore, and nothing failed.
inline constexpr DWORD QZOSBNS_Ok = 0x1;
inline constexpr DWORD QZOSBNS_OnTime = 0x2;

// The owner's side of a buffer's updates, called on the buffer's update thread. ftNotifyTime is the update's
// play time and lCookie its cookie. Only OSBNA_Proceed_e from PreUpdateNotify lets the copy run; the answer of
// PostUpdateNotify is not used.
QZ_INTERFACE(IQZOSBNotification, IUnknown, "DABA808C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT PreUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                                  tagQZOSBNAction * peActionOut) = 0;
  virtual HRESULT PostUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                                   tagQZOSBNAction * peActionOut) = 0;
};

QZ_INTERFACE(IQZOffScreenBuffer, IUnknown, "DABA802A-1998-11D1-B9E5-00805FCD9693") {
  // Sizes the drawing surface (opaque black). With an owner (an act, or an actor of an act) the buffer binds to
  // the owner's track: stage surface, scheduler, z-order, and an update thread. With a null owner it stays a
  // plain surface at origin (0, 0).
  virtual HRESULT Create(IUnknown * pOwner, LONG lOriginX, LONG lOriginY, LONG nWidth, LONG nHeight,
                         DWORD dwOptions) = 0;
  // Stops the update thread, cancels pending updates and gives back the stage; always S_OK.
  virtual HRESULT Destroy() = 0;
  // As InvalidateRectEx with a page transition.
  virtual HRESULT InvalidateRect(RECT * lprc, FILETIME ftPlayTime, LONG * pnCookie) = 0;
  virtual HRESULT GetOptions(DWORD * pdwOptions) = 0;
  // The stage surface under riid.
  virtual HRESULT GetStageSurface(REFIID riid, void** ppInterface) = 0;
};

QZ_INTERFACE(IQZOffScreenBuffer2, IQZOffScreenBuffer, "DABA809E-1998-11D1-B9E5-00805FCD9693") {
  // Marks *lprc (stage coordinates) to reach the stage at ftPlayTime with the transition; one scheduler event per
  // play time, its cookie in *pnCookie (optional). Rectangles of one play time and transition type are merged by
  // containment. Made from PreUpdateNotify for the play time of the update announced, it joins that update
  // (its cookie answered), so an owner may draw its image again just before it is shown.
  virtual HRESULT InvalidateRectEx(RECT * lprc, FILETIME ftPlayTime, tagOSBTransition * psTransition,
                                   LONG * pnCookie) = 0;
  // S_OK when the stage surface can show the transition, S_FALSE when not.
  virtual HRESULT SupportsTransition(tagQZOSBTransitionType eType) = 0;
};
