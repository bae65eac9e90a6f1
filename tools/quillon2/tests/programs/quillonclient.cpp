// A caller of the blob mover for the tests: activates Imagery (starting Quillon2 when none runs), calls one method and prints "hr=0x........" with the method's result (or the first step that
// failed). Arguments: extract|put driver server login password query log-id. Exit status 0 when the call
// returned S_OK, 2 otherwise.
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "idl/quillon2.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: quillon_client extract|put driver server login password query log-id\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = S_OK;
  {
    qz::ComPtr<IImagery> imagery;
    hr = CoCreateInstance(CLSID_Imagery, nullptr, CLSCTX_LOCAL_SERVER, IID_IImagery, imagery.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) {
      qz::Bstr driver(qz::ToUtf16(argv[2])), server(qz::ToUtf16(argv[3])), login(qz::ToUtf16(argv[4])),
          password(qz::ToUtf16(argv[5])), query(qz::ToUtf16(argv[6]));
      const LONG log_id = static_cast<LONG>(std::strtol(argv[7], nullptr, 10));
      hr = std::string(argv[1]) == "put"
               ? imagery->PutFileIntoDB(driver.Get(), server.Get(), login.Get(), password.Get(), query.Get(), log_id)
               : imagery->ExtractDataToFile(driver.Get(), server.Get(), login.Get(), password.Get(), query.Get(),
                                            log_id);
    }
  }
  std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
  CoUninitialize();
  return hr == S_OK ? 0 : 2;
}
