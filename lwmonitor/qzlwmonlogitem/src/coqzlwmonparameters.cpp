// CoQZLWMonParameters: the parameter list of a live-monitor record. See coqzlwmonparameters.h.
#include "coqzlwmonparameters.h"

#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"

// Hands out parameters by zero-based position and appends new ones that COM activation creates.
// get_Item gives the caller a reference of its own, so a parameter outlives the list if need be;
// an index out of range leaves a null result.
HRESULT CoQZLWMonParameters::get_Item(LONG index, IQZLWMonParameter** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return DISP_E_BADINDEX;
  *pVal = items_[static_cast<size_t>(index)].Get();
  (*pVal)->AddRef();
  return S_OK;
}

HRESULT CoQZLWMonParameters::get_Count(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<LONG>(items_.size());
  return S_OK;
}

HRESULT CoQZLWMonParameters::AddParameter(BSTR bstrName, VARIANT varValue) {
  return Method(u"AddParameter", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZLWMonParameter> parameter;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZLWMonParameter, &parameter, u"CoCreate CLSID_QZParameter Object",
                              CLSCTX_SERVER);
    // Both setters return S_OK even for a null name, which leaves the name empty, and for a failed
    // copy, which is stored as VT_ERROR.
    parameter->put_Name(bstrName);
    parameter->put_Value(varValue);
    items_.push_back(std::move(parameter));
  });
}
