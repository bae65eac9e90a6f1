// The Errors collection of a connection: the failures the database reported for the connection's latest
// operation (cleared when the next operation starts), each read through an Error object.
#pragma once

#include "adoframe.h"
#include "com/object.h"
#include "error.h"

#include <mutex>
#include <vector>

namespace qz::ado {

class CoErrors final : public ComClass<CoErrors, Errors, ISupportErrorInfo> {
 public:
  void Add(ErrorRecord record);
  void ClearRecords();

  HRESULT get_Count(LONG* c) override;
  HRESULT get_Item(VARIANT Index, Error** ppvObject) override;
  HRESULT Clear() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Errors ? S_OK : S_FALSE; }

 private:
  std::mutex lock_;
  std::vector<ErrorRecord> records_;  // guarded by lock_
};

}  // namespace qz::ado
