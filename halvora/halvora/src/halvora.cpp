// Halvora: the rendering service program, a site service that is also the local server of QZHalvora, on the
// service host frame. It runs the process logger, takes the process's connection pool, creates the engine
// host object and starts it, and only then reports itself running (READY to the supervisor). It runs until
// the stop control (SIGTERM) or SIGINT, then stops the engine, the logger and the pool. A run whose start
// failed writes the failure's steps to the event log and ends with exit status 1.
//
// On a site whose database is a PostgreSQL server, the service also runs the database event notifier's
// listener (qzdbnotification/eventlistener.h): the libpq connection string ConnectionString under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\DBNotification\Database. It starts once the logger runs and stops
// before the engine; a listener that cannot start is logged and the service runs without it.
//
// Settings under HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora:
//   Priority    "normal", "high" (default) or "realtime", in any letter case
//   WindowName  the name of the running instance (default "Halvora"): a second plain start while one runs
//               under that name prints the first's pid and ends with 0
//
// Installation ("-Service"), settings under HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Global\Services\Halvora:
//   Options          the log-on override the service log-on tool writes (qzservicehost/serviceoptions.h); only
//                    its account name is used: the unit runs as User=<account>. A password in it is never used
//                    and is wiped from memory once read.
//   DefaultAccount   the account when Options names none, or one this machine does not know (default
//                    "HVService")
//   DatabaseService  the unit of the site's database server, which the service is started after (After=,
//                    Wants=); empty or missing: none (the embedded database has no server)
#include "base/utf.h"
#include "com/activation.h"
#include "com/objectmap.h"
#include "coqzhalvora.h"
#include "qzdbnotification/eventlistener.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "kernel/process.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/enginerun.h"
#include "qzservicehost/serviceoptions.h"
#include "qzservicehost/servicehost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

QZ_OBJECT_ENTRY(CoQZHalvora)

namespace {

constexpr char16_t kGlobalKey[] = u"SOFTWARE\\Ventry Networks\\Global\\Services\\Halvora";
constexpr char16_t kDefaultAccount[] = u"HVService";

constexpr DWORD kMsgAffinity = 0xC0001033;
constexpr DWORD kMsgProcessorZero = 0x400021C3;
constexpr DWORD kMsgEngineStarted = 0x00002000;
constexpr DWORD kMsgEngineStopped = 0x00002001;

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

// The engine host object, with the program's own steps around it: the processor restriction once the
// logger is made, the database event listener while the logger runs.
class HalvoraEngine : public qz::servicehost::ServiceEngine {
 public:
  void Prepare(const CQZMethodContext&) override { SetPriorityClass(GetCurrentProcess(), PriorityClass()); }
  void LoggerCreated(const CQZMethodContext& ctx) override { RestrictToProcessorZero(ctx); }
  void LoggerStarted(const CQZMethodContext&) override {
    qz::dbnotification::StartSiteListener(&listener_);  // logs its own failures
  }

  void StartEngine(const CQZMethodContext& ctx) override {
    // The engine host object comes from this program's own class object, the one other processes reach.
    qz::ComPtr<IClassFactory> factory;
    HRESULT hr = qz::ThisModule().GetClassObject(CLSID_QZHalvora, QZ_IID_PPV_ARGS(&factory));
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, QZ_IID_PPV_ARGS(&halvora_));
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"CoCreateInstance")
          .Param(u"CLSID", CLSID_QZHalvora)
          .Param(u"IID", IID_IQZHalvora)
          .Throw();
    }
    qz::ChainIfFailed(halvora_->Start(), halvora_, ctx, u"Starting Halvora");
  }

  void Stopping(const CQZMethodContext&) override { listener_.Stop(); }
  void StopEngine(const CQZMethodContext& ctx) override {
    qz::ChainIfFailed(halvora_->Stop(), halvora_, ctx, u"Stopping Halvora");
  }
  void ReleaseEngine() override {
    halvora_ = nullptr;
    listener_.Stop();
  }

 private:
  qz::ComPtr<IQZHalvora> halvora_;
  qz::dbnotification::EventListener listener_;
};

constexpr qz::servicehost::EngineRunInfo kRunInfo{.service_name = u"Halvora",
                                                  .appid = APPID_Halvora,
                                                  .logger_key = CoQZHalvora::kHalvoraKey,
                                                  .started_code = kMsgEngineStarted,
                                                  .started_text = u"Engine started",
                                                  .stopped_code = kMsgEngineStopped};

HRESULT Run(qz::servicehost::ServiceHost& host) {
  HalvoraEngine engine;
  return qz::servicehost::RunEngine(host, kRunInfo, engine);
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
