// Starting a local server on demand (see serverstart.h).
#include "serverstart.h"

#include "base/clock.h"
#include "base/statefiles.h"
#include "base/uniquefd.h"
#include "base/utf.h"
#include "endpoint.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "rpc/rpc.h"
#include "settings.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qz::rpc {
namespace {

std::atomic<ServiceStarter> g_service_starter{nullptr};

struct ServerRegistration {
  std::u16string command_line;   // LocalServer32, empty when missing
  std::u16string local_service;  // the AppID's LocalService, empty when missing
};

HRESULT ReadRegistration(REFCLSID clsid, ServerRegistration* reg) {
  std::u16string clsid_key = u"CLSID\\" + qz::ToUtf16(GuidText(clsid));
  ScopedRegKey cls;
  if (cls.OpenForRead(HKEY_CLASSES_ROOT, clsid_key.c_str()) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  {
    ScopedRegKey server;
    if (server.OpenForRead(cls.Get(), u"LocalServer32") == ERROR_SUCCESS)
      RegReadString(server.Get(), nullptr, &reg->command_line);
  }
  std::u16string appid;
  if (RegReadString(cls.Get(), u"AppID", &appid) == ERROR_SUCCESS && !appid.empty()) {
    ScopedRegKey app;
    if (app.OpenForRead(HKEY_CLASSES_ROOT, (u"AppID\\" + appid).c_str()) == ERROR_SUCCESS)
      RegReadString(app.Get(), u"LocalService", &reg->local_service);
  }
  if (reg->command_line.empty() && reg->local_service.empty()) return REGDB_E_CLASSNOTREG;
  return S_OK;
}

// The variable that names, in a server started here, the descriptor of the class's start lock it holds.
constexpr char kStartLockVariable[] = "QZ_SERVER_START_LOCK";

// The start lock this process was started holding (kStartLockVariable), -1 when none: taken when the library
// loads, before any thread runs, so that nothing this process starts inherits it; closed once the process
// published the class (NoteServerPublished).
std::atomic<int> g_inherited_start_lock{-1};

struct TakeInheritedStartLock {
  TakeInheritedStartLock() {
    const char* text = std::getenv(kStartLockVariable);
    if (!text) return;
    const int fd = static_cast<int>(std::strtol(text, nullptr, 10));
    unsetenv(kStartLockVariable);
    struct stat st {};
    if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_inherited_start_lock = fd;
  }
} g_take_inherited_start_lock;

// Starts argv[0] detached: a first child leaves the client's session and starts the server, then exits at
// once, so the server is nobody's child here and is reaped by the system when it ends. The server inherits
// the locked start_lock (its descriptor named by kStartLockVariable): the lock is held, whatever becomes of
// this client, until the server published the class or ended. Returns the server's process id, or a failure
// when no server process could be made. The first child writes the server's pid before it exits, so it is
// read without waiting for the pipe to close: any process forked meanwhile from this one (another thread's)
// holds the pipe's writing end as long as it lives, and a program that cannot be run shows as a server that
// ends without publishing.
HRESULT SpawnDetached(const std::vector<std::string>& args, int start_lock, pid_t* server_pid) {
  // Everything the children use is prepared here: between fork and exec only async-signal-safe calls run.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = qz::ProgramEnvironment();
  std::erase_if(env_text, [](const std::string& e) { return e.rfind(std::string(kStartLockVariable) + "=", 0) == 0; });
  env_text.push_back(std::string(kStartLockVariable) + "=" + std::to_string(start_lock));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return CO_E_SERVER_EXEC_FAILURE;
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    close(null_fd);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  pid_t middle = fork();
  if (middle < 0) {
    close(null_fd);
    close(status[0]);
    close(status[1]);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  if (middle == 0) {
    setsid();
    pid_t server = fork();
    if (server == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      (void)fcntl(start_lock, F_SETFD, 0);  // the one descriptor the server inherits
      // The lock file names the server before it can publish: a record written once the client learnt the
      // pid could come after the server published and cleared it, and name a published server as one still
      // starting to the clients that come after it withdrew.
      char digits[24];
      char named[24];
      int n = 0;
      for (unsigned long v = static_cast<unsigned long>(getpid()); n == 0 || v > 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
      for (int i = 0; i < n; ++i) named[i] = digits[n - 1 - i];
      named[n] = '\n';
      if (ftruncate(start_lock, 0) == 0) (void)!pwrite(start_lock, named, static_cast<size_t>(n) + 1, 0);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    const int record = static_cast<int>(server);
    (void)!write(status[1], &record, sizeof(record));
    _exit(server > 0 ? 0 : 1);
  }
  close(null_fd);
  close(status[1]);
  int wstatus = 0;
  while (waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // The first child has ended: what it wrote is in the pipe, or it wrote nothing.
  int pid = -1;
  (void)fcntl(status[0], F_SETFL, O_NONBLOCK);
  ssize_t got;
  while ((got = read(status[0], &pid, sizeof(pid))) < 0 && errno == EINTR) {
  }
  close(status[0]);
  if (got != static_cast<ssize_t>(sizeof(pid)) || pid <= 0) return CO_E_SERVER_EXEC_FAILURE;
  *server_pid = pid;
  return S_OK;
}

// Waits until a server of the class runs (is_running; an inotify watch on the endpoint directories, set up by
// the caller before the server could have published, wakes the wait when one of them changes), the server
// ends (pid_fd readable), or the time is up. A server that ends after the class's link appeared published it
// and ended since (other clients used it and it went idle while this one was not yet scheduled): S_FALSE, for
// the caller to look again and start another, where one that never published is CO_E_SERVER_EXEC_FAILURE. The class may be published by another account (a service started
// by the service manager runs as its own), whose endpoint directory may appear only now: the wait looks again
// at least every kLookAgainMs.
constexpr uint64_t kLookAgainMs = 200;

HRESULT WaitForPublication(int watch_fd, int pid_fd, REFCLSID clsid, bool (*is_running)(REFCLSID),
                           uint64_t deadline) {
  const std::string link_name = GuidText(clsid);
  bool published = false;  // the class's link was made in a watched directory during the wait
  for (;;) {
    if (is_running(clsid)) return S_OK;
    const uint64_t now = qz::MonotonicNanos();
    if (now >= deadline) return CO_E_SERVER_EXEC_FAILURE;
    const uint64_t left = std::min<uint64_t>((deadline - now + 999999) / 1000000, kLookAgainMs);
    pollfd fds[2] = {{watch_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
    int ready = poll(fds, pid_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return CO_E_SERVER_EXEC_FAILURE;
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char events[4096];
      for (ssize_t got; (got = read(watch_fd, events, sizeof(events))) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && link_name == event->name) published = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
    if (pid_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {  // the server ended
      if (is_running(clsid)) return S_OK;
      return published ? S_FALSE : CO_E_SERVER_EXEC_FAILURE;
    }
  }
}

// Watches the shared endpoint directory (for account directories made later) and every account's endpoint
// directory a look-up reads, this process's own among them (none when own is empty).
bool WatchEndpointDirectories(int watch_fd, const std::string& own) {
  constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO;
  if (!own.empty() && inotify_add_watch(watch_fd, own.c_str(), kEvents) < 0) return false;
  (void)inotify_add_watch(watch_fd, EndpointDirectory().c_str(), kEvents);
  for (const std::string& dir : qz::LookUpDirectories(EndpointDirectory())) {
    if (dir != own) (void)inotify_add_watch(watch_fd, dir.c_str(), kEvents);
  }
  return true;
}

// Whether this process's account serves the classes of the site's services: root and the site's service
// account. The service manager runs a service as its account and restarts it when it ends; a client of
// another account (halvora's, a member's) waits for that server instead of starting one of its own.
bool ServesSiteServices() {
  const uid_t self = geteuid();
  if (self == 0) return true;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> text(16384);
  return getpwnam_r(Settings::Get().service_account.c_str(), &entry, text.data(), text.size(), &found) == 0 && found &&
         found->pw_uid == self;
}

// The server this account's clients last started for the class and that has not published it yet, as the
// start lock file records it (a server that published clears it): a pidfd while that process still runs the
// program, else -1.
int LastStartedServer(int lock_fd, const std::string& program) {
  char text[32] = {};
  const ssize_t n = pread(lock_fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return -1;
  const long pid = std::strtol(text, nullptr, 10);
  if (pid <= 0) return -1;
  const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pid_fd < 0) return -1;
  // The pid may have gone to another process since: it counts only while it runs the class's program.
  char exe[4096];
  const ssize_t len = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof(exe) - 1);
  if (len <= 0 || std::string(exe, static_cast<size_t>(len)) != program) {
    close(pid_fd);
    return -1;
  }
  return pid_fd;
}

}  // namespace

void NoteServerPublished(REFCLSID clsid) {
  std::string dir;
  if (FAILED(EnsureEndpointDirectory(&dir))) return;
  qz::UniqueFd record(qz::OpenSharedFile(dir + "/." + GuidText(clsid) + ".start", false, 0600));
  if (record.Get() < 0) return;
  // The start lock this process was started holding, when it is this class's: from now on the clients find
  // the class published, and once this server withdraws the next one may start another.
  const int inherited = g_inherited_start_lock.load();
  struct stat held {}, named {};
  if (inherited >= 0 && fstat(inherited, &held) == 0 && fstat(record.Get(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    int expected = inherited;
    if (g_inherited_start_lock.compare_exchange_strong(expected, -1)) close(inherited);
  }
  char text[32] = {};
  if (pread(record.Get(), text, sizeof(text) - 1, 0) <= 0) return;
  if (std::strtol(text, nullptr, 10) == static_cast<long>(getpid())) (void)!ftruncate(record.Get(), 0);
}

void SetServiceStarter(ServiceStarter starter) { g_service_starter.store(starter); }

HRESULT ParseServerCommandLine(std::u16string_view command_line, std::vector<std::string>* argv) {
  argv->clear();
  std::string text = qz::ToUtf8(command_line);
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size() && (quoted || !blank(text[i])); ++i) {
      if (text[i] == '"') {
        quoted = !quoted;
      } else {
        word += text[i];
      }
    }
    argv->push_back(std::move(word));
  }
  if (argv->empty() || argv->front().empty() || argv->front()[0] != '/') return CO_E_APPNOTFOUND;
  return S_OK;
}

uint64_t StartDeadline() {
  return qz::MonotonicNanos() + uint64_t{Settings::Get().server_start_timeout_ms} * 1000000;
}

HRESULT StartServer(REFCLSID clsid, bool (*is_running)(REFCLSID clsid), uint64_t deadline) {
  ServerRegistration reg;
  HRESULT hr = ReadRegistration(clsid, &reg);
  if (FAILED(hr)) return hr;
  const std::string link_name = GuidText(clsid);
  const bool service_starts = !reg.local_service.empty() && g_service_starter.load() != nullptr;
  if (!reg.local_service.empty() && !service_starts && !ServesSiteServices()) {
    // A site service's class, served by the service's account: wait for it (the service manager restarts a
    // service that ended) rather than start a server of this account beside it.
    qz::UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.Get() < 0 || !WatchEndpointDirectories(watch.Get(), {})) return CO_E_SERVER_EXEC_FAILURE;
    return WaitForPublication(watch.Get(), -1, clsid, is_running, deadline);
  }
  std::string dir;
  hr = EnsureEndpointDirectory(&dir);
  if (FAILED(hr)) return hr;

  qz::UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.Get() < 0 || !WatchEndpointDirectories(watch.Get(), dir)) return CO_E_SERVER_EXEC_FAILURE;
  // In this account's own directory and readable by it alone: no other account can make it, hold it or leave
  // it behind (the group's members may enter the directory, to reach the servers' sockets).
  qz::UniqueFd start_lock(qz::OpenSharedFile(dir + "/." + link_name + ".start", true, 0600));
  if (start_lock.Get() < 0) return CO_E_SERVER_EXEC_FAILURE;
  // One client of the account starts the server at a time, and holds the lock until the server published or
  // ended. The others wait for the publication or for the lock, whichever comes first, and one that gets the
  // lock looks again before it starts anything.
  for (;;) {
    if (is_running(clsid)) return S_OK;
    if (flock(start_lock.Get(), LOCK_EX | LOCK_NB) == 0) break;
    const uint64_t now = qz::MonotonicNanos();
    if (now >= deadline) return CO_E_SERVER_EXEC_FAILURE;
    pollfd fd{watch.Get(), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::min<uint64_t>((deadline - now + 999999) / 1000000, 50))) > 0) {
      alignas(inotify_event) char events[4096];
      while (read(watch.Get(), events, sizeof(events)) > 0) {
      }
    }
  }
  if (is_running(clsid)) return S_OK;  // published while this client waited for the lock

  if (service_starts) {
    hr = g_service_starter.load()(reg.local_service);
    if (FAILED(hr)) return hr;
    return WaitForPublication(watch.Get(), -1, clsid, is_running, deadline);
  }
  if (reg.command_line.empty()) return CO_E_SERVER_EXEC_FAILURE;  // a service, and no service manager here
  std::vector<std::string> argv;
  hr = ParseServerCommandLine(reg.command_line, &argv);
  if (FAILED(hr)) return hr;
  std::string program;
  if (!qz::IsAllowedProgram(argv[0], &program)) {
    if (program.empty()) return CO_E_SERVER_EXEC_FAILURE;  // no such program
    std::fprintf(stderr, "rpc: class %s names the program %s, which is outside the allowed program directories "
                         "(the platform's own and QZ_PROGRAM_PATH); it is not started\n",
                 link_name.c_str(), program.c_str());
    return E_ACCESSDENIED;
  }
  // A server started before for this account that still runs and has not published yet (its client gave up
  // waiting, or died) is waited for, not joined by a second one.
  qz::UniqueFd earlier(LastStartedServer(start_lock.Get(), program));
  if (earlier.Get() >= 0) {
    hr = WaitForPublication(watch.Get(), earlier.Get(), clsid, is_running, deadline);
    if (hr == S_OK || hr == S_FALSE || qz::MonotonicNanos() >= deadline) return hr;
  }
  argv[0] = program;
  argv.push_back("-Embedding");  // tells the program it was started to serve an activation
  pid_t pid = 0;
  hr = SpawnDetached(argv, start_lock.Get(), &pid);
  if (FAILED(hr)) return hr;
  // The server holds the lock now. This client lets go of its own descriptor of it, so that no process it
  // forks from here on (a thread's child that never runs a program) holds the lock past the server's start.
  start_lock.Close();
  // A server that is gone before it could be watched (its program could not be run, or it ended at once) is
  // not waited for.
  qz::UniqueFd pid_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (pid_fd.Get() < 0 && errno == ESRCH) return is_running(clsid) ? S_OK : CO_E_SERVER_EXEC_FAILURE;
  return WaitForPublication(watch.Get(), pid_fd.Get(), clsid, is_running, deadline);
}

}  // namespace qz::rpc
