// The frames the display shows, kept as PNG files in a directory for a person (or a test) to look at.
//
// With QZ_DISPLAY_FRAMES naming a directory, the display keeps its frames (flips and presented frames) there
// as frame-<number>.png, the number in twelve digits (frame-000000001234.png: names sort as the numbers do for
// a thousand years of frames), the newest QZ_DISPLAY_FRAMES_KEEP of them (Display::StartFrameFiles). The display
// hands every frame to the writer on the showing thread; the writer only queues it, and its own thread writes
// frame-<number>.png under a hidden temporary name (never through a symbolic link), with the frame's
// presentation time as a PNG text chunk ("Presentation Time", UTC, ISO 8601 with milliseconds), and renames
// it into place, so a reader never sees half a file. Only the newest `keep` files stay: older ones are
// removed as new ones arrive. A writer started on a directory that holds frame files of an earlier run (of
// its naming, or of the earlier one with six or more digits, frame-001234.png, which it renames to the twelve
// digits without replacing a file) numbers on from the highest of them, and counts them among those it keeps,
// so across restarts the newest file by name and by number is the last frame shown and no more than `keep`
// files stay. When the writer falls behind, frames beyond the queue's bound are dropped
// (counted), never the display held up: the newest frame replaces the newest one waiting, so the picture that
// stays on the display is always written. A frame that cannot be written is counted and reported on standard
// error, and the next one tried.
#pragma once

#include "base/hresult.h"
#include "ddraw/display.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qz::ddraw {

class QZFrameFileWriter {
 public:
  static constexpr size_t kDefaultKeep = 300;
  static constexpr size_t kQueueBound = 16;
  static constexpr int kNumberDigits = 12;

  // dir must exist. keep 0 counts as 1. The files of an earlier run in dir are kept as the oldest.
  QZFrameFileWriter(std::string dir, size_t keep);
  // Writes what is queued, then ends the thread.
  ~QZFrameFileWriter();
  QZFrameFileWriter(const QZFrameFileWriter&) = delete;
  QZFrameFileWriter& operator=(const QZFrameFileWriter&) = delete;

  // The number of files to keep from QZ_DISPLAY_FRAMES_KEEP (a positive decimal), else kDefaultKeep.
  static size_t KeepFromEnvironment();

  // Queues the frame (the display's listener), unless it shows the same picture as the frame added before it: a
  // file is written when the picture changes (a board presents every frame period). The shared frame is kept as
  // it is (no copy); the other form queues a copy.
  void Add(std::shared_ptr<const Frame> frame);
  void Add(const Frame& frame);
  // Waits until every frame queued so far is written (or failed).
  void Flush();
  uint64_t Dropped() const;
  uint64_t Failed() const;

  // The file's name for a frame number, and the presentation-time text for a time.
  static std::string FileName(uint64_t number);
  static std::string TimeText(uint64_t wallTicks);

 private:
  // Queues a frame of a new picture (or counts it dropped); unlocks before waking the writer's thread.
  void QueueLocked(std::shared_ptr<const Frame> frame, std::unique_lock<std::mutex>& lock);
  void Run();
  bool Write(const Frame& frame);

  const std::string dir_;
  const size_t keep_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const Frame>> queue_;  // guarded by mutex_
  bool stopping_ = false;                           // guarded by mutex_
  bool busy_ = false;                               // guarded by mutex_: a frame is being written
  uint64_t dropped_ = 0;                            // guarded by mutex_
  std::shared_ptr<const Frame> last_;               // guarded by mutex_: the frame added last
  uint64_t failed_ = 0;                             // guarded by mutex_
  std::deque<std::string> written_;                 // the writer thread's only (the constructor's before it)
  uint64_t base_ = 0;                               // the highest number found at the start: files go on from it
  std::thread thread_;
};

// The frame as an 8-bit RGBA PNG (opaque: the pixels' top byte is not shown, so it is written as 0xFF), with
// the tEXt chunks given (keyword, text) after the header. False for a frame without pixels.
bool EncodeFramePng(const Frame& frame, std::string* png);
// Writes the frame to path as EncodeFramePng makes it (replacing a file, never following a symbolic link).
// E_INVALIDARG for a frame without pixels; HRESULT_FROM_WIN32 of the file error otherwise.
HRESULT WriteFramePng(const Frame& frame, const std::u16string& path);

// Inserts a tEXt chunk (keyword, text: Latin-1 without NUL, keyword 1-79 characters) right after the IHDR
// chunk of a PNG file's bytes. False when the bytes are no PNG with an IHDR first.
bool InsertPngTextChunk(std::string& png, const std::string& keyword, const std::string& text);

}  // namespace qz::ddraw
