// VARIANT, the self-describing value of the component model, the functions that initialise, clear, copy and
// convert it, and qz::Variant, the owner component code holds VARIANTs in.
//
// A VARIANT owns what it holds: a VT_BSTR its string, a VT_UNKNOWN/VT_DISPATCH one reference, a VT_ARRAY
// its SAFEARRAY. A VT_BYREF variant points at a value owned elsewhere and owns nothing. VariantClear frees
// the owned value and leaves VT_EMPTY.
//
// Conversions (VariantChangeType) are locale-invariant. Their rules:
//   - numbers among themselves: exact where the value fits, DISP_E_OVERFLOW where it does not; reals and
//     currency go to integers rounded half to even (2.5 -> 2, 3.5 -> 4);
//   - VT_BOOL is -1 (true) or 0 as a number; any non-zero number is true;
//   - text to number: surrounding white space, a sign, digits with ',' group separators, a '.' fraction and
//     an exponent; "&H1F" hexadecimal and "&O17" octal for integers. Anything else is DISP_E_TYPEMISMATCH;
//   - number to text: integers in decimal; VT_R8 with 15 and VT_R4 with 7 significant digits ("0.1",
//     "1E+20"); currency with up to four decimals;
//   - VT_BOOL to text: "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL (or VARIANT_LOCALBOOL); text to
//     VT_BOOL accepts "True"/"False" (any case) and numbers;
//   - VT_DATE to text: "M/D/YYYY H:MM:SS AM" ("12/15/2026 9:05:03 AM"); the date alone when the time is
//     midnight, the time alone on day 0 (1899-12-30). Text to VT_DATE reads that form (seconds, AM/PM
//     optional, 24-hour clock without them; "M/D/YY" years 0-29 are 20xx, 30-99 19xx), the ISO form
//     "YYYY-MM-DD[ HH:MM[:SS[.fff]]]" (also with 'T'), and a time alone ("H:MM[:SS] [AM|PM]", day 0);
//   - VT_DATE to and from numbers: the day count as a real; the valid range is years 100 to 9999;
//   - VT_EMPTY converts to 0, "", false and day 0; VT_NULL converts to nothing but itself
//     (DISP_E_TYPEMISMATCH); every type converts to VT_EMPTY;
//   - VT_UNKNOWN <-> VT_DISPATCH through QueryInterface (E_NOINTERFACE when not answered); objects, arrays
//     and VT_ERROR convert to no other type (DISP_E_TYPEMISMATCH);
//   - a VT_BYREF source is read through its pointer.
// VT_DECIMAL is not supported (DISP_E_BADVARTYPE).
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/unknown.h"

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct SAFEARRAY;
using LPSAFEARRAY = SAFEARRAY*;

// ---- variant types ---------------------------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType(Ex) flags.
constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;
constexpr uint16_t VARIANT_ALPHABOOL = 0x02;
constexpr uint16_t VARIANT_LOCALBOOL = 0x10;

// Locale identifiers accepted (and ignored: conversions are invariant) by VariantChangeTypeEx.
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct VARIANT;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// ---- accessors -------------------------------------------------------------------------------------------
#define V_VT(X) ((X)->vt)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_I1(X) ((X)->cVal)
#define V_UI1(X) ((X)->bVal)
#define V_I2(X) ((X)->iVal)
#define V_UI2(X) ((X)->uiVal)
#define V_I4(X) ((X)->lVal)
#define V_UI4(X) ((X)->ulVal)
#define V_I8(X) ((X)->llVal)
#define V_UI8(X) ((X)->ullVal)
#define V_INT(X) ((X)->intVal)
#define V_UINT(X) ((X)->uintVal)
#define V_R4(X) ((X)->fltVal)
#define V_R8(X) ((X)->dblVal)
#define V_CY(X) ((X)->cyVal)
#define V_DATE(X) ((X)->date)
#define V_BSTR(X) ((X)->bstrVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_ERROR(X) ((X)->scode)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_ARRAY(X) ((X)->parray)
#define V_BYREF(X) ((X)->byref)
#define V_I1REF(X) ((X)->pcVal)
#define V_UI1REF(X) ((X)->pbVal)
#define V_I2REF(X) ((X)->piVal)
#define V_UI2REF(X) ((X)->puiVal)
#define V_I4REF(X) ((X)->plVal)
#define V_UI4REF(X) ((X)->pulVal)
#define V_I8REF(X) ((X)->pllVal)
#define V_UI8REF(X) ((X)->pullVal)
#define V_INTREF(X) ((X)->pintVal)
#define V_UINTREF(X) ((X)->puintVal)
#define V_R4REF(X) ((X)->pfltVal)
#define V_R8REF(X) ((X)->pdblVal)
#define V_CYREF(X) ((X)->pcyVal)
#define V_DATEREF(X) ((X)->pdate)
#define V_BSTRREF(X) ((X)->pbstrVal)
#define V_BOOLREF(X) ((X)->pboolVal)
#define V_ERRORREF(X) ((X)->pscode)
#define V_UNKNOWNREF(X) ((X)->ppunkVal)
#define V_DISPATCHREF(X) ((X)->ppdispVal)
#define V_ARRAYREF(X) ((X)->pparray)
#define V_VARIANTREF(X) ((X)->pvarVal)

// ---- functions -------------------------------------------------------------------------------------------
// Sets VT_EMPTY without looking at the old contents (for uninitialised memory).
void VariantInit(VARIANT* pvarg);
// Frees what the variant owns and sets VT_EMPTY. DISP_E_BADVARTYPE for an unknown type (left unchanged);
// DISP_E_ARRAYISLOCKED when its array is locked (left unchanged).
HRESULT VariantClear(VARIANT* pvarg);
// Clears dest, then makes it a deep copy of src (a VT_BYREF src is copied as the same reference).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF src is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (which may be src). On failure dest is left as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, uint16_t flags, VARTYPE vt);

namespace qz {

class SafeArray;

// Owner of one VARIANT (it is one: &v passes as a VARIANT*). Copies are deep. Scalars, text, objects
// (one reference taken) and arrays go in through the constructors; [out] VARIANT parameters are filled
// through Out(), which clears the held value first.
class Variant : public VARIANT {
 public:
  Variant() noexcept { VariantInit(this); }
  Variant(const VARIANT& src);  // deep copy; throws std::bad_alloc
  Variant(const Variant& src) : Variant(static_cast<const VARIANT&>(src)) {}
  Variant(Variant&& src) noexcept;
  ~Variant() { VariantClear(this); }
  Variant& operator=(const VARIANT& src);
  Variant& operator=(const Variant& src) { return *this = static_cast<const VARIANT&>(src); }
  Variant& operator=(Variant&& src) noexcept;

  Variant(bool v) noexcept : Variant() { Set(VT_BOOL, &VARIANT::boolVal, v ? VARIANT_TRUE : VARIANT_FALSE); }
  Variant(int8_t v) noexcept : Variant() { Set(VT_I1, &VARIANT::cVal, static_cast<CHAR>(v)); }
  Variant(uint8_t v) noexcept : Variant() { Set(VT_UI1, &VARIANT::bVal, v); }
  Variant(int16_t v) noexcept : Variant() { Set(VT_I2, &VARIANT::iVal, v); }
  Variant(uint16_t v) noexcept : Variant() { Set(VT_UI2, &VARIANT::uiVal, v); }
  Variant(int32_t v) noexcept : Variant() { Set(VT_I4, &VARIANT::lVal, v); }
  Variant(uint32_t v) noexcept : Variant() { Set(VT_UI4, &VARIANT::ulVal, v); }
  Variant(int64_t v) noexcept : Variant() { Set(VT_I8, &VARIANT::llVal, v); }
  Variant(uint64_t v) noexcept : Variant() { Set(VT_UI8, &VARIANT::ullVal, v); }
  Variant(float v) noexcept : Variant() { Set(VT_R4, &VARIANT::fltVal, v); }
  Variant(double v) noexcept : Variant() { Set(VT_R8, &VARIANT::dblVal, v); }
  Variant(CY v) noexcept : Variant() { Set(VT_CY, &VARIANT::cyVal, v); }
  // VT_BSTR holding a copy of the text (a null text gives a null BSTR, which reads as "").
  Variant(const OLECHAR* text);
  Variant(std::u16string_view text);
  Variant(const std::u16string& text) : Variant(std::u16string_view(text)) {}
  Variant(const Bstr& text);
  Variant(Bstr&& text) noexcept;
  // VT_BSTR from UTF-8 text.
  explicit Variant(const char* utf8);
  explicit Variant(std::string_view utf8);
  // VT_UNKNOWN / VT_DISPATCH holding a new reference (null allowed).
  Variant(IUnknown* p) noexcept;
  Variant(IDispatch* p) noexcept;
  // Any other pointer (an implementation class with several interfaces, void*, VARIANT*) would otherwise
  // become VT_BOOL through the pointer-to-bool conversion; cast it to the interface meant instead.
  template <class T>
    requires(!std::is_convertible_v<T*, const IUnknown*> && !std::is_convertible_v<T*, const OLECHAR*> &&
             !std::is_convertible_v<T*, const char*> && !std::is_convertible_v<T*, const SAFEARRAY*>)
  Variant(T*) = delete;
  // VT_ARRAY|<element type> holding a copy of the array; throws std::bad_alloc.
  explicit Variant(const SAFEARRAY* psa);
  // VT_ARRAY|<element type> taking over the array.
  Variant(SafeArray&& sa) noexcept;

  static Variant Date(DATE d) noexcept {
    Variant v;
    v.Set(VT_DATE, &VARIANT::date, d);
    return v;
  }
  static Variant Error(SCODE sc) noexcept {
    Variant v;
    v.Set(VT_ERROR, &VARIANT::scode, sc);
    return v;
  }
  static Variant Null() noexcept {
    Variant v;
    v.vt = VT_NULL;
    return v;
  }
  // VT_ARRAY|VT_UI1 holding a copy of the bytes; throws std::bad_alloc.
  static Variant FromBytes(std::span<const uint8_t> bytes);

  VARTYPE Type() const noexcept { return vt; }
  bool IsEmpty() const noexcept { return vt == VT_EMPTY; }
  bool IsNull() const noexcept { return vt == VT_NULL; }

  void Clear() noexcept { VariantClear(this); }
  // Converts in place; on failure the value is unchanged.
  HRESULT ChangeType(VARTYPE type, uint16_t flags = 0) { return VariantChangeType(this, this, flags, type); }
  // Converts src into this variant; on failure this variant is unchanged.
  HRESULT ChangeType(VARTYPE type, const VARIANT* src, uint16_t flags = 0) {
    return VariantChangeType(this, src, flags, type);
  }

  // Clears the held value and exposes this variant for an [out] VARIANT* parameter.
  VARIANT* Out() noexcept {
    Clear();
    return this;
  }
  // Takes over src's value (src becomes VT_EMPTY, nothing is copied).
  void Attach(VARIANT* src) noexcept;
  // Moves the value into *dest, which must hold nothing that needs freeing; this variant becomes VT_EMPTY.
  HRESULT Detach(VARIANT* dest) noexcept;
  // Stores a deep copy into *dest, which is treated as uninitialised.
  HRESULT CopyTo(VARIANT* dest) const;

  // The bytes of a one-dimensional VT_ARRAY|VT_UI1 (or VT_I1) value; DISP_E_TYPEMISMATCH for anything else.
  HRESULT GetBytes(std::vector<uint8_t>* out) const;

  // Same type and same value: text by content, objects by pointer, arrays element by element.
  friend bool operator==(const Variant& a, const Variant& b) noexcept { return VariantEqual(a, b); }
  static bool VariantEqual(const VARIANT& a, const VARIANT& b) noexcept;

 private:
  template <class M, class V>
  void Set(VARTYPE type, M VARIANT::*member, V value) noexcept {
    vt = type;
    this->*member = value;
  }
};

}  // namespace qz

#include "com/safearray.h"
