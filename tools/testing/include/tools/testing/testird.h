// A test double of the satellite receiver device (Halvora.QZIRD) as the check-out workbench drives it:
// IQZDevice (Initialize, Connect, Destroy), IQZIRD (the port property 0x10000014 and the acquired property
// 0x400) and IQZIRDControl, whose Get queues the request and answers it later on the double's own thread
// through the caller's IQZIRDCommand::Status: command 7 with the raw noise metric, 9 with the signal quality,
// any other with 0, each as a VT_I4. The test scripts the receiver between steps: whether the signal is
// acquired (and lost again) and the readings it answers with; the sink of the last Get stays at hand for a
// late answer. Calls are recorded one line each
// ("SetProperty 268435476 COM1", "Initialize <key>", "Connect", "Get 7", "Destroy").
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// toolstestdoubles (tools/testing/doubles/): a test that makes one links toolstestdoubles.
#pragma once

#include "com/object.h"
#include "com/variant.h"
#include "idl/halvora.h"
#include "idl/halvora/ird.h"
#include "halvora/testing/testdevices.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qz::testing {

class TestIRD : public qz::ComClass<TestIRD, IQZDevice, IQZIRD, IQZIRDControl>, public DeviceLog {
 public:
  TestIRD();
  ~TestIRD() override;

  // ---- IQZDevice ---------------------------------------------------------------------------------------------
  HRESULT Initialize(LPWSTR key, IUnknown*) override {
    Record("Initialize " + NarrowText(key));
    return S_OK;
  }
  HRESULT Connect() override {
    Record("Connect");
    std::lock_guard lock(mutex_);
    if (!answering_.joinable()) {
      stop_ = false;
      answering_ = std::thread([this] { Answer(); });
    }
    return S_OK;
  }
  HRESULT DisConnect() override {
    Record("DisConnect");
    return S_OK;
  }
  HRESULT Destroy() override {
    Record("Destroy");
    StopAnswering();
    return S_OK;
  }

  // ---- IQZIRD --------------------------------------------------------------------------------------------------
  HRESULT IRDSwitchChannel(LONG) override { return E_NOTIMPL; }
  HRESULT IRDSwitchAudio(LONG) override { return E_NOTIMPL; }
  HRESULT IRDMute() override { return E_NOTIMPL; }
  HRESULT IRDUnMute() override { return E_NOTIMPL; }
  HRESULT IRDAutoMode(LONG) override { return E_NOTIMPL; }
  HRESULT IRDSubTitles() override { return E_NOTIMPL; }
  HRESULT IRDGetStatus() override { return E_NOTIMPL; }
  HRESULT IRDDefaultSettings() override { return E_NOTIMPL; }
  HRESULT GetProperty(ULONG property, int, VARIANT* value) override {
    if (!value) return E_POINTER;
    std::lock_guard lock(mutex_);
    VariantClear(value);
    value->vt = VT_I4;
    value->lVal = property == 0x400 && acquired_ ? 1 : 0;
    return S_OK;
  }
  HRESULT SetProperty(ULONG property, int, VARIANT* value) override {
    if (property == 0x10000014 && value && value->vt == VT_BSTR)
      Record("SetProperty " + std::to_string(property) + " " + NarrowText(value->bstrVal));
    return S_OK;
  }

  // ---- IQZIRDControl -------------------------------------------------------------------------------------------
  HRESULT Get(int command, IQZIRDCommand* sink, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    std::lock_guard lock(mutex_);
    *cookie = ++next_cookie_;
    pending_.push_back(Request{command, qz::ComPtr<IQZIRDCommand>(sink), *cookie});
    last_sink_ = sink;
    ++requests_;
    wake_.notify_all();
    return S_OK;
  }
  HRESULT Set(int, IQZIRDCommand*, LONG*, VARIANT*) override { return E_NOTIMPL; }

  // ---- for the test --------------------------------------------------------------------------------------------
  void SetAcquired(bool acquired) {
    std::lock_guard lock(mutex_);
    acquired_ = acquired;
  }
  void SetReadings(LONG noise, LONG quality) {
    std::lock_guard lock(mutex_);
    noise_ = noise;
    quality_ = quality;
  }
  // Waits (real time, with a limit) until every queued request has been answered; false at the limit.
  bool WaitAnswered(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return pending_.empty() && !delivering_; });
  }
  // The sink of the last Get, kept after the receiver was destroyed (a late answer).
  qz::ComPtr<IQZIRDCommand> LastSink() const {
    std::lock_guard lock(mutex_);
    return last_sink_;
  }
  size_t Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct Request {
    int command;
    qz::ComPtr<IQZIRDCommand> sink;
    LONG cookie;
  };

  void Answer() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (pending_.empty() && stop_) break;
      Request request = std::move(pending_.front());
      pending_.pop_front();
      const LONG value = request.command == QZ_SIGNAL_QUALITY_NOISE ? noise_
                         : request.command == QZ_SIGNAL_QUALITY      ? quality_
                                                                     : 0;
      delivering_ = true;
      lock.unlock();
      qz::Variant reading(static_cast<int32_t>(value));
      if (request.sink) request.sink->Status(request.command, S_OK, request.cookie, &reading);
      request.sink.Reset();
      lock.lock();
      delivering_ = false;
      idle_.notify_all();
    }
    idle_.notify_all();
  }

  void StopAnswering() {
    std::thread answering;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      answering.swap(answering_);
    }
    wake_.notify_all();
    if (answering.joinable() && answering.get_id() != std::this_thread::get_id()) answering.join();
    else if (answering.joinable()) answering.detach();
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Request> pending_;  // guarded by mutex_
  std::thread answering_;        // guarded by mutex_
  bool stop_ = false;            // guarded by mutex_
  bool delivering_ = false;      // guarded by mutex_
  bool acquired_ = false;        // guarded by mutex_
  LONG noise_ = 0, quality_ = 0;  // guarded by mutex_
  LONG next_cookie_ = 0;         // guarded by mutex_
  size_t requests_ = 0;          // guarded by mutex_
  qz::ComPtr<IQZIRDCommand> last_sink_;  // guarded by mutex_
};

}  // namespace qz::testing
