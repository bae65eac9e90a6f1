// IQZServiceImpl and IQZServiceManagerImpl: the lifecycle state machine as one table, the errors it
// reports, the manager reference, status reports, serialised lifecycle calls, and who may make them from
// another process.
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/callcontext.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "testing/sitecallers.h"
#include "testing/itemreader.h"
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr CLSID CLSID_TestService = QZ_GUID("5E0A1C01-7A33-4C1B-9D2E-2F6A1B7C0D01");
constexpr CLSID CLSID_TestManager = QZ_GUID("5E0A1C01-7A33-4C1B-9D2E-2F6A1B7C0D02");
constexpr HRESULT kHookFailure = static_cast<HRESULT>(0x80041234);

enum class Call { Create, Destroy, Start, Stop, Suspend, Resume };
constexpr Call kCalls[] = {Call::Create, Call::Destroy, Call::Start, Call::Stop, Call::Suspend, Call::Resume};

const char* Name(Call c) {
  static const char* names[] = {"Create", "Destroy", "Start", "Stop", "Suspend", "Resume"};
  return names[static_cast<int>(c)];
}

class CoTestManager : public qz::ComClass<CoTestManager, IQZServiceManagerImpl<CoTestManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_TestManager};
  std::vector<std::pair<IQZService*, LONG>> reports;
  HRESULT report_result = S_OK;

 protected:
  HRESULT OnServiceStatusReport(IQZService* pService, tagQZServiceStatusCode nStatusCode) override {
    reports.emplace_back(pService, nStatusCode);
    return report_result;
  }
};

// A service whose hooks record their calls, fail on request, and may run a probe while they run.
class CoTestService : public qz::ComClass<CoTestService, IQZServiceImpl<CoTestService>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_TestService};
  std::vector<std::string> hooks;                 // hooks called, in order
  std::map<std::string, HRESULT> fail;            // hook name -> result to return instead of S_OK
  std::map<std::string, std::function<void()>> during;  // hook name -> work done inside the hook
  std::vector<LONG> periods;
  std::u16string key_seen;

  using IQZServiceImpl::GetRegistryKey;
  using IQZServiceImpl::GetServiceManager;
  using IQZServiceImpl::UpdateServiceStatus;

 protected:
  HRESULT OnServiceCreate(IQZServiceManager*, LPCWSTR pwszRegKey) override {
    key_seen = pwszRegKey;
    return Hook("Create");
  }
  HRESULT OnServiceDestroy() override { return Hook("Destroy"); }
  HRESULT OnServiceStart() override { return Hook("Start"); }
  HRESULT OnServiceStop() override { return Hook("Stop"); }
  HRESULT OnServiceSuspend(LONG period) override {
    periods.push_back(period);
    return Hook("Suspend");
  }
  HRESULT OnServiceResume() override { return Hook("Resume"); }

 private:
  HRESULT Hook(const std::string& name) {
    hooks.push_back(name);
    if (auto it = during.find(name); it != during.end()) it->second();
    auto f = fail.find(name);
    return f == fail.end() ? S_OK : f->second;
  }
};

struct Fixture {
  qz::ComPtr<CoTestService> service;
  qz::ComPtr<CoTestManager> manager;
  Fixture() {
    EXPECT_EQ(CoTestService::CreateObject(&service), S_OK);
    EXPECT_EQ(CoTestManager::CreateObject(&manager), S_OK);
  }
  HRESULT Do(Call c) {
    switch (c) {
      case Call::Create:
        return service->Create(manager, u"SOFTWARE\\Ventry Networks\\Test");
      case Call::Destroy:
        return service->Destroy();
      case Call::Start:
        return service->Start();
      case Call::Stop:
        return service->Stop();
      case Call::Suspend:
        return service->Suspend(5);
      case Call::Resume:
        return service->Resume();
    }
    return E_UNEXPECTED;
  }
  tagQZServiceStatusCode Status() {
    tagQZServiceStatusCode s = SSC_AsyncNotify_e;
    EXPECT_EQ(service->QueryStatus(&s), S_OK);
    return s;
  }
};

// ---- the state machine -------------------------------------------------------------------------------------

// A cell of the table: R = refused ("Check Status", E_FAIL, nothing changes, no hook runs); To(ok, failed) =
// accepted: S_OK and status `ok` when the hook succeeds, the hook's HRESULT and status `failed` when it fails.
struct Outcome {
  bool accepted;
  tagQZServiceStatusCode ok, failed;
};
constexpr Outcome R{false, SSC_Invalid_e, SSC_Invalid_e};
constexpr Outcome To(tagQZServiceStatusCode ok, tagQZServiceStatusCode failed) { return {true, ok, failed}; }

struct Row {
  tagQZServiceStatusCode state;
  Outcome create, destroy, start, stop, suspend, resume;
  const Outcome& For(Call c) const {
    const Outcome* cells[] = {&create, &destroy, &start, &stop, &suspend, &resume};
    return *cells[static_cast<int>(c)];
  }
};

// clang-format off
const Row kLifecycle[] = {
  // state               Create                                   Destroy                                     Start                                 Stop                                  Suspend                                   Resume
  {SSC_Invalid_e,        To(SSC_Created_e, SSC_CreateFailed_e),   R,                                          R,                                    R,                                    R,                                        R},
  {SSC_Created_e,        R,                                       To(SSC_Destroyed_e, SSC_DestroyFailed_e),   To(SSC_Running_e, SSC_StartFailed_e), R,                                    R,                                        R},
  {SSC_Running_e,        R,                                       R,                                          R,                                    To(SSC_Stopped_e, SSC_StopFailed_e),  To(SSC_Suspended_e, SSC_SuspendFailed_e), R},
  {SSC_Suspended_e,      R,                                       R,                                          R,                                    To(SSC_Stopped_e, SSC_StopFailed_e),  R,                                        To(SSC_Running_e, SSC_ResumeFailed_e)},
  {SSC_Stopped_e,        R,                                       To(SSC_Destroyed_e, SSC_DestroyFailed_e),   To(SSC_Running_e, SSC_StartFailed_e), R,                                    R,                                        R},
  {SSC_Destroyed_e,      To(SSC_Created_e, SSC_CreateFailed_e),   R,                                          R,                                    R,                                    R,                                        R},
  {SSC_StartFailed_e,    R,                                       To(SSC_Destroyed_e, SSC_DestroyFailed_e),   R,                                    R,                                    R,                                        R},
  {SSC_CreateFailed_e,   R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_DestroyFailed_e,  R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_StopFailed_e,     R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_SuspendFailed_e,  R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_ResumeFailed_e,   R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_Starting_e,       R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_Stopping_e,       R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_Suspending_e,     R,                                       R,                                          R,                                    R,                                    R,                                        R},
  {SSC_Resuming_e,       R,                                       R,                                          R,                                    R,                                    R,                                        R},
};
// clang-format on

// How a state is reached: the calls in order, the last one with a failing hook when `last_fails`; for a
// transitional state the probe runs inside the hook of the last call.
struct Path {
  std::vector<Call> calls;
  bool last_fails = false;
  bool transitional = false;
};

Path PathTo(tagQZServiceStatusCode s) {
  using C = Call;
  switch (s) {
    case SSC_Invalid_e: return {{}};
    case SSC_Created_e: return {{C::Create}};
    case SSC_Destroyed_e: return {{C::Create, C::Destroy}};
    case SSC_Running_e: return {{C::Create, C::Start}};
    case SSC_Stopped_e: return {{C::Create, C::Start, C::Stop}};
    case SSC_Suspended_e: return {{C::Create, C::Start, C::Suspend}};
    case SSC_CreateFailed_e: return {{C::Create}, true};
    case SSC_DestroyFailed_e: return {{C::Create, C::Destroy}, true};
    case SSC_StartFailed_e: return {{C::Create, C::Start}, true};
    case SSC_StopFailed_e: return {{C::Create, C::Start, C::Stop}, true};
    case SSC_SuspendFailed_e: return {{C::Create, C::Start, C::Suspend}, true};
    case SSC_ResumeFailed_e: return {{C::Create, C::Start, C::Suspend, C::Resume}, true};
    case SSC_Starting_e: return {{C::Create, C::Start}, false, true};
    case SSC_Stopping_e: return {{C::Create, C::Start, C::Stop}, false, true};
    case SSC_Suspending_e: return {{C::Create, C::Start, C::Suspend}, false, true};
    case SSC_Resuming_e: return {{C::Create, C::Start, C::Suspend, C::Resume}, false, true};
    case SSC_AsyncNotify_e: break;
  }
  ADD_FAILURE() << "no path to " << s;
  return {};
}

struct Observed {
  tagQZServiceStatusCode before = SSC_AsyncNotify_e;
  HRESULT hr = S_OK;
  tagQZServiceStatusCode after = SSC_AsyncNotify_e;
  size_t hooks_run = 0;
  qz::testing::ItemRecord item;
};

// Brings a new service to `state`, then makes `call` (its hook failing when `hook_fails`).
Observed RunCall(tagQZServiceStatusCode state, Call call, bool hook_fails) {
  Fixture f;
  Observed o;
  auto probe = [&] {
    o.before = f.Status();
    if (hook_fails) f.service->fail[Name(call)] = kHookFailure;
    size_t hooks = f.service->hooks.size();
    o.hr = f.Do(call);
    o.hooks_run = f.service->hooks.size() - hooks;
    if (FAILED(o.hr)) o.item = qz::testing::TakeThreadItem();
    o.after = f.Status();
    f.service->fail.erase(Name(call));
  };
  Path path = PathTo(state);
  for (size_t i = 0; i < path.calls.size(); ++i) {
    bool last = i + 1 == path.calls.size();
    if (last && path.last_fails) f.service->fail[Name(path.calls[i])] = kHookFailure;
    if (last && path.transitional) f.service->during[Name(path.calls[i])] = probe;
    f.Do(path.calls[i]);
    f.service->fail.clear();
    f.service->during.clear();
  }
  if (!path.transitional) probe();
  return o;
}

TEST(ServiceLifecycle, StateMachineTable) {
  for (const Row& row : kLifecycle) {
    for (Call call : kCalls) {
      const Outcome& expect = row.For(call);
      for (bool hook_fails : {false, true}) {
        if (hook_fails && !expect.accepted) continue;  // a refused call runs no hook
        SCOPED_TRACE(testing::Message() << "state " << row.state << ", " << Name(call)
                                        << (hook_fails ? " with a failing hook" : ""));
        Observed o = RunCall(row.state, call, hook_fails);
        ASSERT_EQ(o.before, row.state) << "the path did not reach the state";
        if (!expect.accepted) {
          EXPECT_EQ(o.hr, E_FAIL);
          EXPECT_EQ(o.after, row.state);
          EXPECT_EQ(o.hooks_run, 0u);
          EXPECT_EQ(o.item.category, 3);
          EXPECT_EQ(o.item.code, 0xC0001000u);
          ASSERT_EQ(o.item.contexts.size(), 1u);
          EXPECT_EQ(o.item.contexts[0].description, u"Check Status");
          EXPECT_EQ(o.item.contexts[0].function, qz::ToUtf16(Name(call)));
          EXPECT_EQ(o.item.contexts[0].iid, IID_IQZService);
          EXPECT_EQ(o.item.contexts[0].clsid, CLSID_TestService);
        } else if (!hook_fails) {
          EXPECT_EQ(o.hr, S_OK);
          EXPECT_EQ(o.after, expect.ok);
          EXPECT_EQ(o.hooks_run, 1u);
        } else {
          EXPECT_EQ(o.hr, kHookFailure);
          EXPECT_EQ(o.after, expect.failed);
          ASSERT_FALSE(o.item.contexts.empty());
          EXPECT_EQ(o.item.contexts.back().description, u"Call OnService" + qz::ToUtf16(Name(call)));
        }
      }
    }
  }
}

// ---- errors and what survives them ---------------------------------------------------------------------

TEST(ServiceLifecycle, HookFailureReadsAsACallStack) {
  Fixture f;
  ASSERT_EQ(f.Do(Call::Create), S_OK);
  f.service->fail["Start"] = kHookFailure;
  f.service->during["Start"] = [] {
    CQZMethodContext hook(CLSID_TestService, u"OnServiceStart");
    qz::FunctionFrame(hook, [&] { qz::ErrorItem(hook, qz::kMsgStartThread, kHookFailure, u"Start Thread").Throw(); });
  };
  EXPECT_EQ(f.Do(Call::Start), kHookFailure);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.code, 0xC0001021u);
  ASSERT_EQ(item.contexts.size(), 2u);
  EXPECT_EQ(item.contexts[0].description, u"Start Thread");
  EXPECT_EQ(item.contexts[1].function, u"Start");
  EXPECT_EQ(item.contexts[1].description, u"Call OnServiceStart");
  EXPECT_EQ(f.Status(), SSC_StartFailed_e);
  EXPECT_EQ(f.Do(Call::Destroy), S_OK);  // a failed start may still be destroyed
}

TEST(ServiceLifecycle, NullArgumentsOfCreate) {
  struct Case {
    bool null_manager, null_key;
    const char16_t* param;
    bool running_first;
    tagQZServiceStatusCode after;
  };
  const Case cases[] = {
      {true, false, u"pManager", false, SSC_CreateFailed_e},
      {true, true, u"pManager", false, SSC_CreateFailed_e},  // the manager is checked first
      {false, true, u"pwszRegistryKey", false, SSC_CreateFailed_e},
      {true, false, u"pManager", true, SSC_Running_e},  // a duplicate call leaves a running service alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.param));
    Fixture f;
    if (c.running_first) {
      ASSERT_EQ(f.Do(Call::Create), S_OK);
      ASSERT_EQ(f.Do(Call::Start), S_OK);
    }
    EXPECT_EQ(f.service->Create(c.null_manager ? nullptr : f.manager.Get(), c.null_key ? nullptr : u"K"), E_INVALIDARG);
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(item.code, 0xC000100Du);
    EXPECT_EQ(item.Param(u"PARAM"), c.param);
    EXPECT_EQ(f.Status(), c.after);
    EXPECT_EQ(f.service->GetServiceManager() != nullptr, c.running_first);
  }
}

TEST(ServiceLifecycle, ManagerReferenceIsHeldFromCreateToDestroy) {
  Fixture f;
  const ULONG alone = f.manager->RefCount();
  ASSERT_EQ(f.Do(Call::Create), S_OK);
  EXPECT_EQ(f.manager->RefCount(), alone + 1);
  EXPECT_EQ(f.service->GetRegistryKey(), u"SOFTWARE\\Ventry Networks\\Test");
  EXPECT_EQ(f.Do(Call::Create), E_FAIL);  // refused: keeps the manager and the key
  EXPECT_EQ(f.manager->RefCount(), alone + 1);
  EXPECT_EQ(f.Status(), SSC_Created_e);
  ASSERT_EQ(f.Do(Call::Destroy), S_OK);
  EXPECT_EQ(f.manager->RefCount(), alone);
  EXPECT_EQ(f.service->GetRegistryKey(), u"");

  // Create again replaces the key; a Create whose hook fails lets the manager go but keeps the key.
  ASSERT_EQ(f.service->Create(f.manager, u"Second"), S_OK);
  EXPECT_EQ(f.service->key_seen, u"Second");
  ASSERT_EQ(f.Do(Call::Destroy), S_OK);
  f.service->fail["Create"] = kHookFailure;
  EXPECT_EQ(f.service->Create(f.manager, u"Third"), kHookFailure);
  EXPECT_EQ(f.manager->RefCount(), alone);
  EXPECT_EQ(f.service->GetRegistryKey(), u"Third");
}

TEST(ServiceLifecycle, SuspendPassesThePeriodUnchanged) {
  Fixture f;
  ASSERT_EQ(f.Do(Call::Create), S_OK);
  ASSERT_EQ(f.Do(Call::Start), S_OK);
  for (LONG period : {0, -1, 0x7FFFFFFF}) {
    ASSERT_EQ(f.service->Suspend(period), S_OK);
    ASSERT_EQ(f.service->Resume(), S_OK);
  }
  EXPECT_EQ(f.service->periods, (std::vector<LONG>{0, -1, 0x7FFFFFFF}));
}

TEST(ServiceLifecycle, QueryStatusNeedsItsPointer) {
  Fixture f;
  EXPECT_EQ(f.service->QueryStatus(nullptr), E_POINTER);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.code, 0xC000100Eu);
  EXPECT_EQ(item.Param(u"PARAM"), u"pnStatusCode");
}

// ---- status reports ------------------------------------------------------------------------------------------

TEST(ServiceLifecycle, UpdateServiceStatusReportsWithoutMovingTheStatus) {
  Fixture f;
  EXPECT_EQ(f.service->UpdateServiceStatus(SSC_Running_e), static_cast<HRESULT>(0xC0040400));  // no manager yet
  EXPECT_EQ(qz::testing::TakeThreadItem().code, 0xC000101Du);

  ASSERT_EQ(f.Do(Call::Create), S_OK);
  EXPECT_EQ(f.service->UpdateServiceStatus(SSC_Running_e), S_OK);
  ASSERT_EQ(f.manager->reports.size(), 1u);
  EXPECT_TRUE(qz::IsSameObject(f.manager->reports[0].first, f.service->GetUnknown()));
  EXPECT_EQ(f.manager->reports[0].second, 4);
  EXPECT_EQ(f.Status(), SSC_Created_e);

  f.manager->report_result = kHookFailure;  // a failed report is chained through the manager's interface
  EXPECT_EQ(f.service->UpdateServiceStatus(SSC_Stopped_e), kHookFailure);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(item.contexts.back().description, u"Notifying Service Manager of service object's status");
}

TEST(ServiceLifecycle, StatusReportChecksTheServiceAndPassesAnyCode) {
  Fixture f;
  EXPECT_EQ(f.manager->StatusReport(nullptr, SSC_Running_e), E_INVALIDARG);
  EXPECT_EQ(qz::testing::TakeThreadItem().Param(u"PARAM"), u"pService");
  EXPECT_EQ(f.manager->StatusReport(f.service, static_cast<tagQZServiceStatusCode>(99)), S_OK);
  ASSERT_EQ(f.manager->reports.size(), 1u);
  EXPECT_EQ(f.manager->reports[0].second, 99);
}

// ---- serialised lifecycle calls ------------------------------------------------------------------------------

// From another process, root and the site's accounts run the lifecycle; anybody else (an operator, a local user)
// is refused in every status with E_ACCESSDENIED and one record, no hook runs and the status stays.
TEST(ServiceLifecycle, FromAnotherProcessOnlyTheSitesAccountsMoveIt) {
  const qz::testing::ScopedSiteAccounts site({.site_group = false, .site_account_group = false});
  for (const qz::testing::SiteCallerCase& caller : qz::testing::kSiteCallers) {
    if (!caller.site) continue;
    SCOPED_TRACE(caller.who);
    Fixture f;
    const qz::CallerScope scope(qz::testing::SiteCaller(caller.uid));
    for (Call c : {Call::Create, Call::Start, Call::Suspend, Call::Resume, Call::Stop, Call::Destroy})
      EXPECT_EQ(S_OK, f.Do(c)) << Name(c);
    EXPECT_EQ(SSC_Destroyed_e, f.Status());
  }
  // The member meets the service in each status it can be in while it serves.
  const std::vector<std::vector<Call>> ways = {
      {}, {Call::Create}, {Call::Create, Call::Start}, {Call::Create, Call::Start, Call::Suspend},
      {Call::Create, Call::Start, Call::Stop}};
  for (const qz::testing::SiteCallerCase& caller : qz::testing::kSiteCallers) {
    if (caller.site) continue;
    SCOPED_TRACE(caller.who);
    for (const auto& way : ways) {
      Fixture f;
      for (Call c : way) ASSERT_EQ(S_OK, f.Do(c));
      const tagQZServiceStatusCode before = f.Status();
      const size_t hooks = f.service->hooks.size();
      for (Call c : kCalls) {
        SCOPED_TRACE(std::string(Name(c)) + " in status " + std::to_string(before));
        HRESULT hr;
        {
          const qz::CallerScope scope(qz::testing::SiteCaller(caller.uid));
          hr = f.Do(c);
        }
        qz::testing::ExpectCallerRefused(hr, caller.uid, qz::ToUtf16(Name(c)));
        EXPECT_EQ(before, f.Status());
        EXPECT_EQ(hooks, f.service->hooks.size());
      }
    }
  }
}

TEST(ServiceLifecycle, CallsAHookMakesOnItsOwnObjectAreRefused) {
  Fixture f;
  ASSERT_EQ(f.Do(Call::Create), S_OK);
  HRESULT inner = S_OK;
  f.service->during["Destroy"] = [&] { inner = f.service->Start(); };  // status is still Created here
  EXPECT_EQ(f.Do(Call::Destroy), S_OK);
  EXPECT_EQ(inner, E_FAIL);
  EXPECT_EQ(f.service->hooks, (std::vector<std::string>{"Create", "Destroy"}));
  EXPECT_EQ(f.Status(), SSC_Destroyed_e);
}

TEST(ServiceLifecycle, CallFromAnotherThreadWaitsForTheOneInProgress) {
  Fixture f;
  ASSERT_EQ(f.Do(Call::Create), S_OK);
  HANDLE in_hook = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  f.service->during["Start"] = [&] {
    SetEvent(in_hook);
    WaitForSingleObject(release, INFINITE);
  };
  auto start = std::async(std::launch::async, [&] { return f.service->Start(); });
  WaitForSingleObject(in_hook, INFINITE);
  std::atomic<bool> second_began{false};
  auto second = std::async(std::launch::async, [&] {
    second_began = true;
    return f.service->Start();  // must not pass the state check while the first Start runs
  });
  auto stop = std::async(std::launch::async, [&] { return f.service->Stop(); });
  while (!second_began) SwitchToThread();
  for (int i = 0; i < 100; ++i) SwitchToThread();  // give both calls the chance to reach the lock
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  SetEvent(release);
  EXPECT_EQ(start.get(), S_OK);
  HRESULT second_hr = second.get();
  HRESULT stop_hr = stop.get();
  // Whichever of the two waiting calls came first, each ran against a settled status: the Start hook ran
  // once, and the Stop stopped the running service.
  EXPECT_EQ(std::count(f.service->hooks.begin(), f.service->hooks.end(), "Start"), 1 + (second_hr == S_OK));
  EXPECT_EQ(stop_hr, S_OK);
  EXPECT_EQ(second_hr == S_OK, f.Status() == SSC_Running_e);
  CloseHandle(in_hook);
  CloseHandle(release);
}

}  // namespace
