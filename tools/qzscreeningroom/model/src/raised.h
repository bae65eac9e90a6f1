// How the test runners fail: a step raises its text (with the HRESULT that failed, E_FAIL when none did), and
// the operation at the boundary catches it and reports it through the test's ReportException.
#pragma once

#include "qzscreeningroom/test.h"

#include "kernel/handle.h"

#include <string>
#include <utility>

namespace qz::screeningroom {

struct Raised {
  std::string text;
  HRESULT hr = E_FAIL;
};

[[noreturn]] inline void Raise(std::string text, HRESULT hr = E_FAIL) { throw Raised{std::move(text), hr}; }
inline void Check(HRESULT hr, const char* text) {
  if (FAILED(hr)) Raise(text, hr);
}
inline void CheckTrue(bool ok, const char* text) {
  if (!ok) Raise(text, E_FAIL);
}

// Runs body; a raised text is reported as class_name/function (shown when show is set) and its HRESULT
// returned.
template <class Body>
HRESULT Guarded(CTest* test, const char* class_name, const char* function, bool show, Body&& body) {
  try {
    body();
    return S_OK;
  } catch (const Raised& raised) {
    test->ReportException(class_name, function, raised.text, raised.hr, show);
    return FAILED(raised.hr) ? raised.hr : E_FAIL;
  }
}

// A kernel handle closed with its owner.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : handle_(h) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  void Reset(HANDLE h = nullptr) {
    if (handle_) CloseHandle(handle_);
    handle_ = h;
  }
  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace qz::screeningroom
