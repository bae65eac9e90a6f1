// The site's service manager layer: what the Service Control Manager was to the service hosts and the tools
// that control services.
//
// A service is recorded in the registry under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>:
//   DisplayName  REG_SZ     the name operators see
//   ImagePath    REG_SZ     the program, its absolute path in double quotes
//   Type         REG_DWORD  0x10 (a process of its own)
//   Start        REG_DWORD  2 automatic, 3 on demand, 4 disabled
//   ErrorControl REG_DWORD  1 (normal)
//   ObjectName   REG_SZ     the account it runs under; "LocalSystem" for root
//   UnitFile     REG_SZ     the service's unit file: the one its installer wrote, or the package's (empty when
//                          none)
// A running service keeps its state in <state dir>/services/<name>.pid (QZ_STATE_DIR, default /var/lib/ventry):
// one line "<pid> <start time> <state>", replaced whole at each report, removed when the service stops. The
// start time (from /proc) tells a live service from a later process that reuses its pid.
//
// A process runs as a service when the supervisor (systemd, through the unit file its installer writes, or
// StartService here) started it with QZ_SERVICE_NAME set to the service's name in its environment.
//
// Service names are file names here: letters, digits, '.', '_' and '-' only, 1 to 255 characters; any other
// name is refused with E_INVALIDARG before anything is touched.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qz::services {

// The states a service reports; the values are the service manager's.
enum class ServiceState : DWORD {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

inline constexpr DWORD kServiceWin32OwnProcess = 0x10;
inline constexpr DWORD kServiceAutoStart = 2;
inline constexpr DWORD kServiceDemandStart = 3;
inline constexpr DWORD kServiceErrorNormal = 1;
// The account name recorded for a service that runs as root.
inline constexpr char16_t kLocalSystemAccount[] = u"LocalSystem";
// The environment variable through which a supervisor tells a program which service it runs as.
inline constexpr char kServiceNameVariable[] = "QZ_SERVICE_NAME";

struct ServiceConfig {
  std::u16string name;
  std::u16string display_name;
  std::u16string program;  // absolute path of the program (ImagePath without its quotes)
  std::u16string account = kLocalSystemAccount;
  DWORD start_type = kServiceAutoStart;
  std::u16string unit_file;  // absolute path of the unit file written at installation, or empty
};

// Whether a name may name a service (see the file comment).
bool IsValidServiceName(std::u16string_view name);

// Records a service (replacing any record of that name). E_INVALIDARG for a bad name or a program that is
// not an absolute path; the registry's error otherwise.
HRESULT RecordService(const ServiceConfig& config);
// Whether a service of this name is recorded.
bool IsServiceRecorded(std::u16string_view name);
// The record of a service; HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST) when there is none.
HRESULT ReadServiceRecord(std::u16string_view name, ServiceConfig* config);
// Removes the record. S_OK also when there was none.
HRESULT RemoveServiceRecord(std::u16string_view name);
// The directory of the units the site writes itself (the service installers' default unit directory).
inline constexpr char kSiteUnitDirectory[] = "/etc/systemd/system";

// Moves a recorded service to another log-on account (a plain user name: letters, digits, '_', '-' and '.',
// at most 32, not starting with '-'): its ObjectName, and the User= line of the [Service] section of the unit
// its record names (added when missing). A unit the site wrote itself, one directly in `unit_dir`, is
// rewritten; any other (the package's, in /usr/lib/systemd/system, which an upgrade puts back) is left as it
// is and the line goes into its drop-in <unit_dir>/<unit file name>.d/override.conf (made with its directory,
// or rewritten keeping its other lines). Files are written beside their place and renamed over it, never
// through a symbolic link; every other setting stays. Then the helper has systemd read its units again
// (qzservicehelper reload, below). HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST) for an unrecorded
// service, E_INVALIDARG for a bad name or account or a relative `unit_dir`, the file system's error when the
// unit or drop-in cannot be written (the record then stays as it was).
HRESULT ChangeServiceAccount(std::u16string_view name, std::u16string_view account,
                             std::string_view unit_dir = kSiteUnitDirectory);

// Called by the service's own process: writes its state (with this process's pid) to the pid file, or
// removes the file for kStopped.
HRESULT ReportServiceState(std::u16string_view name, ServiceState state);
// The state of a service as its pid file tells it: kStopped, with *pid 0, when there is no file or the
// process it names is gone.
HRESULT QueryServiceState(std::u16string_view name, ServiceState* state, pid_t* pid);
// Starts a recorded service that is not running: its program, detached (own session, standard input and
// output on /dev/null), with QZ_SERVICE_NAME set. S_OK when it is already running.
// HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST) for an unrecorded service, ERROR_SERVICE_DISABLED when
// its start type is 4, E_ACCESSDENIED for a program outside the allowed program directories (see
// registry/classes.h), CO_E_SERVER_EXEC_FAILURE-like E_FAIL when the program cannot be run. The program gets
// this process's environment without the loader's variables (LD_*).
HRESULT StartService(std::u16string_view name);
// Sends the stop control (SIGTERM) to a running service. S_FALSE when it was not running.
HRESULT StopService(std::u16string_view name);

// Restart, delayed start and reboot. Each starts the layer's helper program, qzservicehelper beside this
// library (by its absolute path, from an argument vector: no PATH search, no shell), detached in a session of
// its own, and returns once it runs; the helper does the work after the caller has gone on (or ended):
//   restart <name> <ms>      stops the service, waits for it to stop, waits <ms> and starts it again;
//   start <name> <ms>        waits <ms> and for the service to stop, then starts it;
//   reboot <ms>              waits <ms> and reboots the machine (/usr/bin/systemctl reboot);
//   reload                   has systemd read its units again (/usr/bin/systemctl daemon-reload), when it runs.
// For a service whose record names a unit file, the service's supervisor does the work: the helper has
// systemd run "/usr/bin/systemctl restart|start <unit>" after the pause, through a timer of its own, so the
// request outlives the service's processes (which the supervisor ends when the service stops).
// The same errors as StartService for an unrecorded service (before anything runs), E_INVALIDARG for a bad
// name, E_FAIL when the helper cannot be run.
//
// Tests put a recording helper in its place: QZ_SERVICE_HELPER names it, an absolute path that must be a
// program of the allowed program directories (registry/classes.h); otherwise the variable is refused
// (E_ACCESSDENIED) and nothing runs.
HRESULT RestartService(std::u16string_view name, DWORD delay_ms);
HRESULT StartServiceAfter(std::u16string_view name, DWORD delay_ms);
HRESULT RequestReboot(DWORD delay_ms);
// The environment variable naming a recording helper (tests only, see above).
inline constexpr char kServiceHelperVariable[] = "QZ_SERVICE_HELPER";
// The helper program's name beside the library.
inline constexpr char kServiceHelperProgram[] = "qzservicehelper";

// The running process's service name: the value of QZ_SERVICE_NAME, empty when it is not run as a service.
std::u16string SupervisedServiceName();

}  // namespace qz::services
