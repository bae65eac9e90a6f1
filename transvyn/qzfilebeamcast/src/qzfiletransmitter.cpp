#include "qzfilebeamcast/qzfiletransmitter.h"

#include "base/paths.h"
#include "base/utf.h"
#include "qzfilebeamcast/qzfragments.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qzbeam {

QZFileTransmitter::QZFileTransmitter() : QZSocketHandlerImpl(u"QZFileTransmitter") {}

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
    if (qz::RegReadDword(key.Get(), u"FragmentSize", &value) == ERROR_SUCCESS && value > 0 && value <= 65000) {
      capacity_ = static_cast<int32_t>(value);
    }
  }
  HRESULT hr = Create(1, buffers, kFragmentHeaderSize, capacity_, -1);
  if (FAILED(hr)) return hr;
  return Start();
}

HRESULT QZFileTransmitter::Stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  QZSocketHandlerImpl::Stop();
  return Destroy();
}

HRESULT QZFileTransmitter::GetFragmentCount(uint32_t* count) {
  *count = 0;
  if (fragment_size == 0) return kPreconditionNotMet;
  if (fd_ < 0) {
    if (source_path.empty()) return kPreconditionNotMet;
    std::string path;
    HRESULT hr = qz::MapPath(source_path, &path);
    if (FAILED(hr)) return hr;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return HRESULT_FROM_WIN32(static_cast<uint32_t>(errno));
    struct stat info {};
    if (fstat(fd_, &info) != 0) return HRESULT_FROM_WIN32(static_cast<uint32_t>(errno));
    file_size_ = static_cast<uint64_t>(info.st_size);
  }
  return FragmentCount(file_size_, fragment_size, count) ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

HRESULT QZFileTransmitter::SendFragment(uint32_t n, uint32_t wait_ms) {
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
  const off_t offset = static_cast<off_t>(static_cast<uint64_t>(n) * fragment_size);
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd_, buffer->data.get() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ReleaseTransmitBuffer(buffer);
      return HRESULT_FROM_WIN32(static_cast<uint32_t>(got == 0 ? 38 : errno));
    }
    done += static_cast<size_t>(got);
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

HRESULT QZFileTransmitter::Load(ByteReader& in) {
  HRESULT hr = LoadSocketPart(in);
  if (FAILED(hr) || FAILED(hr = in.Version())) return hr;
  if (FAILED(hr = in.Text(&source_path)) || FAILED(hr = in.Text(&destination_path_)) ||
      FAILED(hr = in.U64(&file_size_)) || FAILED(hr = in.U32(&reserved_)) || FAILED(hr = in.U32(&fragment_size))) {
    return hr;
  }
  return in.I32(&transmission_id);
}

}  // namespace qzbeam
