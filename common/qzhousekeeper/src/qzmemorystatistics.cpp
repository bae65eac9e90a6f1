// The memory statistics; see qzmemorystatistics.h.
#include "qzhousekeeper/qzmemorystatistics.h"

#include "base/paths.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace {

constexpr DWORD kMsgMemoryStatistics = 0x00001049;

}  // namespace

// The three figures stay in bytes and in the order of the header that Open writes. No line end is
// included, since WriteLine adds it.
std::string MemoryStatisticsLine(const QZProcessMemory& memory, uint64_t average) {
  return CQZDateTime().FormatLocal(std::string_view("%m/%d/%Y %H:%M:%S")) + "," + std::to_string(memory.current) +
         "," + std::to_string(average) + "," + std::to_string(memory.peak);
}

void LogMemoryStatistics(const CQZMethodContext& ctx, const QZProcessMemory& memory, uint64_t average) {
  // Shifting right by 10 turns bytes into whole kilobytes, rounding down: 1263616 becomes 1234,
  // and 1023 becomes 0.
  qz::ErrorItem(ctx, kMsgMemoryStatistics, S_OK, u"Memory Statistics", qz::kCategoryStatus)
      .Param(u"Current Pagefile", memory.current >> 10)
      .Param(u"Average Pagefile", average >> 10)
      .Param(u"Peak Pagefile", memory.peak >> 10)
      .Log();
}

QZHostMemStatFile::~QZHostMemStatFile() {
  if (file_) std::fclose(file_);
}

void QZHostMemStatFile::Open(const std::string& path) {
  // A named pipe, device or link at the configured name is refused at once; only a regular file is emptied.
  int fd = -1;
  if (FAILED(qz::OpenDataFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0640, &fd))) return;
  file_ = fdopen(fd, "w");
  if (!file_) {
    // Until fdopen succeeds the descriptor belongs to this function and must be closed here;
    // afterwards the stream owns it and the destructor's fclose closes both.
    close(fd);
    return;
  }
  WriteLine("Datetime,Pagefile,Avg Pagefile,Peak Pagefile");
}

void QZHostMemStatFile::WriteLine(const std::string& line) {
  // After a failed Open the stream is still null, so callers may go on writing without checking.
  if (!file_) return;
  std::fputs(line.c_str(), file_);
  std::fputs("\r\n", file_);
  std::fflush(file_);
}
