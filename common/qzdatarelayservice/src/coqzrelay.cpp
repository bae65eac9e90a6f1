// CoQZRelay: one named channel of the data relay. See coqzrelay.h.
#include "coqzrelay.h"

#include "com/marshal.h"
#include "com/persist.h"
#include "com/stream.h"
#include "com/variant.h"
#include "rpc/rpc.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

void CoQZRelay::SetName(BSTR name) {
  if (name) name_ = std::u16string(name, SysStringLen(name));
}

HRESULT CoQZRelay::get_Name(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!name_) return S_OK;
  *pVal = SysAllocStringLen(name_->data(), static_cast<UINT>(name_->size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

bool CoQZRelay::SubscriberGone(HRESULT hr) {
  if (hr == RPC_E_TIMEOUT) return true;
  const uint32_t code = static_cast<uint32_t>(hr) & 0xFFFFu;
  return code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED || code == RPC_S_CALL_FAILED_DNE;
}

void CoQZRelay::Drop(DWORD cookie, IQZRelayEvents* sink) {
  for (const auto& c : events_.Connections()) {
    if (c.cookie == cookie && c.sink.Get() == sink) {
      events_.Unadvise(cookie);  // its result does not matter: the subscriber is gone either way
      return;
    }
  }
}

namespace {

// A value for a call made on another thread. An object that travels by value (it persists itself and is no
// proxy) is given as a copy of its own, made through its stream form, so that no two threads save one object at
// once; any other value is only read by the calls and is shared as it is.
class ValueForAnotherThread {
 public:
  explicit ValueForAnotherThread(const VARIANT& value) : value_(value) {
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal || qz::rpc::IsProxy(value.punkVal))
      return;
    qz::ComPtr<IPersistStream> persist;
    if (FAILED(value.punkVal->QueryInterface(&persist))) return;
    qz::ComPtr<IStream> stream;
    qz::ComPtr<IUnknown> copy;
    LARGE_INTEGER zero{};
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf())) ||
        FAILED(OleSaveToStream(persist.Get(), stream.Get())) ||
        FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
        FAILED(OleLoadFromStream(stream.Get(), QZ_IID_PPV_ARGS(&copy))))
      throw std::runtime_error("the value could not be copied");
    copy_.vt = value.vt;
    copy_.punkVal = copy.Detach();
    value_ = copy_;
  }
  ValueForAnotherThread(const ValueForAnotherThread&) = delete;
  ValueForAnotherThread& operator=(const ValueForAnotherThread&) = delete;
  const VARIANT& Get() const { return value_; }

 private:
  qz::Variant copy_;  // the object's own copy, when it has one
  VARIANT value_;     // what the call passes: the copy, or the sender's value
};

// One subscriber's call on a thread of its own, and what it answered; joined when it goes.
class CallApart {
 public:
  CallApart(IQZRelayEvents* sink, const VARIANT& source, const VARIANT& data)
      : sink_(sink), source_(source), data_(data) {
    thread_ = std::thread([this] { result_ = sink_->OnSendData(source_.Get(), data_.Get()); });
  }
  ~CallApart() {
    if (thread_.joinable()) thread_.join();
  }
  CallApart(const CallApart&) = delete;
  CallApart& operator=(const CallApart&) = delete;
  HRESULT Result() {
    thread_.join();
    return result_;
  }

 private:
  const qz::ComPtr<IQZRelayEvents> sink_;
  const ValueForAnotherThread source_, data_;
  HRESULT result_ = E_UNEXPECTED;  // written by the thread, read after it was joined
  std::thread thread_;
};

}  // namespace

HRESULT CoQZRelay::SendData(VARIANT varSource, VARIANT varData) {
  try {
    const auto subscribers = events_.Connections();
    // Operators' subscribers are called side by side, each on a thread of its own, so that together they hold
    // the sender no longer than one call's limit however many of them there are. The sender's thread calls the
    // site's own subscribers meanwhile, in connection order, or the first operator's when there are no others.
    // Each subscriber sees the texts of one sender in the order they were sent: a send returns only when every
    // call it made has returned.
    std::vector<std::unique_ptr<CallApart>> apart(subscribers.size());
    for (size_t i = 0; i < subscribers.size(); ++i) {
      if (!qz::rpc::CallsAreTimeLimited(subscribers[i].sink.Get())) continue;
      const bool last_left = i + 1 == subscribers.size() &&
                             std::all_of(apart.begin(), apart.end() - 1, [](const auto& a) { return a != nullptr; });
      if (last_left) break;  // no site subscriber: the sender's thread calls this one
      try {
        apart[i] = std::make_unique<CallApart>(subscribers[i].sink.Get(), varSource, varData);
      } catch (const std::exception&) {
        // No thread or no copy of the value for it: the sender's thread makes this call too.
      }
    }
    std::vector<HRESULT> results(subscribers.size(), S_OK);
    for (size_t i = 0; i < subscribers.size(); ++i)
      if (!apart[i]) results[i] = subscribers[i].sink->OnSendData(varSource, varData);
    for (size_t i = 0; i < subscribers.size(); ++i)
      if (apart[i]) results[i] = apart[i]->Result();
    // The last failure of a living subscriber, in connection order, is the one returned.
    HRESULT remembered = S_OK;
    for (size_t i = 0; i < subscribers.size(); ++i) {
      if (SubscriberGone(results[i])) {
        Drop(subscribers[i].cookie, subscribers[i].sink.Get());
      } else if (FAILED(results[i])) {
        remembered = results[i];
      }
    }
    return remembered;
  } catch (const std::bad_alloc&) {
    return E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
