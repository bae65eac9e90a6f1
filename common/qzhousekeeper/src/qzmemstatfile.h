// QZMemStatFile: the memory-statistics file while the housekeeper's worker runs. Lines are appended and
// flushed one at a time; the file is never emptied, never reached through a symbolic link, and only a regular
// file is written. A file that cannot be opened leaves the object closed, and writing to it does nothing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class QZMemStatFile {
 public:
  static constexpr std::string_view kHeader = "Datetime,Pagefile,Avg Pagefile,Peak Pagefile";

  QZMemStatFile() = default;
  ~QZMemStatFile();
  QZMemStatFile(const QZMemStatFile&) = delete;
  QZMemStatFile& operator=(const QZMemStatFile&) = delete;

  // Opens path (UTF-8) for appending, creating it (owner read-write, group read) when it does not exist, and
  // writes the header line into an empty file. False, and closed, when it cannot.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends one line and its end-of-line, and flushes it.
  void WriteLine(std::string_view line);

 private:
  std::FILE* file_ = nullptr;
};
