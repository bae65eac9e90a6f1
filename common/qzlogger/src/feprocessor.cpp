// FeProcessor: evaluating a compiled filter expression against a log item; see feprocessor.h.
#include "feprocessor.h"

#include "com/bstr.h"
#include "framework/qzexceptions.h"

namespace {

// The event-log type numbers, from the severity bits of a message code: error, warning, information.
LONG TypeOfCode(DWORD code) {
  if ((code & 0xC0000000u) == 0xC0000000u) return 1;
  if (code & 0x80000000u) return 2;
  return 4;
}

}  // namespace

qz::Variant FeProcessor::Pop() {
  qz::Variant top = std::move(stack_.back());
  stack_.pop_back();
  return top;
}

qz::Bstr FeProcessor::ParamValue(LONG index) const {
  qz::Bstr name, value;
  if (item_) item_->GetParam(index, &name, &value);  // no parameter there: the value stays empty
  return value;
}

bool FeProcessor::Evaluate(IQZLogItem* item) {
  if (!item) throw qz::ComError(E_INVALIDARG);
  item_ = item;
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT hr = S_OK;
  HRESULT got = item->GetInfo(&time, &category, &code, &hr);
  if (FAILED(got)) throw qz::ComError(got);
  category_ = category;
  code_ = code;
  type_ = TypeOfCode(static_cast<DWORD>(code));

  stack_.clear();
  if (program_) {
    for (const auto& instruction : program_->Instructions()) instruction->Execute(*this);
  }
  const bool result = !stack_.empty() && stack_.back().vt == VT_BOOL && stack_.back().boolVal != VARIANT_FALSE;
  item_ = nullptr;
  return result;
}
