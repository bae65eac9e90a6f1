// CoQZMEField: a data value inside markup text: the column name and row number of a value in a recordset
// table, with a default value, a data type, a data format, a fail mode, a skip value and a required flag that
// tell a reader how to present it. Inside a series the parser copies each field element once per row with
// Clone and then sets the copy's row number.
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMEField : public QZMarkupElementImpl<CoQZMEField, IQZMEField> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMEField, u"Halvora.QZMEField", u"QZMEField Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Field_e;

  // Text setters store the text up to its first NUL; a null or empty text empties the value. Text getters
  // give a null BSTR for an empty value.
  HRESULT SetColumnName(BSTR bstrName) override;
  HRESULT GetColumnName(BSTR* pbstrName) override;
  HRESULT SetRowNumber(LONG nRow) override;
  HRESULT GetRowNumber(LONG* pnRow) override;
  HRESULT SetDefaultValue(BSTR bstrDefault) override;
  HRESULT GetDefaultValue(BSTR* pbstrDefault) override;
  HRESULT SetDataType(BSTR bstrDataType) override;
  HRESULT GetDataType(BSTR* pbstrDataType) override;
  HRESULT SetDataFormat(BSTR bstrDataFormat) override;
  HRESULT GetDataFormat(BSTR* pbstrDataFormat) override;
  // A null or empty text leaves the mode as it is.
  HRESULT SetFailMode(BSTR bstrFailMode) override;
  HRESULT GetFailMode(tagQZFailMode* peFailMode) override;
  HRESULT SetSkipValue(BSTR bstrSkipValue) override;
  HRESULT GetSkipValue(BSTR* pbstrSkipValue) override;
  // Other text than the three keywords leaves the flag as it is.
  HRESULT SetRequired(BSTR bstrRequired) override;
  HRESULT GetRequired(LONG* pbRequired) override;
  // Calls the target's setters in order (column name, row number, default value, data type, data format, fail
  // mode as its keyword, skip value), each text as a new BSTR (empty, not null, for an empty value). The
  // required flag, the types and the resolved text are not copied. The first failing setter stops the copy;
  // its error is chained and what was copied before stays on the target.
  HRESULT Clone(IQZMEField* pIQZClonedField) override;

 private:
  bool required_ = false;
  std::u16string column_name_;
  LONG row_number_ = 0;
  std::u16string default_value_;
  std::u16string data_type_;
  std::u16string data_format_;
  tagQZFailMode fail_mode_ = FM_Ignore_e;
  std::u16string skip_value_;
};
