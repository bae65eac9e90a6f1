// The Parameters collection of a command, in the order they were appended.
#pragma once

#include "adoframe.h"
#include "com/object.h"
#include "parameter.h"

#include <mutex>
#include <vector>

namespace qz::ado {

class CoParameters final : public ComClass<CoParameters, Parameters, ISupportErrorInfo> {
 public:
  HRESULT get_Count(LONG* c) override;
  HRESULT get_Item(VARIANT Index, _Parameter** ppvObject) override;
  HRESULT Append(IDispatch* Object) override;
  HRESULT Delete(VARIANT Index) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Parameters ? S_OK : S_FALSE; }

  // Each parameter's argument for a run (CoParameter::TakeArg), in order, appended to `args` (a command runs
  // over this snapshot of the collection); the parameters that receive a value back (every direction but
  // input) go to `receivers` with their argument's index.
  void TakeArgs(std::vector<ProcArg>& args, std::vector<std::pair<size_t, ComPtr<CoParameter>>>& receivers);

 private:
  template <class Body>
  HRESULT Call(Body&& body) {
    return AdoCall(IID_Parameters, u"ADODB.Parameters", nullptr, std::forward<Body>(body));
  }
  size_t Find(const VARIANT& index);  // lock_ held; size() when not found

  std::mutex lock_;
  std::vector<ComPtr<CoParameter>> items_;  // guarded by lock_
};

}  // namespace qz::ado
