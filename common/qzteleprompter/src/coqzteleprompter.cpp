// CoQZTelePrompter: the recordset table and its groups; see coqzteleprompter.h.
#include "coqzteleprompter.h"

#include "ado/ado.h"
#include "framework/qzlogiffailed.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/safearray.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"
#include "framework/qzstringutil.h"
#include "framework/qzcreateinstance.h"

#include <mutex>
#include <source_location>
#include <utility>

namespace {

// The recordset's "argument missing" value for GetRows' Start and Fields.
qz::Variant Missing() { return qz::Variant::Error(DISP_E_PARAMNOTFOUND); }

// After an ADO call of the load: a failure is chained against the connection, so the error ADO left on the
// thread becomes part of the chain, and ends the load; error info a successful call left is dropped so that
// no later report picks it up.
void AdoStep(HRESULT hr, const qz::ComPtr<_Connection>& connection, const CQZMethodContext& ctx,
             std::u16string_view step, std::source_location loc = std::source_location::current()) {
  qz::ChainIfFailed(hr, connection, ctx, step, loc);
  qz::DiscardErrorInfo();
}

std::u16string Lowered(std::u16string_view name) {
  std::u16string lowered(name);
  ToLower(lowered);
  return lowered;
}

// The element count and lower bound of dimension d (from 1) of an array.
struct DimensionBounds {
  LONG lower = 0;
  LONG count = 0;
};

DimensionBounds ReadBounds(const CQZMethodContext& ctx, SAFEARRAY* array, UINT d) {
  DimensionBounds b;
  LONG upper = 0;
  HRESULT hr = SafeArrayGetLBound(array, d, &b.lower);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetLBound, hr, u"Safe Array Get LBound").Throw();
  hr = SafeArrayGetUBound(array, d, &upper);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetUBound, hr, u"Safe Array Get UBound").Throw();
  b.count = upper - b.lower + 1;
  return b;
}

// The array a rows VARIANT holds, or null.
SAFEARRAY* RowsArray(const VARIANT* rows) {
  return rows && rows->vt == (VT_ARRAY | VT_VARIANT) ? rows->parray : nullptr;
}

}  // namespace

struct CoQZTelePrompter::GroupRegistry {
  std::mutex lock;
  std::map<LONG, GroupList> groups;  // guarded by lock, as is every table's group_ and position_
};

CoQZTelePrompter::GroupRegistry& CoQZTelePrompter::Groups() {
  // Kept for the life of the process: members of groups nobody left are never destroyed at exit.
  static GroupRegistry* registry = new GroupRegistry;
  return *registry;
}

void CoQZTelePrompter::FinalRelease() {
  CQZErrorInfoKeeper keep;
  ClearData();
}

void CoQZTelePrompter::ClearData() {
  columns_.clear();
  rows_.Clear();
}

// ---- IQZTelePrompter ---------------------------------------------------------------------------------------

HRESULT CoQZTelePrompter::Create() {
  return Method(u"Create", [&](const CQZMethodContext&) { loaded_ = false; });
}

HRESULT CoQZTelePrompter::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    ClearData();
    loaded_ = false;
    qz::ComPtr<IQZTelePrompter> membership;  // the group's reference, released after the lock
    GroupRegistry& registry = Groups();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (group_ < 0) return;
    auto group = registry.groups.find(group_);
    if (group != registry.groups.end()) {
      membership = std::move(*position_);
      group->second.erase(position_);
      if (group->second.empty()) registry.groups.erase(group);
    }
    group_ = -1;
    position_ = {};
  });
}

HRESULT CoQZTelePrompter::GetValue(LPCWSTR szColName, LONG lRow, VARIANT* pvarValue) {
  return Method(u"GetValue", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, szColName != nullptr, u"inSZColName");
    qz::CheckParameter(ctx, lRow >= 0, u"inlRowNum");
    qz::CheckPointer(ctx, pvarValue, u"pvarValue");
    VariantClear(pvarValue);

    if (!opened_) qz::ErrorItem(ctx, qz::kMsgSqlNotExecuted, E_FAIL, u"SQL not executed.", qz::kCategoryDatabase).Throw();
    if (!loaded_) qz::ErrorItem(ctx, qz::kMsgDataNotLoaded, E_FAIL, u"Data not loaded.", qz::kCategoryDatabase).Throw();
    LONG columnCount = -1;
    LONG rowCount = -1;
    qz::ChainIfFailed(GetColumnCount(&columnCount), Self(), ctx, u"Getting the column count");
    qz::ChainIfFailed(GetRowCount(&rowCount), Self(), ctx, u"Getting the row count");
    if (columnCount <= 0 || rowCount <= 0)
      qz::ErrorItem(ctx, qz::kMsgRecordsetEmpty, E_FAIL, u"Recordset is Empty", qz::kCategoryDatabase).Throw();

    const std::u16string name = Lowered(szColName);
    auto column = columns_.find(name);
    if (column == columns_.end()) {
      qz::ErrorItem(ctx, qz::kMsgColumnNotFound, QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND,
                    u"Column Name Not Found in the Current Recordset", qz::kCategoryDatabase)
          .Param(u"Column", name)
          .Throw();
    }
    if (lRow >= rowCount) {
      qz::ErrorItem(ctx, qz::kMsgRowNotFound, QZ_E_TELEPROMPTER_ROW_NOT_FOUND,
                    u"Row Not Found in the Current Recordset", qz::kCategoryDatabase)
          .Param(u"Column", name)
          .Param(u"Row", lRow)
          .Throw();
    }
    const LONG index[2] = {column->second, lRow};
    HRESULT hr = SafeArrayGetElement(rows_.parray, index, pvarValue);
    if (FAILED(hr)) {
      VariantInit(pvarValue);
      qz::ErrorItem(ctx, qz::kMsgSafeArrayGetElement, hr, u"Safe Array Get Element", qz::kCategoryDatabase)
          .Param(u"Column", name)
          .Param(u"Row", lRow)
          .Throw();
    }
  });
}

HRESULT CoQZTelePrompter::ReadConverted(const CQZMethodContext& ctx, LPCWSTR szColName, LONG lRow, VARTYPE vt,
                                        qz::Variant* out) {
  qz::Variant value;
  qz::ChainIfFailed(GetValue(szColName, lRow, &value), Self(), ctx, u"Getting a variant from a TelePrompter");
  if (value.vt == VT_NULL) return S_FALSE;
  HRESULT hr = out->ChangeType(vt, &value);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgVariantChangeType, hr, u"VariantChangeType").Throw();
  return S_OK;
}

HRESULT CoQZTelePrompter::GetLongValue(LPCWSTR szColName, LONG lRow, LONG* plValue) {
  return Method(u"GetLongValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plValue, u"plValue");
    qz::Variant value;
    if (ReadConverted(ctx, szColName, lRow, VT_I4, &value) == S_FALSE) {
      *plValue = 0;
      return S_FALSE;
    }
    *plValue = value.lVal;
    return S_OK;
  });
}

HRESULT CoQZTelePrompter::GetBSTRValue(LPCWSTR szColName, LONG lRow, BSTR* pbstrValue) {
  return Method(u"GetBSTRValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrValue, u"pbstrValue");
    qz::Variant value;
    if (ReadConverted(ctx, szColName, lRow, VT_BSTR, &value) == S_FALSE) {
      *pbstrValue = nullptr;
      return S_FALSE;
    }
    // The converted string is handed over whole, zero characters included.
    *pbstrValue = std::exchange(value.bstrVal, nullptr);
    value.vt = VT_EMPTY;
    return S_OK;
  });
}

HRESULT CoQZTelePrompter::GetFileTimeValue(LPCWSTR szColName, LONG lRow, FILETIME* pftValue) {
  return Method(u"GetFileTimeValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pftValue, u"pftValue");
    qz::Variant value;
    if (ReadConverted(ctx, szColName, lRow, VT_DATE, &value) == S_FALSE) return S_FALSE;
    *pftValue = CQZDateTime(value.date).GetValue();
    return S_OK;
  });
}

HRESULT CoQZTelePrompter::GetColumnCount(LONG* plNumColumns) {
  return Method(u"GetColumnCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plNumColumns, u"plNumColumns");
    *plNumColumns = -1;
    if (!opened_) {
      qz::ErrorItem(ctx, qz::kMsgDataNotLoaded, E_FAIL, u"Data Not Loaded.  Call LoadDB First", qz::kCategoryDatabase)
          .Throw();
    }
    if (loaded_) *plNumColumns = static_cast<LONG>(columns_.size());
  });
}

HRESULT CoQZTelePrompter::GetRowCount(LONG* plNumRows) {
  return Method(u"GetRowCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plNumRows, u"plNumRows");
    *plNumRows = -1;
    if (!opened_) qz::ErrorItem(ctx, qz::kMsgDataNotLoaded, E_FAIL, u"Data Not Loaded.", qz::kCategoryDatabase).Throw();
    if (!loaded_) return;
    LONG upper = -1;
    HRESULT hr = RowsArray(&rows_) ? SafeArrayGetUBound(rows_.parray, 2, &upper) : E_UNEXPECTED;
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetUBound, hr, u"Safe Array Get UBound").Throw();
    *plNumRows = upper + 1;
  });
}

HRESULT CoQZTelePrompter::LoadDBWithConn(IUnknown* pADOConnection, LPCWSTR inSZSQLString) {
  return Method(u"LoadDBWithConn", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, inSZSQLString != nullptr, u"inSZSQLString");
    qz::CheckPointer(ctx, pADOConnection, u"pADOConnection");

    qz::ComPtr<_Connection> connection;
    HRESULT hr = pADOConnection->QueryInterface(&connection);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface for ADOConnection Object Failed")
          .Param(u"CLSID", CLSID_Connection)
          .Param(u"IID", IID__Connection)
          .Throw();
    }
    qz::CheckPointer(ctx, connection.Get(), u"pConnection");

    qz::ComPtr<_Recordset> current;
    qz::CreateInstanceOrRaise(ctx, CLSID_Recordset, &current,
                              u"CoCreateInstance for ADORecordset Object Failed");

    qz::Variant source(inSZSQLString);
    qz::Variant activeConnection(static_cast<IDispatch*>(connection.Get()));
    // From here the table holds no readable data until a non-empty result set has been read completely.
    opened_ = false;
    loaded_ = false;
    ClearData();

    AdoStep(current->Open(source, activeConnection, adOpenForwardOnly, adLockReadOnly, adCmdText), connection, ctx,
            u"QZTelePrompter::LoadDB: Opening ADORecordset");
    opened_ = true;
    activeConnection.Clear();

    LONG state = 0;
    AdoStep(current->get_State(&state), connection, ctx, u"Getting Next Recordset state");
    if (state != adStateOpen) return;  // the text returned no row set

    bool first = true;
    while (current) {
      VARIANT_BOOL bof = VARIANT_FALSE;
      VARIANT_BOOL eof = VARIANT_FALSE;
      AdoStep(current->get_BOF(&bof), connection, ctx, u"QZTelePrompter::Getting BOF");
      AdoStep(current->get_EOF(&eof), connection, ctx, u"QZTelePrompter::Getting EOF");
      const bool empty = bof != VARIANT_FALSE || eof != VARIANT_FALSE;

      if (!empty && first) {
        first = false;
        qz::ComPtr<Fields> fields;
        AdoStep(current->get_Fields(&fields), connection, ctx, u"Getting Fields Object from the Recordset");
        LONG count = 0;
        AdoStep(fields->get_Count(&count), connection, ctx, u"Getting Total Number of Fields in the Fields Object");
        std::map<std::u16string, LONG> columns;
        for (LONG i = 0; i < count; ++i) {
          qz::ComPtr<Field> field;
          AdoStep(fields->get_Item(qz::Variant(static_cast<int32_t>(i)), &field), connection, ctx,
                  u"Getting A Field Object");
          qz::Bstr name;
          AdoStep(field->get_Name(&name), connection, ctx, u"QZTelePrompter::LoadDB: Getting Field's Name");
          columns.emplace(Lowered(name.View()), i);  // the first of two equal names keeps it
        }
        fields = nullptr;
        qz::Variant rows;
        AdoStep(current->GetRows(adGetRowsRest, Missing(), Missing(), rows.Out()), connection, ctx,
                u"Getting Rows as Safe Array from First Recordset");
        columns_ = std::move(columns);
        rows_ = std::move(rows);
        loaded_ = true;
      } else if (!empty) {
        qz::Variant next;
        AdoStep(current->GetRows(adGetRowsRest, Missing(), Missing(), next.Out()), connection, ctx,
                u"Getting Rows as Safe Array from Next Recordset");
        // A set of another shape is dropped; only the log tells.
        HRESULT checked = ValidateNextRecordSet(&next);
        if (FAILED(checked)) {
          qz::LogIfFailed(checked, Self(), ctx,
                                  u"Validating Next Recordset to see if it is same as First Recordset");
        } else {
          HRESULT appended = AppendNextRecordSet(&next);
          if (FAILED(appended)) {
            qz::LogIfFailed(appended, Self(), ctx,
                                    u"Appending Next Recordset to the Rows Array from Previous Recordsets");
          }
        }
      }

      qz::ComPtr<_Recordset> following;
      qz::Variant affected;
      AdoStep(current->NextRecordset(&affected, &following), connection, ctx,
              u"QZTelePrompter::LoadDB: Getting Next Recordset from the Current Recordset");
      AdoStep(current->get_State(&state), connection, ctx, u"Getting Next Recordset state");
      if (state == adStateOpen) AdoStep(current->Close(), connection, ctx, u"Closing Recordset");
      current = std::move(following);
    }
  });
}

// ---- later result sets -------------------------------------------------------------------------------------

HRESULT CoQZTelePrompter::ValidateNextRecordSet(const VARIANT* next) {
  CQZMethodContext ctx(CLSID_QZTelePrompter, u"ValidateNextRecordSet");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, next, u"pRecordset");
    SAFEARRAY* mine = RowsArray(&rows_);
    SAFEARRAY* theirs = RowsArray(next);
    if (!mine || !theirs || SafeArrayGetDim(mine) != SafeArrayGetDim(theirs))
      qz::ErrorItem(ctx, qz::kMsgCompareSafeArrays, E_FAIL, u"Comparing SafeArrays").Throw();

    LONG lastMine = 0;
    LONG lastTheirs = 0;
    HRESULT hr = SafeArrayGetUBound(mine, 1, &lastMine);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(theirs, 1, &lastTheirs);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetUBound, hr, u"Safe Array Get UBound").Throw();
    if (lastMine != lastTheirs) qz::ErrorItem(ctx, qz::kMsgCompareRecordsets2, E_FAIL, u"Comparing Recordsets").Throw();

    for (LONG c = 0; c <= lastMine; ++c) {
      const LONG index[2] = {c, 0};
      qz::Variant a;
      qz::Variant b;
      hr = SafeArrayGetElement(mine, index, &a);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetElement, hr, u"Get Field 1").Throw();
      hr = SafeArrayGetElement(theirs, index, &b);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetElement, hr, u"Get Field 2").Throw();
      if (a.vt != VT_NULL && b.vt != VT_NULL && a.vt != b.vt)
        qz::ErrorItem(ctx, qz::kMsgCompareRecordsets, E_FAIL, u"Comparing Recordsets").Param(u"Column", c).Throw();
    }
  });
}

HRESULT CoQZTelePrompter::AppendNextRecordSet(const VARIANT* next) {
  CQZMethodContext ctx(CLSID_QZTelePrompter, u"AppendNextRecordSet");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, next, u"pRecordset");
    SAFEARRAY* mine = RowsArray(&rows_);
    SAFEARRAY* theirs = RowsArray(next);
    if (!mine || !theirs || SafeArrayGetDim(mine) != 2 || SafeArrayGetDim(theirs) != 2)
      qz::ErrorItem(ctx, qz::kMsgCompareSafeArrays, E_FAIL, u"Comparing SafeArrays").Throw();

    const DimensionBounds columns = ReadBounds(ctx, mine, 1);
    const DimensionBounds oldRows = ReadBounds(ctx, mine, 2);
    const DimensionBounds newRows = ReadBounds(ctx, theirs, 2);
    ReadBounds(ctx, theirs, 1);
    if (newRows.count <= 0) return;

    SAFEARRAYBOUND grown{static_cast<ULONG>(oldRows.count + newRows.count), oldRows.lower};
    HRESULT hr = SafeArrayRedim(mine, &grown);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayRedim, hr, u"Safe Array Redim").Throw();
    try {
      // Every column of the array is copied, also one whose name another column shares.
      for (LONG i = 0; i < newRows.count; ++i) {
        for (LONG c = 0; c < columns.count; ++c) {
          const LONG from[2] = {c, i};
          const LONG to[2] = {c, oldRows.count + i};
          qz::Variant value;
          hr = SafeArrayGetElement(theirs, from, &value);
          if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayGetElement, hr, u"Safe Array Get Element").Throw();
          hr = SafeArrayPutElement(mine, to, &value);
          if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSafeArrayPutElement, hr, u"Safe Array Put Element").Throw();
        }
      }
    } catch (...) {
      // The table keeps exactly the rows it had.
      SAFEARRAYBOUND previous{static_cast<ULONG>(oldRows.count), oldRows.lower};
      SafeArrayRedim(mine, &previous);
      throw;
    }
  });
}

// ---- IQZTelePrompterGroup ----------------------------------------------------------------------------------

HRESULT CoQZTelePrompter::AddToGroup(LONG lGroup) {
  return MethodOf<IQZTelePrompterGroup>(u"AddToGroup", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lGroup >= 0, u"lGroup");
    GroupRegistry& registry = Groups();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (group_ >= 0) qz::ErrorItem(ctx, qz::kMsgAlreadyAGroupMember, E_FAIL, u"Validate group membership.").Throw();
    GroupList& members = registry.groups[lGroup];
    members.emplace_back(Self());
    position_ = std::prev(members.end());
    group_ = lGroup;
  });
}

HRESULT CoQZTelePrompter::GetTelePrompter(LONG lIndex, REFIID riid, void** ppvObject) {
  return MethodOf<IQZTelePrompterGroup>(u"GetTelePrompter", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lIndex >= 0, u"lIndex");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    GroupRegistry& registry = Groups();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (group_ < 0) qz::ErrorItem(ctx, qz::kMsgNotAGroupMember, E_FAIL, u"Validate group membership.").Throw();
    if (max_elements_ >= 0 && lIndex >= max_elements_)
      qz::ErrorItem(ctx, qz::kMsgInvalidGroupIndex, E_FAIL, u"Validate index.").Throw();
    const GroupList& members = registry.groups[group_];
    auto member = GroupList::const_iterator(position_);
    for (LONG step = 0; step < lIndex; ++step) {
      if (++member == members.end()) qz::ErrorItem(ctx, qz::kMsgInvalidGroupIndex, E_FAIL, u"Validate index.").Throw();
    }
    HRESULT hr = (*member)->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) {
      *ppvObject = nullptr;
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return requested interface.").Param(u"IID", riid).Throw();
    }
  });
}

HRESULT CoQZTelePrompter::SetMaxElements(LONG lMaxElements) {
  return MethodOf<IQZTelePrompterGroup>(u"SetMaxElements", [&](const CQZMethodContext&) {
    max_elements_ = lMaxElements;
  });
}
