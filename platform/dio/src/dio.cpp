// The simulated boards: registry configuration, the shared pin files, the SeaIO calls and the port-I/O
// driver; see dio.h.
//
// Locking: g_mutex guards the handle tables. A pin file is changed only under an exclusive flock on it, so
// processes never lose each other's changes.
#include "dio/dio.h"

#include "base/asciicase.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "serial/serial.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr unsigned kPortDriverKind = 1;
// Each bit has a fixed slot at bit * 16, so bit 8 lies at offset 128 and the whole file takes 16 *
// 256 = 4096 bytes. Other processes read the same files, so a new size or layout must reach all of
// them together.
constexpr size_t kRecordSize = 16;
constexpr size_t kFileSize = kRecordSize * qz::dio::kBits;

// One "out>in@ms" entry: "8>0@50" makes bit 0 show the level of bit 8 from 50 ms after bit 8
// changed.
struct Wire {
  int out;
  int in;
  uint64_t ms;
};

struct Board {
  std::u16string name;
  std::u16string kind;
  DWORD card = 0;
  DWORD ports = 1;
  DWORD capability = 3;
  std::u16string device_name;
  std::vector<std::pair<DWORD, DWORD>> ranges;
  std::vector<Wire> wiring;
};

// Reads the registry afresh on each call, so a changed board takes effect on handles that are
// already open, and a removed one makes their next call fail. A missing value does not reject the
// board; only a bad name or a key that cannot be opened gives nullopt.
std::optional<Board> ReadBoard(const std::u16string& name) {
  qz::ScopedRegKey key;
  const std::u16string path = std::u16string(qz::dio::kBoardsKey) + u"\\" + name;
  // A board's name also names its pin file: letters, digits, '_' and '-' only.
  const bool plain = std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
  });
  // The name is checked before it is joined into a file path by PinFile. Every PinFile in this
  // file is built after ReadBoard has accepted the name; keep that order.
  if (name.empty() || !plain ||
      key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS)
    return std::nullopt;
  Board b;
  b.name = name;
  qz::RegReadString(key.Get(), u"Kind", &b.kind);
  qz::RegReadDword(key.Get(), u"Card Number", &b.card);
  qz::RegReadDword(key.Get(), u"Ports", &b.ports);
  qz::RegReadDword(key.Get(), u"Capability", &b.capability);
  qz::RegReadString(key.Get(), u"Device Name", &b.device_name);
  std::vector<std::u16string> ranges, wiring;
  qz::RegReadMultiString(key.Get(), u"Port Ranges", &ranges);
  for (const auto& r : ranges) {
    const std::string text = qz::ToUtf8(r);
    unsigned long start = 0, length = 0;
    // %li takes the base from the prefix: "0x300/8" gives start 768 and length 8, while "300/8"
    // gives start 300. Entries without both numbers are dropped. The limit of six keeps the
    // configuration record intact: its starts begin at byte 32 and its lengths at 56, so a seventh
    // start would land on the first length.
    if (std::sscanf(text.c_str(), "%li/%lu", reinterpret_cast<long*>(&start), &length) == 2 && b.ranges.size() < 6)
      b.ranges.emplace_back(static_cast<DWORD>(start), static_cast<DWORD>(length));
  }
  qz::RegReadMultiString(key.Get(), u"Wiring", &wiring);
  for (const auto& w : wiring) {
    int out = -1, in = -1;
    unsigned long ms = 0;
    // Both bits are checked here because Level and Now turn them into file offsets without another
    // check. An entry that does not parse or is out of range is dropped and the rest still count.
    if (std::sscanf(qz::ToUtf8(w).c_str(), "%d>%d@%lu", &out, &in, &ms) == 3 && out >= 0 && out < qz::dio::kBits &&
        in >= 0 && in < qz::dio::kBits)
      b.wiring.push_back({out, in, ms});
  }
  return b;
}

// The board's pin file, opened and locked for the life of the object.
class PinFile {
 public:
  // Callers must test ok() before using the object. Keep it short-lived, one per board at a time:
  // flock belongs to the open file, so a second object for the same board in the same thread would
  // wait for the first for ever.
  explicit PinFile(const std::u16string& board) {
    const std::string dir = qz::StateDirectory() + "/dio";
    if (qz::MakeDirectories(dir, 0770) != 0) return;
    fd_ = qz::OpenSharedFile(dir + "/" + qz::ToUtf8(board) + ".pins", true, 0660);
    if (fd_ < 0) return;
    flock(fd_, LOCK_EX);
    struct stat st{};
    // A new or short file is grown to full size while the lock is held. The added bytes read as
    // zero, which means level 0 and never changed. If growing fails, the descriptor is closed so
    // that ok() reports it.
    if (fstat(fd_, &st) == 0 && static_cast<size_t>(st.st_size) < kFileSize) {
      if (ftruncate(fd_, kFileSize) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~PinFile() {
    if (fd_ >= 0) close(fd_);  // lets the lock go
  }
  bool ok() const { return fd_ >= 0; }

  struct Record {
    uint8_t level = 0;
    uint8_t prev = 0;
    uint64_t elapsed_at = 0;  // monotonic milliseconds of the last change (48 bits); 0 when not kept
    uint64_t changed = 0;
  };
  // A record that cannot be read whole comes back as zeros, the same as a line that never changed.
  Record Read(int bit) const {
    uint8_t b[kRecordSize] = {};
    Record r;
    if (pread(fd_, b, kRecordSize, static_cast<off_t>(bit * kRecordSize)) != static_cast<ssize_t>(kRecordSize))
      return r;
    r.level = b[0] & 1;
    r.prev = b[1] & 1;
    // Bytes 2 to 7 hold the monotonic time and bytes 8 to 15 the wall time, lowest byte first: 258
    // ms is stored as 02 01 00 00 00 00. Write must mirror this layout.
    for (int i = 0; i < 6; ++i) r.elapsed_at |= uint64_t{b[2 + i]} << (8 * i);
    for (int i = 0; i < 8; ++i) r.changed |= uint64_t{b[8 + i]} << (8 * i);
    return r;
  }
  void Write(int bit, const Record& r) const {
    uint8_t b[kRecordSize] = {};
    b[0] = r.level;
    b[1] = r.prev;
    for (int i = 0; i < 6; ++i) b[2 + i] = static_cast<uint8_t>(r.elapsed_at >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<uint8_t>(r.changed >> (8 * i));
    [[maybe_unused]] ssize_t n = pwrite(fd_, b, kRecordSize, static_cast<off_t>(bit * kRecordSize));
  }
  // Whether a wired input has followed its output: the delay runs on the monotonic clock, so setting the wall
  // clock back or forward neither holds the answer up nor hurries it. A change without a monotonic time (a file
  // written before it was kept), or with one ahead of now (the machine started since), counts as long past.
  static bool Followed(const Record& out, const Wire& w) {
    const uint64_t now = MonotonicMs();
    // This test has to come before the subtraction below, which is unsigned and would wrap to a
    // huge number if the change lay ahead of now.
    if (out.elapsed_at == 0 || out.elapsed_at > now) return true;
    // With a delay of 50 and a change at 1000, the input still shows the old level at 1049 and the
    // new one at 1050.
    return now - out.elapsed_at >= w.ms;
  }
  // The level the board shows: a wired input follows its output once the delay has passed.
  int Level(const Board& board, int bit) const {
    // The first wire that ends at this bit decides, and the input's own record is not looked at.
    // The output is read from its stored record, not through Level, so wires do not chain.
    for (const Wire& w : board.wiring) {
      if (w.in != bit) continue;
      const Record out = Read(w.out);
      return Followed(out, w) ? out.level : out.prev;
    }
    return Read(bit).level;
  }
  // The level the board shows and when the line took it.
  qz::dio::Line Now(const Board& board, int bit) const {
    for (const Wire& w : board.wiring) {
      if (w.in != bit) continue;
      const Record out = Read(w.out);
      // Milliseconds become 100 ns ticks: a 50 ms delay adds 500000. A zero time stays 0 so that
      // it still means never changed.
      if (Followed(out, w)) return {out.level, out.changed ? out.changed + w.ms * 10000 : 0};
      return {out.prev, 0};  // the level from before the output's last change: when it came is not kept
    }
    const Record r = Read(bit);
    return {r.level, r.changed};
  }
  void Set(int bit, int level) const {
    Record r = Read(bit);
    const uint8_t next = level ? 1 : 0;
    // Setting the level a line already has must not touch the record: a new time would restart the
    // delay of the inputs wired to it, and prev would lose the level from before the real change.
    if (r.level == next) return;
    r.prev = r.level;
    r.level = next;
    r.changed = qz::WallTicks();
    r.elapsed_at = MonotonicMs();
    Write(bit, r);
  }

 private:
  // The process time source's monotonic clock in milliseconds, never 0 (0 marks a change without it), within
  // the record's 48 bits.
  static uint64_t MonotonicMs() { return std::max<uint64_t>(1, (qz::MonotonicNanos() / 1000000) & 0xFFFFFFFFFFFFull); }

  int fd_ = -1;
};

std::mutex g_mutex;
std::map<DWORD, std::u16string> g_seaio;       // g_mutex; SeaIO handle -> board
DWORD g_next_seaio = 1;                        // g_mutex
std::map<uintptr_t, std::u16string> g_driver;  // g_mutex; driver handle -> board
uintptr_t g_next_driver = 1;                   // g_mutex

// Copies the name out and releases g_mutex before the registry is read, so slow lookups do not
// hold up other handles.
std::optional<Board> SeaIoBoard(DWORD handle) {
  std::u16string name;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_seaio.find(handle);
    if (it == g_seaio.end()) return std::nullopt;
    name = it->second;
  }
  return ReadBoard(name);
}

DWORD BlockBase(const Board& b) {
  // With ranges 0x2F0/16 and 0x300/8 the base is 0x300, since the first one is too long.
  for (const auto& [start, length] : b.ranges)
    if (length >= 4 && length <= 8) return start;
  return 0;
}

BOOL CloseDriver(HANDLE handle) {
  std::lock_guard lock(g_mutex);
  if (g_driver.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenDriver(std::u16string_view name, DWORD, DWORD) {
  for (const std::u16string& board : qz::dio::Boards()) {
    const auto b = ReadBoard(board);
    if (!b || !qz::EqualsIgnoringAsciiCase(b->kind, u"PortIO") || !qz::EqualsIgnoringAsciiCase(b->device_name, name)) continue;
    std::lock_guard lock(g_mutex);
    // The low four bits are always 0101: the kind in bits 2 and 3, and a 1 at the bottom. The
    // first handle is 0x15 and the second 0x25, so a value is never null and never
    // INVALID_HANDLE_VALUE, which has every bit set.
    const uintptr_t value = (g_next_driver++ << 4) | (kPortDriverKind << 2) | 1;
    g_driver.emplace(value, board);
    return reinterpret_cast<HANDLE>(value);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

// Runs during static initialisation, before main when linked in. The closer is registered under
// the same kind number that OpenDriver puts into its handles.
const bool g_installed = [] {
  qz::serial::SetDriverOpener(OpenDriver);
  qz::kernel::SetDeviceHandleCloser(kPortDriverKind, CloseDriver);
  return true;
}();

void PutU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD GetU32(const BYTE* p) { return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24; }

}  // namespace

int SeaIo_OpenDevice(USHORT card, DWORD* handle) {
  if (!handle) return SEAIO_ERROR_PARAM;
  for (const std::u16string& board : qz::dio::Boards()) {
    const auto b = ReadBoard(board);
    if (!b || !qz::EqualsIgnoringAsciiCase(b->kind, u"SeaIO") || b->card != card) continue;
    std::lock_guard lock(g_mutex);
    // A board can be open only once through this table, which belongs to the process. The search
    // and the insertion share one lock, so two threads cannot both open it.
    for (const auto& [h, name] : g_seaio)
      if (name == board) return SEAIO_ERROR_SHARING_VIOLATION;
    *handle = g_next_seaio++;
    g_seaio.emplace(*handle, board);
    return 0;
  }
  return SEAIO_ERROR_INVALID_NAME;
}

int SeaIo_GetAdapterInfo(DWORD handle, SEAIO_ADAPTER_INFO* info) {
  if (!info) return SEAIO_ERROR_PARAM;
  const auto b = SeaIoBoard(handle);
  if (!b) return SEAIO_ERROR_INVALID_HANDLE;
  std::memset(info, 0, sizeof *info);
  info->bytes[16] = static_cast<BYTE>(b->capability);
  info->bytes[25] = static_cast<BYTE>(b->ports);
  return 0;
}

int SeaIo_ReadBit(DWORD handle, DWORD bit, BYTE* state, DWORD) {
  if (!state) return SEAIO_ERROR_PARAM;
  const auto b = SeaIoBoard(handle);
  if (!b) return SEAIO_ERROR_INVALID_HANDLE;
  // Two ports allow bits 0 to 15. The second test keeps the offset inside the pin file however
  // many ports the registry claims.
  if (bit >= 8 * b->ports || bit >= qz::dio::kBits) return SEAIO_ERROR_PARAM;
  PinFile pins(b->name);
  if (!pins.ok()) return SEAIO_ERROR_GENERAL;
  *state = static_cast<BYTE>(pins.Level(*b, static_cast<int>(bit)));
  return 0;
}

int SeaIo_WriteBit(DWORD handle, DWORD bit, BYTE state, DWORD) {
  const auto b = SeaIoBoard(handle);
  if (!b) return SEAIO_ERROR_INVALID_HANDLE;
  if (bit >= 8 * b->ports || bit >= qz::dio::kBits) return SEAIO_ERROR_PARAM;
  PinFile pins(b->name);
  if (!pins.ok()) return SEAIO_ERROR_GENERAL;
  pins.Set(static_cast<int>(bit), state != 0);
  return 0;
}

int SeaIo_CloseDevice(DWORD handle) {
  std::lock_guard lock(g_mutex);
  return g_seaio.erase(handle) ? 0 : SEAIO_ERROR_INVALID_HANDLE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                     void*) {
  std::u16string name;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_driver.find(reinterpret_cast<uintptr_t>(device));
    if (it == g_driver.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    name = it->second;
  }
  const auto b = ReadBoard(name);
  if (!b) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (code == kWinRtConfiguration) {
    if (!out || out_size < 176) return SetLastError(ERROR_INSUFFICIENT_BUFFER), FALSE;
    BYTE* record = static_cast<BYTE*>(out);
    std::memset(record, 0, 176);
    PutU32(record + 16, static_cast<DWORD>(b->ranges.size()));
    for (size_t i = 0; i < b->ranges.size(); ++i) {
      PutU32(record + 32 + 4 * i, b->ranges[i].first);
      PutU32(record + 56 + 4 * i, b->ranges[i].second);
    }
    if (returned) *returned = 176;
    return TRUE;
  }
  if (code != kWinRtPortCommand || !in || in_size < 12 || !out || out_size < 12) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE record[12];
  // Working on a local copy lets the caller pass the same buffer for input and output. The reply
  // repeats the command and port, and only a read replaces the value.
  std::memcpy(record, in, 12);
  const DWORD command = GetU32(record), port = GetU32(record + 4), value = GetU32(record + 8);
  const DWORD base = BlockBase(*b);
  const int first = port == base ? 0 : port == base + 2 ? 8 : -1;
  if (first < 0 || (command != 7 && command != 10)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One lock covers all eight lines, so no other process's change can fall in the middle of a
  // byte.
  PinFile pins(b->name);
  if (!pins.ok()) return SetLastError(ERROR_GEN_FAILURE), FALSE;
  if (command == 7) {
    DWORD byte = 0;
    for (int i = 0; i < 8; ++i) byte |= DWORD(pins.Level(*b, first + i)) << i;
    PutU32(record + 8, ~byte & 0xFF);  // both ports read the complement of their lines
  } else if (first == 8) {
    for (int i = 0; i < 8; ++i) pins.Set(first + i, (value >> i) & 1);
  }
  std::memcpy(out, record, 12);
  if (returned) *returned = 12;
  return TRUE;
}

namespace qz::dio {

std::vector<std::u16string> Boards() {
  std::vector<std::u16string> names;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kBoardsKey) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The call overwrites len with the length of the name found, so it must be set to the full
    // size again for each key.
    DWORD len = 256;
    if (RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

std::optional<int> GetLevel(const std::u16string& board, int bit) {
  const auto b = ReadBoard(board);
  if (!b || bit < 0 || bit >= kBits) return std::nullopt;
  PinFile pins(board);
  if (!pins.ok()) return std::nullopt;
  return pins.Level(*b, bit);
}

std::optional<Line> GetLine(const std::u16string& board, int bit) {
  const auto b = ReadBoard(board);
  if (!b || bit < 0 || bit >= kBits) return std::nullopt;
  PinFile pins(board);
  if (!pins.ok()) return std::nullopt;
  return pins.Now(*b, bit);
}

// Also true when the line already had the level. For a wired input the stored record changes, but
// GetLevel and the devices go on showing what its output dictates.
bool SetLevel(const std::u16string& board, int bit, int level) {
  const auto b = ReadBoard(board);
  if (!b || bit < 0 || bit >= kBits) return false;
  PinFile pins(board);
  if (!pins.ok()) return false;
  pins.Set(bit, level);
  return true;
}

}  // namespace qz::dio
