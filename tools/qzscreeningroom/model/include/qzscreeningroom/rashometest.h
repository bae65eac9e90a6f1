// The dial-up home test ("RAS Home"): the logic of its dialog. Opening makes the agent's dial-up connection
// object (QZConnection.QZRASConnection) on the agent's modem-bank key and starts a process-wide logger on the
// agent's key, so the connection's log items reach the agent's sinks. Each Run dials once on a worker: the
// test passes when the line came up, and the line is hung up again.
//
// For the shell: Open, Run and Close are the dialog's opening and buttons, Controls what it enables. The
// worker's output lines wait for the user-interface thread, so the shell keeps its event loop running until
// Busy() is false before it calls Close, which joins the worker.
#pragma once

#include "qzscreeningroom/test.h"

#include "base/hresult.h"
#include "com/unknown.h"
#include "idl/glowpin.h"
#include "idl/qzcommon.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace qz::screeningroom {

inline constexpr const char16_t* kModemBankKey = u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Connections\\OVN Modem Bank";
inline constexpr const char16_t* kAgentKey = u"Software\\Ventry Networks\\GlowpinAgent";

class CRASHomeRunner {
 public:
  // Makes the service manager handed to the logger (the workbench's service-manager proxy). Without one the
  // runner hands over its own, which accepts and ignores every report.
  using ServiceManagerMaker = std::function<HRESULT(IQZServiceManager** manager)>;

  explicit CRASHomeRunner(CTest* test, ServiceManagerMaker managers = {});
  ~CRASHomeRunner();  // joins the worker
  CRASHomeRunner(const CRASHomeRunner&) = delete;
  CRASHomeRunner& operator=(const CRASHomeRunner&) = delete;

  HRESULT Open();
  // One dial on a worker; refused while one runs.
  HRESULT Run();
  // Waits for a running attempt to end, destroys the connection; Complete and failed unless the last attempt
  // passed.
  HRESULT Close();
  bool Busy() const { return busy_; }
  CControls Controls() const;

 private:
  void InitConnectionManager();
  void Attempt();
  void TestControl(bool enable);

  CTest* const test_;
  ServiceManagerMaker manager_maker_;
  qz::ComPtr<IQZServiceManager> service_manager_;
  qz::ComPtr<IQZConnection> connection_;
  qz::ComPtr<IQZService> logger_;
  bool initialised_ = false;
  bool com_initialised_ = false;
  std::thread worker_;  // one attempt; started by Run, joined by the next Run or by Close
  std::atomic<bool> busy_{false};
  mutable std::mutex mutex_;
  CControls controls_;  // guarded by mutex_
};

}  // namespace qz::screeningroom
