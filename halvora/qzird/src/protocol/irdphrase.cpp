// CMessagePhrase; see irdphrase.h.
#include "irdphrase.h"

#include "base/hresult.h"

HRESULT CMessagePhrase::GetDataPointer(BYTE** out) {
  if (bytes_.empty()) return E_FAIL;
  *out = bytes_.data();
  return S_OK;
}

void CMessagePhrase::SetLongValue(LONG value) {
  const uint32_t v = static_cast<uint32_t>(value);
  bytes_ = {static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
}

std::u16string CMessagePhrase::GetHexString() const {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(bytes_.size() * 3);
  for (BYTE b : bytes_) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
    text.push_back(u' ');
  }
  return text;
}
