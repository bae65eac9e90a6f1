// One failure the database reported, as an ADO Error object: a copy, so it stays as it was when the
// connection's Errors collection is cleared.
#pragma once

#include "adoframe.h"
#include "com/object.h"

#include <string>

namespace qz::ado {

struct ErrorRecord {
  HRESULT number;
  std::u16string description;
  std::u16string sqlState;
  int32_t nativeError;
  std::u16string source;
};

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

}  // namespace qz::ado
