// The service host frame (see qzservicehost/servicehost.h).
#include "qzservicehost/servicehost.h"

#include "base/asciicase.h"
#include "base/capabilities.h"
#include "base/paths.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/classinfo.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "eventlog/eventlog.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"
#include "rpc/rpc.h"
#include "services/services.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace qz::servicehost {
namespace {

constexpr size_t kMaxMessageChars = 255;
constexpr size_t kMaxFailureChars = 2048;  // a failed run's steps with their parameters
using qz::services::ServiceState;

HRESULT FromRegistry(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// Text as systemd reads it inside a double-quoted word: backslashes doubled, specifiers and variables kept
// literal. Control characters and double quotes cannot be carried.
bool QuoteForUnit(std::string_view text, std::string* out) {
  std::string q = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') return false;
    if (c == '\\') q += "\\\\";
    else if (c == '%') q += "%%";
    else if (c == '$') q += "$$";
    else q += c;
  }
  *out = q + "\"";
  return true;
}

// Tells systemd (when it supervises this process with Type=notify) about a state change.
void NotifySupervisor(const char* message) {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  if (!socket_path || !*socket_path) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(socket_path);
  if (len >= sizeof(addr.sun_path)) return;
  std::memcpy(addr.sun_path, socket_path, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  close(fd);
}

// The registry's reason for a failed call, with the store's own reason when the store itself failed.
std::string RegistryFailure(const std::string& what, LONG rc) {
  std::string text = what + ": " + qz::RegistryErrorText(rc);
  if (rc == ERROR_BADDB || rc == ERROR_CANTOPEN || rc == ERROR_REGISTRY_IO_FAILED || rc == ERROR_PATH_NOT_FOUND) {
    const std::string store = qz::RegistryStoreError();
    if (!store.empty()) text += " (" + store + ")";
  }
  return text;
}

const char* const kUsage =
    "usage: %1$s -RegServer | -UnregServer | [--unit-dir DIR] -Service\n"
    "       %1$s [-Embedding]\n"
    "\n"
    "  -RegServer      registers the program as a local server (an installed service is removed)\n"
    "  -UnregServer    removes the registration and the installed service\n"
    "  -Service        registers the program as a service and writes its systemd unit file to DIR\n"
    "                  (default /etc/systemd/system; without --unit-dir, the unit installed with the\n"
    "                  program is used when there is one); nothing is enabled or started\n"
    "  --help, -h      shows this text\n"
    "  --version       shows the program's version\n"
    "Without a switch the program runs: as the service when the supervisor started it as one, else as a\n"
    "local server that ends when its last client leaves, on SIGTERM or on Ctrl-C.\n"
    "\n"
    "A switch may start with - or / (or several of them), in any letter case, and must end the command line.\n"
    "Exit status: 0 on success; on a failure, with a line on standard error, the low byte of the HRESULT or\n"
    "registry error (2: not registered, when run without a switch).\n";

}  // namespace

std::string FailureText(HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    const DWORD error = code & 0xFFFF;
    switch (error) {
      case ERROR_FILE_NOT_FOUND: return "the file or object does not exist";
      case ERROR_PATH_NOT_FOUND: return "a directory of the path does not exist";
      case ERROR_ACCESS_DENIED: return "access is denied";
      case ERROR_INVALID_HANDLE: return "the handle or the object's file is not valid";
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY: return "not enough memory";
      case ERROR_INVALID_PARAMETER: return "a parameter is not valid";
      case ERROR_INVALID_NAME: return "the name is not valid";
      case ERROR_ALREADY_EXISTS: return "it exists already";
      case ERROR_DISK_FULL: return "the disk is full";
      case ERROR_BUSY: return "another process holds it";
      case ERROR_TOO_MANY_OPEN_FILES: return "too many files are open";
      default: return qz::RegistryErrorText(static_cast<LONG>(error));
    }
  }
  switch (code) {
    case static_cast<uint32_t>(E_INVALIDARG): return "an argument is not valid";
    case static_cast<uint32_t>(E_ACCESSDENIED): return "access is denied";
    case static_cast<uint32_t>(E_OUTOFMEMORY): return "not enough memory";
    case static_cast<uint32_t>(REGDB_E_CLASSNOTREG): return "a class is not registered: register its library with qzregsvr";
    default: return "the action failed";
  }
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::string line;
  bool first = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--unit-dir" && i + 1 < args.size()) {
      cl.unit_dir = args[++i];
      cl.unit_dir_named = true;
      continue;
    }
    if (args[i] == "--help" || args[i] == "-h") {
      cl.action = Action::kHelp;
      return cl;
    }
    if (args[i] == "--version") {
      cl.action = Action::kVersion;
      return cl;
    }
    if (!first) line += ' ';
    line += args[i];
    first = false;
  }
  // Every "-" or "/" starts a candidate: the whole rest of the line. The first candidate that is a switch
  // word decides.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '-' && line[i] != '/') continue;
    const std::string_view candidate = std::string_view(line).substr(i + 1);
    if (qz::EqualsIgnoringAsciiCase(candidate, "UnregServer")) cl.action = Action::kUnregServer;
    else if (qz::EqualsIgnoringAsciiCase(candidate, "RegServer")) cl.action = Action::kRegServer;
    else if (qz::EqualsIgnoringAsciiCase(candidate, "Service")) cl.action = Action::kService;
    else continue;
    break;
  }
  return cl;
}

const std::vector<SiteService>& SiteServices() {
  static const std::vector<SiteService> services = {
      // The receiving service sets the clock, the time zone and restarts the machine when the head end asks,
      // joins the command and file channels' multicast groups and writes the files it receives.
      {u"Catchbay", "catchbay", nullptr,
       {.capabilities = "CAP_SYS_TIME CAP_SYS_BOOT", .network = true, .media = true, .zone = true}},
      // The rendering service drives the site's devices (serial ports, switch and trigger cards); it runs as the
      // default of its DefaultAccount setting.
      {u"Halvora", "halvora", u"HVService", {.devices = true}},
      {u"QZDataRelayService", "QZDataRelayService", nullptr, {}},
      {u"QZLoggerService", "QZLoggerService", nullptr, {}},
      // The agent uploads the site's data (and dials out for it).
      {u"GlowpinAgent", "glowpinagent", nullptr, {.network = true, .devices = true}},
  };
  return services;
}

UnitGrants GrantsOf(std::u16string_view service_name) {
  for (const SiteService& service : SiteServices()) {
    if (service.name == service_name) return service.grants;
  }
  return {};
}

namespace {

std::u16string RemoteCallsName(const char16_t* value) {
  std::u16string name = u"ventry";
  qz::ScopedRegKey remote;
  if (remote.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls") == ERROR_SUCCESS) {
    std::u16string configured;
    if (qz::RegReadString(remote.Get(), value, &configured) == ERROR_SUCCESS && !configured.empty()) name = configured;
  }
  return name;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::u16string SiteServiceAccount() { return RemoteCallsName(u"ServiceAccount"); }
std::u16string SiteServiceGroup() { return RemoteCallsName(u"ServiceGroup"); }

std::vector<std::string> WritablePaths(const UnitGrants& grants) {
  std::vector<std::string> paths;
  auto add = [&](std::string path) {
    std::error_code ignored;
    path = std::filesystem::absolute(path, ignored).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A directory inside one already writable (the store directory inside the state directory) adds nothing.
    auto within = [](const std::string& inner, const std::string& outer) {
      return inner == outer || (inner.compare(0, outer.size(), outer) == 0 &&
                                (outer == "/" || inner[outer.size()] == '/'));
    };
    for (const std::string& p : paths) {
      if (within(path, p)) return;
    }
    std::erase_if(paths, [&](const std::string& p) { return within(p, path); });
    paths.push_back(std::move(path));
  };
  add(qz::StateDirectory());
  add(DirectoryOf(qz::RegistryStorePath()));
  if (grants.media) add(kMediaRoot);
  if (grants.zone) add(kZoneDirectory);
  return paths;
}

HRESULT UnitFileText(std::u16string_view service_name, const std::string& program, std::u16string_view account,
                     std::string* text, std::string_view extra_service_lines, std::string_view extra_unit_lines,
                     const UnitConfinement& confinement) {
  if (!qz::services::IsValidServiceName(service_name) || program.empty() || program[0] != '/') return E_INVALIDARG;
  std::string exec;
  if (!QuoteForUnit(program, &exec)) return E_INVALIDARG;
  const std::string name = qz::ToUtf8(service_name);
  const UnitGrants& grants = confinement.grants;
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + name + "\n";
  if (grants.network) unit += "After=network-online.target\nWants=network-online.target\n";
  for (char c : extra_unit_lines) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return E_INVALIDARG;
  }
  unit += extra_unit_lines;
  if (!extra_unit_lines.empty() && extra_unit_lines.back() != '\n') unit += "\n";
  // A service that fails is started again, at most five times in five minutes; then it stays down (failed)
  // until an operator starts it.
  unit += "StartLimitIntervalSec=300\n";
  unit += "StartLimitBurst=5\n";
  unit += "\n[Service]\n";
  unit += "Type=notify\n";
  unit += "NotifyAccess=main\n";
  unit += "ExecStart=" + exec + "\n";
  unit += "Restart=on-failure\n";
  unit += "RestartSec=5\n";
  std::string env;
  QuoteForUnit(std::string(qz::services::kServiceNameVariable) + "=" + name, &env);
  unit += "Environment=" + env + "\n";
  QuoteForUnit(std::string("TZ=") + kZoneFile, &env);
  unit += "Environment=" + env + "\n";
  for (const char* variable : {"QZ_REGISTRY", "QZ_STATE_DIR"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    if (!QuoteForUnit(std::string(variable) + "=" + value, &env)) return E_INVALIDARG;
    unit += "Environment=" + env + "\n";
  }
  if (!account.empty() && account != qz::services::kLocalSystemAccount) {
    std::string user;
    if (!QuoteForUnit(qz::ToUtf8(account), &user)) return E_INVALIDARG;
    unit += "User=" + user.substr(1, user.size() - 2) + "\n";
  }
  if (!confinement.group.empty()) {
    std::string group;
    if (!QuoteForUnit(qz::ToUtf8(confinement.group), &group)) return E_INVALIDARG;
    unit += "Group=" + group.substr(1, group.size() - 2) + "\n";
  }
  // What the platform makes is for the owner and the group only.
  unit += "UMask=0007\n";
  unit += "NoNewPrivileges=yes\n";
  unit += "ProtectSystem=strict\n";
  if (!confinement.writable.empty()) {
    std::string paths;
    for (const std::string& path : confinement.writable) {
      std::string quoted;
      if (path.empty() || path[0] != '/' || !QuoteForUnit(path, &quoted)) return E_INVALIDARG;
      paths += (paths.empty() ? "" : " ") + quoted;
    }
    unit += "ReadWritePaths=" + paths + "\n";
  }
  unit += "PrivateTmp=yes\n";
  unit += "ProtectHome=yes\n";
  if (!grants.devices) unit += "PrivateDevices=yes\n";
  unit += "ProtectKernelTunables=yes\n";
  unit += "ProtectKernelModules=yes\n";
  unit += "ProtectKernelLogs=yes\n";
  unit += "ProtectControlGroups=yes\n";
  unit += "ProtectHostname=yes\n";
  const std::string_view capabilities = grants.capabilities ? grants.capabilities : "";
  if (capabilities.find("CAP_SYS_TIME") == std::string_view::npos) unit += "ProtectClock=yes\n";
  unit += "RestrictNamespaces=yes\n";
  unit += "RestrictRealtime=yes\n";
  unit += "RestrictSUIDSGID=yes\n";
  unit += "LockPersonality=yes\n";
  unit += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  unit += "SystemCallArchitectures=native\n";
  std::string calls = "@system-service";
  if (capabilities.find("CAP_SYS_TIME") != std::string_view::npos) calls += " @clock";
  if (capabilities.find("CAP_SYS_BOOT") != std::string_view::npos) calls += " @reboot";
  unit += "SystemCallFilter=" + calls + "\n";
  unit += "SystemCallErrorNumber=EPERM\n";  // a call outside the set fails; the service is not killed for it
  for (char c : capabilities) {
    if (!(c == ' ' || c == '_' || (c >= 'A' && c <= 'Z'))) return E_INVALIDARG;
  }
  unit += "CapabilityBoundingSet=" + std::string(capabilities) + "\n";
  if (!capabilities.empty()) unit += "AmbientCapabilities=" + std::string(capabilities) + "\n";
  for (char c : extra_service_lines) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return E_INVALIDARG;
  }
  unit += extra_service_lines;
  if (!extra_service_lines.empty() && extra_service_lines.back() != '\n') unit += "\n";
  unit += "KillSignal=SIGTERM\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  *text = std::move(unit);
  return S_OK;
}

std::vector<std::string> InstalledUnitDirectories(const std::string& program) {
  std::vector<std::string> directories;
  const std::string bin = DirectoryOf(program);
  if (bin != "/") directories.push_back(DirectoryOf(bin) + (DirectoryOf(bin) == "/" ? "" : "/") + "lib/systemd/system");
  if (directories.empty() || directories[0] != "/usr/lib/systemd/system") directories.push_back("/usr/lib/systemd/system");
  return directories;
}

std::string InstalledUnitFile(std::u16string_view service_name, const std::string& program,
                              const std::vector<std::string>& directories) {
  std::string exec;
  if (!qz::services::IsValidServiceName(service_name) || !QuoteForUnit(program, &exec)) return {};
  exec = "ExecStart=" + exec;
  for (const std::string& directory : directories) {
    const std::string path = directory + "/" + qz::ToUtf8(service_name) + ".service";
    std::string text;
    if (FAILED(qz::ReadNamedFile(path, &text))) continue;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line == exec) return path;
    }
  }
  return {};
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  char resolved[PATH_MAX];
  return realpath(buf, resolved) ? std::string(resolved) : std::string(buf);
}

ServiceHost::ServiceHost(HostInfo info) : info_(std::move(info)), appid_text_(qz::GuidToString(info_.appid)) {}

ServiceHost::~ServiceHost() { StopControlThread(); }

int ServiceHost::Main(int argc, char** argv) {
  // The capabilities the unit gives a service (ambient, so that they survive its exec) are for the service:
  // emptied from the sets that pass them on before the host starts a thread, so that no program the service
  // starts, by whatever path, inherits them. The service itself keeps them.
  qz::StopPassingOnCapabilities();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine cl = ParseCommandLine(args);
  HRESULT hr = S_OK;
  switch (cl.action) {
    case Action::kHelp:
      std::printf(kUsage, qz::ToUtf8(info_.service_name).c_str());
      return 0;
    case Action::kVersion:
      std::printf("%s %s\n", qz::ToUtf8(info_.service_name).c_str(), QZ_VERSION_TEXT);
      return 0;
    case Action::kUnregServer:
      hr = Unregister();
      if (FAILED(hr)) ReportFailure("cannot unregister", hr);
      return static_cast<int>(hr);
    case Action::kRegServer:
      hr = Register(false, cl.unit_dir);
      if (FAILED(hr)) ReportFailure("cannot register", hr);
      return static_cast<int>(hr);
    case Action::kService:
      service_mode_ = true;  // the registration's own messages go to the event log
      hr = Register(true, cl.unit_dir,
                    cl.unit_dir_named ? std::vector<std::string>{} : InstalledUnitDirectories(ProgramPath()));
      if (FAILED(hr)) ReportFailure("cannot install the service", hr);
      return static_cast<int>(hr);
    case Action::kStart:
      break;
  }
  return Start();
}

void ServiceHost::ReportFailure(const std::string& what, long code) const {
  const std::string why = failure_.empty() ? FailureText(static_cast<HRESULT>(code)) : failure_;
  char number[32];
  if (code > 0 && code <= 0xFFFF) {
    std::snprintf(number, sizeof number, "error %ld", code);  // a registry error
  } else {
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(code)));
  }
  // A reason without words for the error is the error's number itself: said once.
  const size_t length = std::strlen(number);
  const bool said = why.size() >= length && why.compare(why.size() - length, length, number) == 0;
  std::fprintf(stderr, "%s: %s: %s%s%s%s\n", qz::ToUtf8(info_.service_name).c_str(), what.c_str(), why.c_str(),
               said ? "" : " (", said ? "" : number, said ? "" : ")");
  std::fflush(stderr);
}

void ServiceHost::LogEvent(std::u16string_view message) {
  std::u16string text(message.substr(0, kMaxMessageChars));
  if (service_mode_) {
    HANDLE source = RegisterEventSourceW(nullptr, info_.service_name);
    if (source) {
      LPCWSTR strings[] = {text.c_str()};
      ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
      DeregisterEventSource(source);
    }
    return;
  }
  std::string line = qz::ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ServiceHost::LogFailure(std::u16string_view message) {
  std::u16string text(message.substr(0, kMaxFailureChars));
  HANDLE source = RegisterEventSourceW(nullptr, info_.service_name);
  if (source) {
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  if (service_mode_) {
    std::lock_guard lock(run_failure_lock_);
    if (run_failure_.empty()) run_failure_ = text;
    return;
  }
  std::string line = qz::ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- registration --------------------------------------------------------------------------------------

HRESULT ServiceHost::Register(bool as_service, const std::string& unit_dir,
                              const std::vector<std::string>& installed_unit_dirs) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  failure_.clear();
  install_account_.reset();
  // The new unit file is written aside before anything installed is touched: an installation that cannot
  // write it leaves the service installed before, its unit file and its registration as they were. A unit
  // installed with the program is the service's unit as it stands.
  std::string staged, unit_path;
  HRESULT hr = S_OK;
  if (as_service) {
    unit_path = InstalledUnitFile(info_.service_name, ProgramPath(), installed_unit_dirs);
    if (!unit_path.empty()) {
      UseInstalledUnit(unit_path);
    } else {
      hr = StageUnitFile(unit_dir, &staged, &unit_path);
    }
  }
  if (FAILED(hr)) {
    LogEvent(u"Couldn't create service.");
    CoUninitialize();
    return hr;
  }
  hr = Uninstall(unit_path);
  const std::u16string name = info_.service_name;
  const std::u16string appid_key = u"AppID\\" + appid_text_;
  auto check = [this](LONG rc, const std::u16string& key) {
    if (rc != ERROR_SUCCESS && failure_.empty())
      failure_ = RegistryFailure("cannot write HKEY_CLASSES_ROOT\\" + qz::ToUtf8(key), rc);
    return FromRegistry(rc);
  };
  if (SUCCEEDED(hr)) {
    qz::ScopedRegKey app, exe;
    const std::u16string exe_key = u"AppID\\" + name + u".EXE";
    hr = check(app.Create(HKEY_CLASSES_ROOT, appid_key.c_str(), KEY_ALL_ACCESS), appid_key);
    if (SUCCEEDED(hr)) hr = check(qz::RegWriteString(app.Get(), nullptr, name), appid_key);
    if (SUCCEEDED(hr)) hr = check(exe.Create(HKEY_CLASSES_ROOT, exe_key.c_str(), KEY_ALL_ACCESS), exe_key);
    if (SUCCEEDED(hr)) hr = check(qz::RegWriteString(exe.Get(), u"AppID", appid_text_), exe_key);
  }
  if (SUCCEEDED(hr)) {
    qz::ScopedRegKey app;
    hr = check(app.Open(HKEY_CLASSES_ROOT, appid_key.c_str(), KEY_ALL_ACCESS), appid_key);
    if (SUCCEEDED(hr)) {
      RegDeleteValueW(app.Get(), u"LocalService");
      RegDeleteValueW(app.Get(), u"ServiceParameters");
      if (as_service) {
        hr = check(qz::RegWriteString(app.Get(), u"LocalService", name), appid_key);
        if (SUCCEEDED(hr)) hr = check(qz::RegWriteString(app.Get(), u"ServiceParameters", u"-Service"), appid_key);
        if (SUCCEEDED(hr)) hr = Install(staged, unit_path);
      }
    }
  }
  if (!staged.empty()) unlink(staged.c_str());  // left only when the installation did not get to it
  if (SUCCEEDED(hr)) {
    const std::u16string server = u"\"" + qz::ToUtf16(ProgramPath()) + u"\"";
    for (const qz::ClassInfo* info : info_.module->Classes()) {
      const std::u16string clsid_key = u"CLSID\\" + qz::GuidToString(info->clsid);
      hr = qz::RegisterClassKeys(*info, server);
      if (FAILED(hr) && failure_.empty()) failure_ = "cannot write HKEY_CLASSES_ROOT\\" + qz::ToUtf8(clsid_key);
      qz::ScopedRegKey cls, local;
      if (SUCCEEDED(hr)) hr = check(cls.Open(HKEY_CLASSES_ROOT, clsid_key.c_str(), KEY_ALL_ACCESS), clsid_key);
      // A program is served out of process only: the in-process entry registration writes is taken back.
      if (SUCCEEDED(hr)) RegDeleteTreeW(cls.Get(), u"InprocServer32");
      if (SUCCEEDED(hr)) hr = check(qz::RegWriteString(cls.Get(), u"AppID", appid_text_), clsid_key);
      const std::u16string local_key = clsid_key + u"\\LocalServer32";
      if (SUCCEEDED(hr)) hr = check(local.Create(HKEY_CLASSES_ROOT, local_key.c_str(), KEY_ALL_ACCESS), local_key);
      if (SUCCEEDED(hr)) hr = check(qz::RegWriteString(local.Get(), nullptr, server), local_key);
      if (FAILED(hr)) break;
    }
  }
  CoUninitialize();
  return hr;
}

HRESULT ServiceHost::Unregister() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qz::ScopedRegKey appids;
  if (appids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    RegDeleteTreeW(appids.Get(), appid_text_.c_str());
    RegDeleteTreeW(appids.Get(), (std::u16string(info_.service_name) + u".EXE").c_str());
  }
  Uninstall();
  for (const qz::ClassInfo* info : info_.module->Classes()) qz::UnregisterClassKeys(*info, u"");
  CoUninitialize();
  return S_OK;
}

HRESULT ServiceHost::UnitText(std::string* text) {
  const std::u16string name = info_.service_name;
  const std::string program = ProgramPath();
  const std::u16string account = InstallAccount();
  const std::string unit_lines = info_.unit_lines ? info_.unit_lines(*this) : std::string();
  UnitConfinement confinement;
  confinement.group = SiteServiceGroup();
  confinement.grants = GrantsOf(name);
  confinement.writable = WritablePaths(confinement.grants);
  const HRESULT hr = UnitFileText(name, program, account, text, "", unit_lines, confinement);
  if (FAILED(hr)) failure_ = "a systemd unit cannot carry the program path " + program + " or the account";
  return hr;
}

void ServiceHost::UseInstalledUnit(const std::string& unit_path) {
  const std::string name = qz::ToUtf8(info_.service_name);
  std::printf("%s: the unit %s installed with this program is the service's unit; no unit file is written "
              "(changes go into a drop-in: systemctl edit %s)\n",
              name.c_str(), unit_path.c_str(), name.c_str());
  std::fflush(stdout);
  // What this site's settings (accounts, directories, ordering) would have written and the unit lacks.
  std::string wanted;
  if (FAILED(UnitText(&wanted))) return;
  std::string text;
  if (FAILED(qz::ReadNamedFile(unit_path, &text))) return;
  std::istringstream installed(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(installed, line);) lines.push_back(line);
  std::istringstream wanted_lines(wanted);
  for (std::string line; std::getline(wanted_lines, line);) {
    if (line.empty() || line[0] == '[' || std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
    std::fprintf(stderr, "%s: warning: the unit lacks \"%s\", which this site's settings give: put it in a drop-in\n",
                 name.c_str(), line.c_str());
  }
  std::fflush(stderr);
}

HRESULT ServiceHost::StageUnitFile(const std::string& unit_dir, std::string* staged, std::string* unit_path) {
  const std::u16string name = info_.service_name;
  std::string text;
  HRESULT hr = UnitText(&text);
  if (FAILED(hr)) return hr;
  *unit_path = unit_dir + "/" + qz::ToUtf8(name) + ".service";
  // Written beside the unit, to be renamed over it; never through a symbolic link.
  *staged = *unit_path + ".new";
  int fd = -1;
  std::u16string why;
  const HRESULT opened = qz::OpenNamedFile(*staged, O_WRONLY | O_CREAT | O_TRUNC, 0644, &fd, &why);
  if (FAILED(opened)) {
    failure_ = "cannot write the unit file " + *staged + ": " + qz::ToUtf8(why);
    staged->clear();
    return opened;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  if (close(fd) != 0 || !written) {
    failure_ = "cannot write the unit file " + *staged + ": " + std::strerror(written ? errno : err);
    unlink(staged->c_str());
    staged->clear();
    return E_FAIL;
  }
  return S_OK;
}

std::u16string ServiceHost::InstallAccount() {
  if (!install_account_) {
    install_account_ = info_.install_account ? info_.install_account(*this)
                                             : (info_.account ? std::u16string(info_.account) : SiteServiceAccount());
    if (install_account_->empty()) install_account_ = qz::services::kLocalSystemAccount;
    // Written into the unit all the same: the service starts once the account is made (the site's sysusers.d
    // file makes the site's accounts).
    if (*install_account_ != qz::services::kLocalSystemAccount && !getpwnam(qz::ToUtf8(*install_account_).c_str())) {
      const std::u16string warning = u"The account " + *install_account_ +
                                     u" does not exist on this machine: the service cannot start until it is "
                                     u"created (systemd-sysusers ventry.conf makes the site's accounts).";
      std::fprintf(stderr, "%s: warning: %s\n", qz::ToUtf8(info_.service_name).c_str(), qz::ToUtf8(warning).c_str());
      LogEvent(warning);
    }
  }
  return *install_account_;
}

HRESULT ServiceHost::Install(const std::string& staged, const std::string& unit_path) {
  const std::u16string name = info_.service_name;
  HRESULT hr = S_OK;
  if (!staged.empty() && rename(staged.c_str(), unit_path.c_str()) != 0) {
    failure_ = "cannot put the unit file in place as " + unit_path + ": " + std::strerror(errno);
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    qz::services::ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.program = qz::ToUtf16(ProgramPath());
    config.account = InstallAccount();
    config.start_type = qz::services::kServiceAutoStart;
    config.unit_file = qz::ToUtf16(unit_path);
    hr = qz::services::RecordService(config);
    if (FAILED(hr)) {
      failure_ = "cannot record the service" +
                 (qz::RegistryStoreError().empty() ? std::string() : " (" + qz::RegistryStoreError() + ")");
      if (!staged.empty()) unlink(unit_path.c_str());
    }
  }
  if (FAILED(hr)) LogEvent(u"Couldn't create service.");
  return hr;
}

HRESULT ServiceHost::Uninstall(const std::string& keep_unit) {
  const std::u16string name = info_.service_name;
  qz::services::ServiceConfig config;
  if (FAILED(qz::services::ReadServiceRecord(name, &config))) return S_OK;
  qz::services::StopService(name);  // its result does not matter
  const std::string unit = qz::ToUtf8(config.unit_file);
  const bool installed_with_program =
      !unit.empty() && unit == InstalledUnitFile(name, ProgramPath(), InstalledUnitDirectories(ProgramPath()));
  if (!unit.empty() && unit != keep_unit && !installed_with_program && unlink(unit.c_str()) != 0 &&
      errno != ENOENT) {
    const int err = errno;
    failure_ = "cannot remove the installed unit file " + unit + ": " + std::strerror(err);
    LogEvent(u"Service could not be deleted. (error " + qz::ToUtf16(std::to_string(err)) + u")");
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  HRESULT hr = qz::services::RemoveServiceRecord(name);
  if (FAILED(hr)) {
    failure_ = "cannot remove the service's record";
    LogEvent(u"Service could not be deleted. (error " + qz::ToUtf16(std::to_string(hr & 0xFFFF)) + u")");
  }
  return hr;
}

// ---- running ------------------------------------------------------------------------------------------

int ServiceHost::Start() {
  std::u16string local_service;
  {
    const std::u16string appid_key = u"AppID\\" + appid_text_;
    qz::ScopedRegKey app;
    LONG rc = app.OpenForRead(HKEY_CLASSES_ROOT, appid_key.c_str());
    if (rc != ERROR_SUCCESS) {
      failure_ = RegistryFailure("HKEY_CLASSES_ROOT\\" + qz::ToUtf8(appid_key), rc);
      if (rc == ERROR_FILE_NOT_FOUND) failure_ += " (register it with -RegServer or -Service first)";
      ReportFailure("cannot start", rc);
      return static_cast<int>(rc);
    }
    qz::RegReadString(app.Get(), u"LocalService", &local_service);
  }
  // SIGTERM (the stop control) and SIGINT (Ctrl-C) are taken by the control thread, never by their default
  // action.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  service_mode_ = !local_service.empty() && qz::services::SupervisedServiceName() == info_.service_name;
  if (service_mode_) return RunService();

  int instance_lock = -1;
  if (info_.plain_runs_until_stopped) {
    // One plain instance at a time: the lock goes with the process, however it ends.
    const std::string directory = qz::StateDirectory() + "/services";
    qz::MakeDirectories(directory, 0770);
    std::string lock_name = qz::ToUtf8(info_.instance_name.empty() ? std::u16string(info_.service_name)
                                                                    : info_.instance_name);
    for (char& c : lock_name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
      if (!plain) c = '_';
    }
    if (lock_name.empty() || lock_name == "." || lock_name == "..") lock_name = "_";
    const std::string lock_path = directory + "/" + lock_name + ".lock";
    instance_lock = qz::OpenSharedFile(lock_path, true, 0660);
    if (instance_lock >= 0 && flock(instance_lock, LOCK_EX | LOCK_NB) != 0) {
      char text[32] = {};
      const ssize_t got = pread(instance_lock, text, sizeof text - 1, 0);
      close(instance_lock);
      const long pid = got > 0 ? std::strtol(text, nullptr, 10) : 0;
      if (pid > 0) {
        std::printf("%s is running already (pid %ld)\n", qz::ToUtf8(info_.service_name).c_str(), pid);
      } else {
        std::printf("%s is running already\n", qz::ToUtf8(info_.service_name).c_str());
      }
      std::fflush(stdout);
      return 0;
    }
    if (instance_lock >= 0) {
      // The owner's pid, for a second start to name.
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(instance_lock, 0) != 0 || pwrite(instance_lock, pid.data(), pid.size(), 0) < 0) {
        // a lock without the pid still keeps a second instance out
      }
    }
  } else {
    qz::rpc::SetServerIdleHandler([this] { PostQuit(); });
  }
  StartControlThread();
  HRESULT hr = info_.run(*this);
  StopControlThread();
  if (!info_.plain_runs_until_stopped) qz::rpc::SetServerIdleHandler(nullptr);
  if (instance_lock >= 0) close(instance_lock);
  if (FAILED(hr)) ReportFailure("stopped on a failure", hr);
  return FAILED(hr) ? 1 : 0;
}

int ServiceHost::RunService() {
  ReportState(static_cast<DWORD>(ServiceState::kStartPending));
  StartControlThread();
  if (!control_thread_) {
    LogEvent(u"Handler not installed");
    ReportState(static_cast<DWORD>(ServiceState::kStopped));
    failure_ = "the stop control cannot be taken";
    ReportFailure("cannot run the service", E_FAIL);
    return 1;
  }
  const HRESULT hr = info_.run(*this);
  StopControlThread();
  ReportState(static_cast<DWORD>(ServiceState::kStopped));
  LogEvent(u"Service stopped");
  if (FAILED(hr)) {
    {
      std::lock_guard lock(run_failure_lock_);
      if (!run_failure_.empty()) failure_ = qz::ToUtf8(run_failure_);
    }
    ReportFailure("stopped on a failure", hr);
  }
  return FAILED(hr) ? 1 : 0;  // the supervisor sees a failed run
}

void ServiceHost::ReportState(DWORD state) {
  if (!service_mode_) return;
  qz::services::ReportServiceState(info_.service_name, static_cast<ServiceState>(state));
  switch (static_cast<ServiceState>(state)) {
    case ServiceState::kRunning:
      NotifySupervisor("READY=1");
      break;
    case ServiceState::kStopPending:
      NotifySupervisor("STOPPING=1");
      break;
    default:
      break;
  }
}

void ServiceHost::ReportRunning() {
  // A foreground run under a supervisor that waits for readiness (NOTIFY_SOCKET) hears it too.
  if (!service_mode_ && info_.plain_runs_until_stopped) NotifySupervisor("READY=1");
  ReportState(static_cast<DWORD>(ServiceState::kRunning));
}

void ServiceHost::StartControlThread() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  int signal_fd = signalfd(-1, &stop, SFD_CLOEXEC);
  control_wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (signal_fd < 0 || control_wake_fd_ < 0) {
    if (signal_fd >= 0) close(signal_fd);
    if (control_wake_fd_ >= 0) close(control_wake_fd_);
    control_wake_fd_ = -1;
    return;
  }
  // The control handler: stop is the only control; it reports stop pending and ends the message loop.
  control_thread_.emplace([this, signal_fd] {
    for (;;) {
      pollfd fds[2] = {{signal_fd, POLLIN, 0}, {control_wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          ReportState(static_cast<DWORD>(ServiceState::kStopPending));
          PostQuit();
        }
      }
    }
    close(signal_fd);
  });
}

void ServiceHost::StopControlThread() {
  if (!control_thread_) return;
  uint64_t one = 1;
  (void)!write(control_wake_fd_, &one, sizeof one);
  control_thread_->join();
  control_thread_.reset();
  close(control_wake_fd_);
  control_wake_fd_ = -1;
}

void ServiceHost::RegisterClassObjects() {
  for (const qz::ClassInfo* info : info_.module->Classes()) {
    qz::ComPtr<IUnknown> factory;
    HRESULT hr = info_.module->GetClassObject(info->clsid, QZ_IID_PPV_ARGS(&factory));
    DWORD cookie = 0;
    if (SUCCEEDED(hr))
      hr = CoRegisterClassObject(info->clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (SUCCEEDED(hr)) {
      class_cookies_.push_back(cookie);
    } else {
      char text[96];
      std::snprintf(text, sizeof text, "Couldn't publish a class (0x%08X)", static_cast<unsigned>(hr));
      LogEvent(qz::ToUtf16(text));
    }
  }
}

void ServiceHost::RevokeClassObjects() {
  for (DWORD cookie : class_cookies_) CoRevokeClassObject(cookie);
  class_cookies_.clear();
}

void ServiceHost::RunMessageLoop() {
  std::unique_lock lock(quit_lock_);
  quit_changed_.wait(lock, [this] { return quit_; });
  quit_ = false;
}

void ServiceHost::PostQuit() {
  std::lock_guard lock(quit_lock_);
  quit_ = true;
  quit_changed_.notify_all();
}

}  // namespace qz::servicehost
