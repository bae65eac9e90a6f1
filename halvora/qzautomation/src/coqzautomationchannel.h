// CoQZAutomationChannel (Halvora.QZAutomationChannel): lets other programs steer a running engine with short
// text commands ("Screenplay.Stop|Take.Insert \"exec usp_takes 3\""). The producer creates one channel, hands it
// itself as the automation target and its registry key, and the channel then
//   - subscribes to the relay named by "Relay Name" under <key>\Automation Channel (none when it is empty), so
//     every text a publisher sends on it arrives through OnSendData; ExecuteCommand queues a text directly;
//   - creates one command object per subkey of "Command Classes" (the subkey's name is the object name, its
//     CLSID value the class, which must be registered in the "Halvora Objects" category);
//   - splits every text on its own thread at "|" and carriage return, parses each line (QZCommandParser) and
//     hands the method and arguments to the command object of the line's object name (any case);
//   - reloads relay and command objects whenever anything under its key changes, and looks every 30 s whether
//     the held relay's service is still there (a restarted relay service needs a new subscription).
// Only texts (VT_BSTR) are queued, at most kMaxQueuedTexts texts of kMaxQueuedChars characters in all; past
// that a publisher is refused with "Command Queue Full". After Destroy both entry points fail with "Setting
// Exec Event" and queue nothing. A command's failure goes to the log only; the publisher never hears of it.
// In QZAutomation's object map: QZ_OBJECT_ENTRY(CoQZAutomationChannel).
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "idl/qzcommon.h"
#include "registry/scopedregkey.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class CoQZAutomationChannel : public qz::ComClass<CoQZAutomationChannel, IQZAutomationChannel2, IQZRelayEvents,
                                                  qz::SupportsErrorInfo<IQZAutomationChannel>,  // ISupportErrorInfo
                                                  qz::FreeThreadedMarshaler>,                   // IMarshal
                              public qz::ClassMethods<CoQZAutomationChannel, IQZAutomationChannel>,
                              public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAutomationChannel,
      .progid = u"Halvora.QZAutomationChannel.1",
      .version_independent_progid = u"Halvora.QZAutomationChannel",
      .description = u"QZAutomationChannel Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  // Bounds of the command queue: texts waiting, and their characters in all.
  static constexpr size_t kMaxQueuedTexts = 1000;
  static constexpr size_t kMaxQueuedChars = 8u * 1024u * 1024u;  // the refusal's LIMIT texts name both
  // How often the worker asks the held relay whether its service still answers.
  static constexpr DWORD kRelayCheckIntervalMs = 30000;

  void FinalRelease();

  // ---- IQZAutomationChannel, IQZAutomationChannel2 ---------------------------------------------------------
  HRESULT Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) override;
  HRESULT Destroy() override;
  HRESULT ExecuteCommand(VARIANT varCommand) override;

  // ---- IQZRelayEvents ---------------------------------------------------------------------------------------
  HRESULT OnSendData(VARIANT varSource, VARIANT varData) override;

 protected:
  DWORD RunThread() override;

 private:
  // Object names compare without regard to case (ASCII letters folded).
  struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };

  void Enqueue(const CQZMethodContext& ctx, const VARIANT& text);
  HRESULT SetRegistryChangeNotify();
  HRESULT ConnectDataRelay();
  HRESULT DisconnectDataRelay();
  // Lets the held relay go (relay_lock_ held), unsubscribing first when asked.
  void DropRelay(const CQZMethodContext& ctx, bool unadvise);
  HRESULT LoadCommandClassObjects();
  HRESULT UnloadCommandClassObjects();
  HRESULT ProcessCommand(std::u16string_view line);
  // Runs every queued text, line by line, until the queue is empty or the stop event is set (texts not begun
  // are then dropped).
  void DrainQueue(const CQZMethodContext& ctx, HANDLE stop);
  // Runs one text's lines until its end or the stop event.
  void RunText(const CQZMethodContext& ctx, HANDLE stop, const std::u16string& text);
  // Takes a text that begins or is dropped out of the bounds' count.
  void NoLongerWaiting(const std::u16string& text);
  void Reload(const CQZMethodContext& ctx);
  // Drops the held relay when its service no longer answers, and subscribes afresh.
  void CheckRelay(const CQZMethodContext& ctx);
  // Closes the key and the events and lets the command objects go (the worker has stopped).
  void Dismantle(const CQZMethodContext& ctx);

  // Set by Create before the thread starts and read by the thread; the producer serialises Create and Destroy.
  qz::ComPtr<IUnknown> target_;
  std::u16string key_path_;        // "<registry key>\Automation Channel"
  qz::ScopedRegKey channel_key_;   // worker thread while it runs; Create and Destroy otherwise
  HANDLE commands_event_ = nullptr;   // auto reset; set under queue_lock_, closed once closed_ is set and the worker stopped
  HANDLE registry_event_ = nullptr;   // auto reset; worker thread while it runs
  std::map<std::u16string, qz::ComPtr<IQZAutomationCommand>, NameLess> commands_;  // worker thread while it runs
  bool created_ = false;           // Create and Destroy only
  std::atomic<bool> worker_running_{false};  // set before Start, cleared by the body as it ends
  uint64_t next_relay_check_ = 0;  // worker thread: monotonic ns

  // The relay subscription: the worker (re)connects, Destroy disconnects while the worker may still run.
  std::mutex relay_lock_;
  qz::ComPtr<IQZRelay> relay_;             // guarded by relay_lock_
  qz::ComPtr<IConnectionPoint> relay_cp_;  // guarded by relay_lock_
  DWORD relay_cookie_ = 0;                 // guarded by relay_lock_

  // The command queue, shared by the publishers' threads and the worker. The worker takes the whole queue
  // at once, and the publisher whose text finds it empty sets commands_event_; the worker drains until it
  // finds the queue empty, so no text is left waiting without a wake-up.
  std::mutex queue_lock_;
  std::deque<std::u16string> queue_;  // guarded by queue_lock_
  // The texts not begun yet, in queue_ or taken by the worker, and their characters: the bounds count them.
  // Raised by the publishers under queue_lock_, lowered by the worker as each text begins (or is dropped)
  // and by Destroy for the texts it clears, so a publisher's check under the lock holds when it adds.
  std::atomic<size_t> waiting_texts_{0};
  std::atomic<size_t> waiting_chars_{0};
  bool closed_ = false;               // guarded by queue_lock_: Destroy has begun, nothing more is queued
  bool full_reported_ = false;        // guarded by queue_lock_: the current full spell was logged
};
