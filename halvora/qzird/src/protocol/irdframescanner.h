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
// The bytes are scanned where they are delivered; only a frame a delivery leaves incomplete is copied, and the
// next delivery lends it no more of its bytes than that frame can still need before the scan goes on in place.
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
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

class CIRDFrameScanner {
 public:
  static constexpr size_t kMaxPayload = 1024;
  static constexpr size_t kMaxRemainder = 4096;
  static constexpr size_t kLoggedBytes = 32;
  // The most stuffed bytes a frame takes: its DLE, the type, length and payload each doubled, the CRC, DLE ETX.
  static constexpr size_t kMaxFrame = 1 + 2 * (3 + kMaxPayload) + 4;
  static constexpr std::chrono::minutes kDropLogPeriod{1};

  explicit CIRDFrameScanner(std::u16string trace_name) : name_(std::move(trace_name)) {}

  // What Scan hands each frame to: any callable taking a const CIRDFrame&, referred to (not copied) for the call.
  class FrameHandler {
   public:
    template <class F>
      requires(std::is_invocable_v<F&, const CIRDFrame&> && !std::is_same_v<std::remove_cvref_t<F>, FrameHandler>)
    FrameHandler(F&& f)  // implicit: a lambda passes as it is
        : target_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* target, const CIRDFrame& frame) { (*static_cast<std::remove_reference_t<F>*>(target))(frame); }) {}
    void operator()(const CIRDFrame& frame) const { call_(target_, frame); }

   private:
    void* target_;
    void (*call_)(void*, const CIRDFrame&);
  };

  // Hands each complete, checked frame among the remainder and the bytes to `on_frame`, in order, and keeps
  // what an incomplete frame has so far. A failing on_frame is the caller's to report; the scan goes on.
  void Scan(const BYTE* data, size_t count, const FrameHandler& on_frame);

  std::span<const BYTE> Remainder() const { return {carry_.data(), carried_}; }
  size_t DroppedFrames() const { return dropped_frames_; }

 private:
  enum class Cut { kFrame, kBadCrc, kNoise, kIncomplete };
  // How far a frame has been read: `at` stuffed bytes past its opening DLE (0: no frame begun), `got` of them
  // unstuffed into unstuffed_, of the `need` (3, the type and length, until the length is read (`sized`); then
  // those and the payload), and the CRC register over the `got` bytes.
  struct FrameScan {
    size_t at = 0;
    size_t got = 0;
    size_t need = 0;
    bool sized = false;
    uint16_t crc = 0;
  };

  // Tries to read one frame of the `size` bytes at `b`, which start with its DLE, from where `from` stands; on
  // kFrame/kBadCrc `end` is one past its ETX and `payload` the count of its bytes unstuffed into unstuffed_. A
  // frame cut by the end of the bytes (kIncomplete) leaves where its reading stopped in scan_, for the next read
  // to resume when the frame then starts the remainder: its bytes are not read twice.
  Cut TryFrame(const BYTE* b, size_t size, FrameScan from, size_t* end, size_t* payload);
  // The part of TryFrame past its eight-byte steps: the bytes one at a time near their end, a length with a DLE
  // in it, and steps again; kFrame once the payload is whole, `st` then past it.
  Cut ReadRest(const BYTE* b, size_t size, FrameScan& st);
  // TryFrame for the frame begun in an earlier read, which starts the remainder.
  Cut Resume(const BYTE* b, size_t size, size_t* end, size_t* payload);
  // Logs what a kNoise or kBadCrc cut dropped at `b`; returns how many bytes the scan passes.
  size_t Drop(const BYTE* b, Cut cut, size_t end);
  // The bytes from `pos` that can open no frame, logged as noise, up to one that may (or `stop`).
  size_t SkipNoise(const BYTE* b, size_t size, size_t pos, size_t stop);
  // Scans the `size` bytes at `b` from `pos` for frames that start before `stop`, handing each on; returns
  // where the scan stopped (at or past `stop`, or at the start of a frame the bytes leave incomplete).
  size_t ScanBytes(const BYTE* b, size_t size, size_t pos, size_t stop, const FrameHandler& on_frame);
  // Resume on the carry, handing on the frame it completes; returns how many carried bytes the scan passes (0:
  // the frame is still incomplete).
  size_t ResumeCarried(const FrameHandler& on_frame);
  // How many more bytes the frame begun in the remainder can still need: its unstuffed bytes doubled, the CRC
  // and DLE ETX; a whole frame's worth where its length is not yet read.
  size_t StillNeeded() const;
  // Makes the `n` bytes at `b` the remainder, dropping the oldest past kMaxRemainder.
  void Keep(const BYTE* b, size_t n);
  // Drops the oldest bytes of the remainder past kMaxRemainder.
  void Trim() {
    if (carried_ > kMaxRemainder) DropOldest();
    Report(incomplete_, u"The IRD's incomplete data passed 4 KiB; the oldest bytes were dropped.");
  }
  void DropOldest();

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
  // The remainder (the bytes of a frame a read left incomplete), then those of the next read lent to it: at most
  // a frame and what it can still need, so kMaxRemainder and a frame. Filled as it is used, never cleared.
  std::array<BYTE, kMaxRemainder + kMaxFrame> carry_;  // the worker thread's alone
  size_t carried_ = 0;
  size_t dropped_frames_ = 0;
  FrameScan scan_;  // the worker thread's alone
  // The frame's type, length and payload as read so far, with room for an eight-byte store at the end.
  std::array<BYTE, 3 + kMaxPayload + 8> unstuffed_{};  // the worker thread's alone
  DropLog noise_;       // the worker thread's alone
  DropLog incomplete_;  // the worker thread's alone
};
