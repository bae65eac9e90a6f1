// SAFEARRAY, the bounded multi-dimensional array of the component model (query results, binary blobs), its
// functions, and qz::SafeArray, the owner component code holds arrays in.
//
// Dimensions are numbered from 1, the leftmost first. An element is addressed by an index vector in the
// same order: indices[0] belongs to dimension 1. Dimension 1 varies fastest in memory, so a [field, row]
// result keeps the fields of one row together, and only the last dimension may be resized
// (SafeArrayRedim), which appends or drops whole rows. The descriptor's rgsabound holds the bounds in the
// opposite order: rgsabound[0] is the last dimension.
//
// The array owns its elements: BSTRs, VARIANTs and object references (VT_UNKNOWN, VT_DISPATCH) are copied
// in by SafeArrayPutElement, copied out by SafeArrayGetElement and freed when replaced, dropped by Redim, or
// destroyed with the array. SafeArrayAccessData/SafeArrayLock count locks; an array cannot be destroyed or
// resized while locked (DISP_E_ARRAYISLOCKED). Arrays are not safe for use by two threads at once.
#pragma once

#include "com/variant.h"

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

// fFeatures bits.
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, last dimension first
};

// A new array of element type vt (VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
// VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_VARIANT) with
// cDims dimensions whose bounds are given leftmost first; elements start zeroed (empty/null). Null for an
// unsupported type, no dimensions, a size beyond memory, or exhausted memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
// A one-dimensional array of cElements starting at index lLbound.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements, the data and the descriptor. S_OK for null; DISP_E_ARRAYISLOCKED when locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(const SAFEARRAY* psa);
UINT SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt);
// Bounds of dimension nDim (1 = leftmost). DISP_E_BADINDEX for a dimension the array does not have.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayLock(SAFEARRAY* psa);
// E_UNEXPECTED when the array is not locked.
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and hands out its element memory; SafeArrayUnaccessData undoes one access.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// Address of one element (indices leftmost dimension first); DISP_E_BADINDEX when out of bounds.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
// Copies one element out to pv: a BSTR copy into a BSTR*, a VariantCopy into a VARIANT* (treated as
// uninitialised), a new reference into an IUnknown**, the value otherwise.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
// Stores a copy of one element, freeing the one it replaces. pv is the BSTR itself for VT_BSTR, the
// interface pointer itself for VT_UNKNOWN/VT_DISPATCH, a pointer to the value for every other type.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
// A deep copy with the same type, dimensions and bounds (null in gives null out).
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Changes the last dimension to *psaboundNew (count and lower bound); dropped elements are freed, new ones
// zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);

namespace qz {

// Owner of one SAFEARRAY: destroys it on destruction. Move-only; Copy() makes an independent copy.
class SafeArray {
 public:
  SafeArray() noexcept = default;
  explicit SafeArray(SAFEARRAY* psa) noexcept : psa_(psa) {}
  SafeArray(SafeArray&& o) noexcept : psa_(o.Detach()) {}
  SafeArray& operator=(SafeArray&& o) noexcept {
    if (this != std::addressof(o)) Attach(o.Detach());
    return *this;
  }
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  ~SafeArray() { SafeArrayDestroy(psa_); }

  // One-dimensional VT_UI1 array holding a copy of the bytes; throws std::bad_alloc.
  static SafeArray FromBytes(std::span<const uint8_t> bytes);
  // The bytes of a one-dimensional VT_UI1/VT_I1 array; DISP_E_TYPEMISMATCH for any other array.
  static HRESULT ReadBytes(const SAFEARRAY* psa, std::vector<uint8_t>* out);

  void Attach(SAFEARRAY* psa) noexcept {
    SafeArrayDestroy(psa_);
    psa_ = psa;
  }
  [[nodiscard]] SAFEARRAY* Detach() noexcept { return std::exchange(psa_, nullptr); }
  SAFEARRAY* Get() const noexcept { return psa_; }
  explicit operator bool() const noexcept { return psa_ != nullptr; }
  // For [out] SAFEARRAY** parameters: destroys the held array, then exposes the slot.
  SAFEARRAY** operator&() noexcept {
    Attach(nullptr);
    return &psa_;
  }

 private:
  SAFEARRAY* psa_ = nullptr;
};

}  // namespace qz
