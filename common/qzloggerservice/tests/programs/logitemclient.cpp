// A client of the logger service for the tests: creates QZLogItem (starting the service when none runs), logs
// it with the code given as its first argument as many times as the second says (once without it), and prints
// "hr=0x........" of the first step that failed, or of the last Log. Exit status 0 when every Log answered
// S_OK, 2 otherwise.
#include "com/activation.h"
#include "com/coinit.h"
#include "idl/qzloggerservice.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = S_OK;
  {
    const long times = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
    qz::ComPtr<IQZLogItemDisp> item;
    hr = CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                          item.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) hr = item->put_Code(argc > 1 ? static_cast<ULONG>(std::strtoul(argv[1], nullptr, 0)) : 0);
    for (long i = 0; i < times && SUCCEEDED(hr); ++i) hr = item->Log();
  }
  std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 2;
}
