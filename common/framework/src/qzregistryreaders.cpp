// The registry readers; see framework/qzregistryreaders.h.
#include "framework/qzregistryreaders.h"

#include "framework/qzmethodframe.h"
#include "registry/headend.h"
#include "registry/regvalue.h"

namespace {

// A read the registry refused a registry command's value, as one item in the process's log.
void LogRefusedRead(const qz::RefusedRead& read) {
  CQZMethodContext ctx(u"Registry Read");
  qz::ErrorItem(ctx, qz::kMsgRegistryCommandValueRefused, E_ACCESSDENIED, u"Registry value set by a registry command",
                qz::kCategoryStatus)
      .Param(u"Key", read.key)
      .Param(u"Value", read.value)
      .Param(u"Reader", read.reader)
      .Log();
}

// Every process of components has its refused reads logged from the moment the framework is loaded.
[[maybe_unused]] const bool kRefusedReadsLogged = (qz::SetRefusedReadReporter(&LogRefusedRead), true);

// Raises "QueryValue" for a failed read with the registry's error.
void RaiseIfFailed(const CQZMethodContext& ctx, LONG error, LPCWSTR pwszKey, LPCWSTR pwszValue,
                   std::source_location loc = std::source_location::current()) {
  if (error == ERROR_SUCCESS) return;
  qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(static_cast<DWORD>(error)), u"QueryValue",
                qz::kCategoryError, loc)
      .Param(u"KEY", pwszKey)
      .Param(u"VALUE", pwszValue)
      .Throw();
}

}  // namespace

HRESULT QueryDWORDFromRegistry(REFCLSID caller, HKEY key, LPCWSTR pwszKey, LPCWSTR pwszValue, DWORD* pdwValue,
                               std::source_location loc) {
  CQZMethodContext ctx(caller, u"QueryDWORDFromRegistry");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszKey != nullptr, u"pwszKey");
    qz::CheckParameter(ctx, pwszValue != nullptr, u"pwszValue");
    qz::CheckPointer(ctx, pdwValue, u"pdwValue");
    DWORD value = 0;
    RaiseIfFailed(ctx, qz::RegReadDword(key, pwszValue, &value, loc), pwszKey, pwszValue);
    *pdwValue = value;
  });
}

HRESULT QueryStringFromRegistry(REFCLSID caller, HKEY key, LPCWSTR pwszKey, LPCWSTR pwszValue,
                                std::u16string* pstrValue, DWORD maxChars, std::source_location loc) {
  CQZMethodContext ctx(caller, u"QueryStringFromRegistry");
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszKey != nullptr, u"pwszKey");
    qz::CheckParameter(ctx, pwszValue != nullptr, u"pwszValue");
    qz::CheckPointer(ctx, pstrValue, u"pstrValue");
    std::u16string text;
    LONG error = qz::RegReadString(key, pwszValue, &text, nullptr, loc);
    if (error == ERROR_SUCCESS && text.size() > maxChars) error = ERROR_MORE_DATA;
    RaiseIfFailed(ctx, error, pwszKey, pwszValue);
    *pstrValue = std::move(text);
  });
  if (FAILED(hr) && pstrValue) pstrValue->clear();  // cannot fail, so the reader's error stays on the thread
  return hr;
}
