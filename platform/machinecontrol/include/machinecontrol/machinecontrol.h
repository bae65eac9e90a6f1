// Machine control: restarting the machine after a delay, the machine's time zone, and the two privileges
// those calls need.
//
// Real backend: a forced restart (force TRUE) is the kernel's restart, which CAP_SYS_BOOT allows: once the
// delay has passed on the process time source, sync(2) and reboot(2) with RB_AUTOBOOT, from a thread of this
// process (the services are not stopped first; a process that ends before then restarts nothing). A process
// without CAP_SYS_BOOT is refused at once (ERROR_PRIVILEGE_NOT_HELD). An orderly restart (force FALSE) is
// `systemd-run --on-active=<delay>s systemctl reboot`, started from an argument vector, which the system
// manager allows root and whom its policy names. A time zone is written as a version-2 TZif file with no transitions and a POSIX TZ footer to the
// path in HKLM\Software\Ventry Networks\Transvyn\CmdRx "ZoneFile" (default /etc/localtime), through a
// temporary file and a rename, and then tzset() runs. The privileges are CAP_SYS_BOOT and CAP_SYS_TIME.
// Inside a test sandbox the real backend refuses every request (ERROR_ACCESS_DENIED).
//
// Recording backend (environment QZ_MACHINE_CONTROL=record:<file>): each request is appended to <file> as
// one line, nothing on the machine changes, and both privileges are granted. A time zone is still written to
// "ZoneFile" when that value names a file; the default /etc/localtime is never written.
//
// The system clock (GetSystemTimeAdjustment, SetSystemTimeAdjustment, SetSystemTime) goes through the
// process time source:
//   - a virtual clock in force answers from its own model (base/virtualclockadjustment.h): tick, adjustment,
//     a wall clock that runs at adjustment/tick while enabled, every call recorded, and the test switches;
//   - recording: the changing calls are appended as "SetSystemTimeAdjustment adjustment=<n> disabled=<0|1>"
//     and "SetSystemTime <YYYY-MM-DD hh:mm:ss.fffffff>" (UTC) and the query reports what was recorded, on
//     the kernel's tick;
//   - real: the tick is the kernel's (adjtimex) in 100-ns units. Enabling sets the kernel's tick and
//     frequency to the rate adjustment/tick, clamped to the kernel's range (the query then reports what is in
//     force), keeping the values it found, which disabling puts back; the query reads the adjustment disabled
//     while the kernel's defaults are in force and enabled while anything else is. Setting the time is
//     clock_settime(CLOCK_REALTIME). EPERM is 1314 (privilege not held). Inside a test sandbox the changing
//     calls are refused with 1314: no test changes the machine's clock.
#pragma once

#include "base/types.h"
#include "com/timeconv.h"  // TIME_ZONE_INFORMATION

#include <string>


inline constexpr char16_t SE_SHUTDOWN_NAME[] = u"SeShutdownPrivilege";
inline constexpr char16_t SE_SYSTEMTIME_NAME[] = u"SeSystemtimePrivilege";

// Restarts (reboot TRUE) this machine after `timeout` seconds, forced (the kernel's restart) or orderly. Only the local machine (null or empty name);
// shutting down without a restart is refused with ERROR_NOT_SUPPORTED. FALSE with the last error on failure.
BOOL InitiateSystemShutdownW(const char16_t* machine, const char16_t* message, DWORD timeout, BOOL force,
                             BOOL reboot);

// Makes the record the machine's time zone. FALSE with the last error on failure (ERROR_INVALID_PARAMETER
// for a record whose dates or biases are out of range).
BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* tzi);

// The clock's tick (*increment, 100-ns units), the adjustment added per tick and whether the adjustment
// is disabled. FALSE with the last error on failure (ERROR_INVALID_PARAMETER for a null pointer).
BOOL GetSystemTimeAdjustment(DWORD* adjustment, DWORD* increment, BOOL* disabled);
// Enables the adjustment (disabled FALSE: the clock then adds `adjustment` per tick) or disables it (the
// value is then not used). Enabling with 0 fails with ERROR_INVALID_PARAMETER.
BOOL SetSystemTimeAdjustment(DWORD adjustment, BOOL disabled);
// Sets the machine's clock to a UTC calendar time. ERROR_INVALID_PARAMETER for an invalid date.
BOOL SetSystemTime(const SYSTEMTIME* utc);

namespace qz {

// Whether this process holds (or, recording, is granted) the named privilege: SE_SHUTDOWN_NAME or
// SE_SYSTEMTIME_NAME. FALSE with ERROR_NOT_ALL_ASSIGNED when it does not, ERROR_NO_SUCH_PRIVILEGE for other names.
BOOL EnableMachinePrivilege(const char16_t* name);

// Test hook: the system calls behind a forced restart, in place of the real ones (whether this process holds
// CAP_SYS_BOOT; sync(2) and reboot(2)). While a restart call is set, the real backend takes requests inside
// the test sandbox too, and reaches only the stand-ins. Null members put the real calls back.
struct RestartCalls {
  bool (*holds_capability)() = nullptr;
  void (*restart)() = nullptr;
};
void SetRestartCallsForTesting(const RestartCalls& calls);

// The kernel's tick (microseconds) and frequency correction (ppm << 16) that make the clock run at
// adjustment/increment, for a kernel of `hz` ticks a second and an increment of its nominal tick: the tick
// within 10% of the nominal one, the rest in the frequency within 500 ppm.
struct KernelRate {
  long tick = 0;
  long freq = 0;
};
KernelRate KernelRateFor(DWORD adjustment, long hz);
// The adjustment (100-ns units per nominal tick) that a kernel tick and frequency amount to.
DWORD AdjustmentOfKernelRate(const KernelRate& rate);

// The POSIX TZ text of a record: "<STD>bias<DST>dstbias,Mm.w.d/time,Mm.w.d/time" (names quoted in <> and
// cleaned of everything but letters, digits, '+' and '-'). Empty when the record is out of range.
std::string PosixZoneText(const TIME_ZONE_INFORMATION& tzi);

// The TZif (version 2) file of a record: no transitions, one local time type, and the POSIX footer.
std::string ZoneFileBytes(const TIME_ZONE_INFORMATION& tzi);

}  // namespace qz
