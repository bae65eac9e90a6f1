// CoImagery; see coimagery.h.
#include "coimagery.h"

#include "blobmover.h"
#include "com/bstr.h"
#include "com/variant.h"

// Connects the component's two ways of being called to the blob mover's free functions. A direct
// call hands its BSTRs on as views and returns the function's HRESULT. A late-bound call first
// turns a name into an id with GetIDsOfNames, then Invoke converts the variants and calls the same
// two methods.
HRESULT CoImagery::ExtractDataToFile(BSTR dbWDriver, BSTR dbWServer, BSTR dbWUid, BSTR dbWPwd, BSTR szWSQLString,
                                     LONG iLogId) {
  return qz::quillon::ExtractDataToFile({qz::BstrView(dbWDriver), qz::BstrView(dbWServer), qz::BstrView(dbWUid),
                                     qz::BstrView(dbWPwd), qz::BstrView(szWSQLString), iLogId});
}

HRESULT CoImagery::PutFileIntoDB(BSTR dbWDriver, BSTR dbWServer, BSTR dbWUid, BSTR dbWPwd, BSTR szWSQLString,
                                 LONG iLogId) {
  return qz::quillon::PutFileIntoDB({qz::BstrView(dbWDriver), qz::BstrView(dbWServer), qz::BstrView(dbWUid),
                                 qz::BstrView(dbWPwd), qz::BstrView(szWSQLString), iLogId});
}

// Sets the id to DISPID_UNKNOWN before the name is looked at, so each failure after the pointer
// check leaves a defined value.
HRESULT CoImagery::GetIDsOfNames(LPCOLESTR name, DISPID* id) {
  if (!id) return E_POINTER;
  *id = DISPID_UNKNOWN;
  if (!name) return E_INVALIDARG;
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    if (qz::detail::SameMemberName(name, kMembers[i])) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT CoImagery::Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result) {
  if (result) VariantInit(result);
  if (id < 1 || static_cast<size_t>(id) > std::size(kMembers)) return DISP_E_MEMBERNOTFOUND;
  if (count != 6 || !args) return DISP_E_BADPARAMCOUNT;
  qz::Variant texts[5];
  for (int i = 0; i < 5; ++i) {
    // A VT_NULL text skips the conversion, and text() below then passes a null BSTR for it.
    if (args[i].vt != VT_NULL && FAILED(VariantChangeType(&texts[i], &args[i], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
  }
  qz::Variant log_id;
  if (FAILED(VariantChangeType(&log_id, &args[5], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
  auto text = [&](int i) { return texts[i].vt == VT_BSTR ? texts[i].bstrVal : nullptr; };
  const HRESULT hr = id == 1 ? ExtractDataToFile(text(0), text(1), text(2), text(3), text(4), log_id.lVal)
                             : PutFileIntoDB(text(0), text(1), text(2), text(3), text(4), log_id.lVal);
  // The HRESULT goes out twice, as the call's value and as its status.
  if (result) {
    result->vt = VT_I4;
    result->lVal = hr;
  }
  return hr;
}
