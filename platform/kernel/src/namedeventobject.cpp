// Named events: the name's file, the machine-wide creation protocol and the shared state operations.
#include "namedeventobject.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "futex.h"
#include "statedirectory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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

// The processes's open named events by file name, and the lock files of this account's own directories.
struct NamedTable {
  std::mutex mutex;                                          // held while a name is opened or forgotten
  std::unordered_map<std::string, NamedEventObject*> open;  // mutex; objects remove themselves
  std::unordered_map<std::string, int> lock_fds;            // mutex; the creation lock file by path, kept open
  // The names this process holds in the site's directory, which its listener serves to operators. A lock of
  // their own, so that a listener never waits for an open of this process.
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
// An operator's own event file: only its account writes it.
constexpr mode_t kFileMode = 0640;
// An event file and the lock file of the site's directory: every site account writes them.
constexpr mode_t kSiteFileMode = 0660;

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

// Whether another process holds the name (a shared lock on its byte by another open file description): 1 or
// 0; -1 when it cannot be told. An exclusive lock there is the last holder's on its way out (see
// ~NamedEventObject): it holds the name no longer.
int OthersHold(int hold_fd, off_t slot) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = slot;
  fl.l_len = 1;
  if (fcntl(hold_fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_RDLCK;
}

DWORD Refusal(int err) {
  return err == ELOOP || err == EINVAL || err == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
}

// Holds the creation lock of a directory (byte 0 of its lock file; other processes) while it lives; the
// table's mutex keeps the threads of this process out. An operator's own directory has a lock file of the
// account's alone (0600), so no other account can open it, lock it or read a holder from it; the site's
// directory has one lock file of the site's accounts.
class CreationLock {
 public:
  explicit CreationLock(int fd, DWORD* error) {
    if (!Lock(fd, F_WRLCK, true, 0, 1)) {
      *error = Win32ErrorFromErrno(errno);
      return;
    }
    fd_ = fd;
  }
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

// Maps the segment of a held name (its file's status st) and checks it is that name's. A file of `mender`
// (an operator's own, -1 for none) that an earlier version gave another mode is mended to `mode`.
Segment MapHeld(int fd, const struct stat& st, const std::string& utf8, mode_t mode, uid_t mender) {
  if (static_cast<size_t>(st.st_size) != kSegmentSize) return Failed(fd, ERROR_INVALID_HANDLE);
  if (st.st_uid == mender && (st.st_mode & 07777) != mode) fchmod(fd, mode);
  auto* words = static_cast<uint32_t*>(MapSegment(fd, true));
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
  return Mapped(fd, words, true, st);
}

// A directory names are made in, open: the site's or an operator's own.
struct Directory {
  int fd = -1;        // the directory
  int hold_fd = -1;   // its lock file
  mode_t mode = 0;    // of its event files
  gid_t group = static_cast<gid_t>(-1);  // the site's: the group its files have (-1: any)
  uid_t self = 0;     // an own directory: the account whose files it keeps
  bool site = false;
};

// Whether a file at a name of the directory is one its names are kept in: made there by the site's accounts
// (of their group), or by this account in its own.
bool Trusted(const Directory& dir, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (dir.site) return dir.group == static_cast<gid_t>(-1) || st.st_gid == dir.group;
  return st.st_uid == dir.self || st.st_uid == 0;
}

// Makes the name afresh in its initial state in the directory (under its creation lock): a new file, filled,
// then renamed over whatever stands at the name. On success this process holds the name's byte. With `alone`
// (nobody held the name when the caller looked) the byte is held exclusively until the new file is in place,
// so that an open of a held name (OpenHeld, which takes no creation lock) never finds the file that is being
// replaced; it fails with *busy set when another process holds the byte (one that opens the name came
// meanwhile, or a last holder on its way out holds it for a moment: the caller looks again). Otherwise (the
// name is held, its file missing or damaged) the byte is share-locked first, as the holders' is.
Segment MakeFresh(const Directory& dir, const std::string& key, const std::string& utf8, bool manual_reset,
                  bool initial_state, off_t slot, bool alone, bool* made, bool* busy) {
  const std::string fresh = ".new-" + key;
  unlinkat(dir.fd, fresh.c_str(), 0);  // left by a process that ended while making it
  const int fd = openat(dir.fd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, dir.mode);
  if (fd < 0) return Failed(-1, Refusal(errno));
  auto fail = [&](DWORD error) {
    unlinkat(dir.fd, fresh.c_str(), 0);
    return Failed(fd, error);
  };
  if (ftruncate(fd, kSegmentSize) != 0) return fail(Win32ErrorFromErrno(errno));
  fchmod(fd, dir.mode);
  if (dir.site) {
    GiveToSiteAccountGroup(fd);  // the setgid directory gave it already, unless it was made before it was so
  } else {
    GiveToSiteGroup(fd);
  }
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
  if (fstat(fd, &st) != 0) {
    munmap(words, kSegmentSize);
    return fail(Win32ErrorFromErrno(errno));
  }
  // A last holder on its way out holds the byte exclusively for a moment, never waiting while it does.
  if (alone ? !Lock(dir.hold_fd, F_WRLCK, false, slot, 1) : !Lock(dir.hold_fd, F_RDLCK, true, slot, 1)) {
    const int err = errno;
    munmap(words, kSegmentSize);
    if (alone && (err == EAGAIN || err == EACCES)) *busy = true;
    return fail(Win32ErrorFromErrno(err));
  }
  // Whole when it appears: nobody sees the segment being filled, and a file another process still maps (an
  // ended holder's) keeps its old segment.
  if (renameat(dir.fd, fresh.c_str(), dir.fd, key.c_str()) != 0) {
    Lock(dir.hold_fd, F_UNLCK, false, slot, 1);
    munmap(words, kSegmentSize);
    return fail(Win32ErrorFromErrno(errno));
  }
  // In place: shared from now on (a lock's change of type is one step; nobody gets in between).
  if (alone) Lock(dir.hold_fd, F_RDLCK, false, slot, 1);
  *made = true;
  return Mapped(fd, words, true, st);
}

Segment OpenAtOnce(const Directory& dir, const std::string& key, const std::string& utf8, bool create,
                   bool manual_reset, bool initial_state, off_t slot, bool* made, bool* busy);

// The name in the directory, under its creation lock: shared when another process holds it, else made afresh
// with `create` (whatever stale file is there is replaced), else not found. What stands at the name must be a
// file of the directory's (Trusted): a link or anything else is refused and left as it is. On success this
// process holds the name's byte of the lock file.
Segment OpenAt(const Directory& dir, const std::string& key, const std::string& utf8, bool create,
               bool manual_reset, bool initial_state, bool* made) {
  *made = false;
  const off_t slot = HoldSlot(key);
  // Looked at again while a process that opens the held name (OpenHeld) or a last holder on its way out
  // holds the byte for a moment.
  for (int attempt = 0;; ++attempt) {
    bool busy = false;
    Segment segment = OpenAtOnce(dir, key, utf8, create, manual_reset, initial_state, slot, made, &busy);
    if (!busy || attempt >= 1000) return segment;
    sched_yield();
  }
}

// One look of OpenAt; *busy when MakeFresh could not have the name's byte alone.
Segment OpenAtOnce(const Directory& dir, const std::string& key, const std::string& utf8, bool create,
                   bool manual_reset, bool initial_state, off_t slot, bool* made, bool* busy) {
  const int others = OthersHold(dir.hold_fd, slot);
  if (others < 0) return Failed(-1, Win32ErrorFromErrno(errno));
  const int fd = openat(dir.fd, key.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return Failed(-1, Refusal(errno));
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !Trusted(dir, st)) return Failed(fd, ERROR_ACCESS_DENIED);
    if (others) {
      Segment segment = MapHeld(fd, st, utf8, dir.mode, dir.site ? static_cast<uid_t>(-1) : dir.self);
      if (segment.fd >= 0) {
        // Waits for a holder that found itself the last one and lets go (it did not get the creation lock,
        // which this process has, so it leaves the file): the name is then this process's.
        if (!Lock(dir.hold_fd, F_RDLCK, true, slot, 1)) {
          munmap(segment.words, kSegmentSize);
          return Failed(segment.fd, Win32ErrorFromErrno(errno));
        }
        return segment;
      }
      // A segment that is not the name's (damaged, or of another version) is replaced below.
    } else {
      close(fd);
    }
  }
  if (!create) return Failed(-1, ERROR_FILE_NOT_FOUND);
  return MakeFresh(dir, key, utf8, manual_reset, initial_state, slot, others == 0, made, busy);
}

// A name another process holds, opened without the directory's creation lock: a process already holds the
// name's byte (OthersHold), this one share-locks it too, then opens, checks and maps the file at the name.
// Nothing can replace or remove that file any more: a last holder removes it only with the byte exclusively
// its own, and a make replaces one only while it holds the byte exclusively (MakeFresh), which it takes only
// when nobody holds the name. A file removed before is not found here, and a make under way holds the byte, so
// that the share lock is refused. Anything else (nobody holds the name, the byte is busy, the file is missing
// or not the name's) is left to OpenAt, under the creation lock: nothing is returned (fd < 0) and this
// process holds nothing of the name.
Segment OpenHeld(const Directory& dir, const std::string& key, const std::string& utf8) {
  const off_t slot = HoldSlot(key);
  if (OthersHold(dir.hold_fd, slot) != 1 || !Lock(dir.hold_fd, F_RDLCK, false, slot, 1)) return Failed(-1, ERROR_SUCCESS);
  const int fd = openat(dir.fd, key.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  Segment segment;
  if (fd >= 0 && fstat(fd, &st) == 0 && Trusted(dir, st)) {
    segment = MapHeld(fd, st, utf8, dir.mode, static_cast<uid_t>(-1));
  } else if (fd >= 0) {
    close(fd);
  }
  if (segment.fd < 0) Lock(dir.hold_fd, F_UNLCK, false, slot, 1);
  return segment;
}

// How long what this process found of its account is taken as it was: an open of a name the process does not
// hold yet makes no system call to check it again within that time (a process that takes another account
// without fork may be taken for what it was for as long).
constexpr long long kCheckedNanos = 250'000'000;

// The real clock, whatever clock the process's waits run on: what is checked here changes in real time.
long long MonotonicNanos() { return static_cast<long long>(RealClockMonotonicNanos()); }

// When the process last checked whether it is one of the site's (base/statefiles.h InSiteAccountGroup), and
// what it found. A child of fork checks again at once (it may take another account before its first open).
std::atomic<long long> g_membership_checked{0};
std::atomic<bool> g_site_member{false};
// Counts the forks this process is a child of (ListenOnce listens again in a child).
std::atomic<unsigned> g_fork_generation{0};

void ForgetChecksInChild() {
  g_membership_checked.store(0);
  g_fork_generation.fetch_add(1);
}

bool SiteMember() {
  static const bool at_fork = pthread_atfork(nullptr, nullptr, &ForgetChecksInChild) == 0;
  (void)at_fork;
  const long long now = MonotonicNanos();
  const long long checked = g_membership_checked.load(std::memory_order_acquire);
  if (checked != 0 && now - checked < kCheckedNanos) return g_site_member.load(std::memory_order_relaxed);
  const bool member = InSiteAccountGroup();
  g_site_member.store(member, std::memory_order_relaxed);
  g_membership_checked.store(now, std::memory_order_release);
  return member;
}

// The site's directory as this process last opened and checked it, with its lock file; one lstat tells that
// it is still the one checked.
struct SiteDirectory {
  std::string path;
  int fd = -1;
  int lock_fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  gid_t group = static_cast<gid_t>(-1);
};

// The file `name` of the directory open at dir_fd, opened for reading and writing; when it is missing, made
// there whole: a file of its own name given its mode and the site-account group, then moved to the name unless
// one stands there, so that no other account ever opens it with the mode the process's umask gave it. A file
// another process put there first is opened instead. -1 with errno set on failure.
int OpenOrMakeWhole(int dir_fd, const char* name, mode_t mode) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = openat(dir_fd, name, kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const std::string made = std::string(".new-") + name + "-" + std::to_string(getpid());
    unlinkat(dir_fd, made.c_str(), 0);  // left by an ended process that had this process id
    const int fresh = openat(dir_fd, made.c_str(), kFlags | O_CREAT | O_EXCL, mode);
    if (fresh < 0) return -1;
    GiveToSiteAccountGroup(fresh);
    const bool ready = fchmod(fresh, mode) == 0;
    // Moved, not linked: it never has a second name (a file of two links is refused as planted).
    if (ready && renameat2(dir_fd, made.c_str(), dir_fd, name, RENAME_NOREPLACE) == 0) return fresh;
    const int err = ready ? errno : EPERM;
    unlinkat(dir_fd, made.c_str(), 0);
    close(fresh);
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
    // Another process put its file there first: that one is opened.
  }
  errno = EAGAIN;
  return -1;
}

// The site's directory, made or checked (base/statefiles.h MakeSiteAccountsDirectory), and its lock file,
// made 0660 of the group, whole, when missing. false with *error set when it cannot be used.
bool OpenSiteDirectory(SiteDirectory* out, DWORD* error) {
  static std::mutex lock;
  static auto* kept = new SiteDirectory;
  const std::string path = StateDirectory() + "/objects/" + kSiteAccountsDirectoryName;
  const gid_t group = SiteAccountGroup();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    std::lock_guard guard(lock);
    if (kept->fd >= 0 && kept->path == path && kept->dev == st.st_dev && kept->ino == st.st_ino &&
        kept->owner == st.st_uid && kept->gid == st.st_gid && kept->mode == st.st_mode && kept->group == group) {
      *out = *kept;
      return true;
    }
  }
  DWORD dir_error = ERROR_SUCCESS;
  const std::string objects = NamedObjectDirectory(&dir_error);
  if (objects.empty()) {
    *error = dir_error;
    return false;
  }
  std::string made;
  const int err = MakeSiteAccountsDirectory(objects, &made);
  if (err != 0) {
    *error = err == EPERM || err == ELOOP || err == ENOTDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
    return false;
  }
  SiteDirectory site;
  site.path = made;
  site.group = group;
  site.fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (site.fd < 0 || fstat(site.fd, &st) != 0) {
    *error = Win32ErrorFromErrno(errno);
    if (site.fd >= 0) close(site.fd);
    return false;
  }
  site.dev = st.st_dev;
  site.ino = st.st_ino;
  site.owner = st.st_uid;
  site.gid = st.st_gid;
  site.mode = st.st_mode;
  site.lock_fd = OpenOrMakeWhole(site.fd, ".lock", kSiteFileMode);
  struct stat lst {};
  if (site.lock_fd < 0 || fstat(site.lock_fd, &lst) != 0 || !S_ISREG(lst.st_mode) || lst.st_nlink != 1) {
    *error = site.lock_fd < 0 ? Refusal(errno) : ERROR_ACCESS_DENIED;
    if (site.lock_fd >= 0) close(site.lock_fd);
    close(site.fd);
    return false;
  }
  if (lst.st_uid == geteuid()) {
    // One an earlier version made with another mode or group is mended.
    GiveToSiteAccountGroup(site.lock_fd);
    if ((lst.st_mode & 07777) != kSiteFileMode) fchmod(site.lock_fd, kSiteFileMode);
  }
  std::lock_guard guard(lock);
  // The descriptors of a directory checked before stay open: the names held through them keep their locks.
  *kept = site;
  *out = site;
  return true;
}

}  // namespace

NamedEventObject::NamedEventObject(Place place)
    : EventBase(ObjectType::kNamedEvent),
      place_(std::move(place)),
      words_(place_.words),
      manual_reset_((At(place_.words, kFlags).load() & kFlagManualReset) != 0),
      writable_(place_.writable) {}

NamedEventObject::~NamedEventObject() {
  {
    NamedTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.open.find(place_.key);
    // An open that found this object's count at nought put another in its place; one on the same lock file
    // shares this one's byte (taking a shared lock again on one open file description changes nothing), so the
    // byte is that object's now, and letting it go here would leave the file it maps to be removed.
    const bool byte_taken_over = it != table.open.end() && it->second != this && place_.hold_fd >= 0 &&
                                 it->second->place_.hold_fd == place_.hold_fd;
    if (it != table.open.end() && it->second == this) table.open.erase(it);
    if (place_.site) {
      std::lock_guard served_lock(table.served_mutex);
      auto served = table.served.find(place_.key);
      if (served != table.served.end() && served->second == this) table.served.erase(served);
    }
    // Under the table's lock: a later open of the name in this process takes the byte again only after this.
    if (place_.hold_fd >= 0 && !byte_taken_over) LetGo();
  }
  munmap(words_, kSegmentSize);
  if (place_.fd >= 0) close(place_.fd);
}

void NamedEventObject::LetGo() {
  const int fd = place_.hold_fd;
  const off_t slot = place_.hold_slot;
  // The last holder (no other shared lock on the byte lets it take it exclusively) removes the file, unless an
  // open or a make of a name of the directory is under way (its creation lock is taken): that one may be
  // about to share it. Nothing here waits while the byte is held exclusively (see OpenAt).
  if (Lock(fd, F_WRLCK, false, slot, 1) && Lock(fd, F_WRLCK, false, 0, 1)) {
    struct stat st {};
    if (lstat(place_.path.c_str(), &st) == 0 && st.st_dev == place_.device && st.st_ino == place_.inode)
      unlink(place_.path.c_str());
    Lock(fd, F_UNLCK, false, slot, 1);
    Lock(fd, F_UNLCK, false, 0, 1);
    return;
  }
  Lock(fd, F_UNLCK, false, slot, 1);
}

namespace {

// Makes sure this site process listens for operators' requests, in its own account directory of the
// named-object directory (eventrequests.h), once for each named-object directory.
void ListenOnce() {
  static std::mutex lock;
  static auto* listening = new std::string;
  static unsigned generation = 0;  // lock
  const std::string objects = StateDirectory() + "/objects";
  const unsigned now = g_fork_generation.load();
  {
    std::lock_guard guard(lock);
    if (*listening == objects && generation == now) return;
  }
  std::string own;
  if (MakeOwnAccountDirectory(objects, &own) != 0) return;  // its names still work, without operators' requests
  if (ListenForEventRequests(own) != ERROR_SUCCESS) return;
  std::lock_guard guard(lock);
  *listening = objects;
  generation = now;
}

// The site's account directories a request for a site's name goes to (the look-up without this account's own).
std::vector<std::string> SiteDirectories(const std::string& objects) {
  std::vector<std::string> directories = LookUpDirectories(objects);
  const std::string own = AccountDirectory(objects, geteuid());
  std::erase(directories, own);
  return directories;
}

// Asks the site's processes in turn; the first that applied it, else kRefused when one refused, else kNotHeld.
EventAnswer AskSite(const std::string& objects, const EventRequest& request) {
  EventAnswer result;
  for (const std::string& directory : SiteDirectories(objects)) {
    const EventAnswer answer = AskEventOwner(directory, request);
    if (answer.status == EventStatus::kDone) return answer;
    if (answer.status == EventStatus::kRefused) result.status = EventStatus::kRefused;
  }
  return result;
}

}  // namespace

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
  // Resolved (reading the site's settings) before any lock below is taken.
  SiteGroup();
  if (SiteMember()) {
    Ref<NamedEventObject> object = OpenSite(table, key, utf8, create, manual_reset, initial_state, existed);
    if (object) ListenOnce();  // operators' processes ask this one for their sets
    return object;
  }

  DWORD dir_error = ERROR_SUCCESS;
  const std::string objects = NamedObjectDirectory(&dir_error);
  if (objects.empty()) {
    SetLastError(dir_error);
    return nullptr;
  }
  // A name a site process holds is the site's: this process reaches it through requests.
  EventRequest held;
  held.op = EventOp::kHeld;
  held.key = key;
  if (AskSite(objects, held).status == EventStatus::kDone) {
    std::lock_guard table_lock(table.mutex);
    auto it = table.open.find(key);
    if (it != table.open.end() && it->second->TryAddRef()) {
      *existed = true;
      return Adopt(it->second);
    }
    void* page = mmap(nullptr, kSegmentSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
      SetLastError(Win32ErrorFromErrno(errno));
      return nullptr;
    }
    Place place;
    place.key = key;
    place.objects = objects;
    place.words = static_cast<uint32_t*>(page);
    auto* object = new NamedEventObject(std::move(place));
    table.open[key] = object;
    *existed = true;
    return Adopt(object);
  }
  // Otherwise this account's own, made only in a directory of its own; a mere open needs it only when it is
  // there.
  std::string own;
  if (create) {
    const int err = MakeOwnAccountDirectory(objects, &own);
    if (err != 0) {
      SetLastError(err == EPERM || err == ELOOP || err == ENOTDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err));
      return nullptr;
    }
  } else {
    own = AccountDirectory(objects, geteuid());
    if (!IsAccountDirectory(own, geteuid())) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  }
  return OpenOwnLocked(table, key, utf8, own, create, manual_reset, initial_state, existed);
}

Ref<NamedEventObject> NamedEventObject::OpenSite(NamedTable& table, const std::string& key, const std::string& utf8,
                                                 bool create, bool manual_reset, bool initial_state, bool* existed) {
  DWORD error = ERROR_SUCCESS;
  SiteDirectory site;
  if (!OpenSiteDirectory(&site, &error)) {
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard table_lock(table.mutex);
  {
    auto it = table.open.find(key);
    if (it != table.open.end() && it->second->TryAddRef()) {
      *existed = true;
      return Adopt(it->second);
    }
  }
  Directory dir;
  dir.fd = site.fd;
  dir.hold_fd = site.lock_fd;
  dir.mode = kSiteFileMode;
  dir.group = site.group;
  dir.site = true;
  bool made = false;
  // A name another process holds needs no creation lock; anything else is opened or made under it.
  Segment segment = OpenHeld(dir, key, utf8);
  if (segment.fd < 0) {
    CreationLock creation(site.lock_fd, &error);
    if (!creation.held()) {
      SetLastError(error);
      return nullptr;
    }
    segment = OpenAt(dir, key, utf8, create, manual_reset, initial_state, &made);
  }
  if (segment.fd < 0) {
    SetLastError(segment.error);
    return nullptr;
  }
  *existed = !made;
  Place place;
  place.key = key;
  place.path = site.path + "/" + key;
  place.fd = segment.fd;
  place.words = segment.words;
  place.writable = true;
  place.site = true;
  place.hold_fd = site.lock_fd;
  place.hold_slot = HoldSlot(key);
  place.device = segment.device;
  place.inode = segment.inode;
  auto* object = new NamedEventObject(std::move(place));
  table.open[key] = object;
  std::lock_guard served_lock(table.served_mutex);
  table.served[key] = object;
  return Adopt(object);
}

Ref<NamedEventObject> NamedEventObject::OpenOwnLocked(NamedTable& table, const std::string& key,
                                                      const std::string& utf8, const std::string& own, bool create,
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
  CreationLock creation(table, own, &error);
  if (!creation.held()) {
    SetLastError(error);
    return nullptr;
  }
  Directory dir;
  dir.fd = open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) {
    SetLastError(create ? Win32ErrorFromErrno(errno) : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  dir.hold_fd = creation.fd();
  dir.mode = kFileMode;
  dir.self = geteuid();
  bool made = false;
  Segment segment = OpenAt(dir, key, utf8, create, manual_reset, initial_state, &made);
  close(dir.fd);
  if (segment.fd < 0) {
    SetLastError(segment.error);
    return nullptr;
  }
  *existed = !made;
  Place place;
  place.key = key;
  place.path = own + "/" + key;
  place.fd = segment.fd;
  place.words = segment.words;
  place.writable = true;
  place.hold_fd = creation.fd();
  place.hold_slot = HoldSlot(key);
  place.device = segment.device;
  place.inode = segment.inode;
  auto* object = new NamedEventObject(std::move(place));
  table.open[key] = object;
  return Adopt(object);
}

const void* NamedEventObject::ChangeWord() const { return WordAddress(kGate); }

uint32_t NamedEventObject::ChangeValue() const { return static_cast<uint32_t>(Gate().load()); }

EventAnswer NamedEventObject::Ask(EventOp op) const {
  EventRequest request;
  request.op = op;
  request.key = place_.key;
  return AskSite(place_.objects, request);
}

void NamedEventObject::SleepBegin() {
  if (writable_) Gate().fetch_add(kSleeper);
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
  if (!writable_) return Take::kNo;  // never waited on (wait.cpp)
  return TakeHere(block);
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

void NamedEventObject::Reset() {
  if (!writable_) {
    Change(EventOp::kReset);
    return;
  }
  Gate().fetch_and(~kSignalled);
}

void NamedEventObject::Pulse() {
  if (!writable_) {
    Change(EventOp::kPulse);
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
  const EventAnswer answer = Ask(op);
  if (answer.status == EventStatus::kDone) return true;
  // Refused: this process is not of the site's group. Not held: the site's processes have all let go of it.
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
  // An operator cannot see the file: its requests name the event by its key alone.
  if (!place.site || (device != 0 && place.device != device) || (inode != 0 && place.inode != inode) ||
      !object->TryAddRef())
    return nullptr;
  return Adopt(object);
}

EventAnswer NamedEventObject::Apply(const EventRequest& request, bool from_site, Wake* wake) {
  EventAnswer done;
  done.status = EventStatus::kDone;
  switch (request.op) {
    case EventOp::kHeld:
      break;
    case EventOp::kSet: {
      const uint64_t before = Signal(Gate());
      if (!(before & kSignalled)) *wake = Wake{WordAddress(kGate), before};
      break;
    }
    case EventOp::kReset:
      if (!from_site) {
        done.status = EventStatus::kRefused;  // refused before (eventrequests.cpp): an operator takes no set
        break;
      }
      Gate().fetch_and(~kSignalled);
      break;
    case EventOp::kPulse: {
      if (!from_site) {
        // An operator's pulse wakes whoever waits now and clears nothing: a set it finds is still to reach its
        // waiter, and one that comes meanwhile stays. The pulse's generation moves before the gate, as in Pulse.
        uint64_t g = Gate().load();
        if (g & kSignalled) break;
        At(words_, kPulse).fetch_add(1);
        while (!Gate().compare_exchange_weak(g, (g & kSleepersMask) | static_cast<uint32_t>(g + kChangeStep))) {
        }
        *wake = Wake{WordAddress(kGate), g};
        break;
      }
      At(words_, kPulse).fetch_add(1);
      uint64_t g = Gate().load(std::memory_order_relaxed);
      while (!Gate().compare_exchange_weak(g, (g & kSleepersMask) | (static_cast<uint32_t>(g + kChangeStep) & ~uint32_t{1}))) {
      }
      *wake = Wake{WordAddress(kGate), g};
      break;
    }
    default:
      // Nothing else is served (eventrequests.cpp refuses it before): a process that may map the event does
      // everything else itself.
      done.status = EventStatus::kRefused;
      break;
  }
  return done;
}

void ApplyEventRequest(const EventRequest& request, bool from_site,
                       const std::function<void(const EventAnswer&)>& answer) {
  NamedEventObject::Wake wake;
  EventAnswer result;
  {
    Ref<NamedEventObject> object = NamedEventObject::Served(request.key, request.device, request.inode);
    if (object) result = object->Apply(request, from_site, &wake);  // else kNotHeld
  }
  // The object is let go before the answer (the asker may count on its last handle's close ending the name)
  // and the sleepers woken after it: the waiter a change releases may be the last thread that holds this
  // process up, and would end it before the answer went. The wake-up call needs no mapping.
  answer(result);
  NamedEventObject::WakeSleepers(wake.gate, wake.before);
}

}  // namespace qz::kernel
