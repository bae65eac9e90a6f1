// The ADO Parameter: a name, a declared type, a direction, a size and a value. A command reads the input
// values when it runs and writes the output values and the return value back afterwards.
#pragma once

#include "ado/session.h"
#include "adoframe.h"
#include "com/classinfo.h"
#include "com/object.h"

#include <mutex>

namespace qz::ado {

class CoParameter final : public ComClass<CoParameter, _Parameter, ISupportErrorInfo, IQzAdoParameterImpl> {
 public:
  static constexpr ClassInfo kClassInfo{
      .clsid = CLSID_Parameter,
      .progid = u"ADODB.Parameter",
      .description = u"ADODB.Parameter",
      .threading_model = ThreadingModel::kBoth,
  };

  HRESULT get_Name(BSTR* pbstr) override;
  HRESULT put_Name(BSTR bstr) override;
  HRESULT get_Value(VARIANT* pvar) override;
  HRESULT put_Value(VARIANT val) override;
  HRESULT get_Type(DataTypeEnum* psDataType) override;
  HRESULT put_Type(DataTypeEnum sDataType) override;
  HRESULT get_Direction(ParameterDirectionEnum* plParmDirection) override;
  HRESULT put_Direction(ParameterDirectionEnum lParmDirection) override;
  HRESULT get_Size(LONG* pl) override;
  HRESULT put_Size(LONG l) override;
  HRESULT AppendChunk(VARIANT Val) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID__Parameter ? S_OK : S_FALSE; }
  CoParameter* ParameterImpl() override { return this; }

  // What a command passes for this parameter: its name, direction, declared type and size, and, unless
  // it only receives a value, its value as bound for the declared type (AdoMisuse when it does not convert).
  ProcArg TakeArg();
  void SetResult(const VARIANT& value);
  std::u16string name();

 private:
  template <class Body>
  HRESULT Call(Body&& body) {
    return AdoCall(IID__Parameter, u"ADODB.Parameter", nullptr, std::forward<Body>(body));
  }

  std::mutex lock_;
  std::u16string name_;                                 // guarded by lock_
  DataTypeEnum type_ = adEmpty;                         // guarded by lock_
  ParameterDirectionEnum direction_ = adParamInput;     // guarded by lock_
  LONG size_ = 0;                                       // guarded by lock_
  Variant value_;                                       // guarded by lock_
  bool chunked_ = false;                                // guarded by lock_: AppendChunk has replaced the value
};

}  // namespace qz::ado
