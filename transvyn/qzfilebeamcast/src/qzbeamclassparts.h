// What the component classes of the multicast and TCP transfers share:
//   - QZFileReceiverImpl<T>: IQZFileReceiver's properties, kept by the receiver's transfer engine;
//   - QZSocketPropertiesImpl<T>: IQZSocketProperties over the multicast engines' socket addresses;
//   - ApplyTransferOptions: a transmitter's option rows handed to its property methods;
//   - SaveFormAndCommand, the save of a receiver's form with the command object it carries.
// A class lists a template where it would list the interface, makes it a friend, and has a private
// `Transfer()` giving its engine (with the fields the template uses). Run and Stop stay the class's own.
#pragma once

#include "com/bstr.h"
#include "com/persist.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/transvyn.h"
#include "transvyn/qzcommandsupport.h"
#include "transvyn/qzsockethandler.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qz::beam {

inline std::u16string BstrText(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Runs body in a method frame of interface I of class T.
template <class T, class I, class Body>
HRESULT InterfaceFrame(LPCWSTR name, Body&& body) {
  CQZMethodContext ctx(T::kClassInfo.clsid, qz::IidOf<I>(), name);
  return qz::MethodFrame(ctx, [&] { body(static_cast<const CQZMethodContext&>(ctx)); });
}

// A pointer-checked getter of one LONG in a method frame of interface I of class T.
template <class T, class I>
HRESULT GetLong(LPCWSTR name, LONG* out, LPCWSTR param, LONG value) {
  return InterfaceFrame<T, I>(name, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, out, param);
    *out = value;
  });
}

// The option's text as an unsigned number of the given type; "VariantChangeType" (0xC0001057) when it is not.
inline ULONG ConvertOption(const CQZMethodContext& ctx, const qz::Bstr& text, VARTYPE type) {
  VARIANT in{}, out{};
  VariantInit(&in);
  VariantInit(&out);
  in.vt = VT_BSTR;
  in.bstrVal = text;
  const HRESULT hr = VariantChangeType(&out, &in, 0, type);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgVariantChangeType, hr, u"VariantChangeType").Throw();
  return type == VT_UI2 ? out.uiVal : out.ulVal;
}

// Hands a transmitter's option rows ("tro_name", "tro_value") to its property methods: SourcePath,
// FragmentSize, DataAddress and DataPort, each the first time a row names it. Returns the names of the
// required options (all but FragmentSize) that no row gave, joined by "; ".
template <class Tx>
std::u16string ApplyTransferOptions(const CQZMethodContext& ctx, IQZTelePrompter* table, Tx& tx) {
  LONG rows = 0;
  qz::ChainIfFailed(table->GetRowCount(&rows), table, IID_IQZTelePrompter, ctx, u"Transfer option count");
  constexpr const char16_t* kOptions[] = {u"SourcePath", u"FragmentSize", u"DataAddress", u"DataPort"};
  bool found[4] = {};
  for (LONG row = 0; row < rows; ++row) {
    BSTR raw = nullptr;
    qz::ChainIfFailed(table->GetBSTRValue(u"tro_name", row, &raw), table, IID_IQZTelePrompter, ctx,
                      u"GetValueFromTelePrompterBSTR - Name");
    qz::Bstr name;
    name.Attach(raw);
    for (int option = 0; option < 4; ++option) {
      if (found[option]) continue;
      qz::Bstr value;
      CheckAndGetOption(ctx, table, BstrText(name), kOptions[option], row, std::addressof(value), &found[option],
                        u"GetValueFromTelePrompterBSTR - Value");
      if (!found[option]) continue;
      switch (option) {
        case 0:
          qz::ChainIfFailed(tx.put_SourcePath(value), ctx, u"SetSourcePath");
          break;
        case 1:
          qz::ChainIfFailed(tx.put_FragmentSize(ConvertOption(ctx, value, VT_UI4)), ctx, u"Set FragmentSize");
          break;
        case 2:
          qz::ChainIfFailed(tx.put_RemoteAddress(value), ctx, u"Set Remote Address");
          break;
        default:
          qz::ChainIfFailed(tx.put_RemotePort(static_cast<LONG>(ConvertOption(ctx, value, VT_UI2))), ctx,
                            u"Set Remote Port");
          break;
      }
    }
  }
  std::u16string missing;
  for (int option : {0, 2, 3}) {
    if (found[option]) continue;
    if (!missing.empty()) missing += u"; ";
    missing += kOptions[option];
  }
  return missing;
}

// Writes the receiver's own form, then the command object it carries (if any) after it.
inline void SaveFormAndCommand(IStream* stream, const CQZMethodContext& ctx, const std::vector<uint8_t>& form,
                               IQZCommand* command) {
  ULONG written = 0;
  qz::ChainIfFailed(stream->Write(form.data(), static_cast<ULONG>(form.size()), &written), ctx, u"Writing");
  if (!command) return;
  qz::ComPtr<IPersistStream> persist;
  qz::ChainIfFailed(command->QueryInterface(&persist), ctx,
                    u"Querying the arrival command object");
  qz::ChainIfFailed(OleSaveToStream(persist.Get(), stream), ctx, u"Saving the arrival command object");
}

}  // namespace qz::beam

template <class T>
class QZFileReceiverImpl : public IQZFileReceiver {
 public:
  HRESULT put_DestinationPath(BSTR bstrDestPath) override {
    return Frame(u"put_DestinationPath", [&](const CQZMethodContext&) {
      Engine().destination_path = qz::beam::BstrText(bstrDestPath);
    });
  }
  HRESULT get_DestinationPath(BSTR* pbstrDestPath) override {
    return Frame(u"get_DestinationPath", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pbstrDestPath, u"pbstrDestPath");
      *pbstrDestPath = qz::Bstr(Engine().destination_path).Detach();
    });
  }
  HRESULT put_FragmentSize(LONG nFragmentSize) override {
    return Frame(u"put_FragmentSize", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, nFragmentSize != 0, u"nFragmentSize");
      Engine().fragment_size = nFragmentSize;
    });
  }
  HRESULT put_FileSizeLow(DWORD dwSize) override {
    return Frame(u"put_FileSizeLow", [&](const CQZMethodContext&) {
      Engine().file_size = (Engine().file_size & 0xFFFFFFFF00000000ull) | dwSize;
    });
  }
  HRESULT put_FileSizeHigh(DWORD dwSize) override {
    return Frame(u"put_FileSizeHigh", [&](const CQZMethodContext&) {
      Engine().file_size = (Engine().file_size & 0xFFFFFFFFull) | (static_cast<uint64_t>(dwSize) << 32);
    });
  }
  HRESULT put_FileVersion(LONG nVersion) override {
    return Frame(u"put_FileVersion", [&](const CQZMethodContext&) { Engine().file_version = nVersion; });
  }
  HRESULT get_FileVersion(LONG* pnVersion) override { return Get(u"get_FileVersion", pnVersion, u"pnVersion", Engine().file_version); }
  HRESULT put_TransmissionID(LONG nTxID) override {
    return Frame(u"put_TransmissionID", [&](const CQZMethodContext&) { Engine().transmission_id = nTxID; });
  }
  HRESULT get_TransmissionID(LONG* pnTxID) override {
    return Get(u"get_TransmissionID", pnTxID, u"pnTxID", Engine().transmission_id);
  }
  HRESULT put_ArrivalCommand(BSTR bstrCommand) override {
    return Frame(u"put_ArrivalCommand", [&](const CQZMethodContext&) {
      Engine().arrival_command = qz::beam::BstrText(bstrCommand);
    });
  }
  HRESULT get_ArrivalCommand(BSTR* pbstrCommand) override {
    return Frame(u"get_ArrivalCommand", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pbstrCommand, u"pbstrCommand");
      *pbstrCommand = qz::Bstr(Engine().arrival_command).Detach();
    });
  }
  HRESULT put_Command(IQZCommand* pCommand) override {
    // Only a class a site may rebuild can travel inside the receiver.
    return Frame(u"put_Command", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, pCommand != nullptr, u"pCommand");
      qz::ComPtr<IPersistStream> persist;
      CLSID clsid{};
      if (FAILED(pCommand->QueryInterface(&persist)) ||
          FAILED(persist->GetClassID(&clsid)) || !qz::beam::IsSiteCommandClass(clsid)) {
        qz::ErrorItem(ctx, qz::beam::kClassNotAllowed, E_ACCESSDENIED, u"Class not allowed", 3).Throw();
      }
      std::lock_guard lock(Engine().Site().command_lock);
      Engine().Site().command = pCommand;
      Engine().carries_command = true;
    });
  }
  HRESULT put_CompressionFlag(LONG bFlag) override {
    return Frame(u"put_CompressionFlag", [&](const CQZMethodContext&) { Engine().compression_flag = bFlag != 0; });
  }
  HRESULT get_CompressionFlag(LONG* pbFlag) override {
    return Get(u"get_CompressionFlag", pbFlag, u"pbFlag", Engine().compression_flag ? 1 : 0);
  }
  HRESULT put_DefragmentFlag(LONG bFlag) override {
    return Frame(u"put_DefragmentFlag", [&](const CQZMethodContext&) { Engine().defragment_flag = bFlag != 0; });
  }
  HRESULT get_DefragmentFlag(LONG* pbFlag) override {
    return Get(u"get_DefragmentFlag", pbFlag, u"pbFlag", Engine().defragment_flag ? 1 : 0);
  }

 private:
  auto& Engine() { return static_cast<T*>(this)->Transfer(); }
  template <class Body>
  static HRESULT Frame(LPCWSTR name, Body&& body) {
    return qz::beam::InterfaceFrame<T, IQZFileReceiver>(name, std::forward<Body>(body));
  }
  static HRESULT Get(LPCWSTR name, LONG* out, LPCWSTR param, LONG value) {
    return qz::beam::GetLong<T, IQZFileReceiver>(name, out, param, value);
  }
};

// Lets qz::ComClass answer IQZFileReceiver (and its bases) through the template.
template <class T>
struct qz_interface_traits<QZFileReceiverImpl<T>> {
  static constexpr const IID& iid = IID_IQZFileReceiver;
  using base = IQZCommand;
};

// IQZSocketProperties over the multicast engines' socket addresses (address objects that parse and print).
template <class T>
class QZSocketPropertiesImpl : public IQZSocketProperties {
 public:
  HRESULT put_LocalAddress(BSTR bstrAddress) override {
    return SetAddress(u"put_LocalAddress", Engine().local_address, bstrAddress, u"Setting local address");
  }
  HRESULT get_LocalAddress(BSTR* pbstrAddress) override {
    return GetAddress(u"get_LocalAddress", Engine().local_address, pbstrAddress);
  }
  HRESULT put_LocalPort(LONG nPort) override { return SetPort(u"put_LocalPort", Engine().local_address, nPort); }
  HRESULT get_LocalPort(LONG* pnPort) override {
    return qz::beam::GetLong<T, IQZSocketProperties>(u"get_LocalPort", pnPort, u"pnPort", Engine().local_address.Port());
  }
  HRESULT put_RemoteAddress(BSTR bstrAddress) override {
    return SetAddress(u"put_RemoteAddress", Engine().remote_address, bstrAddress, u"Setting remote address");
  }
  HRESULT get_RemoteAddress(BSTR* pbstrAddress) override {
    return GetAddress(u"get_RemoteAddress", Engine().remote_address, pbstrAddress);
  }
  HRESULT put_RemotePort(LONG nPort) override { return SetPort(u"put_RemotePort", Engine().remote_address, nPort); }
  HRESULT get_RemotePort(LONG* pnPort) override {
    return qz::beam::GetLong<T, IQZSocketProperties>(u"get_RemotePort", pnPort, u"pnPort", Engine().remote_address.Port());
  }
  HRESULT put_MulticastScope(LONG nTTL) override {
    return Frame(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, nTTL >= 0, u"nTTL");
      Engine().multicast_scope = nTTL;
    });
  }
  HRESULT get_MulticastScope(LONG* pnTTL) override {
    return qz::beam::GetLong<T, IQZSocketProperties>(u"get_MulticastScope", pnTTL, u"pnTTL", Engine().multicast_scope);
  }

 private:
  auto& Engine() { return static_cast<T*>(this)->Transfer(); }
  template <class Body>
  static HRESULT Frame(LPCWSTR name, Body&& body) {
    return qz::beam::InterfaceFrame<T, IQZSocketProperties>(name, std::forward<Body>(body));
  }
  template <class Address>
  static HRESULT SetAddress(LPCWSTR name, Address& address, BSTR text, LPCWSTR failure) {
    return Frame(name, [&](const CQZMethodContext& ctx) {
      if (!address.SetAddress(qz::beam::BstrText(text)))
        qz::ErrorItem(ctx, qz::beam::kAddressRefused, E_FAIL, failure, 3).Throw();
    });
  }
  template <class Address>
  static HRESULT GetAddress(LPCWSTR name, Address& address, BSTR* out) {
    return Frame(name, [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, u"pbstrAddress");
      *out = qz::Bstr(address.AddressText()).Detach();
    });
  }
  template <class Address>
  static HRESULT SetPort(LPCWSTR name, Address& address, LONG port) {
    return Frame(name, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, port >= 0 && port <= 65535, u"nPort");
      address.SetPort(static_cast<uint16_t>(port));
    });
  }
};

template <class T>
struct qz_interface_traits<QZSocketPropertiesImpl<T>> {
  static constexpr const IID& iid = IID_IQZSocketProperties;
  using base = IUnknown;
};
