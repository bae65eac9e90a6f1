// CoQZProjectionistSTB and CoQZMPEGDecoder2; see coqzprojectioniststb.h.
#include "coqzprojectioniststb.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/wait.h"

CoQZProjectionistSTB::~CoQZProjectionistSTB() { StopAndJoin(); }

// ---- the device ---------------------------------------------------------------------------------------------
HRESULT CoQZProjectionistSTB::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return Method(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    diagnosticsMode_ = 0;
    qz::ComPtr<IQZSTBCard> card;
    HRESULT hr = pHalvora ? pHalvora->QueryInterface(&card) : E_NOINTERFACE;
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting STB Card Object").Param(u"IID", IID_IQZSTBCard).Throw();
    }
    qz::ComPtr<ISTBTMPEGDecoderControl> decoder;
    qz::ChainIfFailed(card->GetControlObject(QZ_IID_PPV_ARGS(&decoder)), card,
                      ctx, u"GetControlObject");
    qz::ChainIfFailed(card->GetDiagnosticsMode(&diagnosticsMode_), card, ctx, u"GetDiagnosticsMode");
    qz::ComPtr<IQZDiagnostics> parent;
    qz::ChainIfFailed(card->GetParentObject(QZ_IID_PPV_ARGS(&parent)), card, ctx,
                      u"GetParentObject");
    qz::ChainIfFailed(InitializeSource(strRegistrySource, parent.Get()), ctx, u"InitializeSource");
    for (CQZEvent* e : {&playEvent_, &notifyEvent_, &queueChanged_}) {
      if (!e->Get()) qz::ErrorItem(ctx, qz::kMsgSystemCall, e->LastResult(), u"Create Event").Throw();
    }
    {
      std::lock_guard lock(kit_lock_);
      decoder_ = decoder;
    }
    if (FAILED(Start())) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Callback Thread", 2).Throw();
  });
}

HRESULT CoQZProjectionistSTB::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ConnectSource(), ctx, u"ConnectSource");
  });
}

HRESULT CoQZProjectionistSTB::DisConnect() {
  return Method(u"DisConnect", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ReleaseSource(), ctx, u"DisconnectSource");
  });
}

HRESULT CoQZProjectionistSTB::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ReleaseDiagnostics(), ctx, u"DestroySource");
    // The worker thread uses the decoder control: it stops first.
    if (FAILED(CQZWorkerThread::Stop())) qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Callback Thread", 2).Log();
    std::lock_guard lock(kit_lock_);
    decoder_ = nullptr;
  });
}

// ---- clips ------------------------------------------------------------------------------------------------------
HRESULT CoQZProjectionistSTB::CreateClip(REFIID riid, void** ppClip) {
  return MethodOf<IQZProjectionist>(u"CreateClip", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppClip, u"ppClip");
    *ppClip = nullptr;
    qz::ComPtr<IQZMPEGClipSTB> clip;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZMPEGClipSTB, &clip, u"CoCreate CLSID_QZMPEGClipSTB Object", CLSCTX_ALL);
    qz::ChainIfFailed(clip->SetProjectionist(static_cast<IQZProjectionistSTB*>(this)), clip, ctx,
                      u"SetProjectionist");
    HRESULT hr = clip->QueryInterface(riid, ppClip);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Clip Interface").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZProjectionistSTB::QueueClip(FILETIME ftStartTime, DWORD dwPriority, IQZMPEGClipSTB* pClip) {
  return MethodOf<IQZProjectionistSTB>(u"QueueClip", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pClip != nullptr, u"pClip");
    {
      std::lock_guard lock(queue_lock_);
      const Key key{qz::FileTimeToTicks(ftStartTime), dwPriority};
      // A key already queued is refused: the clip would never play.
      qz::CheckParameter(ctx, queue_.find(key) == queue_.end(), u"Start Time and Priority");
      queue_[key] = Entry{qz::ComPtr<IQZMPEGClipSTB>(pClip), 0, false};
    }
    queueChanged_.Set();
  });
}

HRESULT CoQZProjectionistSTB::DiscardClip(IQZMPEGClipSTB* pClip) {
  {
    std::lock_guard lock(queue_lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->second.clip.Get() == pClip) {
        queue_.erase(it);
        break;
      }
    }
  }
  queueChanged_.Set();
  return S_OK;
}

// ---- the kit's reports ------------------------------------------------------------------------------------------
HRESULT CoQZProjectionistSTB::NotifyAtStatus(DWORD hStream, DWORD dwValue) {
  {
    std::lock_guard lock(reports_lock_);
    notifyReports_.push_back(NotifyReport{hStream, dwValue});
  }
  notifyEvent_.Set();
  return S_OK;
}

HRESULT CoQZProjectionistSTB::PlayStatus(DWORD hStream, STBTDecoderStatus* pStatus) {
  return MethodOf<IDecoderNotifySink>(u"PlayStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pStatus, u"Status pointer is NULL");
    {
      std::lock_guard lock(reports_lock_);
      playReports_.push_back(PlayReport{hStream, *pStatus});
    }
    playEvent_.Set();
  });
}

// ---- the worker thread ------------------------------------------------------------------------------------------
HRESULT CoQZProjectionistSTB::HandlePlayEvent() {
  CQZMethodContext ctx(kClassInfo.clsid, u"HandlePlayEvent");
  return qz::FunctionFrame(ctx, [&] {
    for (;;) {
      PlayReport report;
      {
        std::lock_guard lock(reports_lock_);
        if (playReports_.empty()) return;
        report = playReports_.front();
        playReports_.pop_front();  // it leaves the queue whatever a clip makes of it
      }
      std::lock_guard lock(queue_lock_);
      for (auto& [key, entry] : queue_) {
        if (entry.stream == 0) continue;
        // A clip failing its report is logged; the others still get it.
        (void)qz::LoggingFrame(ctx, [&] {
          qz::ComPtr<IDecoderNotifySink> sink;
          if (entry.clip) (void)entry.clip->QueryInterface(&sink);
          if (!sink) {
            qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Finding MPEGStatus interface")
                .Param(u"IID", IID_IDecoderNotifySink)
                .Throw();
          }
          qz::ChainIfFailed(sink->PlayStatus(report.handle, &report.status), sink, ctx, u"Calling PlayStatus() on Clip");
        });
        if (entry.stream == report.status.dwStream) {
          if (report.status.dwState == STB_STATE_STOPPED) {
            entry.stream = 0;
            queueChanged_.Set();
          } else if (report.status.dwState == STB_STATE_PLAYING) {
            entry.played = true;
          }
        }
      }
    }
  });
}

HRESULT CoQZProjectionistSTB::HandleNotifyEvent() {
  CQZMethodContext ctx(kClassInfo.clsid, u"HandleNotifyEvent");
  return qz::FunctionFrame(ctx, [&] {
    for (;;) {
      NotifyReport report;
      {
        std::lock_guard lock(reports_lock_);
        if (notifyReports_.empty()) return;
        report = notifyReports_.front();
        notifyReports_.pop_front();
      }
      std::lock_guard lock(queue_lock_);
      for (auto& [key, entry] : queue_) {
        if (entry.stream == 0) continue;
        (void)qz::LoggingFrame(ctx, [&] {
          qz::ComPtr<IDecoderNotifySink> sink;
          if (entry.clip) (void)entry.clip->QueryInterface(&sink);
          if (!sink) {
            qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Finding MPEGStatus interface")
                .Param(u"IID", IID_IDecoderNotifySink)
                .Throw();
          }
          qz::ChainIfFailed(sink->NotifyAtStatus(report.handle, report.value), sink, ctx,
                            u"Calling NotifyAtStatus() on Clip");
        });
      }
    }
  });
}

HRESULT CoQZProjectionistSTB::HandleTimeoutEvent() {
  qz::ComPtr<ISTBTMPEGDecoderControl> kit;
  {
    std::lock_guard lock(kit_lock_);
    kit = decoder_;
  }
  if (!kit) return S_OK;
  STBTDecoderStatus st{};
  if (kit->GetStatus(0, &st) == 0 && st.dwState == STB_STATE_ERROR) (void)kit->Stop(0);
  return S_OK;
}

HRESULT CoQZProjectionistSTB::HandleQueueChanged() {
  CQZMethodContext ctx(kClassInfo.clsid, u"HandleQueueChanged");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<ISTBTMPEGDecoderControl> kit;
    {
      std::lock_guard lock(kit_lock_);
      kit = decoder_;
    }
    std::lock_guard lock(queue_lock_);
    std::pair<const Key, Entry>* current = nullptr;
    std::pair<const Key, Entry>* next = nullptr;
    int met = 0;
    for (auto& item : queue_) {
      if (item.second.Finished()) continue;
      ++met;
      if (met == 1) {
        current = &item;
      } else if (met == 2) {
        next = &item;
      } else if (item.second.stream != 0) {
        // Overtaken: stopped; preloaded again when its turn comes.
        qz::ComPtr<IQZMPEGClip> clip;
        if (item.second.clip) (void)item.second.clip->QueryInterface(&clip);
        if (!clip) {
          qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Getting IQZMPEGClip Interface")
              .Param(u"IID", IID_IQZMPEGClip)
              .Throw();
        }
        qz::ChainIfFailed(clip->Stop(), clip, ctx, u"Stop Preloaded Clip");
        return;
      }
    }
    if (!kit) return;
    std::pair<const Key, Entry>* load = nullptr;
    if (current && current->second.stream == 0) {
      load = current;
    } else if (next && next->second.stream == 0) {
      load = next;
    }
    if (!load) return;
    DWORD stream = 0;
    const HRESULT hr = load->second.clip->BeginPreload(kit.Get(), qz::TicksToFileTime(load->first.start), &stream);
    qz::ChainIfFailed(hr, load->second.clip, ctx, u"Begin Preload");
    load->second.stream = stream;
  });
}

DWORD CoQZProjectionistSTB::RunThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunThread");
  const HANDLE handles[] = {GetStopEvent(), playEvent_.Get(), notifyEvent_.Get(), queueChanged_.Get()};
  for (;;) {
    const DWORD w = WaitForMultipleObjects(4, handles, FALSE, kIdleMs);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_TIMEOUT) {
      qz::LogIfFailed(HandleTimeoutEvent(), ctx, u"Handle Timeout Event");
    } else if (w == WAIT_OBJECT_0 + 1) {
      qz::LogIfFailed(HandlePlayEvent(), ctx, u"Handle Play Event");
    } else if (w == WAIT_OBJECT_0 + 2) {
      qz::LogIfFailed(HandleNotifyEvent(), ctx, u"Handle Notify Event");
    } else if (w == WAIT_OBJECT_0 + 3) {
      qz::LogIfFailed(HandleQueueChanged(), ctx, u"Handle Queue Changed");
    } else {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Log();
      break;
    }
  }
  return 0;
}

// ---- the decoder event source -------------------------------------------------------------------------------------
HRESULT CoQZMPEGDecoder2::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  return qz::EnumConnectionPointsOf({}, ppEnum);
}

HRESULT CoQZMPEGDecoder2::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP) *ppCP = nullptr;
  return qz::FindConnectionPointOf({}, riid, ppCP);
}
