// Reading and admitting the classes that the registry names as plug-ins; see framework/qzplugin.h.
#include "framework/qzplugin.h"

#include "com/guid.h"
#include "framework/qzerrors.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace qz {

namespace {

// The answers of the category check ("registered" or "not registered"; a store failure is asked again next
// time), kept while no write reaches the registry store, by class and category.
using CategoryKey = std::array<unsigned char, sizeof(CLSID) + sizeof(CATID)>;
using CategoryAnswers = StampedAnswers<CategoryKey, bool>;

CategoryKey MakeCategoryKey(REFCLSID clsid, const CATID& catid) {
  CategoryKey key{};
  std::memcpy(key.data(), &clsid, sizeof(CLSID));
  std::memcpy(key.data() + sizeof(CLSID), &catid, sizeof(CATID));
  return key;
}

CategoryAnswers& Answers() {
  static CategoryAnswers* answers = new CategoryAnswers(4096);  // outlives every static destructor that may check
  return *answers;
}

}  // namespace

CLSID ReadPluginClass(const CQZMethodContext& ctx, HKEY key, std::u16string_view keyPath) {
  std::u16string text;
  LONG rc = RegReadString(key, u"CLSID", &text);
  if (rc != ERROR_SUCCESS || text.size() > kPluginClsidMaxChars) {
    ErrorItem(ctx, kMsgQueryRegistryValue, E_FAIL, u"Query CLSID").Param(u"KEY", keyPath).Param(u"VALUE", u"CLSID").Throw();
  }
  CLSID clsid{};
  HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
  if (FAILED(hr)) ErrorItem(ctx, kMsgConvertToClsid, hr, u"Convert value to CLSID").Param(u"CLSID", text).Throw();
  return clsid;
}

bool ClassImplementsCategory(REFCLSID clsid, const CATID& catid) {
  uint32_t stamp = 0;
  const bool keepable = RegistryChangeStamp(&stamp);
  const CategoryKey answerKey = MakeCategoryKey(clsid, catid);
  if (keepable) {
    if (std::optional<bool> kept = Answers().Find(stamp, answerKey)) return *kept;
  }
  const std::u16string path = u"CLSID\\" + GuidToString(clsid) + u"\\Implemented Categories\\" + GuidToString(catid);
  ScopedRegKey key;
  const LONG rc = key.OpenForRead(HKEY_CLASSES_ROOT, path.c_str());
  if (keepable && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)) Answers().Keep(stamp, answerKey, rc == ERROR_SUCCESS);
  return rc == ERROR_SUCCESS;
}

void CheckPluginCategory(const CQZMethodContext& ctx, REFCLSID clsid, const CATID& catid) {
  if (ClassImplementsCategory(clsid, catid)) return;
  ErrorItem(ctx, kMsgCreateObject, E_ACCESSDENIED, u"Check Component Category")
      .Param(u"CLSID", clsid)
      .Param(u"CATID", catid)
      .Throw();
}

}  // namespace qz
