// The board's MPEG decoder, its video ports and its external input (simulated STB Rurer kit, stbkit.h).
//
// The external input: the pixels stbkit/kitcontrol.h's SetExternalInput set, else a configured clip played
// in a loop on the vertical clock, else a test card that reads "SATELLITE FEED" and the UTC time (HH:MM:SS).
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/unknown.h"
#include "stbkit/stbkit.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- the decoder ---------------------------------------------------------------------------------------
// The decoder (ISTBTMPEGDecoderControl, from the control object's QueryInterface) has two channels. Play opens
// a file with libavformat and takes MPEG-2 video in an MPEG program stream only (anything else, or a file
// that does not open: STB_ERR_FILE_FORMAT). It gives the stream a new handle (rising per board, never reused),
// decodes its first frame at once (decoding ahead) and reports it on the callback object's
// IDecoderNotifySink: PAUSED for start mode 2 (it waits for Resume), PLAY_PENDING for the other modes, which
// start at the next frame (0 and 1) or at the record's start vertical (3; the next frame when that has
// passed). While both channels hold streams that are not stopped, Play answers STB_ERR_CHAN_NOT_READY.
//
// Frames follow the board's vertical clock (stbkit.h: fields since InitBoard on the platform's time source):
// one frame each two fields, frame boundaries at even verticals. A stream that starts stops the stream that
// played before it at the same boundary (the output switches with no black frame between). Frames count from
// 1 at the first frame shown; a NotifyAt frame is reported by NotifyAtStatus(handle, frame) when that frame
// shows. The end of the file, or the frame after the record's stop frame (0xFFFFFFFF: none), reports STOPPED;
// a frame the decoder cannot decode reports ERROR, which holds the channel until Stop. Every report comes on
// the kit's callback thread, in order, never while a kit call is running on the caller's thread.
//
// The record's play mode: 0 video and audio, 1 video only, 2 audio only (no picture and no frame
// notifications; audio is state only). Start frame and stop frame count frames of the file from 0 for start
// and stop kinds 0 and 2 alike; the stream begins with the start frame and ends after the stop frame.
// Results of the decoder's calls: 0 or one of these.
using RURER_RESULT = LONG;
constexpr RURER_RESULT STB_OK = 0;
constexpr RURER_RESULT STB_ERR_BAD_PARAMETER = 0x801;    // a null pointer, a count above 63
constexpr RURER_RESULT STB_ERR_CHAN_NOT_READY = 0x809;   // both channels hold streams not stopped
constexpr RURER_RESULT STB_ERR_INVALID_STATE = 0x80A;    // Pause of a stream not playing, Resume of one not paused
constexpr RURER_RESULT STB_ERR_FILE_FORMAT = 0x80E;      // not an MPEG-2 program stream, or not found
constexpr RURER_RESULT STB_ERR_UNKNOWN_HANDLE = 0x813;   // no stream has the handle

// Kit play states.
constexpr DWORD STB_STATE_STOPPED = 1;
constexpr DWORD STB_STATE_PLAYING = 2;
constexpr DWORD STB_STATE_PAUSED = 3;
constexpr DWORD STB_STATE_ERROR = 4;
constexpr DWORD STB_STATE_PLAY_PENDING = 5;
constexpr DWORD STB_STATE_PLAY_REQUESTED = 6;
constexpr DWORD STB_STATE_STOP_REQUESTED = 7;
constexpr DWORD STB_STATE_PAUSE_REQUESTED = 8;
constexpr DWORD STB_STATE_RESUME_REQUESTED = 9;

// Start modes.
constexpr DWORD STB_START_NEXT_FRAME = 0;
constexpr DWORD STB_START_PAUSED = 2;
constexpr DWORD STB_START_AT_VERTICAL = 3;

// The play record (56 bytes), handed to Play by address.
struct STBTPlayParams {
  DWORD dwPlayMode;       // 0 video and audio, 1 video only, 2 audio only
  DWORD dwStartMode;      // 0 or 1 next frame, 2 paused until Resume, 3 at dwStartVertical
  DWORD dwStartVertical;  // start mode 3
  DWORD dwReserved12;
  DWORD dwStartKind;  // 0 or 2: frames
  DWORD dwReserved20;
  DWORD dwStartFrame;
  DWORD dwStopKind;  // 0 or 2: frames
  DWORD dwReserved32;
  DWORD dwStopFrame;  // the last frame shown; 0xFFFFFFFF: to the end
  DWORD dwReserved40[3];
  DWORD dwLoop;  // not used by the kit
};
static_assert(sizeof(STBTPlayParams) == 56);

// The status record (52 bytes) of GetStatus and PlayStatus.
struct STBTDecoderStatus {
  DWORD dwState;          // kit play state
  DWORD dwStream;         // the stream the record describes
  DWORD dwChannel;        // 0 or 1
  DWORD dwPlayMode;       // from the play record
  DWORD dwStartMode;      // from the play record
  DWORD dwFramesShown;    // frames shown since the stream started
  DWORD dwFileFrames;     // frames of the file decoded so far
  DWORD dwStartFrame;     // from the play record
  DWORD dwStopFrame;      // from the play record
  DWORD dwNotifications;  // NotifyAt frames not reached yet
  DWORD dwOffset;         // the file frame shown (0 before the first)
  DWORD dwStartingVertical;  // the vertical the stream started at (0 before it started)
  DWORD dwCurrentVertical;   // the board's vertical now
};
static_assert(sizeof(STBTDecoderStatus) == 52);

// The kit's reports on a stream, on the kit's callback thread.
QZ_INTERFACE(IDecoderNotifySink, IUnknown, "9F645D27-14FA-11D2-8F78-00A0C982C61A") {
  virtual HRESULT NotifyAtStatus(DWORD hStream, DWORD dwValue) = 0;
  virtual HRESULT PlayStatus(DWORD hStream, STBTDecoderStatus * pStatus) = 0;
};

// Handle 0 names the current stream: the one that plays, or was paused while playing, or else the newest.
QZ_INTERFACE(ISTBTMPEGDecoderControl, IUnknown, "9F645D26-14FA-11D2-8F78-00A0C982C61A") {
  virtual RURER_RESULT GetStatus(DWORD hStream, STBTDecoderStatus * pStatus) = 0;
  // Up to 63 frames; replaces the stream's earlier list. The callback receives NotifyAtStatus.
  virtual RURER_RESULT NotifyAt(DWORD hStream, DWORD * pdwFrames, DWORD dwCount, IUnknown * pCallback) = 0;
  virtual RURER_RESULT Pause(DWORD hStream) = 0;
  // pCallback (null allowed) must offer IDecoderNotifySink to receive reports.
  virtual RURER_RESULT Play(const char* pszPath, STBTPlayParams* pParams, DWORD* phStream, IUnknown* pCallback) = 0;
  virtual RURER_RESULT Resume(DWORD hStream) = 0;
  // A stopped stream answers 0 again; the channel is free at once.
  virtual RURER_RESULT Stop(DWORD hStream) = 0;
};

// ---- video ports -----------------------------------------------------------------------------------------
// Video ports (IDDVideoPortContainer of the YUV emulation object): IDs 0 and 1; ID 1 scales. UpdateVideo
// (and StartVideo) place the port's source picture at the origin, cropped (DDVP_CROP; crop rectangles with
// exclusive right and bottom, cut to the picture), scaled to the prescale size (DDVP_PRESCALE, port 1 only;
// 0 x 0 unscaled), at once; StopVideo takes it off. A port placed wholly within the raster's first 15 lines (a
// hidden window is parked there as a 720 x 15 strip at the top left) is outside the visible area: it is not
// seen, and those lines show what lies under the ports. IVideoPortControl::SetVideoPortSource(port, source) picks
// the picture: source 0 the decoder (the stream that plays or is paused after playing, else black), 1 the
// external input. Control port 0 drives video port ID 1 and control port 1 video port ID 0. The output
// composes the ports over the video plane, ID 0 below ID 1 (stbkit.h gives the layers above).
QZ_INTERFACE(IVideoPortControl, IUnknown, "9F645D28-14FA-11D2-8F78-00A0C982C61A") {
  // port 0 or 1 (control ports, above), source 0 decoder or 1 external input; else E_INVALIDARG.
  virtual HRESULT SetVideoPortSource(DWORD port, DWORD source) = 0;
};

constexpr DWORD DDVP_CROP = 0x00000004;
constexpr DWORD DDVP_PRESCALE = 0x00000040;

struct DDVIDEOPORTCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxWidth;
  DWORD dwMaxVBIWidth;
  DWORD dwMaxHeight;
  DWORD dwVideoPortID;
  DWORD dwCaps;
  DWORD dwFX;
  DWORD dwNumAutoFlipSurfaces;
  DWORD dwAlignVideoPortBoundary;
  DWORD dwAlignVideoPortPrescaleWidth;
  DWORD dwAlignVideoPortCropBoundary;
  DWORD dwAlignVideoPortCropWidth;
  DWORD dwPreshrinkXStep;
  DWORD dwPreshrinkYStep;
  DWORD dwNumVBIAutoFlipSurfaces;
  DWORD dwNumPreferredAutoflip;
  WORD wNumFilterTapsX;
  WORD wNumFilterTapsY;
};

// The port description; dwSize is sizeof(DDVIDEOPORTDESC) or 72 (the size on the original platform).
struct DDVIDEOPORTDESC {
  DWORD dwSize;
  DWORD dwFieldWidth;
  DWORD dwVBIWidth;
  DWORD dwFieldHeight;
  DWORD dwMicrosecondsPerField;
  DWORD dwMaxPixelsPerSecond;
  DWORD dwVideoPortID;
  DWORD dwReserved1;
  DWORD dwConnect[8];  // the connection record: not used by the kit
  DWORD dwReserved2;
  DWORD dwReserved3;
};

// The port's placement; dwSize is sizeof(DDVIDEOPORTINFO) or 64.
struct DDVIDEOPORTINFO {
  DWORD dwSize;
  DWORD dwOriginX;
  DWORD dwOriginY;
  DWORD dwVPFlags;
  RECT rCrop;
  DWORD dwPrescaleWidth;
  DWORD dwPrescaleHeight;
  void* lpddpfInputFormat;
  void* lpddpfVBIInputFormat;
  void* lpddpfVBIOutputFormat;
  DWORD dwVBIHeight;
  DWORD dwReserved1;
  DWORD dwReserved2;
};

QZ_INTERFACE(IDirectDrawVideoPort, IUnknown, "B36D93E0-2B43-11CF-A2DE-00AA00B93356") {
  virtual HRESULT StartVideo(DDVIDEOPORTINFO * info) = 0;
  virtual HRESULT StopVideo() = 0;
  virtual HRESULT UpdateVideo(DDVIDEOPORTINFO * info) = 0;
};

// Called for each port; returns DDENUMRET_OK (1) to go on, 0 to stop.
using LPDDENUMVIDEOCALLBACK = HRESULT (*)(DDVIDEOPORTCAPS* caps, LPVOID context);

QZ_INTERFACE(IDDVideoPortContainer, IUnknown, "6C142760-A733-11CE-A521-0020AF0BE560") {
  // flags 0, outer null; the description's port ID 0 or 1 (else DDERR_INVALIDPARAMS).
  virtual HRESULT CreateVideoPort(DWORD flags, DDVIDEOPORTDESC * desc, IDirectDrawVideoPort * *port,
                                  IUnknown * outer) = 0;
  // Reports ports 0 and 1 (fewer when a test says so; a non-null caps filters by its dwVideoPortID when its dwFlags has bit 0x2).
  virtual HRESULT EnumVideoPorts(DWORD flags, DDVIDEOPORTCAPS * caps, LPVOID context,
                                 LPDDENUMVIDEOCALLBACK callback) = 0;
};

namespace qz::stbkit {

// ---- setting up and watching (tests, tools) -------------------------------------------------------------
// The clip the external input plays in a loop (empty: none; the test card shows).
void SetExternalClip(DWORD board, const std::string& path);

// The next `count` decoder calls of the kind answer `result` and change nothing.
enum class DecoderCall { kPlay, kGetStatus, kNotifyAt, kPause, kResume, kStop };
void FailNextDecoderCall(DWORD board, DecoderCall call, RURER_RESULT result, int count = 1);

// How many video ports EnumVideoPorts reports from now on, IDs from 0 (default 2; 1 leaves out the scaling
// port, 0 reports none).
void SetReportedVideoPorts(DWORD board, DWORD count);

// True while the decoder has reports queued or its callback thread is calling a sink (a test that moves a
// virtual clock lets the reports out first).
bool DecoderReportsPending(DWORD board);

struct VideoPortSnapshot {
  bool created = false;
  bool shown = false;  // started or updated, not stopped
  DWORD source = 0;    // 0 decoder, 1 external input
  DDVIDEOPORTINFO info{};  // the last StartVideo or UpdateVideo
  uint32_t updates = 0;    // UpdateVideo calls accepted
};
// By video port ID.
VideoPortSnapshot VideoPort(DWORD board, DWORD portId);

// The picture a source shows now (720 x 480 0xFFRRGGBB pixels): 0 the decoder, 1 the external input.
std::vector<DWORD> SourcePicture(DWORD board, DWORD source);

}  // namespace qz::stbkit
