// QZDIOPins: what the two digital I/O cards share: the pin map read from the device key's PinMap sub-key,
// and the IQZDIO methods that go through it or through the card's own WriteBit and ReadBit.
//
// The pin map is configuration: written by ReadPinMap before the device is used, read without a lock.
#pragma once

#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/dio.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace qz {

// The pin number a PinMap value name gives, read as the C library's _wtol reads a number: leading white space,
// an optional sign, then the decimal digits up to the first other character. A name with no digits there, or
// a number past 32 bits, gives none (it would otherwise override pin 0, or another pin).
inline std::optional<LONG> ParsePinName(std::u16string_view name) {
  size_t at = 0;
  while (at < name.size() && (name[at] == u' ' || (name[at] >= u'\t' && name[at] <= u'\r'))) ++at;
  const bool negative = at < name.size() && name[at] == u'-';
  if (at < name.size() && (name[at] == u'+' || name[at] == u'-')) ++at;
  const size_t digits = at;
  int64_t value = 0;
  for (; at < name.size() && name[at] >= u'0' && name[at] <= u'9'; ++at) {
    value = value * 10 + (name[at] - u'0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (at == digits) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max()) return std::nullopt;
  return static_cast<LONG>(value);
}

// The pin map and the IQZDIO methods built on the card's own WriteBit and ReadBit, called through the card's
// IQZDIO (which takes the card's lock). The card holds one and forwards each method in one line.
class QZDIOPins {
 public:
  QZDIOPins(REFCLSID clsid, DWORD unmapped_pin_code) : clsid_(clsid), unmapped_pin_code_(unmapped_pin_code) {}

  HRESULT SetBit(IQZDIO* self, LONG nBit) const {
    return Frame(u"SetBit", [&](const CQZMethodContext& ctx) {
      ChainIfFailed(self->WriteBit(nBit, 1), self, ctx, u"Calling WriteBit with bStatus=TRUE");
    });
  }
  HRESULT ResetBit(IQZDIO* self, LONG nBit) const {
    return Frame(u"ResetBit", [&](const CQZMethodContext& ctx) {
      ChainIfFailed(self->WriteBit(nBit, 0), self, ctx, u"Calling WriteBit with bStatus=FALSE");
    });
  }
  HRESULT SetPin(IQZDIO* self, LONG nPin) const {
    return Frame(u"SetPin", [&](const CQZMethodContext& ctx) {
      ChainIfFailed(self->WriteBit(Map(ctx, nPin), 1), self, ctx, u"Calling WriteBit with bStatus=TRUE");
    });
  }
  HRESULT ResetPin(IQZDIO* self, LONG nPin) const {
    return Frame(u"ResetPin", [&](const CQZMethodContext& ctx) {
      ChainIfFailed(self->WriteBit(Map(ctx, nPin), 0), self, ctx, u"Calling WriteBit with bStatus=FALSE");
    });
  }
  HRESULT ReadPin(IQZDIO* self, LONG nPin, LONG* pnStatus) const {
    return Frame(u"ReadPin", [&](const CQZMethodContext& ctx) {
      ChainIfFailed(self->ReadBit(Map(ctx, nPin), pnStatus), self, ctx, u"Reading bit from specified pin");
    });
  }
  HRESULT WritePin(IQZDIO* self, LONG nPin, LONG nStatus) const {
    return Frame(u"WritePin", [&](const CQZMethodContext& ctx) {
      ChainIfFailed(self->WriteBit(Map(ctx, nPin), nStatus), self, ctx, u"Writing bit to specified pin");
    });
  }

  // The bit of a pin, or -1.
  LONG MapPinToBit(LONG pin) const {
    auto it = pin_map_.find(pin);
    return it == pin_map_.end() ? -1 : it->second;
  }

  // Adds the REG_DWORD values of <key>\PinMap (bit = the value's lowest byte). A value whose name gives no pin
  // number (ParsePinName) is skipped and logged.
  void ReadPinMap(const CQZMethodContext& ctx, HKEY device_key) {
    ScopedRegKey map;
    if (map.OpenForRead(device_key, u"PinMap") != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD name_len = 256, type = 0;
      BYTE data[16];
      DWORD data_len = sizeof data;
      const LONG r = RegEnumValueW(map.Get(), i, name, &name_len, nullptr, &type, data, &data_len);
      if (r == ERROR_MORE_DATA) continue;  // not a DWORD
      if (r != ERROR_SUCCESS) break;
      if (type != REG_DWORD || data_len != 4) continue;
      const std::u16string_view text(name, name_len);
      const std::optional<LONG> pin = ParsePinName(text);
      if (!pin) {
        ErrorItem(ctx, kMsgInvalidConfiguration, S_FALSE, u"PinMap value is not a pin number", kCategoryStatus)
            .Param(u"Pin", std::u16string(text))
            .Log();
        continue;
      }
      pin_map_[*pin] = data[0];
    }
  }

 private:
  template <class Body>
  HRESULT Frame(LPCWSTR name, Body&& body) const {
    CQZMethodContext ctx(clsid_, IID_IQZDIO, name);
    return MethodFrame(ctx, [&] { body(static_cast<const CQZMethodContext&>(ctx)); });
  }
  LONG Map(const CQZMethodContext& ctx, LONG pin) const {
    const LONG bit = MapPinToBit(pin);
    if (bit < 0) ErrorItem(ctx, unmapped_pin_code_, E_FAIL, u"Mapping pin to bit").Param(u"Pin", pin).Throw();
    return bit;
  }

  const CLSID clsid_;
  const DWORD unmapped_pin_code_;
  std::map<LONG, LONG> pin_map_;  // configuration: written before use
};

}  // namespace qz
