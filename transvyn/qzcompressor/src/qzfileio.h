// The compressor's file calls behind one seam. Every open, read and write of a job or an archive goes through
// the process's current QZFileIO, so a test can install one that fails the Nth call of a kind with a chosen
// Win32 error. Failures return -1 / false / null with the thread's last error set to a Win32 error (errno
// mapped by the platform), never an errno.
#pragma once

#include "base/types.h"

#include <sys/types.h>
#include <zlib.h>

#include <string>

namespace qz::compressor {

// What a gzip read gave: a count (> 0), the end of the data (0, zlib_error Z_OK), a failure of the
// operating system (os_error set) or data zlib cannot decode (a negative zlib_error with its message).
struct GzReadResult {
  int count = 0;
  int zlib_error = Z_OK;
  std::string zlib_message;
  DWORD os_error = 0;
};

class QZFileIO {
 public:
  virtual ~QZFileIO() = default;

  // open(2) of a name from data (qz::OpenDataFile: no link followed, only a regular file; a relative name is
  // taken from the working directory); a close-on-exec descriptor, or -1.
  virtual int Open(const std::string& path, int flags, mode_t mode);
  // One read of up to size bytes; the count (0 at the end), or -1.
  virtual ssize_t Read(int fd, void* buffer, size_t size);
  // Writes all of data; false when any of it cannot be written.
  virtual bool Write(int fd, const void* data, size_t size);

  // gzip streams over a descriptor of ours (the stream owns it from then on).
  virtual gzFile GzDOpen(int fd, const char* mode);
  virtual GzReadResult GzRead(gzFile gz, void* buffer, unsigned size);
  // Compresses all of data into the stream; false when it cannot.
  virtual bool GzWrite(gzFile gz, const void* data, unsigned size);
  // Ends the stream (for a write stream, its trailer reaches the file) and closes the descriptor; false
  // when anything of that failed.
  virtual bool GzClose(gzFile gz);
};

// The seam in force (the real calls unless a ScopedFileIO replaced them).
QZFileIO& CurrentFileIO();

// Installs io for the guard's lifetime; install before any job runs, remove after they have ended.
class ScopedFileIO {
 public:
  explicit ScopedFileIO(QZFileIO& io);
  ~ScopedFileIO();
  ScopedFileIO(const ScopedFileIO&) = delete;
  ScopedFileIO& operator=(const ScopedFileIO&) = delete;

 private:
  QZFileIO* previous_;
};

}  // namespace qz::compressor
