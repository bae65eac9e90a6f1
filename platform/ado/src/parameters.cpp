// The Parameters collection.
#include "parameters.h"

#include "base/asciicase.h"
#include "tsqllexer.h"

namespace qz::ado {

size_t CoParameters::Find(const VARIANT& index) {
  Variant v;
  if (FAILED(VariantCopyInd(&v, &index))) return items_.size();
  if (v.vt == VT_BSTR) {
    const std::u16string_view name = BstrView(v.bstrVal);
    for (size_t i = 0; i < items_.size(); ++i)
      if (qz::EqualsIgnoringAsciiCase(items_[i]->name(), name)) return i;
    return items_.size();
  }
  const int64_t i = IndexPosition(v);
  return i >= 0 && i < static_cast<int64_t>(items_.size()) ? static_cast<size_t>(i) : items_.size();
}

HRESULT CoParameters::get_Count(LONG* c) {
  return Call([&] {
    CheckPointer(c);
    std::lock_guard<std::mutex> g(lock_);
    *c = static_cast<LONG>(items_.size());
  });
}

HRESULT CoParameters::get_Item(VARIANT Index, _Parameter** ppvObject) {
  return Call([&] {
    CheckPointer(ppvObject);
    *ppvObject = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    const size_t i = Find(Index);
    if (i == items_.size()) ThrowItemNotFound();
    _Parameter* p = items_[i].Get();
    p->AddRef();
    *ppvObject = p;
  });
}

HRESULT CoParameters::Append(IDispatch* Object) {
  return Call([&] {
    if (!Object) ThrowMisuse(adErrObjectNotSet, u"Object or provider is not capable of performing requested operation.");
    ComPtr<IQzAdoParameterImpl> impl;
    if (FAILED(Object->QueryInterface(&impl)) || !impl)
      ThrowMisuse(adErrInvalidArgument, u"Only Parameter objects can be appended to the Parameters collection.");
    ComPtr<CoParameter> parameter(impl->ParameterImpl());
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& existing : items_)
      if (existing.Get() == parameter.Get())
        ThrowMisuse(adErrObjectInCollection, u"Object is already in collection. Cannot append.");
    items_.push_back(std::move(parameter));
  });
}

HRESULT CoParameters::Delete(VARIANT Index) {
  return Call([&] {
    std::lock_guard<std::mutex> g(lock_);
    const size_t i = Find(Index);
    if (i == items_.size()) ThrowItemNotFound();
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
  });
}

void CoParameters::TakeArgs(std::vector<ProcArg>& args,
                            std::vector<std::pair<size_t, ComPtr<CoParameter>>>& receivers) {
  std::lock_guard<std::mutex> g(lock_);
  args.reserve(args.size() + items_.size());
  for (const auto& p : items_) {
    args.push_back(p->TakeArg());
    if (args.back().direction != adParamInput) receivers.emplace_back(args.size() - 1, p);
  }
}

}  // namespace qz::ado
