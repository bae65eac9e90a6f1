// QZEnumObjects: the enumeration a diagnostics registry hands out (IQZEnumObjects), the framework's
// enumerator template over tagQZOBJECTDATA elements. Each element holds the entry's name, cut to 63 UTF-16
// units with the rest of the 64-unit field zero, and one reference on its object; the snapshot made by the
// registry holds one reference on every object until its last enumeration (clones included) goes.
#pragma once

#include "framework/qzenumimpl.h"
#include "idl/halvora.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

// The enumeration's class, named in its error items (it is not creatable by this identifier).
inline constexpr CLSID CLSID_QZEnumObjects = QZ_GUID("DABAC047-1998-11D1-B9E5-00805FCD9693");

struct QZObjectDataPolicy {
  static constexpr size_t kNameUnits = sizeof(tagQZOBJECTDATA::wszName) / sizeof(WCHAR);

  static void Zero(tagQZOBJECTDATA* e) {
    std::fill(std::begin(e->wszName), std::end(e->wszName), u'\0');
    e->pIUnknown = nullptr;
  }
  // From a registry entry (name, reference).
  template <class Entry>
  static void Take(tagQZOBJECTDATA* e, const Entry& entry) {
    Fill(e, entry.first, entry.second.Get());
  }
  static void Copy(tagQZOBJECTDATA* dst, const tagQZOBJECTDATA& src) {
    Fill(dst, std::u16string_view(src.wszName, std::char_traits<char16_t>::length(src.wszName)), src.pIUnknown);
  }
  static void Free(tagQZOBJECTDATA* e) {
    if (e->pIUnknown) e->pIUnknown->Release();
    e->pIUnknown = nullptr;
  }

 private:
  static void Fill(tagQZOBJECTDATA* e, std::u16string_view name, IUnknown* object) {
    Zero(e);
    std::copy_n(name.begin(), std::min(name.size(), kNameUnits - 1), e->wszName);
    e->pIUnknown = object;
    if (object) object->AddRef();
  }
};

using QZEnumObjects = QZEnumXXXXImpl<IQZEnumObjects, CLSID_QZEnumObjects, tagQZOBJECTDATA, QZObjectDataPolicy>;
