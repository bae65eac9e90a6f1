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

// The processes's open named events by file name, and the creation lock files of this account's directories.
struct NamedTable {
  std::mutex mutex;                                          // held while a name is opened or forgotten
  std::unordered_map<std::string, NamedEventObject*> open;  // mutex; objects remove themselves
  std::unordered_map<std::string, int> lock_fds;            // mutex; the creation lock file by path, kept open
  // The names this process holds from its own directory, which its listener serves. A lock of their own, so
  // that a listener never waits for an open of this process (which may be asking another process's listener
  // meanwhile).
  std::mutex served_mutex;
  std::unordered_map<std::string, NamedEventObject*> served;  // served_mutex
};

namespace {

constexpr uint32_t kMagicValue = 0x4F4B5A51;  // "QZKO"
constexpr uint32_t kVersionValue = 2;  // 2: state, change count and sleepers in one 64-bit gate
constexpr uint32_t kKindEvent = 1;
constexpr uint32_t kFlagManualReset = 1;
constexpr size_t kNameOffset = 64;
constexpr size_t kSegmentSize = 4096;
constexpr size_t kMaxNameChars = 260;
constexpr size_t kMaxEncodedName = 180;
// The group reads an event file (to wait on it), only its account writes it.
constexpr mode_t kFileMode = 0640;

std::atomic_ref<uint32_t> At(uint32_t* words, NamedEventObject::Word w) { return std::atomic_ref<uint32_t>(words[w]); }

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

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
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
    const uint64_t hash = Fnv1a(utf8);
    size_t keep = 120;
    while (keep > 0 && (encoded[keep - 1] == '%' || (keep > 1 && encoded[keep - 2] == '%'))) --keep;
    std::string tail = "~";
    for (int shift = 60; shift >= 0; shift -= 4) tail += kHex[(hash >> shift) & 15];
    encoded = encoded.substr(0, keep) + tail;
  }
  return "event-" + encoded;
}

// The byte of the creation lock file that stands for the name's holders (byte 0 is the creation lock).
off_t HoldSlot(const std::string& key) { return static_cast<off_t>(1 + (Fnv1a(key) >> 2)); }

bool Lock(int fd, short type, bool wait, off_t start = 0, off_t length = 0) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether another process of this account holds the name (a shared lock on its byte by another open file
// description): 1 or 0; -1 when it cannot be told.
int OthersHold(int hold_fd, off_t slot) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = slot;
  fl.l_len = 1;
  if (fcntl(hold_fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type != F_UNLCK;
}

DWORD Refusal(int err) {
  return err == ELOOP || err == EINVAL || err == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
}

// Holds the creation lock of this account's own directory (other processes of the account) while it lives;
// the table's mutex keeps the threads of this process out. The lock file is the account's alone (0600), so
// no other account can open it, lock it or read a holder from it.
class CreationLock {
 public:
  CreationLock(NamedTable& table, const std::string& directory, DWORD* error) {
    const std::string path = directory + "/.lock";
    auto it = table.lock_fds.find(path);
    int fd = it == table.lock_fds.end() ? -1 : it->second;
    if (fd < 0) {
      fd = OpenSharedFile(path, true, 0600);
      if (fd < 0) {
        *error = Refusal(errno);
        return;
      }
      table.lock_fds[path] = fd;
    }
    if (!Lock(fd, F_WRLCK, true, 0, 1)) {
      *error = Win32ErrorFromErrno(errno);
      return;
    }
    fd_ = fd;
  }
  ~CreationLock() {
    if (fd_ >= 0) Lock(fd_, F_UNLCK, false, 0, 1);
  }
  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

void* MapSegment(int fd, bool writable) {
  void* p = mmap(nullptr, kSegmentSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// The mapped segment of an opened name, or nothing (fd < 0, error set).
struct Segment {
  int fd = -1;
  uint32_t* words = nullptr;
  bool writable = false;
  uint64_t device = 0, inode = 0;
  DWORD error = ERROR_FILE_NOT_FOUND;
};

Segment Mapped(int fd, uint32_t* words, bool writable, const struct stat& st) {
  Segment segment;
  segment.fd = fd;
  segment.words = words;
  segment.writable = writable;
  segment.device = st.st_dev;
  segment.inode = st.st_ino;
  segment.error = ERROR_SUCCESS;
  return segment;
}

Segment Failed(int fd, DWORD error) {
  if (fd >= 0) close(fd);
  Segment failed;
  failed.error = error;
  return failed;
}

// Maps the segment of a held name and checks it is that name's. A file of this account's that an earlier
// version left writable by the group is mended.
Segment MapHeld(int fd, const std::string& utf8, bool writable) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != kSegmentSize) return Failed(fd, ERROR_INVALID_HANDLE);
  if (writable && st.st_uid == geteuid() && (st.st_mode & 07777) != kFileMode) fchmod(fd, kFileMode);
  auto* words = static_cast<uint32_t*>(MapSegment(fd, writable));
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
  return Mapped(fd, words, writable, st);
}

// The name in this account's own directory, under its creation lock (hold_fd): shared when another process
// of the account holds it, else made afresh in its initial state with `create` (whatever file is left there
// is replaced), else not found. On success this process holds the name's byte of hold_fd.
Segment OpenOwn(const std::string& directory, const std::string& key, const std::string& utf8, bool create,
                bool manual_reset, bool initial_state, int hold_fd, off_t slot, bool* made) {
  *made = false;
  const std::string path = directory + "/" + key;
  const int others = OthersHold(hold_fd, slot);
  if (others < 0) return Failed(-1, Win32ErrorFromErrno(errno));
  if (others) {
    // Never through a link, never a file of another account (see base/statefiles.h).
    const int fd = OpenSharedFile(path, false, kFileMode);
    if (fd < 0 && errno != ENOENT) return Failed(-1, Refusal(errno));
    if (fd >= 0) {
      Segment segment = MapHeld(fd, utf8, true);
      if (segment.fd >= 0) {
        if (!Lock(hold_fd, F_RDLCK, false, slot, 1)) {
          munmap(segment.words, kSegmentSize);
          return Failed(segment.fd, Win32ErrorFromErrno(errno));
        }
        return segment;
      }
      // A segment that is not the name's (damaged, or of another version) is replaced below.
    }
  }
  if (!create) return Failed(-1, ERROR_FILE_NOT_FOUND);
  {
    // What stands at the name must be a file of this account's (a link or another account's file is refused).
    const int old = OpenSharedFile(path, false, kFileMode);
    if (old < 0 && errno != ENOENT) return Failed(-1, Refusal(errno));
    if (old >= 0) close(old);
  }
  const std::string fresh = directory + "/.new-" + key;
  unlink(fresh.c_str());  // left by a process of this account that ended while making it
  bool created = false;
  const int fd = OpenSharedFile(fresh, true, kFileMode, &created);
  if (fd < 0) return Failed(-1, Refusal(errno));
  auto fail = [&](DWORD error) {
    unlink(fresh.c_str());
    return Failed(fd, error);
  };
  if (!created) return fail(ERROR_ACCESS_DENIED);
  if (ftruncate(fd, kSegmentSize) != 0) return fail(Win32ErrorFromErrno(errno));
  fchmod(fd, kFileMode);
  GiveToSiteGroup(fd);
  auto* words = static_cast<uint32_t*>(MapSegment(fd, true));
  if (!words) return fail(Win32ErrorFromErrno(errno));
  At(words, NamedEventObject::kVersion).store(kVersionValue);
  At(words, NamedEventObject::kKind).store(kKindEvent);
  At(words, NamedEventObject::kFlags).store(manual_reset ? kFlagManualReset : 0);
  NamedEventObject::GateOf(words).store(initial_state ? NamedEventObject::kSignalled : 0);
  At(words, NamedEventObject::kNameLength).store(static_cast<uint32_t>(utf8.size()));
  std::memcpy(reinterpret_cast<char*>(words) + kNameOffset, utf8.data(), utf8.size());
  At(words, NamedEventObject::kMagic).store(kMagicValue);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !Lock(hold_fd, F_RDLCK, false, slot, 1)) {
    munmap(words, kSegmentSize);
    return fail(Win32ErrorFromErrno(errno));
  }
  // Whole when it appears: nobody sees the segment being filled, and a file another process still maps (an
  // ended holder's) keeps its old segment.
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    Lock(hold_fd, F_UNLCK, false, slot, 1);
    munmap(words, kSegmentSize);
    return fail(Win32ErrorFromErrno(errno));
  }
  *made = true;
  return Mapped(fd, words, true, st);
}

// The name in another account's directory, when a process of that account holds it (its processes are asked:
// nothing in the file tells). Mapped for writing only where this process may write the file (root); every
// other account's process maps it read-only and asks for its changes.
Segment OpenForeign(const std::string& directory, const std::string& key, const std::string& utf8) {
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return Failed(-1, ERROR_FILE_NOT_FOUND);
  struct stat dir_st {};
  const bool dir_ok = fstat(dir_fd, &dir_st) == 0 && (dir_st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  bool writable = true;
  int fd = dir_ok ? openat(dir_fd, key.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  if (dir_ok && fd < 0 && errno == EACCES) {
    writable = false;
    fd = openat(dir_fd, key.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  close(dir_fd);
  if (fd < 0) return Failed(-1, ERROR_FILE_NOT_FOUND);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != dir_st.st_uid && st.st_uid != 0)) {
    return Failed(fd, ERROR_FILE_NOT_FOUND);
  }
  EventRequest held;
  held.op = EventOp::kHeld;
  held.device = st.st_dev;
  held.inode = st.st_ino;
  held.key = key;
  if (AskEventOwner(directory, held).status != EventStatus::kDone) return Failed(fd, ERROR_FILE_NOT_FOUND);
  return MapHeld(fd, utf8, writable);
}

}  // namespace

NamedEventObject::NamedEventObject(Place place)
    : EventBase(ObjectType::kNamedEvent),
      place_(std::move(place)),
      words_(place_.words),
      manual_reset_((At(place_.words, kFlags).load() & kFlagManualReset) != 0),
      writable_(place_.writable) {}

NamedEventObject::~NamedEventObject() {
  if (counted_) Ask(EventOp::kUncount, nullptr);
  {
    NamedTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.open.find(place_.key);
    if (it != table.open.end() && it->second == this) table.open.erase(it);
    if (place_.own) {
      std::lock_guard served_lock(table.served_mutex);
      auto served = table.served.find(place_.key);
      if (served != table.served.end() && served->second == this) table.served.erase(served);
    }
    // Under the table's lock: a later open of the name in this process takes the byte again only after this.
    if (place_.hold_fd >= 0) Lock(place_.hold_fd, F_UNLCK, false, place_.hold_slot, 1);
  }
  munmap(words_, kSegmentSize);
  close(place_.fd);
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
  {
    std::lock_guard table_lock(table.mutex);
    auto it = table.open.find(key);
    if (it != table.open.end() && it->second->TryAddRef()) {
      *existed = true;
      return Adopt(it->second);
    }
  }
  SiteGroup();  // resolved (reading the site's settings) before any lock below is taken

  DWORD dir_error = ERROR_SUCCESS;
  const std::string objects = NamedObjectDirectory(&dir_error);
  if (objects.empty()) {
    SetLastError(dir_error);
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

  Ref<NamedEventObject> object = OpenLocked(table, key, utf8, own, directories, create, manual_reset, initial_state, existed);
  // Another account's processes ask this one for what they may not write themselves.
  if (object && object->place_.own) ListenForEventRequests(own);
  return object;
}

Ref<NamedEventObject> NamedEventObject::OpenLocked(NamedTable& table, const std::string& key,
                                                   const std::string& utf8, const std::string& own,
                                                   const std::vector<std::string>& directories, bool create,
                                                   bool manual_reset, bool initial_state, bool* existed) {
  DWORD error = ERROR_SUCCESS;
  std::lock_guard table_lock(table.mutex);
  {
    auto it = table.open.find(key);
    if (it != table.open.end() && it->second->TryAddRef()) {
      *existed = true;
      return Adopt(it->second);
    }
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
  const int hold_fd = creation ? creation->fd() : -1;
  const off_t slot = HoldSlot(key);
  bool made = false;
  Segment segment;
  std::string found_in;
  for (const std::string& directory : directories) {
    segment = directory == own ? OpenOwn(own, key, utf8, false, manual_reset, initial_state, hold_fd, slot, &made)
                               : OpenForeign(directory, key, utf8);
    if (segment.fd >= 0) {
      found_in = directory;
      break;
    }
  }
  if (segment.fd < 0) {
    if (!create) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    segment = OpenOwn(own, key, utf8, true, manual_reset, initial_state, hold_fd, slot, &made);
    if (segment.fd < 0) {
      SetLastError(segment.error);
      return nullptr;
    }
    found_in = own;
  }
  *existed = !made;
  Place place;
  place.key = key;
  place.directory = found_in;
  place.fd = segment.fd;
  place.words = segment.words;
  place.writable = segment.writable;
  place.own = found_in == own;
  place.hold_fd = place.own ? hold_fd : -1;
  place.hold_slot = slot;
  place.device = segment.device;
  place.inode = segment.inode;
  auto* object = new NamedEventObject(std::move(place));
  table.open[key] = object;
  if (object->place_.own) {
    std::lock_guard served_lock(table.served_mutex);
    table.served[key] = object;
  }
  return Adopt(object);
}

const void* NamedEventObject::ChangeWord() const { return WordAddress(kGate); }

uint32_t NamedEventObject::ChangeValue() const { return static_cast<uint32_t>(Gate().load()); }

EventAnswer NamedEventObject::Ask(EventOp op, const WaitBlock* block) const {
  EventRequest request;
  request.op = op;
  request.device = place_.device;
  request.inode = place_.inode;
  request.key = place_.key;
  if (block) {
    request.pulse_seen = block->pulse_seen;
    request.change_seen = block->change_seen;
    request.took = block->took;
  }
  return AskEventOwner(place_.directory, request);
}

void NamedEventObject::CountOnce() {
  std::call_once(counting_, [this] { counted_ = Ask(EventOp::kCount, nullptr).status == EventStatus::kDone; });
}

void NamedEventObject::SleepBegin() {
  if (writable_) {
    Gate().fetch_add(kSleeper);
  } else {
    CountOnce();  // counted for as long as this process holds the name
  }
}

void NamedEventObject::SleepEnd() {
  if (writable_) Gate().fetch_sub(kSleeper);
}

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

Take NamedEventObject::TryTake(ThreadState& thread, WaitBlock& block) {
  if (manual_reset_) {
    if ((Gate().load() & kSignalled) || At(words_, kPulse).load() != block.pulse_seen) return Take::kYes;
    return Take::kNo;
  }
  if (writable_) return TakeHere(block);
  // Only what the segment shows is asked for.
  if (!Ready(thread, block)) return Take::kNo;
  const EventAnswer answer = Ask(EventOp::kTake, &block);
  if (answer.status != EventStatus::kDone || answer.took == 0) return Take::kNo;
  block.took = answer.took;
  block.pulse_seen = answer.pulse_seen;
  block.own_change = answer.own_change;
  return Take::kYes;
}

Take NamedEventObject::TakeHere(WaitBlock& block) {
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
  if (writable_) {
    UntakeHere(block);
    return;
  }
  if (block.took != 0) {
    const EventAnswer answer = Ask(EventOp::kGiveBack, &block);
    if (answer.status == EventStatus::kDone) {
      block.pulse_seen = answer.pulse_seen;
      block.change_seen = answer.change_seen;
    }
  }
  block.took = 0;
  block.own_change = false;
}

void NamedEventObject::UntakeHere(WaitBlock& block) {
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

bool NamedEventObject::AskToTakeNow() {
  if (!(Gate().load() & kSignalled)) return false;
  WaitBlock block{};
  block.pulse_seen = At(words_, kPulse).load();  // the signal only, no pulse
  block.change_seen = ChangeValue();
  const EventAnswer answer = Ask(EventOp::kTake, &block);
  return answer.status == EventStatus::kDone && answer.took == 1;
}

void NamedEventObject::Reset() {
  if (!writable_) {
    Ask(EventOp::kReset, nullptr);
    return;
  }
  Gate().fetch_and(~kSignalled);
}

void NamedEventObject::Pulse() {
  if (!writable_) {
    Ask(EventOp::kPulse, nullptr);
    return;
  }
  At(words_, kPulse).fetch_add(1);
  // Reset and moved in one step.
  uint64_t g = Gate().load(std::memory_order_relaxed);
  while (!Gate().compare_exchange_weak(g, (g & kSleepersMask) | (static_cast<uint32_t>(g + kChangeStep) & ~uint32_t{1}))) {
  }
  WakeSleepers(WordAddress(kGate), g);
}

bool NamedEventObject::Change(EventOp op) {
  if (writable_) {
    if (op == EventOp::kSet) Set();
    else if (op == EventOp::kReset) Reset();
    else Pulse();
    return true;
  }
  const EventAnswer answer = Ask(op, nullptr);
  if (answer.status == EventStatus::kDone) return true;
  // Refused: this process is not of the site. Not held: the owner's processes have all let go of the name.
  SetLastError(answer.status == EventStatus::kRefused ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  return false;
}

Ref<NamedEventObject> NamedEventObject::Served(const std::string& key, uint64_t device, uint64_t inode) {
  NamedTable& table = Table();
  std::lock_guard lock(table.served_mutex);
  auto it = table.served.find(key);
  if (it == table.served.end()) return nullptr;
  NamedEventObject* object = it->second;
  const Place& place = object->place_;
  if (!place.own || !place.writable || place.device != device || place.inode != inode || !object->TryAddRef())
    return nullptr;
  return Adopt(object);
}

EventAnswer NamedEventObject::Apply(const EventRequest& request, Wake* wake) {
  EventAnswer done;
  done.status = EventStatus::kDone;
  WaitBlock block{};
  block.pulse_seen = request.pulse_seen;
  block.change_seen = request.change_seen;
  block.took = request.took;
  switch (request.op) {
    case EventOp::kHeld:
      break;
    case EventOp::kSet: {
      const uint64_t before = Signal(Gate());
      if (!(before & kSignalled)) *wake = Wake{WordAddress(kGate), before};
      break;
    }
    case EventOp::kReset:
      Gate().fetch_and(~kSignalled);
      break;
    case EventOp::kPulse: {
      At(words_, kPulse).fetch_add(1);
      uint64_t g = Gate().load(std::memory_order_relaxed);
      while (!Gate().compare_exchange_weak(g, (g & kSleepersMask) | (static_cast<uint32_t>(g + kChangeStep) & ~uint32_t{1}))) {
      }
      *wake = Wake{WordAddress(kGate), g};
      break;
    }
    case EventOp::kCount:
      Gate().fetch_add(kSleeper);
      break;
    case EventOp::kUncount: {
      // Never below zero, whatever an asker sends.
      uint64_t g = Gate().load();
      while ((g & kSleepersMask) && !Gate().compare_exchange_weak(g, g - kSleeper)) {
      }
      break;
    }
    case EventOp::kTake:
      if (!manual_reset_ && TakeHere(block) == Take::kYes) {
        done.took = block.took;
        done.own_change = block.own_change;
      }
      done.pulse_seen = block.pulse_seen;
      break;
    case EventOp::kGiveBack:
      if (!manual_reset_) UntakeHere(block);
      done.pulse_seen = block.pulse_seen;
      done.change_seen = block.change_seen;
      break;
  }
  return done;
}

void ApplyEventRequest(const EventRequest& request, const std::function<void(const EventAnswer&)>& answer) {
  NamedEventObject::Wake wake;
  EventAnswer result;
  {
    Ref<NamedEventObject> object = NamedEventObject::Served(request.key, request.device, request.inode);
    if (object) result = object->Apply(request, &wake);  // else kNotHeld
  }
  // The object is let go before the answer (the asker may count on its last handle's close ending the name)
  // and the sleepers woken after it: the waiter a change releases may be the last thread that holds this
  // process up, and would end it before the answer went. The wake-up call needs no mapping.
  answer(result);
  NamedEventObject::WakeSleepers(wake.gate, wake.before);
}

}  // namespace qz::kernel
