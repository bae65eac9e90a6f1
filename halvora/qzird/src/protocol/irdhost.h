// CIRDProtocolHost: what the receiver protocol layer (frame builder, moderator, commands and responses) uses of
// its receiver device. CoQZIRD is one; the tests stand in their own. The handles are the device's kernel
// objects; the fields are written by the moderator on the device's worker thread and read by the device's
// interface methods on other threads, hence the atomics.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "idl/halvora/ird.h"
#include "kernel/handle.h"
#include "irdphrase.h"

#include <atomic>
#include <mutex>
#include <string>

class CIRDProtocolHost {
 public:
  virtual ~CIRDProtocolHost() = default;

  // The device's trace name, the qualifier of the protocol objects' method contexts.
  virtual const std::u16string& IRDTraceName() const = 0;
  // Arms a waitable timer to fire once (or every lMilliseconds) lMilliseconds from now.
  virtual HRESULT SetTimer(HANDLE hTimer, LONG lMilliseconds, bool bPeriodic, bool bCancel) = 0;
  // Completes the device's start-up once the first tune locked.
  virtual HRESULT FinishInit() = 0;
  // True while an operator's signal change runs (it sends the start-up settings itself).
  virtual bool ChangeInProgress() const { return false; }

  // ---- kernel objects (owned by the device) ----
  HANDLE m_hCheckForCommands = nullptr;    // set when there is something for the moderator to send
  HANDLE m_heCommandTimer = nullptr;       // the outstanding command's time-out
  HANDLE m_heTuningMaxTimer = nullptr;     // the time allowed for a tune; cancelled when it locks
  HANDLE m_heSetChannelMaxTimer = nullptr;  // the time allowed for a channel set; cancelled by its answer

  // ---- results the moderator stores (worker thread writes; any thread reads) ----
  std::atomic<LONG> m_lFirmwareVersion{0};
  std::atomic<LONG> m_lStatus{0};
  std::atomic<LONG> m_lAudioConnection{0};
  std::atomic<LONG> m_lAudioLevel{0};
  std::atomic<LONG> m_lAuthorizationState{0};
  std::atomic<LONG> m_lAuthorizationCode{0};
  std::atomic<LONG> m_lUnitAddress{0};
  std::atomic<LONG> m_lVideoChannel{-1};
  std::atomic<LONG> m_lChannelMapID{0};
  std::atomic<LONG> m_bSignalPresent{0};
  std::atomic<bool> m_bSignalLocked{false};
  // ---- the pending tune (worker thread only, apart from the tune cookie and the init flag) ----
  std::atomic<bool> m_bTunePending{false};
  qz::ComPtr<IQZIRDCommand> m_pTuneCaller;  // worker thread only
  std::atomic<LONG> m_lTuneCookie{0};
  std::atomic<bool> m_bInitFinished{false};

  // The audio object the receiver created (QZ_CREATE_AUDIO_OBJECT); guarded by audio_object_lock_.
  CMessagePhrase AudioObject() const {
    std::lock_guard<std::mutex> guard(audio_object_lock_);
    return m_mpAudioObject;
  }
  void SetAudioObject(const CMessagePhrase& phrase) {
    std::lock_guard<std::mutex> guard(audio_object_lock_);
    m_mpAudioObject = phrase;
  }

 private:
  mutable std::mutex audio_object_lock_;
  CMessagePhrase m_mpAudioObject;  // guarded by audio_object_lock_
};
