// The display interface in place of DirectDraw 7: one simulated display adapter per process with a list of
// display modes, exclusive full-screen ownership by a window, a flipping primary chain, off-screen surfaces
// in system memory, the blitter (colour fill and stretch copy), locks, lost surfaces and restoration.
//
// What the display shows is the primary surface after each Flip. Output is headless by default: every flipped
// frame is kept in memory for observers (ddraw/display.h). When a display is configured (QZ_DISPLAY_OUTPUT=sdl
// and an X display), the frames are also shown in an SDL window of the mode's size.
//
// The records are this layer's own: their dwSize fields must be sizeof the record here (which is not the
// size the records had on 32-bit Windows). Pixel format: every surface is 32-bit RGB (masks 0xFF0000,
// 0xFF00, 0xFF; pixel 0x00RRGGBB, the top byte carried but never shown). The mode list also offers 16-bit
// modes, as adapters do, but SetDisplayMode refuses them with DDERR_UNSUPPORTEDMODE.
//
// Behaviour is strict, so callers' recovery paths are real:
//   - a rectangle not inside its surface fails with DDERR_INVALIDRECT;
//   - a surface locked by another thread answers DDERR_SURFACEBUSY to Blt and Flip (and to Lock without
//     DDLOCK_WAIT; with it, Lock waits until that thread unlocks); a surface locked by the calling thread
//     answers DDERR_LOCKEDSURFACES to Blt and Flip;
//   - video-memory surfaces (the primary chain) are lost when another program takes the display, or when
//     the display mode changes; a lost surface answers DDERR_SURFACELOST to everything but IsLost, Restore,
//     GetSurfaceDesc and GetAttachedSurface until Restore succeeds, which needs the display back in the
//     surface's mode (else DDERR_WRONGMODE). Restore brings the memory back without its contents (zeroed).
//     Unlock still releases a lock on a lost surface, so a lock taken before the loss never stays held.
//     System-memory surfaces are never lost. A surface that outlives its device object (or the front buffer
//     of its chain) stays lost for good: Restore answers DDERR_SURFACELOST;
//   - tests inject failures of single operations (display.h).
// All calls may come from any thread; the layer serialises them on one display lock, and never calls out
// (window messages are posted, not sent) while holding it.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/unknown.h"

struct HWND__;
using HWND = HWND__*;

// ---- results -----------------------------------------------------------------------------------------------
constexpr HRESULT MakeDirectDrawResult(uint32_t code) { return static_cast<HRESULT>(0x88760000u | code); }
constexpr HRESULT DD_OK = S_OK;
constexpr HRESULT DD_FALSE = S_FALSE;
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DDERR_INVALIDCAPS = MakeDirectDrawResult(100);
constexpr HRESULT DDERR_INVALIDMODE = MakeDirectDrawResult(120);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDirectDrawResult(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDirectDrawResult(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDirectDrawResult(150);
constexpr HRESULT DDERR_LOCKEDSURFACES = MakeDirectDrawResult(160);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDirectDrawResult(212);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MakeDirectDrawResult(225);  // 0x887600E1
constexpr HRESULT DDERR_NOTFOUND = MakeDirectDrawResult(255);
constexpr HRESULT DDERR_NOTFLIPPABLE = MakeDirectDrawResult(332);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDirectDrawResult(430);  // 0x887601AE
constexpr HRESULT DDERR_SURFACELOST = MakeDirectDrawResult(450);  // 0x887601C2
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = MakeDirectDrawResult(581);
constexpr HRESULT DDERR_WRONGMODE = MakeDirectDrawResult(587);
constexpr HRESULT DDERR_UNSUPPORTEDMODE = MakeDirectDrawResult(590);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MakeDirectDrawResult(564);
constexpr HRESULT DDERR_NOTLOCKED = MakeDirectDrawResult(584);

// ---- flags -----------------------------------------------------------------------------------------------------
// Surface description fields in use (DDSURFACEDESC2::dwFlags).
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;

constexpr DWORD DDPF_RGB = 0x00000040;

// Surface capabilities (DDSCAPS2::dwCaps; also the ddsCaps of DDCAPS).
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;

// Blitter capabilities (DDCAPS::dwCaps and the system-to-video dwSVBCaps).
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;

// Cooperative levels.
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;

constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x00000800;

constexpr DWORD DDENUMRET_CANCEL = 0;
constexpr DWORD DDENUMRET_OK = 1;

// ---- records -------------------------------------------------------------------------------------------
struct DDPIXELFORMAT {
  DWORD dwSize;  // sizeof(DDPIXELFORMAT)
  DWORD dwFlags;  // DDPF_RGB
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

struct DDSURFACEDESC2 {
  DWORD dwSize;  // sizeof(DDSURFACEDESC2)
  DWORD dwFlags;  // DDSD_xxx: which fields hold something
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;  // bytes from one row to the next; at least dwWidth * 4, may be more
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;  // Lock: the locked rectangle's top-left pixel
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};

// What the device can do: the driver's record and the emulation's.
struct DDCAPS {
  DWORD dwSize;  // sizeof(DDCAPS)
  DWORD dwCaps;   // DDCAPS_xxx of video-to-video blits
  DWORD dwCaps2;
  DWORD dwSVBCaps;  // DDCAPS_xxx of system-to-video blits
  DWORD dwVSBCaps;  // video-to-system
  DWORD dwSSBCaps;  // system-to-system
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DDSCAPS2 ddsCaps;  // DDSCAPS_xxx of the surfaces the device can make
};

struct DDBLTFX {
  DWORD dwSize;  // sizeof(DDBLTFX)
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwFillColor;  // DDBLT_COLORFILL: the pixel value written
};

// ---- interfaces -------------------------------------------------------------------------------------------
struct IDirectDrawSurface7;

using LPDDENUMMODESCALLBACK2 = HRESULT (*)(DDSURFACEDESC2* mode, LPVOID context);
// guid null for the primary display driver; returns TRUE to go on, FALSE to stop.
using LPDDENUMCALLBACKEXA = BOOL (*)(GUID* guid, LPSTR description, LPSTR name, LPVOID context, void* monitor);

// The first interface of a display device object; it answers IDirectDraw7.
QZ_INTERFACE(IDirectDraw, IUnknown, "6C14DB80-A733-11CE-A521-0020AF0BE560"){};

QZ_INTERFACE(IDirectDraw7, IUnknown, "15E65EC0-3B9C-11D2-B92F-00609797EA5B") {
  // Either record may be null; a given record's dwSize must be sizeof(DDCAPS).
  virtual HRESULT GetCaps(DDCAPS * driverCaps, DDCAPS * emulationCaps) = 0;
  // One callback per offered mode (dwFlags DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT |
  // DDSD_REFRESHRATE) matching the fields that filter gives (width, height, pixel format; null filter: all),
  // until the callback returns DDENUMRET_CANCEL. flags must be 0.
  virtual HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2 * filter, LPVOID context,
                                   LPDDENUMMODESCALLBACK2 callback) = 0;
  // DDSCL_NORMAL, or DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE with a window (plus DDSCL_MULTITHREADED and
  // DDSCL_ALLOWREBOOT). Exclusive mode makes the window the display's owner and the foreground window;
  // DDERR_EXCLUSIVEMODEALREADYSET when another live device object owns the display.
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  // Needs exclusive mode (DDERR_NOEXCLUSIVEMODE). A mode not in the list: DDERR_INVALIDMODE. A changed mode
  // loses every video-memory surface.
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  // A primary chain (DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX [| DDSCAPS_VIDEOMEMORY] with
  // DDSD_BACKBUFFERCOUNT 1, in exclusive mode, of the display's mode size), a plain primary
  // (DDSCAPS_PRIMARYSURFACE alone), or an off-screen plain surface (DDSCAPS_OFFSCREENPLAIN
  // [| DDSCAPS_SYSTEMMEMORY] with width, height and an optional 32-bit RGB pixel format). outer must be null.
  virtual HRESULT CreateSurface(DDSURFACEDESC2 * desc, IDirectDrawSurface7 * *surface, IUnknown * outer) = 0;
  // DD_OK while this object owns the display in exclusive mode (or is in normal mode and nobody owns it);
  // DDERR_NOEXCLUSIVEMODE after another program took the display, until SetCooperativeLevel is called again.
  virtual HRESULT TestCooperativeLevel() = 0;
};

QZ_INTERFACE(IDirectDrawSurface7, IUnknown, "06675A80-3B9B-11D2-B92F-00609797EA5B") {
  // A colour fill of dst (DDBLT_COLORFILL, fx->dwFillColor, no source) or a copy of srcRect of src into dst
  // that scales it to dst's size (nearest pixel: each destination pixel takes the source pixel under its
  // centre). Null rectangles mean the whole surface; src may be dst itself. DDBLT_WAIT waits for
  // nothing here: a surface locked by another thread answers DDERR_SURFACEBUSY, so the caller retries.
  virtual HRESULT Blt(RECT * dst, IDirectDrawSurface7 * src, RECT * srcRect, DWORD flags, DDBLTFX * fx) = 0;
  // On the front buffer of a primary chain: the back buffer becomes visible (the two exchange memory).
  // overrideSurface must be null.
  virtual HRESULT Flip(IDirectDrawSurface7 * overrideSurface, DWORD flags) = 0;
  // The chain's back buffer for DDSCAPS_BACKBUFFER, as a new reference; DDERR_NOTFOUND otherwise.
  virtual HRESULT GetAttachedSurface(DDSCAPS2 * caps, IDirectDrawSurface7 * *attached) = 0;
  // Width, height, pitch, pixel format and caps (not lpSurface).
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2 * desc) = 0;
  // DD_OK, or DDERR_SURFACELOST.
  virtual HRESULT IsLost() = 0;
  virtual HRESULT Restore() = 0;
  // Locks rect (null: the whole surface; must lie inside it and not overlap a rectangle this thread has
  // locked already, else DDERR_LOCKEDSURFACES): desc->lpSurface = its top-left pixel, desc->lPitch = the row
  // pitch in bytes. Held until Unlock with the same rectangle. event must be null.
  virtual HRESULT Lock(RECT * rect, DDSURFACEDESC2 * desc, DWORD flags, void* event) = 0;
  // DDERR_NOTLOCKED when the calling thread holds no lock of that rectangle (null: the whole surface). Works
  // on a lost surface too.
  virtual HRESULT Unlock(RECT * rect) = 0;
};

// Reports the display devices: here one, the primary display driver (guid null, "Primary Display Driver",
// "display") — unless tests took it away (display.h). flags must be 0.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
// A device object for the primary display (guid null); outer must be null.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** directDraw, IUnknown* outer);
