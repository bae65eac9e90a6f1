// File helpers of the image-file objects.
#include "imagefilecodes.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>

namespace qz::bitmap {

std::string NativePath(const char16_t* name) {
  if (!name) return std::string();
  if (!qz::IsWindowsFormPath(name)) return qz::ToUtf8(name);
  std::string mapped;
  return SUCCEEDED(qz::MapPath(name, &mapped)) ? mapped : std::string();
}

HRESULT OpenImageFile(const char16_t* name, int* fd, std::u16string* why) {
  std::string path = NativePath(name);
  // Must precede the front() call below, which is undefined on an empty string.
  if (path.empty()) {
    *fd = -1;
    *why = u"the name maps to no file";
    return E_ACCESSDENIED;
  }
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    // This return leaves *fd and *why as they were, so callers start with *fd at -1.
    if (!::getcwd(cwd, sizeof cwd)) return qz::HResultFromErrno(errno);
    path = std::string(cwd) + "/" + path;
  }
  return qz::OpenDataFile(path, O_RDONLY, 0, fd, why);
}

uint64_t MaxImagePixels() {
  const char* text = std::getenv("QZ_IMAGE_MAX_PIXELS");
  // strtoull would also accept leading spaces and a sign, and would wrap "-1" to a huge limit, so
  // the first character must be a digit.
  if (!text || *text < '0' || *text > '9') return kDefaultMaxImagePixels;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Overflow, trailing text such as "100k" and zero all fall back to the default.
  if (errno != 0 || *end != 0 || value == 0) return kDefaultMaxImagePixels;
  return value;
}

}  // namespace qz::bitmap
