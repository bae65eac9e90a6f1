// Publishes a class object in the test process for the guard's lifetime, so code that creates a class by its
// CLSID (or its ProgID, when the test also writes the ProgID key) gets the object the test made, a new one
// from the test's maker each time (EachNew<T>(): a new T), or a failure. Header-only.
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

  ScopedClassObject(REFCLSID clsid, Maker maker) : ScopedClassObject(clsid, std::move(maker), S_OK) {}
  // Every creation answers from the one object.
  ScopedClassObject(REFCLSID clsid, IUnknown* object)
      : ScopedClassObject(clsid, [held = qz::ComPtr<IUnknown>(object)] { return held; }) {}
  // Every creation fails with `failure` (an error result).
  ScopedClassObject(REFCLSID clsid, HRESULT failure) : ScopedClassObject(clsid, nullptr, failure) {}
  ~ScopedClassObject() { CoRevokeClassObject(cookie_); }
  ScopedClassObject(const ScopedClassObject&) = delete;
  ScopedClassObject& operator=(const ScopedClassObject&) = delete;

 private:
  ScopedClassObject(REFCLSID clsid, Maker maker, HRESULT failure) {
    qz::ComPtr<Factory> factory;
    EXPECT_EQ(S_OK, Factory::CreateObject(&factory, std::move(maker), failure));
    EXPECT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie_));
  }

  class Factory : public qz::ComClass<Factory, IClassFactory> {
   public:
    Factory(Maker maker, HRESULT failure) : maker_(std::move(maker)), failure_(failure) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      if (FAILED(failure_)) return failure_;
      qz::ComPtr<IUnknown> object = maker_ ? maker_() : qz::ComPtr<IUnknown>();
      return object ? object->QueryInterface(iid, ppv) : E_OUTOFMEMORY;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    Maker maker_;
    HRESULT failure_;
  };

  DWORD cookie_ = 0;
};

// A maker for ScopedClassObject: every creation answers from a new T (T::CreateObject).
template <class T>
ScopedClassObject::Maker EachNew() {
  return [] {
    qz::ComPtr<T> object;
    EXPECT_EQ(S_OK, T::CreateObject(&object));
    return object ? qz::ComPtr<IUnknown>(object->GetUnknown()) : qz::ComPtr<IUnknown>();
  };
}

}  // namespace qz::testing
