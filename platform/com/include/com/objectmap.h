// A library's object map, one line per class, in the library's .cpp that also holds its exports:
//
//   QZ_OBJECT_ENTRY(CoQZSTBCard)
//   QZ_OBJECT_ENTRY(CoQZSTBVideoWindow)
//   QZ_IMPLEMENT_DLL_EXPORTS()
//
// Each line registers the class with the library's module (ThisModule()) during static initialisation, so
// no central list is edited. The class provides `static constexpr qz::ClassInfo kClassInfo` (com/classinfo.h)
// and is built on qz::ComClass. Its class object is, by kClassInfo.factory, a ClassFactory over
// T::CreateInstance or a SingletonClassFactory<T>; a class that names `using ClassFactory = F;` gets an F
// instead (F is a ComClass with a default constructor that answers IClassFactory).
#pragma once

#include "com/classfactory.h"
#include "com/classinfo.h"
#include "com/module.h"

namespace qz::detail {

template <class T>
HRESULT CreateForMap(IUnknown* outer, REFIID iid, void** ppv) {
  return T::CreateInstance(outer, iid, ppv);
}

// Makes F with args, marks it as held by the module's cache and hands over that one reference.
template <class F, class... Args>
HRESULT MakeHeldClassObject(IUnknown** out, Args... args) {
  ComPtr<F> made;
  HRESULT hr;
  try {
    hr = F::CreateObject(&made, args...);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) return hr;
  made->HoldForModule();
  *out = static_cast<IUnknown*>(made.Detach()->GetUnknown());
  return S_OK;
}

template <class T>
HRESULT MakeClassObjectFor(IUnknown** out) {
  if constexpr (requires { typename T::ClassFactory; }) {
    return MakeHeldClassObject<typename T::ClassFactory>(out);
  } else {
    constexpr const ClassInfo& info = T::kClassInfo;
    if constexpr (info.factory == FactoryKind::kOrdinary) {
      return MakeHeldClassObject<ClassFactory>(out, &CreateForMap<T>, info.aggregatable);
    } else {
      return MakeHeldClassObject<SingletonClassFactory<T>>(out, info.factory == FactoryKind::kSingletonKeepsFailure);
    }
  }
}

}  // namespace qz::detail

#define QZ_OBJECT_MAP_CONCAT2(a, b) a##b
#define QZ_OBJECT_MAP_CONCAT(a, b) QZ_OBJECT_MAP_CONCAT2(a, b)

// Adds class cls to this library's object map (at namespace scope, in a .cpp). Each entry's name is unique in
// its translation unit, also where a unity build puts several sources' entries in one.
#define QZ_OBJECT_ENTRY(cls)                                                                  \
  [[maybe_unused]] static const ::qz::ObjectMapEntry QZ_OBJECT_MAP_CONCAT(qz_object_entry_, __COUNTER__){ \
      ::qz::ThisModule(), cls::kClassInfo, &::qz::detail::MakeClassObjectFor<cls>};
