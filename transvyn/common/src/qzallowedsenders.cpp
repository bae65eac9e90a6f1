#include "transvyn/qzallowedsenders.h"

#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace qz::beam {

bool ReadAllowedSenders(const std::u16string& key_path, std::vector<SenderRule>* rules, LogReport* failure) {
  rules->clear();
  std::vector<std::u16string> list;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS ||
      qz::RegReadMultiString(key.Get(), u"AllowedSenders", &list) != ERROR_SUCCESS) {
    *failure = {3,
                kSenderListMissing,
                E_ACCESSDENIED,
                u"Sender list missing",
                {{u"Key", u"HKEY_LOCAL_MACHINE\\" + key_path}, {u"Value", u"AllowedSenders"}, {u"Type", u"REG_MULTI_SZ"}}};
    return false;
  }
  for (const auto& text : list) {
    SenderRule rule;
    if (SenderRule::Parse(text, &rule)) rules->push_back(rule);
  }
  // A list present but without one usable entry admits nobody rather than everybody.
  if (rules->empty()) rules->push_back({0xFFFFFFFFu, 32});
  return true;
}

}  // namespace qz::beam
