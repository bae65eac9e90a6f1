// The site the channel tests run in: the automation libraries registered in the test's registry store, a
// producer double with the real diagnostics registry holding the executive director double (whose own
// registry holds the screenplay reader double), a green room double behind the stage manager, the fake
// logger, and the channel's registry key with the command classes of the library.
#pragma once

#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "com/variant.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "testing/fakelogger.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testexecutivedirector.h"
#include "halvora/testing/testproducer.h"
#include "testing/libraries.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace autotest {

inline constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer";
inline constexpr char kChannelKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Producer\Automation Channel)";
inline const std::string kChannelKey = kChannelKeyText;

using qz::testing::RegisterLibrary;

// The registry text of the channel's key: relay name and the Screenplay, Stage and Track classes.
inline std::string ChannelRegistry(const std::string& relay) {
  const std::string key = kChannelKeyText;
  return "[" + key + "]\n\"Relay Name\"=\"" + relay + "\"\n" +
         "[" + key + "\\Command Classes\\Screenplay]\n\"CLSID\"=\"" + qz::GuidToUtf8(CLSID_QZAutomationScreenplayCommands) + "\"\n" +
         "[" + key + "\\Command Classes\\Stage]\n\"CLSID\"=\"" + qz::GuidToUtf8(CLSID_QZAutomationStageCommands) + "\"\n" +
         "[" + key + "\\Command Classes\\Track]\n\"CLSID\"=\"" + qz::GuidToUtf8(CLSID_QZAutomationTrackCommands) + "\"\n";
}

// One log item as "0x<code> <first description>[ < <chained description>...] {name=value,...}".
inline std::string DescribeItem(IQZLogItem* item) {
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT hr = S_OK;
  item->GetInfo(&time, &category, &code, &hr);
  char head[32];
  std::snprintf(head, sizeof head, "0x%08X", static_cast<unsigned>(code));
  std::string text = head;
  for (LONG i = 0;; ++i) {
    CLSID clsid{};
    IID iid{};
    qz::Bstr function, file, description;
    LONG line = 0;
    if (item->GetContext(i, &clsid, &iid, &function, &file, &line, &description) != S_OK) break;
    text += (i ? " < " : " ") + qz::ToUtf8(description.ToU16());
  }
  std::string params;
  for (LONG i = 0;; ++i) {
    qz::Bstr name, value;
    if (item->GetParam(i, &name, &value) != S_OK) break;
    params += (i ? "," : "") + qz::ToUtf8(name.ToU16()) + "=" + qz::ToUtf8(value.ToU16());
  }
  return params.empty() ? text : text + " {" + params + "}";
}

// The pid of the running relay service, from its endpoint's name ("server.<pid>"); 0 when none runs.
inline pid_t ServerPid() {
  std::string dir = qz::testing::SandboxDir() + "/state/rpc";
  if (const char* state = getenv("QZ_STATE_DIR")) dir = std::string(state) + "/rpc";
  dir = qz::AccountDirectory(dir, geteuid());
  char target[64];
  const std::string link = dir + "/" + qz::ToUtf8(qz::GuidToString(CLSID_QZRelayServer));
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return 0;
  const std::string name(target, static_cast<size_t>(n));
  return name.rfind("server.", 0) == 0 ? static_cast<pid_t>(std::stoi(name.substr(7))) : 0;
}

// Ends the relay service and waits until it has gone. A service that ended by itself meanwhile (its last
// client let go) counts as stopped.
inline bool StopServer(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, SIGTERM) != 0) return errno == ESRCH;
  for (int i = 0; i < 3000; ++i) {
    if (kill(pid, 0) != 0) return true;
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  return false;
}

class Site {
 public:
  Site() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char* library : {"QZAutomation", "QZDiagnostics"}) RegisterLibrary(library);
    auto registry = [] {
      qz::ComPtr<IQZDiagnostics> diagnostics;
      EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZDiagnostics, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDiagnostics,
                                       diagnostics.ReleaseAndGetVoidAddress()));
      return diagnostics;
    };
    producer_diagnostics = registry();
    director_diagnostics = registry();
    qz::testing::TestAutomationDispatch::CreateObject(&reader, &calls, "reader");
    qz::testing::TestAutomationDispatch::CreateObject(&stage, &calls, "stage");
    qz::testing::TestExecutiveDirector::CreateObject(&director, &calls, director_diagnostics.Get());
    if (director_diagnostics && producer_diagnostics) {
      EXPECT_EQ(S_OK, director_diagnostics->AddObject(u"ScreenPlay Reader", static_cast<IQZAutomationDispatch*>(reader.Get())));
      EXPECT_EQ(S_OK, producer_diagnostics->AddObject(u"Executive Director", static_cast<IQZAutomationDispatch*>(director.Get())));
    }
    qz::testing::TestProducer::CreateObject(&producer);
    producer->SetDiagnostics(producer_diagnostics.Get());
    producer->SetStageManager(static_cast<IQZAutomationDispatch*>(stage.Get()));
  }
  ~Site() {
    if (producer_diagnostics) producer_diagnostics->ReleaseAllObjects();
    if (director_diagnostics) director_diagnostics->ReleaseAllObjects();
    CoUninitialize();
  }

  IUnknown* Target() { return static_cast<IQZProducer*>(producer.Get()); }

  // The items logged since the last call, described.
  std::vector<std::string> NewItems() {
    const auto items = logger.Items();
    std::vector<std::string> out;
    for (size_t i = seen_; i < items.size(); ++i) out.push_back(DescribeItem(items[i].Get()));
    seen_ = items.size();
    return out;
  }

  qz::testing::ScopedFakeLogger logger;
  qz::testing::CallRecorder calls;
  qz::ComPtr<IQZDiagnostics> producer_diagnostics, director_diagnostics;
  qz::ComPtr<qz::testing::TestAutomationDispatch> reader, stage;
  qz::ComPtr<qz::testing::TestExecutiveDirector> director;
  qz::ComPtr<qz::testing::TestProducer> producer;

 private:
  size_t seen_ = 0;
};

}  // namespace autotest
