// The dial-up home test's logic (see qzscreeningroom/rashometest.h).
#include "qzscreeningroom/rashometest.h"

#include "raised.h"

#include "com/activation.h"
#include "com/coinit.h"
#include "com/object.h"

namespace qz::screeningroom {
namespace {

// Tests a dial-up connection by dialling once per run and taking the outcome as the result. Open
// creates the connection and starts a logger with a service manager, Run starts a worker for one
// attempt, and Close joins it and destroys the connection. initialised_ tells whether the
// connection may be used, and busy_ keeps attempts from overlapping. The worker switches the
// dialog's buttons off while it dials and on again afterwards.
constexpr const char* kRasHomeTestClass = "CDialogRASHomeTest";

// The service manager the logger gets when the shell hands in none: every report is accepted and dropped.
class IgnoringServiceManager : public qz::ComClass<IgnoringServiceManager, IQZServiceManager> {
 public:
  HRESULT StatusReport(IQZService*, tagQZServiceStatusCode) override { return E_NOTIMPL; }
};

}  // namespace

CRASHomeRunner::CRASHomeRunner(CTest* test, ServiceManagerMaker managers)
    : test_(test), manager_maker_(std::move(managers)) {}

CRASHomeRunner::~CRASHomeRunner() {
  // The worker uses connection_, so it has to end before anything is released; CoUninitialize
  // comes after the last release.
  if (worker_.joinable()) worker_.join();
  if (initialised_ && connection_) connection_->Destroy();
  connection_.Reset();
  logger_.Reset();
  service_manager_.Reset();
  if (com_initialised_) CoUninitialize();
}

CControls CRASHomeRunner::Controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

void CRASHomeRunner::TestControl(bool enable) {
  {
    std::lock_guard lock(mutex_);
    controls_.run = enable;
    controls_.close = enable;
  }
  test_->TestList()->Ui().DialogChanged(*test_);
}

HRESULT CRASHomeRunner::Open() {
  return Guarded(test_, kRasHomeTestClass, "OnInitDialog", false, [&] {
    test_->TestList()->SetCurrentTest(test_->Name());
    Check(test_->AddMessage("Initialization started"), "m_pTest->AddMessage failed");
    // The inner guard reports the failing step, and the returned HRESULT is raised again so that
    // the status does not become initialized.
    Check(Guarded(test_, kRasHomeTestClass, "InitConnectionManager", false, [&] { InitConnectionManager(); }),
          "InitConnectionManager failed");
    Check(test_->SetStatus(QZ_TEST_STATE_INITIALIZED), "m_pTest->SetStatus - failed");
    Check(test_->AddMessage("Initialization completed"), "m_pTest->AddMessage failed");
  });
}

void CRASHomeRunner::InitConnectionManager() {
  // A failure here does not stop the set-up; the flag only keeps CoUninitialize balanced.
  com_initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  Check(qz::CreateInstance(CLSID_QZRASConnection, connection_.ReleaseAndGetAddressOf(), CLSCTX_SERVER),
        "CoCreateInstance - CLSID_QZRASConnection failed");
  Check(connection_->Create(kModemBankKey), "Create() on QZRASConnection object failed");
  if (manager_maker_) {
    Check(manager_maker_(service_manager_.ReleaseAndGetAddressOf()), "CoCreateInstance - CLSID_CoServiceManagerProxy failed");
  } else {
    qz::ComPtr<IgnoringServiceManager> manager;
    Check(IgnoringServiceManager::CreateObject(&manager), "CoCreateInstance - CLSID_CoServiceManagerProxy failed");
    service_manager_ = static_cast<IQZServiceManager*>(manager.Get());
  }
  Check(qz::CreateInstance(CLSID_QZLogger, logger_.ReleaseAndGetAddressOf(), CLSCTX_INPROC_SERVER),
        "CoCreateInstance - CLSID_QZLogger failed");
  // The logger is given the service manager, which is why that is made first, by the shell or as
  // the ignoring one.
  Check(logger_->Create(service_manager_.Get(), kAgentKey), "m_pLoggerService->Create failed");
  Check(logger_->Start(), "m_pLoggerService->Start failed");
  // Set last, so Run refuses to dial after an incomplete set-up.
  initialised_ = true;
}

HRESULT CRASHomeRunner::Run() {
  return Guarded(test_, kRasHomeTestClass, "RunTest", false, [&] {
    // Calling Run during an attempt is an error here, reported with E_FAIL.
    CheckTrue(initialised_ && !busy_, "CheckStatusThreadSetup failed");
    if (worker_.joinable()) worker_.join();  // the last attempt has ended
    busy_ = true;
    try {
      worker_ = std::thread([this] { Attempt(); });
    } catch (const std::system_error&) {
      // No worker exists to clear the flag, and leaving it set would block every later Run.
      busy_ = false;
      Raise("CheckStatusThreadSetup failed");
    }
  });
}

void CRASHomeRunner::Attempt() {
  // COM is initialized per thread, so the worker needs its own call and matching CoUninitialize.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  Guarded(test_, "CDialogRASHomeTest related - outside try", "RASHomeThreadProc", true, [&] {
    TestControl(false);
    Check(test_->SetStatus(QZ_TEST_STATE_IN_PROGRESS), "pDialogRASHomeTest->m_pTest->SetStatus - failed");
    Check(test_->AddMessage("Connecting..."), "pDailogRASHomeTest->AddMessage");
    // A failed Connect is a test result, not an error: it is logged and sets the failed status
    // instead of raising.
    const bool connected = SUCCEEDED(connection_->Connect());
    test_->AddMessage(connected ? "Connection succeeded" : "Connection failed");
    test_->SetStatus(connected ? QZ_TEST_STATE_COMPLETE_PASSED : QZ_TEST_STATE_COMPLETE_FAILED);
    connection_->Disconnect();
  });
  // Outside the guard, so the buttons come back even when a step raised.
  TestControl(true);
  if (com) CoUninitialize();
  busy_ = false;
  test_->TestList()->Ui().DialogChanged(*test_);
}

HRESULT CRASHomeRunner::Close() {
  // Nothing here cancels a dial in progress; Close blocks until the attempt has ended.
  if (worker_.joinable()) worker_.join();
  return Guarded(test_, kRasHomeTestClass, "OnClose", false, [&] {
    if (initialised_) {
      // Cleared before Destroy, so the destructor does not destroy the connection again, even if
      // this call fails.
      initialised_ = false;
      CheckTrue(SUCCEEDED(connection_->Destroy()), "DestroyConnectionManager failed");
    }
    // Closing without a pass counts as failed, also when no attempt was made.
    if (test_->Status() != QZ_TEST_STATE_COMPLETE_PASSED)
      Check(test_->SetStatus(QZ_TEST_STATE_COMPLETE_FAILED), "m_pTest->SetStatus failed");
  });
}

}  // namespace qz::screeningroom
