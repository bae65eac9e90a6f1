// The simulated dial-up layer; see ras/ras.h for what it answers and where its settings come from.
//
// The store ($QZ_STATE_DIR/ras/ras.db) holds the phone book (entries) and the machine's lines (lines). A line
// row names the process that dialled it (pid and the process's start time, so a reused pid is not taken for
// the dialler); rows of ended processes are dropped whenever lines are read. A hang-up marks the row with the
// number of status polls left before the line is gone; the poll that takes the last one deletes the row.
//
// Each dial has a walker thread in the dialling process. It waits between states on the platform clock (on
// its own stop event, set by a hang-up made in this process), writes each state into the line's row and then
// calls the notifier outside every lock. A walker that finds its row gone or hanging up ends.
#include "ras/ras.h"

#include "base/hresult.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "sqlitestore/sqlitestore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qz::ras {
namespace {

// The id and version go into kStoreKind, which OpenOwnStore gets together with the schema function
// and the messages for a foreign or newer file.
constexpr int kApplicationId = 0x515A5241;  // "QZRA": marks a file as the dial-up layer's store
constexpr int kSchemaVersion = 1;
constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Ventry Networks\\Platform\\RAS";
constexpr char16_t kNumbersKey[] = u"SOFTWARE\\Ventry Networks\\Platform\\RAS\\Numbers";
// Used for a number without a StepMs value, and for an unknown number.
constexpr DWORD kDefaultStepMs = 200;
// The answer to a non-null phone book path: entries live in the layer's own store, so callers pass
// null there.
constexpr DWORD ERROR_CANNOT_OPEN_PHONEBOOK = 621;

using sqlite::Connection;
using sqlite::Failure;
using sqlite::Statement;

// Entry names compare without case, so "Office" and "OFFICE" are one row. AUTOINCREMENT keeps a
// deleted line's number from being given out again, so an old handle cannot come to mean a newer
// line; numbers start at 1, which leaves 0 free for the null handle. IF NOT EXISTS leaves an
// existing table as it is, so a column added here does not reach a store that already has the
// table.
void CreateSchema(const Connection& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS entries("
      " name TEXT PRIMARY KEY COLLATE NOCASE, options INTEGER NOT NULL, country_id INTEGER NOT NULL,"
      " country_code INTEGER NOT NULL, area_code TEXT NOT NULL, phone TEXT NOT NULL,"
      " alternate_offset INTEGER NOT NULL, ip INTEGER NOT NULL, dns INTEGER NOT NULL, dns_alt INTEGER NOT NULL,"
      " wins INTEGER NOT NULL, wins_alt INTEGER NOT NULL, frame_size INTEGER NOT NULL,"
      " net_protocols INTEGER NOT NULL, framing INTEGER NOT NULL, script TEXT NOT NULL,"
      " device_type TEXT NOT NULL, device_name TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS lines("
      " handle INTEGER PRIMARY KEY AUTOINCREMENT, pid INTEGER NOT NULL, started INTEGER NOT NULL,"
      " entry TEXT NOT NULL, device_type TEXT NOT NULL, device_name TEXT NOT NULL,"
      " state INTEGER NOT NULL, error INTEGER NOT NULL, hang_up_polls INTEGER NOT NULL,"
      " polls_left INTEGER);");  // polls_left: null until the line is hung up
}

const sqlite::StoreKind kStoreKind{kApplicationId, kSchemaVersion,
                                   "the file is a database but not the dial-up layer's store",
                                   "the store was written by a newer version", CreateSchema};

// When a process started (clock ticks after boot, from /proc), or 0 when there is no such process.
uint64_t ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // Searching from the end finds the parenthesis that closes the name: in "12 (a) b) S 1" the name
  // is "a) b", and the fields start at "S", two characters after the last ")".
  const size_t close = text.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields from the state (3rd) on; the start time is the 22nd. A process that has ended but was not yet
  // waited for (state Z or X) has ended all the same.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
    if (i == 3 && (field == "Z" || field == "X")) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// The way one dial goes.
struct Step {
  // One report of the walk. A non-zero error makes it the last one, whatever steps follow in the
  // plan.
  RASCONNSTATE state;
  DWORD error;
};

// The plan of one dial. RasDialA fills it in and hands it to the walker thread, which frees it.
// The stop event is only borrowed here: its handle is closed through the Walker entry, after the
// thread has ended.
struct Walk {
  int64_t handle = 0;
  RASDIALFUNC1 notifier = nullptr;
  std::vector<Step> steps;
  DWORD step_ms = kDefaultStepMs;
  DWORD drop_after_ms = 0;
  bool credentials_ok = true;
  HANDLE stop = nullptr;  // manual reset: set by a hang-up of this process
};

// The handles by which the process reaches a running dial: stop ends its waits, thread tells when
// it is over. Both are closed together, once the thread has ended.
struct Walker {
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
};

// The process's side of the layer.
struct Layer {
  // Not recursive. InStore holds it while its body runs, so a body must call neither InStore nor
  // Record.
  std::mutex mutex;
  Connection db{ERROR_WRITE_FAULT};       // guarded by mutex
  pid_t opened_by = 0;                    // guarded by mutex
  uint64_t started = 0;                   // guarded by mutex: this process's start time
  std::map<int64_t, Walker> walkers;      // guarded by mutex: this process's dials, by line
  std::vector<testing::Call> calls;       // guarded by mutex
};

Layer& TheLayer() {
  static Layer* layer = new Layer;  // kept for the life of the process (walker threads may outlive statics)
  return *layer;
}

// Takes the mutex itself, so it is called before any lock is held. Most API functions record first
// and check their arguments afterwards, so refused calls show up in the list too.
void Record(Layer& layer, const char* function, std::string detail) {
  std::lock_guard guard(layer.mutex);
  layer.calls.push_back({function, std::move(detail)});
}

// Opens the store on first use (again in a forked child). Throws Failure.
void EnsureOpenLocked(Layer& layer) {
  const pid_t pid = ::getpid();
  // SQLite does not allow a connection to be carried across fork. A child sees the parent's pid in
  // opened_by, gives up the inherited connection and opens its own.
  if (layer.db && layer.opened_by != pid) layer.db.Abandon();
  if (layer.db) return;
  const std::string dir = StateDirectory() + "/ras";
  std::string why;
  const DWORD rc = sqlite::OpenOwnStore(dir + "/ras.db", kStoreKind, &layer.db, &why);
  if (rc != ERROR_SUCCESS) throw Failure{rc, why};
  layer.opened_by = pid;
  // Stored in each line this process dials. A forked child gets here again after reopening, so its
  // rows carry its own start time and not the parent's.
  layer.started = ProcessStartTime(pid);
}

// Runs body on the store inside one write transaction; the body's result, or the store's failure.
template <class Body>
DWORD InStore(Body&& body) {
  // The mutex covers the whole transaction, retries included. As the body can run more than once
  // when the store is busy, it has to reset whatever it collects in captured variables, as
  // SetLineState and RasEnumConnectionsW do.
  Layer& layer = TheLayer();
  std::lock_guard guard(layer.mutex);
  return sqlite::RetryWhileBusy([&]() -> DWORD {
    try {
      EnsureOpenLocked(layer);
      // IMMEDIATE takes SQLite's write lock at the start, so a body that reads first and writes
      // later does not meet another writer in between.
      layer.db.Exec("BEGIN IMMEDIATE");
      try {
        const DWORD rc = body(layer);
        // Commits whatever code the body returns; only an exception rolls back.
        // RasGetConnectStatusW depends on this: it deletes the row and returns
        // ERROR_INVALID_HANDLE in the same transaction, and the deletion has to stay.
        layer.db.Exec("COMMIT");
        return rc;
      } catch (...) {
        // An exception thrown from here would replace the failure that is being passed on.
        layer.db.TryExec("ROLLBACK");
        throw;
      }
    } catch (const Failure& f) {
      // From here on a store failure is an ordinary return code, which the API functions hand to
      // their callers.
      return f.code;
    }
  });
}

// Drops the lines of processes that have ended.
void DropEndedLines(Layer& layer) {
  // Rows are collected first and deleted after the SELECT is finished, so the table is not changed
  // while it is being read.
  std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> rows;
  {
    Statement s(layer.db, "SELECT handle, pid, started FROM lines");
    while (s.Step()) rows.push_back({s.Int(0), {s.Int(1), s.Int(2)}});
  }
  for (const auto& [handle, owner] : rows) {
    const pid_t pid = static_cast<pid_t>(owner.first);
    if (pid == ::getpid()) continue;
    // An ended process gives 0 and a reused pid gives a later start time, so neither matches the
    // non-zero start stored with the line.
    if (ProcessStartTime(pid) == static_cast<uint64_t>(owner.second)) continue;
    Statement(layer.db, "DELETE FROM lines WHERE handle = ?1").Bind(1, handle).Run();
  }
}

// True when the line's row exists and belongs to a running process (a row of an ended one is dropped).
bool LineAlive(Layer& layer, int64_t handle) {
  pid_t pid = 0;
  uint64_t started = 0;
  {
    // The statement's scope ends before the DELETE below, so the read is finished by then. Runs
    // inside an InStore body, and the deletion is committed even though the caller then returns an
    // error.
    Statement s(layer.db, "SELECT pid, started FROM lines WHERE handle = ?1");
    s.Bind(1, handle);
    if (!s.Step()) return false;
    pid = static_cast<pid_t>(s.Int(0));
    started = static_cast<uint64_t>(s.Int(1));
  }
  // The own process needs no look into /proc.
  if (pid == ::getpid() || ProcessStartTime(pid) == started) return true;
  Statement(layer.db, "DELETE FROM lines WHERE handle = ?1").Bind(1, handle).Run();
  return false;
}

// A connection handle is the row number itself, not an address. It therefore means the same line
// in every process that uses the store, and must not be dereferenced.
int64_t HandleValue(HRASCONN h) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(h)); }
HRASCONN HandleOf(int64_t v) { return reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(v)); }

// Copies text into a fixed field, cut to fit and terminated.
template <class C, size_t N>
void CopyField(C (&field)[N], std::basic_string_view<C> text) {
  // One place is kept for the terminator: 20 characters put into a field of 17 give n = 16, with
  // the terminator at index 16.
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = C{};
}

// Stops at the end of the field, so a caller's field that is filled completely and has no
// terminator is read correctly.
std::string FieldText(const CHAR* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool ValidEntryName(const char* name) {
  if (!name) return false;
  // Looks at one character more than is allowed: a longer name gives RAS_MaxEntryName + 1 and is
  // refused without being read to its end.
  const size_t n = strnlen(name, RAS_MaxEntryName + 1);
  if (n == 0 || n > RAS_MaxEntryName) return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
  // control characters, which would refuse names with non-ASCII letters.
  return std::none_of(name, name + n, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// "n" or "0x..": the number, or false.
bool ParseNumber(std::u16string_view text, DWORD* out) {
  std::string s = ToUtf8(text);
  if (s.empty()) return false;
  // Decimal, or hexadecimal after "0x" (a leading 0 is no octal mark).
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  // strtoull would accept leading spaces and a sign, so the first character has to be a digit.
  // "10" and "010" give 10 and "0x10" gives 16, while "-1", " 5" and a bare "0x" are refused.
  const unsigned char first = static_cast<unsigned char>(s[hex ? 2 : 0]);
  if (!(hex ? std::isxdigit(first) : std::isdigit(first))) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for one of this call.
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // The whole text has to be used up and the value has to fit a DWORD: 4294967295 passes,
  // 4294967296 does not. The output is written only on success.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

// Each line is "state" or "state:error", in either number form. "5" gives state 5 without an
// error, "0x10:7" gives state 16 with error 7. A line with a part that does not parse, such as
// "5:", is skipped and the others keep their order.
std::vector<Step> ParseStates(const std::vector<std::u16string>& lines) {
  std::vector<Step> steps;
  for (const std::u16string& line : lines) {
    const size_t colon = line.find(u':');
    Step step{0, 0};
    // Without a colon the position is npos, and substr then takes the whole line.
    if (!ParseNumber(std::u16string_view(line).substr(0, colon), &step.state)) continue;
    if (colon != std::u16string::npos && !ParseNumber(std::u16string_view(line).substr(colon + 1), &step.error)) {
      continue;
    }
    steps.push_back(step);
  }
  return steps;
}

// The configured devices, in order: (type, name).
std::vector<std::pair<std::string, std::string>> Devices() {
  std::vector<std::pair<std::string, std::string>> devices;
  ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kSettingsKey) != ERROR_SUCCESS) return devices;
  std::vector<std::u16string> entries;
  if (RegReadMultiString(key.Get(), u"Devices", &entries) != ERROR_SUCCESS) return devices;
  for (const std::u16string& e : entries) {
    const size_t bar = e.find(u'|');
    // The form is "type|name", split at the first bar. A line without a bar or with an empty type
    // is skipped; "modem|" stays, with an empty name.
    if (bar == std::u16string::npos || bar == 0) continue;
    devices.emplace_back(ToUtf8(e.substr(0, bar)), ToUtf8(e.substr(bar + 1)));
  }
  return devices;
}

// How a dial of the number goes. The credentials are compared here and not kept.
Walk PlanDial(const std::string& number, const RASDIALPARAMSA& params) {
  Walk walk;
  // Stands for a number that is not configured, or has no States value: three reports without an
  // error, then silence. The line stays in the store at RASCS_ConnectDevice until it is hung up.
  walk.steps = {{RASCS_OpenPort, 0}, {RASCS_PortOpened, 0}, {RASCS_ConnectDevice, 0}};  // rings unanswered
  // A backslash separates keys in a registry path, so a number holding one would name a key
  // further down. It is treated as not configured, and so is an empty number.
  if (number.empty() || number.find('\\') != std::string::npos) return walk;
  ScopedRegKey key;
  const std::u16string path = std::u16string(kNumbersKey) + u"\\" + ToUtf16(number);
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return walk;
  std::vector<std::u16string> states;
  // Replaces the default steps even when nothing in the value parses. The walk then has no steps,
  // and the notifier is not called at all.
  if (RegReadMultiString(key.Get(), u"States", &states) == ERROR_SUCCESS) walk.steps = ParseStates(states);
  DWORD value = 0;
  if (RegReadDword(key.Get(), u"StepMs", &value) == ERROR_SUCCESS) walk.step_ms = value;
  if (RegReadDword(key.Get(), u"DropAfterMs", &value) == ERROR_SUCCESS) walk.drop_after_ms = value;
  std::u16string expected;
  // Credentials are compared only where the registry holds a value for them; a number without User
  // and Password accepts anything. A mismatch does not fail the dial here, it only marks the plan,
  // and WalkThread reports the error at the right state.
  if (RegReadString(key.Get(), u"User", &expected) == ERROR_SUCCESS &&
      ToUtf16(FieldText(params.szUserName, sizeof(params.szUserName))) != expected) {
    walk.credentials_ok = false;
  }
  expected.clear();
  if (RegReadString(key.Get(), u"Password", &expected) == ERROR_SUCCESS) {
    std::u16string given = ToUtf16(FieldText(params.szPassword, sizeof(params.szPassword)));
    if (given != expected) walk.credentials_ok = false;
    explicit_bzero(given.data(), given.size() * sizeof(char16_t));
  }
  explicit_bzero(expected.data(), expected.size() * sizeof(char16_t));
  return walk;
}

// Read once at dialling and stored in the line's row, so a hang-up from another process counts the
// same number of polls even if the setting changes in between.
DWORD HangUpPollsOf(const std::string& number) {
  DWORD polls = 1;
  if (number.empty() || number.find('\\') != std::string::npos) return polls;
  ScopedRegKey key;
  const std::u16string path = std::u16string(kNumbersKey) + u"\\" + ToUtf16(number);
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS) {
    RegReadDword(key.Get(), u"HangUpPolls", &polls);
  }
  // A configured 0 counts as 1: the first status poll after the hang-up already finds the line
  // gone.
  return std::max<DWORD>(polls, 1);
}

// Writes the state into the line's row; false when the line is gone or being hung up (the walk ends).
bool SetLineState(int64_t handle, RASCONNSTATE state, DWORD error) {
  bool going_on = false;
  InStore([&](Layer& layer) -> DWORD {
    // Cleared on each run of the body, so a repeated run does not keep the result of the one
    // before.
    going_on = false;
    // The test for a hang-up and the write are one statement, so no hang-up can slip in between.
    // This is also how a walk ends when another process hangs up: that process cannot set this
    // walker's stop event, but it fills polls_left, and the update then changes no row.
    Statement s(layer.db, "UPDATE lines SET state = ?2, error = ?3 WHERE handle = ?1 AND polls_left IS NULL");
    s.Bind(1, handle).Bind(2, static_cast<int64_t>(state)).Bind(3, static_cast<int64_t>(error)).Run();
    going_on = layer.db.Changes() == 1;
    return ERROR_SUCCESS;
  });
  return going_on;
}

// True when the stop event was set during the wait.
bool Stopped(HANDLE stop, DWORD ms) { return WaitForSingleObject(stop, ms) == WAIT_OBJECT_0; }

DWORD WalkThread(LPVOID parameter) {
  // The thread owns the plan from here, so each return below frees it. The stop event is left open
  // for whoever reaps the walker.
  std::unique_ptr<Walk> walk(static_cast<Walk*>(parameter));
  const HRASCONN line = HandleOf(walk->handle);
  RASCONNSTATE last = RASCS_OpenPort;
  for (size_t i = 0; i < walk->steps.size(); ++i) {
    // The first step comes at once and only checks for a stop; each later one waits step_ms first.
    // Three steps at 200 ms are reported at about 0, 200 and 400 ms.
    if (Stopped(walk->stop, i == 0 ? 0 : walk->step_ms)) return 0;
    // Works on a copy, since wrong credentials replace the step. States are compared as numbers:
    // those up to RASCS_Authenticate are reported as planned, and the first one above it, even
    // RASCS_Connected, becomes RASCS_AuthNotify with an error. A plan that never goes past
    // RASCS_Authenticate does not show the mismatch.
    Step step = walk->steps[i];
    // Authentication starts after the device has connected: other credentials end the dial there.
    if (!walk->credentials_ok && step.state > RASCS_Authenticate) step = {RASCS_AuthNotify, ERROR_AUTHENTICATION_FAILURE};
    // The row is written before the notifier is called, so a status query made from inside the
    // notifier already gets this state.
    if (!SetLineState(walk->handle, step.state, step.error)) return 0;
    walk->notifier(line, WM_RASDIALEVENT, step.state, step.error, 0);
    // The error has been reported and is kept in the row. The row outlives the walk: the line
    // remains until it is hung up or its process ends.
    if (step.error != 0) return 0;
    last = step.state;
  }
  // Only a walk whose last reported state was RASCS_Connected can drop; with drop_after_ms at 0
  // the connection stays up. After a drop the row remains, showing RASCS_Disconnected.
  if (last == RASCS_Connected && walk->drop_after_ms > 0) {
    if (Stopped(walk->stop, walk->drop_after_ms)) return 0;
    if (!SetLineState(walk->handle, RASCS_Disconnected, 0)) return 0;
    walk->notifier(line, WM_RASDIALEVENT, RASCS_Disconnected, 0, 0);
  }
  return 0;
}

// Closes the handles of walkers that have ended. Called with the layer's lock held.
void ReapWalkersLocked(Layer& layer) {
  for (auto it = layer.walkers.begin(); it != layer.walkers.end();) {
    // A timeout of 0 only asks whether the thread has ended. Waiting here would block for good,
    // because a running walker may need the same mutex for SetLineState. Walkers still running
    // keep their handles and are looked at again on the next dial.
    if (WaitForSingleObject(it->second.thread, 0) == WAIT_OBJECT_0) {
      CloseHandle(it->second.thread);
      CloseHandle(it->second.stop);
      it = layer.walkers.erase(it);
    } else {
      ++it;
    }
  }
}

struct ErrorString {
  DWORD code;
  const char16_t* text;
};
// Searched from the top by RasGetErrorStringW; a code without a row here is answered with
// ERROR_INVALID_PARAMETER.
constexpr ErrorString kErrorStrings[] = {
    {ERROR_INVALID_HANDLE, u"The connection handle is invalid: the line is gone."},
    {ERROR_BUFFER_TOO_SMALL, u"The buffer is too small."},
    {ERROR_INVALID_SIZE, u"The structure size is incorrect."},
    {ERROR_LINE_BUSY, u"The phone line is busy."},
    {ERROR_NO_ANSWER, u"The remote computer did not answer."},
    {ERROR_NO_DIALTONE, u"There is no dial tone."},
    {ERROR_AUTHENTICATION_FAILURE, u"Access was denied because the user name or password is not valid."},
    {ERROR_PPP_TIMEOUT, u"The remote computer did not answer the PPP negotiation in time."},
};

}  // namespace
}  // namespace qz::ras

using namespace qz::ras;

DWORD RasEnumDevicesA(LPRASDEVINFOA lpRasDevInfo, LPDWORD lpcb, LPDWORD lpcDevices) {
  Record(TheLayer(), "RasEnumDevicesA", lpRasDevInfo ? "buffer" : "size");
  if (!lpcb || !lpcDevices) return ERROR_INVALID_PARAMETER;
  // Only the first element's dwSize is looked at; the function sets it in each element it fills.
  if (lpRasDevInfo && lpRasDevInfo->dwSize != sizeof(RASDEVINFOA)) return ERROR_INVALID_SIZE;
  const auto devices = Devices();
  const DWORD needed = static_cast<DWORD>(devices.size() * sizeof(RASDEVINFOA));
  // No devices is a success with zero counts, even when no buffer was given, so callers do not go
  // on to allocate nothing.
  if (devices.empty()) {
    *lpcb = 0;
    *lpcDevices = 0;
    return 0;
  }
  // The usual two calls: the first, with a null or short buffer, gets the size in bytes and the
  // count, the second gets the data. With two devices the size is 2 * sizeof(RASDEVINFOA). Nothing
  // is copied unless all devices fit.
  if (!lpRasDevInfo || *lpcb < needed) {
    *lpcb = needed;
    *lpcDevices = static_cast<DWORD>(devices.size());
    return ERROR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    RASDEVINFOA& d = lpRasDevInfo[i];
    std::memset(&d, 0, sizeof(d));
    d.dwSize = sizeof(RASDEVINFOA);
    CopyField(d.szDeviceType, std::string_view(devices[i].first));
    CopyField(d.szDeviceName, std::string_view(devices[i].second));
  }
  *lpcb = needed;
  *lpcDevices = static_cast<DWORD>(devices.size());
  return 0;
}

DWORD RasSetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry, DWORD dwEntryInfoSize,
                             LPBYTE lpbDeviceInfo, DWORD dwDeviceInfoSize) {
  Record(TheLayer(), "RasSetEntryPropertiesA", lpszEntry ? lpszEntry : "");
  if (lpszPhonebook) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (!ValidEntryName(lpszEntry)) return ERROR_INVALID_NAME;
  // Device-specific data is not stored, so a caller that passes some is refused rather than losing
  // it unnoticed.
  if (!lpRasEntry || lpbDeviceInfo || dwDeviceInfoSize) return ERROR_INVALID_PARAMETER;
  if (lpRasEntry->dwSize != sizeof(RASENTRYA) || dwEntryInfoSize < sizeof(RASENTRYA)) return ERROR_INVALID_SIZE;
  const RASENTRYA& e = *lpRasEntry;
  auto address = [](const RASIPADDR& a) {
    return static_cast<int64_t>((uint32_t{a.a} << 24) | (uint32_t{a.b} << 16) | (uint32_t{a.c} << 8) | a.d);
  };
  return InStore([&](Layer& layer) -> DWORD {
    // Creates the entry or replaces it whole. Saving "office" over "Office" leaves one row, with
    // the new spelling.
    Statement s(layer.db,
                "INSERT OR REPLACE INTO entries(name, options, country_id, country_code, area_code, phone,"
                " alternate_offset, ip, dns, dns_alt, wins, wins_alt, frame_size, net_protocols, framing, script,"
                " device_type, device_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
                " ?15, ?16, ?17, ?18)");
    s.Bind(1, std::string(lpszEntry))
        .Bind(2, int64_t{e.dwfOptions})
        .Bind(3, int64_t{e.dwCountryID})
        .Bind(4, int64_t{e.dwCountryCode})
        .Bind(5, FieldText(e.szAreaCode, sizeof(e.szAreaCode)))
        .Bind(6, FieldText(e.szLocalPhoneNumber, sizeof(e.szLocalPhoneNumber)))
        .Bind(7, int64_t{e.dwAlternateOffset})
        .Bind(8, address(e.ipaddr))
        .Bind(9, address(e.ipaddrDns))
        .Bind(10, address(e.ipaddrDnsAlt))
        .Bind(11, address(e.ipaddrWins))
        .Bind(12, address(e.ipaddrWinsAlt))
        .Bind(13, int64_t{e.dwFrameSize})
        .Bind(14, int64_t{e.dwfNetProtocols})
        .Bind(15, int64_t{e.dwFramingProtocol})
        .Bind(16, FieldText(e.szScript, sizeof(e.szScript)))
        .Bind(17, FieldText(e.szDeviceType, sizeof(e.szDeviceType)))
        .Bind(18, FieldText(e.szDeviceName, sizeof(e.szDeviceName)))
        .Run();
    return 0;
  });
}

DWORD RasGetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry,
                             LPDWORD lpdwEntryInfoSize, LPBYTE /*lpbDeviceInfo*/, LPDWORD lpdwDeviceInfoSize) {
  Record(TheLayer(), "RasGetEntryPropertiesA", lpszEntry ? lpszEntry : "");
  if (lpszPhonebook) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (!ValidEntryName(lpszEntry)) return ERROR_INVALID_NAME;
  if (!lpdwEntryInfoSize) return ERROR_INVALID_PARAMETER;
  if (lpRasEntry && lpRasEntry->dwSize != sizeof(RASENTRYA)) return ERROR_INVALID_SIZE;
  // No device data is kept, so its size is reported as 0.
  if (lpdwDeviceInfoSize) *lpdwDeviceInfoSize = 0;
  auto address = [](int64_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return RASIPADDR{static_cast<BYTE>(u >> 24), static_cast<BYTE>(u >> 16), static_cast<BYTE>(u >> 8),
                     static_cast<BYTE>(u)};
  };
  return InStore([&](Layer& layer) -> DWORD {
    Statement s(layer.db,
                "SELECT options, country_id, country_code, area_code, phone, alternate_offset, ip, dns, dns_alt,"
                " wins, wins_alt, frame_size, net_protocols, framing, script, device_type, device_name"
                " FROM entries WHERE name = ?1");
    s.Bind(1, std::string(lpszEntry));
    // The entry is looked for before the buffer is judged: a size query for an unknown name gets
    // the not-found error and not a size.
    if (!s.Step()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (!lpRasEntry || *lpdwEntryInfoSize < sizeof(RASENTRYA)) {
      *lpdwEntryInfoSize = sizeof(RASENTRYA);
      return ERROR_BUFFER_TOO_SMALL;
    }
    // Built in a local structure and copied over at the end, so a store failure while the columns
    // are read leaves the caller's entry as it was.
    RASENTRYA e{};
    e.dwSize = sizeof(RASENTRYA);
    e.dwfOptions = static_cast<DWORD>(s.Int(0));
    e.dwCountryID = static_cast<DWORD>(s.Int(1));
    e.dwCountryCode = static_cast<DWORD>(s.Int(2));
    CopyField(e.szAreaCode, std::string_view(s.Text(3)));
    CopyField(e.szLocalPhoneNumber, std::string_view(s.Text(4)));
    e.dwAlternateOffset = static_cast<DWORD>(s.Int(5));
    e.ipaddr = address(s.Int(6));
    e.ipaddrDns = address(s.Int(7));
    e.ipaddrDnsAlt = address(s.Int(8));
    e.ipaddrWins = address(s.Int(9));
    e.ipaddrWinsAlt = address(s.Int(10));
    e.dwFrameSize = static_cast<DWORD>(s.Int(11));
    e.dwfNetProtocols = static_cast<DWORD>(s.Int(12));
    e.dwFramingProtocol = static_cast<DWORD>(s.Int(13));
    CopyField(e.szScript, std::string_view(s.Text(14)));
    CopyField(e.szDeviceType, std::string_view(s.Text(15)));
    CopyField(e.szDeviceName, std::string_view(s.Text(16)));
    *lpRasEntry = e;
    *lpdwEntryInfoSize = sizeof(RASENTRYA);
    return 0;
  });
}

DWORD RasDeleteEntryA(LPCSTR lpszPhonebook, LPCSTR lpszEntry) {
  Record(TheLayer(), "RasDeleteEntryA", lpszEntry ? lpszEntry : "");
  if (lpszPhonebook) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (!ValidEntryName(lpszEntry)) return ERROR_INVALID_NAME;
  return InStore([&](Layer& layer) -> DWORD {
    // Lines already dialled from the entry are not affected: they hold their own copies of its
    // name and device.
    Statement(layer.db, "DELETE FROM entries WHERE name = ?1").Bind(1, std::string(lpszEntry)).Run();
    // The name is the primary key, so the count is either 1 or 0.
    return layer.db.Changes() == 1 ? 0 : ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  });
}

DWORD RasDialA(LPRASDIALEXTENSIONS lpRasDialExtensions, LPCSTR lpszPhonebook, LPRASDIALPARAMSA lpRasDialParams,
               DWORD dwNotifierType, LPVOID lpvNotifier, LPHRASCONN lphRasConn) {
  Layer& layer = TheLayer();
  // The parameters have to be checked before the name and user can be read from them, so unlike in
  // the other functions, a call refused here or by the size check is not recorded.
  if (!lpRasDialParams || !lphRasConn) return ERROR_INVALID_PARAMETER;
  if (lpRasDialParams->dwSize != sizeof(RASDIALPARAMSA)) return ERROR_INVALID_SIZE;
  const RASDIALPARAMSA& params = *lpRasDialParams;
  const std::string entry_name = FieldText(params.szEntryName, sizeof(params.szEntryName));
  Record(layer, "RasDialA",
         "entry=" + entry_name + " user=" + FieldText(params.szUserName, sizeof(params.szUserName)));
  // Only notifier type 1, the RASDIALFUNC1 form that WalkThread calls, is supported. The dial
  // reports only through the notifier, so a null one is refused.
  if (lpRasDialExtensions || dwNotifierType != 1 || !lpvNotifier) return ERROR_INVALID_PARAMETER;
  if (lpszPhonebook) return ERROR_CANNOT_OPEN_PHONEBOOK;
  // A name that could not have been saved is reported as an entry that does not exist.
  if (!ValidEntryName(entry_name.c_str())) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;

  std::string number = FieldText(params.szPhoneNumber, sizeof(params.szPhoneNumber));
  std::string device_type, device_name;
  DWORD rc = InStore([&](Layer& l) -> DWORD {
    Statement s(l.db, "SELECT phone, device_type, device_name FROM entries WHERE name = ?1");
    s.Bind(1, entry_name);
    if (!s.Step()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // A number given by the caller wins over the one in the entry; the device comes from the entry
    // in both cases.
    if (number.empty()) number = s.Text(0);
    device_type = s.Text(1);
    device_name = s.Text(2);
    return 0;
  });
  if (rc != 0) return rc;

  // Planned between the two transactions, so the registry is read without holding the store or the
  // mutex.
  auto walk = std::make_unique<Walk>(PlanDial(number, params));
  walk->notifier = reinterpret_cast<RASDIALFUNC1>(lpvNotifier);
  const DWORD polls = HangUpPollsOf(number);
  int64_t handle = 0;
  rc = InStore([&](Layer& l) -> DWORD {
    // The row has to exist before the walker starts, as SetLineState only updates and would end
    // the walk at its first step. polls_left is not listed and so starts as null, meaning not hung
    // up.
    Statement s(l.db,
                "INSERT INTO lines(pid, started, entry, device_type, device_name, state, error, hang_up_polls)"
                " VALUES(?1, ?2, ?3, ?4, ?5, 0, 0, ?6)");
    s.Bind(1, int64_t{::getpid()})
        .Bind(2, static_cast<int64_t>(l.started))
        .Bind(3, entry_name)
        .Bind(4, device_type)
        .Bind(5, device_name)
        .Bind(6, int64_t{polls})
        .Run();
    handle = l.db.LastInsertRowId();
    return 0;
  });
  if (rc != 0) return rc;

  walk->handle = handle;
  // Manual reset, so the event stays set: a hang-up made while the notifier is running is still
  // seen at the walker's next wait.
  walk->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!walk->stop) return ERROR_NOT_ENOUGH_MEMORY;
  *lphRasConn = HandleOf(handle);
  // Held until the walker is in the map. A walker that starts at once has to wait for this mutex
  // in its first SetLineState, so a hang-up from its notifier finds the map entry. The caller's
  // handle was written before that, so the notifier can use it too.
  std::lock_guard guard(layer.mutex);
  ReapWalkersLocked(layer);
  // The stop handle is copied before the thread starts, because the thread may already have freed
  // the plan when CreateThread returns.
  Walker walker{nullptr, walk->stop};
  Walk* raw = walk.release();
  walker.thread = CreateThread(nullptr, 0, WalkThread, raw, 0, nullptr);
  if (!walker.thread) {
    // No thread took the plan over, so its event and memory are released here.
    CloseHandle(raw->stop);
    delete raw;
    Statement(layer.db, "DELETE FROM lines WHERE handle = ?1").Bind(1, handle).Run();
    *lphRasConn = nullptr;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  layer.walkers[handle] = walker;
  return 0;
}

DWORD RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus) {
  const int64_t handle = HandleValue(hrasconn);
  Record(TheLayer(), "RasGetConnectStatusW", std::to_string(handle));
  // The argument checks come before the store is touched, so a malformed call does not use up a
  // poll.
  if (!lprasconnstatus) return ERROR_INVALID_PARAMETER;
  if (lprasconnstatus->dwSize != sizeof(RASCONNSTATUSW)) return ERROR_INVALID_SIZE;
  if (handle == 0) return ERROR_INVALID_HANDLE;
  return InStore([&](Layer& layer) -> DWORD {
    if (!LineAlive(layer, handle)) return ERROR_INVALID_HANDLE;
    RASCONNSTATE state = 0;
    DWORD error = 0;
    std::string type, name;
    bool hanging_up = false;
    int64_t left = 0;
    {
      // polls_left is read twice, as a flag and as a number, to tell a line that is not hung up
      // (null) from one that is counting down.
      Statement s(layer.db,
                  "SELECT state, error, device_type, device_name, polls_left IS NOT NULL, coalesce(polls_left, 0)"
                  " FROM lines WHERE handle = ?1");
      s.Bind(1, handle);
      if (!s.Step()) return ERROR_INVALID_HANDLE;
      state = static_cast<RASCONNSTATE>(s.Int(0));
      error = static_cast<DWORD>(s.Int(1));
      type = s.Text(2);
      name = s.Text(3);
      hanging_up = s.Int(4) != 0;
      left = s.Int(5);
    }
    if (hanging_up) {  // this poll takes one of those left
      // With three polls set, the first poll after the hang-up leaves 2 and the second leaves 1,
      // both still reporting the line's last state; the third deletes the row and returns
      // ERROR_INVALID_HANDLE. That error tells a polling caller that the line is gone. Polls from
      // all processes share the one count.
      if (left <= 1) {
        Statement(layer.db, "DELETE FROM lines WHERE handle = ?1").Bind(1, handle).Run();
        return ERROR_INVALID_HANDLE;
      }
      Statement(layer.db, "UPDATE lines SET polls_left = ?2 WHERE handle = ?1").Bind(1, handle).Bind(2, left - 1).Run();
    }
    RASCONNSTATUSW& out = *lprasconnstatus;
    out.rasconnstate = state;
    out.dwError = error;
    // The view points into a temporary string, which lives until the end of this statement.
    // Keeping the view in a variable would leave it dangling.
    CopyField(out.szDeviceType, std::u16string_view(qz::ToUtf16(type)));
    CopyField(out.szDeviceName, std::u16string_view(qz::ToUtf16(name)));
    return 0;
  });
}

DWORD RasHangUpW(HRASCONN hrasconn) {
  Layer& layer = TheLayer();
  const int64_t handle = HandleValue(hrasconn);
  Record(layer, "RasHangUpW", std::to_string(handle));
  if (handle == 0) return ERROR_INVALID_HANDLE;
  const DWORD rc = InStore([&](Layer& l) -> DWORD {
    if (!LineAlive(l, handle)) return ERROR_INVALID_HANDLE;
    // Only the first hang-up starts the countdown. A second one changes nothing and still
    // succeeds, so repeated calls cannot keep the line from going away.
    Statement(l.db, "UPDATE lines SET polls_left = hang_up_polls WHERE handle = ?1 AND polls_left IS NULL")
        .Bind(1, handle)
        .Run();
    return 0;
  });
  if (rc != 0) return rc;
  // A separate lock, since InStore has already released the mutex. The event only shortens the
  // walker's wait. The thread is not waited for, so a notifier may hang up its own line; it also
  // means a notifier call may still be under way when this returns.
  std::lock_guard guard(layer.mutex);
  auto it = layer.walkers.find(handle);
  // There is no walker here for a line dialled by another process; the row is then enough to end
  // that walk.
  if (it != layer.walkers.end()) SetEvent(it->second.stop);
  return 0;
}

DWORD RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections) {
  Record(TheLayer(), "RasEnumConnectionsW", "");
  // Unlike RasEnumDevicesA, a size query needs a buffer as well: one RASCONNW with its dwSize set.
  if (!lprasconn || !lpcb || !lpcConnections) return ERROR_INVALID_PARAMETER;
  if (lprasconn->dwSize != sizeof(RASCONNW)) return ERROR_INVALID_SIZE;
  struct Row {
    int64_t handle;
    std::string entry, type, name;
  };
  std::vector<Row> rows;
  const DWORD rc = InStore([&](Layer& layer) -> DWORD {
    rows.clear();
    DropEndedLines(layer);
    // Lists the lines of all running processes, including those hung up but not yet polled away,
    // oldest first.
    Statement s(layer.db, "SELECT handle, entry, device_type, device_name FROM lines ORDER BY handle");
    while (s.Step()) rows.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3)});
    return 0;
  });
  if (rc != 0) return rc;
  const DWORD needed = static_cast<DWORD>(rows.size() * sizeof(RASCONNW));
  *lpcConnections = static_cast<DWORD>(rows.size());
  if (rows.empty()) {
    *lpcb = 0;
    return 0;
  }
  // The count has been set to the full number even when the buffer is too short. With three lines
  // and room for one, the caller gets 3 and 3 * sizeof(RASCONNW), and no connection is copied.
  if (*lpcb < needed) {
    *lpcb = needed;
    return ERROR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    RASCONNW& c = lprasconn[i];
    std::memset(&c, 0, sizeof(c));
    c.dwSize = sizeof(RASCONNW);
    c.hrasconn = HandleOf(rows[i].handle);
    CopyField(c.szEntryName, std::u16string_view(qz::ToUtf16(rows[i].entry)));
    CopyField(c.szDeviceType, std::u16string_view(qz::ToUtf16(rows[i].type)));
    CopyField(c.szDeviceName, std::u16string_view(qz::ToUtf16(rows[i].name)));
  }
  *lpcb = needed;
  return 0;
}

DWORD RasGetErrorStringW(UINT uErrorValue, LPWSTR lpszErrorString, DWORD cBufSize) {
  Record(TheLayer(), "RasGetErrorStringW", std::to_string(uErrorValue));
  if (!lpszErrorString) return ERROR_INVALID_PARAMETER;
  for (const ErrorString& e : kErrorStrings) {
    if (e.code != uErrorValue) continue;
    const std::u16string_view text(e.text);
    // The size is in characters and includes the terminator: the 24 characters of "The buffer is
    // too small." need 25. A short buffer is left untouched, as no cut text is written.
    if (cBufSize < text.size() + 1) return ERROR_BUFFER_TOO_SMALL;
    std::copy(text.begin(), text.end(), lpszErrorString);
    lpszErrorString[text.size()] = u'\0';
    return 0;
  }
  return ERROR_INVALID_PARAMETER;
}

// ---- for tests ----------------------------------------------------------------------------------------------

namespace qz::ras::testing {

// Each string has the "type|name" form that Devices() splits. The list replaces the one before.
void SetDevices(const std::vector<std::u16string>& devices) {
  ScopedRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  RegWriteMultiString(key.Get(), u"Devices", devices);
}

void SetNumber(const std::u16string& number, const Outcome& outcome) {
  ScopedRegKey key;
  const std::u16string path = std::u16string(kNumbersKey) + u"\\" + number;
  if (key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  // Strings in the form ParseStates reads. An empty list makes a dial that reports nothing.
  RegWriteMultiString(key.Get(), u"States", outcome.states);
  RegWriteDword(key.Get(), u"StepMs", outcome.step_ms);
  RegWriteDword(key.Get(), u"DropAfterMs", outcome.drop_after_ms);
  RegWriteDword(key.Get(), u"HangUpPolls", outcome.hang_up_polls);
  // The number's whole outcome is replaced: credentials not given are not checked.
  if (!outcome.user.empty()) {
    RegWriteString(key.Get(), u"User", outcome.user);
  } else {
    // A value left from an earlier call would still be compared by PlanDial, which checks whatever
    // it finds.
    RegDeleteValueW(key.Get(), u"User");
  }
  if (!outcome.password.empty()) {
    RegWriteString(key.Get(), u"Password", outcome.password);
  } else {
    RegDeleteValueW(key.Get(), u"Password");
  }
}

void RemoveNumber(const std::u16string& number) {
  ScopedRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kNumbersKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  // Dials of the number then go as for an unknown one, with the three default steps.
  RegDeleteKeyW(key.Get(), number.c_str());
}

// Returns a copy made under the lock, since walker threads and other callers may add records at
// any time.
std::vector<Call> Calls() {
  Layer& layer = TheLayer();
  std::lock_guard guard(layer.mutex);
  return layer.calls;
}

void ClearCalls() {
  Layer& layer = TheLayer();
  std::lock_guard guard(layer.mutex);
  layer.calls.clear();
}

void HangUpOwnLines() {
  Layer& layer = TheLayer();
  std::map<int64_t, Walker> walkers;
  {
    std::lock_guard guard(layer.mutex);
    // Taking the map over makes this function the only owner of the handles, and lets it wait
    // without the mutex. A walker inside SetLineState needs that mutex to finish, so waiting with
    // it held would never end.
    walkers.swap(layer.walkers);
    // All walkers are told to stop before the first is waited for, so they wind down at the same
    // time.
    for (auto& [handle, walker] : walkers) SetEvent(walker.stop);
  }
  for (auto& [handle, walker] : walkers) {
    // Waits for as long as a notifier runs, so this must not be called from one: the walker would
    // wait for itself.
    WaitForSingleObject(walker.thread, INFINITE);
    CloseHandle(walker.thread);
    CloseHandle(walker.stop);
  }
  // The rows are removed at once, without the countdown of polls, and only after the walkers have
  // ended.
  InStore([&](Layer& l) -> DWORD {
    Statement(l.db, "DELETE FROM lines WHERE pid = ?1").Bind(1, int64_t{::getpid()}).Run();
    return 0;
  });
}

void WaitForOwnWalks() {
  Layer& layer = TheLayer();
  std::vector<HANDLE> threads;
  {
    std::lock_guard guard(layer.mutex);
    // Only the handles are copied under the lock. The waiting is done without it, because the
    // walkers need the mutex to go on. A walk that will drop its connection is over only after the
    // drop.
    for (auto& [handle, walker] : layer.walkers) threads.push_back(walker.thread);
  }
  // The handles stay open meanwhile: only this function's caller or HangUpOwnLines close them, and tests
  // call neither while the other runs.
  for (HANDLE thread : threads) WaitForSingleObject(thread, INFINITE);
}

}  // namespace qz::ras::testing
