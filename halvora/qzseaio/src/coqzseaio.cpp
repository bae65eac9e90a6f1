// CoQZSeaIO: opening and closing the card, and its bit operations; see coqzseaio.h.
#include "coqzseaio.h"

#include "dio/dio.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"

namespace {

HRESULT LibraryHr(int code) { return static_cast<HRESULT>(static_cast<DWORD>(code) | 0x80000000u); }

}  // namespace

const char16_t* CoQZSeaIO::SealevelErrorText(int code) {
  switch (code) {
    case 1: return u"SEAIO_ERROR_PARAM - Invalid parameter passed to driver.";
    case 2: return u"SEAIO_ERROR_NOT_SUPPORTED - Feature not supported for this driver.";
    case 3: return u"SEAIO_ERROR_PORT_NOT_OPEN - Invalid port handle in DLL structures.";
    case 4: return u"SEAIO_ERROR_INVALID_NAME - OS does not recognize device name.";
    case 5: return u"SEAIO_ERROR_SHARING_VIOLATION - Device already opened by another process.";
    case 7:
      return u"SEAIO_ERROR_BUFFER - The pointer to the buffer is NULL or the caller's receive buffer length is "
             u"smaller than the device's defined input capacity.";
    case 8: return u"SEAIO_ERROR_INCOMPLETE";
    case 9: return u"SEAIO_ERROR_GENERAL - General failure.";
    case 10: return u"SEAIO_ERROR_IO_PENDING - I/O is pending";
    case 11: return u"SEAIO_ERROR_NO_TXBUFFER - No transmit buffer.";
    case 12: return u"SEAIO_ERROR_INVALID_DEVICE_REQUEST - Not a valid operation for the device target.";
    case 13:
      return u"SEAIO_ERROR_INVALID_HANDLE - Handle does not belong to open device or not valid for calling process "
             u"or thread.";
    case 14: return u"SEAIO_ERROR_CANCELED";
    case 15: return u"SEAIO_ERROR_LAST";
    case 16: return u"SEAIO_ERROR_NO_MEMORY";
    default: return u"Unknown error.";
  }
}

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
  CQZMethodContext ctx(CLSID_QZSeaIO, IID_IQZDevice, u"Initialize");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    qz::ChainIfFailed(ReadRegistry(strRegistrySource), ctx, u"Reading configuration from Registry");
    std::lock_guard lock(lock_);
    qz::CheckPrecondition(ctx, !initialized_, u"Already initialized");
    if (int code = SeaIo_OpenDevice(card_number_, &handle_); code != 0)
      qz::ErrorItem(ctx, 0xC000209D, LibraryHr(code), u"Opening SeaIO device", 2)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    SEAIO_ADAPTER_INFO info{};
    if (int code = SeaIo_GetAdapterInfo(handle_, &info); code != 0)
      qz::ErrorItem(ctx, 0xC00021A2, LibraryHr(code), u"Getting SeaIO device info", 2)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    if ((info.bytes[16] & 3) != 3)
      qz::ErrorItem(ctx, 0xC00021A3, static_cast<HRESULT>(0x80000002u),
                    u"Checking card and driver support reads and writes", 2)
          .Throw();
    highest_bit_ = 8 * LONG{info.bytes[25]} - 1;
    initialized_ = true;
  });
}

HRESULT CoQZSeaIO::Destroy() {
  CQZMethodContext ctx(CLSID_QZSeaIO, IID_IQZDestroy, u"Destroy");
  return qz::MethodFrame(ctx, [&] {
    std::lock_guard lock(lock_);
    if (int code = SeaIo_CloseDevice(handle_); code != 0)
      qz::ErrorItem(ctx, 0xC000209E, LibraryHr(code), u"Closing SeaIO device", 2)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    handle_ = 0;
    initialized_ = false;
  });
}

HRESULT CoQZSeaIO::ReadBit(LONG nBit, LONG* pnStatus) {
  CQZMethodContext ctx(CLSID_QZSeaIO, IID_IQZDIO, u"ReadBit");
  return qz::MethodFrame(ctx, [&] {
    std::lock_guard lock(lock_);
    qz::CheckParameter(ctx, nBit >= 0 && nBit <= highest_bit_, u"nBit");
    qz::CheckPointer(ctx, pnStatus, u"pnStatus");
    BYTE state = 0;
    if (int code = SeaIo_ReadBit(handle_, static_cast<DWORD>(nBit), &state, 0); code != 0)
      qz::ErrorItem(ctx, 0xC00021A4, LibraryHr(code), u"Reading bit in from SeaIO device", 2)
          .Param(u"Bit", nBit)
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
    *pnStatus = state == 1 ? 1 : 0;
  });
}

HRESULT CoQZSeaIO::WriteBit(LONG nBit, LONG nStatus) {
  CQZMethodContext ctx(CLSID_QZSeaIO, IID_IQZDIO, u"WriteBit");
  return qz::MethodFrame(ctx, [&] {
    std::lock_guard lock(lock_);
    qz::CheckParameter(ctx, nBit >= 0 && nBit <= highest_bit_, u"nBit");
    const BYTE state = static_cast<BYTE>(nStatus & 0xFF);
    if (int code = SeaIo_WriteBit(handle_, static_cast<DWORD>(nBit), state, 0); code != 0)
      qz::ErrorItem(ctx, 0xC00021A5, LibraryHr(code), u"Writing bit out to SeaIO device", 2)
          .Param(u"Bit", nBit)
          .Param(u"Value", LONG{state != 0})
          .Param(u"SealevelError", std::u16string(SealevelErrorText(code)))
          .Throw();
  });
}
