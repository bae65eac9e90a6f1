// The process serving a class to the machine's clients now, read from the class's endpoint link in the state
// directory ("<state>/rpc/<account>/{clsid}" naming "server.<pid>"): for tests that stop or watch a local server.
#pragma once

#include "base/statefiles.h"
#include "base/utf.h"
#include "com/guid.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

// The endpoint directory of this process's account, where the servers it starts publish their classes.
inline std::string ClassEndpointDirectory() { return qz::AccountDirectory(qz::StateDirectory() + "/rpc", geteuid()); }

// The pid of the server publishing clsid in this account's endpoint directory; 0 when none does.
inline pid_t ClassServerPid(const GUID& clsid) {
  const std::string link = ClassEndpointDirectory() + "/" + qz::ToUtf8(qz::GuidToString(clsid));
  char target[64];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return 0;
  const std::string name(target, static_cast<size_t>(n));
  if (name.rfind("server.", 0) != 0 || name.size() == 7) return 0;
  try {
    return static_cast<pid_t>(std::stoi(name.substr(7)));
  } catch (const std::exception&) {
    return 0;
  }
}

// Ends the server process pid (SIGTERM) and waits up to 30 s until it is gone: true once it is (or was already),
// false for no pid or a server that stays.
inline bool StopClassServer(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, SIGTERM) != 0) return errno == ESRCH;
  for (int i = 0; i < 3000 && kill(pid, 0) == 0; ++i) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  return kill(pid, 0) != 0;
}

// Opens this test's sandbox, state directory and the server's endpoint to the machine's other accounts, so that
// only the transport's account check stands between such an account and the server.
inline void OpenServerEndpointToOthers(pid_t server) {
  const std::string state = qz::StateDirectory();
  chmod(SandboxDir().c_str(), 0711);
  chmod(state.c_str(), 0711);
  chmod((state + "/rpc").c_str(), 01771);
  chmod(ClassEndpointDirectory().c_str(), 0711);
  chmod((ClassEndpointDirectory() + "/server." + std::to_string(server)).c_str(), 0666);
}

// A group of this machine to stand for the site's service group (neither root's nor this process's), made the
// service group of the calls between processes by the settings (for the servers started after); false when the
// machine has none.
inline bool MakeSomeGroupTheServiceGroup(gid_t* group) {
  std::string group_name;
  setgrent();
  while (const struct group* g = getgrent()) {
    if (g->gr_gid != 0 && g->gr_gid != getegid()) {
      group_name = g->gr_name;
      *group = g->gr_gid;
      break;
    }
  }
  endgrent();
  if (group_name.empty()) return false;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG written = qz::RegWriteString(key, u"ServiceGroup", qz::ToUtf16(group_name));
  RegCloseKey(key);
  return written == ERROR_SUCCESS;
}

// Makes a call into an operator's object wait at most `ms` (the setting OperatorCallTimeout), for the servers
// started after; false when the setting could not be written.
inline bool SetOperatorCallTimeout(DWORD ms) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG written = qz::RegWriteDword(key, u"OperatorCallTimeout", ms);
  RegCloseKey(key);
  return written == ERROR_SUCCESS;
}

// Runs `program` with `args` as `account` (this process must be root) and returns its exit status (-1 when it did
// not exit) and the first bytes it wrote to standard output. 70: the account could not be taken; 71: no exec.
inline std::pair<int, std::string> RunAsAccount(const passwd* account, const std::string& program,
                                                const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, {}};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot inspect a process of another account
    if (setgroups(0, nullptr) != 0 || setresgid(account->pw_gid, account->pw_gid, account->pw_gid) != 0 ||
        setresuid(account->pw_uid, account->pw_uid, account->pw_uid) != 0)
      _exit(70);
    execv(program.c_str(), argv.data());
    _exit(71);
  }
  close(out[1]);
  char text[64] = {};
  const ssize_t n = child > 0 ? read(out[0], text, sizeof(text) - 1) : 0;
  close(out[0]);
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text, n > 0 ? static_cast<size_t>(n) : 0)};
}

}  // namespace qz::testing
