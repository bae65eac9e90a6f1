// CQZMethodContext: the record a method builds on entry; see framework/qzmethodcontext.h.
#include "framework/qzmethodcontext.h"

#include "framework/qzerrors.h"

CQZMethodContext::CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method, LPCWSTR qualifier)
    : clsid_(clsid), iid_(iid), method_(method ? method : u""), qualifier_(qualifier ? qualifier : u"") {
  qz::DiscardErrorInfo();  // a method starts with a clean slate
}

CQZMethodContext::CQZMethodContext(REFCLSID clsid, REFIID iid, LPCWSTR method)
    : clsid_(clsid), iid_(iid), method_(method ? method : u""), qualifier_(nullptr) {
  qz::DiscardErrorInfo();  // a method starts with a clean slate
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
