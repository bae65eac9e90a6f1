// The trace-stream registry: one per process, handing out reference-counted text streams for debug trace
// lines, found by an integer key or by a name (exact, case-sensitive). A trace statement runs from the
// registry to the end-of-line marker:
//
//   QZTraceStreams() << u"compiled " << count << u" nodes" << QZTraceEndl;
//
// Inserting the first value takes stream 0 (GetStream(0)); every insertion returns the same stream and
// stores nothing; the marker gives the stream back (ReleaseStream). So a statement leaves the stream's
// count as it found it, and no trace text is kept or leaves the process. Streams are created on first use
// (stream 0 with the registry) and live as long as the registry, whatever their counts. Statements may run
// on any thread at once.
#pragma once

#include "base/types.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CQZTraceStreamRegistry;

// Ends a trace statement.
struct CQZTraceEndLine {};
inline constexpr CQZTraceEndLine QZTraceEndl{};

class CQZTraceStream {
 public:
  CQZTraceStream(CQZTraceStreamRegistry& registry, bool named, std::u16string name)
      : registry_(registry), named_(named), name_(std::move(name)) {}
  CQZTraceStream(const CQZTraceStream&) = delete;
  CQZTraceStream& operator=(const CQZTraceStream&) = delete;

  // Takes any value and keeps nothing of it.
  template <class T>
  CQZTraceStream& operator<<(const T&) {
    return *this;
  }
  // Ends the statement: gives the stream back to its registry.
  CQZTraceStream& operator<<(const CQZTraceEndLine&);

  LONG RefCount() const { return refs_.load(); }
  bool IsNamed() const { return named_; }
  const std::u16string& Name() const { return name_; }
  // The stream's text: always empty, since insertions store nothing.
  const std::u16string& Text() const { return text_; }

 private:
  friend class CQZTraceStreamRegistry;

  CQZTraceStreamRegistry& registry_;
  std::atomic<LONG> refs_{0};
  const bool named_;          // false for a stream registered by number
  const std::u16string name_;  // empty for a numbered stream
  const std::u16string text_;
};

class CQZTraceStreamRegistry {
 public:
  // Starts with stream 0 registered (count 0).
  CQZTraceStreamRegistry();
  CQZTraceStreamRegistry(const CQZTraceStreamRegistry&) = delete;
  CQZTraceStreamRegistry& operator=(const CQZTraceStreamRegistry&) = delete;

  // The stream of key or name, registered on first use, with one more reference.
  CQZTraceStream& GetStream(LONG key);
  CQZTraceStream& GetStream(std::u16string_view name);
  // Drops one reference; a count that reaches zero frees nothing.
  CQZTraceStream& ReleaseStream(CQZTraceStream& stream);

  // The first insertion of a statement, into stream 0.
  template <class T>
  CQZTraceStream& operator<<(const T& value) {
    return GetStream(0) << value;
  }

 private:
  std::mutex lock_;
  std::map<LONG, std::unique_ptr<CQZTraceStream>> numbered_;             // guarded by lock_
  std::map<std::u16string, std::unique_ptr<CQZTraceStream>> named_;      // guarded by lock_
};

// The process's registry.
CQZTraceStreamRegistry& QZTraceStreams();
