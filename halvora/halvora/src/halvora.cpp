// Halvora: the rendering service program, a site service that is also the local server of QZHalvora, on the
// service host frame. It runs the process logger, takes the process's connection pool, creates the engine
// host object and starts it, and only then reports itself running (READY to the supervisor). It runs until
// the stop control (SIGTERM) or SIGINT, then stops the engine, the logger and the pool. A run whose start
// failed writes the failure's steps to the event log and ends with exit status 1.
//
// On a site whose database is a PostgreSQL server, the service also runs the database event notifier's
// listener (dbnotification/eventlistener.h): the libpq connection string ConnectionString under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\DBNotification\Database. It starts once the logger runs and stops
// before the engine; a listener that cannot start is logged and the service runs without it.
//
// Settings under HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora:
//   Priority    "normal", "high" (default) or "realtime", in any letter case
//   WindowName  the name of the running instance (default "Halvora"): a second plain start while one runs
//               under that name prints the first's pid and ends with 0
//
// Installation ("-Service"), settings under HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Global\Services\Halvora:
//   Options          the log-on override the service log-on tool writes (servicehost/serviceoptions.h); only
//                    its account name is used: the unit runs as User=<account>. A password in it is never used
//                    and is wiped from memory once read.
//   DefaultAccount   the account when Options names none, or one this machine does not know (default
//                    "HVService")
//   DatabaseService  the unit of the site's database server, which the service is started after (After=,
//                    Wants=); empty or missing: none (the embedded database has no server)
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/errorinfo.h"
#include "com/objectmap.h"
#include "coqzhalvora.h"
#include "dbnotification/eventlistener.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerroritemsteps.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "kernel/process.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "servicehost/serviceoptions.h"
#include "servicehost/servicehost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

QZ_OBJECT_ENTRY(CoQZHalvora)

namespace {

constexpr char16_t kGlobalKey[] = u"SOFTWARE\\Ventry Networks\\Global\\Services\\Halvora";
constexpr char16_t kDefaultAccount[] = u"HVService";

constexpr DWORD kMsgCreateObject = 0xC0001004;
constexpr DWORD kMsgAffinity = 0xC0001033;
constexpr DWORD kMsgProcessorZero = 0x400021C3;
constexpr DWORD kMsgEngineStarted = 0x00002000;
constexpr DWORD kMsgEngineStopped = 0x00002001;

// The host's own service manager, handed to the logger: it accepts every status report.
class CoQZHostServiceManager
    : public qz::ComClass<CoQZHostServiceManager, IQZServiceManagerImpl<CoQZHostServiceManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = APPID_Halvora};
};

// A string setting of at most max_chars characters; empty when it is missing, too long or not a string.
std::u16string ReadSetting(LPCWSTR key_path, LPCWSTR value, size_t max_chars) {
  qz::ScopedRegKey key;
  std::u16string text;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path) != ERROR_SUCCESS) return {};
  if (qz::RegReadString(key.Get(), value, &text) != ERROR_SUCCESS || text.size() > max_chars) return {};
  return text;
}

// The account the service is installed for: the account name Options carries when this machine knows it,
// else DefaultAccount. Why a default was taken goes to the event log.
std::u16string ChooseAccount(qz::servicehost::ServiceHost& host) {
  std::u16string fallback = ReadSetting(kGlobalKey, u"DefaultAccount", 32);
  if (!qz::servicehost::IsPlainAccountName(fallback)) fallback = kDefaultAccount;
  return qz::servicehost::OptionsAccount(host, fallback);
}

// The unit's ordering after the site's database server, when one is named.
std::string DatabaseUnitLines(qz::servicehost::ServiceHost& host) {
  const std::u16string unit = ReadSetting(kGlobalKey, u"DatabaseService", 255);
  if (unit.empty()) return {};
  const bool plain = std::all_of(unit.begin(), unit.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-' || c == u'.' || c == u'@' || c == u':';
  });
  if (!plain || unit.front() == u'-' || unit.front() == u'.') {
    host.LogEvent(u"DatabaseService does not name a unit; the service is not ordered after it.");
    return {};
  }
  std::string name = qz::ToUtf8(unit);
  if (name.find('.') == std::string::npos) name += ".service";
  return "After=" + name + "\nWants=" + name + "\n";
}

DWORD PriorityClass() {
  std::string lower = qz::ToUtf8(ReadSetting(CoQZHalvora::kHalvoraKey, u"Priority", 31));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "normal") return NORMAL_PRIORITY_CLASS;
  if (lower == "realtime") return REALTIME_PRIORITY_CLASS;
  return HIGH_PRIORITY_CLASS;
}

// Restricts the process to processor 0 when the machine has more than one; failures are logged.
void RestrictToProcessorZero(const CQZMethodContext& ctx) {
  auto failed = [&](std::u16string_view what) {
    const DWORD error = GetLastError();
    if (error) qz::ErrorItem(ctx, kMsgAffinity, HRESULT_FROM_WIN32(error & 0xFFFF), what).Log();
  };
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    failed(u"Get process affinity mask.");
    return;
  }
  if (system_mask <= 1) return;
  qz::ErrorItem(ctx, kMsgProcessorZero, S_OK, u"").Log();
  if (!SetProcessAffinityMask(GetCurrentProcess(), 1)) failed(u"Set process affinity mask.");
}

// A run that failed: its steps, origin first, go to the event log and, in the foreground, to standard error
// (the logger may be what failed); the item itself goes to the logger when it had started.
void ReportFailedRun(qz::servicehost::ServiceHost& host, bool logger_started) {
  qz::ComPtr<IErrorInfo> pending;
  if (GetErrorInfo(0, &pending) != S_OK || !pending) return;
  qz::ComPtr<IQZErrorInfo> item = pending.As<IQZErrorInfo>();
  if (!item) return;
  host.LogFailure(u"Halvora did not run: " + ErrorItemSteps(item.Get()));
  if (logger_started) LogErrorItem(item.Get());
}

HRESULT Run(qz::servicehost::ServiceHost& host) {
  CQZMethodContext ctx(APPID_Halvora, u"Run");
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return hr;
  qz::ComPtr<CoQZHostServiceManager> manager;
  qz::ComPtr<IQZService> logger;
  qz::ComPtr<IQZDBConnectionPool> pool;
  qz::ComPtr<IQZHalvora> halvora;
  qz::dbnotification::EventListener listener;
  bool stopped_in_order = false;
  bool logger_started = false;
  hr = qz::FunctionFrame(ctx, [&] {
    SetPriorityClass(GetCurrentProcess(), PriorityClass());
    host.RegisterClassObjects();
    qz::ChainIfFailed(CoQZHostServiceManager::CreateObject(&manager), ctx, u"Create QZHostServiceManager");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZLogger, &logger, u"CoCreate CLSID_QZLogger Object");
    std::u16string key = CoQZHalvora::kHalvoraKey;
    qz::ChainIfFailed(logger->Create(manager.Get(), key.data()), logger, ctx, u"Create Logger");
    RestrictToProcessorZero(ctx);
    qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool, u"CoCreate CLSID_QZDBConnectionPool Object");
    qz::ChainIfFailed(logger->Start(), logger, ctx, u"Start Logger");
    logger_started = true;
    qz::dbnotification::StartSiteListener(&listener);  // logs its own failures
    // The engine host object comes from this program's own class object, the one other processes reach.
    qz::ComPtr<IClassFactory> factory;
    hr = qz::ThisModule().GetClassObject(CLSID_QZHalvora, IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IQZHalvora, halvora.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, kMsgCreateObject, hr, u"CoCreateInstance")
          .Param(u"CLSID", CLSID_QZHalvora)
          .Param(u"IID", IID_IQZHalvora)
          .Throw();
    }
    qz::ChainIfFailed(halvora->Start(), halvora, ctx, u"Starting Halvora");
    host.ReportRunning();  // only now: the engine runs
    qz::ErrorItem(ctx, kMsgEngineStarted, S_OK, u"Engine started").Log();
    host.LogEvent(u"Service started");

    host.RunMessageLoop();

    listener.Stop();
    qz::ChainIfFailed(halvora->Stop(), halvora, ctx, u"Stopping Halvora");
    qz::ErrorItem(ctx, kMsgEngineStopped, S_OK, u"").Log();
    halvora = nullptr;
    logger->Stop();
    logger->Destroy();
    qz::DiscardErrorInfo();
    logger = nullptr;
    pool->Destroy();
    qz::DiscardErrorInfo();
    pool = nullptr;
    stopped_in_order = true;
  });
  if (FAILED(hr)) ReportFailedRun(host, logger_started);
  listener.Stop();
  if (!stopped_in_order) {
    if (logger) {
      logger->Stop();
      logger->Destroy();
    }
    if (pool) pool->Destroy();
    qz::DiscardErrorInfo();
  }
  halvora = nullptr;
  logger = nullptr;
  pool = nullptr;
  manager = nullptr;
  host.RevokeClassObjects();
  CoUninitialize();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  static std::u16string instance = ReadSetting(CoQZHalvora::kHalvoraKey, u"WindowName", 127);
  if (instance.empty()) instance = u"Halvora";
  qz::servicehost::HostInfo info;
  info.service_name = u"Halvora";
  info.appid = APPID_Halvora;
  info.module = &qz::ThisModule();
  info.run = &Run;
  info.plain_runs_until_stopped = true;
  info.instance_name = instance;
  info.install_account = &ChooseAccount;
  info.unit_lines = &DatabaseUnitLines;
  return qz::servicehost::ServiceHost(info).Main(argc, argv);
}
