// Late binding by member name, for callers that know a class only by its ProgID and a method's name (a
// database that drives a component as through OLE automation). There are no type libraries here: a class
// that is to be called late answers IDispatchMembers from a static table of its members, and the caller
// binds a name to a member id and invokes it with VARIANT arguments.
//
//   class CoQZThing : public qz::ComClass<CoQZThing, IQZThing, IDispatchMembers> {
//     static constexpr qz::DispatchMember<CoQZThing> kMembers[] = {{u"Ring", &CoQZThing::Ring}};
//     HRESULT GetIDsOfNames(LPCOLESTR name, DISPID* id) override { return qz::FindMember(kMembers, name, id); }
//     HRESULT Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result) override {
//       return qz::InvokeMember(this, kMembers, id, args, count, result);
//     }
//   };
//
// Member ids are the table positions from 1. Names compare without regard to ASCII case, as automation
// binds them. A member takes one text argument (a VT_BSTR, or any value that converts to text; VT_NULL
// passes a null BSTR) and its HRESULT is both the call's result and, as VT_I4, the value in *result.
#pragma once

#include "base/asciicase.h"
#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"

#include <span>
#include <string_view>

using DISPID = LONG;
constexpr DISPID DISPID_UNKNOWN = -1;

QZ_INTERFACE(IDispatchMembers, IUnknown, "6F1B3C52-8E0D-4A7B-9C35-2D84E1A6F907") {
  // The id of the member of that name: S_OK, or DISP_E_UNKNOWNNAME with *id = DISPID_UNKNOWN.
  virtual HRESULT GetIDsOfNames(LPCOLESTR name, DISPID * id) = 0;
  // Calls member id with count arguments (first argument first). DISP_E_MEMBERNOTFOUND for an unknown id,
  // DISP_E_BADPARAMCOUNT for the wrong number of arguments, DISP_E_TYPEMISMATCH for an argument that is no
  // text; otherwise the member's own result. result may be null.
  virtual HRESULT Invoke(DISPID id, VARIANT * args, UINT count, VARIANT * result) = 0;
};

namespace qz {

namespace detail {
inline bool SameMemberName(std::u16string_view a, std::u16string_view b) {
  return qz::EqualsIgnoringAsciiCase(a, b);
}
}  // namespace detail

template <class T>
struct DispatchMember {
  const char16_t* name;
  HRESULT (T::*method)(BSTR);
};

template <class T>
HRESULT FindMember(std::span<const DispatchMember<T>> members, LPCOLESTR name, DISPID* id) {
  if (!id) return E_POINTER;
  *id = DISPID_UNKNOWN;
  if (!name) return E_INVALIDARG;
  for (size_t i = 0; i < members.size(); ++i) {
    if (detail::SameMemberName(name, members[i].name)) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

template <class T>
HRESULT InvokeMember(T* self, std::span<const DispatchMember<T>> members, DISPID id, VARIANT* args, UINT count,
                     VARIANT* result) {
  if (result) VariantInit(result);
  if (id < 1 || static_cast<size_t>(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
  if (count != 1 || !args) return DISP_E_BADPARAMCOUNT;
  Variant text;
  if (args[0].vt != VT_NULL) {
    const HRESULT hr = VariantChangeType(&text, &args[0], 0, VT_BSTR);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  }
  const HRESULT hr = (self->*members[static_cast<size_t>(id) - 1].method)(text.vt == VT_BSTR ? text.bstrVal : nullptr);
  if (result) {
    result->vt = VT_I4;
    result->lVal = hr;
  }
  return hr;
}

// Binds name on object and calls it with one argument; the member's result, or the binding's failure
// (E_NOINTERFACE when the object cannot be called late).
HRESULT InvokeByName(IUnknown* object, std::u16string_view name, VARIANT* args, UINT count, VARIANT* result);

}  // namespace qz
