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
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The processes's open named events by file name, and the creation lock of this account's directory.
struct NamedTable {
  std::mutex mutex;                                          // held while a name is opened or forgotten
  std::unordered_map<std::string, NamedEventObject*> open;  // mutex; objects remove themselves
  int lock_fd = -1;                                          // mutex; the own directory's creation lock
  std::string lock_path;                                     // mutex; where lock_fd was opened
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

// The lock another open file description holds on fd's file that conflicts with an exclusive one: F_UNLCK
// when there is none (a lock of fd itself never counts), F_RDLCK for a process that holds the name, F_WRLCK
// for one that is making it; -1 when it cannot be told.
short OtherLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type;
}

// Holds the creation lock of this account's own directory (other processes of the account) while it lives;
// the table's mutex keeps the threads of this process out. The lock file is the account's alone (0600), so
// no other account can hold it, and nothing another account does delays this one's names.
class CreationLock {
 public:
  CreationLock(NamedTable& table, const std::string& directory, DWORD* error) {
    const std::string path = directory + "/.lock";
    if (table.lock_fd >= 0 && table.lock_path != path) {
      close(table.lock_fd);
      table.lock_fd = -1;
    }
    if (table.lock_fd < 0) {
      table.lock_fd = OpenSharedFile(path, true, 0600);
      if (table.lock_fd < 0) {
        *error = errno == ELOOP || errno == EINVAL || errno == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
        return;
      }
      table.lock_path = path;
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

// The mapped segment of an opened name (fd holds the shared lock), or nothing (fd < 0, error set).
struct Segment {
  int fd = -1;
  uint32_t* words = nullptr;
  DWORD error = ERROR_FILE_NOT_FOUND;
};

Segment Failed(int fd, DWORD error) {
  if (fd >= 0) close(fd);
  return Segment{-1, nullptr, error};
}

// Maps the segment of a name another process holds (fd has the shared lock) and checks it is that name's.
Segment MapHeld(int fd, const std::string& utf8) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != kSegmentSize) return Failed(fd, ERROR_INVALID_HANDLE);
  auto* words = static_cast<uint32_t*>(MapSegment(fd));
  if (!words) return Failed(fd, Win32ErrorFromErrno(errno));
  const uint32_t length = At(words, NamedEventObject::kNameLength).load();
  const bool same = At(words, NamedEventObject::kMagic).load() == kMagicValue &&
                    At(words, NamedEventObject::kVersion).load() == kVersionValue &&
                    At(words, NamedEventObject::kKind).load() == kKindEvent && length == utf8.size() &&
                    std::memcmp(reinterpret_cast<char*>(words) + kNameOffset, utf8.data(), length) == 0;
  if (!same) {
    munmap(words, kSegmentSize);
    return Failed(fd, ERROR_INVALID_HANDLE);
  }
  return Segment{fd, words, ERROR_SUCCESS};
}

// The name in this account's own directory, under its creation lock: shared when a process holds it, made
// afresh in its initial state with `create` when none does (a file left there is from a process that has
// ended), else not found.
Segment OpenOwn(const std::string& directory, const std::string& key, const std::string& utf8, bool create,
                bool manual_reset, bool initial_state, bool* made) {
  *made = false;
  // Never through a link, never a file of another account (see base/statefiles.h).
  const int fd = OpenSharedFile(directory + "/" + key, create, 0660);
  if (fd < 0) {
    const bool refused = errno == ELOOP || errno == EINVAL || errno == EPERM;
    return Failed(-1, errno == ENOENT ? ERROR_FILE_NOT_FOUND : refused ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
  }
  if (!Lock(fd, F_WRLCK, false)) {
    // Held by another process: share it. Exclusive locks on this directory's files are only taken under its
    // creation lock, which we hold, so the shared lock is granted at once.
    if (!Lock(fd, F_RDLCK, false)) return Failed(fd, Win32ErrorFromErrno(errno));
    return MapHeld(fd, utf8);
  }
  // No process holds the name.
  if (!create) return Failed(fd, ERROR_FILE_NOT_FOUND);
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, kSegmentSize) != 0) return Failed(fd, Win32ErrorFromErrno(errno));
  fchmod(fd, 0660);
  GiveToSiteGroup(fd);
  auto* words = static_cast<uint32_t*>(MapSegment(fd));
  if (!words) return Failed(fd, Win32ErrorFromErrno(errno));
  At(words, NamedEventObject::kVersion).store(kVersionValue);
  At(words, NamedEventObject::kKind).store(kKindEvent);
  At(words, NamedEventObject::kFlags).store(manual_reset ? kFlagManualReset : 0);
  NamedEventObject::GateOf(words).store(initial_state ? NamedEventObject::kSignalled : 0);
  At(words, NamedEventObject::kNameLength).store(static_cast<uint32_t>(utf8.size()));
  std::memcpy(reinterpret_cast<char*>(words) + kNameOffset, utf8.data(), utf8.size());
  At(words, NamedEventObject::kMagic).store(kMagicValue);
  if (!Lock(fd, F_RDLCK, false)) {
    munmap(words, kSegmentSize);
    return Failed(fd, Win32ErrorFromErrno(errno));
  }
  *made = true;
  return Segment{fd, words, ERROR_SUCCESS};
}

// The name in another account's directory, when a process holds it. Only a shared lock is taken on that
// account's file, and none on its creation lock: whether the name is held is read from the locks of the
// others (OtherLock). A process that is making the name holds the exclusive lock for the few steps that fill
// the segment; the shared lock waits for them, but only a short while: a member of the group may open that file
// too and hold an exclusive lock for as long as it likes, and this process's table is locked meanwhile.
Segment OpenForeign(const std::string& directory, const std::string& key, const std::string& utf8) {
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return Failed(-1, ERROR_FILE_NOT_FOUND);
  struct stat dir_st {};
  const bool dir_ok = fstat(dir_fd, &dir_st) == 0 && (dir_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  const int fd = dir_ok ? openat(dir_fd, key.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  close(dir_fd);
  if (fd < 0) return Failed(-1, ERROR_FILE_NOT_FOUND);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != dir_st.st_uid && st.st_uid != 0)) {
    return Failed(fd, ERROR_FILE_NOT_FOUND);
  }
  const short other = OtherLock(fd);
  if (other != F_RDLCK && other != F_WRLCK) return Failed(fd, ERROR_FILE_NOT_FOUND);  // nobody holds it
  constexpr int kMakingWaits = 100;  // of a millisecond each
  bool locked = Lock(fd, F_RDLCK, false);
  for (int i = 0; !locked && (errno == EAGAIN || errno == EACCES) && i < kMakingWaits; ++i) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    locked = Lock(fd, F_RDLCK, false);
  }
  if (!locked) return Failed(fd, errno == EAGAIN || errno == EACCES ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
  // The last holder may have let go meanwhile: then the name is gone, and this process does not keep it.
  if (OtherLock(fd) != F_RDLCK) return Failed(fd, ERROR_FILE_NOT_FOUND);
  return MapHeld(fd, utf8);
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
  NamedTable& table = Table();
  // A name this process holds needs nothing of the directory.
  auto held = [&]() -> NamedEventObject* {
    auto it = table.open.find(key);
    return it != table.open.end() && it->second->TryAddRef() ? it->second : nullptr;
  };
  {
    std::lock_guard table_lock(table.mutex);
    if (NamedEventObject* object = held()) {
      *existed = true;
      return Adopt(object);
    }
  }
  SiteGroup();  // resolved (reading the site's settings) before any lock below is taken

  DWORD error = ERROR_SUCCESS;
  const std::string objects = NamedObjectDirectory(&error);
  if (objects.empty()) {
    SetLastError(error);
    return nullptr;
  }
  // This account makes names only in a directory of its own; a mere open needs it only when it is there.
  std::string own;
  if (create) {
    const int err = MakeOwnAccountDirectory(objects, &own);
    if (err != 0) {
      SetLastError(err == EPERM || err == ELOOP || err == ENOTDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err));
      return nullptr;
    }
  } else {
    own = AccountDirectory(objects, geteuid());
    if (!IsAccountDirectory(own, geteuid())) own.clear();
  }
  // Read before any lock below is taken too (it asks for the site's accounts).
  const std::vector<std::string> directories = LookUpDirectories(objects);

  std::lock_guard table_lock(table.mutex);
  if (NamedEventObject* object = held()) {
    *existed = true;
    return Adopt(object);
  }
  std::optional<CreationLock> creation;
  if (!own.empty()) {
    creation.emplace(table, own, &error);
    if (!creation->held()) {
      SetLastError(error);
      return nullptr;
    }
  }

  // The name is the first held one in the directories of the site's accounts and this one's own, in the
  // order every process reads them; only when none holds it is it made, in this account's own directory.
  bool made = false;
  Segment segment;
  for (const std::string& directory : directories) {
    segment = directory == own ? OpenOwn(own, key, utf8, false, manual_reset, initial_state, &made)
                               : OpenForeign(directory, key, utf8);
    if (segment.fd >= 0) break;
  }
  if (segment.fd < 0) {
    if (!create) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    segment = OpenOwn(own, key, utf8, true, manual_reset, initial_state, &made);
    if (segment.fd < 0) {
      SetLastError(segment.error);
      return nullptr;
    }
  }
  *existed = !made;
  auto* object = new NamedEventObject(key, segment.fd, segment.words);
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
