// The memory statistics the housekeeper and the two service hosts (the rendering service, the receive service)
// keep: one sample of the process's memory figures every 15 seconds, and at the end of each interval the
// interval's average, a line of the statistics file and a "Memory Statistics" status record.
//
// The hosts' statistics file (QZHostMemStatFile) is emptied at each start of their worker and ends its lines
// with CR LF; the housekeeper's (QZMemStatFile) is appended to and ends them with LF. Both are written only
// when they are regular files, never through a symbolic link.
#pragma once

#include "base/types.h"
#include "framework/qzmethodcontext.h"
#include "qzhousekeeper/qzprocessmemory.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The statistics of one run of a memory thread: sums the samples of an interval in 64 bits and gives the
// interval's average when its last sample comes in.
class QZMemoryStatistics {
 public:
  static constexpr DWORD kSampleSeconds = 15;

  // samples per interval = minutes x 60 / 15; 0 minutes: no interval ever ends.
  explicit QZMemoryStatistics(DWORD interval_minutes)
      : samples_per_interval_(uint64_t{interval_minutes} * 60 / kSampleSeconds) {}

  uint64_t SamplesPerInterval() const { return samples_per_interval_; }

  // Adds one sample (bytes); the interval's average when the sample ends an interval.
  std::optional<uint64_t> Add(uint64_t sample) {
    if (samples_per_interval_ == 0) return std::nullopt;
    sum_ += sample;
    if (++count_ < samples_per_interval_) return std::nullopt;
    const uint64_t average = sum_ / samples_per_interval_;
    sum_ = 0;
    count_ = 0;
    return average;
  }

 private:
  uint64_t samples_per_interval_;
  // The sum of an interval: 2^64 bytes would take samples of 2^40 bytes for two hours and more.
  uint64_t sum_ = 0;
  uint64_t count_ = 0;
};

// The line of the statistics file for an interval's end: local date and time (%m/%d/%Y %H:%M:%S), the current,
// average and peak figures in bytes, comma-separated, without its line end.
std::string MemoryStatisticsLine(const QZProcessMemory& memory, uint64_t average);
// The "Memory Statistics" status record (0x00001049) of an interval's end, figures in KiB.
void LogMemoryStatistics(const CQZMethodContext& ctx, const QZProcessMemory& memory, uint64_t average);

// The service hosts' statistics file, written anew at each start of their worker: Open empties it and writes
// the header; a file that cannot be opened leaves the object closed, and writing to it does nothing.
class QZHostMemStatFile {
 public:
  QZHostMemStatFile() = default;
  ~QZHostMemStatFile();
  QZHostMemStatFile(const QZHostMemStatFile&) = delete;
  QZHostMemStatFile& operator=(const QZHostMemStatFile&) = delete;

  void Open(const std::string& path);
  // Appends one line and CR LF, and flushes it.
  void WriteLine(const std::string& line);

 private:
  std::FILE* file_ = nullptr;
};
