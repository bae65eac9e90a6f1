// CoQZTelePrompter (QZCommon.QZTelePrompter): the in-memory recordset table through which data-driven objects
// read database rows. LoadDBWithConn runs one SQL text (as a rule a procedure call) on an open ADO connection
// with a forward-only, read-only cursor, takes all rows of the first non-empty result set in one GetRows
// call, appends the rows of each later result set of the same shape (same number of columns, and in every
// column the same value type in the first row, a NULL matching any type), and keeps nothing of ADO. Values
// are then served by column name (any case) and row number.
//
// State of one table:
//   - opened: the last load ran its text; loaded: a non-empty result set was read completely;
//   - the column index: lower-cased column name to column number of the first non-empty result set (the
//     first of two columns whose names differ only in case keeps the name);
//   - the rows: a VT_ARRAY|VT_VARIANT SAFEARRAY [column, row], lower bounds 0, as GetRows delivers it.
// The table data has no lock: one thread loads a table, after which any number of threads may read it.
// Load, Create and Destroy must not run while another thread uses the same table.
//
// Groups: tables join numbered groups that live for the process. A group's members are kept in joining
// order, each with one reference held by the group, so a member lives on until its holder calls Destroy.
// From a member, GetTelePrompter reaches the member that joined lIndex places after it (never wrapping
// round). One process-wide lock guards the group registry and every table's group number and position.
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

#include <list>
#include <map>
#include <string>

class CoQZTelePrompter
    : public qz::ComClass<CoQZTelePrompter, IQZTelePrompter, IQZTelePrompterGroup,
                          qz::SupportsErrorInfo<IQZTelePrompter, IQZTelePrompterGroup>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZTelePrompter, IQZTelePrompter> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZTelePrompter,
      .progid = u"QZCommon.QZTelePrompter",
      .description = u"QZTelePrompter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  void FinalRelease();

  // ---- IQZTelePrompter --------------------------------------------------------------------------------------
  HRESULT Create() override;
  HRESULT Destroy() override;
  HRESULT GetValue(LPCWSTR szColName, LONG lRow, VARIANT* pvarValue) override;
  HRESULT GetLongValue(LPCWSTR szColName, LONG lRow, LONG* plValue) override;
  HRESULT GetBSTRValue(LPCWSTR szColName, LONG lRow, BSTR* pbstrValue) override;
  HRESULT GetFileTimeValue(LPCWSTR szColName, LONG lRow, FILETIME* pftValue) override;
  HRESULT GetColumnCount(LONG* plNumColumns) override;
  HRESULT GetRowCount(LONG* plNumRows) override;
  HRESULT LoadDBWithConn(IUnknown* pADOConnection, LPCWSTR inSZSQLString) override;

  // ---- IQZTelePrompterGroup ---------------------------------------------------------------------------------
  HRESULT AddToGroup(LONG lGroup) override;
  HRESULT GetTelePrompter(LONG lIndex, REFIID riid, void** ppvObject) override;
  HRESULT SetMaxElements(LONG lMaxElements) override;

 private:
  using GroupList = std::list<qz::ComPtr<IQZTelePrompter>>;
  // The process's groups: number to members in joining order, each entry holding one reference.
  struct GroupRegistry;
  static GroupRegistry& Groups();

  // The table as the callee its own failures are chained against.
  IQZTelePrompter* Self() { return static_cast<IQZTelePrompter*>(this); }

  // The rows a later result set delivered (`next`, as GetRows gave them) checked against the table's rows:
  // same number of dimensions and columns, and the same value type in the first row of every column unless
  // either is NULL. Fails with the reason as the thread's error info.
  HRESULT ValidateNextRecordSet(const VARIANT* next);
  // Appends the rows of `next` below the table's rows (one resize of the row dimension, then copies of every
  // column of every new row).
  HRESULT AppendNextRecordSet(const VARIANT* next);
  // The typed getters: the value at (name, row) converted to vt into *out; S_FALSE, *out untouched, for NULL.
  HRESULT ReadConverted(const CQZMethodContext& ctx, LPCWSTR szColName, LONG lRow, VARTYPE vt, qz::Variant* out);
  // Forgets the rows and the column index.
  void ClearData();

  // Table data: written by LoadDBWithConn, Create and Destroy only (see above), no lock.
  bool opened_ = false;
  bool loaded_ = false;
  std::map<std::u16string, LONG> columns_;
  qz::Variant rows_;
  LONG max_elements_ = -1;  // negative: GetTelePrompter takes any index

  // Group membership: guarded by the process-wide group lock.
  LONG group_ = -1;                 // -1: in no group
  GroupList::iterator position_{};  // this table's entry in its group's list while group_ >= 0
};
