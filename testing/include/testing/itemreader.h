// Reads an error-info item back through its interfaces, so tests compare plain values.
#pragma once

#include "base/utf.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "idl/qzcommon.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::testing {

struct ContextRecord {
  CLSID clsid{};
  IID iid{};
  std::u16string function, file, description;
  LONG line = 0;
};

struct ItemRecord {
  FILETIME time{};
  LONG category = 0;
  DWORD code = 0;
  HRESULT hr = 0;
  std::vector<ContextRecord> contexts;
  std::vector<std::pair<std::u16string, std::u16string>> params;

  // The value of the first parameter called name, or "<missing>".
  std::u16string Param(std::u16string_view name) const {
    for (const auto& [n, v] : params)
      if (n == name) return v;
    return u"<missing>";
  }
};

inline ItemRecord ReadItem(IQZErrorInfo* item) {
  ItemRecord r;
  LONG code = 0;
  EXPECT_EQ(S_OK, item->GetInfo(&r.time, &r.category, &code, &r.hr));
  r.code = static_cast<DWORD>(code);
  for (LONG i = 0;; ++i) {
    ContextRecord c;
    qz::Bstr function, file, description;
    HRESULT hr = item->GetContext(i, &c.clsid, &c.iid, &function, &file, &c.line, &description);
    if (hr != S_OK) break;
    c.function = function.ToU16();
    c.file = file.ToU16();
    c.description = description.ToU16();
    r.contexts.push_back(c);
  }
  for (LONG i = 0;; ++i) {
    qz::Bstr name, value;
    if (item->GetParam(i, &name, &value) != S_OK) break;
    r.params.emplace_back(name.ToU16(), value.ToU16());
  }
  return r;
}

// The thread's pending error info as an item record; fails the test when there is none or it is foreign.
inline ItemRecord TakeThreadItem() {
  qz::ComPtr<IErrorInfo> pending;
  EXPECT_EQ(S_OK, GetErrorInfo(0, &pending)) << "no error info on the thread";
  if (!pending) return {};
  qz::ComPtr<IQZErrorInfo> item = pending.As<IQZErrorInfo>();
  EXPECT_TRUE(item) << "the thread's error info is not an item";
  return item ? ReadItem(item) : ItemRecord{};
}

// The thread's error item after a failed call, taken; an empty record (code 0, no contexts) when the call left
// none or a foreign error info.
inline ItemRecord ThreadFailure() {
  qz::ComPtr<IErrorInfo> pending;
  GetErrorInfo(0, &pending);
  qz::ComPtr<IQZErrorInfo> item = pending.As<IQZErrorInfo>();
  return item ? ReadItem(item) : ItemRecord{};
}

inline bool ThreadHasErrorInfo() {
  qz::ComPtr<IErrorInfo> pending;
  bool has = GetErrorInfo(0, &pending) == S_OK;
  if (pending) SetErrorInfo(0, pending);  // put it back
  return has;
}

// True when one of the item's contexts has the description (a step the failing call went through).
inline bool HasStep(const ItemRecord& r, std::u16string_view step) {
  for (const auto& c : r.contexts)
    if (c.description == step) return true;
  return false;
}

// The descriptions of the item's contexts, origin first.
inline std::vector<std::u16string> Steps(const ItemRecord& item) {
  std::vector<std::u16string> steps;
  for (const auto& c : item.contexts) steps.push_back(c.description);
  return steps;
}

// An item on one line for a failure message: its code, its contexts' descriptions (origin first) and its
// parameters.
inline std::string Describe(const ItemRecord& item) {
  std::string s = "code " + std::to_string(item.code);
  for (const auto& c : item.contexts) s += " / " + qz::ToUtf8(c.function) + ": " + qz::ToUtf8(c.description);
  for (const auto& [n, v] : item.params) s += " " + qz::ToUtf8(n) + "=" + qz::ToUtf8(v);
  return s;
}

}  // namespace qz::testing
