// A test double of the automation channel (IQZAutomationChannel2): ExecuteCommand keeps a copy of each command
// text exactly as it came, in order, and returns at once, as the real channel queues the text for its own thread.
// A text that is not a BSTR is refused with E_INVALIDARG. A test makes it fail with Fail (0xC0001014 "Setting
// Exec Event" is what the real channel reports when it cannot wake its thread). Header-only.
#pragma once

#include "com/object.h"
#include "com/variant.h"
#include "idl/halvora.h"

#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class TestAutomationChannel : public qz::ComClass<TestAutomationChannel, IQZAutomationChannel2> {
 public:
  HRESULT Create(IUnknown*, LPCWSTR) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT ExecuteCommand(VARIANT varCommand) override {
    std::lock_guard lock(mutex_);
    if (FAILED(failure_)) return failure_;
    if (varCommand.vt != VT_BSTR) return E_INVALIDARG;
    commands_.emplace_back(varCommand.bstrVal ? varCommand.bstrVal : u"");
    return S_OK;
  }

  std::vector<std::u16string> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  void Fail(HRESULT hr) {
    std::lock_guard lock(mutex_);
    failure_ = hr;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::u16string> commands_;  // guarded by mutex_
  HRESULT failure_ = S_OK;                // guarded by mutex_
};

}  // namespace qz::testing
