// Named events: the name's file, the machine-wide creation protocol and the shared state operations.
#include "namedeventobject.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "futex.h"
#include "statedirectory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace qz::kernel {
namespace {

constexpr uint32_t kMagicValue = 0x4F4B5A51;  // "QZKO"
constexpr uint32_t kVersionValue = 2;  // 2: state, change count and sleepers in one 64-bit gate
constexpr uint32_t kKindEvent = 1;
constexpr uint32_t kFlagManualReset = 1;
constexpr size_t kNameOffset = 64;
constexpr size_t kSegmentSize = 4096;
constexpr size_t kMaxNameChars = 260;
constexpr size_t kMaxEncodedName = 180;

std::atomic_ref<uint32_t> At(uint32_t* words, NamedEventObject::Word w) { return std::atomic_ref<uint32_t>(words[w]); }

// The processes's open named events by file name, and the creation lock file.
struct NamedTable {
  std::mutex mutex;                                          // held while a name is opened or forgotten
  std::unordered_map<std::string, NamedEventObject*> open;  // mutex; objects remove themselves
  int lock_fd = -1;                                          // mutex; the directory's creation lock
};

NamedTable& Table() {
  static NamedTable* table = new NamedTable;
  return *table;
}

// The name without its session prefix, checked; empty when it is not a valid name.
std::u16string_view PlainName(const char16_t* name) {
  std::u16string_view n(name);
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (n.substr(0, prefix.size()) == prefix) {
      n.remove_prefix(prefix.size());
      break;
    }
  }
  if (n.empty() || n.size() > kMaxNameChars || n.find(u'\\') != std::u16string_view::npos) return {};
  return n;
}

// A file name that stands for the name: letters, digits, '-' and '_' as they are, every other byte as %XX;
// a long name keeps a readable start and ends in a hash of the whole (the full name is kept in the file
// and compared on open).
std::string FileNameFor(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned char c : utf8) hash = (hash ^ c) * 0x100000001B3ull;
    size_t keep = 120;
    while (keep > 0 && (encoded[keep - 1] == '%' || (keep > 1 && encoded[keep - 2] == '%'))) --keep;
    std::string tail = "~";
    for (int shift = 60; shift >= 0; shift -= 4) tail += kHex[(hash >> shift) & 15];
    encoded = encoded.substr(0, keep) + tail;
  }
  return "event-" + encoded;
}

bool Lock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Holds the directory-wide creation lock (other processes) while it lives; the table's mutex keeps the
// threads of this process out.
class CreationLock {
 public:
  CreationLock(NamedTable& table, const std::string& directory, DWORD* error) {
    if (table.lock_fd < 0) {
      const std::string path = directory + "/.lock";
      bool created = false;
      table.lock_fd = OpenSharedFile(path, true, 0660, &created);
      if (table.lock_fd < 0) {
        *error = Win32ErrorFromErrno(errno);
        return;
      }
      if (created) GiveToSiteGroup(table.lock_fd);
    }
    if (!Lock(table.lock_fd, F_WRLCK, true)) {
      *error = Win32ErrorFromErrno(errno);
      return;
    }
    fd_ = table.lock_fd;
  }
  ~CreationLock() {
    if (fd_ >= 0) Lock(fd_, F_UNLCK, false);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void* MapSegment(int fd) {
  void* p = mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

NamedEventObject::NamedEventObject(std::string key, int fd, uint32_t* words)
    : EventBase(ObjectType::kNamedEvent),
      key_(std::move(key)),
      fd_(fd),
      words_(words),
      manual_reset_((At(words, kFlags).load() & kFlagManualReset) != 0) {}

NamedEventObject::~NamedEventObject() {
  {
    NamedTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.open.find(key_);
    if (it != table.open.end() && it->second == this) table.open.erase(it);
  }
  munmap(words_, kSegmentSize);
  close(fd_);  // drops this process's hold on the name
}

Ref<NamedEventObject> NamedEventObject::Open(const char16_t* name, bool create, bool manual_reset,
                                             bool initial_state, bool* existed) {
  const std::u16string_view plain = PlainName(name);
  if (plain.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string utf8 = ToUtf8(plain);
  const std::string key = FileNameFor(utf8);
  SiteGroup();  // resolved (reading the site's settings) before any lock below is taken

  NamedTable& table = Table();
  std::lock_guard table_lock(table.mutex);
  if (auto it = table.open.find(key); it != table.open.end() && it->second->TryAddRef()) {
    *existed = true;
    return Adopt(it->second);
  }

  DWORD error = ERROR_SUCCESS;
  const std::string directory = NamedObjectDirectory(&error);
  if (directory.empty()) {
    SetLastError(error);
    return nullptr;
  }
  CreationLock creation(table, directory, &error);
  if (!creation.held()) {
    SetLastError(error);
    return nullptr;
  }
  const std::string path = directory + "/" + key;
  // Never through a link, never a file of another account (see base/statefiles.h).
  const int fd = OpenSharedFile(path, create, 0660);
  if (fd < 0) {
    const bool refused = errno == ELOOP || errno == EINVAL || errno == EPERM;
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : refused ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  auto fail = [&](DWORD e) {
    close(fd);
    SetLastError(e);
    return nullptr;
  };

  uint32_t* words = nullptr;
  if (Lock(fd, F_WRLCK, false)) {
    // No process holds the name.
    if (!create) return fail(ERROR_FILE_NOT_FOUND);
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kSegmentSize) != 0) return fail(Win32ErrorFromErrno(errno));
    fchmod(fd, 0660);
    GiveToSiteGroup(fd);
    words = static_cast<uint32_t*>(MapSegment(fd));
    if (!words) return fail(Win32ErrorFromErrno(errno));
    At(words, kVersion).store(kVersionValue);
    At(words, kKind).store(kKindEvent);
    At(words, kFlags).store(manual_reset ? kFlagManualReset : 0);
    NamedEventObject::GateOf(words).store(initial_state ? NamedEventObject::kSignalled : 0);
    At(words, kNameLength).store(static_cast<uint32_t>(utf8.size()));
    std::memcpy(reinterpret_cast<char*>(words) + kNameOffset, utf8.data(), utf8.size());
    At(words, kMagic).store(kMagicValue);
    if (!Lock(fd, F_RDLCK, false)) {
      munmap(words, kSegmentSize);
      return fail(Win32ErrorFromErrno(errno));
    }
    *existed = false;
  } else {
    // Held by another process: share it. Exclusive locks are only taken under the creation lock, which we
    // hold, so the shared lock is granted at once.
    if (!Lock(fd, F_RDLCK, false)) return fail(Win32ErrorFromErrno(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != kSegmentSize) return fail(ERROR_INVALID_HANDLE);
    words = static_cast<uint32_t*>(MapSegment(fd));
    if (!words) return fail(Win32ErrorFromErrno(errno));
    const uint32_t length = At(words, kNameLength).load();
    const bool same = At(words, kMagic).load() == kMagicValue && At(words, kVersion).load() == kVersionValue &&
                      At(words, kKind).load() == kKindEvent && length == utf8.size() &&
                      std::memcmp(reinterpret_cast<char*>(words) + kNameOffset, utf8.data(), length) == 0;
    if (!same) {
      munmap(words, kSegmentSize);
      return fail(ERROR_INVALID_HANDLE);
    }
    *existed = true;
  }
  auto* object = new NamedEventObject(key, fd, words);
  table.open[key] = object;
  return Adopt(object);
}

const void* NamedEventObject::ChangeWord() const { return WordAddress(kGate); }

uint32_t NamedEventObject::ChangeValue() const { return static_cast<uint32_t>(Gate().load()); }

void NamedEventObject::SleepBegin() { Gate().fetch_add(kSleeper); }

void NamedEventObject::SleepEnd() { Gate().fetch_sub(kSleeper); }

void NamedEventObject::BeginWait(WaitBlock& block) {
  block.pulse_seen = At(words_, kPulse).load();
  block.took = 0;
  block.own_change = false;
}

bool NamedEventObject::Ready(const ThreadState&, const WaitBlock& block) {
  if (Gate().load() & kSignalled) return true;
  const uint32_t pulse = At(words_, kPulse).load();
  if (manual_reset_) return pulse != block.pulse_seen;
  const uint32_t taken = At(words_, kTaken).load();
  const uint32_t base = static_cast<int32_t>(taken - block.pulse_seen) > 0 ? taken : block.pulse_seen;
  return static_cast<int32_t>(pulse - base) > 0;
}

Take NamedEventObject::TryTake(ThreadState&, WaitBlock& block) {
  if (manual_reset_) {
    if ((Gate().load() & kSignalled) || At(words_, kPulse).load() != block.pulse_seen) return Take::kYes;
    return Take::kNo;
  }
  uint64_t before = 0;
  if (TakeSignal(Gate(), &before)) {
    block.took = 1;
    block.own_change = static_cast<uint32_t>(before) == block.change_seen;
    return Take::kYes;
  }
  // A pulse that came after this wait began and that no other waiter has claimed.
  auto taken = At(words_, kTaken);
  uint32_t t = taken.load();
  for (;;) {
    const uint32_t pulse = At(words_, kPulse).load();
    const uint32_t base = static_cast<int32_t>(t - block.pulse_seen) > 0 ? t : block.pulse_seen;
    if (static_cast<int32_t>(pulse - base) <= 0) return Take::kNo;
    if (taken.compare_exchange_weak(t, base + 1)) {
      block.took = 2;
      block.pulse_seen = base + 1;  // remembered for Untake
      return Take::kYes;
    }
  }
}

void NamedEventObject::Untake(WaitBlock& block) {
  if (block.took == 1) {
    // Sets merge: when one came meanwhile there is nothing to give back.
    const uint64_t before = Signal(Gate());
    if (!(before & kSignalled)) {
      WakeSleepers(WordAddress(kGate), before);
      if (block.own_change && static_cast<uint32_t>(before) == (block.change_seen & ~uint32_t{kSignalled}))
        block.change_seen = SignalledWord(before);
    }
  } else if (block.took == 2) {
    uint32_t claimed = block.pulse_seen;
    At(words_, kTaken).compare_exchange_strong(claimed, claimed - 1);
    block.pulse_seen = claimed - 1;
    Bump();
  }
  block.took = 0;
  block.own_change = false;
}

void NamedEventObject::Reset() { Gate().fetch_and(~kSignalled); }

void NamedEventObject::Pulse() {
  At(words_, kPulse).fetch_add(1);
  // Reset and moved in one step.
  uint64_t g = Gate().load(std::memory_order_relaxed);
  while (!Gate().compare_exchange_weak(g, (g & kSleepersMask) | (static_cast<uint32_t>(g + kChangeStep) & ~uint32_t{1}))) {
  }
  WakeSleepers(WordAddress(kGate), g);
}

}  // namespace qz::kernel
