// QZMemStatFile: the memory-statistics file; see qzmemstatfile.h.
#include "qzmemstatfile.h"

#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QZMemStatFile::~QZMemStatFile() {
  if (file_) std::fclose(file_);
}

bool QZMemStatFile::Open(const std::string& path) {
  if (file_ || path.empty()) return false;
  // No link is followed on the way, and a named pipe or device is refused at once: only a regular file opens.
  int fd = -1;
  if (FAILED(qz::OpenDataFile(path, O_WRONLY | O_APPEND | O_CREAT, 0640, &fd))) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  file_ = ::fdopen(fd, "a");
  if (!file_) {
    ::close(fd);
    return false;
  }
  if (st.st_size == 0) WriteLine(kHeader);
  return true;
}

void QZMemStatFile::WriteLine(std::string_view line) {
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}
