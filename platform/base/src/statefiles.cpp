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

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qz {
namespace {

// Whether a file of account `owner` in `directory` is one this process may use.
bool TrustedOwner(uid_t owner, const std::string& path) {
  if (owner == ::geteuid() || owner == 0) return true;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  return ::stat(directory.c_str(), &st) == 0 && st.st_uid == owner;
}

std::atomic<SiteGroupResolver> g_site_group_resolver{nullptr};
std::atomic<SiteAccountsResolver> g_site_accounts_resolver{nullptr};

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

gid_t PackageGroup() {
  static const gid_t group = [] {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* entry = nullptr;
    if (::getgrnam_r(kPackageServiceGroup, &gr, buf.data(), buf.size(), &entry) == 0 && entry) return entry->gr_gid;
    return static_cast<gid_t>(-1);
  }();
  return group;
}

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

std::string AccountDirectory(const std::string& shared, uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  std::string name;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name[0] != '\0' &&
      std::string_view(found->pw_name).find('/') == std::string_view::npos && found->pw_name[0] != '.') {
    name = found->pw_name;
  } else {
    name = std::to_string(uid);
  }
  return shared + "/" + name;
}

bool IsAccountDirectory(const std::string& dir, uid_t uid) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// 0 when dir is this account's directory (mended to its mode and group), else an errno value.
int CheckOwnAccountDirectory(const std::string& dir) {
  constexpr mode_t kAccountMode = 0750;
  if (::mkdir(dir.c_str(), kAccountMode) != 0 && errno != EEXIST) return errno;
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

}  // namespace

int MakeOwnAccountDirectory(const std::string& shared, std::string* path, std::string* set_aside) {
  const std::string dir = AccountDirectory(shared, ::geteuid());
  if (path) *path = dir;
  if (set_aside) set_aside->clear();
  int err = MakeSharedDirectory(shared);
  if (err != 0) return err;
  err = CheckOwnAccountDirectory(dir);
  if (err != EPERM && err != ELOOP && err != ENOTDIR) return err;
  // Something another account made stands at this account's name. Root and the shared directory's owner may
  // move it out of the way (the sticky bit stops everybody else); its name then tells what it was.
  struct stat st {};
  if (::geteuid() != 0 && (::stat(shared.c_str(), &st) != 0 || st.st_uid != ::geteuid())) return err;
  const size_t slash = dir.rfind('/');
  const std::string aside = shared + "/.set-aside-" + dir.substr(slash + 1) + "-" + std::to_string(::getpid()) +
                            "-" + std::to_string(static_cast<long long>(::time(nullptr)));
  if (::rename(dir.c_str(), aside.c_str()) != 0) return err;
  if (set_aside) *set_aside = aside;
  // Recorded here, whoever asked for the directory: the system log keeps what the accounts of the site do.
  syslog(LOG_AUTHPRIV | LOG_WARNING, "%s[%d]: what another account made at %s was moved aside to %s",
         program_invocation_short_name, static_cast<int>(::getpid()), dir.c_str(), aside.c_str());
  std::fprintf(stderr, "%s: what another account made at %s was moved aside to %s\n", program_invocation_short_name,
               dir.c_str(), aside.c_str());
  return CheckOwnAccountDirectory(dir);
}

std::vector<std::string> LookUpDirectories(const std::string& shared) {
  std::vector<uid_t> accounts = SiteAccounts();
  const uid_t self = ::geteuid();
  if (std::find(accounts.begin(), accounts.end(), self) == accounts.end()) accounts.push_back(self);
  std::vector<std::string> dirs;
  for (uid_t uid : accounts) {
    std::string dir = AccountDirectory(shared, uid);
    if (IsAccountDirectory(dir, uid)) dirs.push_back(std::move(dir));
  }
  return dirs;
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
  constexpr mode_t kSharedMode = S_ISVTX | 0770;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    struct stat st {};
    if (::stat(path.substr(0, slash).c_str(), &st) != 0) {
      const int err = MakeDirectories(path.substr(0, slash), 0770);
      if (err != 0) return err;
    }
  }
  int err = MakeDirectories(path, kSharedMode);
  if (err != 0) return err;
  // Mended through a descriptor of the directory itself, never through a link put in its place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_uid == ::geteuid()) {
    GiveToSiteGroup(fd);
    if ((st.st_mode & 07777) != kSharedMode && ::fchmod(fd, kSharedMode) != 0) err = errno;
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
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    refused = EINVAL;
  } else if (!made && !TrustedOwner(st.st_uid, path)) {
    refused = EPERM;
  } else if (made && ::fchmod(fd, mode) != 0) {
    refused = errno;
  }
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return -1;
  }
  // Back to blocking reads and writes.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (created) *created = made;
  return fd;
}

}  // namespace qz
