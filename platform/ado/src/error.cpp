// The Error object.
#include "error.h"

namespace qz::ado {

namespace {
// Hands the caller a new BSTR to free. Empty text still yields a non-null, zero-length BSTR, so a
// null result here means that the allocation failed.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

// Reads record_ without a lock, since the record is const from construction on.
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
