// The STB Rurer board kit, simulated: up to four broadcast boards, each with a control object (board
// control and audio control), a DirectDraw-emulation object for its RGB processor and one for its YUV
// processor, and the surface extension that carries the board's overlay and flicker-filter additions.
//
// The output, each frame period of the board's standard (29.97 or 25 frames a second): black; the video
// plane (the MPEG decoder's picture); the RGB primary by its per-pixel alpha; then the shown overlays from
// back to front through their rectangles, scaled (nearest pixel) when source and destination sizes differ.
// stbkit/kitcontrol.h composes a frame on request and presents frames on the display.
//
// Every call may come from any thread.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/unknown.h"
#include "ddraw/ddraw.h"
#include "kernel/handle.h"

// ---- the kit -------------------------------------------------------------------------------------------
// Finding the boards. The two enumerators report the boards that the kit's registry key configures
// (stbkit/kitcontrol.h): one control object per board and, per board, an RGB and a YUV emulation object.
// Each report gives the object's class id, a description whose last character is the board's digit
// ('0' to '3') and, for an emulation object, "RGB" or "YUV" at characters 25 to 27 (counting from 1), and a
// name. The class ids are the kit's own (below); CoCreateInstance makes the objects in process
// (CLSCTX_INPROC_SERVER) once an enumerator or a kit control call has run in the process.
constexpr DWORD MAX_STB_RURER_CARDS = 4;

// Called once for each object the enumerator reports: the object's class id, its description, its name and
// the caller's context. Returns non-zero to go on; zero stops the enumeration.
using LPSTBRURERENUMCALLBACK = BOOL (*)(GUID* guid, LPSTR description, LPSTR name, LPVOID context);

// One call per control object of each configured board (board order), then S_OK. flags of the emulation
// enumeration must be 0 (DDERR_INVALIDPARAMS). E_POINTER for a null callback.
HRESULT StbRurerControlEnumerate(LPSTBRURERENUMCALLBACK callback, LPVOID context);
// One call per emulation object: per configured board the RGB object, then the YUV object.
HRESULT DirectDrawEmulationEnumerateEx(LPSTBRURERENUMCALLBACK callback, LPVOID context, DWORD flags);

// The kit's class ids: the control object, the RGB and the YUV emulation object of boards 0 to 3, and the
// surface extension.
inline constexpr CLSID CLSID_STBRurerControl[MAX_STB_RURER_CARDS] = {
    QZ_GUID("7E3A5C10-5B21-4C0E-9A51-3D20A4C1B700"), QZ_GUID("7E3A5C10-5B21-4C0E-9A51-3D20A4C1B701"),
    QZ_GUID("7E3A5C10-5B21-4C0E-9A51-3D20A4C1B702"), QZ_GUID("7E3A5C10-5B21-4C0E-9A51-3D20A4C1B703")};
inline constexpr CLSID CLSID_STBRurerRGBEmulation[MAX_STB_RURER_CARDS] = {
    QZ_GUID("7E3A5C11-5B21-4C0E-9A51-3D20A4C1B700"), QZ_GUID("7E3A5C11-5B21-4C0E-9A51-3D20A4C1B701"),
    QZ_GUID("7E3A5C11-5B21-4C0E-9A51-3D20A4C1B702"), QZ_GUID("7E3A5C11-5B21-4C0E-9A51-3D20A4C1B703")};
inline constexpr CLSID CLSID_STBRurerYUVEmulation[MAX_STB_RURER_CARDS] = {
    QZ_GUID("7E3A5C12-5B21-4C0E-9A51-3D20A4C1B700"), QZ_GUID("7E3A5C12-5B21-4C0E-9A51-3D20A4C1B701"),
    QZ_GUID("7E3A5C12-5B21-4C0E-9A51-3D20A4C1B702"), QZ_GUID("7E3A5C12-5B21-4C0E-9A51-3D20A4C1B703")};
inline constexpr CLSID CLSID_STBTDDExtension = QZ_GUID("9F645D50-14FA-11D2-8F78-00A0C982C61A");

// ---- board control -------------------------------------------------------------------------------------
// The board. InitBoard takes the 80-byte initialisation record; the board then starts and reports status
// kBoardRunning a configured time later (kit key "Ready Delay", default 200 ms, on the platform's time
// source). Verticals count from InitBoard at 60000/1001 fields a second (NTSC, word 8 = 0) or 50 (PAL,
// word 8 = 1). EnableBypass(1) shows the external input alone; EnableBypass(0) the composed output. On the board
// that presents (stbkit/kitcontrol.h) the switch to bypass is presented at once, out of the frame period's turn,
// and EnableBypass(1) returns once it is on the display (waiting at most two frame periods for a presenting thread
// held up; such a thread presents the switch first when it goes on, also when it is stopped), so what is taken
// down behind the bypass afterwards is never on the display.
// The audio control keeps its source, delay and volumes as state; no sound is made.
//
// The board-initialisation record: twenty 32-bit words. The kit checks word 0 = 4 and word 8 = 0 (NTSC) or
// 1 (PAL); any other record is refused with E_INVALIDARG and the board stays down.
struct STBBoardInitRecord {
  DWORD words[20];
};
static_assert(sizeof(STBBoardInitRecord) == 80);

// The versions GetBoardVersion reports: ROM (major << 16 | minor), NT driver, DLL, board code.
struct STBBoardVersion {
  DWORD dwRomVersion;
  DWORD dwNTDriverVersion;
  DWORD dwDLLVersion;
  DWORD dwBoardCodeVersion;
};

// Board status of GetBoardStatus.
constexpr DWORD STB_BOARD_STATUS_DOWN = 0;      // not initialised
constexpr DWORD STB_BOARD_STATUS_STARTING = 1;  // initialised, not running yet
constexpr DWORD STB_BOARD_STATUS_RUNNING = 3;

QZ_INTERFACE(IBoardControl, IUnknown, "9F645D24-14FA-11D2-8F78-00A0C982C61A") {
  // 1: the output shows the external input alone; 0: the composed output. Other values E_INVALIDARG.
  virtual HRESULT EnableBypass(DWORD enable) = 0;
  virtual HRESULT GetBoardStatus(DWORD * status) = 0;
  virtual HRESULT GetBoardVersion(STBBoardVersion * version) = 0;
  // Checks the record (above) and starts the board; a board initialised again starts again.
  virtual HRESULT InitBoard(STBBoardInitRecord * record) = 0;
  // The board's count of verticals (fields since InitBoard; 0 before), and a span converted to verticals
  // (truncated toward zero; negative spans give negative counts). stbkit/mpeg.h has the decoder.
  virtual HRESULT GetBoardVertical(DWORD * vertical) = 0;
  virtual HRESULT MillisecondsToVerticals(LONG milliseconds, LONG * verticals) = 0;
};

// Audio sources.
constexpr DWORD STB_AUDIO_SOURCE_MPEG = 0;
constexpr DWORD STB_AUDIO_SOURCE_EXTERNAL = 1;

// From the control object's QueryInterface. Source values other than 0 and 1 are E_INVALIDARG.
QZ_INTERFACE(STBAudioControl, IUnknown, "9F645D21-14FA-11D2-8F78-00A0C982C61A") {
  // The current source (STB_AUDIO_SOURCE_MPEG after InitBoard).
  virtual HRESULT GetSource(DWORD * source) = 0;
  virtual HRESULT SetDelay(DWORD delay) = 0;
  virtual HRESULT SetSource(DWORD source) = 0;
  // The volume the board takes for that source.
  virtual HRESULT SetAudio(DWORD source, DWORD volume) = 0;
};

// ---- DirectDraw emulation --------------------------------------------------------------------------------
// DirectDraw emulation (only what the kit's users call):
//   - SetDisplayMode: 720 x 480 or 720 x 576, 32 bits on the RGB object and 16 bits on the YUV object,
//     refresh 60, 50 or 0, flags 0; anything else DDERR_INVALIDMODE. The RGB object's primary surface has the
//     mode's size (720 x 480 before a mode is set).
//   - CreateSurface: the primary (DDSCAPS_PRIMARYSURFACE, one per emulation object, else
//     DDERR_PRIMARYSURFACEALREADYEXISTS), or an overlay (DDSCAPS_OVERLAY with DDSD_WIDTH and DDSD_HEIGHT and a
//     32-bit RGB pixel format), either of them with a flipping chain (DDSD_BACKBUFFERCOUNT with
//     DDSCAPS_COMPLEX | DDSCAPS_FLIP, 1 to 8 back buffers). Every buffer lives in the board's video memory
//     (kit key "Video Memory"); a surface that does not fit gets E_OUTOFMEMORY and nothing is made. Memory
//     comes back when the surface's last reference goes. Pixels are 32-bit 0xAARRGGBB, rows top-down, zeroed.
//   - GetAttachedSurface (DDSCAPS_BACKBUFFER): the first back buffer, with a reference. Flip (null target,
//     DDFLIP_WAIT) on the front: every buffer of the chain takes the next one's contents, the front the first
//     back buffer's.
//   - Lock (rectangle, description, DDLOCK_WAIT, null event): the rectangle (null: the whole surface) must lie
//     inside the surface (left, top >= 0, right <= width, bottom <= height, left <= right, top <= bottom),
//     else DDERR_INVALIDRECT. It fills the description's lPitch (bytes) and lpSurface, which points at the
//     surface's first pixel (row 0, column 0) whatever rectangle was locked. Locks may be nested and taken
//     by several threads; Unlock(pointer) takes one lock off (DDERR_NOTLOCKED when none is held). The output
//     reads a surface only while it is not locked.
//   - GetSurfaceDesc: dwWidth, dwHeight, lPitch, the pixel format and ddsCaps (DDSD_WIDTH | DDSD_HEIGHT |
//     DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_CAPS).
//   - UpdateOverlay (source rectangle, the board's RGB primary, destination rectangle, flags, null): both
//     rectangles with inclusive right and bottom edges (right = left + width - 1); a null source is the
//     whole overlay, a null destination the whole primary. DDOVER_SHOW shows, DDOVER_HIDE hides, neither
//     keeps the visibility; DDOVER_ALPHASRC blends by the overlay's per-pixel alpha (premultiplied "over"),
//     without it the overlay is opaque. A shown overlay's source must lie on the overlay (DDERR_INVALIDRECT);
//     an empty source or destination (width or height 0) shows nothing. The destination may reach off the
//     primary (clipped). Only a chain's front buffer is an overlay to update (DDERR_NOTAOVERLAYSURFACE).
//   - UpdateOverlayZOrder: DDOVERZ_SENDTOBACK puts the overlay behind all others of the board;
//     DDOVERZ_INSERTINFRONTOF with a reference overlay of the same board puts it directly in front of it.
//     A new overlay starts in front of all others.
//   - Records: a DDSURFACEDESC's dwSize is sizeof(DDSURFACEDESC) or 108 (the size the record had on the
//     original platform); a SurfaceExtDesc's dwSize is sizeof(SurfaceExtDesc) or 44. Anything else is
//     DDERR_INVALIDPARAMS.
//
// Results beyond ddraw/ddraw.h's.
constexpr HRESULT DDERR_NOTAOVERLAYSURFACE = MakeDirectDrawResult(580);
constexpr HRESULT DDERR_INVALIDSURFACETYPE = MakeDirectDrawResult(592);

constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;

constexpr DWORD DDOVER_ALPHASRC = 0x00000020;
constexpr DWORD DDOVER_HIDE = 0x00000200;
constexpr DWORD DDOVER_SHOW = 0x00004000;

constexpr DWORD DDOVERZ_SENDTOBACK = 1;
constexpr DWORD DDOVERZ_INSERTINFRONTOF = 4;

struct DDSCAPS {
  DWORD dwCaps;
};

// The surface description of the emulation (DirectDraw's first form).
struct DDSURFACEDESC {
  DWORD dwSize;   // sizeof(DDSURFACEDESC) or 108
  DWORD dwFlags;  // DDSD_xxx
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;  // bytes per row
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;  // Lock: the surface's first pixel
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;  // dwSize sizeof(DDPIXELFORMAT) or 32
  DDSCAPS ddsCaps;
};

// Overlay effects: not used by the kit (UpdateOverlay takes null).
struct DDOVERLAYFX {
  DWORD dwSize;
};

struct IDirectDrawSurface;

QZ_INTERFACE(IDirectDraw2, IUnknown, "B3A6F3E0-2B43-11CF-A2DE-00AA00B93356") {
  // outer must be null.
  virtual HRESULT CreateSurface(DDSURFACEDESC * desc, IDirectDrawSurface * *surface, IUnknown * outer) = 0;
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) = 0;
};

QZ_INTERFACE(IDirectDrawSurface, IUnknown, "6C14DB81-A733-11CE-A521-0020AF0BE560") {
  virtual HRESULT Flip(IDirectDrawSurface * target, DWORD flags) = 0;
  virtual HRESULT GetAttachedSurface(DDSCAPS * caps, IDirectDrawSurface * *attached) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC * desc) = 0;
  virtual HRESULT Lock(RECT * rect, DDSURFACEDESC * desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Unlock(LPVOID surfaceData) = 0;
  virtual HRESULT UpdateOverlay(RECT * srcRect, IDirectDrawSurface * dst, RECT * dstRect, DWORD flags,
                                DDOVERLAYFX * fx) = 0;
  virtual HRESULT UpdateOverlayZOrder(DWORD flags, IDirectDrawSurface * reference) = 0;
};

// ---- the surface extension -----------------------------------------------------------------------------
// The overlay and hardware-scroll state of a surface. Whoever fills one zeroes it and sets dwSize.
struct SurfaceExtDesc {
  DWORD dwSize;  // sizeof(SurfaceExtDesc) or 44
  DWORD dwFlags;
  LONG lScrollInterval;
  LONG lScrollStep;
  LONG lEndLine;
  LONG lCurrentLine;
  LONG lReserved6;
  HANDLE hNotifyEvent;
  DWORD dwReserved8;
  DWORD bPrimary;
  LONG lNotifyLine;
};

QZ_INTERFACE(ISTBTDDSurfaceExt, IUnknown, "9F645D2C-14FA-11D2-8F78-00A0C982C61A") {
  // Binds the extension to a surface of the kit (DDERR_INVALIDOBJECT for another object).
  virtual HRESULT AssignSurface(IDirectDrawSurface * surface) = 0;
  // Not used by the system: E_NOTIMPL.
  virtual HRESULT ReleaseSurface() = 0;
  // The record the surface holds (zeroed with dwSize until the first SetSurfaceDescExt), with the scroll's
  // lCurrentLine now and lScrollInterval 0 while the scroll stands or once it has halted.
  virtual HRESULT GetSurfaceDescEx(SurfaceExtDesc * desc) = 0;
  // The hardware scroll of an overlay. dwFlags 1 (vertical scroll: lines are rows, modulo the height) or 2
  // (horizontal crawl: columns, modulo the width) alone sets the axis and the view stands. With bit 3 (8) added
  // the scroll starts at lCurrentLine and moves lScrollStep lines every lScrollInterval fields (either 0: it
  // stands), halts at lEndLine (when it lies on the axis) and sets hNotifyEvent once when it reaches or passes
  // lNotifyLine (a moving scroll that starts there: at the next field). dwFlags 0 ends the scroll: a plain
  // overlay again. Both axis bits, or
  // bit 3 without an axis, DDERR_INVALIDPARAMS. Bit 2 (4) and lReserved6 are kept and do nothing.
  // A record that goes on with a motion under way at the same step and interval, from a line the scroll has
  // reached within its last move, keeps the scroll where it is and its moves on the same fields. When the end
  // line cut that move short and the next move is not yet due, the record takes the move whole (its own end line
  // no nearer than the whole move): a caller that answers the halt at once keeps the scroll's pace.
  // While an axis is set the overlay shows, at its destination, an unscaled window of the destination's size
  // whose first row (or column) is the line: the destination-length lines from it on, wrapping at the surface's
  // edge. A frame shows the line of its second field.
  virtual HRESULT SetSurfaceDescExt(SurfaceExtDesc * desc) = 0;
  // Runs the flicker filter ([1 2 1], alpha-weighted: stbkit/flicker.h) over the rectangle of the front buffer
  // in place and returns 0 (S_OK); the rectangle must lie on the surface (DDERR_INVALIDRECT). Done two fields
  // later (kitcontrol.h injects other outcomes).
  virtual HRESULT StartFlickerFilter(POINT * topLeft, SIZE * size, DWORD options) = 0;
  virtual HRESULT StopFlickerFilter() = 0;
  // 0 while all is well; *done non-zero once the filter has finished. value is 0.
  virtual HRESULT QueryFlickerFilterDone(DWORD * done, DWORD * value) = 0;
  // Non-zero holds what the output shows of the surface (UpdateOverlay's effect and the scroll's line) until a
  // call with 0; on the RGB primary it holds every overlay of the board.
  virtual HRESULT SuspendUpdates(DWORD suspend) = 0;
};
// Every call above before AssignSurface fails with DDERR_INVALIDOBJECT (SuspendUpdates included).
