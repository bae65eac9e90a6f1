/*
 * Cuts one source file into numbered fragments and sends each as a header plus payload through the
 * base class's socket. Run sizes and creates the buffers, GetFragmentCount opens the source and
 * stores its size, and SendFragment works from that open descriptor, refusing with
 * kPreconditionNotMet while there is none. fd_ and file_size_ are the shared state: ReadFragment
 * closes and reopens the source when a network share drops, which renews both. Save and Load carry
 * the settings and the size but not the descriptor.
 */
#include "qzfilebeamcast/qzfiletransmitter.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "kernel/wait.h"
#include "qzfilebeamcast/qzfragments.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz::beam {

namespace {

// The read errors of a network share that lost its server or connection, which a reopen may cure.
bool IsRetriedReadError(DWORD error) {
  return error == ERROR_UNEXP_NET_ERR || error == ERROR_VC_DISCONNECTED || error == ERROR_OPERATION_ABORTED;
}

}  // namespace

QZFileTransmitter::QZFileTransmitter() : QZSocketHandlerImpl(u"QZFileTransmitter") {
  // A missing key or value leaves the retry member at its initial value.
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kReadRetryKey) != ERROR_SUCCESS) return;
  DWORD value = 0;
  if (qz::RegReadDword(key.Get(), u"MaxRetries", &value) == ERROR_SUCCESS) max_retries_ = value;
  if (qz::RegReadDword(key.Get(), u"RetryDelay", &value) == ERROR_SUCCESS) retry_delay_ms_ = value;
}

QZFileTransmitter::~QZFileTransmitter() { Stop(); }

HRESULT QZFileTransmitter::Run() {
  int32_t buffers = 6;
  capacity_ = 1024;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, registry_key.c_str()) == ERROR_SUCCESS) {
    DWORD value = 0;
    if (qz::RegReadDword(key.Get(), u"Buffers", &value) == ERROR_SUCCESS && value > 0 && value <= 65536) {
      buffers = static_cast<int32_t>(value);
    }
    // A value out of range is ignored, not clamped: a FragmentSize of 65001 leaves capacity_ at
    // 1024.
    if (qz::RegReadDword(key.Get(), u"FragmentSize", &value) == ERROR_SUCCESS && value > 0 && value <= 65000) {
      capacity_ = static_cast<int32_t>(value);
    }
  }
  HRESULT hr = Create(1, buffers, kFragmentHeaderSize, capacity_, -1);
  if (FAILED(hr)) return hr;
  return Start();
}

HRESULT QZFileTransmitter::Stop() {
  // fd_ goes back to -1 so that a second Stop, such as the destructor's after an explicit one,
  // does not close a number the system may have given to another file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  QZSocketHandlerImpl::Stop();
  return Destroy();
}

HRESULT QZFileTransmitter::OpenSource() {
  if (source_path.empty()) return kPreconditionNotMet;
  std::string path;
  HRESULT hr = qz::MapPath(source_path, &path);
  if (FAILED(hr)) return hr;
  // A named pipe or link where the file to send belongs is refused at once.
  hr = qz::OpenDataFile(path, O_RDONLY, 0, &fd_);
  if (FAILED(hr)) return hr;
  struct stat info {};
  if (fstat(fd_, &info) != 0) return HRESULT_FROM_WIN32(static_cast<uint32_t>(errno));
  file_size_ = static_cast<uint64_t>(info.st_size);
  return S_OK;
}

HRESULT QZFileTransmitter::GetFragmentCount(uint32_t* count) {
  *count = 0;
  // Tested here because FragmentCount takes a zero fragment size as a valid, empty result.
  if (fragment_size == 0) return kPreconditionNotMet;
  // The size is taken when the file is opened; while it stays open, later calls count from that
  // stored size even if the file has grown.
  if (fd_ < 0) {
    HRESULT hr = OpenSource();
    if (FAILED(hr)) return hr;
  }
  return FragmentCount(file_size_, fragment_size, count) ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

int QZFileTransmitter::ReadAt(int fd, uint8_t* data, size_t size, off_t offset, size_t* got) {
  const ssize_t n = ::pread(fd, data, size, offset);
  if (n < 0) return errno;
  *got = static_cast<size_t>(n);
  return 0;
}

// Succeeds only with all length bytes read. A file that ends early gives ERROR_HANDLE_EOF, which
// is not retried. After a reopen the fragment is read again from its first byte, since done
// restarts at 0.
HRESULT QZFileTransmitter::ReadFragment(uint8_t* data, uint32_t length, off_t offset) {
  uint32_t retries = 0;  // counts for the whole call; a successful reopen takes two
  for (;;) {
    DWORD error = ERROR_SUCCESS;
    size_t done = 0;
    while (done < length) {
      size_t got = 0;
      const int failure =
          fd_ < 0 ? EBADF : ReadAt(fd_, data + done, length - done, offset + static_cast<off_t>(done), &got);
      if (failure == EINTR) continue;
      if (failure != 0 || got == 0) {
        error = failure != 0 ? qz::Win32ErrorFromErrno(failure) : ERROR_HANDLE_EOF;
        break;
      }
      done += got;
    }
    if (error == ERROR_SUCCESS) return S_OK;
    if (!IsRetriedReadError(error)) return HRESULT_FROM_WIN32(error);
    // Close, wait, reopen; one more count after a reopen before the read is tried again.
    bool reopened = false;
    bool again = false;
    // With max_retries_ at 3, the first error uses count 1 to reopen and count 2 to go on. A
    // second error reopens on count 3, leaves the loop with reopened set and still gets its read.
    // A third error fails at once. With 0, no reopen is tried.
    while (retries++ < max_retries_) {
      if (reopened) {
        again = true;
        break;
      }
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      Sleep(retry_delay_ms_);
      reopened = SUCCEEDED(OpenSource());
    }
    if (again || reopened) continue;
    const HRESULT hr = HRESULT_FROM_WIN32(error);
    read_failure_ = {1, kReadFragmentRetry, hr, u"Retrying reading fragment from file", {{u"Filename", source_path}}};
    return hr;
  }
}

// The buffer taken here goes back through ReleaseTransmitBuffer on each failure path; after a
// successful SendTo this method no longer touches it.
HRESULT QZFileTransmitter::SendFragment(uint32_t n, uint32_t wait_ms) {
  read_failure_ = {};
  CQZSocketBuffer* buffer = nullptr;
  HRESULT hr = GetTransmitBuffer(&buffer, wait_ms);
  if (FAILED(hr)) return hr;
  if (fd_ < 0 || static_cast<int64_t>(fragment_size) > buffer->data_capacity) {
    ReleaseTransmitBuffer(buffer);
    return kPreconditionNotMet;
  }
  const uint32_t length = FragmentLength(file_size_, fragment_size, n);
  if (length == 0) {
    ReleaseTransmitBuffer(buffer);
    return HRESULT_FROM_WIN32(38);  // end of file
  }
  // Widened before multiplying: fragment 5000000 of 1000 bytes starts at 5000000000, more than 32
  // bits hold.
  const off_t offset = static_cast<off_t>(static_cast<uint64_t>(n) * fragment_size);
  hr = ReadFragment(buffer->data.get(), length, offset);
  if (FAILED(hr)) {
    ReleaseTransmitBuffer(buffer);
    return hr;
  }
  FragmentHeader header;
  header.payload_length = length;
  header.number = n;
  header.transmission_id = transmission_id;
  header.Write(buffer->header.get());
  buffer->header_length = kFragmentHeaderSize;
  buffer->data_length = static_cast<int32_t>(length);
  hr = SendTo(buffer);
  if (FAILED(hr)) ReleaseTransmitBuffer(buffer);
  return hr;
}

std::vector<uint8_t> QZFileTransmitter::Save() const {
  ByteWriter out;
  SaveSocketPart(out);
  out.U16(1);
  out.Text(source_path);
  out.Text(destination_path_);
  out.U64(file_size_);
  out.U32(reserved_);
  out.U32(fragment_size);
  out.I32(transmission_id);
  return out.Take();
}

// Reads the fields in the order Save wrote them, so a change to one needs the same change in the
// other. The source is not opened here; the next GetFragmentCount does that if no descriptor is
// open.
HRESULT QZFileTransmitter::Load(ByteReader& in) {
  HRESULT hr = LoadSocketPart(in);
  if (FAILED(hr) || FAILED(hr = in.Version())) return hr;
  if (FAILED(hr = in.Text(&source_path)) || FAILED(hr = in.Text(&destination_path_)) ||
      FAILED(hr = in.U64(&file_size_)) || FAILED(hr = in.U32(&reserved_)) || FAILED(hr = in.U32(&fragment_size))) {
    return hr;
  }
  return in.I32(&transmission_id);
}

}  // namespace qz::beam
