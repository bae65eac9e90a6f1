// Catchbay: the receive service program of a site, a site service that is also the local server of
// QZCatchbay, on the service host frame. It runs the process logger, takes the process's connection pool,
// starts the receive service and runs until the stop control (SIGTERM) or, in the foreground, SIGINT. On the
// way out it sets the machine clock to the current time ("Set Time"), stops the receive service and lets the
// logger and the pool go.
//
// The installed unit runs it with the capabilities its commands need (CAP_SYS_TIME for the clock,
// CAP_SYS_BOOT for a restart) under the account named by the installation's REG_BINARY value Options under
// HKLM\SOFTWARE\Ventry Networks\Global\Services\Catchbay (UTF-16 text: the account name, then optionally a
// zero and anything else, which is never used), else the site's service account. No password is kept anywhere.
//
// Who may call in is the transport's check of every connection (local peers of the site's accounts only).
#include "base/lasterror.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/objectmap.h"
#include "coqzcatchbay.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "kernel/process.h"
#include "machinecontrol/machinecontrol.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/enginerun.h"
#include "qzservicehost/servicehost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

QZ_OBJECT_ENTRY(CoQZCatchbay)

namespace {

constexpr char16_t kServicesKey[] = u"SOFTWARE\\Ventry Networks\\Global\\Services\\Catchbay";

constexpr DWORD kMsgSetPriority = 0xC000106E;
constexpr DWORD kMsgServiceRunning = 0x00003000;
constexpr DWORD kMsgServiceStopped = 0x00003001;
constexpr DWORD kMsgSetTime = 0xC0003009;

// The account of the installed service: the name Options carries, else the site's service account.
std::u16string ServiceAccount() {
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kServicesKey) != ERROR_SUCCESS) return qz::servicehost::SiteServiceAccount();
  DWORD type = 0;
  std::vector<BYTE> data;
  if (qz::RegReadRaw(key.Get(), u"Options", &type, &data) != ERROR_SUCCESS || type != REG_BINARY)
    return qz::servicehost::SiteServiceAccount();
  std::u16string account;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    account += c;
  }
  // Only a plain user name may go into the unit ('.\name' names a local account).
  if (account.starts_with(u".\\")) account.erase(0, 2);
  const bool plain = !account.empty() && account.size() <= 32 &&
                     std::all_of(account.begin(), account.end(), [](char16_t c) {
                       return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                              c == u'_' || c == u'-' || c == u'.';
                     });
  return plain ? account : qz::servicehost::SiteServiceAccount();
}

DWORD PriorityClass() {
  qz::ScopedRegKey key;
  std::u16string text;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, CoQZCatchbay::kServiceKey) == ERROR_SUCCESS)
    qz::RegReadString(key.Get(), u"Priority", &text);
  std::string lower = qz::ToUtf8(text.substr(0, 32));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "idle") return IDLE_PRIORITY_CLASS;
  if (lower == "normal") return NORMAL_PRIORITY_CLASS;
  if (lower == "realtime") return REALTIME_PRIORITY_CLASS;
  return HIGH_PRIORITY_CLASS;
}

// The receive service, with the program's own steps around it: the priority before anything, "Set Time" once
// the stop control came.
class CatchbayEngine : public qz::servicehost::ServiceEngine {
 public:
  void Prepare(const CQZMethodContext& ctx) override {
    if (!SetPriorityClass(GetCurrentProcess(), PriorityClass())) {
      qz::ErrorItem(ctx, kMsgSetPriority, qz::HResultFromLastError(), u"Setting priority class").Log();
    }
  }

  void StartEngine(const CQZMethodContext& ctx) override {
    qz::CreateInstanceOrRaise(ctx, CLSID_QZCatchbay, &catchbay_, u"CoCreateInstance");
    qz::ChainIfFailed(catchbay_->Start(), catchbay_, ctx, u"Starting Catchbay");
  }

  // "Set Time": the clock keeps its value, cut to whole milliseconds. A clock that cannot be set does not keep
  // the service from stopping in order.
  void Stopping(const CQZMethodContext& ctx) override {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    if (!SetSystemTime(&now)) {
      qz::ErrorItem(ctx, kMsgSetTime, qz::HResultFromLastError(), u"Set Time").Log();
    }
  }

  void StopEngine(const CQZMethodContext& ctx) override {
    qz::ChainIfFailed(catchbay_->Stop(), catchbay_, ctx, u"Stopping Catchbay");
  }
  void ReleaseEngine() override { catchbay_ = nullptr; }

 private:
  qz::ComPtr<IQZTransvyn> catchbay_;
};

constexpr qz::servicehost::EngineRunInfo kRunInfo{.service_name = u"Catchbay",
                                                  .appid = APPID_Catchbay,
                                                  .logger_key = CoQZCatchbay::kServiceKey,
                                                  .started_code = kMsgServiceRunning,
                                                  .started_text = u"Service running",
                                                  .stopped_code = kMsgServiceStopped,
                                                  .stopped_text = u"Service stopped"};

HRESULT Run(qz::servicehost::ServiceHost& host) {
  CatchbayEngine engine;
  return qz::servicehost::RunEngine(host, kRunInfo, engine);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::u16string account = ServiceAccount();
  qz::servicehost::HostInfo info;
  info.service_name = u"Catchbay";
  info.appid = APPID_Catchbay;
  info.account = account.c_str();
  info.module = &qz::ThisModule();
  info.run = &Run;
  info.plain_runs_until_stopped = true;
  return qz::servicehost::ServiceHost(info).Main(argc, argv);
}
