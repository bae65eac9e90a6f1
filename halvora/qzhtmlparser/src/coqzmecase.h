// CoQZMECase: the opening element of a selection. It names the value that selects among its case items by
// a column name and a row number of a recordset table, as a field element does.
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMECase : public QZMarkupElementImpl<CoQZMECase, IQZMECase> {
 public:
  static constexpr qz::ClassInfo kClassInfo = MarkupElementClassInfo(CLSID_QZMECase, u"Halvora.QZMECase", u"QZMECase Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Case_e;

  HRESULT SetColumnName(BSTR bstrName) override;
  HRESULT GetColumnName(BSTR* pbstrName) override;
  HRESULT SetRowNumber(LONG nRow) override;
  HRESULT GetRowNumber(LONG* pnRow) override;

 private:
  std::u16string column_name_;
  LONG row_number_ = 0;
};
