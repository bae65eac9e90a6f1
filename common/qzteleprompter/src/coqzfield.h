// CoQZField (QZCommon.QZField): one named value of data-driven text, declared with a name, a row number and a
// default text, bound to a recordset table by Resolve and then read as a VARIANT, text, integer or FILETIME.
//
// The name decides where the value comes from, checked in this order:
//   "@source[key]"   a value from outside the database: "@system[local_time]" is the current UTC time as an
//                    automation date (VT_R8); "config" and any other source give no value;
//   "index.column"   the column of the table that joined the given table's group index places after it (the
//                    index is the decimal number before the first '.', 0 when there is none);
//   "column"         the column of the given table.
// Database columns are read at the field's row, their names in any case.
//
// Resolve sets the status: 1 when it found a usable value (neither empty nor NULL), else 0. A missing row or
// an unreachable group member is an ordinary "no value"; other failures of the table (no such column, a table
// that was never loaded) are logged and also give no value. Text values are stored cleaned: a CR LF pair
// stays, every other character below 32 becomes a space, so the length never changes.
//
// The field takes no lock: it may be called from any thread, but Resolve and Destroy must not run while
// another thread reads the same field (the field map runs them under its own lock).
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/variant.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"

#include <string>

class CoQZField : public qz::ComClass<CoQZField, IQZField, qz::SupportsErrorInfo<IQZField>, qz::FreeThreadedMarshaler>,
                  public qz::ClassMethods<CoQZField, IQZField> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZField,
      .progid = u"QZCommon.QZField",
      .description = u"QZField Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // ---- IQZField ---------------------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR lpwsName, LONG lRowNum, LPCWSTR lpwsDefault) override;
  HRESULT Destroy() override;
  HRESULT Resolve(IQZTelePrompter* pIQZTelePrompter) override;
  HRESULT GetStatus(LONG* peStatus) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetRowNum(LONG* plRowNum) override;
  HRESULT GetDefault(BSTR* pbstrDefault) override;
  HRESULT GetValue(VARIANT* pvarValue) override;
  HRESULT GetBSTRValue(BSTR* pbstrValue) override;
  HRESULT GetLongValue(LONG* plValue) override;
  HRESULT GetFileTimeValue(FILETIME* pftValue) override;

 private:
  IQZField* Self() { return static_cast<IQZField*>(this); }
  // The "@source[key]" forms: S_OK with the value stored, S_FALSE when the source gives none.
  HRESULT ResolveNonDatabaseField();
  // Cleans the text value in place (see above); the value must be text.
  HRESULT ReplaceBadChars();
  // The database forms: reads name at the field's row from table into the value. False for no value.
  bool ResolveFromTable(const CQZMethodContext& ctx, IQZTelePrompter* table);

  std::u16string name_;
  std::u16string default_;
  LONG row_ = -1;
  qz::Variant value_;
  LONG status_ = 0;  // 1 when the last Resolve found a usable value
};
