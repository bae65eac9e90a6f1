// CoQZGreenRoom (Halvora.QZGreenRoom): the part of the stage manager that turns queued acts into acts on air.
// Directors hand it finished acts (Queue); its own thread sorts them into per-track queues in start order, cues
// the earliest act of a track shortly before its start while the track has fewer than 3 cued acts, books the
// act's end with the scheduler, and ends the act when the end event comes. When the site's clock is set forward
// the green room follows at once: what the step brought within the cue range is cued then, and an act still to
// come whose whole time the step passed is not played (recorded, kMsgTakeSteppedOver). It lives only aggregated
// by the stage manager, its controlling unknown, which it hands to acts' Cue and registers with the scheduler.
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZGreenRoom).
//
// Threads: Queue on the directors' threads, NotifyEvent/MissedEvent on the scheduler's, NotifyActStatus on the
// acts', the rest on the green-room thread (below normal priority), which alone moves, cues and ends acts.
//
// Locks, each guarding the members named with it; no operation holds two at once, and none is held while the
// green room calls into an act (Cue, Destroy):
//   inbound_lock_ (inbound_), act_map_lock_ (act_map_), cookie_lock_ (cookies_), running_lock_ (running_,
//   running_index_). The per-track cue counts change on the green-room thread only, under act_map_lock_.
//
// Entries are shared-owned: a status report on an act's thread keeps its entry alive while the green-room thread
// ends the act.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "qzactqueueinfo.h"
#include "qzgreenroom/qzgreenroomtesting.h"
#include "qzvideoformat.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CoQZGreenRoom
    : public qz::ComClass<CoQZGreenRoom, IQZGreenRoom, IQZGreenRoomActNotify, IQZScheduleEvent,
                          IQZMonitorImpl<CoQZGreenRoom>, IQZAutomationDispatch,
                          qz::SupportsErrorInfo<IQZGreenRoom, IQZGreenRoomActNotify, IQZScheduleEvent, IQZMonitor,
                                                IQZAutomationDispatch>,
                          IQZGreenRoomTesting, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZGreenRoom, IQZGreenRoom>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGreenRoom,
      .progid = u"Halvora.QZGreenRoom",
      .description = u"QZGreenRoom Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  static constexpr LONG kCueLimit = 3;
  static constexpr LONG kDefaultStockRotationDelay = 15000;  // ms
  static constexpr LONG kDefaultEndActDelay = 500;
  static constexpr LONG kDefaultCuePollInterval = 30000;
  static constexpr LONG kDefaultCueInRange = 120000;
  static constexpr const char16_t* kDefaultStock = u"D:\\media\\images\\GreenRoomTestPattern.png";

  using Entry = std::shared_ptr<QZActQueueInfo>;

  ~CoQZGreenRoom() override;
  void FinalRelease();

  // ---- IQZGreenRoom ---------------------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR wszRegKey) override;
  HRESULT Destroy() override;
  HRESULT Queue(IQZAct* pAct) override;
  HRESULT GetActInSemaphoreName(BSTR* pbstrName) override;

  // ---- IQZGreenRoomActNotify, IQZScheduleEvent (coqzgreenroom_acts.cpp) -----------------------------------------
  HRESULT NotifyActStatus(IQZAct* pAct, LONG lStatus) override;
  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;

  // ---- IQZAutomationDispatch --------------------------------------------------------------------------------------
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;

  // ---- act controls (coqzgreenroom_control.cpp) -------------------------------------------------------------------
  // Books the entry's end event (none for an act without end) and records it as running.
  HRESULT ScheduleDestroyAct(const Entry& pAQI);
  HRESULT HideAct(const Entry& entry);
  HRESULT ShowAct(const Entry& entry);
  HRESULT ResizeAct(const Entry& target, const Entry& source);
  HRESULT AbortAct(const Entry& entry);
  // Stops the thread and ends every act the green room holds; the entries are taken out under each
  // container's lock and destroyed outside every lock.
  HRESULT Reset();

  // The number of cued acts of a track.
  LONG CueCount(LONG track) const;
  // Whether the track may cue one more act: fewer than kCueLimit cued acts, not counting those stranded (below).
  bool MayCue(LONG track) const;
  // A cued act whose start lies beyond the cue range was cued before the site's clock was set back: it waits for
  // its time of day, neither holding a place among its track's cues nor keeping acts that play before it out.
  bool IsStranded(const QZActQueueInfo& cued) const;
  // The latest start of an act cued now, on the site's clock as the green-room thread last followed it (FILETIME
  // ticks): a step the thread has not followed yet moves no act into the range before its pass over the acts
  // the step jumped.
  uint64_t CueRangeEnd() const;

  // ---- default video formats (coqzgreenroom_formats.cpp) -----------------------------------------------------------
  // Reads the named formats and makes the start-up one current (nothing without the DefaultVideo key).
  HRESULT LoadDefaultVideoFormatMap();
  HRESULT SetDefaultVideoFormat(const std::u16string& name);
  // A SAFEARRAY of VARIANT strings: "custom", then "mode=...", "sizepos=...", "aspect=...", "justify=...".
  HRESULT SetCustomDefaultVideoFormat(VARIANT* pvarFormat);
  // The current default, read whole.
  QZVideoFormat CurrentVideoFormat() const;

  // ---- IQZGreenRoomTesting ----------------------------------------------------------------------------------------
  HRESULT GetDefaultVideoFormat(LONG* pFormat) override;

  // ---- track relationship rules (coqzgreenroom_conflicts.cpp) ------------------------------------------------------
  // Reads <path>\TrackRelationshipInfo; a missing key, or a track key without a number, fails.
  HRESULT LoadTrackRelationshipInfo(std::u16string path);
  bool FindRuleAction(LONG first, LONG second, LONG condition, LONG* action) const;
  // The success check of a candidate against every running act; each comparison's failure is logged.
  HRESULT FindConflicts(const Entry& candidate);
  HRESULT CompareActInfo(const Entry& candidate, const Entry& running);
  // The failure check of every running act against a failed one; the acts a rule touched are checked again.
  HRESULT RecoverFromFailedAct(const Entry& failed);
  HRESULT CompareFailedActInfo(const Entry& running, const Entry& failed);
  HRESULT ResolveActConflict(const Entry& first, const Entry& second, LONG action);

  // ---- stage surface clean-up (coqzgreenroom_stage.cpp) -------------------------------------------------------------
  // Hides and refills the track's stage surface behind an act that left (failed: it reported a failure).
  HRESULT CleanUpTheStage(const Entry& entry, bool failed);
  void CleanUpSurface(const CQZMethodContext& ctx, const tagQZGlobalSurfaceInfo& info, const Entry& entry, bool failed);
  // The stock image for a rectangle's size, the next of its list once the rotation delay has passed; null when
  // no list has that size. Under the object lock.
  qz::ComPtr<IQZGraphic> GetStockImage(const RECT& rc);
  bool IsTimeToRotateStock(const RECT& rc);

  // ---- video window reset (coqzgreenroom_windows.cpp) --------------------------------------------------------------
  // Sets the track's video windows (the wildcard track's when it has none) back as configured.
  HRESULT CleanUpVideoWindows(LONG track);
  HRESULT CleanUpVideoWindows(const Entry& entry);
  // The rectangle of the current default video format; a fixed aspect takes its height from the first running
  // act that reports its size.
  RECT DefaultVideoRect();

  // The running-act index's entries, in its order (a copy, so a walk survives reports made during it).
  std::vector<Entry> RunningEntries() const;

  // ---- track visibility (coqzgreenroom_commands.cpp) ----------------------------------------------------------------
  // A track without entry counts as shown.
  bool IsTrackShown(LONG track) const;
  // Stores the flag; true when that changed it.
  bool SetTrackShown(LONG track, bool shown);

 protected:
  DWORD RunThread() override;

 private:
  struct StockItem {
    qz::ComPtr<IQZGraphic> image;
    bool available = true;
  };
  struct StockSet {
    LONG width = 0;
    LONG height = 0;
    std::vector<StockItem> items;
  };

  // ---- automation commands (coqzgreenroom_commands.cpp) -----------------------------------------------------------
  void ShowOrHideTrack(const CQZMethodContext& ctx, VARIANT* pvarArgs, bool shown);
  void FlushTrack(const CQZMethodContext& ctx, VARIANT* pvarArgs);
  static LONG TrackArgument(const CQZMethodContext& ctx, VARIANT* pvarArgs);

  // ---- Create's steps (coqzgreenroom.cpp) -------------------------------------------------------------------------
  // A DWORD setting of <key>\Stage Manager\GreenRoom, or its default when missing or above 0x7FFFFFFF.
  LONG ReadSetting(const char16_t* value, LONG fallback) const;
  std::u16string ReadStringSetting(const char16_t* value, const char16_t* fallback) const;
  void LoadStockFootage(const CQZMethodContext& ctx);
  // The image of a file through the actor framework's loader (drive roots only); null when it does not load.
  static qz::ComPtr<IQZGraphic> LoadImage(const std::u16string& path);

  // ---- the green-room thread (coqzgreenroom_acts.cpp; its loop and cue clock: coqzgreenroom_cueclock.cpp) -----
  class CueClock;
  HRESULT QueueAct();
  HRESULT CheckCueAct();
  HRESULT CueAct(LONG track);
  HRESULT EndAct();
  // After a step of the site's clock forward by `step` to `now` (FILETIME ticks): the acts still to come before it
  // whose whole time it passed are not played. A queued one is destroyed, a cued one aborted; each is recorded
  // once.
  HRESULT PassOverSteppedActs(int64_t step, uint64_t now);
  // Whether an act waits in a track's queue.
  bool AnyActQueued() const;
  // Ends an entry's act and lets the entry go (a failure of the act is logged).
  static void DestroyEntry(const Entry& entry);
  [[noreturn]] static void Refuse(const CQZMethodContext& ctx, DWORD code, const char16_t* text, const Entry& entry,
                                  const Entry& blocking);

  std::u16string GreenRoomKey() const { return key_ + u"\\Stage Manager\\GreenRoom"; }

  // Set by Create before the thread starts, cleared by Reset after it stopped.
  std::u16string key_;
  HANDLE notify_semaphore_ = nullptr;  // one release per end event
  HANDLE queue_semaphore_ = nullptr;   // one release per queued act
  LONG stock_rotation_delay_ = 0;
  LONG end_act_delay_ = kDefaultEndActDelay;
  LONG cue_poll_interval_ = kDefaultCuePollInterval;
  LONG cue_in_range_ = kDefaultCueInRange;
  qz::ComPtr<IQZGraphic> default_fill_;
  std::vector<StockSet> stock_footage_;
  qz::ComPtr<IQZGraphic> current_stock_;  // under the object lock
  uint64_t current_stock_time_ = 0;       // FILETIME ticks; under the object lock

  // The clocks' offset (qz::ClockReading::Offset) the green-room thread last followed: the site's clock it cues
  // by is the monotonic clock shifted by it. Set and read on that thread only.
  int64_t followed_offset_ = 0;

  std::mutex inbound_lock_;
  std::deque<Entry> inbound_;  // guarded by inbound_lock_
  mutable std::mutex act_map_lock_;
  std::map<LONG, std::map<uint64_t, Entry>> act_map_;  // track -> start -> entry; guarded by act_map_lock_
  std::mutex cookie_lock_;
  std::deque<LONG> cookies_;  // guarded by cookie_lock_
  mutable std::recursive_mutex running_lock_;
  // Cued acts by the cookie of their end event; every act without end is kept, under -1. Guarded by
  // running_lock_.
  std::multimap<LONG, Entry> running_;
  std::map<IQZAct*, Entry> running_index_;  // cued acts not yet off stage; guarded by running_lock_
  // Named formats (filled by Create, names compared without regard to case) and the current default, which
  // the setters replace and the clean-up reads whole under video_format_lock_.
  struct NoCase {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  std::map<std::u16string, QZVideoFormat, NoCase> video_formats_;
  mutable std::mutex video_format_lock_;
  QZVideoFormat current_video_format_;  // guarded by video_format_lock_

  // (first track, second track) -> condition -> action; filled by Create, read only afterwards.
  std::map<std::pair<LONG, LONG>, std::map<LONG, LONG>> track_rules_;

  mutable std::mutex visibility_lock_;
  std::map<LONG, bool> track_shown_;  // guarded by visibility_lock_; survives Reset
  std::map<LONG, LONG> cue_counts_;  // written on the green-room thread only; guarded by act_map_lock_
};
