// CQZMethodContext: the record a method builds on entry; see framework/qzmethodcontext.h.
#include "framework/qzmethodcontext.h"

#include "framework/qzerrors.h"

LPCWSTR CQZMethodContext::GetName() const {
  if (!qualifier_) return method_;
  if (display_.empty()) {
    display_ = qualifier_;
    display_ += u" - ";
    display_ += method_;
  }
  return display_.c_str();
}
