// CoQZClockUpdater: the object's methods and its worker thread; see coqzclockupdater.h. The discipline the
// thread applies is in clockdiscipline.cpp.
#include "coqzclockupdater.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/errorinfo.h"
#include "com/timeconv.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "machinecontrol/machinecontrol.h"
#include "registry/registry.h"

using qz::ErrorItem;
using qz::clockupdater::kSettingsKey;

namespace {

constexpr DWORD kThreadSetupMs = 10000;
// Names, attributes, values and security of the key and its whole subtree.
constexpr DWORD kChangeFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                                REG_NOTIFY_CHANGE_SECURITY;

}  // namespace

CoQZClockUpdater::CoQZClockUpdater() = default;

void CoQZClockUpdater::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the worker uses this object's members
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"FinalRelease");
  qz::LoggingFrame(ctx, [&] { CloseHandles(ctx); });
}

// ---- IQZClockUpdater ----------------------------------------------------------------------------------------

HRESULT CoQZClockUpdater::Create(LPWSTR) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(object_lock_);
    qz::CheckPrecondition(ctx, new_data_event_ == nullptr && registry_event_ == nullptr && nudge_timer_ == nullptr,
                          u"Create once before Destroy");
    new_data_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!new_data_event_) ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating new data event").Throw();
    registry_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!registry_event_) ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating new registry value event").Throw();
    qz::ChainIfFailed(GetRegistryValues(), ctx, u"Getting Registry Values");
    nudge_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!nudge_timer_) {
      ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(), u"Creating the nudge cancel timer").Throw();
    }
    // Returns once the thread watches the settings key, so that no change made after Create is missed.
    if (FAILED(StartAndWait(kThreadSetupMs))) ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
  });
}

HRESULT CoQZClockUpdater::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    // The thread leaves its loop, closes the notification key and disables the adjustment on its way out.
    Stop();
    std::lock_guard lock(object_lock_);
    CloseHandles(ctx);
  });
}

void CoQZClockUpdater::CloseHandles(const CQZMethodContext& ctx) {
  struct Owned {
    HANDLE* handle;
    const char16_t* step;
  } owned[] = {{&new_data_event_, u"Closing new data event handle"},
               {&registry_event_, u"Closing new registry value event handle"},
               {&nudge_timer_, u"Closing nudge cancel waitable timer handle"}};
  for (const Owned& o : owned) {
    if (!*o.handle) continue;
    if (!CloseHandle(*o.handle)) ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), o.step).Log();
    *o.handle = nullptr;
  }
}

HRESULT CoQZClockUpdater::SetTime(IQZClockUpdateCmd* pClockCmd) {
  bool dropped = false;
  const HRESULT hr = Method(u"SetTime", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(object_lock_);
    qz::CheckPointer(ctx, pClockCmd, u"pClockCmd");
    const DWORD look = new_data_event_ ? WaitForSingleObject(new_data_event_, 0) : WAIT_FAILED;
    if (look == WAIT_OBJECT_0) {
      dropped = true;  // the previous command is still being applied
      return;
    }
    if (look != WAIT_TIMEOUT) {
      const HRESULT error = new_data_event_ ? qz::HResultFromLastError() : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
      ErrorItem(ctx, qz::kMsgWait, error, u"Checking clock set event").Throw();
    }
    FILETIME new_time{}, create_time{};
    qz::ChainIfFailed(pClockCmd->GetNewTime(&new_time), pClockCmd, ctx, u"Getting new time from ClockUpdateCmd");
    qz::ChainIfFailed(pClockCmd->GetCreateTime(&create_time), pClockCmd, ctx,
                      u"Getting create time from ClockUpdateCmd");
    // Only calendar dates (up to the year 9999) are taken: the discipline works on their differences.
    DATE date = 0;
    qz::CheckParameter(ctx, qz::FileTimeToDate(new_time, &date) && qz::FileTimeToDate(create_time, &date),
                       u"pClockCmd");
    new_time_ = qz::FileTimeToTicks(new_time);
    create_time_ = qz::FileTimeToTicks(create_time);
    if (!SetEvent(new_data_event_)) ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Setting new data event").Throw();
  });
  if (hr == S_OK && dropped) {
    // The command is lost; the caller learns it only from the warning left as the thread's error info.
    CQZMethodContext ctx(CLSID_QZClockUpdater, IID_IQZClockUpdater, u"SetTime");
    const qz::ComPtr<IQZErrorInfo> item =
        ErrorItem(ctx, qz::clockupdater::kMsgClockBusy, S_OK, u"Checking clock set event", qz::kCategoryStatus).Get();
    qz::ComPtr<IErrorInfo> info;
    if (item && SUCCEEDED(item->QueryInterface(&info))) {
      SetErrorInfo(0, info.Get());
    }
  }
  return hr;
}

bool CoQZClockUpdater::CommandPending() {
  std::lock_guard lock(object_lock_);
  return new_data_event_ && WaitForSingleObject(new_data_event_, 0) == WAIT_OBJECT_0;
}

// ---- the worker thread --------------------------------------------------------------------------------------

HRESULT CoQZClockUpdater::SetRegChangeNotification() {
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"SetRegChangeNotification");
  return qz::FunctionFrame(ctx, [&] {
    const LONG rc = RegNotifyChangeKeyValue(notify_key_.Get(), TRUE, kChangeFilter, registry_event_, TRUE);
    if (rc != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(rc),
                u"Setting up notification when Registry value changed")
          .Throw();
    }
  });
}

DWORD CoQZClockUpdater::RunThread() {
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    const LONG opened = notify_key_.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_NOTIFY);
    if (opened != ERROR_SUCCESS) {
      // Runs on without re-reading: the values Create read stay in force.
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(opened), u"Open ClockUpdater Key")
          .Param(u"RegKey", kSettingsKey)
          .Log();
    } else {
      qz::LogIfFailed(SetRegChangeNotification(), ctx, u"SetRegChangeNotification");
    }

    SignalStarted();

    HRESULT wait_error = S_OK;
    const HANDLE handles[] = {GetStopEvent(), new_data_event_, registry_event_};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 1) {
        qz::LogIfFailed(ProcessNewData(), ctx, u"Processing new time");
        if (action_state_ == qz::clockupdater::kNudging) {
          qz::LogIfFailed(WaitNudgeCancel(), ctx, u"waiting for time to cancel nudging");
        }
        // Only now may the next command be stored.
        if (!ResetEvent(new_data_event_)) ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"Resetting new data event").Log();
      } else if (woke == WAIT_OBJECT_0 + 2) {
        // Armed again before the values are read: a change made while they are read (an import writes its
        // values one by one) wakes the thread once more instead of going unseen.
        qz::LogIfFailed(SetRegChangeNotification(), ctx, u"SetRegChangeNotification");
        qz::LogIfFailed(GetRegistryValues(), ctx, u"Set new variable values from registry");
      } else {
        if (woke != WAIT_OBJECT_0) wait_error = qz::HResultFromLastError();
        break;
      }
    }

    if (notify_key_.Get()) {
      const LONG closed = notify_key_.Close();
      if (closed != ERROR_SUCCESS) {
        ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(closed), u"Close ClockUpdater Key")
            .Param(u"RegKey", kSettingsKey)
            .Log();
      }
    }
    // No slew outlives the thread.
    DWORD adjustment = 0, tick = 0;
    BOOL disabled = TRUE;
    if (!GetSystemTimeAdjustment(&adjustment, &tick, &disabled)) {
      ErrorItem(ctx, qz::clockupdater::kMsgClockCall, qz::HResultFromLastError(), u"Error in call to GetSystemTimeAdjustment()").Throw();
    }
    if (!SetSystemTimeAdjustment(tick, TRUE)) {
      ErrorItem(ctx, qz::clockupdater::kMsgAdjustmentFailed, qz::HResultFromLastError(), u"Resetting system time adjustment").Log();
    }
    ErrorItem(ctx, qz::clockupdater::kMsgThreadEnded, S_OK, u"", qz::kCategoryError).Log();
    if (FAILED(wait_error)) ErrorItem(ctx, qz::kMsgWait, wait_error, u"Main wait in thread failed").Throw();
  }));
}
