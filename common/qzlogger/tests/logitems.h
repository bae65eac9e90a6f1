// Log items for the logger's tests: real error-info items built field by field, and an item whose reads
// fail, so sinks and filters see what they see in service.
#pragma once

#include "com/object.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

struct ItemContext {
  std::u16string file;
  LONG line = 0;
  std::u16string function = u"Method";
  std::u16string description = u"Step";
  CLSID clsid{};
};

struct ItemFields {
  DWORD code = 0xC000100D;
  LONG category = 1;
  std::vector<std::pair<std::u16string, std::u16string>> params;
  std::vector<ItemContext> contexts;
  HRESULT hr = E_FAIL;
};

// A new item stamped with the time source's current time.
inline qz::ComPtr<IQZLogItem> MakeItem(const ItemFields& fields) {
  qz::ComPtr<IQZErrorInfo> item;
  EXPECT_EQ(S_OK, CreateQZErrorInfo(&item));
  item->SetInfo(fields.category, static_cast<LONG>(fields.code), fields.hr);
  for (const auto& [name, value] : fields.params) item->AddParam(name.c_str(), value.c_str());
  for (const auto& c : fields.contexts) {
    item->AddContext(&c.clsid, &IID_IUnknown, c.function.c_str(), c.file.c_str(), c.line, c.description.c_str());
  }
  return item.As<IQZLogItem>();
}

inline qz::ComPtr<IQZLogItem> MakeItem(DWORD code, LONG category = 1,
                                       std::vector<std::pair<std::u16string, std::u16string>> params = {}) {
  return MakeItem(ItemFields{.code = code, .category = category, .params = std::move(params)});
}

// An item whose every read fails with the given HRESULT.
class FailingItem : public qz::ComClass<FailingItem, IQZLogItem> {
 public:
  explicit FailingItem(HRESULT hr = E_OUTOFMEMORY) : hr_(hr) {}
  HRESULT GetInfo(FILETIME*, LONG*, LONG*, HRESULT*) override { return hr_; }
  HRESULT GetParam(LONG, BSTR*, BSTR*) override { return hr_; }
  HRESULT GetContext(LONG, CLSID*, IID*, BSTR*, BSTR*, LONG*, BSTR*) override { return hr_; }
  HRESULT GetFileVersion(WORD*, WORD*, WORD*, WORD*) override { return hr_; }
  HRESULT GetProductVersion(WORD*, WORD*, WORD*, WORD*) override { return hr_; }

 private:
  HRESULT hr_;
};

inline qz::ComPtr<IQZLogItem> MakeFailingItem(HRESULT hr = E_OUTOFMEMORY) {
  qz::ComPtr<FailingItem> item;
  EXPECT_EQ(S_OK, FailingItem::CreateObject(&item, hr));
  return qz::ComPtr<IQZLogItem>(item.Get());
}

// Raises an item of the code and category with one parameter P from a method of origin ("Road") and logs it.
inline void RaiseItem(const CLSID& origin, DWORD code, LONG category, const char16_t* value) {
  CQZMethodContext ctx(origin, u"Road");
  qz::ErrorItem(ctx, code, E_FAIL, u"Step", category).Param(u"P", value).Log();
}

}  // namespace qz::testing
