// CIRDFrameScanner: cuts the receiver's frames out of the bytes the serial port delivers.
//
// A frame is read by its length field: the opening DLE, the type and the two length bytes (unstuffed), that
// many payload bytes (unstuffed), the two CRC bytes (never stuffed) and DLE ETX. So a CRC pair 10 03 or a
// stuffed 10 before a payload 03 never ends a frame early. What cannot be a frame (bytes before a DLE, a DLE
// that is not followed by a frame, a length over 1 KiB, a frame that does not end in DLE ETX) is noise: the
// scan resumes at the next DLE. A frame whose CRC does not match is dropped with a warning; its command times
// out and is resent. Bytes of a frame not yet complete are kept for the next delivery, at most 4 KiB (older
// bytes are dropped, logged).
#pragma once

#include "irdphrase.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CIRDFrameScanner {
 public:
  static constexpr size_t kMaxPayload = 1024;
  static constexpr size_t kMaxRemainder = 4096;

  explicit CIRDFrameScanner(std::u16string trace_name) : name_(std::move(trace_name)) {}

  // Appends the bytes to the remainder and hands each complete, checked frame (from its DLE through the ETX,
  // still stuffed) to `on_frame`, in order. A failing on_frame is the caller's to report; the scan goes on.
  void Scan(const BYTE* data, size_t count, const std::function<void(CMessagePhrase&&)>& on_frame);

  const std::vector<BYTE>& Remainder() const { return remainder_; }
  size_t DroppedFrames() const { return dropped_frames_; }

 private:
  enum class Cut { kFrame, kBadCrc, kNoise, kIncomplete };
  // Tries to read one frame that starts with the DLE at `start`; on kFrame/kBadCrc `end` is one past its ETX.
  Cut TryFrame(size_t start, size_t* end) const;

  std::u16string name_;
  std::vector<BYTE> remainder_;  // the worker thread's alone
  size_t dropped_frames_ = 0;
};
