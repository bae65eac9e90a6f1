// QZFileTransmitter: the sending end of a multicast file transfer. The caller picks the fragments: each
// SendFragment reads fragment n of the source file straight into a transmit buffer and sends it with its
// 16-byte header as one datagram to the group. Settings under HKLM\Software\Ventry Networks\Transvyn\FileTx:
// Buffers (6) and FragmentSize (1024, the largest fragment it can send).
//
// A source on a network share may lose its connection: a read that fails with a network error (the Win32
// errors 59, 240 and 995) closes the file, waits RetryDelay on the time source, reopens it and reads again,
// MaxRetries counts at most per read. The two are read once per object from
// HKLM\SOFTWARE\Ventry Networks\Transvyn\Sendbay\ReadFileRetry (10 and 500 ms when missing).
#pragma once

#include "transvyn/qzsockethandler.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::beam {

class QZFileTransmitter : public QZSocketHandlerImpl {
 public:
  static constexpr const char16_t* kDefaultKey = u"Software\\Ventry Networks\\Transvyn\\FileTx";
  static constexpr const char16_t* kReadRetryKey = u"SOFTWARE\\Ventry Networks\\Transvyn\\Sendbay\\ReadFileRetry";

  QZFileTransmitter();
  ~QZFileTransmitter() override;

  std::u16string source_path;
  uint32_t fragment_size = 0;
  int32_t transmission_id = -1;
  std::u16string registry_key = kDefaultKey;

  HRESULT Run();
  HRESULT Stop();
  // Opens the source file when it is not open yet; kPreconditionNotMet for a fragment size of 0.
  HRESULT GetFragmentCount(uint32_t* count);
  uint64_t FileSize() const { return file_size_; }
  // Waits at most wait_ms for a transmit buffer (kPoolEmpty when none came free).
  HRESULT SendFragment(uint32_t n, uint32_t wait_ms = 10);
  // Why the last SendFragment's read failed after its retries ("Retrying reading fragment from file");
  // code 0 when it did not.
  const LogReport& ReadFailure() const { return read_failure_; }
  uint32_t MaxRetries() const { return max_retries_; }
  uint32_t RetryDelay() const { return retry_delay_ms_; }

  // Persisted form: socket part, file part, TransmissionID. The file part's destination path and reserved
  // word are kept as they came, so a loaded form saves back byte for byte.
  std::vector<uint8_t> Save() const;
  // Reads the form from `in` and leaves it just past the form; a refused header word is in in.Refused().
  HRESULT Load(ByteReader& in);
  HRESULT Load(const std::vector<uint8_t>& bytes) {
    ByteReader in(bytes);
    return Load(in);
  }

 protected:
  // One read of the open source file (pread); 0 or the errno of the failure. Tests put a share that drops
  // its connection here.
  virtual int ReadAt(int fd, uint8_t* data, size_t size, off_t offset, size_t* got);

 private:
  HRESULT OpenSource();
  // Reads `length` bytes at `offset`, retrying network errors as above.
  HRESULT ReadFragment(uint8_t* data, uint32_t length, off_t offset);

  uint32_t max_retries_ = 10;
  uint32_t retry_delay_ms_ = 500;
  LogReport read_failure_;  // the caller's, as SendFragment is
  int fd_ = -1;
  uint64_t file_size_ = 0;
  std::u16string destination_path_;  // carried in the file part; the transmitter does not use it
  uint32_t reserved_ = 0;
  int32_t capacity_ = 1024;
};

}  // namespace qz::beam
