// A stand-in for the process logger: published under CLSID_QZLogger for the life of a ScopedFakeLogger, it
// keeps every item handed to it, so tests see what LogErrorItem delivered. A test may also see each error item
// as it is logged, on the logging thread (SetHook): to hold a component at the point where it logs.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "idl/qzcommon.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace qz::testing {

class FakeLogger : public qz::ComClass<FakeLogger, IQZLogger> {
 public:
  using Hook = std::function<void(const ItemRecord&)>;

  HRESULT LogItem(IQZLogItem* item) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      hook = hook_;
    }
    qz::ComPtr<IQZErrorInfo> info;
    if (hook && item && SUCCEEDED(item->QueryInterface(IID_IQZErrorInfo, info.ReleaseAndGetVoidAddress())))
      hook(ReadItem(info.Get()));  // outside the lock: the hook may wait
    std::lock_guard<std::mutex> guard(mutex_);
    items_.emplace_back(item);
    return S_OK;
  }
  // Called with every error item before it is kept (null: none).
  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<qz::ComPtr<IQZLogItem>> Items() {
    std::lock_guard<std::mutex> guard(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::vector<qz::ComPtr<IQZLogItem>> items_;  // guarded by mutex_
  Hook hook_;                                  // guarded by mutex_
};

class FakeLoggerFactory : public qz::ComClass<FakeLoggerFactory, IClassFactory> {
 public:
  explicit FakeLoggerFactory(FakeLogger* logger) : logger_(logger) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return logger_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::ComPtr<FakeLogger> logger_;
};

class ScopedFakeLogger {
 public:
  ScopedFakeLogger() {
    EXPECT_EQ(S_OK, FakeLogger::CreateObject(&logger_));
    qz::ComPtr<FakeLoggerFactory> factory;
    EXPECT_EQ(S_OK, FakeLoggerFactory::CreateObject(&factory, logger_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZLogger, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedFakeLogger() { CoRevokeClassObject(cookie_); }
  ScopedFakeLogger(const ScopedFakeLogger&) = delete;
  ScopedFakeLogger& operator=(const ScopedFakeLogger&) = delete;

  std::vector<qz::ComPtr<IQZLogItem>> Items() { return logger_->Items(); }
  void SetHook(FakeLogger::Hook hook) { logger_->SetHook(std::move(hook)); }
  // The items that are error items, read back, in the order they were logged. An item does not change once it
  // is logged, and tests poll this while thousands are logged: each item is read back once.
  std::vector<ItemRecord> Records() {
    const std::vector<qz::ComPtr<IQZLogItem>> items = Items();
    std::lock_guard<std::mutex> guard(read_mutex_);
    for (; read_ < items.size(); ++read_) {
      qz::ComPtr<IQZErrorInfo> info;
      if (SUCCEEDED(items[read_]->QueryInterface(IID_IQZErrorInfo, info.ReleaseAndGetVoidAddress())))
        records_.push_back(ReadItem(info.Get()));
    }
    return records_;
  }
  // The error items of the code, in the order they were logged.
  std::vector<ItemRecord> Records(DWORD code) {
    std::vector<ItemRecord> found;
    for (const ItemRecord& r : Records())
      if (r.code == code) found.push_back(r);
    return found;
  }

 private:
  qz::ComPtr<FakeLogger> logger_;
  DWORD cookie_ = 0;
  std::mutex read_mutex_;
  size_t read_ = 0;                  // items [0, read_) are in records_; guarded by read_mutex_
  std::vector<ItemRecord> records_;  // guarded by read_mutex_
};

// The logged error items whose chain holds the step (a context's description), in the order they were logged.
inline std::vector<ItemRecord> LoggedWith(ScopedFakeLogger& log, std::u16string_view step) {
  std::vector<ItemRecord> found;
  for (const ItemRecord& r : log.Records())
    if (HasStep(r, step)) found.push_back(r);
  return found;
}

}  // namespace qz::testing
