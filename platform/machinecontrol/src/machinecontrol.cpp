#include "machinecontrol/machinecontrol.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "base/virtualclockadjustment.h"
#include "kernel/handle.h"
#include "kernel/process.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorNotAllAssigned = 1300;
constexpr DWORD kErrorNoSuchPrivilege = 1313;
constexpr DWORD kErrorPrivilegeNotHeld = 1314;

// The file of the recording backend, or empty for the real one.
std::string RecordFile() {
  // The text after the seven characters of the prefix is the path: "record:/tmp/calls" gives
  // "/tmp/calls". An unset variable or another prefix gives an empty string, which callers take as
  // the real backend.
  const char* setting = std::getenv("QZ_MACHINE_CONTROL");
  if (!setting || std::strncmp(setting, "record:", 7) != 0) return {};
  return setting + 7;
}

// The real backend never acts for a test: the test sandbox's registry store marks such a process.
bool InTestSandbox() {
  // Looks for "/qztest." anywhere in the path, so "/tmp/qztest.1/reg" marks a sandbox. An unset
  // variable does not.
  const char* registry = std::getenv("QZ_REGISTRY");
  return registry && std::strstr(registry, "/qztest.") != nullptr;
}

// Held over open, write and close, so lines from several threads of this process cannot mix.
std::mutex record_lock;

bool Record(const std::string& file, const std::string& line) {
  std::lock_guard lock(record_lock);
  FILE* out = std::fopen(file.c_str(), "a");
  if (!out) {
    qz::SetLastErrorFromErrno();
    return false;
  }
  const bool ok = std::fprintf(out, "%s\n", line.c_str()) > 0;
  // The line may sit in the stdio buffer until fclose, so a full disk can show up only there. Both
  // results have to be good.
  return std::fclose(out) == 0 && ok;
}

// Reads the effective set of the calling thread (pid 0 in the header). Version 3 of the interface
// returns 64 bits in two 32-bit words, hence the array of two and the division by 32. If the query
// fails, the capability counts as not held.
bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32)) & 1u;
}

// The forced restart's system calls, or a test's stand-ins for them.
bool HoldsBootCapability() { return HasCapability(CAP_SYS_BOOT); }
// reboot(2) does not flush file data itself, so sync has to come first or unwritten data is lost.
void KernelRestart() {
  ::sync();
  ::reboot(RB_AUTOBOOT);
}
std::mutex restart_calls_lock;
qz::RestartCalls restart_calls;  // guarded by restart_calls_lock; null members: the real calls

// Keeps letters, digits, '+' and '-'; a name left shorter than three characters becomes the fallback.
std::string CleanName(const char16_t* name, const char* fallback) {
  std::string out;
  // The record's name arrays hold 32 characters and need not end in a null, so both limits are
  // checked.
  for (int i = 0; i < 32 && name[i]; ++i) {
    const char16_t c = name[i];
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
        c == u'-') {
      out.push_back(static_cast<char>(c));
    }
  }
  // POSIX asks for at least three characters in a zone name. "Eastern Standard Time" becomes
  // "EasternStandardTime"; a name written wholly in another script is left empty and becomes the
  // fallback.
  return out.size() >= 3 ? out : std::string(fallback);
}

// POSIX offsets count west of UTC, as the record's biases do.
std::string Offset(LONG minutes) {
  // The sign is written apart from the hours, since -30 minutes has zero hours and would otherwise
  // lose it: it gives "-0:30". Likewise -330 gives "-5:30", and 300 gives just "5".
  std::string out = minutes < 0 ? "-" : "";
  const long m = minutes < 0 ? -static_cast<long>(minutes) : minutes;
  out += std::to_string(m / 60);
  if (m % 60) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ":%02ld", m % 60);
    out += buffer;
  }
  return out;
}

// Accepts only the recurring form of a date, marked by year 0. wDay is then not a day of the month
// but the week, 1 to 5, where 5 means the last such weekday; POSIX M rules count the same way.
bool RuleInRange(const SYSTEMTIME& date) {
  return date.wYear == 0 && date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 && date.wDay <= 5 &&
         date.wDayOfWeek <= 6 && date.wHour <= 23 && date.wMinute <= 59 && date.wSecond <= 59;
}

// Second Sunday of March at 02:00 (month 3, week 2, weekday 0) gives ",M3.2.0/2:00:00".
std::string Rule(const SYSTEMTIME& date) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, ",M%u.%u.%u/%u:%02u:%02u", date.wMonth, date.wDay, date.wDayOfWeek,
                date.wHour, date.wMinute, date.wSecond);
  return buffer;
}

// TZif numbers are big-endian, so the highest byte goes out first whatever the machine's own
// order.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void Put64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A missing key, a missing value and an empty value all return an empty path;
// SetTimeZoneInformation decides what that means for each backend.
std::string ZoneFilePath() {
  qz::ScopedRegKey key;
  std::u16string path;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\CmdRx") == ERROR_SUCCESS &&
      qz::RegReadString(key.Get(), u"ZoneFile", &path) == ERROR_SUCCESS && !path.empty()) {
    return qz::ToUtf8(path);
  }
  return {};
}

bool WriteAtomically(const std::string& path, const std::string& bytes) {
  // The temporary file sits beside the target because rename only works within one file system.
  // The process id keeps two processes from writing the same temporary file.
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    qz::SetLastErrorFromErrno();
    return false;
  }
  // The site's zone is read by every account (the units' TZ names it), whatever the writer's umask (the
  // receive service's unit has 0007).
  if (::fchmod(fd, 0644) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    qz::SetLastErrorFromErrno(err);
    return false;
  }
  size_t done = 0;
  // write may take only part of the data or be interrupted by a signal, so the loop goes on from
  // what was accepted. Any other failure leaves done short, which is caught below.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename, so that after a crash the target name does not
  // lead to an incomplete file.
  const bool written = done == bytes.size() && ::fsync(fd) == 0;
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // If the data was written, the rename failed and errno is its own; otherwise the saved value
    // applies. The last error is set before unlink can overwrite errno.
    qz::SetLastErrorFromErrno(written ? errno : err);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// ---- the system clock ----------------------------------------------------------------------------------

// The kernel's tick in microseconds (adjtimex counts in ticks of USER_HZ).
long KernelHz() {
  const long hz = sysconf(_SC_CLK_TCK);
  return hz > 0 ? hz : 100;
}
long NominalTickMicros() { return 1000000 / KernelHz(); }
// With 100 ticks a second the nominal tick is 10000 µs, which is an increment of 100000 units of
// 100 ns.
DWORD KernelIncrement() { return static_cast<DWORD>(NominalTickMicros() * 10); }

// Recording: the adjustment as the recorded calls left it.
struct RecordedAdjustment {
  std::mutex mutex;
  bool enabled = false;  // guarded by mutex
  DWORD adjustment = 0;  // guarded by mutex
};
RecordedAdjustment& Recorded() {
  // Allocated once and never freed, so it remains usable by threads still running while the
  // process exits.
  static RecordedAdjustment* state = new RecordedAdjustment;
  return *state;
}

// Real: the kernel's tick and frequency found before this process first enabled the adjustment.
struct FoundKernelRate {
  std::mutex mutex;
  // True while a rate set by this process is in force; tick and freq then hold the values to put
  // back.
  bool kept = false;  // guarded by mutex
  long tick = 0;      // guarded by mutex
  long freq = 0;      // guarded by mutex
};
FoundKernelRate& Found() {
  static FoundKernelRate* state = new FoundKernelRate;
  return *state;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// EPERM and EINVAL get the exact codes that callers of the clock functions expect; other values go
// through the general errno mapping.
bool FailFromErrno(int err) {
  if (err == EPERM) return FailWith(kErrorPrivilegeNotHeld);
  if (err == EINVAL) return FailWith(kErrorInvalidParameter);
  qz::SetLastErrorFromErrno(err);
  return false;
}

bool ReadKernelRate(timex* tx) {
  *tx = timex{};
  // With no mode bits adjtimex only reads, which needs no privilege. It returns the clock's state,
  // which may be positive, so only a negative result is a failure.
  tx->modes = 0;
  if (::adjtimex(tx) < 0) return FailFromErrno(errno);
  return true;
}

bool WriteKernelRate(long tick, long freq) {
  timex tx{};
  // Tick and frequency are set in one call, so the clock never runs with the new tick and the old
  // correction.
  tx.modes = ADJ_TICK | ADJ_FREQUENCY;
  tx.tick = tick;
  tx.freq = freq;
  if (::adjtimex(&tx) < 0) return FailFromErrno(errno);
  return true;
}

bool RealGetAdjustment(DWORD* adjustment, DWORD* increment, BOOL* disabled) {
  timex tx;
  if (!ReadKernelRate(&tx)) return false;
  *increment = KernelIncrement();
  *adjustment = qz::AdjustmentOfKernelRate({tx.tick, tx.freq});
  *disabled = tx.tick == NominalTickMicros() && tx.freq == 0 ? TRUE : FALSE;
  return true;
}

bool RealSetAdjustment(DWORD adjustment, BOOL disabled) {
  FoundKernelRate& found = Found();
  std::lock_guard lock(found.mutex);
  if (disabled) {
    if (!found.kept) return true;  // nothing of this process's is in force
    if (!WriteKernelRate(found.tick, found.freq)) return false;
    found.kept = false;
    return true;
  }
  // Read only on the first enabling. A second one would find this process's own rate, and
  // disabling could no longer restore the earlier one.
  if (!found.kept) {
    timex tx;
    if (!ReadKernelRate(&tx)) return false;
    found.tick = tx.tick;
    found.freq = tx.freq;
  }
  const qz::KernelRate rate = qz::KernelRateFor(adjustment, KernelHz());
  if (!WriteKernelRate(rate.tick, rate.freq)) return false;
  // Set only after the write succeeded; after a failure there is nothing to undo and the next
  // enabling reads the kernel again.
  found.kept = true;
  return true;
}

bool RealSetTime(uint64_t ticks) {
  // The subtraction below is unsigned, so a time before 1970 would wrap to a huge value.
  if (ticks < qz::kUnixEpochTicks) return FailWith(kErrorInvalidParameter);
  // Splits 100 ns ticks into seconds and nanoseconds: 15000000 ticks after the epoch give 1 s and
  // 500000000 ns.
  const timespec ts{static_cast<time_t>((ticks - qz::kUnixEpochTicks) / 10000000ull),
                    static_cast<long>((ticks - qz::kUnixEpochTicks) % 10000000ull * 100)};
  if (::clock_settime(CLOCK_REALTIME, &ts) != 0) return FailFromErrno(errno);
  return true;
}

}  // namespace

BOOL GetSystemTimeAdjustment(DWORD* adjustment, DWORD* increment, BOOL* disabled) {
  if (qz::VirtualClockInForce()) {
    const DWORD error = qz::VirtualGetSystemTimeAdjustment(adjustment, increment, disabled);
    return error == ERROR_SUCCESS ? TRUE : (SetLastError(error), FALSE);
  }
  if (!adjustment || !increment || !disabled) return FailWith(kErrorInvalidParameter);
  if (!RecordFile().empty()) {
    // While disabled, the tick itself is reported as the adjustment, which describes a clock at
    // its normal speed.
    RecordedAdjustment& recorded = Recorded();
    std::lock_guard lock(recorded.mutex);
    *increment = KernelIncrement();
    *adjustment = recorded.enabled ? recorded.adjustment : *increment;
    *disabled = recorded.enabled ? FALSE : TRUE;
    return TRUE;
  }
  return RealGetAdjustment(adjustment, increment, disabled) ? TRUE : FALSE;
}

BOOL SetSystemTimeAdjustment(DWORD adjustment, BOOL disabled) {
  if (qz::VirtualClockInForce()) {
    const DWORD error = qz::VirtualSetSystemTimeAdjustment(adjustment, disabled);
    return error == ERROR_SUCCESS ? TRUE : (SetLastError(error), FALSE);
  }
  if (!disabled && adjustment == 0) return FailWith(kErrorInvalidParameter);
  const std::string record = RecordFile();
  if (!record.empty()) {
    // The line is written first: if that fails, the state stays as it was and the query keeps
    // matching the file.
    if (!Record(record, "SetSystemTimeAdjustment adjustment=" + std::to_string(adjustment) +
                            " disabled=" + (disabled ? "1" : "0"))) {
      return FALSE;
    }
    RecordedAdjustment& recorded = Recorded();
    std::lock_guard lock(recorded.mutex);
    recorded.enabled = !disabled;
    recorded.adjustment = adjustment;
    return TRUE;
  }
  if (InTestSandbox()) return FailWith(kErrorPrivilegeNotHeld);
  return RealSetAdjustment(adjustment, disabled) ? TRUE : FALSE;
}

BOOL SetSystemTime(const SYSTEMTIME* utc) {
  FILETIME ft{};
  // Converted before a backend is chosen, so an invalid date is refused everywhere and never
  // recorded.
  if (!utc || !SystemTimeToFileTime(utc, &ft)) return FailWith(kErrorInvalidParameter);
  const uint64_t ticks = qz::FileTimeToTicks(ft);
  if (qz::VirtualClockInForce()) {
    const DWORD error = qz::VirtualSetSystemTime(ticks);
    return error == ERROR_SUCCESS ? TRUE : (SetLastError(error), FALSE);
  }
  const std::string record = RecordFile();
  if (!record.empty()) return Record(record, "SetSystemTime " + qz::UtcTicksText(ticks)) ? TRUE : FALSE;
  if (InTestSandbox()) return FailWith(kErrorPrivilegeNotHeld);
  return RealSetTime(ticks) ? TRUE : FALSE;
}

namespace qz {

KernelRate KernelRateFor(DWORD adjustment, long hz) {
  // The increment is the nominal tick in 100-ns units, so the tick the rate asks for is adjustment / 10 µs.
  const double wanted = static_cast<double>(adjustment) / 10.0;
  KernelRate rate;
  // The tick takes the nearest whole microsecond and the frequency the remainder. At 100 Hz,
  // 100003 asks for 10000.3 µs: tick 10000 and 30 ppm, stored as 30 * 65536 = 1966080. An
  // adjustment of 200000 exceeds both limits and ends at tick 11000 with 500 ppm.
  rate.tick = std::clamp(std::lround(wanted), 900000 / hz, 1100000 / hz);
  const double ppm = std::clamp((wanted / static_cast<double>(rate.tick) - 1.0) * 1e6, -500.0, 500.0);
  rate.freq = std::lround(ppm * 65536.0);
  return rate;
}

DWORD AdjustmentOfKernelRate(const KernelRate& rate) {
  // Reverses KernelRateFor: tick 10000 with 1966080 gives 10000.3 µs, so 100003 again. For a
  // clamped rate it gives what is really in force: 11000 with 500 ppm is 110055.
  const double micros = static_cast<double>(rate.tick) * (1.0 + static_cast<double>(rate.freq) / 65536.0 / 1e6);
  return static_cast<DWORD>(std::llround(micros * 10.0));
}

std::string PosixZoneText(const TIME_ZONE_INFORMATION& tzi) {
  // Month 0 in either date means the zone has no daylight time; the dates are then neither checked
  // nor written.
  const bool daylight = tzi.StandardDate.wMonth != 0 && tzi.DaylightDate.wMonth != 0;
  if (tzi.Bias < -800 || tzi.Bias > 800 || tzi.StandardBias < -120 || tzi.StandardBias > 120 ||
      tzi.DaylightBias < -120 || tzi.DaylightBias > 120) {
    return {};
  }
  if (daylight && (!RuleInRange(tzi.StandardDate) || !RuleInRange(tzi.DaylightDate))) return {};
  // With a bias of 300, a daylight bias of -60 and US rules, the result is
  // "<EasternStandardTime>5<EasternDaylightTime>4,M3.2.0/2:00:00,M11.1.0/2:00:00".
  std::string text = "<" + CleanName(tzi.StandardName, "STD") + ">" + Offset(tzi.Bias + tzi.StandardBias);
  if (!daylight) return text;
  text += "<" + CleanName(tzi.DaylightName, "DST") + ">" + Offset(tzi.Bias + tzi.DaylightBias);
  // Daylight time begins at DaylightDate (local standard time) and ends at StandardDate (local daylight time).
  return text + Rule(tzi.DaylightDate) + Rule(tzi.StandardDate);
}

std::string ZoneFileBytes(const TIME_ZONE_INFORMATION& tzi) {
  const std::string footer = PosixZoneText(tzi);
  if (footer.empty()) return {};
  const std::string abbreviation = CleanName(tzi.StandardName, "STD");
  // TZif counts seconds east of UTC, the opposite sign of the record's bias: 300 minutes becomes
  // -18000.
  const int32_t utoff = -(tzi.Bias + tzi.StandardBias) * 60;
  // Builds a header and its data. Version 2 needs this twice, first with 32-bit times for old
  // readers and then with 64-bit times. The header is 44 bytes: 5 of magic and version, 15
  // reserved and six counts. These counts must match the data appended after them, or readers lose
  // their place.
  auto block = [&](bool wide) {
    std::string out = "TZif2";
    out.append(15, '\0');
    // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt. The 64-bit data carries one transition at the
    // beginning of time, so that readers which consult the footer only after the last transition use it for
    // every date.
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, wide ? 1 : 0);
    Put32(out, 1);
    // The character count includes the closing null, so "STD" counts as 4.
    Put32(out, static_cast<uint32_t>(abbreviation.size() + 1));
    if (wide) {
      // The transition time comes first and then its one-byte type index; 0 is the single type
      // written below.
      Put64(out, static_cast<uint64_t>(-(int64_t{1} << 59)));
      out.push_back('\0');
    }
    Put32(out, static_cast<uint32_t>(utoff));
    out.push_back('\0');  // not daylight time
    out.push_back('\0');  // abbreviation index
    out += abbreviation;
    out.push_back('\0');
    return out;
  };
  return block(false) + block(true) + "\n" + footer + "\n";
}

void SetRestartCallsForTesting(const RestartCalls& calls) {
  std::lock_guard lock(restart_calls_lock);
  restart_calls = calls;
}

BOOL EnableMachinePrivilege(const char16_t* name) {
  // A null name becomes an empty one, which matches neither privilege and is refused as unknown.
  const std::u16string_view wanted = name ? name : u"";
  int capability = -1;
  if (wanted == SE_SHUTDOWN_NAME) capability = CAP_SYS_BOOT;
  if (wanted == SE_SYSTEMTIME_NAME) capability = CAP_SYS_TIME;
  if (capability < 0) {
    SetLastError(kErrorNoSuchPrivilege);
    return FALSE;
  }
  // Comes after the name check, so recording grants the two known privileges but still refuses
  // other names.
  if (!RecordFile().empty()) return TRUE;
  if (InTestSandbox() || !HasCapability(capability)) {
    SetLastError(kErrorNotAllAssigned);
    return FALSE;
  }
  return TRUE;
}

}  // namespace qz

BOOL InitiateSystemShutdownW(const char16_t* machine, const char16_t* message, DWORD timeout, BOOL force,
                             BOOL reboot) {
  (void)message;
  if (machine && *machine) {
    SetLastError(kErrorNotSupported);
    return FALSE;
  }
  if (!reboot) {
    SetLastError(kErrorNotSupported);
    return FALSE;
  }
  const std::string record = RecordFile();
  if (!record.empty()) {
    return Record(record, "InitiateSystemShutdown delay=" + std::to_string(timeout) +
                              " force=" + (force ? "1" : "0") + " reboot=1")
               ? TRUE
               : FALSE;
  }
  if (force) {
    qz::RestartCalls calls;
    {
      std::lock_guard lock(restart_calls_lock);
      // Copied so that the lock is not held while the calls run. A restart already waiting keeps
      // the function it was given, even if the calls are replaced later.
      calls = restart_calls;
    }
    // Inside a test sandbox only a stand-in restart is ever reached.
    if (InTestSandbox() && !calls.restart) {
      SetLastError(kErrorAccessDenied);
      return FALSE;
    }
    // Checked here because the thread below has no way to report a refusal to the caller.
    if (!(calls.holds_capability ? calls.holds_capability() : HoldsBootCapability())) {
      SetLastError(kErrorPrivilegeNotHeld);
      return FALSE;
    }
    void (*restart)() = calls.restart ? calls.restart : &KernelRestart;
    // The deadline is taken now, so the delay counts from the request.
    const uint64_t deadline = qz::MonotonicNanos() + uint64_t{timeout} * 1000000000ull;
    // The thread outlives this call, so it captures copies. Success therefore means that the
    // restart is scheduled, not that it has happened.
    std::thread([deadline, restart] {
      qz::SleepUntil(deadline);
      restart();
    }).detach();
    return TRUE;
  }
  if (InTestSandbox()) {
    SetLastError(kErrorAccessDenied);
    return FALSE;
  }
  HANDLE process = qz::SpawnProcess(
      {"/usr/bin/systemd-run", "--on-active=" + std::to_string(timeout) + "s", "systemctl", "reboot"});
  if (!process) return FALSE;
  // systemd-run returns once the timer is set up, so this waits for the request to be accepted and
  // not for the delay to pass.
  WaitForSingleObject(process, 30000);
  // Starts as a failure, so the request is not taken as accepted unless an exit code of 0 is read.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (code != 0) {
    SetLastError(kErrorAccessDenied);
    return FALSE;
  }
  return TRUE;
}

BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* tzi) {
  if (!tzi) {
    SetLastError(kErrorInvalidParameter);
    return FALSE;
  }
  // Empty bytes mean the record is out of range. This is settled first, so a bad record is neither
  // recorded nor written.
  const std::string bytes = qz::ZoneFileBytes(*tzi);
  if (bytes.empty()) {
    SetLastError(kErrorInvalidParameter);
    return FALSE;
  }
  const std::string configured = ZoneFilePath();
  const std::string record = RecordFile();
  if (!record.empty()) {
    if (!Record(record, "SetTimeZoneInformation TZ=" + qz::PosixZoneText(*tzi))) return FALSE;
    // The request is already recorded here, even if writing the configured file then fails.
    return configured.empty() || WriteAtomically(configured, bytes) ? TRUE : FALSE;
  }
  if (InTestSandbox()) {
    SetLastError(kErrorAccessDenied);
    return FALSE;
  }
  if (!WriteAtomically(configured.empty() ? std::string("/etc/localtime") : configured, bytes)) return FALSE;
  // Runs after the rename, since before it this process could only load the old zone.
  tzset();
  return TRUE;
}
