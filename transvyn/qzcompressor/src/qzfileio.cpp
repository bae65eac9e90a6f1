// The real file calls of the compressor's seam; see qzfileio.h.
#include "qzfileio.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qz::compressor {

namespace {

QZFileIO g_real_io;
// A bare pointer that owns nothing. The atomic covers the switch alone: a caller holding a
// reference from CurrentFileIO() keeps using the old object.
std::atomic<QZFileIO*> g_current{&g_real_io};

}  // namespace

int QZFileIO::Open(const std::string& path, int flags, mode_t mode) {
  // Every name a job opens came from its caller: no link is followed and only a regular file opens.
  int fd = -1;
  const HRESULT hr = qz::OpenNamedFile(path, flags, mode, &fd);
  // HRESULT_CODE keeps the low 16 bits, so 0x80070005 becomes the Win32 error 5.
  if (FAILED(hr)) SetLastError(HRESULT_CODE(hr));
  return fd;
}

ssize_t QZFileIO::Read(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) qz::SetLastErrorFromErrno();
  return n;
}

bool QZFileIO::Write(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take fewer bytes than asked: of 10000, if 4096 are taken, the loop goes on at p
    // + 4096 with 5904 left.
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      qz::SetLastErrorFromErrno();
      return false;
    }
    // Without this exit, a write that takes nothing and reports no error would repeat forever.
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

gzFile QZFileIO::GzDOpen(int fd, const char* mode) {
  // gzdopen can fail without setting errno; clearing it first keeps a stale value from being
  // reported, and ENOMEM stands in.
  errno = 0;
  gzFile gz = gzdopen(fd, mode);
  if (!gz) qz::SetLastErrorFromErrno(errno ? errno : ENOMEM);
  return gz;
}

GzReadResult QZFileIO::GzRead(gzFile gz, void* buffer, unsigned size) {
  GzReadResult r;
  errno = 0;
  const int n = gzread(gz, buffer, size);
  const int saved_errno = errno;
  if (n > 0) {
    r.count = n;
    return r;
  }
  // A zero count alone does not prove a proper end, since a stream cut short can also give 0;
  // gzerror tells the two apart.
  const char* message = gzerror(gz, &r.zlib_error);
  if (r.zlib_error == Z_ERRNO) {
    r.os_error = qz::Win32ErrorFromErrno(saved_errno ? saved_errno : EIO);
  } else if (r.zlib_error < 0) {
    r.zlib_message = message ? message : "";
  }
  return r;
}

bool QZFileIO::GzWrite(gzFile gz, const void* data, unsigned size) {
  errno = 0;
  if (gzwrite(gz, data, size) == static_cast<int>(size)) return true;
  int zerr = Z_OK;
  gzerror(gz, &zerr);
  qz::SetLastErrorFromErrno(zerr == Z_ERRNO && errno ? errno : EIO);
  return false;
}

bool QZFileIO::GzClose(gzFile gz) {
  errno = 0;
  // gzclose frees the stream even when it reports an error, so gz must not be used again after
  // false.
  const int rc = gzclose(gz);
  if (rc == Z_OK) return true;
  qz::SetLastErrorFromErrno(rc == Z_ERRNO && errno ? errno : EIO);
  return false;
}

QZFileIO& CurrentFileIO() { return *g_current.load(); }

// The guard remembers what it replaced, so guards nest, provided they end in reverse order and io
// outlives its guard.
ScopedFileIO::ScopedFileIO(QZFileIO& io) : previous_(g_current.exchange(&io)) {}
ScopedFileIO::~ScopedFileIO() { g_current.store(previous_); }

}  // namespace qz::compressor
