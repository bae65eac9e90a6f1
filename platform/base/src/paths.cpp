// The path mapper and the file-time helper; see base/paths.h.
#include "base/paths.h"

#include "base/asciicase.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "base/utf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

namespace qz {
namespace {

// Not owned here: the installer must keep the reader alive while it is set. Null means no drive
// has a root, so drive paths are refused.
std::atomic<const DriveRootReader*> g_reader{nullptr};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// lstat, not stat, so a link counts as existing even when its target is missing;
// RealPathAsFarAsItExists relies on that to spot dangling links.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Splits at either separator, dropping empty and "." components. False for "..", NUL or (with noColon) a colon.
bool SplitComponents(std::u16string_view text, bool noColon, std::vector<std::u16string_view>* parts) {
  // The parts are views into text, which must outlive them. On a false return, parts may already
  // hold the components before the refused one.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string_view part = text.substr(start, end - start);
    if (part.find(u'\0') != std::u16string_view::npos) return false;
    if (noColon && part.find(u':') != std::u16string_view::npos) return false;
    if (part == u"..") return false;
    if (!part.empty() && part != u".") parts->push_back(part);
    start = end + 1;
  }
  return true;
}

// The entry of directory dir that component names: itself when it exists, else the first entry (in name order)
// equal to it ignoring case, else itself.
std::string MatchComponent(const std::string& dir, std::u16string_view component) {
  std::string exact = ToUtf8(component);
  // The exact spelling wins and spares the directory scan.
  if (Exists(dir + "/" + exact)) return exact;
  std::string best;
  if (DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // Keeping the smallest name makes the choice independent of the order readdir returns: with
      // both "DATA" and "Data" present, "data" gives "DATA".
      if (qz::EqualsIgnoringAsciiCase(ToUtf16(name), component) && (best.empty() || name < best)) best = std::move(name);
    }
    ::closedir(d);
  }
  return best.empty() ? exact : best;
}

// Matches one component at a time, because each lookup needs the directory spelling found by the
// one before. Components that do not exist are appended as written.
std::string Join(std::string base, const std::vector<std::u16string_view>& parts) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (std::u16string_view part : parts) {
    std::string matched = MatchComponent(base, part);
    if (base != "/") base += '/';
    base += matched;
  }
  return base;
}

// real (a real path: no links, no "." or "..") followed by the components of tail, which name nothing that
// exists yet: "." is dropped and ".." takes away the component before it, as the system will when those
// directories are made.
std::string AppendLexically(std::string real, std::string_view tail) {
  size_t start = 0;
  while (start <= tail.size()) {
    size_t end = tail.find('/', start);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view part = tail.substr(start, end - start);
    if (part == "..") {
      // With real "/a/b" the cut is at 2 and leaves "/a"; with "/a" it is at 0 and the length is
      // held at 1, so ".." never climbs above "/".
      const size_t cut = real.find_last_of('/');
      real.resize(cut == 0 || cut == std::string::npos ? 1 : cut);
    } else if (!part.empty() && part != ".") {
      if (real.back() != '/') real += '/';
      real.append(part);
    }
    start = end + 1;
  }
  return real;
}

// The real path of path: the real path of its deepest existing ancestor followed by the components that do not
// exist yet (their "." and ".." applied). Empty when nothing of it resolves.
std::string RealPathAsFarAsItExists(const std::string& path) {
  // Moves components from the end of head to the front of tail until head resolves. If "/srv/d" is
  // a link to "/mnt/d" and "new" is missing, "/srv/d/new/x" passes through tails "/x" and "/new/x"
  // and ends as "/mnt/d/new/x".
  std::string head = path;
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(head.empty() ? "/" : head.c_str(), buf)) return AppendLexically(buf, tail);
    // Only a missing component justifies trying a shorter head. Other errors, such as no
    // permission or a link loop, give no answer.
    if (errno != ENOENT && errno != ENOTDIR) return std::string();
    if (!head.empty() && Exists(head)) return std::string();  // a dangling link: where it leads is unknown
    size_t cut = head.find_last_of('/');
    if (cut == std::string::npos) return std::string();
    tail = head.substr(cut) + tail;
    head.resize(cut);
  }
}

// Both arguments must be in the same form, as this compares text only. An empty one, meaning
// unresolved, is under nothing.
bool IsUnder(const std::string& real, const std::string& rootReal) {
  if (real.empty() || rootReal.empty()) return false;
  if (rootReal == "/") return real.front() == '/';
  // The separator check keeps a sibling out: "/srv/data2" starts with "/srv/data" but has '2'
  // where '/' must stand.
  return real == rootReal || (real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
                              real[rootReal.size()] == '/');
}

}  // namespace

// Returns the reader that was installed before, so a caller can put it back.
const DriveRootReader* SetDriveRootReader(const DriveRootReader* reader) { return g_reader.exchange(reader); }

// Accepts either case and asks the reader for the upper-case letter. Empty means not a letter, no
// reader, or whatever the reader gives as empty.
std::string DriveRoot(char16_t drive) {
  if (!IsDriveLetter(drive)) return std::string();
  const DriveRootReader* reader = g_reader.load();
  return reader ? reader->root(Upper(drive)) : std::string();
}

namespace {

// Every drive's root, read once.
DriveRoots AllDriveRoots() {
  const DriveRootReader* reader = g_reader.load();
  return reader ? reader->roots() : DriveRoots{};
}

}  // namespace

// Tests the form only, so it also accepts names MapPath refuses, such as "C:a" and UNC names. The
// first separator of a UNC name must be a backslash: "//a" is not taken as one.
bool IsWindowsFormPath(std::u16string_view path) {
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') return true;
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[0] == u'\\';
}

// Turns "C:\Data\a.txt" with drive root "/srv/c" into "/srv/c/Data/a.txt", taking the spelling of
// entries that exist. On every refusal out is left empty.
HRESULT MapPath(std::u16string_view path, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (path.find(u'\0') != std::u16string_view::npos) return E_ACCESSDENIED;
  // A second separator rules this branch out, so "//a" falls through to the drive check and is
  // refused.
  if (!path.empty() && path[0] == u'/' && !(path.size() >= 2 && IsSeparator(path[1]))) {
    *out = ToUtf8(path);  // already a POSIX path
    return S_OK;
  }
  // Only "X:\..." and "X:/..." are absolute; UNC names, "\a", "X:a" and plain relative names are refused.
  if (path.size() < 3 || !IsDriveLetter(path[0]) || path[1] != u':' || !IsSeparator(path[2])) return E_ACCESSDENIED;
  std::string root = DriveRoot(path[0]);
  if (root.empty()) return E_ACCESSDENIED;
  std::vector<std::u16string_view> parts;
  // Skips "X:\" and refuses a further colon, as in "a.txt:b".
  if (!SplitComponents(path.substr(3), true, &parts)) return E_ACCESSDENIED;
  *out = Join(std::move(root), parts);
  return S_OK;
}

// Returns the joined name, not its real path: links are resolved only to decide whether the name
// stays below root. The target need not exist yet.
HRESULT ResolveUnder(const std::string& root, std::u16string_view name, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (root.empty() || name.empty() || IsSeparator(name[0])) return E_ACCESSDENIED;
  std::vector<std::u16string_view> parts;
  // Empty parts means a name such as ".", which would stand for root itself.
  if (!SplitComponents(name, true, &parts) || parts.empty()) return E_ACCESSDENIED;
  std::string joined = Join(root, parts);
  std::string rootReal = RealPathAsFarAsItExists(root);
  // The components hold no "..", but a link among them can still lead elsewhere, so real paths are
  // compared. Either one failing to resolve is a refusal.
  if (!IsUnder(RealPathAsFarAsItExists(joined), rootReal)) return E_ACCESSDENIED;
  *out = std::move(joined);
  return S_OK;
}

bool IsUnderDriveRoot(const std::string& path) {
  std::string real = RealPathAsFarAsItExists(path);
  if (real.empty()) return false;
  for (const std::string& root : AllDriveRoots()) {
    if (!root.empty() && IsUnder(real, RealPathAsFarAsItExists(root))) return true;
  }
  return false;
}

namespace {

// The drive root that holds path as configured (its own path is the site's to choose), and what of path lies
// below it. False when path lies under no configured root, in either its configured or its real form.
bool SplitAtDriveRoot(const std::string& path, std::string* root, std::string* below) {
  root->clear();
  DriveRoots roots = AllDriveRoots();
  for (std::string& configured : roots) {
    // The break further down leaves only the loop over the two forms; this one stops at the first
    // root that matched.
    if (!root->empty()) break;
    while (configured.size() > 1 && configured.back() == '/') configured.pop_back();
    if (configured.empty()) continue;
    char buf[PATH_MAX];
    // The real form lets a path that was already resolved match too: with "/srv/d" linked to
    // "/mnt/d", path "/mnt/d/a" gives root "/srv/d" and below "a". A path equal to the root gives
    // an empty below.
    const std::string real = ::realpath(configured.c_str(), buf) ? std::string(buf) : std::string();
    for (const std::string& form : {configured, real}) {
      if (form.empty() || !IsUnder(path, form)) continue;
      *root = configured;
      *below = path.substr(form == "/" ? 1 : std::min(path.size(), form.size() + 1));
      break;
    }
  }
  return !root->empty();
}

std::u16string_view KindOfNonRegular(mode_t mode) {
  if (S_ISFIFO(mode)) return u"a named pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return u"a device, not a regular file";
  if (S_ISSOCK(mode)) return u"a socket, not a regular file";
  if (S_ISDIR(mode)) return u"a directory, not a regular file";
  return u"not a regular file";
}

}  // namespace

// Walks down from the drive root one directory descriptor at a time, so each step starts from the
// directory really opened, not from a name looked up again. Links are followed in the root's own
// path but not below it. On success the caller owns *fd; on failure it is -1 and why, when given,
// says the reason.
HRESULT OpenDataFile(const std::string& path, int flags, unsigned mode, int* fd, std::u16string* why) {
  if (!fd) return E_POINTER;
  *fd = -1;
  if (why) why->clear();
  auto refuse = [&](HRESULT hr, std::u16string_view text) {
    if (why) *why = text;
    return hr;
  };
  if (path.find('\0') != std::string::npos) return refuse(E_ACCESSDENIED, u"the name holds a NUL character");
  if (path.empty() || path[0] != '/') return refuse(E_ACCESSDENIED, u"not an absolute name");
  std::string root, below;
  // A path under no drive root is walked from "/", so then no directory on its way may be a link.
  if (!SplitAtDriveRoot(path, &root, &below)) {
    root = "/";
    below = path.substr(1);
  }
  std::vector<std::string> parts;
  for (size_t start = 0; start <= below.size();) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    std::string part = below.substr(start, end - start);
    start = end + 1;
    if (part == "..") return refuse(E_ACCESSDENIED, u"\"..\" in the name");
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  // Nothing is left below the root, so the path names a directory.
  if (parts.empty()) return refuse(kNotARegularFile, KindOfNonRegular(S_IFDIR));

  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return refuse(HResultFromErrno(errno), u"the drive root does not open");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, since fstatat and close may change errno.
    const int error = errno;
    if (next < 0) {
      // The errno of openat does not reliably tell a link from a plain file here, so the entry
      // itself is examined to choose the message.
      struct stat st {};
      const bool there = ::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      ::close(dir);
      if (there && S_ISLNK(st.st_mode)) return refuse(E_ACCESSDENIED, u"a symbolic link on the way");
      if (there && !S_ISDIR(st.st_mode)) return refuse(E_ACCESSDENIED, u"a file where a directory belongs");
      if (error == ENOENT) {
        return refuse(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), u"a directory on the way is missing");
      }
      return refuse(HResultFromErrno(error), u"a directory on the way does not open");
    }
    ::close(dir);
    dir = next;
  }

  // Opened relative to the last directory reached; dir is closed afterwards whatever the result.
  const HRESULT hr = OpenDataFileAt(dir, parts.back(), flags, mode, fd, why);
  ::close(dir);
  return hr;
}

// dir stays the caller's and is not closed here. name must be a single component, as O_NOFOLLOW
// guards only the last one.
HRESULT OpenDataFileAt(int dir, const std::string& name, int flags, unsigned mode, int* fd, std::u16string* why) {
  if (!fd) return E_POINTER;
  *fd = -1;
  if (why) why->clear();
  auto refuse = [&](HRESULT hr, std::u16string_view text) {
    if (why) *why = text;
    return hr;
  };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return refuse(E_ACCESSDENIED, u"not a name within the directory");
  }
  // The entry is looked at before it is opened, so that a device is not even opened, and again after.
  const char* last = name.c_str();
  struct stat before {};
  // A failure here is not final: the entry may be absent and about to be made by O_CREAT. The open
  // below reports real errors.
  if (::fstatat(dir, last, &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(before.st_mode)) return refuse(E_ACCESSDENIED, u"a symbolic link");
    if (!S_ISREG(before.st_mode)) return refuse(kNotARegularFile, KindOfNonRegular(before.st_mode));
  }
  int opened;
  do {
    // O_TRUNC is held back so that nothing is emptied before the checks pass. O_NONBLOCK keeps the
    // open from waiting on a pipe put there since the first look, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    opened = ::openat(dir, last, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    const int error = errno;
    if (error == ELOOP) return refuse(E_ACCESSDENIED, u"a symbolic link");
    // ENXIO comes from, for example, opening a pipe without a reader for writing, and EISDIR from
    // opening a directory for writing.
    if (error == ENXIO || error == EISDIR) return refuse(kNotARegularFile, u"not a regular file");
    if (error == ENOENT) return refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"the file does not exist");
    return refuse(HResultFromErrno(error), u"the file does not open");
  }
  struct stat held {}, named {};
  HRESULT hr = S_OK;
  // The order matters: first what the descriptor holds, then whether the name still leads to the
  // same device and inode, then blocking mode unless the caller asked for O_NONBLOCK, and
  // truncation last, once nothing else can refuse.
  if (::fstat(opened, &held) != 0) {
    hr = refuse(HResultFromErrno(errno), u"the file opened cannot be examined");
  } else if (!S_ISREG(held.st_mode)) {
    hr = refuse(kNotARegularFile, KindOfNonRegular(held.st_mode));
  } else if (::fstatat(dir, last, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
             named.st_ino != held.st_ino) {
    hr = refuse(E_ACCESSDENIED, u"the name was replaced while it was opened");
  } else if (!(flags & O_NONBLOCK) && ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0) {
    hr = refuse(HResultFromErrno(errno), u"the file opened cannot be set to blocking mode");
  } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(opened, 0) != 0) {
    hr = refuse(HResultFromErrno(errno), u"the file cannot be truncated");
  }
  if (FAILED(hr)) {
    ::close(opened);
    return hr;
  }
  *fd = opened;
  return S_OK;
}

// A relative name is taken from the working directory. An empty one goes straight on and is
// refused as not absolute, instead of becoming the working directory itself.
HRESULT OpenNamedFile(const std::string& name, int flags, unsigned mode, int* fd, std::u16string* why) {
  if (name.empty() || name[0] == '/') return OpenDataFile(name, flags, mode, fd, why);
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) {
    const int error = errno;
    // OpenDataFile is not reached on this path, so the outputs are set here.
    if (fd) *fd = -1;
    if (why) *why = u"the working directory cannot be named";
    return HResultFromErrno(error);
  }
  return OpenDataFile(std::string(cwd) + "/" + name, flags, mode, fd, why);
}

HRESULT ReadNamedFile(const std::string& name, std::string* content, std::u16string* why) {
  if (!content) return E_POINTER;
  content->clear();
  int fd = -1;
  const HRESULT hr = OpenNamedFile(name, O_RDONLY, 0, &fd, why);
  if (FAILED(hr)) return hr;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept because close may change errno before it is returned.
      const int error = errno;
      ::close(fd);
      // A failed read leaves no partial content behind.
      content->clear();
      if (why) *why = u"the file cannot be read";
      return HResultFromErrno(error);
    }
    if (n == 0) break;
    content->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return S_OK;
}

// Same walk as OpenDataFile, but a path under no drive root is refused and every component must be
// a directory. A path equal to the root yields the root's own descriptor. The caller closes *fd.
HRESULT OpenDirectoryUnderDriveRoot(const std::string& path, int* fd) {
  if (!fd) return E_POINTER;
  *fd = -1;
  if (path.find('\0') != std::string::npos) return E_ACCESSDENIED;
  std::string root, below;
  if (!SplitAtDriveRoot(path, &root, &below)) return E_ACCESSDENIED;
  int current = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return HRESULT_FROM_WIN32(static_cast<uint32_t>(errno));
  size_t start = 0;
  while (start <= below.size()) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    const std::string part = below.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = -1;
    if (part != "..") next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ".." is never opened: next stays -1 and ELOOP sends it to the same refusal as a link.
    const int error = part == ".." ? ELOOP : errno;
    ::close(current);
    if (next < 0) {
      // A link, a file or ".." where a directory belongs leaves the way down from the root.
      return error == ELOOP || error == ENOTDIR ? E_ACCESSDENIED : HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
    }
    current = next;
  }
  *fd = current;
  return S_OK;
}

// Follows links and accepts regular files only; on false, time is not written.
bool FileLastWriteTime(const std::string& path, FILETIME* time) {
  struct stat st {};
  if (!time || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Ticks are 100 ns: a time 1 s and 500 ns after the Unix epoch adds 10000000 + 5 to
  // kUnixEpochTicks.
  const int64_t ticks = static_cast<int64_t>(kUnixEpochTicks) + static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 +
                        st.st_mtim.tv_nsec / 100;
  *time = TicksToFileTime(static_cast<uint64_t>(ticks));
  return true;
}

}  // namespace qz
