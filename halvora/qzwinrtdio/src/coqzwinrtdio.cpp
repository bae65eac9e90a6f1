// CoQZWinRTDIO: the driver device, the port block and the bit operations; see coqzwinrtdio.h.
#include "coqzwinrtdio.h"

#include "base/lasterror.h"
#include "dio/dio.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"
#include "serial/serial.h"

#include <algorithm>

namespace {

void PutU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD GetU32(const BYTE* p) { return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24; }

// A driver name is 1 to 58 letters, digits or '_': with the unit digit it fits the 64-character path.
bool IsDriverName(const std::u16string& name) {
  return !name.empty() && name.size() <= 58 && std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
  });
}

}  // namespace

HRESULT CoQZWinRTDIO::ReadRegistry(const std::u16string& key_path) {
  CQZMethodContext ctx(CLSID_QZWinRTDIO, u"ReadRegistry");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) return;  // defaults stay
    DWORD value = 0;
    if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZWinRTDIO, key.Get(), key_path.c_str(), u"InputPort", &value)))
      input_port_ = value;
    if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZWinRTDIO, key.Get(), key_path.c_str(), u"OutputPort", &value)))
      output_port_ = value;
    std::u16string name;
    if (SUCCEEDED(QueryStringFromRegistry(CLSID_QZWinRTDIO, key.Get(), key_path.c_str(), u"DeviceName", &name, 511)))
      device_name_ = name;
    qz::DiscardErrorInfo();
    pins_.ReadPinMap(ctx, key.Get());
  });
}

bool CoQZWinRTDIO::PortCommand(DWORD command, DWORD offset, DWORD* value) {
  BYTE record[12];
  PutU32(record, command);
  PutU32(record + 4, base_address_ + offset);
  PutU32(record + 8, command == 10 ? *value : 0);
  DWORD returned = 0;
  if (!DeviceIoControl(device_, kWinRtPortCommand, record, 12, record, 12, &returned, nullptr)) return false;
  if (command == 7) *value = GetU32(record + 8) & 0xFF;
  return true;
}

HRESULT CoQZWinRTDIO::GetBaseAddress() {
  CQZMethodContext ctx(CLSID_QZWinRTDIO, u"GetBaseAddress");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    BYTE config[176] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(device_, kWinRtConfiguration, nullptr, 0, config, sizeof config, &returned, nullptr))
      qz::ErrorItem(ctx, qz::halvora::kMsgWinRTConfiguration, qz::HResultFromLastError(),
                    u"Reading card configuration from WinRT device", 2)
          .Throw();
    const DWORD count = std::min<DWORD>(GetU32(config + 16), 6);
    for (DWORD i = 0; i < count; ++i) {
      const DWORD length = GetU32(config + 56 + 4 * i);
      if (length >= 4 && length <= 8) {
        base_address_ = GetU32(config + 32 + 4 * i);
        return S_OK;
      }
    }
    return S_FALSE;
  });
}

HRESULT CoQZWinRTDIO::Initialize(LPWSTR strRegistrySource, IUnknown*) {
  return MethodOf<IQZDevice>(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    qz::ChainIfFailed(ReadRegistry(strRegistrySource), ctx, u"Reading configuration from Registry");
    std::lock_guard lock(lock_);
    qz::CheckPrecondition(ctx, !initialized_, u"Already initialized");
    if (IsDriverName(device_name_)) {
      const std::u16string path = u"\\\\.\\" + device_name_ + u"0";
      device_ = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
      SetLastError(ERROR_INVALID_NAME);
    }
    if (device_ == INVALID_HANDLE_VALUE)
      qz::ErrorItem(ctx, qz::halvora::kMsgWinRTOpen, qz::HResultFromLastError(), u"Opening WinRT device", 2)
          .Param(u"Device Name", device_name_)
          .Throw();
    const HRESULT hr = GetBaseAddress();
    qz::ChainIfFailed(hr, ctx, u"Getting base address of block of ports");
    // Without its block the card would drive whatever ports the plain offsets name.
    if (hr == S_FALSE) qz::ErrorItem(ctx, qz::halvora::kMsgWinRTConfiguration, E_FAIL, u"No port block", 2).Throw();
    highest_bit_ = 7;
    DWORD byte = 0;
    if (!PortCommand(7, output_port_, &byte))
      qz::ErrorItem(ctx, qz::halvora::kMsgWinRTReadByte, qz::HResultFromLastError(),
                    u"Reading byte in from WinRT device", 2)
          .Throw();
    shadow_ = static_cast<BYTE>(~byte);  // the output port reads back inverted
    initialized_ = true;
  });
}

HRESULT CoQZWinRTDIO::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext&) {
    std::lock_guard lock(lock_);
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
    initialized_ = false;
  });
}

HRESULT CoQZWinRTDIO::ReadBit(LONG nBit, LONG* pnStatus) {
  return Method(u"ReadBit", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(lock_);
    qz::CheckParameter(ctx, nBit >= 0 && nBit <= highest_bit_, u"nBit");
    qz::CheckPointer(ctx, pnStatus, u"pnStatus");
    DWORD byte = 0;
    if (!PortCommand(7, input_port_, &byte))
      qz::ErrorItem(ctx, qz::halvora::kMsgWinRTReadByte, qz::HResultFromLastError(),
                    u"Reading byte in from WinRT device", 2)
          .Throw();
    *pnStatus = (byte >> nBit) & 1 ? 0 : 1;  // inputs read inverted
  });
}

HRESULT CoQZWinRTDIO::WriteBit(LONG nBit, LONG nStatus) {
  return Method(u"WriteBit", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(lock_);
    qz::CheckParameter(ctx, nBit >= 0 && nBit <= highest_bit_, u"nBit");
    const BYTE mask = static_cast<BYTE>(1u << nBit);
    shadow_ = nStatus ? (shadow_ | mask) : (shadow_ & ~mask);
    DWORD value = shadow_;
    if (!PortCommand(10, output_port_, &value))
      qz::ErrorItem(ctx, qz::halvora::kMsgWinRTWriteByte, qz::HResultFromLastError(),
                    u"Writing byte out to WinRT device", 2)
          .Param(u"Byte", LONG{shadow_})
          .Throw();
  });
}
