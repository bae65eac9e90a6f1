// Message codes of the Rurer card and its surfaces, and the item category of kit calls.
#pragma once

#include "base/types.h"
#include "framework/qzmessagecodes.h"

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

inline constexpr LONG kCategoryKit = 2;
inline constexpr LONG kCategoryWarning = 2;

// The board's kit error when it reports nothing of its own (ERROR_GEN_FAILURE).
inline constexpr HRESULT kBoardFailure = static_cast<HRESULT>(0x8007001F);

}  // namespace qz::stb
