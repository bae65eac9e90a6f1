// InserterSim: runs the simulated interactive-trigger inserter (build/bin/insertersim) as a process of its own
// with the test's environment (so its BREAK reaches the port's side channel in the test's state directory),
// and reads back what it reports: the slave path of its line, every message it received, every answer it
// wrote. Commands (see insertersim.cpp) are sent one at a time and waited for.
//
//   qz::testing::InserterSim sim({"--answer=none"});
//   ... configure the port's "Device Name" as sim.SlavePath() ...
//   ASSERT_TRUE(sim.WaitForMessages(1));
//   sim.Command("answer ok");
#pragma once

#include "testing/sandbox.h"
#include "testing/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qz::testing {

class InserterSim {
 public:
  explicit InserterSim(const std::vector<std::string>& args = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> all{BinDir() + "/insertersim"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_sim_ = in[1];
    from_sim_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    reader_ = std::thread([this] { ReadLines(); });
    WaitFor([&] { return !slave_.empty(); });
  }
  ~InserterSim() {
    Send("quit");
    if (to_sim_ >= 0) close(to_sim_);
    // The simulator ends at "quit" or when its input closes; a stuck one is killed after a while.
    if (pid_ > 0) WaitForExit(pid_, 5000);
    if (reader_.joinable()) reader_.join();
    if (from_sim_ >= 0) close(from_sim_);
  }
  InserterSim(const InserterSim&) = delete;
  InserterSim& operator=(const InserterSim&) = delete;

  bool Started() const { return !slave_.empty(); }
  // The slave's /dev path: what the port opens.
  std::string SlavePath() {
    std::lock_guard lock(mutex_);
    return slave_;
  }
  // Every message received so far, in order (each ends with its CR).
  std::vector<std::vector<uint8_t>> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Waits (real time) until at least `count` messages came; true when they did.
  bool WaitForMessages(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitFor([&] { return messages_.size() >= count; }, limit);
  }
  // How many answers the simulator has written.
  size_t Answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  bool WaitForAnswers(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitFor([&] { return answers_ >= count; }, limit);
  }
  // Sends one command and waits until the simulator has carried it out; true when it reports success.
  bool Command(const std::string& command) {
    unsigned number = 0;
    {
      std::lock_guard lock(mutex_);
      number = ++sent_;
    }
    if (!Send(command)) return false;
    bool ok = false;
    WaitFor([&] {
      if (done_ < number) return false;
      ok = failed_.empty() || failed_.back() != number;
      return true;
    });
    return ok;
  }

 private:
  bool Send(const std::string& line) {
    if (to_sim_ < 0) return false;
    const std::string text = line + "\n";
    return write(to_sim_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred() || ended_; }) && pred();
  }
  static std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
  }
  void ReadLines() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(from_sim_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "slave") slave_ = rest;
        if (word == "message") messages_.push_back(FromHex(rest));
        if (word == "answered") ++answers_;
        if (word == "done" || word == "failed") done_ = static_cast<unsigned>(std::stoul(rest));
        if (word == "failed") failed_.push_back(done_);
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int to_sim_ = -1;
  int from_sim_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string slave_;                           // mutex_
  std::vector<std::vector<uint8_t>> messages_;  // mutex_
  size_t answers_ = 0;                          // mutex_
  unsigned sent_ = 0;                           // mutex_
  unsigned done_ = 0;                           // mutex_
  std::vector<unsigned> failed_;                // mutex_
  bool ended_ = false;                          // mutex_
};

}  // namespace qz::testing
