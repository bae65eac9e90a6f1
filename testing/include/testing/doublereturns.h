// What the test doubles' methods share: an out-parameter answered, an error description left on the thread (and
// read back), and the numbers of a recorded call as text.
#pragma once

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/unknown.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace qz::testing {

// *out = value and S_OK; E_POINTER for a null out.
template <class T>
HRESULT Give(T* out, const std::type_identity_t<T>& value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Leaves an error info with the text on the thread, as the components' own failures do.
inline void SetDescription(const char16_t* text) {
  qz::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.ReleaseAndGetAddressOf()))) return;
  create->SetDescription(const_cast<LPOLESTR>(text));
  qz::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.ReleaseAndGetVoidAddress()))) SetErrorInfo(0, info.Get());
}

// The description of the error info on the thread, taken ("" when there is none): what a failed call of a class
// that leaves plain error info (a data source, a provider) says.
inline std::u16string LastErrorDescription() {
  qz::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK) return u"";
  qz::Bstr d;
  info->GetDescription(&d);
  return d.ToU16();
}

// The numbers separated by single spaces ("10 20 30").
inline std::string Ints(std::initializer_list<LONG> values) {
  std::string s;
  for (LONG v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s;
}

// Eight upper-case hexadecimal digits.
inline std::string Hex(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

}  // namespace qz::testing
