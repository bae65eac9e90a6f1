// QZLoggerService: the logger service program, a site service that is also the local server of QZLogItem, on
// the service host frame. It runs a logger of its own, configured under Software\Ventry Networks\QZLoggerService
// (its sinks under Logger\Sinks), for the processes that log through QZLogItem. Its start and stop show in that
// logger's sinks as the items 0x00001001 and 0x00001002.
//
// Who may call in is the transport's check of every connection (local peers of root, the site's service
// account, the site's service group or this process's own account). The service is installed for the account
// that the Options value under SOFTWARE\Ventry Networks\Global\Services\QZLoggerService names.
#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/objectmap.h"
#include "coqzlogitem.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzerroritemsteps.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "rpc/rpc.h"
#include "qzservicehost/serviceoptions.h"
#include "qzservicehost/servicehost.h"

QZ_OBJECT_ENTRY(CoQZLogItem)

namespace {

constexpr char16_t kLoggerKey[] = u"Software\\Ventry Networks\\QZLoggerService";
constexpr DWORD kMsgLoggerServiceStarted = 0x00001001;
constexpr DWORD kMsgServiceStopped = 0x00001002;

// The host's service manager: the logger's status reports are accepted and not acted upon.
class ServiceManager : public qz::ComClass<ServiceManager, IQZServiceManager> {
 public:
  HRESULT StatusReport(IQZService* pService, tagQZServiceStatusCode) override {
    CQZMethodContext ctx(APPID_QZLoggerService, IID_IQZServiceManager, u"StatusReport");
    return qz::MethodFrame(ctx, [&] { qz::CheckParameter(ctx, pService != nullptr, u"pService"); });
  }
};

// Hands an item of the service's own (category 1, HRESULT 0, no description) to its logger.
void LogServiceItem(DWORD code) {
  CQZMethodContext ctx(APPID_QZLoggerService, u"Run");
  qz::ErrorItem(ctx, code, S_OK, u"", 1).Log();
}

// A logger that cannot run cannot say why: the failure's steps go to the event log and, in the foreground, to
// standard error.
void ReportFailedRun(qz::servicehost::ServiceHost& host) {
  const std::u16string steps = PendingErrorItemSteps();
  if (!steps.empty()) host.LogFailure(u"QZLoggerService did not run: " + steps);
}

HRESULT Run(qz::servicehost::ServiceHost& host) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CQZMethodContext ctx(APPID_QZLoggerService, u"Run");
  qz::ComPtr<ServiceManager> manager;
  qz::ComPtr<IQZService> logger;
  HRESULT result = ServiceManager::CreateObject(&manager);
  if (SUCCEEDED(result)) {
    result = qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER);
  }
  if (SUCCEEDED(result)) {
    result = logger->Create(manager.Get(), kLoggerKey);
    if (FAILED(result)) {
      ReportFailedRun(host);
      qz::DiscardErrorInfo();
      logger->Destroy();
      logger.Reset();
      qz::DiscardErrorInfo();
    }
  }
  if (SUCCEEDED(result)) {
    qz::ComPtr<IQZDBConnectionPool> pool;
    result = qz::FunctionFrame(ctx, [&] {
      qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool, u"CoCreate CLSID_QZDBConnectionPool Object");
      qz::ChainIfFailed(logger->Start(), logger, ctx, u"Start Logger");
    });
    if (FAILED(result)) {
      ReportFailedRun(host);
      qz::DiscardErrorInfo();
    }
    if (SUCCEEDED(result)) {
      // The class is offered only once the logger runs and its start item is queued, ahead of every client's.
      LogServiceItem(kMsgLoggerServiceStarted);
      host.RegisterClassObjects();
      host.ReportRunning();
      host.RunMessageLoop();
      LogServiceItem(kMsgServiceStopped);
    }
    host.RevokeClassObjects();
    if (pool) {
      qz::ComPtr<IQZService> pool_service;
      if (SUCCEEDED(pool->QueryInterface(&pool_service))) {
        qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(pool_service->Destroy(), pool_service, ctx, u"Destroy Connection Pool"); });
      }
      pool.Reset();
    }
    // Clients' items are refused from here on: every one accepted is queued before the sinks stop (a stopped
    // sink, the event log, takes none). Stop lets the logger's threads write what is queued, the stop item
    // included.
    CoQZLogItem::EndIntake();
    logger->Stop();
    logger->Destroy();
    qz::DiscardErrorInfo();
    logger.Reset();
  }
  manager.Reset();
  CoUninitialize();
  return result;
}

// The account of the installation: the one the Options value names, else the site's service account.
std::u16string InstallAccount(qz::servicehost::ServiceHost& host) {
  const std::u16string account = qz::servicehost::SiteServiceAccount();
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Global\\Services\\QZLoggerService") !=
      ERROR_SUCCESS)
    return account;
  DWORD type = 0;
  std::vector<BYTE> stored;
  if (qz::RegReadRaw(key.Get(), u"Options", &type, &stored) != ERROR_SUCCESS) return account;
  std::vector<uint8_t> plain = qz::servicehost::UnscrambleOptions(std::vector<uint8_t>(stored.begin(), stored.end()));
  qz::servicehost::WipeBytes(stored.data(), stored.size());
  std::string user;
  if (qz::servicehost::TakeOptionsAccount(&plain, &user)) return qz::ToUtf16(user);
  host.LogEvent(u"The Options value names no account; the service is installed for " + account);
  return account;
}

}  // namespace

int main(int argc, char** argv) {
  qz::servicehost::HostInfo info;
  info.service_name = u"QZLoggerService";
  info.appid = APPID_QZLoggerService;
  info.module = &qz::ThisModule();
  info.run = &Run;
  info.install_account = &InstallAccount;
  return qz::servicehost::ServiceHost(info).Main(argc, argv);
}
