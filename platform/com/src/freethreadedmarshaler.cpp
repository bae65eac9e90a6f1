// The free-threaded marshaler: an aggregatable object that answers IMarshal and IUnknown and does nothing
// else, since interface pointers are used directly from any thread here.
#include "com/marshal.h"
#include "com/object.h"

namespace {

class FreeThreadedMarshaler : public qz::ComClass<FreeThreadedMarshaler, IMarshal> {
 public:
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID*) override { return E_NOTIMPL; }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT UnmarshalInterface(IStream*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
  HRESULT DisconnectObject(DWORD) override { return E_NOTIMPL; }
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
  if (!marshaler) return E_POINTER;
  return FreeThreadedMarshaler::CreateInstance(outer, QZ_IID_PPV_ARGS(marshaler));
}
