// The frames the display shows, kept as PNG files in a directory for a person (or a test) to look at.
//
// The display hands every frame to the writer on the flipping thread; the writer only queues it, and its own
// thread writes frame-<number>.png through WriteFramePng, adds the frame's presentation time as a PNG text
// chunk ("Presentation Time", UTC, ISO 8601 with milliseconds) and renames the file into place, so a reader
// never sees half a file. Only the newest `keep` files stay: older ones are removed as new ones arrive. When
// the writer falls behind, frames beyond the queue's bound are dropped (counted), never the display held up.
#pragma once

#include "com/module.h"
#include "ddraw/display.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QZ_EXPORT QZFrameFileWriter {
 public:
  static constexpr size_t kDefaultKeep = 300;
  static constexpr size_t kQueueBound = 16;

  // dir must exist. keep 0 counts as 1.
  QZFrameFileWriter(std::string dir, size_t keep);
  // Writes what is queued, then ends the thread.
  ~QZFrameFileWriter();
  QZFrameFileWriter(const QZFrameFileWriter&) = delete;
  QZFrameFileWriter& operator=(const QZFrameFileWriter&) = delete;

  // The number of files to keep from QZ_DISPLAY_FRAMES_KEEP (a positive decimal), else kDefaultKeep.
  static size_t KeepFromEnvironment();

  // Queues a copy of the frame (the display's listener).
  void Add(const qz::ddraw::Frame& frame);
  // Waits until every frame queued so far is written (or failed).
  void Flush();
  uint64_t Dropped() const;

  // The file's name for a frame number, and the presentation-time text for a time.
  static std::string FileName(uint64_t number);
  static std::string TimeText(uint64_t wallTicks);

 private:
  void Run();
  void Write(const qz::ddraw::Frame& frame);

  const std::string dir_;
  const size_t keep_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const qz::ddraw::Frame>> queue_;  // guarded by mutex_
  bool stopping_ = false;                                      // guarded by mutex_
  bool busy_ = false;                                          // guarded by mutex_: a frame is being written
  uint64_t dropped_ = 0;                                       // guarded by mutex_
  std::deque<std::string> written_;                            // the writer thread's only
  std::thread thread_;
};

// Inserts a tEXt chunk (keyword, text: Latin-1 without NUL, keyword 1-79 characters) right after the IHDR
// chunk of a PNG file's bytes. False when the bytes are no PNG with an IHDR first.
QZ_EXPORT bool InsertPngTextChunk(std::string& png, const std::string& keyword, const std::string& text);
