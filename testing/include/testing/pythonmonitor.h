// The Python live monitor (testing/tools/lwmonclient.py) run in a process of its own, for tests of the
// live-monitor sink and of the processes that host it. Its output lines are collected by a reader thread.
// QZ_LWMON_CLIENT names the script.
#pragma once

#include "base/statefiles.h"
#include "testing/runas.h"
#include "testing/wait.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Where a monitor finds an application's endpoint `name` (such as "QZLWMon_Halvora"): the first socket of that
// name in the site's accounts' directories of $QZ_STATE_DIR/lwmon, then in this account's own. The own
// directory's name when none is there yet (a monitor that waits for the sink).
inline std::string LiveMonitorEndpoint(const std::string& name) {
  const std::string shared = qz::StateDirectory() + "/lwmon";
  for (const std::string& dir : qz::LookUpDirectories(shared)) {
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return dir + "/" + name;
  }
  return qz::AccountDirectory(shared, geteuid()) + "/" + name;
}

// The accounts a monitor runs as (testing/runas.h), by the name the live monitor's tests use.
using RunAs = qz::testing::RunAs;

// The Python monitor in a process of its own; its output lines are collected by a reader thread.
class PythonMonitor {
 public:
  PythonMonitor(const std::vector<std::string>& args, const passwd* as_user = nullptr)
      : PythonMonitor(args, as_user ? std::optional<RunAs>(RunAs::Of(as_user)) : std::nullopt) {}
  PythonMonitor(const std::vector<std::string>& args, const std::optional<RunAs>& as) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {"python3", QZ_LWMON_CLIENT};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      if (as && !as->Take()) _exit(70);
      execvp(argv[0], argv.data());
      _exit(71);
    }
    close(out[1]);
    close(in[0]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n <= 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        std::lock_guard guard(mutex_);
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
          lines_.push_back(pending.substr(start, end - start));
        pending.erase(0, start);
      }
      close(fd);
    });
  }
  ~PythonMonitor() { Stop(); }

  // Ends the monitor (its socket closes with it).
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (reader_.joinable()) reader_.join();
  }

  std::vector<std::string> Lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  // The lines that contain part. Tests wait on counts of thousands of lines: each part's count is kept and
  // only the lines added since it was last asked for are searched.
  size_t Count(const std::string& part) {
    std::lock_guard guard(mutex_);
    Tally& tally = tallies_[part];
    for (; tally.searched < lines_.size(); ++tally.searched)
      if (lines_[tally.searched].find(part) != std::string::npos) ++tally.count;
    return tally.count;
  }
  bool WaitFor(const std::string& part, size_t times = 1) {
    return qz::testing::WaitUntil([&] { return Count(part) >= times; }, std::chrono::seconds(30));
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  struct Tally {
    size_t searched = 0;  // lines_[0, searched) are counted
    size_t count = 0;
  };
  std::vector<std::string> lines_;         // guarded by mutex_
  std::map<std::string, Tally> tallies_;  // guarded by mutex_
};

