// CoQZMECase: the case element; see coqzmecase.h.
#include "coqzmecase.h"

HRESULT CoQZMECase::SetColumnName(BSTR bstrName) {
  // The characters are copied into the element's own string, so the caller keeps ownership of its
  // BSTR and may free it after the call.
  return Method(u"SetColumnName", [&](const CQZMethodContext&) { column_name_ = qz::markup::TextArg(bstrName); });
}

HRESULT CoQZMECase::GetColumnName(BSTR* pbstrName) {
  return Method(u"GetColumnName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    // The caller gets a BSTR of its own to free; an empty name comes out as null.
    qz::markup::CopyTextOut(ctx, column_name_, pbstrName);
  });
}

HRESULT CoQZMECase::SetRowNumber(LONG nRow) {
  // Any value is stored, negative ones included; whether the table has such a row is for the
  // reader to find out.
  return Method(u"SetRowNumber", [&](const CQZMethodContext&) { row_number_ = nRow; });
}

HRESULT CoQZMECase::GetRowNumber(LONG* pnRow) {
  return Method(u"GetRowNumber", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnRow, u"pnRowNumber");
    *pnRow = row_number_;
  });
}
