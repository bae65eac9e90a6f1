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

// The answers of the category check, kept while no write reaches the registry store: the store's change
// stamp is taken before the key is opened, so an answer stamped S is what the store said at S or later, and
// any write committed since moves the stamp and empties the cache. Only "registered" and "not registered"
// are kept; a store failure is asked again next time.
class CategoryAnswers {
 public:
  using Key = std::array<unsigned char, sizeof(CLSID) + sizeof(CATID)>;

  static Key MakeKey(REFCLSID clsid, const CATID& catid) {
    Key key{};
    std::memcpy(key.data(), &clsid, sizeof(CLSID));
    std::memcpy(key.data() + sizeof(CLSID), &catid, sizeof(CATID));
    return key;
  }

  // The kept answer for key at stamp, if any.
  std::optional<bool> Find(uint32_t stamp, const Key& key) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stamp != stamp_) return std::nullopt;
    auto it = answers_.find(key);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

  void Keep(uint32_t stamp, const Key& key, bool admitted) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stamp != stamp_ || answers_.size() >= kMaxAnswers) {
      answers_.clear();
      stamp_ = stamp;
    }
    answers_[key] = admitted;
  }

 private:
  static constexpr size_t kMaxAnswers = 4096;
  std::mutex lock_;
  uint32_t stamp_ = 0;           // guarded by lock_: the store's stamp the answers were read at
  std::map<Key, bool> answers_;  // guarded by lock_
};

CategoryAnswers& Answers() {
  static CategoryAnswers* answers = new CategoryAnswers;  // outlives every static destructor that may check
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
  const CategoryAnswers::Key answerKey = CategoryAnswers::MakeKey(clsid, catid);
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
