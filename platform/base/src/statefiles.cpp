// The site's shared state directory and the files in it (see base/statefiles.h).
#include "base/statefiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <syslog.h>

#include <cstdio>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

namespace qz {

void RecordSiteState(const std::string& text) {
  syslog(LOG_AUTHPRIV | LOG_WARNING, "%s[%d]: %s", program_invocation_short_name, static_cast<int>(::getpid()),
         text.c_str());
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

void RecordSiteStateOnce(const std::string& text) {
  static std::mutex lock;
  static auto* recorded = new std::set<std::string>;
  {
    std::lock_guard guard(lock);
    if (!recorded->insert(text).second) return;
  }
  RecordSiteState(text);
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

namespace {

// Whether a file of account `owner` at path is one this process (of account `self`) may use.
bool TrustedOwner(uid_t owner, uid_t self, const std::string& path) {
  if (owner == self || owner == 0) return true;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  return ::stat(directory.c_str(), &st) == 0 && st.st_uid == owner;
}

std::atomic<SiteGroupResolver> g_site_group_resolver{nullptr};
std::atomic<SiteAccountsResolver> g_site_accounts_resolver{nullptr};
std::atomic<SiteAccountGroupResolver> g_site_account_group_resolver{nullptr};

// The package's own accounts and group, for a process that installs no resolver (a tool that reads none of
// the site's settings): looked up once, those the machine has.
const std::vector<uid_t>& PackageAccounts() {
  static const std::vector<uid_t> accounts = [] {
    std::vector<uid_t> found;
    for (const char* name : {kPackageServiceAccount, kPackageRenderingAccount}) {
      std::vector<char> buf(16384);
      passwd pw{};
      passwd* entry = nullptr;
      if (::getpwnam_r(name, &pw, buf.data(), buf.size(), &entry) == 0 && entry) found.push_back(entry->pw_uid);
    }
    return found;
  }();
  return accounts;
}

gid_t GroupNamed(const char* name) {
  std::vector<char> buf(16384);
  struct group gr {};
  struct group* entry = nullptr;
  if (::getgrnam_r(name, &gr, buf.data(), buf.size(), &entry) == 0 && entry) return entry->gr_gid;
  return static_cast<gid_t>(-1);
}

gid_t PackageGroup() {
  static const gid_t group = GroupNamed(kPackageServiceGroup);
  return group;
}

gid_t PackageSiteAccountGroup() {
  static const gid_t group = GroupNamed(kPackageSiteAccountGroup);
  return group;
}

void Record(const std::string& text) { RecordSiteState(text); }
void RecordOnce(const std::string& text) { RecordSiteStateOnce(text); }
std::string Octal(mode_t mode) { return OctalMode(mode); }

// The name of an account's directories: its account name, or its uid in decimal when it has none (or one that
// cannot name a directory). An account keeps its name for the life of the process, so each is read once.
std::string AccountName(uid_t uid) {
  static std::mutex lock;
  static auto* names = new std::unordered_map<uid_t, std::string>;
  {
    std::lock_guard guard(lock);
    const auto it = names->find(uid);
    if (it != names->end()) return it->second;
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  std::string name;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name[0] != '\0' &&
      std::string_view(found->pw_name).find('/') == std::string_view::npos && found->pw_name[0] != '.' &&
      std::string_view(found->pw_name) != kSiteAccountsDirectoryName) {
    name = found->pw_name;
  } else {
    name = std::to_string(uid);
  }
  std::lock_guard guard(lock);
  return names->emplace(uid, std::move(name)).first->second;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What NoteSharedDirectory handed to this thread's next look-up, and when (CLOCK_MONOTONIC).
struct Noted {
  std::string shared;
  struct stat seen {};
  long long at = 0;
};
thread_local Noted t_noted;

constexpr long long kNotedNanos = 5'000'000;

long long MonotonicNanos() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The lstat of the shared directory: the one noted for this thread a moment ago, else read now.
bool SeeSharedDirectory(const std::string& shared, struct stat* st) {
  if (t_noted.at != 0 && t_noted.shared == shared && MonotonicNanos() - t_noted.at < kNotedNanos) {
    *st = t_noted.seen;
    t_noted.at = 0;
    return true;
  }
  t_noted.at = 0;
  return ::lstat(shared.c_str(), st) == 0;
}


// What this thread changes in a shared directory makes a noted lstat of it out of date.
void ForgetNotedSharedDirectory() { t_noted.at = 0; }

}  // namespace

void SetSiteGroupResolver(SiteGroupResolver resolver) { g_site_group_resolver.store(resolver); }

gid_t SiteGroup() {
  const SiteGroupResolver resolver = g_site_group_resolver.load();
  return resolver ? resolver() : PackageGroup();
}

void GiveToSiteGroup(int fd) {
  const gid_t group = SiteGroup();
  struct stat st {};
  if (group == static_cast<gid_t>(-1) || ::fstat(fd, &st) != 0 || st.st_gid == group) return;
  (void)::fchown(fd, static_cast<uid_t>(-1), group);  // EPERM outside the group: the file keeps its group
}

void SetSiteAccountGroupResolver(SiteAccountGroupResolver resolver) { g_site_account_group_resolver.store(resolver); }

gid_t SiteAccountGroup() {
  const SiteAccountGroupResolver resolver = g_site_account_group_resolver.load();
  return resolver ? resolver() : PackageSiteAccountGroup();
}

bool InSiteAccountGroup() {
  if (::geteuid() == 0) return true;
  const gid_t group = SiteAccountGroup();
  if (group == static_cast<gid_t>(-1)) return false;
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

void GiveToSiteAccountGroup(int fd) {
  const gid_t group = SiteAccountGroup();
  struct stat st {};
  if (group == static_cast<gid_t>(-1) || ::fstat(fd, &st) != 0 || st.st_gid == group) return;
  (void)::fchown(fd, static_cast<uid_t>(-1), group);  // EPERM outside the group: the file keeps its group
}

void SetSiteAccountsResolver(SiteAccountsResolver resolver) { g_site_accounts_resolver.store(resolver); }

std::vector<uid_t> SiteAccounts() {
  std::vector<uid_t> accounts{0};
  const SiteAccountsResolver resolver = g_site_accounts_resolver.load();
  for (uid_t uid : resolver ? resolver() : PackageAccounts()) {
    if (std::find(accounts.begin(), accounts.end(), uid) == accounts.end()) accounts.push_back(uid);
  }
  return accounts;
}

bool IsSiteAccount(uid_t uid) {
  const std::vector<uid_t> accounts = SiteAccounts();
  return std::find(accounts.begin(), accounts.end(), uid) != accounts.end();
}

std::string AccountDirectory(const std::string& shared, uid_t uid) { return shared + "/" + AccountName(uid); }

namespace {

constexpr mode_t kAccountMode = 0750;
constexpr mode_t kSharedMode = S_ISVTX | 0770;

// 0 when dir is this account's directory (mended to its mode and group), else an errno value.
int CheckOwnAccountDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), kAccountMode) != 0 && errno != EEXIST) return errno;
  // Told apart before it is opened: another account's directory may be closed to this one.
  struct stat seen {};
  if (::lstat(dir.c_str(), &seen) != 0) return errno;
  if (S_ISLNK(seen.st_mode)) return ELOOP;
  if (!S_ISDIR(seen.st_mode)) return ENOTDIR;
  if (seen.st_uid != ::geteuid()) return EPERM;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_uid != ::geteuid()) {
    err = EPERM;  // another account's: never used as this one's
  } else {
    GiveToSiteGroup(fd);
    if ((st.st_mode & 07777) != kAccountMode && ::fchmod(fd, kAccountMode) != 0) err = errno;
  }
  ::close(fd);
  return err;
}

// Whether this process may move what another account made in the shared directory: root, or the directory's
// owner (the sticky bit stops everybody else).
bool MayMoveAside(const std::string& shared) {
  if (::geteuid() == 0) return true;
  struct stat st {};
  return ::lstat(shared.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::string AsideName(const std::string& shared, const std::string& dir) {
  static std::atomic<unsigned> count{0};
  return shared + "/.set-aside-" + dir.substr(dir.rfind('/') + 1) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(static_cast<long long>(::time(nullptr))) + "-" + std::to_string(count++);
}

// Moves what stands at `from` aside, as what another account made at `name` (the same path, or where a swap
// left it), with a record; 0 or an errno value (ENOENT when nothing is there any more).
int MoveAside(const std::string& shared, const std::string& from, const std::string& name, std::string* set_aside) {
  const std::string aside = AsideName(shared, name);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return errno;
  if (set_aside) *set_aside = aside;
  Record("what another account made at " + name + " was moved aside to " + aside);
  return 0;
}

// Puts a new account directory of `owner` at dir, made at a name of its own first (given to owner, its mode
// and the site's group) and then swapped into place in one step with whatever stands at dir, which is moved
// aside: an account that makes its entry at the name again and again never gets in between. Only root (for
// any owner) or the shared directory's owner (for itself) can. Without `replace` it is only put where nothing
// stands yet (EEXIST when something does), which any account that may make entries there can. 0, or an errno
// value.
int InstallDirectory(const std::string& shared, const std::string& dir, uid_t owner, mode_t mode, void (*give)(int),
                     std::string* set_aside, bool replace = true) {
  std::string made = shared + "/.new-" + dir.substr(dir.rfind('/') + 1) + "-XXXXXX";
  if (!::mkdtemp(made.data())) return errno;
  int err = 0;
  const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
  } else {
    if (owner != ::geteuid() && ::fchown(fd, owner, static_cast<gid_t>(-1)) != 0) err = errno;
    give(fd);
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    ::close(fd);
  }
  for (int attempt = 0; err == 0 && attempt < 64; ++attempt) {
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST || !replace) {
      err = errno;
      break;
    }
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
      // What stood at dir now stands at the new directory's name.
      if (MoveAside(shared, made, dir, set_aside) != 0 && set_aside) *set_aside = made;
      return 0;
    }
    if (errno != ENOENT) err = errno;  // ENOENT: gone in between; put in place again
  }
  ::rmdir(made.c_str());
  return err != 0 ? err : EAGAIN;
}

int InstallAccountDirectory(const std::string& shared, const std::string& dir, uid_t owner, std::string* set_aside) {
  return InstallDirectory(shared, dir, owner, kAccountMode, &GiveToSiteGroup, set_aside);
}

// The site's other accounts' directories in a shared directory, made once in this process's life by root
// (each its account's, exactly as the package's tmpfiles make the package's accounts' own) or, by the shared
// directory's owner, cleared of what an account that is not the site's made at a site account's name. A site
// account that is neither makes its own on its first use.
void PrepareSiteAccountDirectories(const std::string& shared) {
  static std::mutex lock;
  static auto* prepared = new std::set<std::pair<std::string, uid_t>>;
  {
    std::lock_guard guard(lock);
    if (!prepared->insert({shared, ::geteuid()}).second) return;
  }
  (void)MakeSiteAccountDirectories(shared);
}

// Whether a look-up's directories may be taken from the cache: the shared directory is the one they were
// read from, unchanged since (every entry made, removed or renamed there changes its modification and change
// times, as a change of its own owner, mode or times changes the latter), and was last changed long enough
// before they were read that no change in the same tick of the file system's clock can have been missed.
struct LookUpCache {
  std::string shared;
  uid_t euid = 0;
  std::vector<uid_t> accounts;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  timespec mtime{};
  timespec ctime{};
  std::vector<std::string> dirs;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// How long before a look-up the shared directory must have been changed for the look-up to be kept: more than
// a tick of the clock the file system stamps entries with.
constexpr long long kSettledNanos = 100'000'000;

long long Nanos(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::mutex& LookUpLock() {
  static std::mutex lock;
  return lock;
}

LookUpCache& KeptLookUp() {  // under LookUpLock
  static auto* kept = new LookUpCache;
  return *kept;
}

// Whether the kept look-up was read from the shared directory as st shows it. Under LookUpLock.
bool KeptLookUpSees(const std::string& shared, const struct stat& st) {
  return KeptLookUp().shared == shared && KeptLookUp().dev == st.st_dev && KeptLookUp().ino == st.st_ino &&
         KeptLookUp().owner == st.st_uid && KeptLookUp().mode == st.st_mode && SameTime(KeptLookUp().mtime, st.st_mtim) &&
         SameTime(KeptLookUp().ctime, st.st_ctim);
}

// Whether the kept look-up answers for uid's directory dir: right after an lstat of its shared directory noted
// for this thread that shows the directory as the look-up read it (so no entry there changed since). *valid
// receives the answer.
bool AnsweredByLookUp(const std::string& dir, uid_t uid, bool* valid) {
  if (t_noted.at == 0 || MonotonicNanos() - t_noted.at >= kNotedNanos) return false;
  const std::string shared = ParentOf(dir);
  if (shared != t_noted.shared || dir != AccountDirectory(shared, uid)) return false;
  std::lock_guard guard(LookUpLock());
  if (!KeptLookUpSees(shared, t_noted.seen)) return false;
  if (std::find(KeptLookUp().accounts.begin(), KeptLookUp().accounts.end(), uid) == KeptLookUp().accounts.end()) return false;
  *valid = std::find(KeptLookUp().dirs.begin(), KeptLookUp().dirs.end(), dir) != KeptLookUp().dirs.end();
  return true;
}

}  // namespace

bool IsAccountDirectory(const std::string& dir, uid_t uid) {
  bool valid = false;
  if (AnsweredByLookUp(dir, uid, &valid)) return valid;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int MakeOwnAccountDirectory(const std::string& shared, std::string* path, std::string* set_aside) {
  ForgetNotedSharedDirectory();
  const std::string dir = AccountDirectory(shared, ::geteuid());
  if (path) *path = dir;
  if (set_aside) set_aside->clear();
  int err = MakeSharedDirectory(shared);
  if (err != 0) return err;
  PrepareSiteAccountDirectories(shared);
  err = CheckOwnAccountDirectory(dir);
  if (err != EPERM && err != ELOOP && err != ENOTDIR) return err;
  // Something another account made stands at this account's name. Root and the shared directory's owner
  // put a directory of this account's in its place; its name then tells what it was.
  if (!MayMoveAside(shared)) return err;
  const int installed = InstallAccountDirectory(shared, dir, ::geteuid(), set_aside);
  if (installed != 0) return err;
  return CheckOwnAccountDirectory(dir);
}

int MakeSiteAccountDirectories(const std::string& shared) {
  ForgetNotedSharedDirectory();
  const bool root = ::geteuid() == 0;
  if (!MayMoveAside(shared)) return EPERM;
  int result = 0;
  for (uid_t uid : SiteAccounts()) {
    if (uid == ::geteuid()) continue;  // its own: made where it is asked for
    const std::string dir = AccountDirectory(shared, uid);
    struct stat st {};
    const bool present = ::lstat(dir.c_str(), &st) == 0;
    if (present && S_ISDIR(st.st_mode) && st.st_uid == uid) {
      if (root && (st.st_mode & 07777) != kAccountMode) {
        // The account's own, with another mode: mended through a descriptor of the directory itself.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
          struct stat now {};
          if (::fstat(fd, &now) == 0 && now.st_uid == uid) (void)::fchmod(fd, kAccountMode);
          ::close(fd);
        }
      }
      continue;
    }
    if (present && IsSiteAccount(st.st_uid)) continue;  // another site account's doing: left as it is
    int err = 0;
    if (root) {
      err = InstallAccountDirectory(shared, dir, uid, nullptr);
    } else if (present) {
      err = MoveAside(shared, dir, dir, nullptr);
      if (err == ENOENT) err = 0;
    }
    if (err != 0 && result == 0) result = err;
  }
  return result;
}

namespace {

// 0 when the shared directory (or the state directory above it) described by st may be used: this account's,
// or a site account's that no member of the group can change the entries of (sticky, or writable by its owner
// alone). EPERM, with a record naming it, for one an account that is not the site's made or that members may
// rename entries in; ELOOP for a link, ENOTDIR for anything else.
int CheckSharedDirectory(const std::string& path, const struct stat& st, uid_t self = ::geteuid()) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid == self) return 0;
  const char* why = nullptr;
  if (!IsSiteAccount(st.st_uid)) {
    why = "belongs to an account that is not one of the site's";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    why = "is writable by the group without the sticky bit";
  }
  if (!why) return 0;
  RecordOnce("the shared directory " + path + " " + why + " (owner " + std::to_string(st.st_uid) + ", mode " +
             Octal(st.st_mode) + "), so it is not the site's: refused");
  return EPERM;
}

}  // namespace


void NoteSharedDirectory(const std::string& shared, const struct stat& seen) {
  t_noted.shared = shared;
  t_noted.seen = seen;
  t_noted.at = MonotonicNanos();
}

std::vector<std::string> LookUpDirectories(const std::string& shared) {
  std::vector<uid_t> accounts = SiteAccounts();
  const uid_t self = ::geteuid();
  if (std::find(accounts.begin(), accounts.end(), self) == accounts.end()) accounts.push_back(self);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);  // the file system's clock, which its timestamps come from
  struct stat st {};
  if (!SeeSharedDirectory(shared, &st) || CheckSharedDirectory(shared, st, self) != 0) return {};
  {
    std::lock_guard guard(LookUpLock());
    if (KeptLookUp().euid == self && KeptLookUp().accounts == accounts && KeptLookUpSees(shared, st)) return KeptLookUp().dirs;
  }
  std::vector<std::string> dirs;
  for (uid_t uid : accounts) {
    std::string dir = AccountDirectory(shared, uid);
    if (IsAccountDirectory(dir, uid)) dirs.push_back(std::move(dir));
  }
  if (Nanos(now) - Nanos(st.st_ctim) > kSettledNanos) {
    std::lock_guard guard(LookUpLock());
    KeptLookUp() = LookUpCache{shared, self, accounts, st.st_dev, st.st_ino, st.st_uid, st.st_mode, st.st_mtim, st.st_ctim, dirs};
  }
  return dirs;
}

namespace {

constexpr mode_t kSiteAccountsMode = S_ISGID | 0770;

// Whether the directory st describes is one the site's accounts write together: a directory (not a link) of
// root's or a site account's, of the site-account group (when there is one), with exactly its mode.
bool IsSiteAccountsDirectory(const struct stat& st) {
  const gid_t group = SiteAccountGroup();
  return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid() || IsSiteAccount(st.st_uid)) &&
         (group == static_cast<gid_t>(-1) || st.st_gid == group) && (st.st_mode & 07777) == kSiteAccountsMode;
}

// Mends the directory of this process's account at dir to the site-account group and mode, through a
// descriptor of the directory itself; 0 or an errno value.
int MendOwnSiteAccountsDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_uid != ::geteuid()) {
    err = EPERM;
  } else {
    GiveToSiteAccountGroup(fd);
    if (::fchmod(fd, kSiteAccountsMode) != 0) err = errno;
    if (err == 0 && ::fstat(fd, &st) == 0 && !IsSiteAccountsDirectory(st)) err = EPERM;  // the group did not take
  }
  ::close(fd);
  return err;
}

}  // namespace

std::string SiteAccountsDirectory(const std::string& shared) { return shared + "/" + kSiteAccountsDirectoryName; }

int MakeSiteAccountsDirectory(const std::string& shared, std::string* path, std::string* set_aside) {
  ForgetNotedSharedDirectory();
  const std::string dir = SiteAccountsDirectory(shared);
  if (path) *path = dir;
  if (set_aside) set_aside->clear();
  if (!InSiteAccountGroup()) return EPERM;
  int err = MakeSharedDirectory(shared);
  if (err != 0) return err;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    // Made whole, with its group and mode, at a name of its own and put in place from there: another site
    // account never finds it half made (closed to it, or of another group). One that another process put
    // there first is judged below.
    err = InstallDirectory(shared, dir, ::geteuid(), kSiteAccountsMode, &GiveToSiteAccountGroup, nullptr, false);
    if (err != 0 && err != EEXIST) return err;
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (err == 0) return IsSiteAccountsDirectory(st) ? 0 : EPERM;  // EPERM: the group did not take
  }
  if (IsSiteAccountsDirectory(st)) return 0;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && MendOwnSiteAccountsDirectory(dir) == 0) return 0;
  // What stands there is not the site's: another account made it, or it is no directory. Root and the shared
  // directory's owner put one of the site's in its place, all at once, and keep the other aside.
  if (!MayMoveAside(shared)) {
    RecordOnce("the directory " + dir + " is not the site's accounts' (owner " + std::to_string(st.st_uid) +
               ", group " + std::to_string(st.st_gid) + ", mode " + Octal(st.st_mode) + "): refused");
    return S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
  }
  err = InstallDirectory(shared, dir, ::geteuid(), kSiteAccountsMode, &GiveToSiteAccountGroup, set_aside);
  if (err != 0) return err;
  if (::lstat(dir.c_str(), &st) != 0) return errno;
  return IsSiteAccountsDirectory(st) ? 0 : EPERM;
}

std::string StateDirectory() {
  const char* configured = std::getenv("QZ_STATE_DIR");
  std::string dir = configured && *configured ? configured : kDefaultStateDirectory;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

int MakeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  if (errno != ENOENT) return errno;
  const size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  if (!parent.empty()) {
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0) {  // an existing parent may be reached through a link
      if (errno != ENOENT) return errno;
      const int err = MakeDirectories(parent, mode);
      if (err != 0) return err;
    } else if (!S_ISDIR(pst.st_mode)) {
      return ENOTDIR;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) return errno;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  // The umask narrowed the mode mkdir was given; set it exactly. The directory is new and ours, so nobody
  // else can have replaced it yet (the parents are not writable by others).
  if (::chmod(path.c_str(), mode) != 0) return errno;
  return 0;
}

int MakeSharedDirectory(const std::string& path) {
  // The state directory above it is sticky too: nobody but its owner and root renames a shared directory
  // aside to put one of its own in its place.
  const std::string parent = ParentOf(path);
  if (!parent.empty() && parent != "/") {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) {
      const int err = MakeDirectories(parent, kSharedMode);
      if (err != 0) return err;
    }
    if (::stat(parent.c_str(), &st) != 0) return errno;
    if (st.st_uid != ::geteuid()) {
      const int err = CheckSharedDirectory(parent, st);
      if (err != 0) return err;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return errno;
      const int err = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, (st.st_mode & 07777) | S_ISVTX) != 0
                          ? errno
                          : 0;
      ::close(fd);
      if (err != 0) return err;
    }
  }
  int err = MakeDirectories(path, kSharedMode);
  if (err != 0) return err;
  // Another account's is judged as it stands (it may be closed to this one); this one's own is mended through
  // a descriptor of the directory itself, never through a link put in its place.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (st.st_uid != ::geteuid()) return CheckSharedDirectory(path, st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_uid == ::geteuid()) {
    GiveToSiteGroup(fd);
    if ((st.st_mode & 07777) != kSharedMode && ::fchmod(fd, kSharedMode) != 0) err = errno;
  } else {
    err = CheckSharedDirectory(path, st);
  }
  ::close(fd);
  return err;
}

int MakePrivateDirectory(const std::string& path) {
  constexpr mode_t kPrivateMode = 0700;
  const std::string parent = ParentOf(path);
  struct stat st {};
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    const int err = MakeDirectories(parent, kSharedMode);
    if (err != 0) return err;
  }
  int err = MakeDirectories(path, kPrivateMode);
  if (err != 0) return err;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_uid != ::geteuid()) {
    RecordOnce("the directory " + path + " belongs to account " + std::to_string(st.st_uid) +
               ", not to this process's: nothing in it is used");
    err = EPERM;
  } else if ((st.st_mode & 07777) != kPrivateMode && ::fchmod(fd, kPrivateMode) != 0) {
    err = errno;
  }
  ::close(fd);
  return err;
}

int OpenSharedFile(const std::string& path, bool create, mode_t mode, bool* created) {
  if (created) *created = false;
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  if (create) {
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    made = fd >= 0;
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;  // ELOOP for a symbolic link
  struct stat st {};
  int refused = 0;
  // This process's account, asked only when a file of another than root is met or a mode differs.
  const auto self = [] { return ::geteuid(); };
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    refused = EINVAL;
  } else if (!made && st.st_uid != 0 && !TrustedOwner(st.st_uid, self(), path)) {
    refused = EPERM;
  } else if ((made || ((st.st_mode & 07777) != mode && st.st_uid == self())) && ::fchmod(fd, mode) != 0) {
    // A file this account made earlier, perhaps by a version that gave it another mode, gets the one asked for.
    refused = errno;
  }
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return -1;
  }
  // Back to blocking reads and writes (O_NONBLOCK is the only status flag it was opened with).
  (void)::fcntl(fd, F_SETFL, 0);
  if (created) *created = made;
  return fd;
}

}  // namespace qz
