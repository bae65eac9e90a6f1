// The log-on override's transform and plain form (see servicehost/serviceoptions.h).
#include "servicehost/serviceoptions.h"

#include <string.h>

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
