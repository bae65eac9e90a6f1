// The workbench's service master (see qzoperatorcore/servicemaster.h).
#include "qzoperatorcore/servicemaster.h"

#include <cstdio>

namespace qz::operatortools {

void CServiceMaster::ShowError(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }

HRESULT CServiceMaster::EnumServices() {
  for (const char* name : {"GlowpinAgent", "Halvora", "Catchbay", "QZLoggerService", "ZOZAvu"})
    services_.push_back(name);
  return S_OK;
}

HRESULT CServiceMaster::StopServices() { return Stop(nullptr); }
HRESULT CServiceMaster::StartServices() { return Start(nullptr); }
HRESULT CServiceMaster::StopService(std::string name) { return Stop(&name); }
HRESULT CServiceMaster::StartService(std::string name) { return Start(&name); }

HRESULT CServiceMaster::Stop(const std::string* only) {
  for (size_t i = 0; i < services_.size();) {
    const std::string& name = services_[i];
    if (only && name != *only) {
      services_.erase(services_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const StepOutcome step = StopOneService(calls_, name, false);
    if (step.result == StepOutcome::kFailed) {
      ShowError(step.error_text);
      return E_FAIL;
    }
    // A service that cannot be opened is not on this machine: it leaves the list. When one name was asked
    // for, the list keeps it.
    if (step.result == StepOutcome::kNotOpened && !only) {
      services_.erase(services_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  return S_OK;
}

HRESULT CServiceMaster::Start(const std::string* only) {
  if (services_.empty()) {
    ShowError("No enumerated services");
    return E_FAIL;
  }
  for (size_t i = services_.size(); i-- > 0;) {
    if (only && services_[i] != *only) continue;
    const StepOutcome step = StartOneService(calls_, services_[i]);
    if (step.result == StepOutcome::kFailed) {
      ShowError(step.error_text);
      return E_FAIL;
    }
  }
  return S_OK;
}

}  // namespace qz::operatortools
