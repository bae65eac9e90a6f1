// CoQZClockUpdater (Transvyn.QZClockUpdater): keeps the site's machine clock in step with the clock commands
// that arrive. One object per process (singleton class factory): the receive service creates it, calls
// Create when it starts and Destroy when it stops; the command receiver creates it again for every clock
// command and hands the command to SetTime, which only stores the command's new and create times and wakes
// the object's worker thread. The thread applies the clock discipline (clockdiscipline.cpp) one command at a
// time and re-reads the settings whenever the settings key or a key below it changes.
//
// Settings: REG_DWORD values under HKLM\SOFTWARE\Ventry Networks\Transvyn\Catchbay\ClockUpdate (the key the
// Create argument names is not used), read by Create and after every change:
//   TimeAddAdj, TimeSubtractAdj            ms added to / subtracted from every new time (signed)
//   MaxSlewAmount (1ms), MinSlewPeriod (1ms)  the fastest slew: MaxSlewAmount per MinSlewPeriod (4 per 32)
//   AdjustCutoff (1ms)                     dead band: differences of this many whole ms or fewer are left (1)
//   NudgeCutoff (1s)                       slewing horizon, below 430 (25)
//   NudgeTimeSpan                          longest single nudge in mode B, below 430 s; 0: the 120-s rule (50)
//   SlamCutoff (1s)                        mode A: differences above it are set with the grand-slam commands (600)
//   ControlClock                           0: busy check, adjustment disabled after a nudge; 1: no busy check,
//                                          adjustment left enabled at the tick; other: no busy check (0)
//   RestoreIncrement                       1: a disabled adjustment is passed the tick, other: 0 (1)
//   SlamEnabled                            1: mode A, other: mode B (1)
//   LogClockCommands                       non-zero: every ordinary command is logged (0, reset before each read)
//   OptimumSlewFactor                      mode B: a nudge takes this many times the fewest ticks (2)
//   MaxAcceptVariation                     percent, 1 to 100: accepted change against the previous command (10)
// and REG_MULTI_SZ (or REG_SZ) GrandSlamShutdownCommands and GrandSlamStartupCommands, the command lines run
// through the exec command (its allow-list applies) before and after a grand slam.
//
// In QZClockUpdater's object map: QZ_OBJECT_ENTRY(CoQZClockUpdater) and QZ_IMPLEMENT_DLL_EXPORTS().
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "registry/scopedregkey.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qz::clockupdater {

inline constexpr qz::CategoryInfo kClockUpdaterCategories[] = {kCategoryControlsSafeForPersistenceUnnamed,
                                                               kCategoryTransvynObjects};

inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\ClockUpdate";

// Message codes of the clock updater.
inline constexpr DWORD kMsgClockCall = 0xC0003009;          // GetSystemTimeAdjustment or setting the time failed
inline constexpr DWORD kMsgAdjustmentFailed = 0xC0003041;   // SetSystemTimeAdjustment failed
inline constexpr DWORD kMsgSlewStarted = 0x40003040;
inline constexpr DWORD kMsgThreadEnded = 0x40003042;
inline constexpr DWORD kMsgClockBusy = 0x80003049;          // a nudge runs (ours or another program's)
inline constexpr DWORD kMsgCommandDifference = 0x40003089;
inline constexpr DWORD kMsgSpanLimited = 0x4000308A;
inline constexpr DWORD kMsgControlVariables = 0x4000308B;
inline constexpr DWORD kMsgSlam = 0x4000308C;
inline constexpr DWORD kMsgGrandSlam = 0x4000308D;
inline constexpr DWORD kMsgNegativeDifference = 0x80003094;
inline constexpr DWORD kMsgSlamDifference = 0x80003095;
inline constexpr DWORD kMsgDefaultVariation = 0x40001088;
inline constexpr HRESULT kHrCommandTimeout = static_cast<HRESULT>(0xC0040600);

// The action the last command took.
enum ActionState : LONG { kIdle = 0, kNudging = 1, kSet = 2, kGrandSlam = 3 };

}  // namespace qz::clockupdater

class CoQZClockUpdater : public qz::ComClass<CoQZClockUpdater, IQZClockUpdater,
                                             qz::SupportsErrorInfo<IQZClockUpdater>,  // ISupportErrorInfo
                                             qz::FreeThreadedMarshaler>,               // IMarshal
                         public qz::ClassMethods<CoQZClockUpdater, IQZClockUpdater>,
                         public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZClockUpdater,
      .progid = u"Transvyn.QZClockUpdater.1",
      .version_independent_progid = u"Transvyn.QZClockUpdater",
      .description = u"QZClockUpdater Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = qz::clockupdater::kClockUpdaterCategories,
      .factory = qz::FactoryKind::kSingleton,
      .aggregatable = false,
  };

  CoQZClockUpdater();
  void FinalRelease();

  // ---- IQZClockUpdater -----------------------------------------------------------------------------------
  HRESULT Create(LPWSTR wszRegKey) override;
  HRESULT Destroy() override;
  HRESULT SetTime(IQZClockUpdateCmd* pClockCmd) override;

  // ---- the clock discipline (clockdiscipline.cpp), on the worker thread only ------------------------------
  // Reads the settings: S_OK when every value was there, S_FALSE when any but MaxAcceptVariation was missing
  // or the key did not open. Never fails for a missing value.
  HRESULT GetRegistryValues();
  // Decides on and acts on the stored new and create times; leaves the action state at 1 when a nudge runs.
  HRESULT ProcessNewData();
  // Waits for the nudge end or the stop event, then ends the nudge; the action state returns to 0.
  HRESULT WaitNudgeCancel();
  // Runs every command line of the named multi-string value in order; fails at the first that fails or
  // overruns 30 seconds.
  HRESULT ExecuteRegCommands(LPCWSTR pwszValueName);

  // For tests: the state the discipline keeps between commands.
  LONG ActionState() const { return action_state_.load(); }
  int64_t PreviousRequestedAdjustment() const { return previous_requested_.load(); }
  int64_t PreviousRemainingAdjustment() const { return previous_remaining_.load(); }
  uint64_t NudgeEnd() const { return nudge_end_.load(); }
  // True while a stored command waits or is being applied (SetTime would drop another).
  bool CommandPending();

 protected:
  DWORD RunThread() override;

 private:
  struct Settings {
    LONG time_add_adj = 0;          // ms
    LONG time_subtract_adj = 0;     // ms
    DWORD max_slew_amount = 4;      // ms per MinSlewPeriod
    DWORD min_slew_period = 32;     // ms
    DWORD adjust_cutoff = 1;        // ms
    DWORD nudge_cutoff = 25;        // s
    DWORD slam_cutoff = 600;        // s
    DWORD control_clock = 0;
    DWORD restore_increment = 1;
    DWORD slam_enabled = 1;
    DWORD nudge_time_span = 50;     // s
    DWORD optimum_slew_factor = 2;
    DWORD log_clock_commands = 0;
    double max_accept_variation = 0.1;  // the fraction of MaxAcceptVariation percent
  };

  HRESULT SetRegChangeNotification();
  // Sets the clock to the stored new time (advanced by the time since the command was made) with the
  // grand-slam commands around it when grand; D is the difference for the report.
  void SlamClock(const CQZMethodContext& ctx, int64_t difference, bool grand);
  void LogClockDifference(const CQZMethodContext& ctx, bool slam_size, bool negative, bool rejected,
                          int64_t difference, double variation);
  void CloseHandles(const CQZMethodContext& ctx);

  // Object lock: SetTime takes it for its whole run; Create and Destroy are called once each, in order, by
  // the receive service and do not take it.
  std::mutex object_lock_;

  // Made by Create, closed by Destroy (the worker thread uses them only between the two).
  HANDLE new_data_event_ = nullptr;     // manual reset: set while a command waits or is being applied
  HANDLE registry_event_ = nullptr;     // auto reset: the settings key changed
  HANDLE nudge_timer_ = nullptr;        // synchronisation timer at the nudge end
  qz::ScopedRegKey notify_key_;         // worker thread only: the settings key opened for notification

  // Written by SetTime while the new-data event is clear, read by the worker after it is set: the event is
  // the hand-over, so the two sides never touch them at once.
  uint64_t new_time_ = 0;     // FILETIME ticks, UTC
  uint64_t create_time_ = 0;  // FILETIME ticks, UTC

  // Written by the worker thread only (and by Create before the thread starts); atomic so that a test may
  // look at the discipline's state while the thread runs.
  Settings settings_;
  std::atomic<LONG> action_state_{qz::clockupdater::kIdle};
  std::atomic<int64_t> previous_requested_{0};  // 100 ns
  std::atomic<int64_t> previous_remaining_{0};  // 100 ns
  std::atomic<uint64_t> nudge_end_{0};          // FILETIME ticks, UTC
};
