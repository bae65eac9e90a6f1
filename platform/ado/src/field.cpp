// The Field object.
#include "field.h"

#include "valueconv.h"

namespace qz::ado {

// Checks and reads under the cursor's lock, so the row cannot move between the bounds test and the
// access. The value is returned as a copy, which stays valid once the lock is released.
DbValue CoField::Current() {
  std::lock_guard<std::mutex> g(cursor_->lock);
  if (!cursor_->open) ThrowObjectClosed();
  const auto& rows = cursor_->rows().rows;
  // Covers an empty result as well as a position past the last row: with 3 rows, row 3 has no
  // record.
  if (cursor_->row >= rows.size()) ThrowNoCurrentRecord();
  return rows[cursor_->row][column_];
}

HRESULT CoField::get_Name(BSTR* pbstr) {
  return Call([&] {
    CheckPointer(pbstr);
    const auto& name = cursor_->rows().columns[column_].name;
    *pbstr = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (!*pbstr) throw std::bad_alloc();
  });
}

HRESULT CoField::get_Value(VARIANT* pvar) {
  return Call([&] {
    CheckPointer(pvar);
    // Read first, so that a closed recordset or a missing row throws before the caller's VARIANT
    // is written.
    const DbValue v = Current();
    ToVariant(v, cursor_->rows().columns[column_].type, pvar);
  });
}

HRESULT CoField::get_Type(DataTypeEnum* pDataType) {
  return Call([&] {
    CheckPointer(pDataType);
    *pDataType = cursor_->rows().columns[column_].type;
  });
}

HRESULT CoField::get_ActualSize(LONG* pl) {
  return Call([&] {
    CheckPointer(pl);
    *pl = ActualSize(Current(), cursor_->rows().columns[column_].type);
  });
}

HRESULT CoField::get_DefinedSize(LONG* pl) {
  return Call([&] {
    CheckPointer(pl);
    const Column& c = cursor_->rows().columns[column_];
    // Fixed-size types report their width in bytes; a type not listed takes the size recorded for
    // the column.
    switch (c.type) {
      case adInteger: *pl = 4; break;
      case adBigInt: case adDouble: case adDBTimeStamp: case adDate: *pl = 8; break;
      case adSmallInt: case adBoolean: *pl = 2; break;
      case adUnsignedTinyInt: *pl = 1; break;
      case adGUID: *pl = 16; break;
      default: *pl = c.definedSize > 0 ? c.definedSize : 0x7FFFFFFF;  // unlimited text or bytes
    }
  });
}

}  // namespace qz::ado
