// The receiver protocol on a bench: a stand-in device (CIRDProtocolHost) with real events and timers, a serial
// port double that keeps what the maker writes, the in-process simulated receiver, and a pump that does what
// the device's worker thread does (send the next command, time one out, scan and process what came back).
#pragma once

#include "com/object.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/ird.h"
#include "idl/halvora/serialport.h"
#include "irdframescanner.h"
#include "irdhost.h"
#include "irdmessagemaker.h"
#include "irdmoderator.h"
#include "irdsimcore.h"
#include "irdtimer.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "testing/handles.h"

#include <mutex>
#include <optional>
#include <vector>

namespace irdtest {

using qz::testing::irdsim::Bytes;

// The serial port as the maker sees it: SendData keeps the bytes (or answers what the test set).
class RecordingPort : public qz::ComClass<RecordingPort, IQZSerialPort> {
 public:
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Open(BSTR) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT GetData(BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT SendData(BYTE* data, LONG* length) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (send_result_ != S_OK) return send_result_;
    written_.insert(written_.end(), data, data + *length);
    return S_OK;
  }
  HRESULT ReceiveCharEvents(LONG) override { return S_OK; }
  HRESULT ReceiveSpecificCharEvents(LONG, BYTE) override { return S_OK; }
  HRESULT ReceiveTransmitQueueEmptyEvents(LONG) override { return S_OK; }
  HRESULT ReceiveCTSStateChangeEvents(LONG) override { return S_OK; }
  HRESULT ReceiveDSRStateChangeEvents(LONG) override { return S_OK; }
  HRESULT ReceiveRLSDStateChangeEvents(LONG) override { return S_OK; }
  HRESULT ReceiveBreakEvents(LONG) override { return S_OK; }
  HRESULT ReceiveLineStatusErrorEvents(LONG) override { return S_OK; }
  HRESULT ReceiveRingEvents(LONG) override { return S_OK; }
  HRESULT GetPortStatus(DWORD*) override { return E_NOTIMPL; }

  Bytes Take() {
    std::lock_guard<std::mutex> guard(lock_);
    Bytes out;
    out.swap(written_);
    return out;
  }
  void SetSendResult(HRESULT hr) {
    std::lock_guard<std::mutex> guard(lock_);
    send_result_ = hr;
  }

 private:
  std::mutex lock_;
  Bytes written_;               // guarded by lock_
  HRESULT send_result_ = S_OK;  // guarded by lock_
};

struct StatusCall {
  int command;
  HRESULT hr;
  LONG cookie;
  std::optional<LONG> value;
};

// A command issuer's completion sink.
class RecordingCallback : public qz::ComClass<RecordingCallback, IQZIRDCommand> {
 public:
  HRESULT Status(int iCommand, HRESULT hrReturn, LONG lCookie, VARIANT* pvarValue) override {
    std::lock_guard<std::mutex> guard(lock_);
    std::optional<LONG> value;
    if (pvarValue && pvarValue->vt == VT_I4) value = pvarValue->lVal;
    calls_.push_back({iCommand, hrReturn, lCookie, value});
    return S_OK;
  }
  std::vector<StatusCall> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<StatusCall> calls_;  // guarded by lock_
};

class BenchHost : public CIRDProtocolHost {
 public:
  BenchHost() {
    m_hCheckForCommands = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_heCommandTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    m_heTuningMaxTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    m_heSetChannelMaxTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  }
  ~BenchHost() override {
    CloseHandle(m_hCheckForCommands);
    CloseHandle(m_heCommandTimer);
    CloseHandle(m_heTuningMaxTimer);
    CloseHandle(m_heSetChannelMaxTimer);
  }
  const std::u16string& IRDTraceName() const override { return name_; }
  HRESULT SetTimer(HANDLE timer, LONG ms, bool periodic, bool cancel) override {
    CQZMethodContext ctx(CLSID_QZIRD, u"SetTimer", name_.c_str());
    if (timer == m_heCommandTimer) command_timer_ms.push_back(ms);
    if (fail_set_timer) return E_FAIL;
    return qz::FunctionFrame(ctx, [&] { qz::ird::ArmTimer(ctx, timer, ms, periodic, cancel); });
  }
  HRESULT FinishInit() override {
    ++finish_inits;
    m_bInitFinished = true;
    return S_OK;
  }

  std::vector<LONG> command_timer_ms;
  int finish_inits = 0;
  bool fail_set_timer = false;

 private:
  std::u16string name_ = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\IRD";
};

using qz::testing::Signalled;

// The moderator between a stand-in device and the simulated receiver.
struct Bench {
  Bench() {
    RecordingPort::CreateObject(&port);
    maker = std::make_unique<CMessageMaker>(port.Get(), &host);
    moderator = std::make_unique<CIRDModerator>(&host, maker.get());
    RecordingCallback::CreateObject(&callback);
  }

  // What the device's worker does until nothing is left to do: timers and the command event first, then the
  // receiver's answers, which are scanned and processed frame by frame.
  void Pump() {
    for (int round = 0; round < 1000; ++round) {
      bool did = false;
      if (Signalled(host.m_heCommandTimer)) {
        results.push_back(moderator->ProcessCommandTimeout());
        did = true;
      }
      if (Signalled(host.m_hCheckForCommands)) {
        results.push_back(moderator->CheckToAndSendNextCommand());
        did = true;
      }
      const Bytes out = port->Take();
      if (!out.empty()) {
        for (const Bytes& chunk : sim.Feed(out.data(), out.size())) Deliver(chunk);
        did = true;
      }
      if (!did) return;
    }
  }
  void Deliver(const Bytes& chunk) {
    scanner.Scan(chunk.data(), chunk.size(),
                 [&](const CIRDFrame& frame) { results.push_back(moderator->ProcessResponse(frame)); });
  }

  BenchHost host;
  qz::ComPtr<RecordingPort> port;
  std::unique_ptr<CMessageMaker> maker;
  std::unique_ptr<CIRDModerator> moderator;
  qz::ComPtr<RecordingCallback> callback;
  qz::testing::irdsim::IrdSimCore sim;
  CIRDFrameScanner scanner{u"IRD"};
  std::vector<HRESULT> results;
};

}  // namespace irdtest
