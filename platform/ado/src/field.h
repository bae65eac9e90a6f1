// One Field of a recordset: a column of the result being read, whose value is that of the recordset's
// current row when it is read.
#pragma once

#include "adoframe.h"
#include "com/object.h"
#include "cursor.h"

namespace qz::ado {

class CoField final : public ComClass<CoField, Field, ISupportErrorInfo> {
 public:
  CoField(std::shared_ptr<Cursor> cursor, size_t column) : cursor_(std::move(cursor)), column_(column) {}

  HRESULT get_Name(BSTR* pbstr) override;
  HRESULT get_Value(VARIANT* pvar) override;
  HRESULT get_Type(DataTypeEnum* pDataType) override;
  HRESULT get_ActualSize(LONG* pl) override;
  HRESULT get_DefinedSize(LONG* pl) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Field ? S_OK : S_FALSE; }

 private:
  template <class Body>
  HRESULT Call(Body&& body) {
    return AdoCall(IID_Field, u"ADODB.Field", nullptr, std::forward<Body>(body));
  }
  // The value in the current row; throws when the recordset is closed or has no current row.
  DbValue Current();

  const std::shared_ptr<Cursor> cursor_;
  const size_t column_;
};

}  // namespace qz::ado
