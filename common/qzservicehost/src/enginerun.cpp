#include "qzservicehost/enginerun.h"

#include "com/activation.h"
#include "com/coinit.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerroritemsteps.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"

#include <string>

namespace qz::servicehost {

ServiceEngine::~ServiceEngine() = default;
void ServiceEngine::Prepare(const CQZMethodContext&) {}
void ServiceEngine::LoggerCreated(const CQZMethodContext&) {}
void ServiceEngine::LoggerStarted(const CQZMethodContext&) {}
void ServiceEngine::Stopping(const CQZMethodContext&) {}

namespace {

// The host's own service manager, handed to the logger: it accepts every status report. Its errors name the
// program's AppID.
class HostServiceManager : public qz::ComClass<HostServiceManager, IQZServiceManager> {
 public:
  explicit HostServiceManager(const GUID& appid) : appid_(appid) {}

  HRESULT StatusReport(IQZService* pService, tagQZServiceStatusCode) override {
    CQZMethodContext ctx(appid_, IID_IQZServiceManager, u"StatusReport");
    return qz::MethodFrame(ctx, [&] { qz::CheckParameter(ctx, pService != nullptr, u"pService"); });
  }

 private:
  const GUID appid_;
};

}  // namespace

void ReportPendingFailure(ServiceHost& host, std::u16string_view service_name, std::u16string_view what,
                          bool to_logger) {
  std::u16string line = std::u16string(service_name) + u" " + std::u16string(what);
  qz::ComPtr<IErrorInfo> pending;
  qz::ComPtr<IQZErrorInfo> item;
  if (GetErrorInfo(0, &pending) == S_OK && pending) pending->QueryInterface(&item);
  const std::u16string steps = item ? ErrorItemSteps(item.Get()) : std::u16string();
  if (!steps.empty()) line += u": " + steps;
  host.LogFailure(line);
  if (item && to_logger) LogErrorItem(item.Get());
}

HRESULT RunEngine(ServiceHost& host, const EngineRunInfo& info, ServiceEngine& engine) {
  CQZMethodContext ctx(info.appid, u"Run");
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return hr;
  qz::ComPtr<HostServiceManager> manager;
  qz::ComPtr<IQZService> logger;
  qz::ComPtr<IQZDBConnectionPool> pool;
  bool logger_started = false;
  hr = qz::FunctionFrame(ctx, [&] {
    engine.Prepare(ctx);
    host.RegisterClassObjects();
    qz::ChainIfFailed(HostServiceManager::CreateObject(&manager, info.appid), ctx, u"Create QZHostServiceManager");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZLogger, &logger, u"CoCreate CLSID_QZLogger Object");
    const std::u16string key = info.logger_key;
    qz::ChainIfFailed(logger->Create(manager.Get(), key.c_str()), logger, ctx, u"Create Logger");
    engine.LoggerCreated(ctx);
    qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool, u"CoCreate CLSID_QZDBConnectionPool Object");
    qz::ChainIfFailed(logger->Start(), logger, ctx, u"Start Logger");
    logger_started = true;
    engine.LoggerStarted(ctx);
    engine.StartEngine(ctx);
    host.ReportRunning();  // only now: the engine runs
    qz::ErrorItem(ctx, info.started_code, S_OK, info.started_text).Log();
    host.LogEvent(u"Service started");

    host.RunMessageLoop();

    engine.Stopping(ctx);
    engine.StopEngine(ctx);
    qz::ErrorItem(ctx, info.stopped_code, S_OK, info.stopped_text).Log();
  });
  if (FAILED(hr)) ReportPendingFailure(host, info.service_name, u"did not run", logger_started);

  engine.ReleaseEngine();
  if (logger) {
    logger->Stop();  // refused (and discarded) when it never started
    qz::DiscardErrorInfo();
  }
  if (pool) {
    const HRESULT destroyed = qz::FunctionFrame(
        ctx, [&] { qz::ChainIfFailed(pool->Destroy(), pool, ctx, u"Destroy Connection Pool"); });
    if (FAILED(destroyed)) ReportPendingFailure(host, info.service_name, u"did not stop in order", false);
    qz::DiscardErrorInfo();
    pool = nullptr;
  }
  if (logger) {
    logger->Destroy();
    qz::DiscardErrorInfo();
    logger = nullptr;
  }
  manager = nullptr;
  host.RevokeClassObjects();
  CoUninitialize();
  return hr;
}

}  // namespace qz::servicehost
