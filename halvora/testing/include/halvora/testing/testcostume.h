// A test double of a storyboard costume (IQZCostume2): the actor's own attribute map and its style's map, as
// the test fills them. A found attribute replaces the caller's BSTR with a new copy (S_OK); an absent one gives
// E_FAIL and leaves it; a null argument gives E_INVALIDARG.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "idl/halvora.h"

#include <map>
#include <string>

namespace qz::testing {

class TestCostume : public qz::ComClass<TestCostume, IQZCostume2> {
 public:
  TestCostume();
  explicit TestCostume(std::map<std::u16string, std::u16string> attributes);
  ~TestCostume() override;

  HRESULT GetAttribute(LPWSTR inszAttributeName, BSTR* outbstrValue) override {
    return Find(attributes_, inszAttributeName, outbstrValue);
  }
  HRESULT GetStyleAttribute(LPWSTR inszAttributeName, BSTR* outbstrValue) override {
    return Find(style_, inszAttributeName, outbstrValue);
  }

  void Set(const std::u16string& name, const std::u16string& value) { attributes_[name] = value; }
  void SetStyle(const std::u16string& name, const std::u16string& value) { style_[name] = value; }

 private:
  static HRESULT Find(const std::map<std::u16string, std::u16string>& map, LPWSTR name, BSTR* value) {
    if (!name || !value) return E_INVALIDARG;
    auto it = map.find(name);
    if (it == map.end()) return E_FAIL;
    qz::Bstr copy(it->second.data(), static_cast<UINT>(it->second.size()));
    if (copy.IsNull()) return E_OUTOFMEMORY;
    qz::ReplaceBstr(value, std::move(copy));
    return S_OK;
  }

  std::map<std::u16string, std::u16string> attributes_;
  std::map<std::u16string, std::u16string> style_;
};

}  // namespace qz::testing
