// Path helpers of the compressor; see qzcompressorpaths.h.
#include "qzcompressorpaths.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace qz::compressor {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempNameIn(const std::string& directory, const std::string& final_name) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%x-%x-%x.part", static_cast<unsigned>(getpid()), seed, counter++);
  std::string dir = directory;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // The temporary name only has to be unique: a long final name is shortened in it, so it stays a valid name.
  return dir + "." + final_name.substr(0, 160) + suffix;
}

}  // namespace qz::compressor
