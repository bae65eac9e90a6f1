// CQZMethodContext: the record every method builds on entry, naming who reports a failure: the reporting
// class's CLSID, the interface's IID (all zero for functions that are not interface methods), the method
// name and an optional qualifier that names the object or the case. Error items take their contexts from
// it (framework/qzerrors.h).
//
// Building a context discards any error info pending on the thread, so a method never reports a stale
// error. The context keeps pointers to the method name and qualifier: both must outlive it (literals, or
// strings of the calling method).
#pragma once

#include "base/types.h"
#include "com/errorinfo.h"

#include <string>
#include <string_view>

class CQZMethodContext {
 public:
  CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method, LPCWSTR qualifier);
  CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method);
  CQZMethodContext(REFCLSID clsid, LPCWSTR method, LPCWSTR qualifier);
  CQZMethodContext(REFCLSID clsid, LPCWSTR method);
  explicit CQZMethodContext(LPCWSTR method);
  CQZMethodContext(const CQZMethodContext&) = delete;
  CQZMethodContext& operator=(const CQZMethodContext&) = delete;

  const CLSID& GetCLSID() const { return clsid_; }
  const IID& GetIID() const { return iid_; }
  LPCWSTR GetMethod() const { return method_; }
  // "<qualifier> - <method>" with a qualifier, else the method name. The text lives as long as the context.
  LPCWSTR GetName() const;

 private:
  CLSID clsid_;
  IID iid_;
  LPCWSTR method_;
  LPCWSTR qualifier_;  // null without a qualifier
  mutable std::u16string display_;  // composed by GetName on first use
};

namespace qz::detail {
// Takes the thread's pending error info and lets it go (framework/qzerrors.h).
void ReleasePendingErrorInfo() noexcept;
}  // namespace qz::detail

// Built on entry to every method: inline, so a clean start costs one look at the thread's slot.
inline CQZMethodContext::CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method, LPCWSTR qualifier)
    : clsid_(clsid), iid_(iid), method_(method ? method : u""), qualifier_(qualifier ? qualifier : u"") {
  if (qz::ErrorInfoPending()) qz::detail::ReleasePendingErrorInfo();  // a method starts with a clean slate
}

inline CQZMethodContext::CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method)
    : clsid_(clsid), iid_(iid), method_(method ? method : u""), qualifier_(nullptr) {
  if (qz::ErrorInfoPending()) qz::detail::ReleasePendingErrorInfo();  // a method starts with a clean slate
}

inline CQZMethodContext::CQZMethodContext(REFCLSID clsid, LPCWSTR method, LPCWSTR qualifier)
    : CQZMethodContext(clsid, IID_NULL, method, qualifier) {}

inline CQZMethodContext::CQZMethodContext(REFCLSID clsid, LPCWSTR method) : CQZMethodContext(clsid, IID_NULL, method) {}

inline CQZMethodContext::CQZMethodContext(LPCWSTR method) : CQZMethodContext(CLSID_NULL, IID_NULL, method) {}
