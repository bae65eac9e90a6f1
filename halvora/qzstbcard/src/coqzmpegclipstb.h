// CoQZMPEGClipSTB (Halvora.QZMPEGClipSTB): one MPEG clip of the clip queue. The client sets its modes and
// frames and calls Load, which queues it with its projectionist; the projectionist preloads it into the kit
// decoder (BeginPreload) when it becomes the current or next clip, and hands it the kit's reports. The clip
// keeps a play log and tells its client's sink of its states from a callback thread of its own; Destroy
// writes the log as a "Media Play Information" record and leaves the queue.
//
// Locks: the object lock guards the two report queues; kit_lock_ the held objects; log_lock_ the play log.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "cqzevent.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvoracategories.h"
#include "stbclips.h"
#include "stbkit/mpeg.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CoQZMPEGClipSTB
    : public qz::ComClass<CoQZMPEGClipSTB,
                          qz::SupportsErrorInfo<IQZMPEGClip, IQZMPEGClipSTB, IQZDestroy, IDecoderNotifySink>,
                          IDecoderNotifySink, IQZMPEGClip, IQZMPEGClipSTB, IQZDestroy, qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZMPEGClipSTB, IQZMPEGClip> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZMPEGClipSTB,
      .progid = u"Halvora.QZMPEGClipSTB",
      .description = u"QZMPEGClipSTB Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };
  static constexpr DWORD kMaxNotifications = 64;
  static constexpr int kPlayAttempts = 10;
  static constexpr DWORD kPlayPauseMs = 100;

  CoQZMPEGClipSTB() = default;
  ~CoQZMPEGClipSTB() override;
  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IQZMPEGClip --------------------------------------------------------------------------------------------
  HRESULT SetStartMode(DWORD mode) override;
  HRESULT GetStartMode(DWORD* pMode) override;
  HRESULT SetPlayMode(DWORD mode) override;
  HRESULT GetPlayMode(DWORD* pMode) override;
  HRESULT SetLoopMode(BOOL bLoopMode) override;
  HRESULT GetLoopMode(BOOL* pbLoopMode) override;
  HRESULT SetPlayFrames(DWORD dwStartFrame, DWORD dwStopFrame) override;
  HRESULT GetPlayFrames(DWORD* pdwStartFrame, DWORD* pdwStopFrame) override;
  HRESULT SetNotifications(DWORD* pdwNotifications, DWORD count, IUnknown* pCallback) override;
  HRESULT GetNotifications(DWORD* pdwNotifications, DWORD* pdwNotificationCount, DWORD room,
                           IUnknown** pCallback) override;
  HRESULT Load(LPCWSTR lpwsFileName, FILETIME ftStartTime, DWORD dwPriority, IUnknown* pCallback) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Resume() override;
  HRESULT Play() override;

  // ---- IQZMPEGClipSTB, IQZDestroy -----------------------------------------------------------------------------
  HRESULT SetProjectionist(IQZProjectionistSTB* pProjectionist) override;
  HRESULT BeginPreload(IUnknown* pISTBTMPEGDecoderControl, FILETIME ftStartTime, DWORD* phStream) override;
  HRESULT Destroy() override;

  // ---- IDecoderNotifySink (from the projectionist's thread) ---------------------------------------------------
  HRESULT NotifyAtStatus(DWORD hStream, DWORD dwValue) override;
  HRESULT PlayStatus(DWORD hStream, STBTDecoderStatus* pStatus) override;

 protected:
  DWORD RunThread() override;

 private:
  void AppendLog(std::u16string_view text);
  void QueueStatus(DWORD status);
  void Check(const CQZMethodContext& ctx, RURER_RESULT result, std::u16string_view label);
  qz::ComPtr<ISTBTMPEGDecoderControl> Control() const;

  mutable std::mutex kit_lock_;
  qz::ComPtr<IQZProjectionistSTB> projectionist_;      // guarded by kit_lock_
  qz::ComPtr<ISTBTMPEGDecoderControl> decoder_;       // guarded by kit_lock_
  qz::ComPtr<IQZEventClipNotification> clientSink_;   // guarded by kit_lock_
  qz::ComPtr<IQZEventMPEGFrameNotification> frameSink_;  // guarded by kit_lock_

  STBTPlayParams params_{};        // the client's thread, then BeginPreload
  std::vector<DWORD> notify_;      // the client's thread
  std::u16string file_;            // Load
  std::string path_;               // Load: the file under its drive root
  std::atomic<DWORD> stream_{0};
  std::atomic<DWORD> playingStream_{0};
  std::atomic<bool> playRequested_{false};
  CQZDateTime created_;

  std::mutex log_lock_;
  std::u16string log_;  // guarded by log_lock_

  std::deque<DWORD> statuses_;  // guarded by the object lock
  std::deque<DWORD> frames_;    // guarded by the object lock
  CQZEvent statusEvent_, frameEvent_;
};
