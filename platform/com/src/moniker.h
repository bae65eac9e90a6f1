// The common part of this layer's monikers: a moniker is a kind (MKSYS_*) and a display text; two monikers
// are equal when they are of one kind and their texts are equal ignoring case (with the case rules of
// com/wstring.h). They are not persisted.
#pragma once

#include "com/object.h"
#include "com/rot.h"
#include "com/taskmem.h"
#include "com/wstring.h"

#include <cstring>
#include <string>

namespace qz::detail {

// The text with every unit folded as the layer's case-insensitive comparisons fold it.
inline std::u16string Folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = ToLowerChar(c);
  return out;
}

// A moniker of kind kMksys and class kClsid over a display text fixed at creation.
template <class Derived, DWORD kMksys, const CLSID& kClsid>
class SimpleMoniker : public ComClass<Derived, IMoniker> {
 public:
  explicit SimpleMoniker(std::u16string text) : text_(std::move(text)), folded_(Folded(text_)) {}

  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = kClsid;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    DWORD kind = MKSYS_NONE;
    if (FAILED(other->IsSystemMoniker(&kind)) || kind != kMksys) return S_FALSE;
    LPOLESTR text = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &text)) || !text) return S_FALSE;
    bool equal = Folded(text) == folded_;
    CoTaskMemFree(text);
    return equal ? S_OK : S_FALSE;
  }
  HRESULT Hash(DWORD* pdwHash) override {
    if (!pdwHash) return E_POINTER;
    DWORD h = 2166136261u;  // FNV-1a over the folded text
    for (char16_t c : folded_) h = (h ^ c) * 16777619u;
    *pdwHash = h;
    return S_OK;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = nullptr;
    if (pmkToLeft) return E_INVALIDARG;
    size_t bytes = (text_.size() + 1) * sizeof(OLECHAR);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, text_.c_str(), bytes);
    *ppszDisplayName = out;
    return S_OK;
  }
  HRESULT IsSystemMoniker(DWORD* pdwMksys) override {
    if (!pdwMksys) return E_POINTER;
    *pdwMksys = kMksys;
    return S_OK;
  }

 private:
  const std::u16string text_;
  const std::u16string folded_;  // text_ with case folded, for IsEqual and Hash
};

}  // namespace qz::detail
