// The service manager layer (see services/services.h).
#include "services/services.h"

#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace qz::services {
namespace {

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

HRESULT NoSuchService() { return HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST); }

// The record's key: HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>.
std::u16string ServiceKeyPath(std::u16string_view name) {
  return std::u16string(kServicesKey) + u"\\" + std::u16string(name);
}

std::string StateDirectory() { return qz::StateDirectory() + "/services"; }

std::string PidFilePath(std::u16string_view name) { return StateDirectory() + "/" + qz::ToUtf8(name) + ".pid"; }

// The start time of a process (field 22 of /proc/<pid>/stat, clock ticks since boot); 0 when it is gone.
unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold blanks: count fields after its last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool IsZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Runs program with args (args[0] first) detached: in a session of its own, nobody's child (the middle
// process exits at once), standard input and output on /dev/null, with this process's environment without
// the loader's variables plus `extra`. S_OK once the program runs; ERROR_FILE_NOT_FOUND when it cannot be
// executed, E_FAIL when no process could be made.
HRESULT SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra) {
  // Everything the children use is prepared before fork: only async-signal-safe calls run between fork and
  // exec.
  std::vector<std::string> env_text = qz::ProgramEnvironment(extra);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return E_FAIL;
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    close(null_fd);
    return E_FAIL;
  }
  pid_t middle = fork();
  if (middle < 0) {
    close(null_fd);
    close(status[0]);
    close(status[1]);
    return E_FAIL;
  }
  if (middle == 0) {
    // The program is nobody's child here: the middle process exits at once and the system reaps it later.
    setsid();
    if (fork() == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      execve(program.c_str(), argv.data(), envp.data());
      int err = errno;
      (void)!write(status[1], &err, sizeof err);
      _exit(127);
    }
    _exit(0);
  }
  close(null_fd);
  close(status[1]);
  int wstatus = 0;
  while (waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(status[0]);
  return got == static_cast<ssize_t>(sizeof err) ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

// The directory that holds this library, resolved ("" when it cannot be told).
std::string LibraryDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&SpawnDetached), &info) || !info.dli_fname) return {};
  char buf[PATH_MAX];
  if (!realpath(info.dli_fname, buf)) return {};
  std::string self = buf;
  return self.substr(0, self.rfind('/'));
}

// The helper to run: the recording helper a test names, or the layer's own beside the library.
HRESULT HelperProgram(std::string* program) {
  if (const char* named = std::getenv(kServiceHelperVariable); named && *named) {
    std::string resolved;
    if (!qz::IsAllowedProgram(named, &resolved)) return E_ACCESSDENIED;
    *program = resolved;
    return S_OK;
  }
  const std::string dir = LibraryDirectory();
  if (dir.empty()) return E_FAIL;
  *program = dir + "/" + kServiceHelperProgram;
  return access(program->c_str(), X_OK) == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT RunHelper(const std::vector<std::string>& args) {
  std::string program;
  HRESULT hr = HelperProgram(&program);
  if (FAILED(hr)) return hr;
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  hr = SpawnDetached(program, all, {});
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? E_FAIL : hr;
}

HRESULT RunHelperFor(const char* verb, std::u16string_view name, DWORD delay_ms) {
  if (!IsValidServiceName(name)) return E_INVALIDARG;
  if (!IsServiceRecorded(name)) return NoSuchService();
  return RunHelper({verb, qz::ToUtf8(name), std::to_string(delay_ms)});
}

}  // namespace

bool IsValidServiceName(std::u16string_view name) {
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                    c == u'_' || c == u'-';
    if (!ok) return false;
  }
  return true;
}

HRESULT RecordService(const ServiceConfig& config) {
  if (!IsValidServiceName(config.name) || config.program.empty() || config.program[0] != u'/' ||
      config.program.find(u'"') != std::u16string::npos)
    return E_INVALIDARG;
  RemoveServiceRecord(config.name);
  ScopedRegKey key;
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, ServiceKeyPath(config.name).c_str(), KEY_ALL_ACCESS);
  if (rc == ERROR_SUCCESS) rc = RegWriteString(key.Get(), u"DisplayName", config.display_name);
  if (rc == ERROR_SUCCESS) rc = RegWriteString(key.Get(), u"ImagePath", u"\"" + config.program + u"\"");
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"Type", kServiceWin32OwnProcess);
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"Start", config.start_type);
  if (rc == ERROR_SUCCESS) rc = RegWriteDword(key.Get(), u"ErrorControl", kServiceErrorNormal);
  if (rc == ERROR_SUCCESS) rc = RegWriteString(key.Get(), u"ObjectName", config.account);
  if (rc == ERROR_SUCCESS) rc = RegWriteString(key.Get(), u"UnitFile", config.unit_file);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

bool IsServiceRecorded(std::u16string_view name) {
  if (!IsValidServiceName(name)) return false;
  ScopedRegKey key;
  return key.OpenForRead(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str()) == ERROR_SUCCESS;
}

HRESULT ReadServiceRecord(std::u16string_view name, ServiceConfig* config) {
  if (!IsValidServiceName(name) || !config) return E_INVALIDARG;
  ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str()) != ERROR_SUCCESS) return NoSuchService();
  ServiceConfig c;
  c.name = name;
  std::u16string image;
  RegReadString(key.Get(), u"DisplayName", &c.display_name);
  RegReadString(key.Get(), u"ImagePath", &image);
  if (image.size() >= 2 && image.front() == u'"' && image.back() == u'"') image = image.substr(1, image.size() - 2);
  c.program = image;
  RegReadString(key.Get(), u"ObjectName", &c.account);
  RegReadDword(key.Get(), u"Start", &c.start_type);
  RegReadString(key.Get(), u"UnitFile", &c.unit_file);
  *config = std::move(c);
  return S_OK;
}

HRESULT RemoveServiceRecord(std::u16string_view name) {
  if (!IsValidServiceName(name)) return E_INVALIDARG;
  ScopedRegKey services;
  if (services.Open(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return S_OK;
  std::u16string sub(name);
  LONG rc = RegDeleteTreeW(services.Get(), sub.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

namespace {

bool IsPlainUserName(std::u16string_view account) {
  if (account.empty() || account.size() > 32 || account[0] == u'-') return false;
  for (char16_t c : account) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                    c == u'_' || c == u'-';
    if (!ok) return false;
  }
  return true;
}

// The drop-in that carries the account of a unit the site did not write (the one `systemctl edit` opens).
constexpr char kAccountDropIn[] = "override.conf";

// The unit text with the [Service] section's User= line naming `user` (replaced, or added at the section's end;
// an empty text gains the section).
std::string UnitWithUser(const std::string& text, const std::string& user) {
  std::istringstream in(text);
  std::string out, section;
  bool placed = false;
  auto close_section = [&] {
    if (section == "[Service]" && !placed) {
      out += "User=" + user + "\n";
      placed = true;
    }
  };
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      // A blank line before the next section stays where it was: the new line goes above it.
      std::string blank;
      while (!out.empty() && out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) {
        out.pop_back();
        blank += "\n";
      }
      close_section();
      out += blank;
      section = line;
    } else if (section == "[Service]" && line.rfind("User=", 0) == 0) {
      if (placed) continue;
      line = "User=" + user;
      placed = true;
    }
    out += line + "\n";
  }
  close_section();
  if (!placed) out += std::string(out.empty() ? "" : "\n") + "[Service]\nUser=" + user + "\n";
  return out;
}

// Rewrites the User= line of the unit file `leaf` in the open directory `dir`: read, rewritten beside it and
// renamed over it, never through a symbolic link. A missing file is ERROR_FILE_NOT_FOUND, or, with `create`,
// made (0644) with only that line in its [Service] section.
HRESULT RewriteUnitUser(int dir, const std::string& leaf, const std::string& user, bool create) {
  struct stat st{};
  std::string text;
  int fd = openat(dir, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && !(errno == ENOENT && create))
    return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    const bool read_all = n == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!read_all) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
  } else {
    st.st_mode = 0644;
  }
  const std::string unit = UnitWithUser(text, user);
  const std::string staged = leaf + ".new";
  unlinkat(dir, staged.c_str(), 0);
  fd = openat(dir, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  (void)fchmod(fd, st.st_mode & 07777);
  const bool written = write(fd, unit.data(), unit.size()) == static_cast<ssize_t>(unit.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || renameat(dir, staged.c_str(), dir, leaf.c_str()) != 0) {
    unlinkat(dir, staged.c_str(), 0);
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  return S_OK;
}

HRESULT FromOpenError(int error) {
  return HRESULT_FROM_WIN32(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
}

// The account's line in the unit a record names: the unit itself when the site wrote it into `unit_dir`, its
// drop-in there otherwise (see services.h).
HRESULT WriteUnitUser(const std::string& unit_file, const std::string& unit_dir, const std::string& user) {
  const size_t slash = unit_file.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : unit_file.substr(0, slash == 0 ? 1 : slash);
  const std::string leaf = unit_file.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!IsValidServiceName(qz::ToUtf16(leaf))) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const bool own = parent == unit_dir;
  // The directory named is taken as it is; what is written in it never goes through a link.
  const int dir = open((own ? parent : unit_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return FromOpenError(errno);
  if (own) {
    const HRESULT hr = RewriteUnitUser(dir, leaf, user, false);
    close(dir);
    return hr;
  }
  const std::string drop_ins = leaf + ".d";
  if (mkdirat(dir, drop_ins.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    close(dir);
    return FromOpenError(error);
  }
  const int drop_in_dir = openat(dir, drop_ins.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  close(dir);
  if (drop_in_dir < 0) return FromOpenError(error);
  const HRESULT hr = RewriteUnitUser(drop_in_dir, kAccountDropIn, user, true);
  close(drop_in_dir);
  return hr;
}

}  // namespace

HRESULT ChangeServiceAccount(std::u16string_view name, std::u16string_view account, std::string_view unit_dir) {
  std::string site_units(unit_dir);
  while (site_units.size() > 1 && site_units.back() == '/') site_units.pop_back();
  if (!IsValidServiceName(name) || !IsPlainUserName(account) || site_units.empty() || site_units[0] != '/')
    return E_INVALIDARG;
  ServiceConfig config;
  HRESULT hr = ReadServiceRecord(name, &config);
  if (FAILED(hr)) return hr;
  if (!config.unit_file.empty()) {
    hr = WriteUnitUser(qz::ToUtf8(config.unit_file), site_units, qz::ToUtf8(account));
    if (FAILED(hr)) return hr;
  }
  ScopedRegKey key;
  LONG rc = key.Open(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), KEY_ALL_ACCESS);
  if (rc == ERROR_SUCCESS) rc = RegWriteString(key.Get(), u"ObjectName", std::u16string(account));
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  // systemd reads units and drop-ins again only when told; without it (the helper cannot run) the change
  // holds from its next reload.
  if (!config.unit_file.empty()) (void)RunHelper({"reload"});
  return S_OK;
}

HRESULT ReportServiceState(std::u16string_view name, ServiceState state) {
  if (!IsValidServiceName(name)) return E_INVALIDARG;
  const std::string path = PidFilePath(name);
  if (state == ServiceState::kStopped) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return S_OK;
  }
  const std::string dir = StateDirectory();
  if (qz::MakeDirectories(dir, 0770) != 0) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  const pid_t pid = getpid();
  const std::string line = std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + " " +
                           std::to_string(static_cast<DWORD>(state)) + "\n";
  // Written beside the file and renamed over it, so a reader never sees half a line.
  const std::string temp = path + ".tmp." + std::to_string(pid);
  // A new file: whatever was planted under the name is removed first, never written through.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  (void)fchmod(fd, 0660);  // whatever the umask
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  return S_OK;
}

HRESULT QueryServiceState(std::u16string_view name, ServiceState* state, pid_t* pid) {
  if (!IsValidServiceName(name) || !state) return E_INVALIDARG;
  *state = ServiceState::kStopped;
  if (pid) *pid = 0;
  std::ifstream in(PidFilePath(name));
  long long recorded_pid = 0;
  unsigned long long start_time = 0;
  DWORD recorded_state = 0;
  if (!(in >> recorded_pid >> start_time >> recorded_state) || recorded_pid <= 0) return S_OK;
  const pid_t p = static_cast<pid_t>(recorded_pid);
  if (ProcessStartTime(p) != start_time || IsZombie(p)) return S_OK;  // gone, or its pid reused
  if (recorded_state < 1 || recorded_state > 4) return S_OK;
  *state = static_cast<ServiceState>(recorded_state);
  if (pid) *pid = p;
  return S_OK;
}

HRESULT StartService(std::u16string_view name) {
  ServiceConfig config;
  HRESULT hr = ReadServiceRecord(name, &config);
  if (FAILED(hr)) return hr;
  if (config.start_type == 4) return HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED);
  ServiceState state = ServiceState::kStopped;
  QueryServiceState(name, &state, nullptr);
  if (state != ServiceState::kStopped) return S_OK;
  if (config.program.empty() || config.program[0] != u'/') return E_FAIL;
  // Only a program of the allowed program directories, by its resolved path (see registry/classes.h).
  std::string program;
  if (!qz::IsAllowedProgram(qz::ToUtf8(config.program), &program))
    return program.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_ACCESSDENIED;

  return SpawnDetached(program, {program}, {std::string(kServiceNameVariable) + "=" + qz::ToUtf8(name)});
}

HRESULT StopService(std::u16string_view name) {
  ServiceState state = ServiceState::kStopped;
  pid_t pid = 0;
  HRESULT hr = QueryServiceState(name, &state, &pid);
  if (FAILED(hr)) return hr;
  if (state == ServiceState::kStopped || pid <= 0) return S_FALSE;
  if (kill(pid, SIGTERM) != 0) return errno == ESRCH ? S_FALSE : E_ACCESSDENIED;
  return S_OK;
}

HRESULT RestartService(std::u16string_view name, DWORD delay_ms) { return RunHelperFor("restart", name, delay_ms); }

HRESULT StartServiceAfter(std::u16string_view name, DWORD delay_ms) { return RunHelperFor("start", name, delay_ms); }

HRESULT RequestReboot(DWORD delay_ms) { return RunHelper({"reboot", std::to_string(delay_ms)}); }

std::u16string SupervisedServiceName() {
  const char* value = std::getenv(kServiceNameVariable);
  return value ? qz::ToUtf16(value) : std::u16string();
}

}  // namespace qz::services
