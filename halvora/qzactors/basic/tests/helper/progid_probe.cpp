// A second process for the registration test: a client that knows the actor library only through the
// registry. For each ProgID it finds the class, creates an object in-process and asks it for IUnknown.
//
//   qzactors_progid_probe <library file> <ProgID>...
//
// Prints one line per ProgID: "<ProgID> created" or "<ProgID> failed 0x<HRESULT>". Exit status: 0 every
// object was created, 1 wrong arguments, 2 the library was loaded before the first creation, 3 a creation
// failed.
#include "base/utf.h"
#include "com/activation.h"
#include "com/unknown.h"
#include "registry/classes.h"

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) return 2;
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::u16string progid = qz::ToUtf16(argv[i]);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
    qz::ComPtr<IUnknown> made;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr) && made) {
      std::printf("%s created\n", argv[i]);
    } else {
      std::printf("%s failed 0x%08X\n", argv[i], static_cast<unsigned>(hr));
      status = 3;
    }
  }
  return status;
}
