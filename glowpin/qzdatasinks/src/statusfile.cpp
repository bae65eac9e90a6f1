// The status file, the sub-key list and password wiping of the data sinks (see statusfile.h).
#include "statusfile.h"

#include "base/hresult.h"
#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz::datasinks {
namespace {

constexpr DWORD kMaxSubKeys = 100;
constexpr DWORD kSubKeyNameChars = 256;  // any legal sub-key name (255 characters) and its terminator

int OpenNoFollow(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0660);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

}  // namespace

std::u16string WithExtension(std::u16string_view path, std::u16string_view extension) {
  std::u16string out(path);
  if (out.find(u'.') == std::u16string::npos) out += extension;
  return out;
}

int StatusFile::Open(std::u16string_view path) {
  Close();
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return EINVAL;
  int fd;
  if (IsWindowsFormPath(path)) {
    std::string mapped;
    if (FAILED(MapPath(path, &mapped))) return EACCES;
    const size_t slash = mapped.rfind('/');
    const std::string dir = slash == 0 ? "/" : mapped.substr(0, slash);
    const std::string name = mapped.substr(slash + 1);
    if (name.empty()) return EISDIR;
    // A mapped path lies below its drive's root: every directory on the way is entered without a link.
    int dir_fd = -1;
    if (FAILED(OpenDirectoryUnderDriveRoot(dir, &dir_fd))) return EACCES;
    fd = OpenNoFollow(dir_fd, name.c_str());
    ::close(dir_fd);
  } else {
    fd = OpenNoFollow(AT_FDCWD, ToUtf8(path).c_str());
  }
  if (fd < 0) return -fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  fd_ = fd;
  return 0;
}

int StatusFile::Write(std::u16string_view text) {
  if (fd_ < 0) return EBADF;
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

void StatusFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::u16string> ReadSubKeyNames(const CQZMethodContext& ctx, const std::u16string& path,
                                            const SubKeyTexts& texts) {
  ScopedRegKey key;
  LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != ERROR_SUCCESS) {
    ErrorItem(ctx, kMsgOpenRegistryKey, texts.open_hr ? texts.open_hr : HRESULT_FROM_WIN32(rc), texts.open_step)
        .Param(u"KEY", path)
        .Throw();
  }
  std::vector<std::u16string> names;
  for (DWORD index = 0; index < kMaxSubKeys; ++index) {
    char16_t name[kSubKeyNameChars] = {};
    DWORD chars = kSubKeyNameChars;
    rc = RegEnumKeyExW(key.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      ErrorItem(ctx, kMsgEnumRegistryKey, texts.open_hr ? texts.open_hr : HRESULT_FROM_WIN32(rc), texts.enum_step)
          .Param(u"KEY", path)
          .Throw();
    }
    names.emplace_back(name, chars);
  }
  return names;
}

void WipeText(std::u16string& text) {
  volatile char16_t* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
  text.shrink_to_fit();
}

}  // namespace qz::datasinks
