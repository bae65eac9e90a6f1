// CIRDFrameScanner: cuts the receiver's frames out of the bytes the serial port delivers.
//
// A frame is read by its length field: the opening DLE, the type and the two length bytes (unstuffed), that
// many payload bytes (unstuffed), the two CRC bytes (never stuffed) and DLE ETX. So a CRC pair 10 03 or a
// stuffed 10 before a payload 03 never ends a frame early. What cannot be a frame (bytes before a DLE, a DLE
// that is not followed by a frame, a length over 1 KiB, a frame that does not end in DLE ETX) is noise: the
// scan resumes at the next DLE. A payload doubles each of its DLEs, so a single DLE among the bytes a frame
// claims ends that false start as soon as it arrives, however long the claimed length. A frame whose CRC does not match is dropped with a warning; its command times
// out and is resent. Bytes of a frame not yet complete are kept for the next delivery, at most 4 KiB (older
// bytes are dropped, logged).
//
// Dropped noise and dropped incomplete data are each logged at most once a kDropLogPeriod (on the platform's
// clock): the count of bytes dropped since the last such record and the first kLoggedBytes of them in hex. A
// line at the wrong speed, all noise, so writes one short record a minute.
#pragma once

#include "irdphrase.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CIRDFrameScanner {
 public:
  static constexpr size_t kMaxPayload = 1024;
  static constexpr size_t kMaxRemainder = 4096;
  static constexpr size_t kLoggedBytes = 32;
  static constexpr std::chrono::minutes kDropLogPeriod{1};

  explicit CIRDFrameScanner(std::u16string trace_name) : name_(std::move(trace_name)) {}

  // Appends the bytes to the remainder and hands each complete, checked frame (from its DLE through the ETX,
  // still stuffed) to `on_frame`, in order. A failing on_frame is the caller's to report; the scan goes on.
  void Scan(const BYTE* data, size_t count, const std::function<void(CMessagePhrase&&)>& on_frame);

  const std::vector<BYTE>& Remainder() const { return remainder_; }
  size_t DroppedFrames() const { return dropped_frames_; }

 private:
  enum class Cut { kFrame, kBadCrc, kNoise, kIncomplete };
  // Tries to read one frame that starts with the DLE at `start`; on kFrame/kBadCrc `end` is one past its ETX.
  // A frame cut by the end of the bytes (kIncomplete) is resumed by the next call where its reading stopped,
  // when it then starts the remainder (start 0): its bytes are not read twice.
  Cut TryFrame(size_t start, size_t* end);

  // How far the frame at the remainder's start has been read: `at` stuffed bytes past its opening DLE (0: no
  // frame begun), `got` of them unstuffed into unstuffed_, of the `need` (3, the type and length, until the
  // length is read (`sized`); then those and the payload).
  struct FrameScan {
    size_t at = 0;
    size_t got = 0;
    size_t need = 0;
    bool sized = false;
  };

  // Bytes dropped since the last record of their kind, and when the next record may go.
  struct DropLog {
    uint64_t count = 0;
    std::vector<BYTE> first;  // at most kLoggedBytes
    uint64_t next_ns = 0;     // on the platform's monotonic clock
    void Add(const BYTE* bytes, size_t n);
  };
  // Logs what `log` holds when its period allows, and starts counting again.
  void Report(DropLog& log, const char16_t* text) {
    if (log.count != 0) ReportDropped(log, text);
  }
  void ReportDropped(DropLog& log, const char16_t* text);

  std::u16string name_;
  std::vector<BYTE> remainder_;  // the worker thread's alone
  size_t dropped_frames_ = 0;
  FrameScan scan_;  // the worker thread's alone
  // The frame's type, length and payload as read so far, with room for an eight-byte store at the end.
  std::array<BYTE, 3 + kMaxPayload + 8> unstuffed_{};  // the worker thread's alone
  DropLog noise_;       // the worker thread's alone
  DropLog incomplete_;  // the worker thread's alone
};
