// IQZServiceImpl<T>: the service lifecycle every long-lived component class gets by listing the template
// among its interfaces:
//
//   class CoQZLogFilter : public qz::ComClass<CoQZLogFilter, IQZLogItemFilter, IQZServiceImpl<CoQZLogFilter>> {
//     HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
//     HRESULT OnServiceDestroy() override;
//     HRESULT OnServiceStart() override;  // optional, as are the other hooks
//   };
//
// The template keeps the status word, the manager (queried for IQZServiceManager by Create) and a copy of
// the registry key; decides which operation is accepted in which status; moves the status through the
// transitional and failure statuses; and calls the class's hooks for the class's own work. It reports no
// transition by itself: the class reports chosen codes to its manager with UpdateServiceStatus.
//
// Errors name the class's CLSID (T::kClassInfo.clsid) and the interface IQZService.
#pragma once

#include "framework/qzmethodframe.h"
#include "framework/qzsitecaller.h"
#include "idl/qzcommon.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

template <class T>
class IQZServiceImpl;

// Lets qz::ComClass answer IQZService through the template listed among a class's interfaces.
template <class T>
struct qz_interface_traits<IQZServiceImpl<T>> {
  static constexpr const IID& iid = IID_IQZService;
  using base = IUnknown;
};

template <class T>
class IQZServiceImpl : public IQZService {
 public:
  // The operations, by status:
  //   operation  accepted in                   while the hook runs  success       hook or later failure
  //   Create     Invalid, Destroyed            unchanged            Created       CreateFailed
  //   Destroy    Created, Stopped, StartFailed unchanged            Destroyed     DestroyFailed
  //   Start      Created, Stopped              Starting             Running       StartFailed
  //   Stop       Running, Suspended            Stopping             Stopped       StopFailed
  //   Suspend    Running                       Suspending           Suspended     SuspendFailed
  //   Resume     Suspended                     Resuming             Running       ResumeFailed
  //   QueryStatus  any status, changes nothing
  //
  // A call in a status that does not accept it fails with "Check Status" (category 3, 0xC0001000, E_FAIL) and
  // changes nothing, so a duplicate call never pushes a live service into a failure status. A Create that was
  // accepted and fails in any way (a null argument included) releases the manager and ends in CreateFailed;
  // the failure statuses other than StartFailed accept nothing more.
  //
  // Every operation but QueryStatus changes the service: a call from another process that is not a site
  // account's is refused with E_ACCESSDENIED and a record (framework/qzsitecaller.h) before the lifecycle lock,
  // and the status stays as it was.
  HRESULT Create(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override {
    CQZMethodContext ctx(ClassId(), IID_IQZService, u"Create");
    if (const HRESULT refused = qz::SiteCallerCheck(ctx); FAILED(refused)) return refused;
    std::lock_guard lifecycle(lifecycle_mutex_);
    const bool accepted = !in_lifecycle_ && (status_ == SSC_Invalid_e || status_ == SSC_Destroyed_e);
    HRESULT hr = RunLifecycle(ctx, [&] {
      qz::CheckParameter(ctx, pManager != nullptr, u"pManager");
      qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegistryKey");
      if (!accepted) RaiseCheckStatus(ctx);
      qz::ComPtr<IQZServiceManager> manager;
      HRESULT query = pManager->QueryInterface(&manager);
      if (FAILED(query)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, query, u"QI Manager").Param(u"IID", IID_IQZServiceManager).Throw();
      }
      SetManager(std::move(manager));
      registry_key_ = pwszRegKey;
      qz::ChainIfFailed(OnServiceCreate(pManager, pwszRegKey), ctx, u"Call OnServiceCreate");
      status_ = SSC_Created_e;
    });
    if (FAILED(hr) && accepted) {
      CQZErrorInfoKeeper keep;
      SetManager(nullptr);
      status_ = SSC_CreateFailed_e;
    }
    return hr;
  }

  HRESULT Destroy() override {
    CQZMethodContext ctx(ClassId(), IID_IQZService, u"Destroy");
    if (const HRESULT refused = qz::SiteCallerCheck(ctx); FAILED(refused)) return refused;
    std::lock_guard lifecycle(lifecycle_mutex_);
    const bool accepted = !in_lifecycle_ && IsOneOf(status_, {SSC_Created_e, SSC_Stopped_e, SSC_StartFailed_e});
    HRESULT hr = RunLifecycle(ctx, [&] {
      if (!accepted) RaiseCheckStatus(ctx);
      qz::ChainIfFailed(OnServiceDestroy(), ctx, u"Call OnServiceDestroy");
      SetManager(nullptr);
      registry_key_.clear();
      status_ = SSC_Destroyed_e;
    });
    if (FAILED(hr) && accepted) status_ = SSC_DestroyFailed_e;
    return hr;
  }

  HRESULT Start() override {
    return Transition(u"Start", {SSC_Created_e, SSC_Stopped_e}, SSC_Starting_e, SSC_Running_e, SSC_StartFailed_e,
                      u"Call OnServiceStart", [this] { return OnServiceStart(); });
  }

  HRESULT Stop() override {
    return Transition(u"Stop", {SSC_Running_e, SSC_Suspended_e}, SSC_Stopping_e, SSC_Stopped_e, SSC_StopFailed_e,
                      u"Call OnServiceStop", [this] { return OnServiceStop(); });
  }

  HRESULT Suspend(LONG nTimePeriod) override {
    return Transition(u"Suspend", {SSC_Running_e}, SSC_Suspending_e, SSC_Suspended_e, SSC_SuspendFailed_e,
                      u"Call OnServiceSuspend", [this, nTimePeriod] { return OnServiceSuspend(nTimePeriod); });
  }

  HRESULT Resume() override {
    return Transition(u"Resume", {SSC_Suspended_e}, SSC_Resuming_e, SSC_Running_e, SSC_ResumeFailed_e,
                      u"Call OnServiceResume", [this] { return OnServiceResume(); });
  }

  HRESULT QueryStatus(tagQZServiceStatusCode* pnStatusCode) override {
    CQZMethodContext ctx(ClassId(), IID_IQZService, u"QueryStatus");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, pnStatusCode, u"pnStatusCode");
      qz::ChainIfFailed(OnServiceQueryStatus(pnStatusCode), ctx, u"Call OnServiceQueryStatus");
    });
  }

  // Reports a status code to the manager given to Create (on the calling thread, from any of the class's
  // threads between a successful Create and Destroy). The template's own status word does not change.
  // Without a manager it fails with "Precondition Not Met" (0xC000101D, HRESULT 0xC0040400).
  HRESULT UpdateServiceStatus(tagQZServiceStatusCode nStatusCode) {
    CQZMethodContext ctx(ClassId(), u"UpdateServiceStatus");
    return qz::FunctionFrame(ctx, [&] {
      qz::ComPtr<IQZService> self;
      HRESULT query = static_cast<T*>(this)->GetControllingUnknown()->QueryInterface(&self);
      if (FAILED(query)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, query, u"QISelf").Param(u"IID", IID_IQZService).Throw();
      }
      qz::ComPtr<IQZServiceManager> manager = GetServiceManager();
      qz::CheckPrecondition(ctx, manager != nullptr, u"No Service Manager");
      qz::ChainIfFailed(manager->StatusReport(self, nStatusCode), manager, ctx,
                        u"Notifying Service Manager of service object's status");
    });
  }

 protected:
  IQZServiceImpl() = default;
  ~IQZServiceImpl() = default;

  // ---- the class's hooks; a negative HRESULT is a failure ------------------------------------------------
  // The class's creation work, with the arguments of Create as received.
  virtual HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) = 0;
  // The class's tear-down.
  virtual HRESULT OnServiceDestroy() = 0;
  virtual HRESULT OnServiceStart() { return S_OK; }
  // A class that must clean up after a failed start does so inside OnServiceStart: no OnServiceStop follows.
  virtual HRESULT OnServiceStop() { return S_OK; }
  // The period is the host's, passed unchanged (0 and negative values included).
  virtual HRESULT OnServiceSuspend(LONG nTimePeriod) { return S_OK; }
  virtual HRESULT OnServiceResume() { return S_OK; }
  virtual HRESULT OnServiceQueryStatus(tagQZServiceStatusCode* pnStatusCode) {
    *pnStatusCode = status_.load();
    return S_OK;
  }

  // The key given to the last successful Create (empty before and after Destroy). Read it in the hooks.
  const std::u16string& GetRegistryKey() const { return registry_key_; }
  // The manager given to Create (null before Create, after Destroy and after a failed Create).
  qz::ComPtr<IQZServiceManager> GetServiceManager() const {
    std::lock_guard lock(manager_mutex_);
    return manager_;
  }
  tagQZServiceStatusCode GetServiceStatus() const { return status_.load(); }

 private:
  static const CLSID& ClassId() { return T::kClassInfo.clsid; }

  static bool IsOneOf(tagQZServiceStatusCode s, std::initializer_list<tagQZServiceStatusCode> set) {
    for (auto x : set) {
      if (s == x) return true;
    }
    return false;
  }

  [[noreturn]] static void RaiseCheckStatus(const CQZMethodContext& ctx,
                                            std::source_location loc = std::source_location::current()) {
    qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Check Status", qz::kCategoryStatus, loc).Throw();
  }

  void SetManager(qz::ComPtr<IQZServiceManager> manager) {
    qz::ComPtr<IQZServiceManager> old;
    {
      std::lock_guard lock(manager_mutex_);
      old = std::exchange(manager_, std::move(manager));
    }
  }  // the old manager is released outside the lock

  // Lifecycle operations are serialised by the template's lifecycle lock, held while the hook runs: a call
  // from another thread waits for the one in progress, and a call that a hook makes on its own object (same
  // thread) is refused with "Check Status". Hooks therefore must not wait for another thread that makes
  // lifecycle calls on the same object. QueryStatus and UpdateServiceStatus take no lifecycle lock: QueryStatus
  // reports a transitional status while a hook runs.
  //
  // Runs a lifecycle body in the method frame with the in-progress mark set (the lifecycle lock is held).
  template <class Body>
  HRESULT RunLifecycle(const CQZMethodContext& ctx, Body&& body) {
    const bool outer = !in_lifecycle_;
    in_lifecycle_ = true;
    HRESULT hr = qz::MethodFrame(ctx, body);
    if (outer) in_lifecycle_ = false;
    return hr;
  }

  // Start, Stop, Suspend and Resume: accepted statuses, the status while the hook runs, after success, and
  // after a failure that happened once the transitional status was entered.
  template <class Hook>
  HRESULT Transition(LPCWSTR method, std::initializer_list<tagQZServiceStatusCode> accepted_in,
                     tagQZServiceStatusCode during, tagQZServiceStatusCode after, tagQZServiceStatusCode failed,
                     std::u16string_view step, Hook&& hook) {
    CQZMethodContext ctx(ClassId(), IID_IQZService, method);
    if (const HRESULT refused = qz::SiteCallerCheck(ctx); FAILED(refused)) return refused;
    std::lock_guard lifecycle(lifecycle_mutex_);
    const bool accepted = !in_lifecycle_ && IsOneOf(status_, accepted_in);
    HRESULT hr = RunLifecycle(ctx, [&] {
      if (!accepted) RaiseCheckStatus(ctx);
      status_ = during;
      qz::ChainIfFailed(hook(), ctx, step);
      status_ = after;
    });
    if (FAILED(hr) && accepted && status_ == during) {
      CQZErrorInfoKeeper keep;
      status_ = failed;
    }
    return hr;
  }

  // Lock order: lifecycle_mutex_ before manager_mutex_; hooks run under lifecycle_mutex_ only.
  std::recursive_mutex lifecycle_mutex_;
  bool in_lifecycle_ = false;       // guarded by lifecycle_mutex_: a lifecycle operation is in progress
  std::u16string registry_key_;     // guarded by lifecycle_mutex_
  mutable std::mutex manager_mutex_;
  qz::ComPtr<IQZServiceManager> manager_;                  // guarded by manager_mutex_
  std::atomic<tagQZServiceStatusCode> status_{SSC_Invalid_e};  // written under lifecycle_mutex_, read anywhere
};
