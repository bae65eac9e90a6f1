// A client of the running receive service's named registry, for the tests that call it from a process of
// another account. It reaches the service's object (QZCatchbay, the running local server) and, by mode:
//   release-all   calls ReleaseAllObjects
//   add NAME      enters an object of its own under NAME (AddObject)
// and prints "hr=0x........". Exit status 0 when the call succeeded, 1 when it
// failed, 2 when the service could not be reached.
#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/object.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzcommon.h"
#include "idl/transvyn.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What a member would plant: any object at all.
class Planted : public qz::ComClass<Planted, IQZObjectDescription> {
 public:
  HRESULT GetDescription(BSTR* out) override {
    *out = SysAllocString(u"planted");
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

int Report(HRESULT hr) {
  std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  return SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qz::ComPtr<IQZDiagnostics> registry;
  const HRESULT reached = CoCreateInstance(CLSID_QZCatchbay, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZDiagnostics,
                                           registry.ReleaseAndGetVoidAddress());
  if (FAILED(reached)) {
    Report(reached);
    return 2;
  }
  if (std::strcmp(argv[1], "release-all") == 0) return Report(registry->ReleaseAllObjects());
  if (std::strcmp(argv[1], "add") == 0 && argc > 2) {
    qz::ComPtr<Planted> planted;
    HRESULT hr = Planted::CreateObject(&planted);
    const std::u16string name = qz::ToUtf16(argv[2]);
    if (SUCCEEDED(hr)) hr = registry->AddObject(name.c_str(), planted->GetUnknown());
    return Report(hr);
  }
  return 64;
}
