// A second process for the kernel tests. Commands:
//   set <name>                         opens the named event and sets it; exit 0, or 2 when it cannot open it
//   wait <name> <ready-name> <ms>      opens the named event, sets the named event <ready-name> (so the test
//                                      knows it is about to wait), waits; exit 0 when signalled, 1 on time-out,
//                                      6 when the wait failed
//   make-wait <name> <ready-name> <ms> creates the auto-reset event <name> (exit 4 when it existed already), sets
//                                      <ready-name>, waits; exit 0 when signalled, 1 on time-out
//   make <name> <ready-name>           creates the auto-reset event <name> unsignalled (exit 4 when it existed
//                                      already), sets <ready-name>, then waits for ever (the test ends it)
//   make-set <name>                    creates the auto-reset event <name> and sets it; exit 4 when it existed
//                                      already, 0 when it made it, 2 when it could do neither
//   race <name> <go> <armed> <created> opens the named event <go>, sets <armed>, waits for <go>, creates the
//                                      manual-reset event <name>, sets <created> and waits on <name> up to 20 s;
//                                      exit 0 when it made it and was woken, 4 when it existed and was woken,
//                                      1 when nothing woke it
//   first <name> <armed> <go>          makes the file <armed>, waits (not sleeping, up to 20 s) for the file <go>
//                                      to appear, then creates the manual-reset event <name>; exit 0 when it
//                                      did, 2 (writing the error) when that failed, 1 when <go> did not come
//   churn <name> <count>               creates and closes the manual-reset event <name> <count> times; exits with
//                                      how many of them made it (not more than 100), 101 when one failed
//   hold <name> <ready-name>           creates the named manual-reset event <name> signalled, sets
//                                      <ready-name>, then waits for ever (the test ends it)
//   change <set|reset|pulse> <name>    opens the named event and changes it; exit 0, 2 when it cannot open
//                                      it, 3 when the change failed
//   take-each <auto|manual> <name> <ready> <ack> <count>
//                                      creates the event <name> of that kind unsignalled, opens the event <ack>,
//                                      sets <ready>, then <count> times: looks at <name> without sleeping until
//                                      it takes it (a manual-reset one it then resets itself) and sets <ack>;
//                                      exit 0, 1 when one set did not come within 10 s, 2 when it cannot open
//   set-each <name> <ack> <count>      opens both events, then <count> times: sets <name> and waits for <ack>;
//                                      exit 0, 1 when an acknowledgement did not come within 10 s, 2 as above
//   reset-pulse <name> <ready>         opens the named event, then resets and pulses it over and over, setting
//                                      <ready> after the first round (the test ends it)
//   mapping <name>                     opens the named event and writes the access of its file's mapping as
//                                      /proc/self/maps shows it ("rw-s", or nothing when it maps no file: an
//                                      operator's handle of a site's name); exit 2 when it cannot open it
//   truncate <path>                    truncates the file to nothing; exit 0, or 1 when that is refused
//   lock <path> <ready-name>           opens the file for writing, or else for reading, and takes every lock that
//                                      open allows on all of it (exclusive ones when writing, shared ones
//                                      otherwise; open-file and process locks), sets <ready-name>, then waits
//                                      for ever; exit 5 when it can take none
//   plant <directory>                  tries to make a file in the directory and to remove or rename each of its
//                                      ".events-" sockets; exit 0 when all of that was refused, 1 otherwise
//   ask <directory> <key> <op>         sends one request of that op number for the event file <key> to every
//                                      listener of the directory (with the file's device and inode when it is
//                                      there to see, else none); exit with the status of the last answer, 10
//                                      without one
//   flood <directory> <count>          sends <count> requests to each listener of the directory as fast as it
//                                      may, each carrying three descriptors besides the socket to answer on
//                                      (a set of a name nobody holds, or a datagram of no request's form), and
//                                      reads no answer; exit 0
//   sleep                              sleeps for ever (the test ends it)
//   exit <code>                        exits with that code
//   run <program> [<arg>...]           writes its own capability lines of /proc/self/status as "before
//                                      <line>", starts the program with SpawnProcess and waits for it, writes
//                                      the lines again as "after <line>"; exits with the program's exit code
// QZ_TEST_SITE_ACCOUNTS (uids besides root, separated by commas), QZ_TEST_SITE_GROUP and
// QZ_TEST_SITE_ACCOUNT_GROUP (gids) stand for the site's settings, which this program does not read.
#include "base/statefiles.h"
#include "base/utf.h"
#include "kernel/kernel.h"
#include "testing/siteaccounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

HANDLE OpenNamed(const char* name) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(name).c_str()); }

void SetNamed(const char* name) {
  HANDLE h = OpenNamed(name);
  if (!h) std::exit(3);
  SetEvent(h);
  CloseHandle(h);
}

// This process's "Cap..." lines of /proc/self/status, each after `label` and a blank, on standard output.
void WriteCapabilities(const char* label) {
  std::ifstream status("/proc/self/status");
  std::string out;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Cap", 0) == 0) out += std::string(label) + " " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);  // before the program's own lines
}

// The request of eventrequests.h for the file <key>, field by field.
std::string Request(uint16_t op, const struct stat& st, const std::string& key) {
  std::string out;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0x52455A51, 4);
  put(1, 2);
  put(op, 2);
  put(st.st_dev, 8);
  put(st.st_ino, 8);
  put(0, 4);
  put(0, 4);
  put(0, 1);
  put(key.size(), 2);
  return out + key;
}

int Ask(const std::string& dir, const std::string& key, uint16_t op) {
  struct stat st {};
  if (stat((dir + "/" + key).c_str(), &st) != 0) st = {};
  const std::string wire = Request(op, st, key);
  int status = 10;
  DIR* d = opendir(dir.c_str());
  if (!d) return 12;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, ".events-", 8) != 0) continue;
    const std::string path = dir + "/" + e->d_name;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (path.size() >= sizeof to.sun_path) return 13;
    std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
    // The answer comes back on one end of a pair whose other end goes with the request.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 14;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    iovec iov{const_cast<char*>(wire.data()), wire.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
    const bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 && sendmsg(fd, &msg, 0) > 0;
    close(pair[1]);
    close(fd);
    if (sent) {
      pollfd p{pair[0], POLLIN, 0};
      unsigned char answer[16];
      if (poll(&p, 1, 5000) == 1 && recv(pair[0], answer, sizeof answer, 0) == 16) status = answer[4] | (answer[5] << 8);
    }
    close(pair[0]);
  }
  closedir(d);
  return status;
}

int Flood(const std::string& dir, int count) {
  struct stat st {};
  const std::string set = Request(2, st, "event-nobody_holds_this");
  const std::string junk(40, 'x');
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 14;
  DIR* d = opendir(dir.c_str());
  if (!d) return 12;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, ".events-", 8) != 0) continue;
    const std::string path = dir + "/" + e->d_name;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (path.size() >= sizeof to.sun_path) return 13;
    std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) continue;
    for (int i = 0; i < count; ++i) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 14;
      const std::string& wire = i % 2 ? junk : set;
      iovec iov{const_cast<char*>(wire.data()), wire.size()};
      const int passed[] = {pair[1], pipe_fds[0], pipe_fds[1], pipe_fds[0]};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof passed);
      std::memcpy(CMSG_DATA(c), passed, sizeof passed);
      (void)sendmsg(fd, &msg, MSG_NOSIGNAL);  // a full queue drops it
      close(pair[0]);
      close(pair[1]);
    }
    close(fd);
  }
  closedir(d);
  return 0;
}

int Lock(const std::string& path, const char* ready) {
  bool writing = true;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    writing = false;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return 5;
  struct flock fl {};
  fl.l_type = writing ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  const bool ofd = fcntl(fd, F_OFD_SETLK, &fl) == 0;
  // A process lock on a second descriptor of the same file (an open-file lock of the first would conflict).
  const int second = open(path.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  const bool process = second >= 0 && fcntl(second, F_SETLK, &fl) == 0;
  if (!ofd && !process) return 5;
  SetNamed(ready);
  for (;;) pause();
}

int Plant(const std::string& dir) {
  int done = 0;
  const int fd = open((dir + "/planted").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    ++done;
  }
  done += mkdir((dir + "/.events-1").c_str(), 0777) == 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, ".events-", 8) != 0) continue;
      const std::string path = dir + "/" + e->d_name;
      done += rename(path.c_str(), (path + "-moved").c_str()) == 0;
      done += unlink(path.c_str()) == 0;
    }
    closedir(d);
  }
  return done == 0 ? 0 : 1;
}

int Race(const char* name, const char* go, const char* armed, const char* created) {
  HANDLE g = OpenNamed(go);
  if (!g) return 2;
  SetNamed(armed);
  if (WaitForSingleObject(g, 20000) != WAIT_OBJECT_0) return 1;
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16(name).c_str());
  if (!h) return 2;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  SetNamed(created);
  const DWORD r = WaitForSingleObject(h, 20000);
  CloseHandle(h);
  CloseHandle(g);
  if (r != WAIT_OBJECT_0) return 1;
  return existed ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the test that started it, even when the test fails before ending it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 70;
  if (argc < 2) return 64;
  const std::string command = argv[1];
  qz::testing::InstallSiteAccountsOfTest();
  if (command == "set" && argc == 3) {
    HANDLE h = OpenNamed(argv[2]);
    if (!h) return 2;
    SetEvent(h);
    CloseHandle(h);
    return 0;
  }
  if (command == "wait" && argc == 5) {
    HANDLE h = OpenNamed(argv[2]);
    if (!h) return 2;
    SetNamed(argv[3]);
    const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
    CloseHandle(h);
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_FAILED ? 6 : 1;
  }
  if (command == "make" && argc == 4) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, qz::ToUtf16(argv[2]).c_str());
    if (!h) return 2;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 4;
    SetNamed(argv[3]);
    for (;;) Sleep(INFINITE);
  }
  if (command == "make-set" && argc == 3) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, qz::ToUtf16(argv[2]).c_str());
    if (!h) return 2;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!SetEvent(h)) return 2;
    CloseHandle(h);
    return existed ? 4 : 0;
  }
  if (command == "churn" && argc == 4) {
    int made = 0;
    for (int i = std::atoi(argv[3]); i > 0; --i) {
      HANDLE h = CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16(argv[2]).c_str());
      if (!h) return 101;
      made += GetLastError() != ERROR_ALREADY_EXISTS;
      CloseHandle(h);
    }
    return made > 100 ? 100 : made;
  }
  if (command == "first" && argc == 5) {
    const int armed = open(argv[3], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (armed < 0) return 2;
    close(armed);
    // Spun on, so that the two processes of a race start as close together as may be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(argv[4], F_OK) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return 1;
    }
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16(argv[2]).c_str());
    if (!h) {
      std::printf("%u\n", static_cast<unsigned>(GetLastError()));
      return 2;
    }
    CloseHandle(h);
    return 0;
  }
  if (command == "race" && argc == 6) return Race(argv[2], argv[3], argv[4], argv[5]);
  if (command == "make-wait" && argc == 5) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, qz::ToUtf16(argv[2]).c_str());
    if (!h) return 2;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 4;
    SetNamed(argv[3]);
    const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
    CloseHandle(h);
    return r == WAIT_OBJECT_0 ? 0 : 1;
  }
  if (command == "hold" && argc == 4) {
    HANDLE h = CreateEventW(nullptr, TRUE, TRUE, qz::ToUtf16(argv[2]).c_str());
    if (!h) return 2;
    SetNamed(argv[3]);
    for (;;) Sleep(INFINITE);
  }
  if (command == "change" && argc == 4) {
    HANDLE h = OpenNamed(argv[3]);
    if (!h) return 2;
    const std::string op = argv[2];
    const BOOL ok = op == "set" ? SetEvent(h) : op == "reset" ? ResetEvent(h) : op == "pulse" ? PulseEvent(h) : FALSE;
    CloseHandle(h);
    return ok ? 0 : 3;
  }
  if (command == "take-each" && argc == 7) {
    const BOOL manual = std::strcmp(argv[2], "manual") == 0;
    HANDLE h = CreateEventW(nullptr, manual, FALSE, qz::ToUtf16(argv[3]).c_str());
    HANDLE ack = OpenNamed(argv[5]);
    if (!h || !ack) return 2;
    SetNamed(argv[4]);
    for (int i = std::atoi(argv[6]); i > 0; --i) {
      // Only a set is taken this way: a look that does not sleep is released by no pulse.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
        if (std::chrono::steady_clock::now() > deadline) return 1;
        Sleep(1);
      }
      if (manual) ResetEvent(h);
      SetEvent(ack);
    }
    return 0;
  }
  if (command == "set-each" && argc == 5) {
    HANDLE h = OpenNamed(argv[2]);
    HANDLE ack = OpenNamed(argv[3]);
    if (!h || !ack) return 2;
    for (int i = std::atoi(argv[4]); i > 0; --i) {
      if (!SetEvent(h)) return 2;
      if (WaitForSingleObject(ack, 10000) != WAIT_OBJECT_0) return 1;
    }
    return 0;
  }
  if (command == "reset-pulse" && argc == 4) {
    HANDLE h = OpenNamed(argv[2]);
    if (!h) return 2;
    ResetEvent(h);
    PulseEvent(h);
    SetNamed(argv[3]);
    for (;;) {
      ResetEvent(h);
      PulseEvent(h);
    }
  }
  if (command == "mapping" && argc == 3) {
    HANDLE h = OpenNamed(argv[2]);
    if (!h) return 2;
    // The event's file is the only mapped file whose name begins "event-" and ends in the name.
    std::ifstream maps("/proc/self/maps");
    std::string access;
    for (std::string line; std::getline(maps, line);) {
      const std::string tail = std::string("/event-") + argv[2];
      if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        access = line.substr(line.find(' ') + 1, 4);
    }
    std::printf("%s\n", access.c_str());
    CloseHandle(h);
    return 0;
  }
  if (command == "truncate" && argc == 3) return truncate(argv[2], 0) == 0 ? 0 : 1;
  if (command == "lock" && argc == 4) return Lock(argv[2], argv[3]);
  if (command == "plant" && argc == 3) return Plant(argv[2]);
  if (command == "flood" && argc == 4) return Flood(argv[2], std::atoi(argv[3]));
  if (command == "ask" && argc == 5) return Ask(argv[2], argv[3], static_cast<uint16_t>(std::atoi(argv[4])));
  if (command == "sleep" && argc == 2) {
    for (;;) Sleep(INFINITE);
  }
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "run" && argc >= 3) {
    WriteCapabilities("before");
    HANDLE process = qz::SpawnProcess(std::vector<std::string>(argv + 2, argv + argc));
    if (!process) return 65;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    WriteCapabilities("after");
    return static_cast<int>(code);
  }
  return 64;
}
