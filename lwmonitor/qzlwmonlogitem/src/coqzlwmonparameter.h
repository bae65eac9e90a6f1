// CoQZLWMonParameter (QZLWMonitor.Parameter): one name and value of a live-monitor record. The accessors take
// no lock: a parameter belongs to one record, which one thread uses at a time.
#pragma once

#include "com/bstr.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "com/variant.h"
#include "framework/qzclasspolicies.h"
#include "idl/lwmonitor.h"

class CoQZLWMonParameter : public qz::ComClass<CoQZLWMonParameter, IQZLWMonParameter,
                                               qz::SupportsErrorInfo<IQZLWMonParameter>, qz::FreeThreadedMarshaler> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLWMonParameter,
      .progid = u"QZLWMonitor.Parameter.1",
      .version_independent_progid = u"QZLWMonitor.Parameter",
      .description = u"QZLWMonitor Parameter Class",
      .threading_model = qz::ThreadingModel::kBoth,
      .typelib = LIBID_QZLWMonitorLibrary,
  };

  HRESULT get_Name(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = name_.empty() ? nullptr : qz::Bstr(name_).Detach();
    return S_OK;
  }
  HRESULT put_Name(BSTR newVal) override {
    if (newVal) name_ = newVal;
    return S_OK;
  }
  HRESULT get_Value(VARIANT* pVal) override {
    if (!pVal) return E_POINTER;
    return VariantCopy(pVal, &value_);
  }
  HRESULT put_Value(VARIANT newVal) override {
    HRESULT hr = VariantCopy(&value_, &newVal);
    if (FAILED(hr)) {
      VariantClear(&value_);
      value_.vt = VT_ERROR;
      value_.scode = hr;
    }
    return S_OK;
  }

 private:
  std::u16string name_;
  qz::Variant value_;
};
