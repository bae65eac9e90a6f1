// The card's signalling helpers: a kernel handle that remembers the result of its last operation, the unnamed
// auto-reset event built on it, and a fixed set of handles to wait on. None of them throws or leaves error
// info; the caller reads the returned value or the last result.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "kernel/handle.h"

#include <array>
#include <initializer_list>

class CQZHandle {
 public:
  CQZHandle() = default;
  explicit CQZHandle(HANDLE handle) : handle_(handle) {}
  ~CQZHandle() { Close(); }
  CQZHandle(const CQZHandle&) = delete;
  CQZHandle& operator=(const CQZHandle&) = delete;

  // Closes the handle once and records the result; a second call (the destructor's) closes nothing.
  HRESULT Close();
  HANDLE Get() const { return handle_; }
  HRESULT LastResult() const { return last_result_; }

 protected:
  HANDLE handle_ = nullptr;
  HRESULT last_result_ = S_OK;  // written by the owner's thread; read before the owner's threads run
  bool closed_ = false;
};

// An unnamed auto-reset event, not signalled when made. A failed creation leaves a null handle and the failure
// as the last result.
class CQZEvent : public CQZHandle {
 public:
  CQZEvent();
  // Signals the event; true exactly when it was signalled. A null handle gives false with
  // HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) as the last result.
  bool Set();
};

// Up to 26 handles, taken in order up to (not including) the first null one.
class CQZWaitHandles {
 public:
  static constexpr int kMaxHandles = 26;

  CQZWaitHandles(std::initializer_list<HANDLE> handles);
  int Count() const { return count_; }
  // The 0-based index of the signalled handle (the lowest when several are), -1 on time-out, -2 for any other
  // outcome (an abandoned mutex, a failed wait, an empty set).
  int Wait(DWORD milliseconds, bool waitAll = false) const;

 private:
  std::array<HANDLE, kMaxHandles> handles_{};
  int count_ = 0;
};
