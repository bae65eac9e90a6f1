// A test double of the engine root (IQZHalvora): Start and Stop do nothing; it aggregates a real diagnostics
// registry (QZDiagnostics, which the test links) and answers IQZDiagnostics with it, so the test registers
// there the devices and surfaces that the components look up by name.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/activation.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "idl/halvora.h"

namespace qz::testing {

class TestEngineRoot : public qz::ComClass<TestEngineRoot, IQZHalvora> {
 public:
  TestEngineRoot();
  ~TestEngineRoot() override;

  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000B1")};

  HRESULT FinalConstruct() {
    return CoCreateInstance(CLSID_QZDiagnostics, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            diagnostics_.ReleaseAndGetVoidAddress());
  }
  void FinalRelease() { diagnostics_ = nullptr; }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid == IID_IQZDiagnostics && diagnostics_) return diagnostics_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }

  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }

  // The registry, for the test to fill.
  qz::ComPtr<IQZDiagnostics> Diagnostics() {
    qz::ComPtr<IQZDiagnostics> registry;
    if (diagnostics_) diagnostics_->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress());
    return registry;
  }

 private:
  qz::ComPtr<IUnknown> diagnostics_;  // the aggregated registry's inner unknown
};

}  // namespace qz::testing
