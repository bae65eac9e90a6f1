// The stream over a file on disk behind SHCreateStreamOnFile. Clones share the open file and keep their
// own positions, so every read and write is positional (pread/pwrite).
#include "base/paths.h"
#include "base/utf.h"
#include "com/object.h"
#include "com/stream.h"
#include "com/taskmem.h"
#include "streamcopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a disk file as an IStream and turns errno values into storage error codes.
// SHCreateStreamOnFile checks the mode, opens the descriptor and wraps it in an OpenFile, which
// the stream and its clones share and which closes the descriptor when the last of them goes. Each
// FileStream keeps its own position under its object lock and passes it to every pread and pwrite,
// so the descriptor's own offset plays no part.
HRESULT StorageErrorFromErrno(int err, HRESULT fallback) {
  switch (err) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBADF: return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    // The caller's fallback names the failed operation: EIO becomes STG_E_READFAULT from Read but
    // STG_E_WRITEFAULT from Write.
    default: return fallback;
  }
}

// A Unix time as a FILETIME (100-ns ticks since 1601-01-01 UTC).
FILETIME FileTimeFromTimespec(const timespec& ts) {
  constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
  // One and a half seconds after the Unix epoch gives 11644473601 * 10000000 + 5000000 =
  // 116444736015000000 ticks.
  int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + kEpochDifference) * 10000000LL + ts.tv_nsec / 100;
  // Times before 1601 have no unsigned tick count and become 0.
  if (ticks < 0) ticks = 0;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Sole owner of the descriptor; copying is deleted so that it is closed exactly once.
struct OpenFile {
  OpenFile(int f, std::u16string n, DWORD m) : fd(f), name(std::move(n)), mode(m) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The low two bits hold the access: STGM_READ is 0, STGM_WRITE 1 and STGM_READWRITE 2, so
  // excluding one value leaves the two that allow the operation.
  bool CanRead() const { return (mode & 3) != STGM_WRITE; }
  bool CanWrite() const { return (mode & 3) != STGM_READ; }

  const int fd;
  const std::u16string name;  // the file's name without its directory, for Stat
  const DWORD mode;           // the mode the file was opened with
};

class FileStream : public qz::ComClass<FileStream, IStream> {
 public:
  FileStream(std::shared_ptr<const OpenFile> file, uint64_t position) : file_(std::move(file)), position_(position) {}

  // Keeps reading after a short pread until cb bytes or the end of the file. The end is no error:
  // at position 8 of a 10-byte file, a request for 5 returns S_OK with 2 bytes read and position
  // 10.
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
    if (!file_->CanRead()) return STG_E_ACCESSDENIED;
    qz::ObjectLockGuard g(this);
    ULONG done = 0;
    while (done < cb) {
      ssize_t n = ::pread(file_->fd, static_cast<BYTE*>(pv) + done, cb - done, static_cast<off_t>(position_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Bytes already delivered still count, so the position and *pcbRead agree even when the
        // call fails.
        position_ += done;
        if (pcbRead) *pcbRead = done;
        return StorageErrorFromErrno(errno, STG_E_READFAULT);
      }
      if (n == 0) break;  // end of file
      done += static_cast<ULONG>(n);
    }
    position_ += done;
    if (pcbRead) *pcbRead = done;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
    if (!file_->CanWrite()) return STG_E_ACCESSDENIED;
    qz::ObjectLockGuard g(this);
    ULONG done = 0;
    HRESULT hr = S_OK;
    while (done < cb) {
      ssize_t n = ::pwrite(file_->fd, static_cast<const BYTE*>(pv) + done, cb - done,
                           static_cast<off_t>(position_ + done));
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes is treated as a fault, since retrying it could loop forever.
      if (n <= 0) {
        hr = n < 0 ? StorageErrorFromErrno(errno, STG_E_WRITEFAULT) : STG_E_WRITEFAULT;
        break;
      }
      done += static_cast<ULONG>(n);
    }
    position_ += done;
    if (pcbWritten) *pcbWritten = done;
    return hr;
  }

  // The target may lie past the end of the file: a Read there returns no bytes, and a Write
  // extends the file. A negative or overflowing target is refused before position_ changes.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    qz::ObjectLockGuard g(this);
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: {
        struct stat st;
        // The size is asked for on every call because a clone or another process may have changed
        // it. With 100 bytes, a move of -10 from the end gives 90.
        if (::fstat(file_->fd, &st) != 0) return StorageErrorFromErrno(errno, STG_E_SEEKERROR);
        base = st.st_size;
        break;
      }
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  // Cuts or extends the file for all clones; no stream's position moves, even if it now lies past
  // the end.
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!file_->CanWrite()) return STG_E_ACCESSDENIED;
    // Checked before the cast, which could otherwise turn a huge size into a negative off_t.
    if (size.QuadPart > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return STG_E_MEDIUMFULL;
    while (::ftruncate(file_->fd, static_cast<off_t>(size.QuadPart)) != 0) {
      if (errno != EINTR) return StorageErrorFromErrno(errno, STG_E_WRITEFAULT);
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    return qz::detail::CopyStreamBytes(this, pstm, cb, pcbRead, pcbWritten);
  }

  // Writes go straight to the descriptor, so Commit has nothing buffered to pass on, and Revert
  // undoes nothing.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* out, DWORD flags) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = STATSTG{};
    struct stat st;
    if (::fstat(file_->fd, &st) != 0) return StorageErrorFromErrno(errno, STG_E_ACCESSDENIED);
    if (!(flags & STATFLAG_NONAME)) {
      // Includes the terminating null, which the memcpy from c_str() copies along.
      size_t bytes = (file_->name.size() + 1) * sizeof(OLECHAR);
      auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      // The last step that can fail, so an error never leaves the caller a name to free. On
      // success the caller frees it with CoTaskMemFree.
      if (!name) return STG_E_INSUFFICIENTMEMORY;
      std::memcpy(name, file_->name.c_str(), bytes);
      out->pwcsName = name;
    }
    out->type = STGTY_STREAM;
    out->cbSize.QuadPart = static_cast<uint64_t>(st.st_size);
    out->mtime = FileTimeFromTimespec(st.st_mtim);
    out->ctime = FileTimeFromTimespec(st.st_ctim);
    out->atime = FileTimeFromTimespec(st.st_atim);
    out->grfMode = file_->mode;
    return S_OK;
  }

  HRESULT Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    // Holds position_ still while the clone takes it as its starting point; afterwards the two
    // move independently.
    qz::ObjectLockGuard g(this);
    return FileStream::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppstm), file_, position_);
  }

 private:
  const std::shared_ptr<const OpenFile> file_;
  uint64_t position_;  // guarded by the object lock
};

// The file's name without its directory (either separator counts).
std::u16string BaseName(std::u16string_view path) {
  // Both "C:\docs\a.txt" and "/docs/a.txt" give "a.txt"; a path without a separator is returned
  // whole.
  size_t cut = path.find_last_of(u"\\/");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// Whether the directory that would hold path exists (a missing file and a missing directory fail alike).
bool ParentExists(const std::string& path) {
  size_t cut = path.find_last_of('/');
  // A bare name is relative to the current directory, which is taken to exist.
  if (cut == std::string::npos) return true;
  struct stat st;
  // A cut at 0 means the parent is the root, for which substr would give an empty path.
  return ::stat(cut == 0 ? "/" : path.substr(0, cut).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

HRESULT SHCreateStreamOnFile(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!pszFile) return STG_E_INVALIDPOINTER;
  constexpr DWORD kRefused = STGM_TRANSACTED | STGM_CONVERT | STGM_DELETEONRELEASE | STGM_SIMPLE | STGM_PRIORITY |
                             STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_DIRECT_SWMR;
  DWORD access = grfMode & 3;
  if (access == 3 || (grfMode & kRefused)) return STG_E_INVALIDFLAG;
  bool create = grfMode & STGM_CREATE;
  // Creating truncates the file, so it needs write access.
  if (create && access == STGM_READ) return STG_E_INVALIDFLAG;

  int flags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
  // Without STGM_CREATE a missing file is an error and existing content is kept.
  if (create) flags |= O_CREAT | O_TRUNC;
  // A Windows-form name goes through the path mapper; one it refuses opens nothing.
  std::string path;
  if (!qz::IsWindowsFormPath(pszFile)) {
    path = qz::ToUtf8(pszFile);
  } else if (FAILED(qz::MapPath(pszFile, &path))) {
    return STG_E_ACCESSDENIED;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first because the stat in ParentExists may overwrite errno.
    int err = errno;
    if (err == ENOENT && !ParentExists(path)) return STG_E_PATHNOTFOUND;
    return StorageErrorFromErrno(err, STG_E_ACCESSDENIED);
  }
  struct stat st;
  // Opening a directory read-only succeeds, so directories are turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return STG_E_ACCESSDENIED;
  }
  std::shared_ptr<const OpenFile> file;
  try {
    // From here the OpenFile closes the descriptor; until it exists, each failure path must do so
    // itself. The name comes from pszFile, so Stat reports the caller's spelling, not the mapped
    // path's.
    file = std::make_shared<const OpenFile>(fd, BaseName(pszFile), grfMode);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  return FileStream::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppstm), std::move(file),
                                    uint64_t{0});
}
