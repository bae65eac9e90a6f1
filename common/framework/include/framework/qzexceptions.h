// The two exception types, besides a thrown IQZErrorInfo pointer, that a method frame takes apart:
//  - qz::ComError: a failure that travels as a bare HRESULT, without an item (thrown where no item could be
//    made, and by the stream operators when a stream call fails);
//  - SE_Exception: a machine-level fault (access violation, integer division by zero). Linux has no
//    structured exceptions, so code that could fault checks first and throws SE_Exception from the check;
//    the frame reports it as "Win32 Structured Exception".
#pragma once

#include "base/types.h"

// Exception codes of the machine-level faults that checks report.
inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;

class SE_Exception {
 public:
  explicit SE_Exception(DWORD code) noexcept : code_(code) {}
  DWORD getSeNumber() const noexcept { return code_; }

 private:
  DWORD code_;
};

namespace qz {

class ComError {
 public:
  explicit ComError(HRESULT hr) noexcept : hr_(hr) {}
  HRESULT Error() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace qz
