// Message codes of the image-file objects, and the file helpers both formats share.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <string>

namespace qzbitmap {

inline constexpr DWORD kMsgImageLibrary = 0xC0002057;   // the PNG library reported an error
inline constexpr DWORD kMsgRunningTable = 0xC0002058;   // running object table: get, register, revoke
inline constexpr DWORD kMsgCreateMoniker = 0xC0002059;  // a file moniker could not be made
inline constexpr DWORD kMsgOpenFile = 0xC0003004;       // a file could not be opened
inline constexpr DWORD kMsgNoMemory = 0xC0004017;       // memory for pixels, rows or library state

// The file a name stands for: a Windows-form name ("D:\\media\\x.png") through the path mapper, any other
// name as it is (UTF-8). A name the mapper refuses gives an empty path, which opens nothing.
std::string NativePath(const char16_t* name);

// The most pixels a loaded image may have: QZ_IMAGE_MAX_PIXELS (a positive decimal number), by default
// 8192 x 8192. Files arrive from the network, so a small file announcing a huge image is refused before any
// pixel memory is taken.
inline constexpr uint64_t kDefaultMaxImagePixels = uint64_t{8192} * 8192;
uint64_t MaxImagePixels();

}  // namespace qzbitmap
