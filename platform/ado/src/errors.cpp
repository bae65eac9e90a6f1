// The Errors collection.
#include "errors.h"

namespace qz::ado {

void CoErrors::Add(ErrorRecord record) {
  // Held for the append because the vector may reallocate while another thread counts or copies a
  // record.
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(std::move(record));
}

void CoErrors::ClearRecords() {
  std::lock_guard<std::mutex> g(lock_);
  records_.clear();
}

HRESULT CoErrors::get_Count(LONG* c) {
  return AdoCall(IID_Errors, u"ADODB.Errors", nullptr, [&] {
    CheckPointer(c);
    std::lock_guard<std::mutex> g(lock_);
    *c = static_cast<LONG>(records_.size());
  });
}

// Copies the record while holding lock_ and builds the Error object after releasing it, so the
// object shares nothing with records_ and a later clear leaves it intact.
HRESULT CoErrors::get_Item(VARIANT Index, Error** ppvObject) {
  return AdoCall(IID_Errors, u"ADODB.Errors", nullptr, [&] {
    CheckPointer(ppvObject);
    *ppvObject = nullptr;
    const int64_t i = IndexPosition(Index);
    ErrorRecord record;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Positions start at 0. The negative test must come before the cast to size_t, which would
      // turn -1 into a huge index.
      if (i < 0 || i >= static_cast<int64_t>(records_.size())) ThrowItemNotFound();
      record = records_[static_cast<size_t>(i)];
    }
    ComPtr<CoError> error;
    if (FAILED(CoError::CreateObject(&error, std::move(record)))) throw std::bad_alloc();
    *ppvObject = error.Detach();
  });
}

HRESULT CoErrors::Clear() {
  ClearRecords();
  return S_OK;
}

}  // namespace qz::ado
