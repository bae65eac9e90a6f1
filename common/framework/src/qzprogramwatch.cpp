// The watch of started programs and its journal (see framework/qzprogramwatch.h). One object a process, made at
// the first use and never destroyed; its thread writes the records, so the kernel's thread, which tells of each
// end, only queues it.
#include "framework/qzprogramwatch.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "kernel/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace qz {
namespace {

// The arrival the programs this thread starts belong to; empty when none.
thread_local std::u16string t_program_arrival;

std::string EscapeJournalField(std::u16string_view text) {
  std::string out;
  for (char c : qz::ToUtf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string UnescapeJournalField(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return qz::ToUtf16(out);
}

std::vector<std::string_view> SplitJournalLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// When the process `pid` started (field 22 of /proc/<pid>/stat, clock ticks since boot), 0 when it cannot be
// read or the process has ended (a zombie nobody reaped yet runs nothing). exec keeps it, so it names the
// process whatever it runs now (a script's shell, or what the script exec'd), and a process that took the id
// over later has a later one.
uint64_t ProcessStartTime(DWORD pid) {
  if (pid == 0) return 0;
  int fd = -1;
  if (FAILED(qz::OpenDataFile("/proc/" + std::to_string(pid) + "/stat", O_RDONLY, 0, &fd))) return 0;
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The command name in parentheses may hold anything, blanks and parentheses included: fields count from
  // the last ')', which is followed by field 3 (the state).
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 1));
  std::string field;
  for (int index = 3; index <= 22 && (fields >> field); ++index) {
    if (index == 3 && (field == "Z" || field == "X")) return 0;
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

// Whether the process `pid` is still the one the journal listed: the same process id and start time. A process
// id used again by another process does not count; neither does an entry whose start time is unknown.
bool StillRuns(DWORD pid, uint64_t started) { return started != 0 && ProcessStartTime(pid) == started; }

std::u16string SignalText(int signal) {
  const char* name = sigabbrev_np(signal);
  return qz::ToUtf16(std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string()));
}

class ProgramWatchImpl {
 public:
  static ProgramWatchImpl& Get() {
    static ProgramWatchImpl* watch = new ProgramWatchImpl;  // outlives every program and thread
    return *watch;
  }

  void Watch(const CLSID& owner, HANDLE process, std::u16string_view program) {
    uint64_t serial = 0;
    {
      std::lock_guard lock(lock_);
      serial = next_serial_++;
      Running& entry = running_[serial];
      const DWORD pid = GetProcessId(process);
      entry = {owner, pid, ProcessStartTime(pid), std::u16string(program), t_program_arrival};
      Append(StartLine(serial, entry), true);
      if (!thread_started_) {
        thread_started_ = true;
        std::thread([this] { Run(); }).detach();
      }
    }
    // Told at once when it has ended already: the lock is not held here. The kernel's thread tells it, and
    // waits for nothing: it takes only the queue's lock, never the journal's, which is held across the disk.
    const bool watched = NotifyProcessEnd(process, [this, serial](const ProcessEnd& how) {
      std::lock_guard lock(ended_lock_);
      ended_.push_back({serial, how});
      changed_.notify_one();
    });
    if (!watched) {
      std::lock_guard lock(lock_);
      Forget(serial);
    }
  }

  void Keep(const CQZMethodContext& ctx, const std::string& path) {
    {
      std::lock_guard lock(lock_);
      if (kept_) return;
      kept_ = true;
    }
    // The journal's directory is this account's alone: a journal another account put there is never read as
    // the service's.
    const size_t slash = path.find_last_of('/');
    int fd = -1;
    const int refused = slash != std::string::npos && slash > 0 ? qz::MakePrivateDirectory(path.substr(0, slash)) : 0;
    if (refused != 0) {
      errno = refused;
    } else {
      fd = qz::OpenSharedFile(path, true, 0600);
    }
    if (fd < 0) {
      ErrorItem(ctx, kMsgProgramJournal, qz::HResultFromErrno(errno),
                u"Opening the journal of started programs", kCategoryStatus)
          .Param(u"Filename", qz::ToUtf16(path))
          .Log();
      return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    // What the journal still lists was running when the last service ended.
    std::map<uint64_t, Running> left;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::vector<std::string_view> f = SplitJournalLine(line);
      // "S", serial, pid, start time, program, arrival; a line of an earlier release has no start time.
      if ((f.size() == 6 || f.size() == 5) && f[0] == "S") {
        const size_t at = f.size() == 6 ? 4 : 3;
        left[std::strtoull(std::string(f[1]).c_str(), nullptr, 10)] = {
            {}, static_cast<DWORD>(std::strtoul(std::string(f[2]).c_str(), nullptr, 10)),
            f.size() == 6 ? std::strtoull(std::string(f[3]).c_str(), nullptr, 10) : 0, UnescapeJournalField(f[at]),
            UnescapeJournalField(f[at + 1])};
      } else if (f.size() == 2 && f[0] == "E") {
        left.erase(std::strtoull(std::string(f[1]).c_str(), nullptr, 10));
      }
    }
    for (const auto& [serial, entry] : left) {
      // A service that ended off its unit leaves its programs running: they were not cut.
      const bool ran_on = StillRuns(entry.pid, entry.started);
      ErrorItem item = ran_on ? ErrorItem(ctx, kMsgProgramRanOn, S_OK,
                                          u"Started program ran on after the end of the service", kCategoryStatus)
                              : ErrorItem(ctx, kMsgProgramCut, E_ABORT,
                                          u"Started program cut by the end of the service", kCategoryStatus);
      item.Param(u"Program", entry.program).Param(u"ProcessId", entry.pid);
      if (!entry.arrival.empty()) item.Param(u"Arrival", entry.arrival);
      item.Log();
    }
    std::lock_guard lock(lock_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_APPEND);
    journal_ = fd;
    Rewrite();
  }

 private:
  struct Running {
    CLSID owner{};
    DWORD pid = 0;
    uint64_t started = 0;  // the process's start time (ProcessStartTime), 0 when unknown
    std::u16string program;
    std::u16string arrival;
  };
  struct Ended {
    uint64_t serial = 0;
    ProcessEnd how;
  };

  static std::string StartLine(uint64_t serial, const Running& entry) {
    return "S\t" + std::to_string(serial) + "\t" + std::to_string(entry.pid) + "\t" + std::to_string(entry.started) +
           "\t" + EscapeJournalField(entry.program) + "\t" + EscapeJournalField(entry.arrival) + "\n";
  }

  // Writes a line to the journal, if one is kept; a start is flushed, since what it says must outlive the
  // service. Under lock_.
  void Append(const std::string& line, bool flush) {
    if (journal_ < 0) return;
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(journal_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    if (flush) (void)::fdatasync(journal_);
    ++lines_;
  }

  // The journal anew: the programs running now. Under lock_.
  void Rewrite() {
    if (journal_ < 0) return;
    if (::ftruncate(journal_, 0) != 0) return;
    lines_ = 0;
    for (const auto& [serial, entry] : running_) Append(StartLine(serial, entry), false);
    (void)::fdatasync(journal_);
  }

  // The program has ended: its entry goes, and the journal is written anew once none runs, or once it holds
  // many more lines than programs (a program that runs for the service's life keeps others' lines). Under lock_.
  void Forget(uint64_t serial) {
    running_.erase(serial);
    if (running_.empty() || lines_ > 2 * running_.size() + 64) {
      Rewrite();
    } else {
      Append("E\t" + std::to_string(serial) + "\n", false);
    }
  }

  void Run() {
    for (;;) {
      Ended ended;
      Running entry;
      {
        std::unique_lock queue(ended_lock_);
        changed_.wait(queue, [&] { return !ended_.empty(); });
        ended = ended_.front();
        ended_.pop_front();
      }
      {
        std::lock_guard lock(lock_);
        auto found = running_.find(ended.serial);
        if (found == running_.end()) continue;
        entry = found->second;
        Forget(ended.serial);
      }
      if (ended.how.signal == 0 && ended.how.exit_status == 0) continue;
      CQZMethodContext ctx(entry.owner, u"Program end");
      ErrorItem item(ctx, kMsgProgramFailed, E_FAIL, u"Started program failed", kCategoryStatus);
      item.Param(u"Program", entry.program);
      if (ended.how.signal != 0) {
        item.Param(u"Signal", SignalText(ended.how.signal));
      } else {
        item.Param(u"ExitStatus", ended.how.exit_status);
      }
      item.Param(u"ProcessId", entry.pid);
      if (!entry.arrival.empty()) item.Param(u"Arrival", entry.arrival);
      item.Log();
    }
  }

  std::mutex lock_;
  std::mutex ended_lock_;
  std::condition_variable changed_;      // with ended_lock_
  std::map<uint64_t, Running> running_;  // guarded by lock_
  std::deque<Ended> ended_;              // guarded by ended_lock_
  size_t lines_ = 0;                     // guarded by lock_: written since the journal was last written anew
  uint64_t next_serial_ = 1;             // guarded by lock_
  int journal_ = -1;                     // guarded by lock_; kept open for the process's life
  bool kept_ = false;                    // guarded by lock_
  bool thread_started_ = false;          // guarded by lock_
};

}  // namespace

void WatchProgram(const CLSID& owner, HANDLE process, std::u16string_view program) {
  ProgramWatchImpl::Get().Watch(owner, process, program);
}

ProgramArrival::ProgramArrival(std::u16string arrival) : outer_(std::move(t_program_arrival)) {
  t_program_arrival = std::move(arrival);
}

ProgramArrival::~ProgramArrival() { t_program_arrival = std::move(outer_); }

void KeepProgramJournal(const CQZMethodContext& ctx, const std::string& path) {
  ProgramWatchImpl::Get().Keep(ctx, path);
}

}  // namespace qz
