// The Errors collection and its Error objects.
#include "errors.h"

namespace qz::ado {

int64_t IndexPosition(const VARIANT& index) {
  Variant v;
  if (FAILED(VariantCopyInd(&v, &index))) return -1;
  if (v.vt == VT_BSTR || v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR) return -1;
  if (FAILED(v.ChangeType(VT_I8))) return -1;
  return v.llVal;
}

void CoErrors::Add(ErrorRecord record) {
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(std::move(record));
}

void CoErrors::ClearRecords() {
  std::lock_guard<std::mutex> g(lock_);
  records_.clear();
}

HRESULT CoErrors::get_Count(LONG* c) {
  return AdoCall(IID_Errors, u"ADODB.Errors", nullptr, [&] {
    CheckPointer(c);
    std::lock_guard<std::mutex> g(lock_);
    *c = static_cast<LONG>(records_.size());
  });
}

HRESULT CoErrors::get_Item(VARIANT Index, Error** ppvObject) {
  return AdoCall(IID_Errors, u"ADODB.Errors", nullptr, [&] {
    CheckPointer(ppvObject);
    *ppvObject = nullptr;
    const int64_t i = IndexPosition(Index);
    ErrorRecord record;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (i < 0 || i >= static_cast<int64_t>(records_.size())) ThrowItemNotFound();
      record = records_[static_cast<size_t>(i)];
    }
    ComPtr<CoError> error;
    if (FAILED(CoError::CreateObject(&error, std::move(record)))) throw std::bad_alloc();
    *ppvObject = error.Detach();
  });
}

HRESULT CoErrors::Clear() {
  ClearRecords();
  return S_OK;
}

namespace {
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT CoError::get_Number(LONG* pl) {
  if (!pl) return E_POINTER;
  *pl = record_.number;
  return S_OK;
}
HRESULT CoError::get_Source(BSTR* pbstr) { return CopyText(record_.source, pbstr); }
HRESULT CoError::get_Description(BSTR* pbstr) { return CopyText(record_.description, pbstr); }
HRESULT CoError::get_SQLState(BSTR* pbstr) { return CopyText(record_.sqlState, pbstr); }
HRESULT CoError::get_NativeError(LONG* pl) {
  if (!pl) return E_POINTER;
  *pl = record_.nativeError;
  return S_OK;
}

}  // namespace qz::ado
