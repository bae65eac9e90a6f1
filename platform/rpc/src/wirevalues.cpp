// BSTRs, VARIANTs, SAFEARRAYs and objects by value in messages (see rpc/wire.h).
//
//   BSTR      u8 present, u32 byte count, the bytes
//   VARIANT   u16 vt, then by type: nothing (VT_EMPTY, VT_NULL); the value in its width (integers, reals,
//             VT_BOOL, VT_ERROR, VT_DATE, VT_CY); a BSTR; an object (an interface reference, or the object by
//             value); for VT_ARRAY|type an array
//   array     u16 dimensions (0 for a null array), per dimension leftmost first u32 count and i32 lower
//             bound, then the elements in memory order (the leftmost index varying fastest)
//   by value  u32 size, the object's CLSID and state as OleSaveToStream writes them
#include "com/bstr.h"
#include "com/persist.h"
#include "com/safearray.h"
#include "com/stream.h"
#include "com/variant.h"
#include "objref.h"
#include "protocol.h"
#include "proxymanager.h"
#include "rpc/wire.h"

#include <cstring>

namespace qz::rpc {
namespace {

constexpr UINT kMaxDimensions = 16;

// The wire width of a fixed-size VARIANT type, 0 for the others.
int ScalarWidth(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    default:
      return 0;
  }
}

// Scalars are stored in memory as little-endian integers of their width (reals by their IEEE bits).
void PutScalar(WireWriter& w, const void* p, int width) {
  switch (width) {
    case 1:
      w.PutU8(*static_cast<const uint8_t*>(p));
      break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      w.PutU16(v);
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      w.PutU32(v);
      break;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      w.PutU64(v);
      break;
    }
  }
}

void GetScalar(WireReader& r, void* p, int width) {
  switch (width) {
    case 1: {
      uint8_t v = r.GetU8();
      std::memcpy(p, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = r.GetU16();
      std::memcpy(p, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = r.GetU32();
      std::memcpy(p, &v, 4);
      break;
    }
    default: {
      uint64_t v = r.GetU64();
      std::memcpy(p, &v, 8);
      break;
    }
  }
}

bool IsObjectType(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }
const IID& ObjectIid(VARTYPE vt) { return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown; }

// An object inside a VARIANT: by value when it persists itself (and is not a proxy, which stays a
// reference to its object), else by reference.
HRESULT PutObject(WireWriter& w, IUnknown* p, VARTYPE vt) {
  if (p) {
    ComPtr<IQZRemoteProxy> proxy;
    bool is_proxy = SUCCEEDED(p->QueryInterface(&proxy));
    ComPtr<IPersistStream> persist;
    if (!is_proxy && SUCCEEDED(p->QueryInterface(&persist))) {
      w.PutU8(static_cast<uint8_t>(RefKind::kByValue));
      return w.PutObjectByValue(p);
    }
  }
  return w.PutInterface(p, ObjectIid(vt));
}

// The bytes of a stream from its start.
HRESULT StreamBytes(IStream* stm, std::vector<uint8_t>* bytes) {
  ULARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  HRESULT hr = stm->Seek(zero, STREAM_SEEK_END, &end);
  if (FAILED(hr)) return hr;
  if (end.QuadPart > kMaxFrameSize) return E_OUTOFMEMORY;
  bytes->resize(static_cast<size_t>(end.QuadPart));
  hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG read = 0;
  hr = stm->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
  if (FAILED(hr)) return hr;
  return read == bytes->size() ? S_OK : STG_E_READFAULT;
}

HRESULT PutArray(WireWriter& w, SAFEARRAY* psa, VARTYPE element_vt);
HRESULT GetArrayElements(WireReader& r, VARTYPE element_vt, SAFEARRAY** out);

// Reads an array one nesting level below the VARIANT that holds it.
HRESULT GetArray(WireReader& r, VARTYPE element_vt, SAFEARRAY** out) {
  *out = nullptr;
  if (!r.EnterNested()) return RPC_X_BAD_STUB_DATA_HR;
  HRESULT hr = GetArrayElements(r, element_vt, out);
  r.LeaveNested();
  return hr;
}

}  // namespace

// ---- BSTR ---------------------------------------------------------------------------------------------

namespace {
// A message takes up to three buffers at once on a thread (a call's frame head, its values and the reply;
// a served call's frame, its [out] values and the reply frame), so a thread keeps a few, together no more
// than kSpareBufferBytes.
constexpr size_t kSpareBuffers = 4;
constexpr size_t kSpareBufferBytes = 512 * 1024;
// What a new buffer reserves: enough for a small message whole, so that writing it never regrows.
constexpr size_t kFirstBufferBytes = 256;

struct SpareBuffers {
  std::vector<uint8_t> buffers[kSpareBuffers + 1];  // one more while a buffer is being given
  size_t count = 0;
  size_t bytes = 0;  // their capacities together

  // The spare of the largest (or smallest) capacity.
  size_t Pick(bool largest) const {
    size_t at = 0;
    for (size_t i = 1; i < count; ++i) {
      const size_t c = buffers[i].capacity();
      if (largest ? c > buffers[at].capacity() : c < buffers[at].capacity()) at = i;
    }
    return at;
  }
  std::vector<uint8_t> Remove(size_t at) {
    std::vector<uint8_t> buffer = std::move(buffers[at]);
    buffers[at] = std::move(buffers[--count]);
    bytes -= buffer.capacity();
    return buffer;
  }
};
thread_local SpareBuffers t_spares;

std::vector<uint8_t> TakeSpare() {
  SpareBuffers& s = t_spares;
  if (s.count) return s.Remove(s.Pick(true));
  std::vector<uint8_t> buffer;
  buffer.reserve(kFirstBufferBytes);
  return buffer;
}

}  // namespace

std::vector<uint8_t> TakeWireBuffer() {
  std::vector<uint8_t> buffer = TakeSpare();
  buffer.clear();
  return buffer;
}

void TakeWireBuffer(size_t size, std::vector<uint8_t>* buffer) {
  *buffer = TakeSpare();
  buffer->resize(size);  // what the buffer held before is not cleared again: the caller overwrites it
}

void GiveWireBuffer(std::vector<uint8_t>&& buffer) {
  const size_t capacity = buffer.capacity();
  if (capacity == 0 || capacity > kSpareBufferBytes) return;
  SpareBuffers& s = t_spares;
  s.buffers[s.count++] = std::move(buffer);
  s.bytes += capacity;
  // Too many, or too much memory: the smallest go.
  while (s.count > kSpareBuffers || s.bytes > kSpareBufferBytes) s.Remove(s.Pick(false));
}

void WireWriter::PutBstr(const OLECHAR* bstr) {
  if (!bstr) {
    PutU8(0);
    return;
  }
  UINT bytes = SysStringByteLen(const_cast<BSTR>(bstr));
  PutU8(1);
  PutU32(bytes);
  PutBytes(bstr, bytes);
}

HRESULT WireReader::GetBstr(BSTR* out) {
  *out = nullptr;
  if (GetU8() == 0) return Failed() ? RPC_X_BAD_STUB_DATA_HR : S_OK;
  uint32_t bytes = GetU32();
  const uint8_t* data = Take(bytes);
  if (!data) return RPC_X_BAD_STUB_DATA_HR;
  *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(data), bytes);
  return *out ? S_OK : SetFailure(E_OUTOFMEMORY);
}

// ---- objects by value -----------------------------------------------------------------------------------

HRESULT WireWriter::PutObjectByValue(IUnknown* p) {
  ComPtr<IPersistStream> persist;
  HRESULT hr = p->QueryInterface(&persist);
  ComPtr<IStream> stm;
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.GetAddressOf());
  if (SUCCEEDED(hr)) hr = OleSaveToStream(persist.Get(), stm.Get());
  std::vector<uint8_t> bytes;
  if (SUCCEEDED(hr)) hr = StreamBytes(stm.Get(), &bytes);
  if (FAILED(hr)) {
    SetFailure(hr);
    return hr;
  }
  PutU32(static_cast<uint32_t>(bytes.size()));
  PutBytes(bytes.data(), bytes.size());
  return S_OK;
}

HRESULT WireReader::GetObjectByValue(REFIID iid, void** ppv) {
  uint32_t size = GetU32();
  const uint8_t* data = Take(size);
  if (!data) return RPC_X_BAD_STUB_DATA_HR;
  ComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.GetAddressOf());
  if (SUCCEEDED(hr)) hr = stm->Write(data, size, nullptr);
  LARGE_INTEGER zero{};
  if (SUCCEEDED(hr)) hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = OleLoadFromStream(stm.Get(), iid, ppv);
  return FAILED(hr) ? SetFailure(hr) : S_OK;
}

// ---- VARIANT ------------------------------------------------------------------------------------------

HRESULT WireWriter::PutVariant(const VARIANT& v) {
  if (v.vt & VT_BYREF) {
    // A reference travels as the value it points at.
    Variant value;
    HRESULT hr = VariantCopyInd(&value, &v);
    if (FAILED(hr)) {
      SetFailure(hr);
      return hr;
    }
    return PutVariant(value);
  }
  const VARTYPE vt = v.vt;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_ARRAY) {
    PutU16(vt);
    return PutArray(*this, v.parray, base);
  }
  if (vt & ~VT_TYPEMASK) {
    SetFailure(DISP_E_BADVARTYPE);
    return DISP_E_BADVARTYPE;
  }
  if (int width = ScalarWidth(vt)) {
    PutU16(vt);
    PutScalar(*this, &v.llVal, width);
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      PutU16(vt);
      return S_OK;
    case VT_BSTR:
      PutU16(vt);
      PutBstr(v.bstrVal);
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      PutU16(vt);
      return PutObject(*this, v.punkVal, vt);
    default:
      SetFailure(DISP_E_BADVARTYPE);
      return DISP_E_BADVARTYPE;
  }
}

HRESULT WireReader::GetVariant(VARIANT* out) {
  VariantInit(out);
  const VARTYPE vt = GetU16();
  if (Failed()) return RPC_X_BAD_STUB_DATA_HR;
  const VARTYPE base = vt & VT_TYPEMASK;
  HRESULT hr = S_OK;
  if (vt & VT_ARRAY) {
    if (vt & ~(VT_ARRAY | VT_TYPEMASK)) {
      Fail();
      return RPC_X_BAD_STUB_DATA_HR;
    }
    SAFEARRAY* psa = nullptr;
    hr = GetArray(*this, base, &psa);
    if (FAILED(hr)) return hr;
    out->vt = vt;
    out->parray = psa;
    return S_OK;
  }
  if (int width = ScalarWidth(vt)) {
    out->llVal = 0;
    GetScalar(*this, &out->llVal, width);
    if (Failed()) return RPC_X_BAD_STUB_DATA_HR;
    out->vt = vt;
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      out->vt = vt;
      return S_OK;
    case VT_BSTR: {
      BSTR s = nullptr;
      hr = GetBstr(&s);
      if (FAILED(hr)) return hr;
      out->vt = VT_BSTR;
      out->bstrVal = s;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      void* p = nullptr;
      hr = GetInterface(ObjectIid(vt), &p);
      if (FAILED(hr)) return hr;
      out->vt = vt;
      out->punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    default:
      Fail();
      return RPC_X_BAD_STUB_DATA_HR;
  }
}

// ---- SAFEARRAY ----------------------------------------------------------------------------------------

namespace {

HRESULT PutArray(WireWriter& w, SAFEARRAY* psa, VARTYPE element_vt) {
  if (!psa) {
    w.PutU16(0);
    return S_OK;
  }
  VARTYPE stored = VT_EMPTY;
  HRESULT hr = SafeArrayGetVartype(psa, &stored);
  if (SUCCEEDED(hr) && stored != element_vt) hr = DISP_E_TYPEMISMATCH;
  const UINT dims = SafeArrayGetDim(psa);
  if (SUCCEEDED(hr) && (dims == 0 || dims > kMaxDimensions)) hr = DISP_E_BADINDEX;
  if (FAILED(hr)) {
    w.SetFailure(hr);
    return hr;
  }
  w.PutU16(static_cast<uint16_t>(dims));
  uint64_t count = 1;
  for (UINT d = 1; d <= dims; ++d) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(psa, d, &lower);
    SafeArrayGetUBound(psa, d, &upper);
    uint32_t n = static_cast<uint32_t>(static_cast<int64_t>(upper) - lower + 1);
    w.PutU32(n);
    w.Put<int32_t>(lower);
    count *= n;
  }
  void* data = nullptr;
  hr = SafeArrayAccessData(psa, &data);
  if (FAILED(hr)) {
    w.SetFailure(hr);
    return hr;
  }
  const UINT size = SafeArrayGetElemsize(psa);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (element_vt == VT_UI1 || element_vt == VT_I1) {
    w.PutBytes(bytes, static_cast<size_t>(count));
  } else if (int width = ScalarWidth(element_vt)) {
    for (uint64_t i = 0; i < count; ++i) PutScalar(w, bytes + i * size, width);
  } else {
    for (uint64_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      const void* at = bytes + i * size;
      if (element_vt == VT_BSTR) {
        w.PutBstr(*static_cast<const BSTR*>(at));
      } else if (element_vt == VT_VARIANT) {
        hr = w.PutVariant(*static_cast<const VARIANT*>(at));
      } else if (IsObjectType(element_vt)) {
        hr = PutObject(w, *static_cast<IUnknown* const*>(at), element_vt);
      } else {
        hr = DISP_E_BADVARTYPE;
        w.SetFailure(hr);
      }
    }
  }
  SafeArrayUnaccessData(psa);
  return hr;
}

// The fewest bytes one element of the type takes in a message.
uint64_t MinimumWireSize(VARTYPE element_vt) {
  if (int width = ScalarWidth(element_vt)) return static_cast<uint64_t>(width);
  return element_vt == VT_VARIANT ? 2 : 1;  // a type, or a presence or reference byte
}

HRESULT GetArrayElements(WireReader& r, VARTYPE element_vt, SAFEARRAY** out) {
  const UINT dims = r.GetU16();
  if (r.Failed()) return RPC_X_BAD_STUB_DATA_HR;
  if (dims == 0) return S_OK;
  if (dims > kMaxDimensions) {
    r.Fail();
    return RPC_X_BAD_STUB_DATA_HR;
  }
  SAFEARRAYBOUND bounds[kMaxDimensions];
  const uint64_t element_size = MinimumWireSize(element_vt);
  uint64_t count = 1;
  for (UINT d = 0; d < dims; ++d) {
    bounds[d].cElements = r.GetU32();
    bounds[d].lLbound = r.Get<int32_t>();
    count *= bounds[d].cElements;
    // More elements than the rest of the message can hold is a lie.
    if (count > r.Remaining() / element_size) {
      r.Fail();
      return RPC_X_BAD_STUB_DATA_HR;
    }
  }
  if (r.Failed()) return RPC_X_BAD_STUB_DATA_HR;
  const bool known = element_vt == VT_BSTR || element_vt == VT_VARIANT || IsObjectType(element_vt) ||
                     ScalarWidth(element_vt) != 0;
  if (!known) {
    r.Fail();
    return RPC_X_BAD_STUB_DATA_HR;
  }
  SafeArray array(SafeArrayCreate(element_vt, dims, bounds));
  if (!array) return r.SetFailure(E_OUTOFMEMORY);
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array.Get(), &data);
  if (FAILED(hr)) return r.SetFailure(hr);
  const UINT size = SafeArrayGetElemsize(array.Get());
  auto* bytes = static_cast<uint8_t*>(data);
  if (element_vt == VT_UI1 || element_vt == VT_I1) {
    const uint8_t* src = r.Take(static_cast<size_t>(count));
    if (src && count != 0) std::memcpy(bytes, src, static_cast<size_t>(count));  // no data block without elements
  } else if (int width = ScalarWidth(element_vt)) {
    for (uint64_t i = 0; i < count; ++i) GetScalar(r, bytes + i * size, width);
  } else {
    for (uint64_t i = 0; i < count && SUCCEEDED(hr) && !r.Failed(); ++i) {
      void* at = bytes + i * size;
      if (element_vt == VT_BSTR) {
        hr = r.GetBstr(static_cast<BSTR*>(at));
      } else if (element_vt == VT_VARIANT) {
        hr = r.GetVariant(static_cast<VARIANT*>(at));
      } else {
        hr = r.GetInterface(ObjectIid(element_vt), static_cast<void**>(at));
      }
    }
  }
  SafeArrayUnaccessData(array.Get());
  if (r.Failed()) return RPC_X_BAD_STUB_DATA_HR;
  if (FAILED(hr)) return hr;
  *out = array.Detach();
  return S_OK;
}

}  // namespace
}  // namespace qz::rpc
