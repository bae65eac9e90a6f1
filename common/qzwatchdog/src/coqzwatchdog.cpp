// CoQZWatchDog: the watchdog's client calls, its service hooks and its worker thread; see coqzwatchdog.h.
#include "coqzwatchdog.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/marshal.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"
#include "kernel/semaphore.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzserviceworker.h"

#include <source_location>
#include <utility>

namespace {

// Turns client calls into queued requests and lets one low-priority worker act on them. A call
// checks its arguments, pushes a request or a finished item under that queue's lock, then adds a
// count to the matching semaphore. RunThread waits on the stop event and the three semaphores
// until its next check time, passes a signalled kind to HandleRequest, and runs OnTimer after each
// pass. The item set is ordered by deadline, so expiry looks only at its front. The service must
// be created before it is started, because Create reads the check interval the worker uses.
constexpr LONG kMaxSemaphoreCount = 0x7FFFFFFF;
// Converts client milliseconds to clock nanoseconds. It is 64 bits wide because even a 3000 ms
// interval gives 3,000,000,000 ns, more than a signed 32-bit value holds.
constexpr uint64_t kNanosPerMs = 1000000;

using qz::LogIfFailed;

// Throws instead of returning null, so a member assigned from it holds a usable handle. The step
// text says in the error which of the three semaphores failed.
HANDLE MakeSemaphore(const CQZMethodContext& ctx, std::u16string_view step) {
  // The count starts at 0 because nothing is queued yet. The maximum is the largest LONG, so a
  // long backlog built up while the worker is stopped still fits.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, kMaxSemaphoreCount, nullptr);
  if (!semaphore) qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), step).Throw();
  return semaphore;
}

// Takes the handle by reference and clears it even when closing fails, so a second call does
// nothing. A failure is only logged, since FinalRelease has no result to return and must go on to
// the other handles.
void CloseSemaphore(const CQZMethodContext& ctx, HANDLE& semaphore, std::u16string_view step) {
  if (semaphore && !CloseHandle(semaphore))
    qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), step).Log();
  semaphore = nullptr;
}

// Pops the first entry of a queue under its lock; false when it is empty.
template <class T>
bool PopFront(std::mutex& lock, std::deque<T>& queue, T* out) {
  std::lock_guard guard(lock);
  // Leaves *out untouched. The Internal functions treat this as nothing to do and end without an
  // error.
  if (queue.empty()) return false;
  *out = std::move(queue.front());
  queue.pop_front();
  return true;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

HRESULT CoQZWatchDog::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    register_semaphore_ = MakeSemaphore(ctx, u"Create register inbound semaphore");
    unregister_semaphore_ = MakeSemaphore(ctx, u"Create unregister inbound semaphore");
    tickle_semaphore_ = MakeSemaphore(ctx, u"Create tickle inbound semaphore");
  });
}

void CoQZWatchDog::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // Requests still queued at this point are not handled; they are destroyed with the object's
  // members.
  StopAndJoin();  // the worker uses the semaphores and the item set
  CQZMethodContext ctx(CLSID_QZWatchDog, u"FinalRelease");
  CloseSemaphore(ctx, register_semaphore_, u"Close register inbound semaphore");
  CloseSemaphore(ctx, unregister_semaphore_, u"Close unregister inbound semaphore");
  CloseSemaphore(ctx, tickle_semaphore_, u"Close tickle inbound semaphore");
}

// ---- IQZWatchDog ------------------------------------------------------------------------------------------------

HRESULT CoQZWatchDog::Register(LPCWSTR szName, LONG nInterval) {
  return Method(u"Register", [&](const CQZMethodContext& ctx) {
    // The null check has to come before GenericRegister, whose name parameter is a std::u16string:
    // building one from a null pointer is undefined behaviour.
    qz::CheckParameter(ctx, szName != nullptr, u"szName");
    qz::CheckParameter(ctx, nInterval >= 1, u"nInterval");
    // A refusal further down, such as an empty name, comes back through here and gains this call's
    // context as a second entry.
    qz::ChainIfFailed(GenericRegister(szName, nInterval, nullptr, nullptr), ctx, u"Calling internal register function");
  });
}

HRESULT CoQZWatchDog::RegisterCallback(LPCWSTR szName, LONG nInterval, IQZWatchDogEvent* pWDEvent) {
  return Method(u"RegisterCallback", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, szName != nullptr, u"szName");
    qz::CheckParameter(ctx, nInterval >= 1, u"nInterval");
    qz::CheckParameter(ctx, pWDEvent != nullptr, u"pWDEvent");
    qz::ChainIfFailed(GenericRegister(szName, nInterval, pWDEvent, nullptr), ctx, u"Calling internal register function");
  });
}

HRESULT CoQZWatchDog::RegisterCommand(LPCWSTR szName, LONG nInterval, IQZCommand* pCmd) {
  return Method(u"RegisterCommand", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, szName != nullptr, u"szName");
    qz::CheckParameter(ctx, nInterval >= 1, u"nInterval");
    qz::CheckParameter(ctx, pCmd != nullptr, u"pCmd");
    qz::ChainIfFailed(GenericRegister(szName, nInterval, nullptr, pCmd), ctx, u"Calling internal register function");
  });
}

HRESULT CoQZWatchDog::Tickle(LPCWSTR szName, LPCWSTR szStep) {
  return Method(u"Tickle", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, szName != nullptr, u"szName");
    qz::CheckParameter(ctx, szStep != nullptr, u"szStep");
    // The braces copy both strings into the request, so the caller may free its buffers as soon as
    // the call returns. An unknown name is not an error here; the worker finds that out later.
    Queue(ctx, tickle_queue_, tickle_lock_, tickle_semaphore_, {szName, szStep},
          u"Notifying thread of new inbound tickle item");
  });
}

HRESULT CoQZWatchDog::UnRegister(LPCWSTR szName) {
  return Method(u"UnRegister", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, szName != nullptr, u"szName");
    // The step stays empty, since InternalUnregister reads only the name.
    Queue(ctx, unregister_queue_, unregister_lock_, unregister_semaphore_, {szName, {}},
          u"Notifying thread of new inbound unregister item");
  });
}

// Runs on the client's thread. It builds the whole item before taking the lock, so the lock covers
// just the push. Callback and command are both null for a plain registration.
HRESULT CoQZWatchDog::GenericRegister(const std::u16string& name, LONG interval, IQZWatchDogEvent* callback,
                                      IQZCommand* command) {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"GenericRegister");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, !name.empty(), u"sName");
    qz::CheckParameter(ctx, interval > 0, u"nInterval");
    auto item = std::make_unique<CQZWatchDogItem>();
    item->name = name;
    item->interval_ms = interval;
    // Counted from the call, not from when the worker picks the item up. The cast makes the
    // product 64-bit: the largest interval, 2147483647 ms, gives about 2.1e15 ns and cannot
    // overflow.
    item->deadline = qz::MonotonicNanos() + static_cast<uint64_t>(interval) * kNanosPerMs;
    item->callback = callback;
    item->command = command;
    {
      std::lock_guard lock(register_lock_);
      register_queue_.push_back(std::move(item));
    }
    // A count that cannot be added leaves the request queued; a later registration's count handles it.
    if (!ReleaseSemaphore(register_semaphore_, 1, nullptr)) {
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(),
                    u"Notifying thread of new inbound register item")
          .Throw();
    }
  });
}

// Pushes first and releases the semaphore afterwards, so a worker woken by the count finds an
// entry. The lock is dropped in between, so the woken worker does not block on it. When the
// release fails the caller gets an error although the request stays in the queue.
void CoQZWatchDog::Queue(const CQZMethodContext& ctx, std::deque<QZWatchDogRequest>& queue, std::mutex& lock,
                         HANDLE semaphore, QZWatchDogRequest request, std::u16string_view step) {
  {
    std::lock_guard guard(lock);
    queue.push_back(std::move(request));
  }
  if (!ReleaseSemaphore(semaphore, 1, nullptr))
    qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), step).Throw();
}

// ---- service hooks ----------------------------------------------------------------------------------------------

HRESULT CoQZWatchDog::OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pManager != nullptr, u"pManager");
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegistryKey");
    // A host key ending in "Test\" becomes "Test\WatchDog"; without the backslash the two names
    // would run together.
    config_key_ = std::u16string(pwszRegKey) + u"WatchDog";  // the host's key ends in a backslash
    ReadRegistry();
  });
}

void CoQZWatchDog::ReadRegistry() {
  // A missing key or value, a value of another type or one out of range keeps the default; none is reported.
  check_interval_ = kDefaultCheckInterval;
  // The default was set before the key is opened, so a second Create does not keep the interval of
  // an earlier one.
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, config_key_.c_str()) != ERROR_SUCCESS) return;
  DWORD value = 0;
  // Zero must be refused here because RunThread divides by the period.
  if (QueryDWORDFromRegistry(CLSID_QZWatchDog, key.Get(), config_key_.c_str(), u"CheckInterval", &value) == S_OK &&
      value >= 1 && value <= 0x7FFFFFFF)
    check_interval_ = value;
}

HRESULT CoQZWatchDog::OnServiceDestroy() {
  CQZWorkerThread::Stop();
  return S_OK;
}

HRESULT CoQZWatchDog::OnServiceStart() {
  // The lambda gives the start helper the same stop path that OnServiceStop uses.
  return qz::StartServiceWorker(CLSID_QZWatchDog, *this, [this] { return StopWorker(); });
}

HRESULT CoQZWatchDog::OnServiceStop() { return StopWorker(); }

HRESULT CoQZWatchDog::StopWorker() {
  // The item set and the queued requests stay for the next start.
  return qz::StopServiceWorker(CLSID_QZWatchDog, *this);
}

// ---- the worker thread ------------------------------------------------------------------------------------------

DWORD CoQZWatchDog::RunThread() {
  // The loop keeps next_check as an absolute time, so requests that wake the worker early do not
  // push the periodic check back.
  CQZMethodContext ctx(CLSID_QZWatchDog, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST))
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    const uint64_t period = uint64_t{check_interval_} * kNanosPerMs;
    uint64_t next_check = qz::MonotonicNanos() + period;
    LogIfFailed(UpdateServiceStatus(SSC_Running_e), ctx, u"Service Running Notification");

    // Lowest index first: stop, then registrations, unregistrations and tickles.
    const HANDLE handles[] = {GetStopEvent(), register_semaphore_, unregister_semaphore_, tickle_semaphore_};
    constexpr DWORD kHandles = 4;
    for (;;) {
      const uint64_t now = qz::MonotonicNanos();
      // Moves to the first multiple of the period after now and skips the missed ones. With a
      // period of 1000 ms, next_check 1000 and now 3500, it adds (2500 / 1000 + 1) * 1000 = 3000
      // and gives 4000. When both are equal it adds one period, so the wait does not return at
      // once again.
      if (next_check <= now) next_check += ((now - next_check) / period + 1) * period;
      DWORD woke = qz::WaitForMultipleObjectsUntil(kHandles, handles, FALSE, next_check);
      // A stop leaves without a last check. Whatever is still queued keeps its semaphore count and
      // wakes the next run.
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_FAILED) {
        if (DWORD error = GetLastError())
          qz::ErrorItem(ctx, qz::kMsgWait, HRESULT_FROM_WIN32(error), u"Main wait in thread failed").Log();
        return;
      }
      // A successful wait has already taken one count from that semaphore, so exactly one request
      // of that kind is handled for it. A timeout skips this block and goes straight to OnTimer.
      if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + kHandles) {
        HandleRequest(woke - WAIT_OBJECT_0);
        // What else is already queued goes before the check, up to a limit, so the check always comes.
        for (int handled = 1; handled < kDrainLimit; ++handled) {
          woke = WaitForMultipleObjects(kHandles, handles, FALSE, 0);
          if (woke == WAIT_OBJECT_0) return;
          // Ends the drain when nothing is signalled. A failed wait also ends it, and is reported
          // if the main wait fails too.
          if (woke <= WAIT_OBJECT_0 || woke >= WAIT_OBJECT_0 + kHandles) break;
          HandleRequest(woke - WAIT_OBJECT_0);
        }
      }
      LogIfFailed(OnTimer(), ctx, u"Checking for timeouts");
    }
  }));
}

// The case numbers are positions in RunThread's handle array, so both must change together. A
// failing request is logged and dropped, and the loop goes on.
void CoQZWatchDog::HandleRequest(DWORD which) {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"RunThread");
  switch (which) {
    case 1:
      LogIfFailed(InternalRegister(), ctx, u"Processing new watchdog registration item");
      break;
    case 2:
      LogIfFailed(InternalUnregister(), ctx, u"Processing new watchdog unregistration");
      break;
    case 3:
      LogIfFailed(InternalTickle(), ctx, u"Processing new watchdog tickle");
      break;
  }
}

// A linear walk in deadline order, so among items of one name the earliest deadline is found. The
// caller must hold item_lock_.
CoQZWatchDog::Items::iterator CoQZWatchDog::FindItem(const std::u16string& name) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->second->name == name) return it;
  return items_.end();
}

HRESULT CoQZWatchDog::InternalRegister() {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"InternalRegister");
  return qz::FunctionFrame(ctx, [&] {
    std::unique_ptr<CQZWatchDogItem> item;
    if (!PopFront(register_lock_, register_queue_, &item)) return;
    std::lock_guard lock(item_lock_);
    // Copied while item still owns the object. The map key and the item's own deadline must stay
    // equal, since OnTimer looks only at the key.
    const uint64_t deadline = item->deadline;
    items_.emplace(deadline, std::move(item));  // after the items with the same deadline
  });
}

HRESULT CoQZWatchDog::InternalUnregister() {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"InternalUnregister");
  return qz::FunctionFrame(ctx, [&] {
    QZWatchDogRequest request;
    if (!PopFront(unregister_lock_, unregister_queue_, &request)) return;
    std::lock_guard lock(item_lock_);
    auto it = FindItem(request.name);
    if (it != items_.end()) items_.erase(it);  // an unknown name changes nothing
  });
}

HRESULT CoQZWatchDog::InternalTickle() {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"InternalTickle");
  return qz::FunctionFrame(ctx, [&] {
    QZWatchDogRequest request;
    if (!PopFront(tickle_lock_, tickle_queue_, &request)) return;
    std::lock_guard lock(item_lock_);
    auto it = FindItem(request.name);
    if (it == items_.end()) return;  // a tickle never makes an item
    // A map key cannot be changed in place, so the node is taken out, given its new key and put
    // back. The item itself stays where it is in memory.
    auto node = items_.extract(it);
    CQZWatchDogItem& item = *node.mapped();
    // An item with interval 3000 whose tickle is handled at 2000 now expires at 5000, whatever its
    // old deadline was.
    item.deadline = qz::MonotonicNanos() + static_cast<uint64_t>(item.interval_ms) * kNanosPerMs;
    item.last_step = std::move(request.step);
    node.key() = item.deadline;
    items_.insert(std::move(node));
  });
}

HRESULT CoQZWatchDog::OnTimer() {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"OnTimer");
  return qz::FunctionFrame(ctx, [&] {
    // Read once for the whole loop. An item that runs out while a slow callback is running waits
    // for the next pass.
    const uint64_t now = qz::MonotonicNanos();
    std::lock_guard lock(item_lock_);
    // Earliest deadline first; equal deadlines in the order they were set.
    while (!items_.empty() && items_.begin()->first <= now) {
      // The item leaves the set before it is processed, so a failing callback or command cannot
      // make it time out again. The local pointer keeps it alive for the call.
      std::unique_ptr<CQZWatchDogItem> item = std::move(items_.begin()->second);
      items_.erase(items_.begin());
      LogIfFailed(ProcessTimeout(*item), ctx, u"Processing timeout for an item");
    }
  });
}

HRESULT CoQZWatchDog::ProcessTimeout(CQZWatchDogItem& item) {
  CQZMethodContext ctx(CLSID_QZWatchDog, u"ProcessTimeout");
  return qz::FunctionFrame(ctx, [&] {
    // Logged before the client is told, so the record exists even if the callback or command
    // hangs. The result is S_OK because a timeout is a status message here, not a failed call.
    qz::ErrorItem(ctx, qz::kMsgWatchDogTimeout, S_OK, u"Timeout on watchdog item", qz::kCategoryStatus)
        .Param(u"Item name", item.name)
        .Param(u"Last step", item.last_step)
        .Param(u"Timeout", item.interval_ms)
        .Log();
    // The exchange empties the item's pointer, and the local reference is released at the end of
    // this block. A failure is logged with the callback as its source and does not end the
    // function.
    if (qz::ComPtr<IQZWatchDogEvent> callback = std::exchange(item.callback, nullptr)) {
      LogIfFailed(callback->OnTimeout(item.name.c_str(), item.last_step.c_str()), callback.Get(), ctx,
                  u"Notifying callback interface of timeout");
    }
    if (qz::ComPtr<IQZCommand> command = std::exchange(item.command, nullptr)) {
      LogIfFailed(command->Run(), command.Get(), ctx, u"Executing command on timeout");
    }
  });
}
