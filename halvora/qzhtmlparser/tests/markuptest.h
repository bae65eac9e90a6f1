// Helpers shared by the markup element tests: creating an element the way the parser does (in process, by
// CLSID, from the QZHTMLParser library the tests link) and taking apart the error item a failing call left on
// the thread.
#pragma once

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzmessagecodes.h"
#include "idl/halvora.h"
#include "idl/qzcommon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace markuptest {

template <class I>
qz::ComPtr<I> Create(REFCLSID clsid) {
  qz::ComPtr<I> made;
  HRESULT hr = qz::CreateInstance(clsid, &made, CLSCTX_INPROC_SERVER);
  EXPECT_EQ(S_OK, hr);
  return made;
}

struct Context {
  CLSID clsid{};
  IID iid{};
  std::u16string method;
  std::u16string description;
};

// What a failing call left on the thread: the item's scalars, its PARAM parameter and its contexts (the
// first one's parts also directly).
struct Item {
  HRESULT hr = S_OK;
  LONG category = -1;
  LONG code = 0;
  std::optional<std::u16string> param;  // the value of PARAM, when the item has one
  CLSID clsid{};
  IID iid{};
  std::u16string method;
  std::u16string description;
  LONG contexts = 0;
  std::vector<Context> chain;
};

// Takes the thread's pending error item; fails the test when none is pending or it is not an error-info item.
inline Item TakeItem() {
  Item seen;
  qz::ComPtr<IErrorInfo> pending;
  if (GetErrorInfo(0, &pending) != S_OK || !pending) {
    ADD_FAILURE() << "no error info on the thread";
    return seen;
  }
  qz::ComPtr<IQZErrorInfo> item = pending.As<IQZErrorInfo>();
  if (!item) {
    ADD_FAILURE() << "the error info is not an error item";
    return seen;
  }
  FILETIME time{};
  item->GetInfo(&time, &seen.category, &seen.code, &seen.hr);
  for (LONG i = 0;; ++i) {
    qz::Bstr name, value;
    if (item->GetParam(i, &name, &value) != S_OK) break;
    if (name == u"PARAM") seen.param = value.ToU16();
  }
  for (;; ++seen.contexts) {
    CLSID clsid{};
    IID iid{};
    qz::Bstr method, file, description;
    LONG line = 0;
    if (item->GetContext(seen.contexts, &clsid, &iid, &method, &file, &line, &description) != S_OK) break;
    seen.chain.push_back({clsid, iid, method.ToU16(), description.ToU16()});
  }
  if (!seen.chain.empty()) {
    seen.clsid = seen.chain[0].clsid;
    seen.iid = seen.chain[0].iid;
    seen.method = seen.chain[0].method;
    seen.description = seen.chain[0].description;
  }
  return seen;
}

// Checks that a call failed with the "Checking Pointer" item naming param, and returns the item.
inline Item ExpectCheckingPointer(HRESULT hr, const char16_t* param) {
  EXPECT_EQ(E_POINTER, hr);
  Item item = TakeItem();
  EXPECT_EQ(E_POINTER, item.hr);
  EXPECT_EQ(qz::kCategoryError, item.category);
  EXPECT_EQ(static_cast<LONG>(qz::kMsgCheckingPointer), item.code);
  EXPECT_EQ(u"Checking Pointer", item.description);
  EXPECT_EQ(std::optional<std::u16string>(param), item.param);
  return item;
}

// The text of a BSTR getter's result, or nullopt for a null BSTR. Frees the string.
inline std::optional<std::u16string> Take(BSTR text) {
  if (!text) return std::nullopt;
  qz::Bstr owned = qz::Bstr::Adopt(text);
  return owned.ToU16();
}

}  // namespace markuptest
