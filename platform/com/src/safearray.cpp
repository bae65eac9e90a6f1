// SAFEARRAY descriptors, element storage and element ownership.
//
// One allocation holds a 16-byte prefix with the element VARTYPE, then the descriptor with its cDims
// bounds. The element data is a separate block (null while the array has no elements), so Redim can grow
// it in place.
#include "com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Implements SAFEARRAY creation, element access, copying and resizing on top of a few index and
// ownership helpers. A caller's indices go through OffsetOf to a flat element number, which
// ElementAt turns into an address. The fFeatures bits set at creation decide how CopyElementInto
// duplicates a value and how ClearElements gives it up, so put, get, copy, resize and destroy
// share one ownership rule. Slots without a value stay all zero, which both helpers rely on.
// cLocks counts holders of the data pointer, and destroy and resize refuse to run while it is
// nonzero.
constexpr size_t kPrefix = 16;
// Arrays larger than this many bytes are refused rather than attempted.
constexpr uint64_t kMaxDataBytes = uint64_t(1) << 40;

// The 0 for an unlisted type is what makes SafeArrayCreate refuse it, so a new type that owns
// something needs an entry here, in FeaturesFor and in the copy and clear helpers.
size_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

// Steps back from the descriptor into the prefix, so it is valid only for descriptors laid out by
// SafeArrayCreate.
VARTYPE& VartypeOf(const SAFEARRAY* psa) {
  return *reinterpret_cast<VARTYPE*>(reinterpret_cast<uint8_t*>(const_cast<SAFEARRAY*>(psa)) - kPrefix);
}

// The bound of dimension d (1 = leftmost); rgsabound is stored last dimension first.
SAFEARRAYBOUND& BoundOf(const SAFEARRAY* psa, UINT d) {
  SAFEARRAYBOUND* bounds = const_cast<SAFEARRAY*>(psa)->rgsabound;
  // Needs cDims to be set already. With three dimensions, d = 1 reads bounds[2] and d = 3 reads
  // bounds[0].
  return bounds[psa->cDims - d];
}

// Product of the element counts of dimensions [first, last]; false when it overflows.
bool CountElements(const SAFEARRAY* psa, UINT first, UINT last, uint64_t* out) {
  uint64_t n = 1;
  for (UINT d = first; d <= last; ++d) {
    uint64_t c = BoundOf(psa, d).cElements;
    // Dividing the limit keeps n * c from wrapping: with n = 2^30, c = 2^10 passes and gives
    // exactly 2^40, while c = 2^11 fails. A zero count skips the division and makes the product 0.
    if (c != 0 && n > kMaxDataBytes / c) return false;
    n *= c;
  }
  *out = n;
  return true;
}

// The result of CountElements can be ignored because creation and resizing check a shape before
// storing it.
uint64_t ElementCount(const SAFEARRAY* psa) {
  uint64_t n = 0;
  CountElements(psa, 1, psa->cDims, &n);
  return n;
}

uint8_t* ElementAt(const SAFEARRAY* psa, uint64_t i) { return static_cast<uint8_t*>(psa->pvData) + i * psa->cbElements; }

// Frees what elements [first, first + count) own and zeroes them.
void ClearElements(SAFEARRAY* psa, uint64_t first, uint64_t count) {
  // Only elements that own something need a look each; plain values are just zeroed.
  const bool owning = (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) != 0;
  for (uint64_t i = first; owning && i < first + count; ++i) {
    uint8_t* e = ElementAt(psa, i);
    if (psa->fFeatures & FADF_BSTR) {
      BSTR b;
      std::memcpy(&b, e, sizeof b);
      SysFreeString(b);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown* p;
      std::memcpy(&p, e, sizeof p);
      if (p) p->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(e));
    }
  }
  // An empty array has a null pvData, which must not reach memset. Zeroing also keeps a later
  // clear from freeing the same value twice.
  if (count) std::memset(ElementAt(psa, first), 0, count * psa->cbElements);
}

// Copies one element value from src into the zeroed slot dst, taking ownership of a copy.
HRESULT CopyElementInto(const SAFEARRAY* psa, uint8_t* dst, const void* src) {
  if (psa->fFeatures & FADF_BSTR) {
    BSTR from = static_cast<BSTR>(const_cast<void*>(src));
    BSTR copy = nullptr;
    if (from) {
      // Copying by byte length keeps embedded null characters and odd byte counts. A null BSTR
      // stays null and is no error.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from), SysStringByteLen(from));
      if (!copy) return E_OUTOFMEMORY;
    }
    std::memcpy(dst, &copy, sizeof copy);
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* p = static_cast<IUnknown*>(const_cast<void*>(src));
    if (p) p->AddRef();
    std::memcpy(dst, &p, sizeof p);
  } else if (psa->fFeatures & FADF_VARIANT) {
    auto* v = reinterpret_cast<VARIANT*>(dst);
    VariantInit(v);
    return VariantCopy(v, static_cast<const VARIANT*>(src));
  } else {
    std::memcpy(dst, src, psa->cbElements);
  }
  return S_OK;
}

// The element value as PutElement/CopyElementInto take it: the BSTR or interface pointer itself, else the
// element's address.
const void* ElementSource(const SAFEARRAY* psa, const uint8_t* e) {
  // Callers may hand the result straight to CopyElementInto, which expects the pointer value here
  // and not the address of the slot holding it.
  if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    void* p;
    std::memcpy(&p, e, sizeof p);
    return p;
  }
  return e;
}

// The leftmost index varies fastest. With 2 elements from bound 0 and 3 from bound 1, indices (1,
// 3) give 1 * 1 + 2 * 2 = 5, the last of six slots.
HRESULT OffsetOf(const SAFEARRAY* psa, const LONG* idx, uint64_t* out) {
  if (!psa || !idx) return E_INVALIDARG;
  uint64_t offset = 0, stride = 1;
  for (UINT d = 1; d <= psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = BoundOf(psa, d);
    // The subtraction is done in 64 bits because two LONGs can differ by more than a LONG holds.
    int64_t i = int64_t(idx[d - 1]) - b.lLbound;
    if (i < 0 || i >= int64_t(b.cElements)) return DISP_E_BADINDEX;
    offset += uint64_t(i) * stride;
    stride *= b.cElements;
  }
  *out = offset;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  size_t elem = ElementSize(vt);
  // cDims is stored in a USHORT, so a larger count would be cut short.
  if (!elem || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
  size_t descriptor = offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
  // calloc leaves cLocks at 0 and pvData null, so the array starts unlocked and without data.
  auto* block = static_cast<uint8_t*>(std::calloc(1, kPrefix + descriptor));
  if (!block) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesFor(vt);
  psa->cbElements = static_cast<ULONG>(elem);
  VartypeOf(psa) = vt;
  // The caller lists bounds leftmost first; BoundOf reverses them into storage order and depends
  // on the cDims assignment above.
  for (UINT d = 1; d <= cDims; ++d) BoundOf(psa, d) = rgsabound[d - 1];
  uint64_t count = 0;
  // The second test limits bytes, not elements: 8-byte elements allow at most 2^37 of them.
  if (!CountElements(psa, 1, cDims, &count) || count > kMaxDataBytes / elem) {
    std::free(block);
    return nullptr;
  }
  // A dimension of zero elements still yields a valid array, one that SafeArrayRedim can grow
  // later.
  if (count) {
    psa->pvData = std::calloc(count, elem);
    if (!psa->pvData) {
      std::free(block);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->pvData) {
    // Elements must release what they own before their block goes, since free knows nothing of
    // strings or interfaces.
    if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) ClearElements(psa, 0, ElementCount(psa));
    std::free(psa->pvData);
  }
  // The allocation begins at the prefix, so that address, not psa, goes to free.
  std::free(reinterpret_cast<uint8_t*>(psa) - kPrefix);
  return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = VartypeOf(psa);
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = BoundOf(psa, nDim).lLbound;
  return S_OK;
}

// An empty dimension reports one below its lower bound: bound 0 with no elements gives -1, while
// bound 1 with 5 elements gives 5.
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = BoundOf(psa, nDim);
  *plUbound = static_cast<LONG>(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // One more lock would wrap the count to 0 and make a locked array look free to resize or
  // destroy.
  if (psa->cLocks == 0xFFFFFFFFu) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (!ppvData) return E_INVALIDARG;
  *ppvData = nullptr;
  uint64_t i = 0;
  HRESULT hr = OffsetOf(psa, rgIndices, &i);
  if (FAILED(hr)) return hr;
  *ppvData = ElementAt(psa, i);
  return S_OK;
}

// The caller owns the copy written to pv and must free it. Whatever pv held before is overwritten
// without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!pv) return E_INVALIDARG;
  uint64_t i = 0;
  HRESULT hr = OffsetOf(psa, rgIndices, &i);
  if (FAILED(hr)) return hr;
  return CopyElementInto(psa, static_cast<uint8_t*>(pv), ElementSource(psa, ElementAt(psa, i)));
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  uint64_t i = 0;
  HRESULT hr = OffsetOf(psa, rgIndices, &i);
  if (FAILED(hr)) return hr;
  // For these types pv is the BSTR or interface pointer itself, so null is a legitimate value; for
  // others it is an address to read from.
  bool by_pointer = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
  if (!pv && !by_pointer) return E_INVALIDARG;
  // Build the copy aside first, so a failed copy leaves the old element in place.
  alignas(VARIANT) uint8_t fresh[sizeof(VARIANT)] = {};
  hr = CopyElementInto(psa, fresh, pv);
  if (FAILED(hr)) return hr;
  ClearElements(psa, i, 1);
  // Moves ownership bitwise from fresh into the slot, so fresh must not be cleared afterwards.
  std::memcpy(ElementAt(psa, i), fresh, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  std::vector<SAFEARRAYBOUND> bounds(psa->cDims);
  for (UINT d = 1; d <= psa->cDims; ++d) bounds[d - 1] = BoundOf(psa, d);
  SAFEARRAY* copy = SafeArrayCreate(VartypeOf(psa), psa->cDims, bounds.data());
  if (!copy) return E_OUTOFMEMORY;
  uint64_t n = ElementCount(psa);
  for (uint64_t i = 0; i < n; ++i) {
    HRESULT hr = CopyElementInto(copy, ElementAt(copy, i), ElementSource(psa, ElementAt(psa, i)));
    if (FAILED(hr)) {
      // Slots not reached yet are still zero, so destroying a half-filled copy frees only what was
      // copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

// Only the rightmost dimension changes. It varies slowest, so the surviving elements keep their
// flat positions and no data has to be rearranged.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  // realloc may move the block, which would leave a lock holder with a stale pointer.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  uint64_t inner = 1;
  if (psa->cDims > 1 && !CountElements(psa, 1, psa->cDims - 1, &inner)) return E_OUTOFMEMORY;
  const uint64_t old_count = ElementCount(psa);
  const uint64_t new_last = psaboundNew->cElements;
  if (new_last && inner > kMaxDataBytes / psa->cbElements / new_last) return E_OUTOFMEMORY;
  const uint64_t new_count = inner * new_last;
  // The tail has to give up its strings and interfaces before realloc cuts it off.
  if (new_count < old_count) ClearElements(psa, new_count, old_count - new_count);
  if (new_count != old_count) {
    void* data = nullptr;
    if (new_count) {
      // When the array was empty pvData is null, and realloc then acts as malloc.
      data = std::realloc(psa->pvData, new_count * psa->cbElements);
      if (!data) return E_OUTOFMEMORY;
    } else {
      std::free(psa->pvData);
    }
    psa->pvData = data;
    if (new_count > old_count)
      std::memset(ElementAt(psa, old_count), 0, (new_count - old_count) * psa->cbElements);
  }
  // Runs even when the count is unchanged, so a new lower bound alone takes effect.
  BoundOf(psa, psa->cDims) = *psaboundNew;
  return S_OK;
}

namespace qz {

SafeArray SafeArray::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > 0xFFFFFFFFu) throw std::bad_alloc();
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!psa) throw std::bad_alloc();
  // With no bytes pvData is null, so the copy is skipped.
  if (!bytes.empty()) std::memcpy(psa->pvData, bytes.data(), bytes.size());
  return SafeArray(psa);
}

HRESULT SafeArray::ReadBytes(const SAFEARRAY* psa, std::vector<uint8_t>* out) {
  if (!out) return E_POINTER;
  // Emptied before the checks on psa, so a failure leaves no old bytes behind.
  out->clear();
  if (!psa) return E_INVALIDARG;
  VARTYPE vt = VartypeOf(psa);
  if (psa->cDims != 1 || (vt != VT_UI1 && vt != VT_I1)) return DISP_E_TYPEMISMATCH;
  const auto* data = static_cast<const uint8_t*>(psa->pvData);
  out->assign(data, data + BoundOf(psa, 1).cElements);
  return S_OK;
}

}  // namespace qz
