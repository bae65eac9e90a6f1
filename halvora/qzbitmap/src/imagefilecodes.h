// Message codes of the image-file objects, and the file helpers both formats share.
#pragma once

#include "base/types.h"
#include "halvora/qzmessagecodes.h"

#include <cstdint>
#include <string>

namespace qz::bitmap {

using qz::halvora::kMsgImageLibrary;
using qz::halvora::kMsgRunningTable;
using qz::halvora::kMsgCreateMoniker;
using qz::halvora::kMsgOpenFile;

// The file a name stands for: a Windows-form name ("D:\\media\\x.png") through the path mapper, any other
// name as it is (UTF-8). A name the mapper refuses gives an empty path, which opens nothing.
std::string NativePath(const char16_t* name);

// Opens the file of a name for reading as a file named by data (qz::OpenDataFile: no link on the way, only a
// regular file, a named pipe refused at once; a relative name is taken from the working directory). S_OK with
// *fd, or the failure: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) / (ERROR_PATH_NOT_FOUND) for a missing file,
// E_ACCESSDENIED or qz::kNotARegularFile for a refused one (the reason in *why).
HRESULT OpenImageFile(const char16_t* name, int* fd, std::u16string* why);

// The most pixels a loaded image may have: QZ_IMAGE_MAX_PIXELS (a positive decimal number), by default
// 8192 x 8192. Files arrive from the network, so a small file announcing a huge image is refused before any
// pixel memory is taken.
inline constexpr uint64_t kDefaultMaxImagePixels = uint64_t{8192} * 8192;
uint64_t MaxImagePixels();

}  // namespace qz::bitmap
