// A stand-in for a service host: a service manager that keeps every status code its services report to it, in
// order, so tests see which states a service went through.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/qzcommon.h"

#include <mutex>
#include <vector>

namespace qz::testing {

class FakeServiceManager : public qz::ComClass<FakeServiceManager, IQZServiceManagerImpl<FakeServiceManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7B1E2C40-52D1-4F0B-8E3A-6C2D9A1F0E01")};

  // The codes reported so far, oldest first.
  std::vector<LONG> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 protected:
  HRESULT OnServiceStatusReport(IQZService*, tagQZServiceStatusCode code) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(code);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::vector<LONG> reports_;  // guarded by mutex_
};

}  // namespace qz::testing
