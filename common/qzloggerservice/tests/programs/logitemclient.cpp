// A client of the logger service for the tests: creates QZLogItem (starting the service when none runs), logs
// it once with the code given as its argument, and prints "hr=0x........" of the first step that failed, or of
// Log. Exit status 0 when the item was logged, 2 otherwise.
#include "com/activation.h"
#include "com/coinit.h"
#include "idl/qzloggerservice.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = S_OK;
  {
    qz::ComPtr<IQZLogItemDisp> item;
    hr = CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                          item.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) hr = item->put_Code(argc > 1 ? static_cast<ULONG>(std::strtoul(argv[1], nullptr, 0)) : 0);
    if (SUCCEEDED(hr)) hr = item->Log();
  }
  std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 2;
}
