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

// The errno a refusal of OpenDataFile is reported with.
int ErrnoOf(HRESULT hr) {
  if (hr == E_ACCESSDENIED) return EACCES;
  if (hr == kNotARegularFile) return EINVAL;
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return ENOENT;
  return EIO;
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
  std::string full;
  if (IsWindowsFormPath(path)) {
    if (FAILED(MapPath(path, &full))) return EACCES;
  } else {
    full = ToUtf8(path);
  }
  if (full.back() == '/') return EISDIR;
  // The name comes from the registry or a caller: every directory on the way is entered without a link (from
  // the drive root for a mapped path; a relative name from the working directory), and only a regular file is
  // appended to.
  int fd = -1;
  const HRESULT hr = OpenNamedFile(full, O_WRONLY | O_APPEND | O_CREAT, 0660, &fd);
  if (FAILED(hr)) return ErrnoOf(hr);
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
