// QZCostume: the named text attributes of one storyboard node, or of one style, as the costume factory loaded
// them. Made and filled only by the costume factory during a load; immutable and shared read-only afterwards,
// so readers take no lock. Names match exactly (ordinal, case-sensitive); the first value of a name stays.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <functional>
#include <map>
#include <string>

class CoQZCostume : public qz::ComClass<CoQZCostume, IQZCostume2, qz::SupportsErrorInfo<IQZCostume, IQZCostume2>,
                                        qz::FreeThreadedMarshaler>,
                    public qz::ClassMethods<CoQZCostume, IQZCostume> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_QZCostume};

  HRESULT GetAttribute(LPWSTR inszAttributeName, BSTR* outbstrValue) override;
  HRESULT GetStyleAttribute(LPWSTR inszAttributeName, BSTR* outbstrValue) override;

  // The factory's fillers (before the costume is handed out). A repeated name keeps its first value and logs a
  // warning; both always succeed.
  HRESULT Insert(const std::u16string& name, const std::u16string& value);
  HRESULT InsertStyle(const std::u16string& name, const std::u16string& value);

 private:
  using Map = std::map<std::u16string, std::u16string, std::less<>>;  // looked up by a caller's text, uncopied
  HRESULT Lookup(LPCWSTR method, const Map& map, LPWSTR name, BSTR* out);
  HRESULT Add(LPCWSTR method, Map& map, const std::u16string& name, const std::u16string& value);

  // Written only while the factory loads, before any reader has the costume.
  Map m_mapAttributes;
  Map m_mapStyleAttributes;
};
