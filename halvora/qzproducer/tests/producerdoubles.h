// Doubles of the components the producer creates by class identifier and that the tests replace: the executive
// director and the automation channel (recording, failing Create on request), a connection pool whose Create
// fails, a class object whose every creation fails, and sinks of the producer's two outgoing interfaces. The
// doubles write what happens to them into one journal, so a test sees the order across components.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "testing/scopedclassobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace producertest {

// Set by a test: the next Create of that double fails with this HRESULT (and leaves no error info).
inline std::atomic<HRESULT>& DirectorCreateResult() {
  static std::atomic<HRESULT> hr{S_OK};
  return hr;
}

class RecordingDirector : public qz::ComClass<RecordingDirector, IQZExecutiveDirector> {
 public:
  HRESULT Create(IQZProducer* pProducer, LPWSTR pwszRegKey) override {
    producer_ = pProducer;
    qz::testing::ProcessJournal().Add("director.Create");
    return DirectorCreateResult().load();
  }
  HRESULT Destroy() override {
    // The stage manager is still there when the director goes.
    qz::ComPtr<IQZStageManager> stage;
    const HRESULT hr =
        producer_ ? producer_->GetStageManager(IID_IQZStageManager, stage.ReleaseAndGetVoidAddress()) : E_POINTER;
    qz::testing::ProcessJournal().Add(SUCCEEDED(hr) ? "director.Destroy with stage" : "director.Destroy without stage");
    producer_ = nullptr;
    return S_OK;
  }
  HRESULT GetProducer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT ProcessTake(IQZTake*) override { return E_NOTIMPL; }

 private:
  qz::ComPtr<IQZProducer> producer_;
};

class RecordingChannel : public qz::ComClass<RecordingChannel, IQZAutomationChannel> {
 public:
  HRESULT Create(IUnknown* pIUnkAutomationTarget, LPCWSTR) override {
    qz::testing::ProcessJournal().Add(pIUnkAutomationTarget ? "channel.Create" : "channel.Create without target");
    return S_OK;
  }
  HRESULT Destroy() override {
    qz::testing::ProcessJournal().Add("channel.Destroy");
    return S_OK;
  }
};

class FailingPool : public qz::ComClass<FailingPool, IQZDBConnectionPool> {
 public:
  HRESULT Create(LPCWSTR) override { return E_ACCESSDENIED; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT RequestConnection(LPCWSTR, LPCWSTR, LPCWSTR, IUnknown**, LONG*) override { return E_NOTIMPL; }
  HRESULT ReleaseConnection(LONG) override { return S_OK; }
};

class ProducerEvents : public qz::ComClass<ProducerEvents, IQZProducerEvent> {
 public:
  HRESULT OnStartupComplete() override {
    qz::testing::ProcessJournal().Add("OnStartupComplete");
    return S_OK;
  }
  HRESULT OnBeginShutdown(LONG reason) override {
    qz::testing::ProcessJournal().Add("OnBeginShutdown " + std::to_string(reason));
    return S_OK;
  }
  HRESULT OnShutdownComplete() override {
    qz::testing::ProcessJournal().Add("OnShutdownComplete");
    return S_OK;
  }
};

// A grid director as the producer's storyboard-reload subscriber; answers with `answer`.
class ReloadSink : public qz::ComClass<ReloadSink, IQZStoryboardReloadEvent> {
 public:
  explicit ReloadSink(HRESULT answer = S_OK) : answer_(answer) {}
  HRESULT OnStoryboardReloaded(LONG nOptions) override {
    std::lock_guard lock(mutex_);
    options_.push_back(nOptions);
    return answer_;
  }
  std::vector<LONG> Options() {
    std::lock_guard lock(mutex_);
    return options_;
  }

 private:
  HRESULT answer_;
  std::mutex mutex_;
  std::vector<LONG> options_;  // guarded by mutex_
};

}  // namespace producertest
