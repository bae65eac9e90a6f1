// File helpers of the image-file objects.
#include "imagefilecodes.h"

#include "base/paths.h"
#include "base/utf.h"

namespace qzbitmap {

std::string NativePath(const char16_t* name) {
  if (!name) return std::string();
  if (!qz::IsWindowsFormPath(name)) return qz::ToUtf8(name);
  std::string mapped;
  return SUCCEEDED(qz::MapPath(name, &mapped)) ? mapped : std::string();
}

}  // namespace qzbitmap
