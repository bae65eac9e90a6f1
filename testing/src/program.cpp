// Running helper and tool programs from tests.
#include "testing/program.h"

#include "testing/sandbox.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

// Starts programs for tests in four ways: run to the end with both outputs mixed, left running in
// the background, run with separate input, output and error pipes, or run on a pseudo-terminal.
// Argv builds the argument vector for all of them, and StatusOf folds exits and signal deaths into
// one number. The runs that wait collect output until end of file before they reap the child.
// TerminalProgram keeps a child across calls: Drain moves terminal output into screen_, and both
// waiting methods call it while they poll.
extern char** environ;

namespace qz::testing {
namespace {

// A program's path (a bare name is looked up on PATH when spawned) and its argument vector.
struct Argv {
  std::string path;
  std::vector<std::string> all;
  std::vector<char*> ptrs;
  Argv(std::string program, const std::vector<std::string>& args) : path(std::move(program)) {
    all.push_back(path);
    all.insert(all.end(), args.begin(), args.end());
    // The pointers go into the strings of all, so they are taken once it is complete; a later
    // push_back could move the strings and leave them dangling.
    for (auto& a : all) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
  }
};

// A normal exit keeps its code, and death by a signal gives 128 plus its number: exit 3 gives 3,
// SIGKILL (9) gives 137.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return StatusOf(status);
}

}  // namespace

ProgramResult RunProgram(const std::string& name, const std::vector<std::string>& args) {
  ProgramResult result;
  Argv argv(BinDir() + "/" + name, args);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both streams share one pipe, so output holds them in the order written. The duplicates lose
  // the close-on-exec flag, while the pipe's own descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv.path.c_str(), &actions, nullptr, argv.ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before the reading starts, or read would never
  // report end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  // Reaped only after the output has ended: waiting first would hang once a child filled the pipe
  // and blocked on its write.
  result.status = Reap(pid);
  return result;
}

// Returns without waiting, with the child writing to the test's own output and error. The caller
// owns the pid and has to reap it; -1 means nothing was started.
pid_t StartProgram(const std::string& name, const std::vector<std::string>& args) {
  Argv argv(BinDir() + "/" + name, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv.path.c_str(), &actions, nullptr, argv.ptrs.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

namespace {

// With an account, the program runs as it (this process is root); 70 when the account could not be taken.
ProgramResult RunApart(const Argv& argv, const std::string& input, const RunAs* account = nullptr) {
  ProgramResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  pid_t pid = 0;
  int rc = 0;
  if (account) {
    // The environment with the leak check off (it cannot inspect a process whose account changed), made before
    // the fork: the child makes only calls that are safe after fork in a threaded process, then the program.
    std::vector<std::string> env_text = {"ASAN_OPTIONS=detect_leaks=0"};
    // An inherited ASAN_OPTIONS entry is dropped, so the one placed first is the only one the
    // program finds.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      // These exit codes reach the caller through result.status: 69 for a failed redirection, 127
      // for a failed execve. _exit skips the exit handlers and stdio buffers copied from the
      // parent.
      if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(69);
      if (!account->Take()) _exit(70);
      execve(argv.path.c_str(), argv.ptrs.data(), env.data());
      _exit(127);
    }
    rc = pid < 0 ? errno : 0;
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The lookup on PATH happens here, for bare names such as RunTool's; a path with a slash is
    // used as it is.
    rc = posix_spawnp(&pid, argv.path.c_str(), &actions, nullptr, argv.ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  // The input is written as the program reads it, while its output is collected, so neither side blocks.
  size_t written = 0;
  int in_fd = in[1];
  // POLLOUT promises only some room, so a blocking write of a long input could sleep while the
  // child itself waits for its output to be read.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  char buf[4096];
  while (open_outputs > 0 || in_fd >= 0) {
    // poll ignores negative descriptors and clears their revents, so a finished stream keeps its
    // slot as -1.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && fds[2].revents) {
      // A write may take only part: if 65536 of 100000 bytes go in, the next one starts at offset
      // 65536 with 34464 left.
      ssize_t n = (fds[2].revents & POLLOUT) ? write(in_fd, input.data() + written, input.size() - written) : -1;
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno == EAGAIN) continue;
      // Closing the pipe is what gives the child end of file on its input; a failed write also
      // ends the feeding.
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  result.status = Reap(pid);
  return result;
}

}  // namespace

ProgramResult RunProgramApart(const std::string& name, const std::vector<std::string>& args,
                              const std::string& input) {
  return RunApart(Argv(BinDir() + "/" + name, args), input);
}

ProgramResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
  return RunApart(Argv(tool, args), {});
}

ProgramResult RunProgramApartAs(const RunAs& account, const std::string& name, const std::vector<std::string>& args) {
  return RunApart(Argv(BinDir() + "/" + name, args), {}, &account);
}

TerminalProgram::TerminalProgram(const std::string& name, const std::vector<std::string>& args) {
  Argv argv(BinDir() + "/" + name, args);
  winsize size{24, 80, 0, 0};
  pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid == 0) {
    // The child: only calls that are safe after fork in a threaded process, then the program.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv.path.c_str(), argv.ptrs.data(), environ);
    _exit(127);
  }
  pid_ = pid;
  if (master_ >= 0) fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TerminalProgram::~TerminalProgram() {
  // A negative status_ means the child has not been reaped. After reaping, the pid may belong to
  // another process and must not be signalled.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    Reap(pid_);
  }
  if (master_ >= 0) close(master_);
}

void TerminalProgram::Type(const std::string& text) {
  size_t done = 0;
  while (master_ >= 0 && done < text.size()) {
    ssize_t n = write(master_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Does at most one read, waiting up to timeout_ms for it, so callers loop. A failed read or end of
// file leaves screen_ as it was.
void TerminalProgram::Drain(int timeout_ms) {
  if (master_ < 0) return;
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) screen_.append(buf, static_cast<size_t>(n));
}

// Searches everything collected since the start, so text shown earlier matches at once, even with
// a timeout of 0.
bool TerminalProgram::WaitForText(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (screen_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    Drain(static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  return true;
}

int TerminalProgram::WaitForExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (status_ < 0) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = StatusOf(status);
      break;
    }
    // Checked after waitpid, so a timeout of 0 still notices a child that has ended. On timeout
    // the result stays negative and the call can be repeated; once set, status_ is returned
    // without another wait.
    if (std::chrono::steady_clock::now() >= deadline) break;
    Drain(20);  // keeps the terminal read, so the program never blocks writing to it
  }
  return status_;
}

}  // namespace qz::testing
