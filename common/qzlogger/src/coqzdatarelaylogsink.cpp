// CoQZDataRelayLogSink: the data-relay log sink. See coqzdatarelaylogsink.h.
#include "coqzdatarelaylogsink.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "framework/qzregistryreaders.h"

namespace {
}

void CoQZDataRelayLogSink::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // The filters are destroyed before relay_lock_ is taken, so their teardown never runs under that
  // lock.
  DestroyServices();
  std::lock_guard guard(relay_lock_);
  relay_ = nullptr;
}

// Uses relay_name_ as it stands, so OnServiceCreate must have read RelayName first. The server
// pointer is dropped on return; only the relay is handed to the caller, which stores it under
// relay_lock_.
qz::ComPtr<IQZRelay> CoQZDataRelayLogSink::OpenRelay(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZRelayServer> server;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZRelayServer, &server, u"CoCreate CLSID_QZRelayServer Object",
                            CLSCTX_LOCAL_SERVER);
  qz::ComPtr<IQZRelay> relay;
  HRESULT hr = server->GetRelay(qz::Bstr(relay_name_), relay.GetAddressOf());
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgFindObject2, hr, u"Couldn't open data relay object").Throw();
  return relay;
}

HRESULT CoQZDataRelayLogSink::OnServiceCreate(IQZServiceManager*, LPCWSTR) {
  CQZMethodContext ctx(CLSID_QZDataRelayLogSink, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string& key_path = GetRegistryKey();
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sink Key").Param(u"REGKEY", key_path).Throw();
    }
    qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZDataRelayLogSink, key.Get(), key_path.c_str(), u"EventSource",
                                              &event_source_, kMaxSettingChars),
                      ctx, u"Event Source");
    qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZDataRelayLogSink, key.Get(), key_path.c_str(), u"RelayName",
                                              &relay_name_, kMaxSettingChars),
                      ctx, u"RelayName");
    // The relay stays in a local until the filters exist as well. If CreateServices fails, relay_
    // and the back-off deadline keep their former values.
    qz::ComPtr<IQZRelay> relay = OpenRelay(ctx);
    DWORD count = 0;
    qz::ChainIfFailed(CreateServices((key_path + u"\\Filters").c_str(), &count), ctx, u"Create Filters");
    // The lock covers only the hand-over, not the activation above. Zeroing the deadline lets the
    // first lost connection be repaired at once, whatever back-off was left from before.
    std::lock_guard guard(relay_lock_);
    relay_ = relay;
    retry_after_ = 0;
  });
}

HRESULT CoQZDataRelayLogSink::OnServiceDestroy() {
  DestroyServices();
  return S_OK;
}

HRESULT CoQZDataRelayLogSink::OnServiceStart() {
  if (FAILED(UpdateServiceStatus(SSC_Starting_e))) {
    qz::ComPtr<IErrorInfo> item;
    // GetErrorInfo takes the error object off the thread, so it does not linger for a later
    // caller. It yields no object when none was set, hence the test before logging. The start
    // itself succeeds either way.
    GetErrorInfo(0, item.GetAddressOf());
    if (item) LogErrorItem(item.Get());
  }
  return S_OK;
}

HRESULT CoQZDataRelayLogSink::OnServiceStop() {
  if (FAILED(UpdateServiceStatus(SSC_Stopped_e))) {
    qz::ComPtr<IErrorInfo> item;
    GetErrorInfo(0, item.GetAddressOf());
    if (item) LogErrorItem(item.Get());
  }
  return S_OK;
}

// RPC failures usually arrive as Win32 codes wrapped in an HRESULT: 0x800706BA has the low word
// 0x06BA, which is 1722, RPC_S_SERVER_UNAVAILABLE. RPC_E_DISCONNECTED is not such a wrapped code
// and is compared whole.
bool CoQZDataRelayLogSink::ServiceGone(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr) & 0xFFFFu;
  return hr == RPC_E_DISCONNECTED || code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED ||
         code == RPC_S_CALL_FAILED_DNE;
}

void CoQZDataRelayLogSink::Publish(IQZLogItem* item) {
  qz::Variant source(event_source_);
  qz::Variant data;
  data.vt = VT_UNKNOWN;
  data.punkVal = item;
  item->AddRef();  // the VARIANT's own reference, let go when it is cleared

  std::lock_guard guard(relay_lock_);
  // A null relay_, left by an earlier failed reopening, is given the code of a lost connection so
  // that it takes the same path below. The lock is held through sending and reopening, so a second
  // caller waits instead of activating the service too.
  HRESULT hr = relay_ ? relay_->SendData(source, data) : RPC_E_DISCONNECTED;
  // Other failures of SendData do not cause a new activation. While the deadline lies ahead, an
  // item with no relay falls through here without any remote call.
  if (FAILED(hr) && ServiceGone(hr) && qz::MonotonicNanos() >= retry_after_) {
    // The service went away (or an earlier attempt failed): a new activation starts it again.
    relay_ = nullptr;
    CQZMethodContext ctx(CLSID_QZDataRelayLogSink, u"Reopen Relay");
    qz::ComPtr<IQZRelay> relay;
    // OpenRelay throws on failure; the frame turns that into an HRESULT, which selects the branch
    // below.
    HRESULT opened = qz::FunctionFrame(ctx, [&] { relay = OpenRelay(ctx); });
    if (SUCCEEDED(opened)) {
      relay_ = relay;
      retry_after_ = 0;
      // The result of this second send is not examined. If it fails too, the deadline is still 0,
      // so the next item may reopen the relay at once.
      hr = relay_->SendData(source, data);
    } else {
      // The clock is read again, so the wait counts from the end of the failed activation: one
      // that fails at 5 s blocks further attempts until 35 s. relay_ stays null meanwhile.
      retry_after_ = qz::MonotonicNanos() + std::chrono::nanoseconds(kBackOffPeriod).count();
    }
  }
  qz::DiscardErrorInfo();  // a failed publication is nobody's error to report
}

HRESULT CoQZDataRelayLogSink::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    HRESULT filtered = Filter(pIQZLogItem);
    qz::ChainIfFailed(filtered, ctx, u"Check Filters");
    // S_FALSE is a success code and gets past ChainIfFailed, so the filters' verdict needs its own
    // test before publishing.
    if (filtered != S_OK) return filtered;
    Publish(pIQZLogItem);
    return S_OK;
  });
}
