// CoQZLWMonParameters (QZLWMonitor.Parameters): the ordered parameters of a live-monitor record. It holds one
// reference to each parameter, keeps them in the order they were added and never removes one. No lock: the
// collection belongs to one record, which one thread uses at a time.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/lwmonitor.h"

#include <vector>

class CoQZLWMonParameters : public qz::ComClass<CoQZLWMonParameters, IQZLWMonParameters,
                                                qz::SupportsErrorInfo<IQZLWMonParameters>, qz::FreeThreadedMarshaler>,
                            public qz::ClassMethods<CoQZLWMonParameters, IQZLWMonParameters> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLWMonParameters,
      .progid = u"QZLWMonitor.Parameters.1",
      .version_independent_progid = u"QZLWMonitor.Parameters",
      .description = u"QZLWMonitor Parameters Class",
      .threading_model = qz::ThreadingModel::kBoth,
      .typelib = LIBID_QZLWMonitorLibrary,
  };

  HRESULT get__NewEnum(IUnknown** ppUnk) override { return ppUnk ? E_NOTIMPL : E_POINTER; }
  HRESULT get_Item(LONG index, IQZLWMonParameter** pVal) override;
  HRESULT get_Count(LONG* pVal) override;
  HRESULT AddParameter(BSTR bstrName, VARIANT varValue) override;

 private:
  std::vector<qz::ComPtr<IQZLWMonParameter>> items_;
};
