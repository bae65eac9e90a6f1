// GlowpinAgent: the data-collection agent program of a site, a site service that is also the local server of
// QZGlowpinAgent, on the service host frame. It runs the process logger and the agent (in this order, stopped
// in the reverse order) and runs until the stop control (SIGTERM) or, in a console, SIGINT.
//
// Command line (one action at most):
//   -r              register as a local server (any installed service is removed first)
//   -s              register and install the service (its unit in --unit-dir DIR, default
//                   /etc/systemd/system), running as the account of -n (none: the site's service account),
//                   after the unit named by the agent key's DatabaseService value
//   -u              remove the registration and the service
//   -n ACCOUNT      the service's account; needs -p
//   -p PASSWORD     accepted for the old command line's sake and never stored (no service password here);
//                   wiped from the process's arguments at once
//   -?              the usage (also --help)
//   --version       the version
// Anything else prints the usage. No action starts the agent.
//
// Who may call in is the transport's check of every connection (local peers of the site's accounts only).
#include "agentcommandline.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "com/coinit.h"
#include "com/errorinfo.h"
#include "com/objectmap.h"
#include "coqzglowpinagent.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/process.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/enginerun.h"
#include "qzservicehost/servicehost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

QZ_OBJECT_ENTRY(CoQZGlowpinAgent)

namespace {

constexpr DWORD kMsgSetPriority = 0xC000106E;

class CoQZHostServiceManager
    : public qz::ComClass<CoQZHostServiceManager, IQZServiceManagerImpl<CoQZHostServiceManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = APPID_GlowpinAgent};
};

DWORD PriorityClass() {
  qz::ScopedRegKey key;
  std::u16string text;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, CoQZGlowpinAgent::kAgentKey) == ERROR_SUCCESS)
    qz::RegReadString(key.Get(), u"Priority", &text);
  return qz::agent::PriorityClassOf(text);
}

std::string DatabaseUnitLines() {
  qz::ScopedRegKey key;
  std::u16string unit;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, CoQZGlowpinAgent::kAgentKey) == ERROR_SUCCESS)
    qz::RegReadString(key.Get(), u"DatabaseService", &unit);
  return qz::agent::DependencyLines(unit);
}

HRESULT Run(qz::servicehost::ServiceHost& host) {
  CQZMethodContext ctx(APPID_GlowpinAgent, u"Run");
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return hr;
  qz::ComPtr<IQZService> logger;
  qz::ComPtr<IQZService> agent;
  qz::ComPtr<CoQZHostServiceManager> manager;
  const std::u16string key = CoQZGlowpinAgent::kAgentKey;
  hr = qz::FunctionFrame(ctx, [&] {
    if (!SetPriorityClass(GetCurrentProcess(), PriorityClass())) {
      qz::ErrorItem(ctx, kMsgSetPriority, qz::HResultFromLastError(), u"Setting priority class").Log();
    }
    host.RegisterClassObjects();
    qz::ChainIfFailed(CoQZHostServiceManager::CreateObject(&manager), ctx, u"Create QZHostServiceManager");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZLogger, &logger, u"CoCreate CLSID_QZLogger Object");
    qz::ChainIfFailed(logger->Create(manager.Get(), key.c_str()), logger, ctx, u"Create Logger");
    qz::ChainIfFailed(logger->Start(), logger, ctx, u"Start Logger");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZGlowpinAgent, &agent, u"CoCreate CLSID_QZGlowpinAgent Object");
    qz::ChainIfFailed(agent->Create(manager.Get(), key.c_str()), agent, ctx, u"Create GlowpinAgent");
    qz::ChainIfFailed(agent->Start(), agent, ctx, u"Start GlowpinAgent");
    host.ReportRunning();
    host.LogEvent(u"Service started");
    host.RunMessageLoop();
  });
  // The one line of a failed run names what failed, as every service's does (a missing setting's key and value).
  if (FAILED(hr)) qz::servicehost::ReportPendingFailure(host, u"GlowpinAgent", u"did not run", true);
  // Stopped in the reverse order of the start, each joined with its threads before the next, and all before
  // the process ends. (Taken by reference: a ComPtr's & releases what it holds.)
  for (qz::ComPtr<IQZService>& service : {std::ref(agent), std::ref(logger)}) {
    if (!service) continue;
    tagQZServiceStatusCode status{};
    if (SUCCEEDED(service->QueryStatus(&status))) {
      if (status == SSC_Running_e || status == SSC_Suspended_e) (void)service->Stop();
      (void)service->Destroy();
    }
    service = nullptr;
  }
  qz::DiscardErrorInfo();
  manager = nullptr;
  host.RevokeClassObjects();
  CoUninitialize();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("glowpinagent %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  qz::agent::AgentCommandLine command;
  const bool usable = qz::agent::ParseAgentCommandLine(argc, argv, &command);
  if (!usable) {
    std::fputs(qz::agent::kUsage, stdout);
    return 0;
  }
  static const std::u16string account =
      command.account.empty() ? qz::servicehost::SiteServiceAccount() : command.account;
  qz::servicehost::HostInfo info;
  info.service_name = u"GlowpinAgent";
  info.appid = APPID_GlowpinAgent;
  info.account = account.c_str();
  info.module = &qz::ThisModule();
  info.run = &Run;
  info.plain_runs_until_stopped = true;
  info.unit_lines = [](qz::servicehost::ServiceHost&) { return DatabaseUnitLines(); };
  std::vector<std::string> frame_args = {argv[0]};
  for (const auto& a : command.frame_arguments) frame_args.push_back(a);
  std::vector<char*> frame_argv;
  for (auto& a : frame_args) frame_argv.push_back(a.data());
  frame_argv.push_back(nullptr);
  return qz::servicehost::ServiceHost(info).Main(static_cast<int>(frame_args.size()), frame_argv.data());
}
