// GoogleTest main for every test program: sets up the sandbox before any test runs.
//
// Every test case starts from a clean sandbox, whether CTest runs it or the program is run whole. A process
// keeps what the platform set up for its sandbox for the rest of its life (the registry store's connection,
// its change counter and the answers cached against it, the event log's writer, the named objects' and the
// calls layer's endpoint directories, servers started by activation and still serving), so a sandbox cannot be
// swapped under a running process. Run with more than one case selected, the program is therefore only a
// driver: it lists the selected cases and runs each in a process of its own (itself, with that case as the
// filter), each of which makes its own sandbox, as CTest does. --gtest_list_tests, --gtest_output,
// --gtest_repeat, sharding and the death tests' own runs keep one process.
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qz::testing {
namespace {

std::string& SandboxStorage() {
  static std::string dir;
  return dir;
}

void CreateSandbox() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qztest.XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create the test sandbox");
  SandboxStorage() = templ;
  setenv("QZ_STATE_DIR", templ.c_str(), 1);
  setenv("QZ_REGISTRY", (templ + "/registry.db").c_str(), 1);
  // The OCR engine the tests start spreads one page over every core with spinning workers; with the other
  // tests running at once that spinning starves them all (a single read took minutes on a loaded machine).
  setenv("OMP_THREAD_LIMIT", "1", 0);
}


// Runs this program again with `args` (the command line it was given) and `extra` after them; the exit status,
// or -1 when it could not be started or ended by a signal. With `out`, its standard output is collected there.
int RunSelf(const std::vector<std::string>& args, const std::string& extra, std::string* out) {
  std::vector<std::string> all = args;
  all.push_back(extra);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while (rc == 0 && (n = read(pipe_fds[0], buffer, sizeof(buffer))) != 0) {
      if (n > 0) out->append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
    close(pipe_fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The full names of the cases --gtest_list_tests prints ("Suite.\n  Case  # GetParam() = ...").
std::vector<std::string> ParseCaseList(const std::string& listing, bool with_disabled) {
  std::vector<std::string> names;
  std::string suite;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    const size_t comment = line.find("  #");
    if (comment != std::string::npos) line.resize(comment);
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line.back() == '.' && line.find(' ') == std::string::npos ? line : std::string();
      continue;
    }
    const std::string name = line.substr(line.find_first_not_of(' '));
    if (suite.empty() || name.empty() || name.find(' ') != std::string::npos) continue;
    if (!with_disabled && (suite.rfind("DISABLED_", 0) == 0 || name.rfind("DISABLED_", 0) == 0)) continue;
    names.push_back(suite + name);
  }
  return names;
}

// Whether this run keeps one process for every selected case (see the top of the file). A filter that names
// one case (as CTest runs them) needs no listing first.
bool KeepsOneProcess() {
  const std::string filter = GTEST_FLAG_GET(filter);
  return filter.find_first_of("*?:-") == std::string::npos || GTEST_FLAG_GET(list_tests) ||
         !GTEST_FLAG_GET(internal_run_death_test).empty() || !GTEST_FLAG_GET(output).empty() || GTEST_FLAG_GET(repeat) != 1 || std::getenv("GTEST_TOTAL_SHARDS");
}

// Runs each selected case in a process of its own. -1 when the cases could not be listed.
int RunEachCaseAlone(const std::vector<std::string>& args) {
  std::string listing;
  if (RunSelf(args, "--gtest_list_tests", &listing) != 0) return -1;
  const std::vector<std::string> cases = ParseCaseList(listing, GTEST_FLAG_GET(also_run_disabled_tests));
  if (cases.size() <= 1) return -1;
  std::printf("[==========] %zu test cases, each in a process and sandbox of its own.\n", cases.size());
  std::fflush(stdout);
  std::vector<std::string> failed;
  size_t ran = 0;
  for (const std::string& name : cases) {
    ++ran;
    if (RunSelf(args, "--gtest_filter=" + name, nullptr) != 0) {
      failed.push_back(name);
      if (GTEST_FLAG_GET(fail_fast)) break;
    }
  }
  std::printf("[==========] %zu of %zu test cases ran, each in its own process.\n", ran, cases.size());
  std::printf("[  PASSED  ] %zu test cases.\n", ran - failed.size());
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %zu test cases, listed below:\n", failed.size());
    for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  }
  std::fflush(stdout);
  return failed.empty() ? 0 : 1;
}

}  // namespace

const std::string& SandboxDir() { return SandboxStorage(); }

std::string BinDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace qz::testing

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);  // before GoogleTest takes its flags out
  ::testing::InitGoogleTest(&argc, argv);
  if (!qz::testing::KeepsOneProcess()) {
    const int rc = qz::testing::RunEachCaseAlone(args);
    if (rc >= 0) return rc;
  }
  qz::testing::CreateSandbox();
  const pid_t owner = getpid();
  int rc = RUN_ALL_TESTS();
  if (getpid() == owner) {
    std::error_code ec;
    std::filesystem::remove_all(qz::testing::SandboxDir(), ec);
  }
  return rc;
}
