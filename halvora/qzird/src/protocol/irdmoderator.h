// CIRDModerator: the one gatekeeper between the receiver device and its link. The receiver answers one command
// at a time, so the moderator queues the commands (each behind a link resynchronisation), keeps exactly one
// conversation outstanding, arms its time-out, resends an unanswered command up to its transmission limit
// (the reboot only once) and hands each received frame to the matching response class, copying the results
// into the device.
//
// SendCommand runs on the callers' threads; everything else on the device's worker thread. queue_lock_ guards
// the queue; the outstanding conversation and the flags are the worker thread's alone.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"
#include "irdcommands.h"
#include "irdhost.h"
#include "irdmessagemaker.h"
#include "irdresponses.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CIRDConversation {
 public:
  explicit CIRDConversation(std::unique_ptr<CIRDCommand> command) : m_pCommand(std::move(command)) {
    ++alive_;
    ++created_;
  }
  CIRDConversation(const CIRDConversation&) = delete;
  CIRDConversation& operator=(const CIRDConversation&) = delete;
  ~CIRDConversation() { --alive_; }

  std::unique_ptr<CIRDCommand> m_pCommand;
  std::unique_ptr<CIRDResponse> m_pResponse;

  static LONG AliveCount() { return alive_.load(std::memory_order_relaxed); }
  static LONG CreatedCount() { return created_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<LONG> alive_{0};
  static inline std::atomic<LONG> created_{0};
};

class CIRDModerator {
 public:
  CIRDModerator(CIRDProtocolHost* device, CMessageMaker* maker);
  CIRDModerator(const CIRDModerator&) = delete;
  CIRDModerator& operator=(const CIRDModerator&) = delete;
  ~CIRDModerator();

  // Queues the command behind a resynchronisation and sets the command event. Takes ownership.
  HRESULT SendCommand(std::unique_ptr<CIRDCommand> command);
  // Starts the next conversation when none is outstanding. A first transmission or timer that fails drops the
  // conversation and the queue behind it (the link would otherwise wait for a time-out that never comes).
  HRESULT CheckToAndSendNextCommand();
  // Resends the outstanding command, or drops it with the whole queue at its limit (the reboot at once).
  HRESULT ProcessCommandTimeout();
  // One checked frame, from its DLE through the ETX. S_FALSE when nothing is outstanding.
  HRESULT ProcessResponse(CMessagePhrase frame);
  // The same for a frame where the receive scan holds it: the answer to a status request is read straight from
  // its payload, every other frame as a phrase.
  HRESULT ProcessResponse(const CIRDFrame& frame);
  // Destroys every queued conversation; their callers hear nothing.
  HRESULT ClearMap();

  // "<identifier name> - <number>"; E_FAIL for an identifier outside 1-32 (then only the suffix).
  static HRESULT GetCommandText(int id, std::u16string* text, LONG number);
  static HRESULT GetCommandNameOnly(int id, std::u16string* text);
  static std::u16string GetCommandInformation(const CIRDConversation& conversation);

  // The queued conversations' information texts, oldest first.
  std::vector<std::u16string> PendingCommands() const;
  LONG QueuedCount() const;
  bool Outstanding() const { return m_pWorkingConversation != nullptr; }
  LONG CompletedConversations() const { return m_lCompletedConversations.load(std::memory_order_relaxed); }

 private:
  HRESULT ProcessResponseData(CIRDConversation& conversation, std::unique_ptr<CIRDResponseHeader> header);
  // The outstanding status request answered with `word`: the device's status and lock, the caller told, a
  // pending tune finished or the signal's loss or return logged, the conversation completed.
  HRESULT StatusAnswered(CIRDConversation& conversation, LONG word);
  HRESULT Complete(HRESULT result);
  void DropWorking();
  void Warn(const CQZMethodContext& ctx, std::u16string_view text);
  void NoteSignalLock(const CQZMethodContext& ctx, CIRDProtocolHost& device, bool locked);
  HRESULT ProcessResyncResponse(const CQZMethodContext& ctx, CIRDConversation& conversation,
                                std::unique_ptr<CIRDResponseHeader> header);
  void SignalCommands();

  CIRDProtocolHost* m_pCoQZIRD;
  CMessageMaker* m_pMessageMaker;
  std::u16string m_strName;
  mutable std::mutex queue_lock_;
  std::deque<std::unique_ptr<CIRDConversation>> m_Conversations;  // guarded by queue_lock_
  std::unique_ptr<CIRDConversation> m_pWorkingConversation;         // worker thread
  std::atomic<LONG> m_lCompletedConversations{0};
  bool m_bCommunicationsEstablished = false;  // worker thread
  bool m_bSignalLost = false;                 // worker thread
  CQZDateTime m_dtSignalLost;                 // worker thread
};
