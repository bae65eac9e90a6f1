// Late binding by member name: the caller's half (the class's half is the table in com/dispatchmembers.h).
#include "com/dispatchmembers.h"

namespace qz {

HRESULT InvokeByName(IUnknown* object, std::u16string_view name, VARIANT* args, UINT count, VARIANT* result) {
  if (result) VariantInit(result);
  if (!object) return E_POINTER;
  ComPtr<IDispatchMembers> members;
  HRESULT hr = object->QueryInterface(&members);
  if (FAILED(hr)) return hr;
  const std::u16string text(name);
  DISPID id = DISPID_UNKNOWN;
  hr = members->GetIDsOfNames(text.c_str(), &id);
  if (FAILED(hr)) return hr;
  return members->Invoke(id, args, count, result);
}

}  // namespace qz
