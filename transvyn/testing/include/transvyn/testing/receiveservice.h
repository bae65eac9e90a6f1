// A receive service for tests of command objects: the one service object of the process (published for
// in-process creation of QZCatchbay while a ScopedReceiveService lives). CommandArrived queues a command; the
// service's worker thread takes them in order, registers a command that answers IQZRegisterWithRxSvc under
// its MyName (a name already registered: the new command is released unrun), runs it, and stops it when Run
// fails. CommandFinished queues a name; the worker stops that command and lets it go. GetCompressor hands out
// the compressor the test gave (E_NOINTERFACE without one).
// TestReceiveService's constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// transvyntestdoubles (transvyn/testing/doubles/): a test that makes one links transvyntestdoubles.
#pragma once

#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "idl/transvyn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::testing {

class TestReceiveService : public qz::ComClass<TestReceiveService, IQZReceiveService> {
 public:
  TestReceiveService();
  ~TestReceiveService() override;

  HRESULT CommandArrived(IQZCommand* pCommand) override {
    if (!pCommand) return E_POINTER;
    std::lock_guard lock(mutex_);
    arrivals_.emplace_back(pCommand);
    changed_.notify_all();
    return S_OK;
  }
  HRESULT CommandFinished(BSTR bstrName) override {
    std::lock_guard lock(mutex_);
    finishes_.emplace_back(bstrName ? std::u16string(bstrName, SysStringLen(bstrName)) : std::u16string());
    finished_names_.push_back(finishes_.back());
    changed_.notify_all();
    return S_OK;
  }
  HRESULT GetCompressor(IQZCompressor** ppCompressor) override {
    if (!ppCompressor) return E_POINTER;
    *ppCompressor = nullptr;
    std::lock_guard lock(mutex_);
    if (!compressor_) return E_NOINTERFACE;
    *ppCompressor = compressor_.Get();
    (*ppCompressor)->AddRef();
    return S_OK;
  }

  void SetCompressor(IQZCompressor* compressor) {
    std::lock_guard lock(mutex_);
    compressor_ = compressor;
  }
  // The names registered now, the names the commands reported finished, and Run's results in order.
  std::vector<std::u16string> Registered() {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    for (const auto& [name, command] : registry_) names.push_back(name);
    return names;
  }
  std::vector<std::u16string> FinishedNames() {
    std::lock_guard lock(mutex_);
    return finished_names_;
  }
  std::vector<HRESULT> RunResults() {
    std::lock_guard lock(mutex_);
    return run_results_;
  }
  // Waits until both queues are empty and the worker is idle (at most timeout_ms).
  bool WaitIdle(int timeout_ms = 20000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return arrivals_.empty() && finishes_.empty() && !busy_; });
  }
  // Stops the worker, then every registered command (as the service does when it stops).
  void Shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      changed_.notify_all();
    }
    worker_.join();
    std::map<std::u16string, ComPtr<IQZCommand>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(registry_);
      arrivals_.clear();
    }
    for (auto& [name, command] : left) command->Stop();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !arrivals_.empty() || !finishes_.empty(); });
      if (stopping_) return;
      busy_ = true;
      if (!finishes_.empty()) {
        const std::u16string name = finishes_.front();
        finishes_.pop_front();
        ComPtr<IQZCommand> command;
        if (auto it = registry_.find(name); it != registry_.end()) {
          command = it->second;
          registry_.erase(it);
        }
        lock.unlock();
        if (command) command->Stop();
        command = nullptr;
        lock.lock();
      } else {
        ComPtr<IQZCommand> command = arrivals_.front();
        arrivals_.pop_front();
        lock.unlock();
        ComPtr<IQZRegisterWithRxSvc> named;
        std::u16string name;
        bool run = true;
        if (SUCCEEDED(command->QueryInterface(IID_IQZRegisterWithRxSvc, reinterpret_cast<void**>(&named)))) {
          qz::Bstr text;
          if (SUCCEEDED(named->MyName(&text))) name = text.ToU16();
          std::lock_guard guard(mutex_);
          run = registry_.emplace(name, command).second;
        }
        if (run) {
          const HRESULT hr = command->Run();
          {
            std::lock_guard guard(mutex_);
            run_results_.push_back(hr);
          }
          if (FAILED(hr)) command->Stop();
        }
        command = nullptr;
        lock.lock();
      }
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ComPtr<IQZCommand>> arrivals_;                // guarded by mutex_
  std::deque<std::u16string> finishes_;                    // guarded by mutex_
  std::map<std::u16string, ComPtr<IQZCommand>> registry_;  // guarded by mutex_
  std::vector<std::u16string> finished_names_;             // guarded by mutex_
  std::vector<HRESULT> run_results_;                       // guarded by mutex_
  ComPtr<IQZCompressor> compressor_;                       // guarded by mutex_
  bool stopping_ = false;                                  // guarded by mutex_
  bool busy_ = false;                                      // guarded by mutex_
  std::thread worker_;
};

class TestReceiveServiceFactory : public qz::ComClass<TestReceiveServiceFactory, IClassFactory> {
 public:
  explicit TestReceiveServiceFactory(TestReceiveService* service) : service_(service) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return service_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<TestReceiveService> service_;
};

// Publishes a TestReceiveService as QZCatchbay for in-process creation while it lives.
class ScopedReceiveService {
 public:
  ScopedReceiveService() {
    EXPECT_EQ(S_OK, TestReceiveService::CreateObject(&service_));
    ComPtr<TestReceiveServiceFactory> factory;
    EXPECT_EQ(S_OK, TestReceiveServiceFactory::CreateObject(&factory, service_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZCatchbay, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedReceiveService() {
    service_->Shutdown();
    CoRevokeClassObject(cookie_);
  }
  ScopedReceiveService(const ScopedReceiveService&) = delete;
  ScopedReceiveService& operator=(const ScopedReceiveService&) = delete;

  TestReceiveService* operator->() { return service_.Get(); }
  IQZReceiveService* Get() { return service_.Get(); }

 private:
  ComPtr<TestReceiveService> service_;
  DWORD cookie_ = 0;
};

}  // namespace qz::testing
