// CoQZRelay: one named channel of the data relay. See coqzrelay.h.
#include "coqzrelay.h"

#include "com/marshal.h"
#include "com/persist.h"
#include "com/safearray.h"
#include "com/stream.h"
#include "com/variant.h"
#include "rpc/rpc.h"

#include <algorithm>
#include <atomic>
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

// Whether a value holds an object inside an array, or a value behind a reference; an array that cannot be looked
// into counts as one.
bool HoldsObjectWithin(const VARIANT& value) {
  if (value.vt & VT_BYREF) return true;
  if (!(value.vt & VT_ARRAY) || !value.parray) return false;
  const VARTYPE element = value.vt & ~VT_ARRAY;
  if (element != VT_UNKNOWN && element != VT_DISPATCH && element != VT_VARIANT) return false;
  SAFEARRAY* array = value.parray;
  size_t count = 1;
  for (USHORT d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return true;
  bool holds = false;
  for (size_t i = 0; i < count && !holds; ++i) {
    if (element == VT_VARIANT) {
      const VARIANT& v = static_cast<const VARIANT*>(data)[i];
      holds = ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal) || HoldsObjectWithin(v);
    } else {
      holds = static_cast<IUnknown* const*>(data)[i] != nullptr;
    }
  }
  SafeArrayUnaccessData(array);
  return holds;
}

// A value for a call made on another thread, made on the sender's thread. An object that travels by value (it
// persists itself and is no proxy) is given as a copy of its own, made through its stream form, so that no two
// threads save one object at once; a value behind a reference is taken as the value, and an array as a copy of
// its own (arrays are not for two threads at once). A value with objects inside an array cannot be given apart
// this way: it throws, and the sender's own thread makes the calls. Any other value is only read by the calls and
// is shared as it is.
class ValueForAnotherThread {
 public:
  explicit ValueForAnotherThread(const VARIANT& given) : value_(given) {
    if (given.vt & (VT_BYREF | VT_ARRAY)) {
      if (FAILED(VariantCopyInd(&copy_, &given)) || HoldsObjectWithin(copy_))
        throw std::runtime_error("the value could not be copied");
      value_ = copy_;
    }
    const VARIANT& value = value_;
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
    const VARTYPE vt = value.vt;
    copy_.Clear();
    copy_.vt = vt;
    copy_.punkVal = copy.Detach();
    value_ = copy_;
  }
  ValueForAnotherThread(const ValueForAnotherThread&) = delete;
  ValueForAnotherThread& operator=(const ValueForAnotherThread&) = delete;
  const VARIANT& Get() const { return value_; }

 private:
  qz::Variant copy_;  // the value's own copy, when it has one
  VARIANT value_;     // what the call passes: the copy, or the sender's value
};

// The calls into operators' subscribers of one send, made under one deadline by whichever threads take them.
struct OperatorCalls {
  const std::vector<qz::ConnectionPoint<IQZRelayEvents>::Connection>& subscribers;
  std::vector<size_t> limited;  // the operators' subscribers, by their place in `subscribers`
  std::vector<HRESULT>& results;
  // By place in `subscribers`: the call was given up unsent, the deadline having passed before it was written. Each
  // written by the thread that made the call, read once all are joined.
  std::vector<char>& not_sent;
  const uint64_t deadline;
  std::atomic<size_t> next{0};  // the next of `limited` to call; taken by the threads of the send

  // Calls the operators' subscribers nobody took yet, one after the other, with these values.
  void Take(const VARIANT& source, const VARIANT& data) {
    const qz::rpc::SharedCallDeadline scope(deadline);
    for (size_t k = next++; k < limited.size(); k = next++) {
      const size_t i = limited[k];
      results[i] = subscribers[i].sink->OnSendData(source, data);
      not_sent[i] = results[i] == RPC_E_TIMEOUT && qz::rpc::LastCallWasNotSent();
    }
  }
};

// A thread that takes operators' calls, with values of its own; joined when it goes.
class CallTaker {
 public:
  CallTaker(OperatorCalls& calls, const VARIANT& source, const VARIANT& data) : source_(source), data_(data) {
    thread_ = std::thread([this, &calls] { calls.Take(source_.Get(), data_.Get()); });
  }
  ~CallTaker() { thread_.join(); }
  CallTaker(const CallTaker&) = delete;
  CallTaker& operator=(const CallTaker&) = delete;

 private:
  const ValueForAnotherThread source_, data_;
  std::thread thread_;
};

// At most this many threads of a send call operators' subscribers side by side: each of so many gets its whole
// limit, and more than so many share what is left of it.
constexpr size_t kMaxCallTakers = 16;

}  // namespace

HRESULT CoQZRelay::SendData(VARIANT varSource, VARIANT varData) {
  try {
    const auto subscribers = events_.Connections();
    std::vector<HRESULT> results(subscribers.size(), S_OK);
    std::vector<char> not_sent(subscribers.size(), 0);
    // Operators' subscribers are called side by side, on threads of their own, under one deadline: however many
    // an operator has, together they hold the sender no longer than one call's limit. The sender's thread calls
    // the site's own subscribers meanwhile, in connection order, then takes operators' calls that are left. Each
    // subscriber sees one sender's texts in the order they were sent: a send returns only when all its calls have.
    OperatorCalls operators{subscribers, {}, results, not_sent, qz::rpc::OperatorCallDeadline()};
    std::vector<size_t> own;
    for (size_t i = 0; i < subscribers.size(); ++i)
      (qz::rpc::CallsAreTimeLimited(subscribers[i].sink.Get()) ? operators.limited : own).push_back(i);
    std::vector<std::unique_ptr<CallTaker>> takers;
    // With no subscriber of the site's own, the sender's thread is one of the takers from the start.
    const size_t wanted =
        std::min(operators.limited.size(), kMaxCallTakers) - (own.empty() && !operators.limited.empty() ? 1 : 0);
    while (takers.size() < wanted) {
      try {
        takers.push_back(std::make_unique<CallTaker>(operators, varSource, varData));
      } catch (const std::exception&) {
        break;  // no thread or no copy of a value for it: those made, and the sender's thread, take the calls
      }
    }
    for (size_t i : own) results[i] = subscribers[i].sink->OnSendData(varSource, varData);
    operators.Take(varSource, varData);
    takers.clear();
    // The last failure of a living subscriber, in connection order, is the one returned.
    HRESULT remembered = S_OK;
    for (size_t i = 0; i < subscribers.size(); ++i) {
      if (not_sent[i]) continue;  // another's slowness left it no time: it stays, and misses this text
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
