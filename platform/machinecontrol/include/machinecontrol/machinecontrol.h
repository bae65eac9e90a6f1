// Machine control: restarting the machine after a delay, the machine's time zone, and the two privileges
// those calls need.
//
// Real backend: a restart is `systemd-run --on-active=<delay>s systemctl reboot`, started from an argument
// vector; a time zone is written as a version-2 TZif file with no transitions and a POSIX TZ footer to the
// path in HKLM\Software\Ventry Networks\Transvyn\CmdRx "ZoneFile" (default /etc/localtime), through a
// temporary file and a rename, and then tzset() runs. The privileges are CAP_SYS_BOOT and CAP_SYS_TIME.
// Inside a test sandbox the real backend refuses every request (ERROR_ACCESS_DENIED).
//
// Recording backend (environment QZ_MACHINE_CONTROL=record:<file>): each request is appended to <file> as
// one line, nothing on the machine changes, and both privileges are granted. A time zone is still written to
// "ZoneFile" when that value names a file; the default /etc/localtime is never written.
#pragma once

#include "base/types.h"
#include "com/timeconv.h"  // TIME_ZONE_INFORMATION

#include <string>


inline constexpr char16_t SE_SHUTDOWN_NAME[] = u"SeShutdownPrivilege";
inline constexpr char16_t SE_SYSTEMTIME_NAME[] = u"SeSystemtimePrivilege";

// Restarts (reboot TRUE) this machine after `timeout` seconds. Only the local machine (null or empty name);
// shutting down without a restart is refused with ERROR_NOT_SUPPORTED. FALSE with the last error on failure.
BOOL InitiateSystemShutdownW(const char16_t* machine, const char16_t* message, DWORD timeout, BOOL force,
                             BOOL reboot);

// Makes the record the machine's time zone. FALSE with the last error on failure (ERROR_INVALID_PARAMETER
// for a record whose dates or biases are out of range).
BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* tzi);

namespace qz {

// Whether this process holds (or, recording, is granted) the named privilege: SE_SHUTDOWN_NAME or
// SE_SYSTEMTIME_NAME. FALSE with ERROR_NOT_ALL_ASSIGNED when it does not, ERROR_NO_SUCH_PRIVILEGE for other names.
BOOL EnableMachinePrivilege(const char16_t* name);

// The POSIX TZ text of a record: "<STD>bias<DST>dstbias,Mm.w.d/time,Mm.w.d/time" (names quoted in <> and
// cleaned of everything but letters, digits, '+' and '-'). Empty when the record is out of range.
std::string PosixZoneText(const TIME_ZONE_INFORMATION& tzi);

// The TZif (version 2) file of a record: no transitions, one local time type, and the POSIX footer.
std::string ZoneFileBytes(const TIME_ZONE_INFORMATION& tzi);

}  // namespace qz
