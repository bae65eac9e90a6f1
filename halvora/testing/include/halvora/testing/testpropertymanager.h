// A test double of the property manager (IQZPropertyManager): string values by keyword, as the test sets them.
// A found keyword gives S_OK and a new BSTR; an absent one S_FALSE with the output left as it was.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "idl/qzcommon.h"

#include <cstdint>
#include <map>
#include <string>

namespace qz::testing {

class TestPropertyManager : public qz::ComClass<TestPropertyManager, IQZPropertyManager> {
 public:
  TestPropertyManager();
  ~TestPropertyManager() override;

  HRESULT GetStringValue(LPCWSTR lpstrAttributeName, BSTR* bstrValue) override {
    if (!lpstrAttributeName || !bstrValue) return E_POINTER;
    auto it = values_.find(lpstrAttributeName);
    if (it == values_.end()) return S_FALSE;
    *bstrValue = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
    return *bstrValue ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetLongValue(LPCWSTR lpstrAttributeName, LONG* lValue) override {
    if (!lpstrAttributeName || !lValue) return E_POINTER;
    auto it = values_.find(lpstrAttributeName);
    if (it == values_.end()) return S_FALSE;
    const std::u16string& text = it->second;
    size_t i = text.find_first_not_of(u" \t");
    bool negative = false;
    if (i != std::u16string::npos && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i != std::u16string::npos && i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
      value = value * 10 + (text[i] - u'0');
    *lValue = static_cast<LONG>(negative ? -value : value);
    return S_OK;
  }

  void Set(const std::u16string& name, const std::u16string& value) { values_[name] = value; }

 private:
  std::map<std::u16string, std::u16string> values_;
};

}  // namespace qz::testing
