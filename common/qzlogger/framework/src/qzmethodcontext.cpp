// CQZMethodContext: the record a method builds on entry; see framework/qzmethodcontext.h.
#include "framework/qzmethodcontext.h"

#include "com/errorinfo.h"

namespace {

// A method starts with a clean slate: error info left over from earlier calls on this thread is dropped.
void DiscardPendingErrorInfo() {
  IErrorInfo* stale = nullptr;
  if (GetErrorInfo(0, &stale) == S_OK && stale) stale->Release();
}

}  // namespace

CQZMethodContext::CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method, LPCWSTR qualifier)
    : clsid_(clsid), iid_(iid), method_(method ? method : u""), qualifier_(qualifier ? qualifier : u"") {
  DiscardPendingErrorInfo();
}

CQZMethodContext::CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method)
    : clsid_(clsid), iid_(iid), method_(method ? method : u""), qualifier_(nullptr) {
  DiscardPendingErrorInfo();
}

CQZMethodContext::CQZMethodContext(REFCLSID clsid, LPCWSTR method, LPCWSTR qualifier)
    : CQZMethodContext(clsid, IID_NULL, method, qualifier) {}

CQZMethodContext::CQZMethodContext(REFCLSID clsid, LPCWSTR method) : CQZMethodContext(clsid, IID_NULL, method) {}

CQZMethodContext::CQZMethodContext(LPCWSTR method) : CQZMethodContext(CLSID_NULL, IID_NULL, method) {}

LPCWSTR CQZMethodContext::GetName() const {
  if (!qualifier_) return method_;
  if (display_.empty()) {
    display_ = qualifier_;
    display_ += u" - ";
    display_ += method_;
  }
  return display_.c_str();
}
