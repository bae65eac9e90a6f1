// CoQZSeaIO: opening and closing the card, and its bit operations; see coqzseaio.h.
#include "coqzseaio.h"
#include "sealevelerror.h"

#include "dio/dio.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"

namespace {

HRESULT LibraryHr(int code) { return static_cast<HRESULT>(static_cast<DWORD>(code) | 0x80000000u); }

}  // namespace

HRESULT CoQZSeaIO::ReadRegistry(const std::u16string& key_path) {
  CQZMethodContext ctx(CLSID_QZSeaIO, u"ReadRegistry");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) return;  // defaults stay
    DWORD card = 0;
    if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZSeaIO, key.Get(), key_path.c_str(), u"CardNumber", &card)))
      card_number_ = static_cast<USHORT>(card);
    qz::DiscardErrorInfo();
    pins_.ReadPinMap(ctx, key.Get());
  });
}

HRESULT CoQZSeaIO::Initialize(LPWSTR strRegistrySource, IUnknown*) {
  return MethodOf<IQZDevice>(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    qz::ChainIfFailed(ReadRegistry(strRegistrySource), ctx, u"Reading configuration from Registry");
    std::lock_guard lock(lock_);
    qz::CheckPrecondition(ctx, !initialized_, u"Already initialized");
    if (int code = SeaIo_OpenDevice(card_number_, &handle_); code != 0)
      qz::ErrorItem(ctx, qz::halvora::kMsgSeaIOOpen, LibraryHr(code), u"Opening SeaIO device", 2)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    SEAIO_ADAPTER_INFO info{};
    if (int code = SeaIo_GetAdapterInfo(handle_, &info); code != 0)
      qz::ErrorItem(ctx, qz::halvora::kMsgSeaIODeviceInfo, LibraryHr(code), u"Getting SeaIO device info", 2)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    if ((info.bytes[16] & 3) != 3)
      qz::ErrorItem(ctx, qz::halvora::kMsgSeaIOUnsupported, static_cast<HRESULT>(0x80000002u),
                    u"Checking card and driver support reads and writes", 2)
          .Throw();
    highest_bit_ = 8 * LONG{info.bytes[25]} - 1;
    initialized_ = true;
  });
}

HRESULT CoQZSeaIO::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(lock_);
    if (int code = SeaIo_CloseDevice(handle_); code != 0)
      qz::ErrorItem(ctx, qz::halvora::kMsgSeaIOClose, LibraryHr(code), u"Closing SeaIO device", 2)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    handle_ = 0;
    initialized_ = false;
  });
}

HRESULT CoQZSeaIO::ReadBit(LONG nBit, LONG* pnStatus) {
  return Method(u"ReadBit", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(lock_);
    qz::CheckParameter(ctx, nBit >= 0 && nBit <= highest_bit_, u"nBit");
    qz::CheckPointer(ctx, pnStatus, u"pnStatus");
    BYTE state = 0;
    if (int code = SeaIo_ReadBit(handle_, static_cast<DWORD>(nBit), &state, 0); code != 0)
      qz::ErrorItem(ctx, qz::halvora::kMsgSeaIOReadBit, LibraryHr(code), u"Reading bit in from SeaIO device", 2)
          .Param(u"Bit", nBit)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    *pnStatus = state == 1 ? 1 : 0;
  });
}

HRESULT CoQZSeaIO::WriteBit(LONG nBit, LONG nStatus) {
  return Method(u"WriteBit", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(lock_);
    qz::CheckParameter(ctx, nBit >= 0 && nBit <= highest_bit_, u"nBit");
    const BYTE state = static_cast<BYTE>(nStatus & 0xFF);
    if (int code = SeaIo_WriteBit(handle_, static_cast<DWORD>(nBit), state, 0); code != 0)
      qz::ErrorItem(ctx, qz::halvora::kMsgSeaIOWriteBit, LibraryHr(code), u"Writing bit out to SeaIO device", 2)
          .Param(u"Bit", nBit)
          .Param(u"Value", LONG{state != 0})
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
  });
}
