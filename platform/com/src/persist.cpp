// The object form of a stream: class identifiers written field by field, and saving and rebuilding whole
// objects through IPersistStream.
#include "com/activation.h"
#include "com/persist.h"

namespace {

constexpr ULONG kClsidBytes = 16;

// Objects being rebuilt on this thread, one inside the other's Load.
thread_local int t_loading = 0;

void PutLittleEndian(BYTE* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

uint64_t GetLittleEndian(const BYTE* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid) {
  if (!pStm) return E_INVALIDARG;
  BYTE bytes[kClsidBytes];
  PutLittleEndian(bytes, rclsid.Data1, 4);
  PutLittleEndian(bytes + 4, rclsid.Data2, 2);
  PutLittleEndian(bytes + 6, rclsid.Data3, 2);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = rclsid.Data4[i];
  ULONG written = 0;
  HRESULT hr = pStm->Write(bytes, kClsidBytes, &written);
  if (FAILED(hr)) return hr;
  return written == kClsidBytes ? S_OK : STG_E_WRITEFAULT;
}

HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid) {
  if (!pStm || !pclsid) return E_INVALIDARG;
  BYTE bytes[kClsidBytes];
  ULONG read = 0;
  HRESULT hr = pStm->Read(bytes, kClsidBytes, &read);
  if (FAILED(hr)) return hr;
  if (read != kClsidBytes) return STG_E_READFAULT;
  pclsid->Data1 = static_cast<uint32_t>(GetLittleEndian(bytes, 4));
  pclsid->Data2 = static_cast<uint16_t>(GetLittleEndian(bytes + 4, 2));
  pclsid->Data3 = static_cast<uint16_t>(GetLittleEndian(bytes + 6, 2));
  for (int i = 0; i < 8; ++i) pclsid->Data4[i] = bytes[8 + i];
  return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm) {
  if (!pStm) return E_INVALIDARG;
  if (!pPStm) return WriteClassStm(pStm, CLSID_NULL);
  CLSID clsid{};
  HRESULT hr = pPStm->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClassStm(pStm, clsid);
  if (FAILED(hr)) return hr;
  return pPStm->Save(pStm, TRUE);
}

HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj) {
  if (!ppvObj) return E_INVALIDARG;
  *ppvObj = nullptr;
  if (!pStm) return E_INVALIDARG;
  CLSID clsid{};
  HRESULT hr = ReadClassStm(pStm, &clsid);
  if (FAILED(hr)) return hr;
  if (clsid == CLSID_NULL) return REGDB_E_CLASSNOTREG;
  if (t_loading >= kMaxObjectNesting) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  struct Nested {
    Nested() { ++t_loading; }
    ~Nested() { --t_loading; }
  } nested;
  qz::ComPtr<IPersistStream> persist;
  hr = qz::CreateInstance(clsid, &persist, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = persist->Load(pStm);
  if (FAILED(hr)) return hr;
  return persist->QueryInterface(iidInterface, ppvObj);
}
