/*
 * Builds a stage manager that creates its own TestScheduler in either constructor, with a schedule
 * object supplied only through the second. The device source enumerator owns one reference on each
 * non-null pIUnknown in its records, from construction to destruction.
 */
#include "halvora/testing/teststagemanager.h"

namespace qz::testing {

TestStageManager::TestStageManager(int level) : level_(level) { TestScheduler::CreateObject(&scheduler_); }
TestStageManager::TestStageManager(int level, IUnknown* schedule) : level_(level), schedule_(schedule) {
  TestScheduler::CreateObject(&scheduler_);
}
TestStageManager::~TestStageManager() = default;

// Moving the vector copies raw pointers and counts nothing, hence the AddRef here; the caller
// keeps its own references. Two records naming one object add two references, and the destructor
// releases two, so the pointers in records_ must not change in between.
TestDeviceSourceEnum::TestDeviceSourceEnum(std::vector<tagQZDeviceSourceInfo> records) : records_(std::move(records)) {
  for (auto& r : records_)
    if (r.pIUnknown) r.pIUnknown->AddRef();
}
TestDeviceSourceEnum::~TestDeviceSourceEnum() {
  for (auto& r : records_)
    if (r.pIUnknown) r.pIUnknown->Release();
}

}  // namespace qz::testing
