// The service host frame: the one process frame of the programs that are both a site service and a local
// server. A host program supplies its values and its Run body and hands main over:
//
//   int main(int argc, char** argv) {
//     qz::servicehost::HostInfo info{.service_name = u"QZDataRelayService", .appid = APPID_...,
//                                    .module = &qz::ThisModule(), .run = &Run};
//     return qz::servicehost::ServiceHost(info).Main(argc, argv);
//   }
//
// Every failure of an action or of the start also prints one line on standard error: the program, what
// failed and why, and the HRESULT or registry error (the exit code, of which the shell sees the low byte).
//
// Exit status of a run: 0 when Run succeeded, 1 when it failed (in both modes).
//
// Start: with LocalService registered and the process started by the supervisor for this service
// (QZ_SERVICE_NAME), the host runs as a service: it reports start pending, then whatever Run reports
// (ReportRunning), stop pending on SIGTERM or SIGINT (Ctrl-C in a terminal), and stopped after Run returns,
// to the service manager layer and, under systemd, to the supervisor (sd_notify). Otherwise it runs as a
// plain local server that ends when its last client leaves (or on SIGTERM or SIGINT). Either way Run is
// called on the main thread and returns when RunMessageLoop sees the quit.
//
// Messages (at most 255 characters) go to the site's event log under the service name in service mode, and
// to standard output in plain mode.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/module.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace qz::servicehost {

class ServiceHost;

struct HostInfo {
  const char16_t* service_name = nullptr;  // also the display name and the event source
  GUID appid{};
  // The account the service is installed for; nullptr: the site's service account (SiteServiceAccount).
  const char16_t* account = nullptr;
  qz::Module* module = nullptr;              // the program's module: its object map is what it serves
  // The host's body: sets up, calls host.ReportRunning(), runs host.RunMessageLoop() and tears down.
  std::function<HRESULT(ServiceHost& host)> run;
  // A plain start runs in the foreground until SIGTERM or SIGINT (not until its last client leaves), and
  // only one plain instance runs at a time: a second plain start prints the running one's pid and exits with
  // 0 at once (a lock on <state dir>/services/<instance name>.lock, which holds the pid of its owner).
  bool plain_runs_until_stopped = false;
  // The name of that lock (default: the service name). Characters other than letters, digits, '.', '_' and
  // '-' become '_' in the file name.
  std::u16string instance_name;
  // At installation: the account the service is installed for, in place of `account` (may log through
  // host.LogEvent why it chose a default).
  std::function<std::u16string(ServiceHost& host)> install_account;
  // At installation: lines of the unit file's [Unit] section (each ended by "\n"), e.g. After= and Wants=.
  std::function<std::string(ServiceHost& host)> unit_lines;
};

// What a site service's unit grants beyond the confinement every unit has.
struct UnitGrants {
  const char* capabilities = "";  // e.g. "CAP_SYS_TIME CAP_SYS_BOOT": ambient and bounding set; empty: none
  bool network = false;           // joins multicast groups or uploads: ordered after network-online.target
  bool devices = false;           // opens the machine's devices (serial ports, cards)
  bool media = false;             // writes the media roots (received files)
  bool zone = false;              // writes the machine's zone file (the head end's time-zone requests)
};

// A service of the site: the units `cmake --install` puts in place and the ones -Service writes both take the
// grants from this list.
struct SiteService {
  const char16_t* name;       // the service name, the unit's name
  const char* program;        // the program's file name in bin/
  const char16_t* account;    // the account it runs as by default; nullptr: the site's service account
  UnitGrants grants;
};
const std::vector<SiteService>& SiteServices();
// The grants of the named service; none for a service not in the list.
UnitGrants GrantsOf(std::u16string_view service_name);

// The media roots the site's receiving service writes (Path Mapping's drive directories live below it).
inline constexpr const char* kMediaRoot = "/srv/ventry";
// The directory of the site's zone file, the one a time-zone request writes (CmdRx ZoneFile): open to every
// account, unlike the state directory, since every process of the site reads the zone.
inline constexpr const char* kZoneDirectory = "/var/lib/ventry-zone";
// The site's zone file. Every unit names it as the service's TZ: the services keep the head end's zone while
// /etc/localtime, the machine's zone, stays the system's own (tzdata's maintainer scripts rewrite it).
inline constexpr const char* kZoneFile = "/var/lib/ventry-zone/localtime";

// The site's service account and group: ServiceAccount and ServiceGroup under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Remote Calls (default "ventry" each), the names the peer check
// of every local endpoint admits. A host is installed for the account unless it names another; every unit runs
// with the group.
std::u16string SiteServiceAccount();
std::u16string SiteServiceGroup();

// The confinement of a unit: what it may write and what it is granted.
struct UnitConfinement {
  std::u16string group;                // Group=; empty: the account's own
  std::vector<std::string> writable;   // ReadWritePaths=, absolute directories
  UnitGrants grants;
};

// The directories a service with these grants writes: the state directory and the registry store's directory
// (as QZ_STATE_DIR and QZ_REGISTRY of this process name them, else their defaults), the media roots and the
// zone file's directory; a directory inside another of them is not named again.
std::vector<std::string> WritablePaths(const UnitGrants& grants);

// Command line: the arguments after the program's name, joined by blanks, are scanned for switches. Every
// "-" or "/" starts a candidate, which is the whole rest of the line after that character; the candidates
// are compared in order of position, in any letter case, with the switch words below, and the first that
// equals one chooses the action. A switch is therefore recognised only at the end of the line, after any
// number of "-" or "/" ("-RegServer", "/regserver", "--RegServer"); anything else (including "-Embedding"
// from activation) starts the host:
//   RegServer    registers the classes as a plain local server          exit code: the HRESULT
//   UnregServer  removes the registration and the service               exit code: the HRESULT
//   Service      registers as a service and installs it                 exit code: the HRESULT
// "--unit-dir DIR" (anywhere, taken out of the line before the scan) names the directory the installation
// writes the systemd unit file to (default /etc/systemd/system). Without it, a unit of the service installed
// with the program (the package's, InstalledUnitFile) is the service's unit: none is written, and the line on
// standard output says which unit is used. Installation writes files only: nothing is enabled or started.
// "--help" or "-h" prints the usage on standard output and exits with 0.
//
// What the command line asks for.
enum class Action { kStart, kRegServer, kUnregServer, kService, kHelp, kVersion };

struct CommandLine {
  Action action = Action::kStart;
  std::string unit_dir = "/etc/systemd/system";
  bool unit_dir_named = false;  // --unit-dir was given
};

// Reads the arguments after the program name (as above).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The words for a failed action's HRESULT on its line on standard error. A Win32 error is named as itself
// (a file, a lock or an object another process holds), in the registry's words only where it is one of the
// registry's own (a damaged store, a deleted key).
std::string FailureText(HRESULT hr);

// The text of the systemd unit of a service running `program` (absolute) for `account`, with the site's zone
// file as TZ, the QZ_REGISTRY and QZ_STATE_DIR of the installing process passed on, and the host's extra [Service] and [Unit]
// lines. Every unit is confined the same way: no new privileges, the file system read-only but for the
// confinement's writable directories, a private /tmp, no home directories, no kernel tunables, modules, logs
// or control groups, no namespaces, only local and Internet sockets, the native system calls of a service, and
// only the capabilities it is granted (none unless named). A service that fails (exits with a failure or is
// killed) is started again 5 s later, at most five times in five minutes. E_INVALIDARG for text systemd could not carry
// (control characters, double quotes, a relative writable directory).
HRESULT UnitFileText(std::u16string_view service_name, const std::string& program, std::u16string_view account,
                     std::string* text, std::string_view extra_service_lines = {},
                     std::string_view extra_unit_lines = {}, const UnitConfinement& confinement = {});

// Where an installation of the site puts its units for `program` (absolute): its own tree's lib/systemd/system
// (<prefix>/bin/program gives <prefix>/lib/systemd/system) and /usr/lib/systemd/system (the package's).
std::vector<std::string> InstalledUnitDirectories(const std::string& program);

// The unit of the service installed with `program`: <dir>/<service name>.service in the first of `directories`
// that holds one whose ExecStart runs `program`, as UnitFileText writes it; empty when none does.
std::string InstalledUnitFile(std::u16string_view service_name, const std::string& program,
                              const std::vector<std::string>& directories);

class ServiceHost {
 public:
  explicit ServiceHost(HostInfo info);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // The whole process: parses the command line, acts, and returns the process's exit code. No program the
  // process starts inherits its capabilities (base/capabilities.h).
  int Main(int argc, char** argv);

  // ---- for the Run body --------------------------------------------------------------------------------
  bool IsServiceMode() const { return service_mode_; }
  const char16_t* ServiceName() const { return info_.service_name; }
  // Publishes the module's classes for other processes (multiple use). Failures are logged, not fatal.
  void RegisterClassObjects();
  void RevokeClassObjects();
  // Reports the running state (service mode) once set-up is done.
  void ReportRunning();
  // Blocks until PostQuit (the stop control, SIGTERM or SIGINT, or the last client leaving in plain mode).
  void RunMessageLoop();
  void PostQuit();
  // Writes one message as the file comment says.
  void LogEvent(std::u16string_view message);
  // Records why the run failed where the site's logger may not have (it may be what failed): an error record of
  // the service's source in the event log (and so in syslog), and in the foreground the same line on standard
  // error. Under the supervisor the first such message of the run is the reason on the run's failure line
  // (standard error goes to the journal there, beside the service's other output).
  void LogFailure(std::u16string_view message);

  // ---- the actions, for tests and the command line --------------------------------------------------------
  // Registration writes, under HKEY_CLASSES_ROOT:
  //   AppID\{appid}            default = the service name; LocalService = the service name and
  //                            ServiceParameters = "-Service" only when registered as a service
  //   AppID\<name>.EXE         AppID = {appid}
  //   CLSID\{clsid}            the class keys of every class of the host's object map, with
  //                            LocalServer32 = the program's absolute path in double quotes and AppID = {appid}
  // Registering removes any installed service first (never the unit installed with the program). Installing
  // writes the new unit file aside before that,
  // so an installation that cannot write it leaves the service installed before as it was; it then records
  // the service (services/services.h) for the host's account, automatic start, and puts the unit file in place
  // as <unit dir>/<service name>.service. The unit runs the service as that account with the site's service
  // group, confined as UnitFileText says, with the grants the site's list of services gives it; an account this
  // machine does not know is written all the same, with a warning on standard error and in the event log.
  //
  // As a service, the unit installed with the program in one of installed_unit_dirs is used when there is
  // one (no unit file is written then); otherwise the unit is written to unit_dir.
  HRESULT Register(bool as_service, const std::string& unit_dir,
                   const std::vector<std::string>& installed_unit_dirs = {});
  HRESULT Unregister();

 private:
  int Start();
  int RunService();
  // The text of the unit file of this installation.
  HRESULT UnitText(std::string* text);
  // Writes the unit file of the service aside in unit_dir (*staged), for Install to put in place.
  HRESULT StageUnitFile(const std::string& unit_dir, std::string* staged, std::string* unit_path);
  // Says that the installed unit is used, and warns of each line this site's settings would write that it lacks.
  void UseInstalledUnit(const std::string& unit_path);
  HRESULT Install(const std::string& staged, const std::string& unit_path);
  // The account of the installation (asked of the host once per registration).
  std::u16string InstallAccount();
  // Removes the installed service; its unit file stays when it is keep_unit (about to be replaced) or the unit
  // installed with the program.
  HRESULT Uninstall(const std::string& keep_unit = {});
  // Prints the one line of a failure on standard error.
  void ReportFailure(const std::string& what, long code) const;
  void ReportState(DWORD state);
  void StartControlThread();
  void StopControlThread();

  const HostInfo info_;
  const std::u16string appid_text_;
  bool service_mode_ = false;  // main thread only, set before any other thread starts
  std::vector<DWORD> class_cookies_;  // main thread only
  std::string failure_;  // why the last action failed, for its line on standard error; main thread only
  std::optional<std::u16string> install_account_;  // main thread only

  mutable std::mutex run_failure_lock_;
  std::u16string run_failure_;  // guarded by run_failure_lock_: the run's first LogFailure message, service mode

  std::mutex quit_lock_;
  std::condition_variable quit_changed_;
  bool quit_ = false;  // guarded by quit_lock_

  int control_wake_fd_ = -1;   // eventfd that ends the control thread
  std::optional<std::thread> control_thread_;  // waits for SIGTERM or SIGINT (the stop control)
};

// The absolute path of the running program, symbolic links resolved.
std::string ProgramPath();

}  // namespace qz::servicehost
