// File helpers of the image-file objects.
#include "imagefilecodes.h"

#include "base/clock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace qzbitmap {

bool FileLastWriteTime(const std::string& path, FILETIME* time) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  constexpr int64_t kTicksTo1970 = 116444736000000000;  // 100-ns ticks from 1601-01-01 to 1970-01-01
  const int64_t ticks = kTicksTo1970 + static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
  *time = qz::TicksToFileTime(static_cast<uint64_t>(ticks));
  return true;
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
