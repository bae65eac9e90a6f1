// A clock updater for tests of the command channel: the one updater object of the process (published for
// in-process creation of QZClockUpdater while a ScopedClockUpdater lives). SetTime never runs the command:
// it reads the command's new and create times and keeps them until the test takes them (as the updater's
// own thread would); while an earlier time has not been taken it fails with the warning 0x80003049
// "Checking clock set event". Header-only.
#pragma once

#include "com/activation.h"
#include "com/object.h"
#include "idl/transvyn.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace qz::testing {

class TestClockUpdater : public qz::ComClass<TestClockUpdater, IQZClockUpdater> {
 public:
  HRESULT Create(LPWSTR) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT SetTime(IQZClockUpdateCmd* pCmd) override {
    if (!pCmd) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (pending_) return static_cast<HRESULT>(0x80003049);
    FILETIME new_time{}, create_time{};
    if (FAILED(pCmd->GetNewTime(&new_time)) || FAILED(pCmd->GetCreateTime(&create_time))) return E_FAIL;
    times_.push_back(new_time);
    pending_ = true;
    return S_OK;
  }
  // The new times handed over so far; taking them frees the updater for the next one.
  std::vector<FILETIME> Take() {
    std::lock_guard lock(mutex_);
    pending_ = false;
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<FILETIME> times_;  // guarded by mutex_
  bool pending_ = false;         // guarded by mutex_
};

class TestClockUpdaterFactory : public qz::ComClass<TestClockUpdaterFactory, IClassFactory> {
 public:
  explicit TestClockUpdaterFactory(TestClockUpdater* updater) : updater_(updater) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return updater_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<TestClockUpdater> updater_;
};

class ScopedClockUpdater {
 public:
  ScopedClockUpdater() {
    EXPECT_EQ(S_OK, TestClockUpdater::CreateObject(&updater_));
    ComPtr<TestClockUpdaterFactory> factory;
    EXPECT_EQ(S_OK, TestClockUpdaterFactory::CreateObject(&factory, updater_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZClockUpdater, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedClockUpdater() { CoRevokeClassObject(cookie_); }
  ScopedClockUpdater(const ScopedClockUpdater&) = delete;
  ScopedClockUpdater& operator=(const ScopedClockUpdater&) = delete;
  TestClockUpdater* operator->() { return updater_.Get(); }

 private:
  ComPtr<TestClockUpdater> updater_;
  DWORD cookie_ = 0;
};

}  // namespace qz::testing
