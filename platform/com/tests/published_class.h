// A test helper: publishes class T's class object in this process (CoRegisterClassObject) for the life of
// the guard, so CoCreateInstance finds T by clsid.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"

#include <gtest/gtest.h>

template <class T>
class PublishedClass {
 public:
  explicit PublishedClass(REFCLSID clsid) {
    qz::ComPtr<qz::ClassFactory> factory;
    EXPECT_EQ(S_OK, qz::ClassFactory::CreateObject(&factory, &Create, false));
    EXPECT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie_));
  }
  ~PublishedClass() { CoRevokeClassObject(cookie_); }
  PublishedClass(const PublishedClass&) = delete;
  PublishedClass& operator=(const PublishedClass&) = delete;

 private:
  static HRESULT Create(IUnknown* outer, REFIID iid, void** ppv) { return T::CreateInstance(outer, iid, ppv); }
  DWORD cookie_ = 0;
};
