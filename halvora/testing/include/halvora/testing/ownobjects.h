// Objects of the classes of the library a test program links, made through that library's own class objects
// (its DllGetClassObject), not through the process's class table.
#pragma once

#include "com/classfactory.h"
#include "com/unknown.h"

#include <gtest/gtest.h>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);  // the linked library's

namespace qz::testing {

// A new object of clsid asked for interface I; null (and a test failure) when a step fails.
template <class I>
qz::ComPtr<I> NewObject(REFCLSID clsid) {
  qz::ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  qz::ComPtr<I> object;
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, qz::IidOf<I>(), reinterpret_cast<void**>(&object)));
  }
  return object;
}

}  // namespace qz::testing
