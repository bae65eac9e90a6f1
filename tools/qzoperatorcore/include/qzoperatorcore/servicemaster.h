// CServiceMaster: knows the site's services by name and stops and restarts them for the check-out workbench
// (all of them around the workbench's own tests, or the one service an external test needs).
//
// Results: 0 (S_OK) on success; E_FAIL after an error was shown (ShowError), and the services after the
// failing one are not processed. Services that cannot be opened are dropped from the list by the stop
// operations and skipped by the start operations.
#pragma once

#include "qzoperatorcore/servicecontrol.h"

#include <string>
#include <vector>

namespace qz::operatortools {

class CServiceMaster {
 public:
  CServiceMaster() : calls_(ServiceCalls::Platform()) {}
  explicit CServiceMaster(ServiceCalls calls) : calls_(std::move(calls)) {}
  virtual ~CServiceMaster() = default;

  // Appends the site's services, in the order they are stopped.
  HRESULT EnumServices();
  // Stops every listed service that is running or start pending, in list order; drops those that cannot be
  // opened. 0 on an empty list.
  HRESULT StopServices();
  // Starts every listed service that is stopped, from the last entry to the first. "No enumerated services"
  // on an empty list.
  HRESULT StartServices();
  // Stops the named service (exact name); every other name leaves the list.
  HRESULT StopService(std::string name);
  // Starts the named service (exact name) if it is stopped; the list stays.
  HRESULT StartService(std::string name);

  const std::vector<std::string>& Services() const { return services_; }

 protected:
  // Shows a raised text to the operator (caption "Error"). The default writes "Error: <text>" to the error
  // stream; the workbench's window shows a message box.
  virtual void ShowError(const std::string& text);

 private:
  HRESULT Stop(const std::string* only);
  HRESULT Start(const std::string* only);

  ServiceCalls calls_;
  std::vector<std::string> services_;  // one thread uses a master at a time
};

}  // namespace qz::operatortools
