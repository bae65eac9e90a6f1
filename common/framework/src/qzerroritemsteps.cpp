/*
 * Turns an error item into one readable line: the descriptions of its contexts joined by arrows,
 * the parameters after the first of them, and a hint when a class is not registered. The second
 * function does this for the thread's pending error, which it puts back so that looking does not
 * consume it.
 */
#include "framework/qzerroritemsteps.h"

#include "base/hresult.h"
#include "com/bstr.h"
#include "com/errorinfo.h"

std::u16string ErrorItemSteps(IQZErrorInfo* item) {
  if (!item) return {};
  std::u16string steps;
  // The bound ends the walk even if GetContext keeps answering S_OK.
  for (LONG i = 0; i < 64; ++i) {
    CLSID clsid{};
    IID iid{};
    qz::Bstr function, file, description;
    LONG line = 0;
    if (item->GetContext(i, &clsid, &iid, function.GetAddress(), file.GetAddress(), &line, description.GetAddress()) !=
        S_OK) {
      break;
    }
    if (description.Empty()) continue;
    if (!steps.empty()) steps += u" <- ";
    steps += description.ToU16();
    // Parameters belong to the whole item, so they are written once, after context 0.
    if (i != 0) continue;
    std::u16string params;
    for (LONG p = 0; p < 64; ++p) {
      qz::Bstr name, value;
      if (item->GetParam(p, name.GetAddress(), value.GetAddress()) != S_OK) break;
      if (!params.empty()) params += u", ";
      params += name.ToU16() + u"=" + value.ToU16();
    }
    if (!params.empty()) steps += u" (" + params + u")";
  }
  HRESULT hr = S_OK;
  if (SUCCEEDED(item->GetHResult(&hr)) && hr == REGDB_E_CLASSNOTREG) {
    std::u16string clsid;
    for (LONG p = 0; p < 64; ++p) {
      qz::Bstr name, value;
      if (item->GetParam(p, name.GetAddress(), value.GetAddress()) != S_OK) break;
      if (name.ToU16() == u"CLSID") clsid = value.ToU16();
    }
    steps += u": class " + (clsid.empty() ? std::u16string() : clsid + u" ") +
             u"not registered: register its library with qzregsvr";
  }
  return steps;
}

std::u16string PendingErrorItemSteps() {
  qz::ComPtr<IErrorInfo> pending;
  if (GetErrorInfo(0, &pending) != S_OK || !pending) return {};
  SetErrorInfo(0, pending.Get());  // put back
  qz::ComPtr<IQZErrorInfo> item;
  pending->QueryInterface(&item);
  return item ? ErrorItemSteps(item.Get()) : std::u16string();
}
