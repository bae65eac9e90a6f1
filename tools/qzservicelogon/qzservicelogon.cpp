// QZServiceLogon: moves the site's services to another log-on account. In one run it checks that the
// account running it is an administrator (root, or a member of the group named by AdminGroup under
// HKLM\SOFTWARE\Ventry Networks\Global\Services, sudo when unset), finds or creates the target account, sets
// its password and flags, changes the account of every named service (its record and its unit's User=: the
// unit itself when the site wrote it into its unit directory, --unit-dir DIR, default /etc/systemd/system, and
// a drop-in there for any other unit, such as the package's), stores the account in the service's Options
// value for the service installers, and optionally restarts the services or reboots the machine. Progress goes
// to the console and, as log records, to the logger service.
//
// The password is never kept: Options carries an empty password (the installers use only the account), the
// copy on the command line is wiped before anything else runs, the summary masks it, and no record or output
// carries it.
#include "accounts/accounts.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/variant.h"
#include "idl/qzloggerservice.h"
#include "machinecontrol/machinecontrol.h"
#include "qzoperatorcore/servicecontrol.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/serviceoptions.h"
#include "services/services.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace accounts = qz::accounts;
using qz::operatortools::StepOutcome;

constexpr char16_t kGlobalServicesKey[] = u"SOFTWARE\\Ventry Networks\\Global\\Services";
constexpr char kDefaultAdminGroup[] = "sudo";
constexpr char kNewUserGroup[] = "users";

// The tool's log records (LogRecord), their parameters in order.
constexpr ULONG kMsgStarted = 0x00004801;
constexpr ULONG kMsgFinished = 0x00004802;
constexpr ULONG kMsgFailed = 0xC0004803;
constexpr ULONG kMsgUsage = 0xC0004804;                 // too few arguments
constexpr ULONG kMsgOptionWithoutValue = 0xC0004805;    // option
constexpr ULONG kMsgGroupsUnreadable = 0xC0004806;      // error text
constexpr ULONG kMsgNoCurrentAccount = 0xC0004809;
constexpr ULONG kMsgRunBy = 0x4000480A;                 // host, account
constexpr ULONG kMsgRunnerGroup = 0x4000480B;           // first group
constexpr ULONG kMsgNotAdministrator = 0xC000480C;
constexpr ULONG kMsgCreatingUser = 0x4000480D;
constexpr ULONG kMsgUserLookupFailed = 0xC000480E;      // error text
constexpr ULONG kMsgUserLevel = 0x4000480F;             // account, level
constexpr ULONG kMsgServiceNotFound = 0x40004810;       // service
constexpr ULONG kMsgServiceFound = 0x40004812;          // service
constexpr ULONG kMsgPasswordNotSet = 0xC0004813;        // error text
constexpr ULONG kMsgPasswordSet = 0x00004814;

enum class Action { kNone, kRestart, kReboot };

struct Settings {
  std::string user;
  std::string password;
  std::vector<std::string> services;
  std::string unit_dir = qz::services::kSiteUnitDirectory;
  bool create = false;
  bool admin = false;
  Action action = Action::kNone;
};

// Overwrites a working copy of the password three times (0xAA, 0x55, zero) and empties it.
void WipePassword(std::string& password) {
  volatile char* bytes = password.data();
  for (unsigned char fill : {0xAA, 0x55, 0x00}) {
    for (size_t i = 0; i < password.size(); ++i) bytes[i] = static_cast<char>(fill);
  }
  password.clear();
}

// One log record through the logger service's scriptable item: category 1, the code, and each text as a
// parameter named "1". Skipped when the item cannot be made (the logger service is not installed).
void LogRecord(ULONG code, const std::vector<std::string>& texts = {}) {
  qz::ComPtr<IQZLogItemDisp> item;
  if (FAILED(qz::CreateInstance(CLSID_QZLogItem, &item, CLSCTX_LOCAL_SERVER)))
    return;
  item->put_Category(1);
  item->put_Code(code);
  for (const std::string& text : texts) item->put_Parameter(qz::Bstr(u"1"), qz::Variant(qz::ToUtf16(text).c_str()));
  item->Log();
}

// The system's text of an account or service failure.
std::string ErrorText(HRESULT hr) {
  const DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  switch (code) {
    case 5: return "Access is denied.";
    case 87: return "The parameter is incorrect.";
    case 1060: return "The specified service does not exist as an installed service.";
    case 2220: return "The group name could not be found.";
    case 2221: return "The user name could not be found.";
    case 2224: return "The account already exists.";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "Error 0x%08X.", static_cast<unsigned>(hr));
      return text;
    }
  }
}

DWORD ErrorCode(HRESULT hr) {
  return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
}

void Usage(const char* program) {
  std::printf("%s usage:\n\n", program);
  const struct {
    const char* option;
    const char* placeholder;
    const char* description;
  } lines[] = {
      {"-username", "username", "User to modify"},
      {"-password", "new password", "New password for user"},
      {"-services", "Service1,Service2[,...]", "Services to change login"},
      {"-create", nullptr, "Create user if not exist"},
      {"-admin", nullptr, "Create user with admin"},
      {"--unit-dir", "directory", "The site's units (default /etc/systemd/system)"},
      {"-restart", nullptr, "Restart services after change"},
      {"-reboot", nullptr, "Reboot after change"},
  };
  for (const auto& line : lines) {
    std::string text = std::string("  ") + line.option;
    if (line.placeholder) text += std::string(" \"") + line.placeholder + "\"";
    if (text.size() < 38) text.append(38 - text.size(), ' ');
    std::printf("%s%s\n", text.c_str(), line.description);
  }
  std::printf("\n");
}

bool StartsWith(const std::string& arg, const char* prefix) {
  return strncasecmp(arg.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Whether arg is a password option in any spelling, one this tool takes ("-p...", any letter case) or one it
// refuses: after one or two '-' or a '/', a word starting with "p" ("--password", "/p"), also with its value
// in the same argument ("-p=X", "--password=X").
bool IsPasswordOption(const std::string& arg) {
  size_t at = 0;
  if (arg.rfind("--", 0) == 0) at = 2;
  else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) at = 1;
  return at > 0 && at < arg.size() && (arg[at] == 'p' || arg[at] == 'P');
}

// Takes the command line out of argv before the program does anything else (its first record may wait for
// the logger service to start, and the command line is readable by every local account): the result holds
// the text of every argument, and argv loses every password option and the argument after each, whatever
// either looks like (a password may start with '-'; the tool refuses such a value later, but it stays a
// password).
std::vector<std::string> TakeArguments(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
  for (size_t i = 1; i < args.size(); ++i) {
    if (!IsPasswordOption(args[i])) continue;
    for (size_t wiped = i; wiped <= i + 1 && wiped < args.size(); ++wiped)
      qz::servicehost::WipeBytes(argv[wiped], std::strlen(argv[wiped]));
  }
  return args;
}

// Parses the command line (TakeArguments) into *settings. False after a message: the caller shows the usage.
bool Parse(const std::vector<std::string>& args, Settings* settings) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= args.size() || StartsWith(args[i + 1], "-")) {
        LogRecord(kMsgOptionWithoutValue, {name});
        return nullptr;
      }
      return &args[++i];
    };
    if (arg == "--unit-dir") {
      const std::string* dir = value("--unit-dir");
      if (!dir) return false;
      if (dir->empty() || (*dir)[0] != '/') {
        std::fprintf(stderr, "Not an absolute directory: \"%s\"\n", dir->c_str());
        return false;
      }
      settings->unit_dir = *dir;
    } else if (StartsWith(arg, "-u")) {
      const std::string* user = value("-user");
      if (!user) return false;
      settings->user = *user;
      if (!accounts::IsValidAccountName(settings->user)) {
        std::fprintf(stderr, "Invalid user name: \"%s\"\n", user->c_str());
        return false;
      }
    } else if (StartsWith(arg, "-p")) {
      const std::string* password = value("-pass");
      if (!password) return false;
      WipePassword(settings->password);
      settings->password = *password;
    } else if (StartsWith(arg, "-s")) {
      const std::string* list = value("-services");
      if (!list) return false;
      const std::string& text = *list;
      for (size_t start = 0; start <= text.size();) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string name = text.substr(start, comma - start);
        if (!name.empty()) {
          if (!qz::services::IsValidServiceName(qz::ToUtf16(name))) {
            std::fprintf(stderr, "Invalid service name: \"%s\"\n", name.c_str());
            return false;
          }
          settings->services.push_back(name);
        }
        start = comma + 1;
      }
    } else if (StartsWith(arg, "-c")) {
      settings->create = true;
    } else if (StartsWith(arg, "-res")) {
      if (settings->action != Action::kReboot) settings->action = Action::kRestart;
    } else if (StartsWith(arg, "-reb")) {
      settings->action = Action::kReboot;
    } else if (StartsWith(arg, "-admin")) {
      settings->admin = true;
    } else {
      std::fprintf(stderr, "Unknown argument: \"%s\"\n", arg.c_str());
      return false;
    }
  }
  return true;
}

std::string AdminGroup() {
  qz::ScopedRegKey key;
  std::u16string group;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kGlobalServicesKey) != ERROR_SUCCESS ||
      qz::RegReadString(key.Get(), u"AdminGroup", &group) != ERROR_SUCCESS || group.empty())
    return kDefaultAdminGroup;
  const std::string name = qz::ToUtf8(group);
  return accounts::IsValidAccountName(name) ? name : std::string();  // an unusable setting admits only root
}

bool IsAdministrator(const accounts::AccountInfo& account, const std::string& admin_group) {
  if (account.uid == 0) return true;
  bool member = false;
  return !admin_group.empty() && SUCCEEDED(accounts::IsAccountInGroup(account.name, admin_group, &member)) && member;
}

bool CheckRunningAccount(const Settings& settings, const std::string& admin_group) {
  accounts::AccountInfo me;
  if (FAILED(accounts::CurrentAccount(&me))) {
    LogRecord(kMsgNoCurrentAccount);
    return false;
  }
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  LogRecord(kMsgRunBy, {host, me.name});
  std::printf("The user account that will perform the changes:\n\n");
  std::printf("  Username: %s\n", me.name.c_str());
  std::printf("  Domain:   %s\n", host);
  std::vector<std::string> groups;
  HRESULT hr = accounts::AccountGroups(me.name, &groups);
  if (FAILED(hr)) {
    LogRecord(kMsgGroupsUnreadable, {ErrorText(hr)});
    return false;
  }
  std::string list;
  for (const std::string& g : groups) list += (list.empty() ? "" : ", ") + g;
  if (!groups.empty()) LogRecord(kMsgRunnerGroup, {groups.front()});
  std::printf("  Groups:   %s\n", list.c_str());
  if (!IsAdministrator(me, admin_group)) {
    LogRecord(kMsgNotAdministrator);
    std::printf("             No administrator access recognized.\n");
    return false;
  }
  if (settings.action == Action::kReboot) qz::EnableMachinePrivilege(SE_SHUTDOWN_NAME);
  std::printf("\n");
  return true;
}

bool PrepareUser(const Settings& settings, const std::string& admin_group) {
  accounts::AccountInfo info;
  HRESULT hr = accounts::LookUpAccount(settings.user, &info);
  if (hr == HRESULT_FROM_WIN32(accounts::kErrorUserNotFound) && settings.create) {
    LogRecord(kMsgCreatingUser);
    std::printf("User not found, account will be created\n");
    hr = accounts::CreateAccount(settings.user);
    if (FAILED(hr)) {
      std::printf("Error creating user account (parameter 0, error: %s)\n", ErrorText(hr).c_str());
      return false;
    }
    std::printf("User account created.\n");
    hr = accounts::AddAccountToGroup(settings.user, settings.admin ? admin_group : kNewUserGroup);
    if (FAILED(hr)) {
      std::printf("Error setting group info, error: %s\n", ErrorText(hr).c_str());
      return false;
    }
    std::printf("User group information set.\n");
    return true;
  }
  if (FAILED(hr)) {
    LogRecord(kMsgUserLookupFailed, {ErrorText(hr)});
    return false;
  }
  const char* level = IsAdministrator(info, admin_group) ? "Administrator" : "User";
  std::printf("Current Information For User: %s\n", info.name.c_str());
  std::printf("Current User Level: %s\n", level);
  LogRecord(kMsgUserLevel, {info.name, level});
  if (info.disabled) std::printf("This user's account is currently disabled.\n");
  if (info.password_expires) std::printf("This user's account password is setup to expire.\n");
  return true;
}

void CheckServices(Settings* settings) {
  for (auto it = settings->services.begin(); it != settings->services.end();) {
    if (qz::services::IsServiceRecorded(qz::ToUtf16(*it))) {
      LogRecord(kMsgServiceFound, {*it});
      ++it;
    } else {
      LogRecord(kMsgServiceNotFound, {*it});
      it = settings->services.erase(it);
    }
  }
}

void PrintSummary(const Settings& settings) {
  static const char* const kActions[] = {"None", "Restart Services", "Reboot Machine"};
  std::printf("The following operations will be performed:\n\n");
  std::printf("  User to be modified:              %s\n", settings.user.c_str());
  std::printf("  New password for user:            %s\n", settings.password.empty() ? "(none)" : "********");
  std::printf("  Create user if it does not exist: %s\n", settings.create ? "Yes" : "No");
  std::printf("  Action taken after changes made:  %s\n", kActions[static_cast<int>(settings.action)]);
  if (settings.services.empty()) {
    std::printf("  Service logins to be changed:     None\n");
  } else {
    for (size_t i = 0; i < settings.services.size(); ++i)
      std::printf("%s%s\n", i == 0 ? "  Service logins to be changed:     " : "                                    ",
                  settings.services[i].c_str());
  }
  std::printf("\n");
}

bool SetPassword(Settings* settings) {
  HRESULT hr = accounts::SetAccountPassword(settings->user, settings->password);
  WipePassword(settings->password);
  if (FAILED(hr)) {
    LogRecord(kMsgPasswordNotSet, {ErrorText(hr)});
    return false;
  }
  LogRecord(kMsgPasswordSet);
  accounts::AccountInfo info;
  hr = accounts::LookUpAccount(settings->user, &info);
  if (FAILED(hr)) std::printf("GetInfo Failed: %s\n", ErrorText(hr).c_str());
  accounts::EnableAccount(settings->user);  // as before: a failure here does not fail the run
  return true;
}

// Options: an empty password and the account, each ended by a zero byte, scrambled for the installers.
HRESULT WriteOptions(const std::string& service, const std::string& user) {
  std::vector<uint8_t> plain{0};
  plain.insert(plain.end(), user.begin(), user.end());
  plain.push_back(0);
  const std::vector<uint8_t> stored = qz::servicehost::ScrambleOptions(plain);
  qz::ScopedRegKey key;
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, (std::u16string(kGlobalServicesKey) + u"\\" + qz::ToUtf16(service)).c_str(),
                       KEY_ALL_ACCESS);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key.Get(), u"Options", 0, REG_BINARY, stored.data(), static_cast<DWORD>(stored.size()));
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

bool ChangeServices(Settings* settings) {
  for (auto it = settings->services.begin(); it != settings->services.end();) {
    HRESULT hr = qz::services::ChangeServiceAccount(qz::ToUtf16(*it), qz::ToUtf16(settings->user), settings->unit_dir);
    if (hr == HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST)) {
      LogRecord(kMsgServiceNotFound, {*it});
      it = settings->services.erase(it);
      continue;
    }
    if (SUCCEEDED(hr)) {
      std::printf("Changed service config: %s\n", it->c_str());
      hr = WriteOptions(*it, settings->user);
      if (FAILED(hr)) std::printf("Couldn't store the account for the installers: %s Error = %u\n", it->c_str(),
                                  static_cast<unsigned>(ErrorCode(hr)));
    } else {
      std::printf("Couldn't change service config: %s Error = %u\n", it->c_str(), static_cast<unsigned>(ErrorCode(hr)));
    }
    ++it;
  }
  return true;
}

qz::operatortools::ServiceCalls PrintingCalls() {
  qz::operatortools::ServiceCalls calls = qz::operatortools::ServiceCalls::Platform();
  calls.on_poll = [] {
    std::printf(".");
    std::fflush(stdout);
  };
  return calls;
}

void StopServices(Settings* settings) {
  const auto calls = PrintingCalls();
  for (auto it = settings->services.begin(); it != settings->services.end();) {
    const std::string& name = *it;
    if (!calls.exists(name)) {
      it = settings->services.erase(it);
      continue;
    }
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    if (FAILED(calls.query(name, &state))) {
      std::printf("Unable to query service status: %s Error = %u\n", name.c_str(), 1u);
    } else if (state == qz::services::ServiceState::kStartPending || state == qz::services::ServiceState::kRunning) {
      std::printf("Stopping Service: %s...", name.c_str());
      std::fflush(stdout);
      const StepOutcome step = qz::operatortools::StopOneService(calls, name, false);
      if (step.result == StepOutcome::kFailed && step.error_text == "Error Stopping Service")
        std::printf("  Error Stopping Service, Code = %u\n", 5u);
      else
        std::printf("%s\n", step.timed_out ? "Timeout Expired" : "Stopped");
    }
    ++it;
  }
}

void StartServices(const Settings& settings) {
  const auto calls = PrintingCalls();
  for (size_t i = settings.services.size(); i-- > 0;) {
    const std::string& name = settings.services[i];
    if (!calls.exists(name)) continue;
    qz::services::ServiceState state = qz::services::ServiceState::kStopped;
    if (FAILED(calls.query(name, &state))) {
      std::printf("Unable to query service status: %s Error = %u\n", name.c_str(), 1u);
      continue;
    }
    if (state != qz::services::ServiceState::kStopped) continue;
    std::printf("Starting Service: %s...", name.c_str());
    std::fflush(stdout);
    const StepOutcome step = qz::operatortools::StartOneService(calls, name);
    if (step.result == StepOutcome::kFailed)
      std::printf("Error Starting Service, Code = %u\n", 1053u);
    else
      std::printf("%s\n", step.timed_out ? "Timeout Expired" : "Started");
  }
}

// The run after COM is up: true when every step succeeded.
bool Run(const std::vector<std::string>& args) {
  Settings settings;
  struct Wiper {
    std::string& password;
    ~Wiper() { WipePassword(password); }
  } wiper{settings.password};
  const char* program = args.empty() ? "qzservicelogon" : args[0].c_str();
  if (args.size() < 2) {
    LogRecord(kMsgUsage);
    Usage(program);
    return false;
  }
  if (!Parse(args, &settings)) {
    Usage(program);
    return false;
  }
  if (settings.user.empty()) {
    std::fprintf(stderr, "No user given (-username)\n");
    Usage(program);
    return false;
  }
  const std::string admin_group = AdminGroup();
  if (!CheckRunningAccount(settings, admin_group)) return false;
  if (!PrepareUser(settings, admin_group)) return false;
  CheckServices(&settings);
  PrintSummary(settings);
  if (!SetPassword(&settings)) return false;
  ChangeServices(&settings);
  LogRecord(kMsgFinished);
  if (settings.action != Action::kNone) StopServices(&settings);
  if (settings.action == Action::kRestart) StartServices(settings);
  if (settings.action == Action::kReboot && !InitiateSystemShutdownW(nullptr, nullptr, 0, FALSE, TRUE)) {
    std::printf("System Shutdown Request Failed, Error = %u\n", static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = TakeArguments(argc, argv);
  struct Wiper {
    std::vector<std::string>& args;
    ~Wiper() {
      for (std::string& arg : args) WipePassword(arg);
    }
  } wiper{args};
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    Usage(args[0].c_str());
    return 0;
  }
  if (args.size() == 2 && args[1] == "--version") {
    std::printf("qzservicelogon %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "CoInitializeEx() failed, unable to start COM services\n");
    return -1;
  }
  LogRecord(kMsgStarted);
  const bool ok = Run(args);
  if (!ok) LogRecord(kMsgFailed);
  std::fflush(stdout);
  CoUninitialize();
  return ok ? 0 : 1;
}
