// Reading and admitting the classes that the registry names as plug-ins; see framework/qzplugin.h.
#include "framework/qzplugin.h"

#include "com/guid.h"
#include "framework/qzerrors.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace qz {

// Returns the class id stored in the CLSID value of key; keyPath serves only the error item. Both
// failures throw, so a caller that gets a value back has one that parsed.
CLSID ReadPluginClass(const CQZMethodContext& ctx, HKEY key, std::u16string_view keyPath) {
  std::u16string text;
  LONG rc = RegReadString(key, u"CLSID", &text);
  // An overlong text is refused before it is parsed and reported like a failed read: E_FAIL,
  // without rc.
  if (rc != ERROR_SUCCESS || text.size() > kPluginClsidMaxChars) {
    ErrorItem(ctx, kMsgQueryRegistryValue, E_FAIL, u"Query CLSID").Param(u"KEY", keyPath).Param(u"VALUE", u"CLSID").Throw();
  }
  CLSID clsid{};
  HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
  if (FAILED(hr)) ErrorItem(ctx, kMsgConvertToClsid, hr, u"Convert value to CLSID").Param(u"CLSID", text).Throw();
  return clsid;
}

// Membership is the mere existence of the category's subkey; its values are not read. Any failure
// to open it, not only a missing key, counts as "not a member".
bool ClassImplementsCategory(REFCLSID clsid, const CATID& catid) {
  const std::u16string path = u"CLSID\\" + GuidToString(clsid) + u"\\Implemented Categories\\" + GuidToString(catid);
  ScopedRegKey key;
  return key.OpenForRead(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS;
}

// Returns quietly for a member and throws E_ACCESSDENIED otherwise, so it has to run before the
// class is activated to keep a non-member from being created.
void CheckPluginCategory(const CQZMethodContext& ctx, REFCLSID clsid, const CATID& catid) {
  if (ClassImplementsCategory(clsid, catid)) return;
  ErrorItem(ctx, kMsgCreateObject, E_ACCESSDENIED, u"Check Component Category")
      .Param(u"CLSID", clsid)
      .Param(u"CATID", catid)
      .Throw();
}

}  // namespace qz
