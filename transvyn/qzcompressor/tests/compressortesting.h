// What the compressor's tests share: a recording sink, a file-I/O seam that fails chosen calls, and small
// file helpers.
#pragma once

#include "base/hresult.h"
#include "base/utf.h"
#include "com/object.h"
#include "qzcompressor/coqzcompressor.h"
#include "idl/transvyn.h"
#include "qzfileio.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qzctest {

// A caller's sink: keeps every Complete (id, result) and progress value; Progress may run a hook (on the
// compressor's worker thread) and Complete may be told to fail.
class RecordingSink : public qz::ComClass<RecordingSink, IQZCompressorEvent, IQZCompressorEvent2> {
 public:
  HRESULT complete_result = S_OK;
  std::function<void(LONG)> on_progress;

  HRESULT Complete(LONG nID, HRESULT hrStatus) override {
    std::lock_guard lock(mutex_);
    completes_.emplace_back(nID, hrStatus);
    changed_.notify_all();
    return complete_result;
  }
  HRESULT Progress(LONG nPercent) override {
    {
      std::lock_guard lock(mutex_);
      progress_.push_back(nPercent);
    }
    if (on_progress) on_progress(nPercent);
    return S_OK;
  }
  std::vector<std::pair<LONG, HRESULT>> Completes() {
    std::lock_guard lock(mutex_);
    return completes_;
  }
  std::vector<LONG> CompletedIds() {
    std::vector<LONG> ids;
    for (const auto& [id, hr] : Completes()) ids.push_back(id);
    return ids;
  }
  std::vector<LONG> ProgressValues() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  // Waits (in real time, for the worker thread) until n jobs have completed.
  bool WaitForCompletes(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return completes_.size() >= n; });
  }
  IQZCompressorEvent* Event() { return static_cast<IQZCompressorEvent*>(this); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<LONG, HRESULT>> completes_;  // guarded by mutex_
  std::vector<LONG> progress_;                       // guarded by mutex_
};

// Fails chosen calls: the calls of one kind on paths containing `path_part`, from the `from`-th such call on
// (1-based), `times` of them (-1: all), each with `error`.
class FaultyFileIO : public qz::compressor::QZFileIO {
 public:
  enum Kind { kOpen, kRead, kWrite, kClose };
  struct Rule {
    Kind kind;
    std::string path_part;
    int from;
    int times;
    DWORD error;
  };

  void Add(Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back({rule, 0});
  }
  // How many calls of a kind on paths containing path_part were made so far.
  int Calls(Kind kind, const std::string& path_part) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [k, path] : calls_) n += k == kind && path.find(path_part) != std::string::npos;
    return n;
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = Check(kOpen, path) ? -1 : qz::compressor::QZFileIO::Open(path, flags, mode);
    if (fd >= 0) Remember(fd, path);
    return fd;
  }
  ssize_t Read(int fd, void* buffer, size_t size) override {
    return Check(kRead, PathOf(fd)) ? -1 : qz::compressor::QZFileIO::Read(fd, buffer, size);
  }
  bool Write(int fd, const void* data, size_t size) override {
    return Check(kWrite, PathOf(fd)) ? false : qz::compressor::QZFileIO::Write(fd, data, size);
  }
  gzFile GzDOpen(int fd, const char* mode) override {
    gzFile gz = qz::compressor::QZFileIO::GzDOpen(fd, mode);
    if (gz) {
      std::lock_guard lock(mutex_);
      gz_paths_[gz] = paths_[fd];
    }
    return gz;
  }
  qz::compressor::GzReadResult GzRead(gzFile gz, void* buffer, unsigned size) override {
    if (Check(kRead, GzPath(gz))) {
      qz::compressor::GzReadResult r;
      r.count = -1;
      r.zlib_error = Z_ERRNO;
      r.os_error = GetLastError();
      return r;
    }
    return qz::compressor::QZFileIO::GzRead(gz, buffer, size);
  }
  bool GzWrite(gzFile gz, const void* data, unsigned size) override {
    return Check(kWrite, GzPath(gz)) ? false : qz::compressor::QZFileIO::GzWrite(gz, data, size);
  }
  // A failing close still ends the stream (and frees it), as a failing gzclose does.
  bool GzClose(gzFile gz) override {
    const bool fail = Check(kClose, GzPath(gz));
    const bool closed = qz::compressor::QZFileIO::GzClose(gz);
    if (fail) return false;
    return closed;
  }

 private:
  bool Check(Kind kind, const std::string& path) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(kind, path);
    for (auto& [rule, seen] : rules_) {
      if (rule.kind != kind || path.find(rule.path_part) == std::string::npos) continue;
      ++seen;
      if (seen >= rule.from && (rule.times < 0 || seen < rule.from + rule.times)) {
        SetLastError(rule.error);
        return true;
      }
    }
    return false;
  }
  void Remember(int fd, const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_[fd] = path;
  }
  std::string PathOf(int fd) {
    std::lock_guard lock(mutex_);
    return paths_[fd];
  }
  std::string GzPath(gzFile gz) {
    std::lock_guard lock(mutex_);
    return gz_paths_[gz];
  }

  std::mutex mutex_;
  std::vector<std::pair<Rule, int>> rules_;            // guarded by mutex_
  std::vector<std::pair<Kind, std::string>> calls_;    // guarded by mutex_
  std::map<int, std::string> paths_;                   // guarded by mutex_
  std::map<gzFile, std::string> gz_paths_;             // guarded by mutex_
};

// ---- files -------------------------------------------------------------------------------------------------

inline std::string NewDir(const std::string& name) {
  const std::string dir = qz::testing::SandboxDir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

using qz::testing::WriteWholeFile;

inline std::string ReadBytes(const std::string& path) { return qz::testing::ReadWholeFile(path); }

// Bytes that compress a little and a lot by turns: runs of text, then random bytes.
inline std::string MixedBytes(size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  char* out = bytes.data();  // written through a pointer: the tests' unoptimised string calls cost seconds here
  static constexpr char kText[] = "Ventry channel listing 7:00 PM News at Seven ";
  constexpr size_t kTextSize = sizeof(kText) - 1;
  for (size_t at = 0; at < size;) {
    const size_t run = std::min<size_t>(1 + rng() % 4096, size - at);
    if (rng() % 2) {
      for (size_t i = 0; i < run; ++i) out[at + i] = kText[i % kTextSize];
    } else {
      for (size_t i = 0; i < run; ++i) out[at + i] = static_cast<char>(rng());
    }
    at += run;
  }
  return bytes;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline struct timespec MTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

inline void SetMTime(const std::string& path, time_t seconds, long nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Runs a shell command line; its exit status.
inline int Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The files directly in a directory, by name.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::u16string W(const std::string& text) { return qz::ToUtf16(text); }

}  // namespace qzctest

namespace qzctest {

// Runs a shell command line and returns what it printed.
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace qzctest
