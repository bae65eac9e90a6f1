// What the property-object and vector tests share: the library and the real components loaded into the process
// (their classes join the process's class table), the thread's error item and small record helpers.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/halvora.h"
#include "halvora/testing/failure.h"
#include "halvora/testing/testcostume.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace proptest {

// Loads the library under test and the components it uses, once per process.
inline void LoadComponents() {
  static const bool loaded = [] {
    for (const char* path : {QZACTORS_LIBRARY_PATH, QZFONTENGINE_LIBRARY_PATH, QZGRAPHIC_LIBRARY_PATH,
                             QZGRAPHICFILTER_LIBRARY_PATH, QZPROPERTYMANAGER_LIBRARY_PATH,
                             QZDBCONNECTIONPOOL_LIBRARY_PATH, QZTELEPROMPTER_LIBRARY_PATH}) {
      if (!dlopen(path, RTLD_NOW | RTLD_LOCAL)) ADD_FAILURE() << dlerror();
    }
    return true;
  }();
  (void)loaded;
}

template <class T>
qz::ComPtr<T> Make(REFCLSID clsid) {
  LoadComponents();
  qz::ComPtr<T> made;
  EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &made, CLSCTX_INPROC_SERVER));
  return made;
}

using qz::testing::Failure;
using qz::testing::TakeFailure;

// The names, types, defaults and valid values of an attribute enumerator, in its order.
struct Attribute {
  std::u16string name;
  tagQZAttributeType type;
  std::u16string defaultValue;
  std::vector<std::u16string> values;
};
inline std::vector<Attribute> ReadAttributes(IQZEnumAttributes* e) {
  std::vector<Attribute> out;
  tagQZAttributeDescription d{};
  ULONG fetched = 0;
  while (e->Next(1, &d, &fetched) == S_OK && fetched == 1) {
    Attribute a{std::u16string(qz::BstrView(d.bstrName)), d.eType, std::u16string(qz::BstrView(d.bstrDefaultValue)), {}};
    for (LONG i = 0; i < d.lValidValueCount; ++i) a.values.emplace_back(qz::BstrView(d.bstrValidValues[i]));
    out.push_back(a);
    e->FreeElems(1, &d);
  }
  return out;
}

// A costume double holding the attributes.
inline qz::ComPtr<qz::testing::TestCostume> Costume(std::map<std::u16string, std::u16string> attributes) {
  qz::ComPtr<qz::testing::TestCostume> c;
  EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(attributes)));
  return c;
}

}  // namespace proptest
