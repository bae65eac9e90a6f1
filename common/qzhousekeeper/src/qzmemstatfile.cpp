// QZMemStatFile: the memory-statistics file; see qzmemstatfile.h.
#include "qzmemstatfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QZMemStatFile::~QZMemStatFile() {
  if (file_) std::fclose(file_);
}

bool QZMemStatFile::Open(const std::string& path) {
  if (file_ || path.empty()) return false;
  // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK keeps a FIFO from holding the thread,
  // and the regular-file test below turns it away.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
