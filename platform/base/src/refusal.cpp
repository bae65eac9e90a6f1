// The words of a refusal: the caller, the barrier on the way to a file, and the command that runs as root.
#include "base/refusal.h"

#include "base/statefiles.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace qz {
namespace {

std::string GroupName(gid_t gid) {
  if (const group* g = getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

// Asks about the groups this process runs with, not those the group database lists; ListedIn
// covers the latter. The effective group is tested apart, since getgroups need not include it.
bool HasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  // A size of zero only asks for the count.
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// Whether /etc/group lists the account in the group (a member added since this login began).
bool ListedIn(gid_t gid, const std::string& name) {
  const group* g = getgrgid(gid);
  for (char** m = g ? g->gr_mem : nullptr; m && *m; ++m)
    if (name == *m) return true;
  return false;
}

// Leaves plain words as they are and single-quotes the rest for a POSIX shell. An empty argument
// becomes '' so that it is not lost.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "/._-+=:,@%") == std::string::npos)
    return arg;
  std::string out = "'";
  // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Barrier BarrierAt(const std::string& path, const struct stat& st, bool directory, int access) {
  Barrier b;
  b.path = path;
  b.directory = directory;
  b.group = st.st_gid;
  b.group_name = GroupName(st.st_gid);
  b.member = HasGroup(st.st_gid);
  // A directory needs only the group's execute bit to be entered. For a file, each requested right
  // needs its bit: reading and writing under mode 0640 wants 0060 but finds 0040, so group_may is
  // false.
  const mode_t wanted = directory ? S_IXGRP : ((access & R_OK) ? S_IRGRP : 0) | ((access & W_OK) ? S_IWGRP : 0);
  b.group_may = (st.st_mode & wanted) == wanted;
  return b;
}

}  // namespace

std::string CallerName() {
  if (const passwd* p = getpwuid(geteuid())) return p->pw_name;
  return std::to_string(geteuid());
}

// Looks beside the running executable and falls back to the fixed directory when the link cannot
// be read. readlink adds no terminator, so the length it returns bounds the string.
std::string SiblingProgram(std::string_view name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = "/opt/ventry/bin";
  if (n > 0) {
    const std::string exe(self, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos && slash > 0) dir = exe.substr(0, slash);
  }
  return dir + "/" + std::string(name);
}

std::string AsRootCommand(std::string_view name, const std::vector<std::string>& args) {
  std::string line = "sudo " + Quoted(SiblingProgram(name));
  for (const std::string& a : args) line += " " + Quoted(a);
  return line;
}

// Gives nothing when access is allowed, when a stat fails, or when the denial has another cause
// than EACCES, so an empty result does not mean the file can be opened.
std::optional<Barrier> FindBarrier(const std::string& path, int access) {
  if (path.empty()) return std::nullopt;
  std::string full = path;
  if (full[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::nullopt;
    full = std::string(cwd) + "/" + full;
  }
  // Each directory on the way, from the root down: the first one this process may not enter.
  for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
    // For "/a/b/c" this yields "/a" and then "/a/b"; the file itself is tested after the loop.
    const std::string dir = full.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;  // missing, or above it the barrier already
    if (S_ISDIR(st.st_mode) && ::access(dir.c_str(), X_OK) != 0 && errno == EACCES)
      return BarrierAt(dir, st, true, access);
  }
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return std::nullopt;
  if (::access(full.c_str(), access) != 0 && errno == EACCES) return BarrierAt(full, st, false, access);
  return std::nullopt;
}

// The order of cases matters: the site accounts' group comes first, so its readers are not told to
// join it. Joining is suggested only when the group really has the right.
std::string BarrierText(const Barrier& b) {
  const std::string name = CallerName();
  const std::string what = b.directory ? "enter " + b.path : std::string("open ") + b.path;
  if (!b.member && b.group_may && b.group == SiteAccountGroup())
    return "only root and the site's own accounts (group " + b.group_name + ") may " + what + ", and " + name +
           " is none of them";
  if (!b.member && b.group_may) {
    // The database lists the account but the process lacks the group, so a new login is enough.
    if (ListedIn(b.group, name))
      return name + " joined group " + b.group_name + " after this login began, and only that group may " + what +
             ": log in again (or run newgrp " + b.group_name + ")";
    return name + " is not in group " + b.group_name + ", and only that group may " + what +
           ": add the account with sudo usermod -aG " + b.group_name + " " + name + ", then log in again";
  }
  // Reached when the caller is already a member or the group lacks the right, where joining would
  // not help.
  return name + " may not " + what + " (group " + b.group_name + (b.member ? ", which " + name + " is in," : "") +
         " has no such right there)";
}

}  // namespace qz
