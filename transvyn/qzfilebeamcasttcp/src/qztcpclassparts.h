// QZSocketPropertiesTCPImpl<T>: IQZSocketProperties of the TCP receiver and transmitter, whose engines keep
// the addresses as the texts given (resolved when the transfer connects) and the ports beside them. Used
// like the templates of qzbeamclassparts.h: listed in place of the interface, a friend, `Transfer()`.
#pragma once

#include "qzbeamclassparts.h"

template <class T>
class QZSocketPropertiesTCPImpl : public IQZSocketProperties {
 public:
  HRESULT put_LocalAddress(BSTR bstrAddress) override {
    return Frame(u"put_LocalAddress", [&](const CQZMethodContext&) { Engine().local_address = qz::beam::BstrText(bstrAddress); });
  }
  HRESULT get_LocalAddress(BSTR* pbstrAddress) override {
    return GetText(u"get_LocalAddress", Engine().local_address, pbstrAddress);
  }
  HRESULT put_LocalPort(LONG nPort) override { return SetPort(u"put_LocalPort", Engine().local_port, nPort); }
  HRESULT get_LocalPort(LONG* pnPort) override {
    return qz::beam::GetLong<T, IQZSocketProperties>(u"get_LocalPort", pnPort, u"pnPort", Engine().local_port);
  }
  HRESULT put_RemoteAddress(BSTR bstrAddress) override {
    return Frame(u"put_RemoteAddress", [&](const CQZMethodContext&) { Engine().remote_address = qz::beam::BstrText(bstrAddress); });
  }
  HRESULT get_RemoteAddress(BSTR* pbstrAddress) override {
    return GetText(u"get_RemoteAddress", Engine().remote_address, pbstrAddress);
  }
  HRESULT put_RemotePort(LONG nPort) override { return SetPort(u"put_RemotePort", Engine().remote_port, nPort); }
  HRESULT get_RemotePort(LONG* pnPort) override {
    return qz::beam::GetLong<T, IQZSocketProperties>(u"get_RemotePort", pnPort, u"pnPort", Engine().remote_port);
  }
  HRESULT put_MulticastScope(LONG nTTL) override {
    return Frame(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, nTTL >= 0, u"nTTL < 0");
      Engine().multicast_scope = nTTL;
    });
  }
  HRESULT get_MulticastScope(LONG* pnTTL) override {
    return qz::beam::GetLong<T, IQZSocketProperties>(u"get_MulticastScope", pnTTL, u"pnTTL", Engine().multicast_scope);
  }

 protected:
  auto& Engine() { return static_cast<T*>(this)->Transfer(); }
  template <class Body>
  static HRESULT Frame(LPCWSTR name, Body&& body) {
    return qz::beam::InterfaceFrame<T, IQZSocketProperties>(name, std::forward<Body>(body));
  }

 private:
  static HRESULT GetText(LPCWSTR name, const std::u16string& text, BSTR* out) {
    return Frame(name, [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, u"pbstrAddress");
      *out = qz::Bstr(text).Detach();
    });
  }
  static HRESULT SetPort(LPCWSTR name, uint16_t& port, LONG value) {
    return Frame(name, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, value >= 0, u"nPort < 0");
      qz::CheckParameter(ctx, value <= 65535, u"nPort > 65535");
      port = static_cast<uint16_t>(value);
    });
  }
};

template <class T>
struct qz_interface_traits<QZSocketPropertiesTCPImpl<T>> {
  static constexpr const IID& iid = IID_IQZSocketProperties;
  using base = IUnknown;
};
