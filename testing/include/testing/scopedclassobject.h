// Publishes a class object in the test process for the guard's lifetime, so code that creates a class by its
// CLSID (or its ProgID, when the test also writes the ProgID key) gets the object the test made, or a new one
// from the test's maker each time. Header-only.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <functional>

namespace qz::testing {

class ScopedClassObject {
 public:
  // Every creation answers from the object the maker returns (a null object: E_OUTOFMEMORY).
  using Maker = std::function<qz::ComPtr<IUnknown>()>;

  ScopedClassObject(REFCLSID clsid, Maker maker) {
    qz::ComPtr<Factory> factory;
    EXPECT_EQ(S_OK, Factory::CreateObject(&factory, std::move(maker)));
    EXPECT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie_));
  }
  // Every creation answers from the one object.
  ScopedClassObject(REFCLSID clsid, IUnknown* object)
      : ScopedClassObject(clsid, [held = qz::ComPtr<IUnknown>(object)] { return held; }) {}
  ~ScopedClassObject() { CoRevokeClassObject(cookie_); }
  ScopedClassObject(const ScopedClassObject&) = delete;
  ScopedClassObject& operator=(const ScopedClassObject&) = delete;

 private:
  class Factory : public qz::ComClass<Factory, IClassFactory> {
   public:
    explicit Factory(Maker maker) : maker_(std::move(maker)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      qz::ComPtr<IUnknown> object = maker_();
      return object ? object->QueryInterface(iid, ppv) : E_OUTOFMEMORY;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    Maker maker_;
  };

  DWORD cookie_ = 0;
};

}  // namespace qz::testing
