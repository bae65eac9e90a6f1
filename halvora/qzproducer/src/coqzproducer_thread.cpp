// CoQZProducer: the producer's own registry values, its worker thread (which clears "stb_reload" and answers
// the monitor probe) and the service restart after a machine-usage rewrite.
#include "base/lasterror.h"
#include "coqzproducer.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"

HRESULT CoQZProducer::LoadRegistryValues() {
  CQZMethodContext ctx(CLSID_QZProducer, u"LoadRegistryValues");
  return qz::FunctionFrame(ctx, [&] {
    std::u16string path;
    {
      std::lock_guard lock(members_lock_);
      path = m_strRegKey;
    }
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Service Key").Param(u"RegKey", path).Throw();
    }
    DWORD tries = 0;
    if (qz::RegReadDword(key.Get(), u"STBReloadTries", &tries) == ERROR_SUCCESS) STBReloadTries = tries;
    if (key.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Service Key").Param(u"RegKey", path).Throw();
    }
  });
}

DWORD CoQZProducer::RunThread() {
  CQZMethodContext ctx(CLSID_QZProducer, u"RunThread");
  const HRESULT result = qz::LoggingFrame(ctx, [&]() -> HRESULT {
    if (!ResetEvent(m_hSTBReload)) {
      qz::ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"Resetting m_hSTBReload").Throw();
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    SignalStarted();
    const HANDLE handles[] = {GetStopEvent(), m_hSTBReload, GetQueryStatusEvent()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) return S_OK;
      if (woke == WAIT_OBJECT_0 + 1) {
        // "stb_reload" only wakes the thread; the storyboard reloads on configuration changes.
        qz::LoggingFrame(ctx, [&] {
          if (!ResetEvent(m_hSTBReload)) {
            qz::ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"m_hSTBReload").Throw();
          }
        });
        continue;
      }
      if (woke == WAIT_OBJECT_0 + 2) {
        SetQueryStatusAnswer(0);
        QueryStatusComplete();
        continue;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_SUCCESS) return S_OK;
      qz::ErrorItem(ctx, qz::kMsgWait, HRESULT_FROM_WIN32(error), u"Main wait in thread failed").Throw();
    }
  });
  return static_cast<DWORD>(result);
}

HRESULT CoQZProducer::RestartHalvora() {
  CQZMethodContext ctx(CLSID_QZProducer, u"RestartHalvora");
  return qz::FunctionFrame(ctx, [&] {
    // The service layer's helper stops the service (and with it this producer), waits and starts it again,
    // detached from this process; the producer does not wait for it.
    const HRESULT hr = qz::services::RestartService(kServiceName, kRestartDelayMs);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"RestartService").Param(u"Service", kServiceName).Throw();
  });
}
