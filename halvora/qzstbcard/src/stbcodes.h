// Message codes of the Rurer card and its surfaces, the item category of kit calls, and the small helpers the
// card's sources share.
#pragma once

#include "base/types.h"
#include "framework/qzmessagecodes.h"

#include <cstdint>

namespace qz::stb {

// A DirectDraw-emulation or surface-extension call of the kit failed (category 2, the call's HRESULT).
inline constexpr DWORD kMsgKitCall = 0xC00021B8;
inline constexpr DWORD kMsgNoBackBuffer = 0xC00021B9;     // "m_pBackBuffer == NULL"
inline constexpr DWORD kMsgRectangle = 0xC0002056;        // a rectangle off a surface
inline constexpr DWORD kMsgBoardInfo = 0x40002115;        // "Rurer Board Info" (information)
inline constexpr DWORD kMsgBoardNotRunning = 0xC0002116;  // "Rurer Board failed to initialize"
inline constexpr DWORD kMsgTestFileNotFound = 0xC0002167;  // warning
inline constexpr DWORD kMsgTestFileBlank = 0x80002168;     // warning
inline constexpr DWORD kMsgSurfaceInfo = 0x400021D3;       // a global surface was made (information)
inline constexpr DWORD kMsgBuffersNotFound = 0x40001088;   // "Buffers value not found." (information)
inline constexpr DWORD kMsgCloseRegistryKey = 0xC000105D;
inline constexpr DWORD kMsgNewObject = 0xC0001042;
// The card restart (net stop of the service) could not be started.
inline constexpr DWORD kMsgRestartNotStarted = 0xC0002169;

inline constexpr LONG kCategoryKit = 2;
inline constexpr LONG kCategoryWarning = 2;

// The board's kit error when it reports nothing of its own (ERROR_GEN_FAILURE).
inline constexpr HRESULT kBoardFailure = static_cast<HRESULT>(0x8007001F);

// Whether a registry call answered ERROR_SUCCESS.
inline bool Succeeded(LONG rc) { return rc == static_cast<LONG>(ERROR_SUCCESS); }

// v modulo n in 0..n-1 (the lines of a ring of n); 0 for an empty ring.
inline LONG Mod(int64_t v, LONG n) {
  if (n <= 0) return 0;
  const int64_t m = v % n;
  return static_cast<LONG>(m < 0 ? m + n : m);
}

}  // namespace qz::stb
