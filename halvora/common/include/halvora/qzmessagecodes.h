// Message codes of the rendering family. Laid out like the common codes (framework/qzmessagecodes.h): bits
// 31-30 give the severity (3 error, 2 warning, 1 information). Each code is named here once; the raise site
// gives its own step text.
#pragma once

#include "base/types.h"

namespace qz::halvora {

// ---- schedule and its deliveries ---------------------------------------------------------------------------
inline constexpr DWORD kMsgMissedEvent = 0x8000200A;         // a late delivery was recorded (warning)
inline constexpr DWORD kMsgStillProcessing = 0xC0002044;     // the previous delivery was not taken yet
inline constexpr DWORD kMsgReleaseAtZero = 0x8000204C;       // a track lock released more often than taken (warning)
inline constexpr DWORD kMsgResetFailed = 0xC0002050;
inline constexpr DWORD kMsgTookTooLong = 0x80002054;         // a delivery round took too long (warning)
inline constexpr DWORD kMsgInterval = 0x80002055;            // warning
inline constexpr DWORD kMsgKillThreadEventSet = 0x40002068;  // delivery refused while stopping (information)
inline constexpr DWORD kMsgMissedSyncEvent = 0x80002069;     // warning
inline constexpr DWORD kMsgScheduledInPast = 0x8000206A;     // warning
inline constexpr DWORD kMsgHeldBySyncLock = 0x8000218D;      // warning
inline constexpr DWORD kMsgTrackLockReleased = 0x4000219B;   // information

// ---- off-screen buffer ---------------------------------------------------------------------------------------
inline constexpr DWORD kMsgFindCookie = 0xC0002002;     // no pending update for a delivered event
inline constexpr DWORD kMsgBufferedStage = 0xC00021BA;  // a request a double-buffered stage surface cannot serve

// ---- surfaces, drawing and filters ----------------------------------------------------------------------------
inline constexpr DWORD kMsgInvalidAttribute = 0xC000204A;  // also the HRESULT
inline constexpr DWORD kMsgNoFilterMask = 0xC000204B;      // a filter that needs a mask has none
inline constexpr DWORD kMsgEmptyRect = 0xC000204C;         // nothing to read from: the source rectangle is empty
inline constexpr DWORD kMsgRectangle = 0xC0002056;         // a rectangle outside a surface (category 1, E_FAIL)
inline constexpr DWORD kMsgFilterBounds = 0xC0002067;      // a row start outside its surface
inline constexpr DWORD kMsgTextPosition = 0xC0002072;

// ---- image files ---------------------------------------------------------------------------------------------
inline constexpr DWORD kMsgImageLibrary = 0xC0002057;   // the PNG library reported an error
inline constexpr DWORD kMsgRunningTable = 0xC0002058;   // running object table: get, register, revoke
inline constexpr DWORD kMsgCreateMoniker = 0xC0002059;  // a file moniker could not be made
inline constexpr DWORD kMsgOpenFile = 0xC0003004;       // a file could not be opened
inline constexpr DWORD kMsgRunningFileObject = 0xC0001085;  // an actor's image file: the running object table failed
inline constexpr DWORD kMsgMonikerTimestamp = 0xC0001086;   // the registration's time could not be read
inline constexpr DWORD kMsgBitmapClass = 0xC0001087;        // no image-file class for the file
inline constexpr DWORD kMsgFilenameValue = 0xC00021D5;      // a recordset value naming an image is not a string

// ---- actors --------------------------------------------------------------------------------------------------
inline constexpr DWORD kMsgLoadLanguage = 0x80002083;  // a language table could not be loaded (warning)
inline constexpr DWORD kMsgNonNormalizedRect = 0xC0002048;   // a box-model conversion gave a negative size
inline constexpr HRESULT kHrNonNormalizedRect = static_cast<HRESULT>(0xC0040201);
inline constexpr DWORD kMsgAttributeRefused = 0x8000205E;    // a property object refused an attribute (warning)
inline constexpr DWORD kMsgAllocateBSTR = 0xC0001033;        // "::SysAllocString"
inline constexpr DWORD kMsgFieldFailureLogged = 0x8000211D;  // a field could not be filled (warning)
inline constexpr DWORD kMsgFieldFailure = 0xC000211E;        // a field could not be filled
inline constexpr DWORD kMsgHTMLFailure = 0xC0002123;         // a markup element the layout cannot place
inline constexpr DWORD kMsgNoContent = 0xC000214D;           // a compound text without markup
inline constexpr DWORD kMsgNoValidTags = 0xC000214E;         // markup that parses to no element

// ---- markup --------------------------------------------------------------------------------------------------
inline constexpr DWORD kMsgNoCaseField = 0xC0002147;

// ---- stage device on the display -----------------------------------------------------------------------------
inline constexpr DWORD kMsgDirectDraw = 0xC00021CF;          // a display call failed (the item's HRESULT is its result)
inline constexpr DWORD kMsgNoPrimaryDevice = 0xC00021D0;     // no primary display device
inline constexpr DWORD kMsgModeNotOffered = 0xC00021D1;      // the configured display mode is not offered
inline constexpr DWORD kMsgCapabilitiesMissing = 0xC00021D2; // required capabilities missing
inline constexpr DWORD kMsgSurfaceInfo = 0x400021D3;         // a global surface was made (information)
inline constexpr DWORD kMsgSurfaceReduced = 0x800021D4;      // a surface was made smaller than asked (warning)
inline constexpr DWORD kMsgCapabilityEmulated = 0x800021D6;  // a required capability is only emulated (warning)

// ---- digital I/O cards and the audio switch they drive -------------------------------------------------------
inline constexpr DWORD kMsgSeaIOOpen = 0xC000209D;
inline constexpr DWORD kMsgSeaIOClose = 0xC000209E;
inline constexpr DWORD kMsgSeaIODeviceInfo = 0xC00021A2;
inline constexpr DWORD kMsgSeaIOUnsupported = 0xC00021A3;  // the card or its driver cannot read and write
inline constexpr DWORD kMsgSeaIOReadBit = 0xC00021A4;
inline constexpr DWORD kMsgSeaIOWriteBit = 0xC00021A5;
inline constexpr DWORD kMsgSeaIOUnmappedPin = 0xC00021A6;  // a pin the card's pin map does not name
inline constexpr DWORD kMsgWinRTOpen = 0xC00021B3;
inline constexpr DWORD kMsgWinRTReadByte = 0xC00021B5;
inline constexpr DWORD kMsgWinRTWriteByte = 0xC00021B6;
inline constexpr DWORD kMsgWinRTUnmappedPin = 0xC00021B7;  // a pin the card's pin map does not name
inline constexpr DWORD kMsgWinRTConfiguration = 0xC00021BB;  // the card configuration could not be read
inline constexpr DWORD kMsgAudioSwitchLeft = 0x400021B1;   // the switch now passes the left source (information)
inline constexpr DWORD kMsgAudioSwitchRight = 0x400021B2;  // the switch now passes the right source (information)

// ---- stage manager ---------------------------------------------------------------------------------------------
inline constexpr DWORD kMsgHandleNotFound = 0xC0002097;   // a device-source handle or its allocation is unknown
inline constexpr DWORD kMsgHandleNotOwner = 0xC0002098;   // the handle's allocation does not come first
inline constexpr DWORD kMsgDeviceSourceNotFound = 0xC0002099;  // no device source at (track, index)
inline constexpr DWORD kMsgSurfaceNotFound = 0xC000214C;  // no global surface at (track, index)

// ---- green room ------------------------------------------------------------------------------------------------
inline constexpr DWORD kMsgUnknownMethod = 0xC0002088;     // an automation method the target does not know
inline constexpr DWORD kMsgCookieNotFound = 0x80002042;    // an end event for an act no longer held (warning)
inline constexpr DWORD kMsgActOverlapsQueued = 0xC000218B; // an act refused: it overlaps a queued act
inline constexpr DWORD kMsgActBlockedByCued = 0xC000218C;  // an act refused: a cued act of its track runs
inline constexpr DWORD kMsgCancelTimer = 0xC0001083;       // the cue timer could not be cancelled
inline constexpr DWORD kMsgFindFormat = 0x000021CA;        // a default video format that is not configured

// ---- scenes and the listing grid ------------------------------------------------------------------------------
inline constexpr LONG kCategoryGrid = 5;                      // the listing grid's own failures
inline constexpr DWORD kMsgGridNoScenes = 0xC0002052;         // a rotation needs scenes
inline constexpr DWORD kMsgGridZeroCycles = 0xC0002053;       // a rotation of no cycles
inline constexpr DWORD kMsgGridTooManyCycles = 0xC0002054;    // a rotation beyond the cycle limit
inline constexpr DWORD kMsgGridGraphicNull = 0xC0002071;      // a graphic pair half without its surface
inline constexpr DWORD kMsgGridSummaryNeverShown = 0x8000205A;  // a summary no regular scene lets in (warning)
inline constexpr DWORD kMsgGridCreated = 0x00002035;         // the grid director was created (success)
inline constexpr DWORD kMsgGridRefreshQueueEmpty = 0xC0002049;  // the refresh thread woke to an empty queue
inline constexpr DWORD kMsgGridNoRefreshTime = 0xC0002096;   // no refresh time for the scene
inline constexpr DWORD kMsgProducerEvent = 0x4000208D;       // the grid was told of a producer event (information)
inline constexpr DWORD kMsgGridTakeAfterTarget = 0x8000218A; // a take that arrived after its target time (warning)
inline constexpr DWORD kMsgGridRunStopped = 0x80040204;      // the build thread stopped (also the HRESULT)

// The take pipeline: reader, executive director and directors.
inline constexpr DWORD kMsgSpecialDirector = 0xC0002045;      // a track's director key without a class
inline constexpr HRESULT kHrSpecialDirector = static_cast<HRESULT>(0x80040203);
inline constexpr DWORD kMsgNoDirectorForTrack = 0x8000205A;   // a track command for a track without director
inline constexpr DWORD kMsgLateTake = 0x40002065;             // a take dropped: its play time has passed (information)
inline constexpr DWORD kMsgTakeSteppedOver = 0x800021E0;      // a clock step passed a take's start and end: not played (warning)
inline constexpr DWORD kMsgNoStartingNode = 0xC0001072;       // the property "gen_starting_node" is missing
inline constexpr DWORD kMsgNoRowsInTake = 0x80002003;         // a take's procedure gave no rows
inline constexpr HRESULT kHrNoRowData = static_cast<HRESULT>(0xC004020E);  // ...and no row data at all: retried once
inline constexpr DWORD kMsgScreenPlayLapse = 0x80002187;      // a gap of more than 5 s between track-0 rows (warning)
inline constexpr DWORD kMsgScreenPlayPast = 0xC0002186;       // a row whose play time has passed
inline constexpr DWORD kMsgScreenPlayResumed = 0x40002064;    // the screenplay has data again (information)
inline constexpr DWORD kMsgScreenPlayRanOut = 0x80002063;     // the screenplay ran out of data (warning)
inline constexpr DWORD kMsgScreenPlayStillOut = 0x80002030;   // still out of data (warning)
inline constexpr DWORD kMsgScreenPlayOutAtStart = 0x8000202F; // out of data since the start (warning)
inline constexpr DWORD kMsgStopTimer = 0xC0001083;            // the poll timer could not be cancelled
inline constexpr DWORD kMsgRetryInterval = 0x80002188;        // a poll interval out of range: the default stays (warning)

}  // namespace qz::halvora
