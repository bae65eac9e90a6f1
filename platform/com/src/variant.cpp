// VARIANT life cycle (init, clear, copy), VariantChangeType and the qz::Variant owner; the conversion rules
// themselves are in variantconvert.cpp.
#include "com/variant.h"

#include "base/utf.h"
#include "com/safearray.h"
#include "datemath.h"
#include "variantconvert.h"

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Lists the types that are a single value of their own. VT_EMPTY, VT_NULL and VT_VARIANT are left
// out because IsValidType allows each of them only in certain combinations.
bool IsScalarType(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_BOOL: case VT_ERROR: case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

// Whether vt is a type a VARIANT may hold.
bool IsValidType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  // Any modifier besides VT_ARRAY and VT_BYREF makes the type invalid, whatever its base.
  if (flags & ~(VT_ARRAY | VT_BYREF)) return false;
  if (flags == 0) return base == VT_EMPTY || base == VT_NULL || IsScalarType(base);
  // VT_VARIANT is valid only as an array element or behind a pointer. VT_BYREF | VT_VARIANT
  // passes, while plain VT_VARIANT and VT_ARRAY | VT_NULL do not.
  return IsScalarType(base) || base == VT_VARIANT;
}

// Frees what a variant of a valid type owns (the type was checked by the caller).
HRESULT ReleaseContents(VARIANT* v) {
  // BYREF data belongs to someone else. This test must come before the array test, or a VT_BYREF |
  // VT_ARRAY variant would have its pointer to an array pointer destroyed as an array.
  if (v->vt & VT_BYREF) return S_OK;
  if (v->vt & VT_ARRAY) return SafeArrayDestroy(v->parray);
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // One case serves both interface types, since IDispatch derives from IUnknown and the two
      // pointers share storage in the union.
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;
  }
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* pvarg) {
  if (!pvarg) return;
  // Overwrites without freeing, so a variant that still owns something has to go through
  // VariantClear instead.
  std::memset(static_cast<void*>(pvarg), 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (!IsValidType(pvarg->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = ReleaseContents(pvarg);
  // If the array could not be destroyed, for example because it is locked, the variant keeps its
  // type and pointer and can be cleared again later.
  if (FAILED(hr)) return hr;
  VariantInit(pvarg);
  return S_OK;
}

namespace {

// Deep copy of src into the empty variant dest; with `indirect`, a BYREF src is copied as its value.
HRESULT CopyInto(VARIANT* dest, const VARIANT* src, bool indirect) {
  VARTYPE vt = src->vt;
  if (!IsValidType(vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) && indirect) {
    if (!src->byref) return E_INVALIDARG;
    const VARTYPE base = vt & ~VT_BYREF;
    // Only one level of indirection is followed: a variant that refers to another BYREF variant is
    // rejected, so the recursion ends after one step.
    if (base == VT_VARIANT) {
      const VARIANT* inner = src->pvarVal;
      if (inner->vt & VT_BYREF) return E_INVALIDARG;
      return CopyInto(dest, inner, false);
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = base;
    if (base & VT_ARRAY) {
      value.parray = *src->pparray;
    } else {
      switch (base) {
        case VT_I1: case VT_UI1: value.bVal = *src->pbVal; break;
        case VT_I2: case VT_UI2: case VT_BOOL: value.iVal = *src->piVal; break;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
          // Four raw bytes are moved whatever the type, so a VT_R4 keeps its exact bit pattern
          // without passing through an integer conversion.
          std::memcpy(&value.lVal, src->byref, 4);
          break;
        case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
          std::memcpy(&value.llVal, src->byref, 8);
          break;
        case VT_BSTR: value.bstrVal = *src->pbstrVal; break;
        case VT_UNKNOWN: case VT_DISPATCH: value.punkVal = *src->ppunkVal; break;
        default: return DISP_E_BADVARTYPE;
      }
    }
    // value holds the caller's pointers without a reference or copy of its own. It must therefore
    // never be cleared here; the recursive call makes the real copy.
    return CopyInto(dest, &value, false);  // value borrows; the copy owns
  }
  *dest = *src;
  // A BYREF copied without indirection stays a reference: both variants then point at the same
  // data.
  if (vt & VT_BYREF) return S_OK;
  if (vt & VT_ARRAY) {
    // The bitwise copy above left the source's array pointer in dest. It is dropped before the
    // copy so that dest never appears to own the source's array.
    dest->parray = nullptr;
    HRESULT hr = SafeArrayCopy(src->parray, &dest->parray);
    if (FAILED(hr)) VariantInit(dest);
    return hr;
  }
  switch (vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        // Copying by byte length keeps embedded nulls and odd byte counts, which a copy up to the
        // terminator would lose. A null string skips this and stays null.
        dest->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (!dest->bstrVal) {
          VariantInit(dest);
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // Interface copies share the object and only add a reference.
      if (dest->punkVal) dest->punkVal->AddRef();
      break;
    default: break;
  }
  return S_OK;
}

HRESULT CopyVariant(VARIANT* dest, const VARIANT* src, bool indirect) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) {
    // Copying a variant onto itself only has to check the type. The exception is an indirect copy
    // of a BYREF, which replaces the reference by the value it points to.
    if (!indirect || !(src->vt & VT_BYREF)) return IsValidType(src->vt) ? S_OK : DISP_E_BADVARTYPE;
  }
  // The copy is completed in tmp before dest is cleared. A failed copy leaves dest as it was, and
  // src may even live inside something dest owns, such as an element of its array.
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = CopyInto(&tmp, src, indirect);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    ReleaseContents(&tmp);
    return hr;
  }
  *dest = tmp;
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) { return CopyVariant(dest, src, false); }

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) { return CopyVariant(dest, src, true); }

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidType(vt)) return DISP_E_BADVARTYPE;
  if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  VARIANT value;
  VariantInit(&value);
  // Works on a private copy with any reference resolved, so dest and src may be the same variant
  // and Convert never sees a BYREF.
  HRESULT hr = CopyInto(&value, src, true);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  // With the type already right, ownership moves from value to result. Convert expects a target
  // type that differs from the source's.
  if (value.vt == vt) {
    result = value;
    VariantInit(&value);
  } else {
    hr = qz::variantconvert::Convert(value, vt, flags, &result);
    ReleaseContents(&value);
    if (FAILED(hr)) {
      ReleaseContents(&result);
      return hr;
    }
  }
  // dest is touched only once the result is complete, so a failed conversion keeps its old
  // content.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    ReleaseContents(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

// The LCID is ignored because the conversions do not depend on a locale.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, uint16_t flags, VARTYPE vt) {
  return VariantChangeType(dest, src, flags, vt);
}

// ---- qz::Variant ------------------------------------------------------------------------------------------

namespace qz {

namespace {
void ThrowIfFailed(HRESULT hr) {
  // Only running out of memory throws. Other errors are dropped, and since CopyVariant writes its
  // target last, an assignment that fails this way keeps the old value.
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
}
}  // namespace

Variant::Variant(const VARIANT& src) : Variant() { ThrowIfFailed(VariantCopy(this, &src)); }

// Takes the bits over and empties src, so that the content has exactly one owner.
Variant::Variant(Variant&& src) noexcept : VARIANT(src) { VariantInit(&src); }

Variant& Variant::operator=(const VARIANT& src) {
  if (this != &src) ThrowIfFailed(VariantCopy(this, &src));
  return *this;
}

Variant& Variant::operator=(Variant&& src) noexcept {
  if (this != &src) {
    Clear();
    static_cast<VARIANT&>(*this) = src;
    VariantInit(&src);
  }
  return *this;
}

Variant::Variant(const OLECHAR* text) : Variant() {
  bstrVal = nullptr;
  // Null text gives a VT_BSTR with a null string. The type is set only after the allocation, so a
  // throw never leaves a half-built string variant.
  if (text && !(bstrVal = SysAllocString(text))) throw std::bad_alloc();
  vt = VT_BSTR;
}

Variant::Variant(std::u16string_view text) : Variant() { *this = Variant(Bstr(text)); }

Variant::Variant(const Bstr& text) : Variant() {
  bstrVal = text.Copy();
  vt = VT_BSTR;
}

Variant::Variant(Bstr&& text) noexcept : Variant() {
  bstrVal = text.Detach();
  vt = VT_BSTR;
}

Variant::Variant(const char* utf8) : Variant(Bstr(utf8)) {}

Variant::Variant(std::string_view utf8) : Variant(Bstr(utf8)) {}

Variant::Variant(IUnknown* p) noexcept : Variant() {
  punkVal = p;
  // The variant takes its own reference and the caller keeps theirs. A null pointer still gives a
  // VT_UNKNOWN variant.
  if (p) p->AddRef();
  vt = VT_UNKNOWN;
}

Variant::Variant(IDispatch* p) noexcept : Variant() {
  pdispVal = p;
  if (p) p->AddRef();
  vt = VT_DISPATCH;
}

Variant::Variant(const SAFEARRAY* psa) : Variant() {
  VARTYPE elem = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(psa, &elem))) throw std::invalid_argument("Variant: null SAFEARRAY");
  SAFEARRAY* copy = nullptr;
  if (FAILED(SafeArrayCopy(psa, &copy))) throw std::bad_alloc();
  parray = copy;
  vt = VT_ARRAY | elem;
}

Variant::Variant(SafeArray&& sa) noexcept : Variant() {
  VARTYPE elem = VT_EMPTY;
  // When the element type cannot be read, sa keeps its array and the variant gets neither pointer
  // nor array type.
  if (SUCCEEDED(SafeArrayGetVartype(sa.Get(), &elem))) {
    parray = sa.Detach();
    vt = VT_ARRAY | elem;
  }
}

Variant Variant::FromBytes(std::span<const uint8_t> bytes) { return Variant(SafeArray::FromBytes(bytes)); }

void Variant::Attach(VARIANT* src) noexcept {
  // Attaching a variant to itself must do nothing, as Clear would free the very content being
  // taken over.
  if (!src || src == this) return;
  Clear();
  static_cast<VARIANT&>(*this) = *src;
  VariantInit(src);
}

HRESULT Variant::Detach(VARIANT* dest) noexcept {
  if (!dest) return E_POINTER;
  if (dest != this) {
    *dest = *this;
    VariantInit(this);
  }
  return S_OK;
}

HRESULT Variant::CopyTo(VARIANT* dest) const {
  if (!dest) return E_POINTER;
  // Treats dest as uninitialized memory: earlier content is discarded, not released.
  VariantInit(dest);
  return VariantCopy(dest, this);
}

HRESULT Variant::GetBytes(std::vector<uint8_t>* out) const {
  if (!out) return E_POINTER;
  out->clear();
  if (vt != (VT_ARRAY | VT_UI1) && vt != (VT_ARRAY | VT_I1)) return DISP_E_TYPEMISMATCH;
  return SafeArray::ReadBytes(parray, out);
}

namespace {

bool ArraysEqual(const SAFEARRAY* a, const SAFEARRAY* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  VARTYPE ta = VT_EMPTY, tb = VT_EMPTY;
  SafeArrayGetVartype(a, &ta);
  SafeArrayGetVartype(b, &tb);
  if (ta != tb || a->cDims != b->cDims) return false;
  uint64_t count = 1;
  for (UINT d = 1; d <= a->cDims; ++d) {
    LONG la, lb, ua, ub;
    SafeArrayGetLBound(a, d, &la);
    SafeArrayGetLBound(b, d, &lb);
    SafeArrayGetUBound(a, d, &ua);
    SafeArrayGetUBound(b, d, &ub);
    // Bounds have to match, not just sizes: an array indexed 0 to 2 differs from one indexed 1 to
    // 3.
    if (la != lb || ua != ub) return false;
    // Widening to 64 bits first keeps extreme bounds from overflowing. Bounds 0 to 2 and 1 to 4
    // give 3 * 4 = 12 elements.
    count *= uint64_t(int64_t(ua) - la + 1);
  }
  const auto* pa = static_cast<const uint8_t*>(a->pvData);
  const auto* pb = static_cast<const uint8_t*>(b->pvData);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* ea = pa + i * a->cbElements;
    const uint8_t* eb = pb + i * b->cbElements;
    if (ta == VT_VARIANT) {
      // Variant elements recurse through VariantEqual, so nested arrays are compared by content as
      // well.
      if (!Variant::VariantEqual(*reinterpret_cast<const VARIANT*>(ea), *reinterpret_cast<const VARIANT*>(eb)))
        return false;
    } else if (ta == VT_BSTR) {
      BSTR sa, sb;
      // Strings are compared by their text, not by pointer. Types without a branch of their own
      // are compared as raw bytes, which for interfaces means pointer identity.
      std::memcpy(&sa, ea, sizeof sa);
      std::memcpy(&sb, eb, sizeof sb);
      if (BstrView(sa) != BstrView(sb)) return false;
    } else if (std::memcmp(ea, eb, a->cbElements) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Variant::VariantEqual(const VARIANT& a, const VARIANT& b) noexcept {
  // No conversion takes place: a VT_I2 holding 1 is not equal to a VT_I4 holding 1.
  if (a.vt != b.vt) return false;
  // References are equal when they point to the same address; the values behind them are not
  // looked at.
  if (a.vt & VT_BYREF) return a.byref == b.byref;
  if (a.vt & VT_ARRAY) return ArraysEqual(a.parray, b.parray);
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I1:
    // Signed and unsigned types of one width share storage, and the types are known to match here,
    // so one comparison serves both.
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: return a.lVal == b.lVal;
    // Reals compare by value, so a NaN is unequal even to itself.
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_DATE: return a.date == b.date;
    case VT_I8:
    case VT_UI8:
    case VT_CY: return a.llVal == b.llVal;
    case VT_BSTR: return BstrView(a.bstrVal) == BstrView(b.bstrVal);
    case VT_UNKNOWN:
    case VT_DISPATCH: return a.punkVal == b.punkVal;
    default: return false;
  }
}

}  // namespace qz
