/*
 * Answers lookups by name in two separate text maps, one for attributes and one for style
 * attributes, through one shared reader and one shared filler. A missing name is an ordinary
 * failure without an error report, and a repeated name during filling is logged but does not count
 * as a failure.
 */
#include "coqzcostume.h"

#include "cqzfactory.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"

#include <string_view>

HRESULT CoQZCostume::Lookup(LPCWSTR method, const Map& map, LPWSTR name, BSTR* out) {
  return Method(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, name != nullptr, u"inszAttributeName");
    qz::CheckParameter(ctx, out != nullptr, u"outbstrValue");
    auto it = map.find(std::u16string_view(name));
    // Returned rather than thrown, so a missing attribute creates no error item here, and *out
    // stays as the caller left it.
    if (it == map.end()) return E_FAIL;
    qz::Bstr copy(it->second.data(), static_cast<UINT>(it->second.size()));
    if (copy.IsNull()) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
    qz::ReplaceBstr(out, std::move(copy));
    return S_OK;
  });
}

HRESULT CoQZCostume::GetAttribute(LPWSTR inszAttributeName, BSTR* outbstrValue) {
  return Lookup(u"QZCostume::GetAttribute", m_mapAttributes, inszAttributeName, outbstrValue);
}

HRESULT CoQZCostume::GetStyleAttribute(LPWSTR inszAttributeName, BSTR* outbstrValue) {
  return Lookup(u"QZCostume::GetStyleAttribute", m_mapStyleAttributes, inszAttributeName, outbstrValue);
}

HRESULT CoQZCostume::Add(LPCWSTR method, Map& map, const std::u16string& name, const std::u16string& value) {
  // emplace leaves an existing entry alone: adding a name with value 1 and then with 2 keeps 1,
  // logs the second and still returns S_OK, so a duplicate row does not stop the factory's load.
  if (map.emplace(name, value).second) return S_OK;
  CQZMethodContext ctx(CLSID_QZCostume, IID_IQZCostume, method);
  qz::ErrorItem(ctx, qz::setworks::kMsgCostumeDuplicate, static_cast<HRESULT>(qz::setworks::kMsgCostumeDuplicate),
                u"An insertion into the costume attribute map failed. Most likely an attempt to insert a duplicate "
                u"attribute.",
                qz::kCategoryDatabase)
      .Param(u"instrAttributeName", name)
      .Param(u"instrValue", value)
      .Log();
  return S_OK;
}

HRESULT CoQZCostume::Insert(const std::u16string& name, const std::u16string& value) {
  return Add(u"QZCostume::Insert", m_mapAttributes, name, value);
}

HRESULT CoQZCostume::InsertStyle(const std::u16string& name, const std::u16string& value) {
  return Add(u"QZCostume::InsertStyle", m_mapStyleAttributes, name, value);
}
