// A recordset table double that answers every GetValue with one stored value (or one failure HRESULT), for
// fields whose values a SQL text cannot easily produce. It answers neither the group interface nor error info.
#pragma once

#include "com/object.h"
#include "com/variant.h"
#include "idl/qzcommon.h"

namespace qz::testing {

class ValueTable : public qz::ComClass<ValueTable, IQZTelePrompter> {
 public:
  explicit ValueTable(qz::Variant value, HRESULT result = S_OK) : value_(std::move(value)), result_(result) {}

  HRESULT GetValue(LPCWSTR, LONG, VARIANT* out) override {
    VariantClear(out);
    return FAILED(result_) ? result_ : VariantCopy(out, &value_);
  }
  HRESULT Create() override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }

 private:
  qz::Variant value_;
  HRESULT result_;
};

inline qz::ComPtr<IQZTelePrompter> NewValueTable(qz::Variant value, HRESULT result = S_OK) {
  qz::ComPtr<ValueTable> t;
  ValueTable::CreateObject(&t, std::move(value), result);
  return qz::ComPtr<IQZTelePrompter>(t.Get());
}

}  // namespace qz::testing
