// The log-on override's transform and plain form (see qzservicehost/serviceoptions.h).
#include "qzservicehost/serviceoptions.h"

#include "base/utf.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/servicehost.h"

#include <pwd.h>
#include <string.h>

#include <algorithm>

namespace qz::servicehost {
namespace {

// The two position-dependent key bytes of byte i.
uint8_t AddKey(size_t i) { return static_cast<uint8_t>(0x5B + 0x3D * (i % 256) + (i >> 8)); }
uint8_t XorKey(size_t i) { return static_cast<uint8_t>(0xA7 ^ ((i * 0x1F) & 0xFF)); }

}  // namespace

std::vector<uint8_t> ScrambleOptions(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> stored(plain.size());
  for (size_t i = 0; i < plain.size(); ++i)
    stored[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i] + AddKey(i)) ^ XorKey(i));
  return stored;
}

std::vector<uint8_t> UnscrambleOptions(const std::vector<uint8_t>& stored) {
  std::vector<uint8_t> plain(stored.size());
  for (size_t i = 0; i < stored.size(); ++i)
    plain[i] = static_cast<uint8_t>(static_cast<uint8_t>(stored[i] ^ XorKey(i)) - AddKey(i));
  return plain;
}

void WipeBytes(void* data, size_t size) {
  if (data && size) explicit_bzero(data, size);
}

bool IsPlainAccountName(std::u16string_view name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char16_t c) {
           return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                  c == u'-' || c == u'.';
         });
}

std::u16string OptionsAccount(ServiceHost& host, std::u16string_view fallback) {
  const std::u16string key_path =
      std::u16string(u"SOFTWARE\\Ventry Networks\\Global\\Services\\") + host.ServiceName();
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) return std::u16string(fallback);
  DWORD type = 0;
  std::vector<BYTE> stored;
  if (qz::RegReadRaw(key.Get(), u"Options", &type, &stored) != ERROR_SUCCESS) return std::u16string(fallback);
  std::vector<uint8_t> plain = UnscrambleOptions(stored);
  WipeBytes(stored.data(), stored.size());
  std::string account;
  if (!TakeOptionsAccount(&plain, &account)) {
    host.LogEvent(u"Options holds no account name: the service runs as " + std::u16string(fallback) + u".");
    return std::u16string(fallback);
  }
  std::u16string name = qz::ToUtf16(account);
  if (name.starts_with(u".\\")) name.erase(0, 2);  // a local account of this machine
  if (!IsPlainAccountName(name) || !getpwnam(qz::ToUtf8(name).c_str())) {
    host.LogEvent(u"The account in Options is not known on this machine: the service runs as " +
                  std::u16string(fallback) + u".");
    return std::u16string(fallback);
  }
  return name;
}

bool TakeOptionsAccount(std::vector<uint8_t>* plain, std::string* account) {
  account->clear();
  const std::vector<uint8_t>& bytes = *plain;
  size_t end_of_password = 0;
  while (end_of_password < bytes.size() && bytes[end_of_password] != 0) ++end_of_password;
  size_t end_of_account = end_of_password + 1;
  while (end_of_account < bytes.size() && bytes[end_of_account] != 0) ++end_of_account;
  const bool whole = end_of_password < bytes.size() && end_of_account < bytes.size();
  if (whole) account->assign(bytes.begin() + static_cast<long>(end_of_password) + 1,
                             bytes.begin() + static_cast<long>(end_of_account));
  WipeBytes(plain->data(), plain->size());
  return whole && !account->empty();
}

}  // namespace qz::servicehost
