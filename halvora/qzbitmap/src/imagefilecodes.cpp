// File helpers of the image-file objects.
#include "imagefilecodes.h"

#include "base/paths.h"
#include "base/utf.h"

#include <cerrno>
#include <cstdlib>

namespace qzbitmap {

std::string NativePath(const char16_t* name) {
  if (!name) return std::string();
  if (!qz::IsWindowsFormPath(name)) return qz::ToUtf8(name);
  std::string mapped;
  return SUCCEEDED(qz::MapPath(name, &mapped)) ? mapped : std::string();
}

uint64_t MaxImagePixels() {
  const char* text = std::getenv("QZ_IMAGE_MAX_PIXELS");
  if (!text || *text < '0' || *text > '9') return kDefaultMaxImagePixels;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != 0 || value == 0) return kDefaultMaxImagePixels;
  return value;
}

}  // namespace qzbitmap
