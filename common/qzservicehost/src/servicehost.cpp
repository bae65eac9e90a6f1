// The service host frame (see servicehost/servicehost.h).
#include "servicehost/servicehost.h"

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
#include "rpc/rpc.h"
#include "services/services.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qz::servicehost {
namespace {

constexpr size_t kMaxMessageChars = 255;
using qz::services::ServiceState;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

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

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--unit-dir") cl.unit_dir = args[++i];
  }
  if (args.empty()) return cl;
  const std::string& last = args.back();
  if (last.size() < 2 || (last[0] != '-' && last[0] != '/')) return cl;
  // The switch is the whole rest of the last argument; "--unit-dir" at the end is an option, not a switch.
  const std::string_view name = std::string_view(last).substr(1);
  if (EqualsIgnoringCase(name, "UnregServer")) cl.action = Action::kUnregServer;
  else if (EqualsIgnoringCase(name, "RegServer")) cl.action = Action::kRegServer;
  else if (EqualsIgnoringCase(name, "Service")) cl.action = Action::kService;
  return cl;
}

HRESULT UnitFileText(std::u16string_view service_name, const std::string& program, std::u16string_view account,
                     std::string* text) {
  if (!qz::services::IsValidServiceName(service_name) || program.empty() || program[0] != '/') return E_INVALIDARG;
  std::string exec;
  if (!QuoteForUnit(program, &exec)) return E_INVALIDARG;
  const std::string name = qz::ToUtf8(service_name);
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + name + "\n";
  unit += "\n[Service]\n";
  unit += "Type=notify\n";
  unit += "NotifyAccess=main\n";
  unit += "ExecStart=" + exec + "\n";
  std::string env;
  QuoteForUnit(std::string(qz::services::kServiceNameVariable) + "=" + name, &env);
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
  unit += "KillSignal=SIGTERM\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  *text = std::move(unit);
  return S_OK;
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
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine cl = ParseCommandLine(args);
  switch (cl.action) {
    case Action::kUnregServer:
      return static_cast<int>(Unregister());
    case Action::kRegServer:
      return static_cast<int>(Register(false, cl.unit_dir));
    case Action::kService:
      service_mode_ = true;  // the registration's own messages go to the event log
      return static_cast<int>(Register(true, cl.unit_dir));
    case Action::kStart:
      break;
  }
  return Start();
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

// ---- registration --------------------------------------------------------------------------------------

HRESULT ServiceHost::Register(bool as_service, const std::string& unit_dir) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = Uninstall();
  const std::u16string name = info_.service_name;
  const std::u16string appid_key = u"AppID\\" + appid_text_;
  if (SUCCEEDED(hr)) {
    qz::ScopedRegKey app, exe;
    hr = FromRegistry(app.Create(HKEY_CLASSES_ROOT, appid_key.c_str(), KEY_ALL_ACCESS));
    if (SUCCEEDED(hr)) hr = FromRegistry(qz::RegWriteString(app.Get(), nullptr, name));
    const std::u16string exe_key = u"AppID\\" + name + u".EXE";
    if (SUCCEEDED(hr)) hr = FromRegistry(exe.Create(HKEY_CLASSES_ROOT, exe_key.c_str(), KEY_ALL_ACCESS));
    if (SUCCEEDED(hr)) hr = FromRegistry(qz::RegWriteString(exe.Get(), u"AppID", appid_text_));
  }
  if (SUCCEEDED(hr)) {
    qz::ScopedRegKey app;
    hr = FromRegistry(app.Open(HKEY_CLASSES_ROOT, appid_key.c_str(), KEY_ALL_ACCESS));
    if (SUCCEEDED(hr)) {
      RegDeleteValueW(app.Get(), u"LocalService");
      RegDeleteValueW(app.Get(), u"ServiceParameters");
      if (as_service) {
        hr = FromRegistry(qz::RegWriteString(app.Get(), u"LocalService", name));
        if (SUCCEEDED(hr)) hr = FromRegistry(qz::RegWriteString(app.Get(), u"ServiceParameters", u"-Service"));
        if (SUCCEEDED(hr)) hr = Install(unit_dir);
      }
    }
  }
  if (SUCCEEDED(hr)) {
    const std::u16string server = u"\"" + qz::ToUtf16(ProgramPath()) + u"\"";
    for (const qz::ClassInfo* info : info_.module->Classes()) {
      hr = qz::RegisterClassKeys(*info, server);
      const std::u16string clsid_key = u"CLSID\\" + qz::GuidToString(info->clsid);
      qz::ScopedRegKey cls, local;
      if (SUCCEEDED(hr)) hr = FromRegistry(cls.Open(HKEY_CLASSES_ROOT, clsid_key.c_str(), KEY_ALL_ACCESS));
      // A program is served out of process only: the in-process entry registration writes is taken back.
      if (SUCCEEDED(hr)) RegDeleteTreeW(cls.Get(), u"InprocServer32");
      if (SUCCEEDED(hr)) hr = FromRegistry(qz::RegWriteString(cls.Get(), u"AppID", appid_text_));
      const std::u16string local_key = clsid_key + u"\\LocalServer32";
      if (SUCCEEDED(hr)) hr = FromRegistry(local.Create(HKEY_CLASSES_ROOT, local_key.c_str(), KEY_ALL_ACCESS));
      if (SUCCEEDED(hr)) hr = FromRegistry(qz::RegWriteString(local.Get(), nullptr, server));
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

HRESULT ServiceHost::Install(const std::string& unit_dir) {
  const std::u16string name = info_.service_name;
  if (qz::services::IsServiceRecorded(name)) return S_OK;
  const std::string program = ProgramPath();
  std::string text;
  HRESULT hr = UnitFileText(name, program, info_.account ? info_.account : u"", &text);
  const std::string unit_path = unit_dir + "/" + qz::ToUtf8(name) + ".service";
  if (SUCCEEDED(hr)) {
    // Written beside the unit and renamed over it; never through a symbolic link.
    const std::string temp = unit_path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    hr = fd < 0 ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : S_OK;
    if (fd >= 0) {
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) hr = E_FAIL;
      close(fd);
      if (SUCCEEDED(hr) && rename(temp.c_str(), unit_path.c_str()) != 0) hr = E_FAIL;
      if (FAILED(hr)) unlink(temp.c_str());
    }
  }
  if (SUCCEEDED(hr)) {
    qz::services::ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.program = qz::ToUtf16(program);
    config.account = info_.account ? info_.account : qz::services::kLocalSystemAccount;
    config.start_type = qz::services::kServiceAutoStart;
    config.unit_file = qz::ToUtf16(unit_path);
    hr = qz::services::RecordService(config);
    if (FAILED(hr)) unlink(unit_path.c_str());
  }
  if (FAILED(hr)) LogEvent(u"Couldn't create service.");
  return hr;
}

HRESULT ServiceHost::Uninstall() {
  const std::u16string name = info_.service_name;
  qz::services::ServiceConfig config;
  if (FAILED(qz::services::ReadServiceRecord(name, &config))) return S_OK;
  qz::services::StopService(name);  // its result does not matter
  if (!config.unit_file.empty() && unlink(qz::ToUtf8(config.unit_file).c_str()) != 0 && errno != ENOENT) {
    LogEvent(u"Service could not be deleted. (error " + qz::ToUtf16(std::to_string(errno)) + u")");
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  HRESULT hr = qz::services::RemoveServiceRecord(name);
  if (FAILED(hr)) {
    LogEvent(u"Service could not be deleted. (error " + qz::ToUtf16(std::to_string(hr & 0xFFFF)) + u")");
  }
  return hr;
}

// ---- running ------------------------------------------------------------------------------------------

int ServiceHost::Start() {
  std::u16string local_service;
  {
    qz::ScopedRegKey app;
    LONG rc = app.OpenForRead(HKEY_CLASSES_ROOT, (u"AppID\\" + appid_text_).c_str());
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    qz::RegReadString(app.Get(), u"LocalService", &local_service);
  }
  // SIGTERM is the stop control: taken by the control thread, never by the default action.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  service_mode_ = !local_service.empty() && qz::services::SupervisedServiceName() == info_.service_name;
  if (service_mode_) return RunService();

  qz::rpc::SetServerIdleHandler([this] { PostQuit(); });
  StartControlThread();
  HRESULT hr = info_.run(*this);
  StopControlThread();
  qz::rpc::SetServerIdleHandler(nullptr);
  return FAILED(hr) ? 1 : 0;
}

int ServiceHost::RunService() {
  ReportState(static_cast<DWORD>(ServiceState::kStartPending));
  StartControlThread();
  if (!control_thread_) {
    LogEvent(u"Handler not installed");
    ReportState(static_cast<DWORD>(ServiceState::kStopped));
    return 1;
  }
  info_.run(*this);
  StopControlThread();
  ReportState(static_cast<DWORD>(ServiceState::kStopped));
  LogEvent(u"Service stopped");
  return 0;  // the service status's exit code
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

void ServiceHost::ReportRunning() { ReportState(static_cast<DWORD>(ServiceState::kRunning)); }

void ServiceHost::StartControlThread() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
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
    HRESULT hr = info_.module->GetClassObject(info->clsid, IID_IUnknown, factory.ReleaseAndGetVoidAddress());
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
