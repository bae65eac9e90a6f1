// The Errors collection of a connection: the failures the database reported for the connection's latest
// operation (cleared when the next operation starts), each read through an Error object.
#pragma once

#include "adoframe.h"
#include "com/object.h"

#include <mutex>
#include <vector>

namespace qz::ado {

struct ErrorRecord {
  HRESULT number;
  std::u16string description;
  std::u16string sqlState;
  int32_t nativeError;
  std::u16string source;
};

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

// One reported failure (a copy: it stays as it was when the collection is cleared).
class CoError final : public ComClass<CoError, Error> {
 public:
  explicit CoError(ErrorRecord record) : record_(std::move(record)) {}

  HRESULT get_Number(LONG* pl) override;
  HRESULT get_Source(BSTR* pbstr) override;
  HRESULT get_Description(BSTR* pbstr) override;
  HRESULT get_SQLState(BSTR* pbstr) override;
  HRESULT get_NativeError(LONG* pl) override;

 private:
  const ErrorRecord record_;
};

// The position an ADO collection's Index VARIANT names (any integer type, or text convertible to one);
// -1 when it is not a position.
int64_t IndexPosition(const VARIANT& index);

}  // namespace qz::ado
