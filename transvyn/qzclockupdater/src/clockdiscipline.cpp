// The clock discipline: what one clock command does to the machine clock. The difference D between the
// command's new time and the moment the command object was made at the site is left alone (dead band or a
// rejected command), slewed through the system time adjustment (a nudge) or written into the clock (a slam;
// a grand slam runs the configured shutdown and startup commands around it). Backward and very large steps
// are taken only when the previous command asked for a consistent correction.
//
// Mode A (SlamEnabled 1): a nudge spreads D over the NudgeCutoff horizon at up to S per tick; what does not
// fit is set, with the grand-slam commands above SlamCutoff. Mode B: differences from NudgeCutoff up are
// grand slams; smaller ones are nudged over OptimumSlewFactor times the fewest ticks, at most NudgeTimeSpan
// seconds at a time (the rest is only remembered as the base of the next command's acceptance test).
//
// A nudge ends when the slewed wall clock has run T ticks from the moment it started: at now + T x (tick +
// P), P being the per-tick slew, so the whole of P x T is applied. Every set moves the new time on by the
// time spent since the command was made, so a late set does not write a stale time.
#include "coqzclockupdater.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/timeconv.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "machinecontrol/machinecontrol.h"
#include "registry/regvalue.h"

#include <algorithm>
#include <cmath>
#include <vector>

using qz::ErrorItem;
using qz::clockupdater::kSettingsKey;

namespace {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr DWORD kCommandTimeoutMs = 30000;

// A setting the discipline cannot work with refuses the command before anything changes.
void CheckSetting(const CQZMethodContext& ctx, bool ok, std::u16string_view what) {
  qz::CheckParameter(ctx, ok, what);
}

// The command lines of a REG_SZ / REG_EXPAND_SZ (one line) or REG_MULTI_SZ value, up to the first empty
// string; false when the data is not such a value, properly ended.
bool CommandLines(DWORD type, const std::vector<BYTE>& data, std::vector<std::u16string>* lines) {
  if (data.size() % 2 != 0 || data.empty()) return false;
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  if (units.back() != u'\0') return false;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    units.pop_back();
    if (units.find(u'\0') != std::u16string::npos) return false;
    if (!units.empty()) lines->push_back(units);
    return true;
  }
  if (type != REG_MULTI_SZ) return false;
  // Two terminators end the list; a list of no strings may be stored as the one.
  if (units.size() >= 2 && units[units.size() - 2] != u'\0') return false;
  size_t start = 0;
  while (start < units.size()) {
    const size_t end = units.find(u'\0', start);
    if (end == start) break;  // the empty string ends the list
    lines->push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace

// ---- settings -----------------------------------------------------------------------------------------------

HRESULT CoQZClockUpdater::GetRegistryValues() {
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"GetRegistryValues");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    Settings& s = settings_;
    s.log_clock_commands = 0;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kSettingsKey) != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open ClockUpdate Key").Param(u"RegKey", kSettingsKey).Log();
      return S_FALSE;
    }
    DWORD max_accept_variation = 0;
    struct Row {
      const char16_t* name;
      DWORD* value;
      HRESULT hr;
      const char16_t* description;
    } rows[] = {
        {u"TimeAddAdj", reinterpret_cast<DWORD*>(&s.time_add_adj), E_FAIL, u"TimeAddAdj"},
        {u"TimeSubtractAdj", reinterpret_cast<DWORD*>(&s.time_subtract_adj), E_FAIL, u"TimeSubtractAdj"},
        {u"MaxSlewAmount (1ms)", &s.max_slew_amount, E_FAIL, u"Query MaxSlewAmount Value"},
        {u"MinSlewPeriod (1ms)", &s.min_slew_period, E_FAIL, u"Query MinSlewPeriod Value"},
        {u"AdjustCutoff (1ms)", &s.adjust_cutoff, E_FAIL, u"Query AdjustCutoff Value"},
        {u"NudgeCutoff (1s)", &s.nudge_cutoff, E_FAIL, u"Query NudgeCutoff Value"},
        {u"SlamCutoff (1s)", &s.slam_cutoff, E_FAIL, u"Query SlamCutoff Value"},
        {u"ControlClock", &s.control_clock, S_OK, u"Using default ControlClock Value."},
        {u"RestoreIncrement", &s.restore_increment, S_OK, u"Using default RestoreIncrement Value."},
        {u"SlamEnabled", &s.slam_enabled, S_OK, u"Using default SlamEnabled Value."},
        {u"NudgeTimeSpan", &s.nudge_time_span, S_OK, u"Using default NudgeTimeSpan Value."},
        {u"OptimumSlewFactor", &s.optimum_slew_factor, S_OK, u"Using default OptimumSlewFactor Value."},
        {u"MaxAcceptVariation", &max_accept_variation, S_OK, u"Using default MaxAcceptVariation Value."},
        {u"LogClockCommands", &s.log_clock_commands, S_OK, u"Using default LogClockCommands Value."},
    };
    bool missing = false;
    bool variation_read = false;
    for (const Row& row : rows) {
      DWORD value = 0;
      if (qz::RegReadDword(key.Get(), row.name, &value) == ERROR_SUCCESS) {
        *row.value = value;
        if (row.value == &max_accept_variation) variation_read = true;
        continue;
      }
      if (row.value != &max_accept_variation) missing = true;
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, row.hr, row.description).Param(u"RegKey", row.name).Log();
    }
    if (variation_read) {
      if (max_accept_variation >= 1 && max_accept_variation <= 100) {
        s.max_accept_variation = max_accept_variation / 100.0;
      } else {
        ErrorItem(ctx, qz::clockupdater::kMsgDefaultVariation, S_OK, u"Using default MaxAcceptVariation Value.")
            .Param(u"Key", u"MaxAcceptVariation")
            .Param(u"Value", static_cast<int64_t>(max_accept_variation))
            .Param(u"Default Value", s.max_accept_variation * 100)
            .Log();
      }
    }
    return missing ? S_FALSE : S_OK;
  });
}

// ---- deciding and acting ------------------------------------------------------------------------------------

// The log record of a command's difference: a slam or a negative one always (accepted or not), any other
// when LogClockCommands asks for it.
void CoQZClockUpdater::LogClockDifference(const CQZMethodContext& ctx, bool slam_size, bool negative, bool rejected,
                                          int64_t difference, double variation) {
  const Settings& s = settings_;
  const int64_t previous_requested = previous_requested_;
  const int64_t previous_remaining = previous_remaining_;
  const char16_t* accepted = rejected ? u"false" : u"true";
  if (slam_size) {
    ErrorItem(ctx, qz::clockupdater::kMsgSlamDifference, S_OK, u"Reporting a SLAM clock difference!.")
        .Param(u"Total Requested Adjustment(100ns)", difference)
        .Param(u"Previous Requested Adjustment(100ns)", previous_requested)
        .Param(u"Accepted", accepted)
        .Log();
  } else if (negative) {
    ErrorItem(ctx, qz::clockupdater::kMsgNegativeDifference, S_OK, u"Reporting negative clock difference!.")
        .Param(u"Total Requested Adjustment(100ns)", difference)
        .Param(u"Previous Requested Adjustment(100ns)", previous_requested)
        .Param(u"Previous Remaining Adjustment(100ns)", previous_remaining)
        .Param(u"Accepted", accepted)
        .Param(u"Variation(%)", variation * 100)
        .Log();
  } else if (s.log_clock_commands != 0) {
    ErrorItem(ctx, qz::clockupdater::kMsgCommandDifference, S_OK, u"Clock Command Difference.")
        .Param(u"Total Adjustment(100ns)", difference)
        .Param(u"AdjustmentCutoff(100ns)", int64_t{s.adjust_cutoff} * 10000)
        .Param(u"ControlClock", int64_t{s.control_clock})
        .Param(u"RestoreIncrement", int64_t{s.restore_increment})
        .Param(u"SlamEnabled", int64_t{s.slam_enabled})
        .Param(u"NudgeTimeSpan(sec)", int64_t{s.nudge_time_span})
        .Log();
  }
}

HRESULT CoQZClockUpdater::ProcessNewData() {
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"ProcessNewData");
  return qz::FunctionFrame(ctx, [&] {
    const Settings& s = settings_;
    DWORD adjustment = 0, tick = 0;
    BOOL disabled = TRUE;
    if (!GetSystemTimeAdjustment(&adjustment, &tick, &disabled) || tick == 0) {
      ErrorItem(ctx, qz::clockupdater::kMsgClockCall, tick == 0 ? E_UNEXPECTED : qz::HResultFromLastError(),
                u"Error in call to GetSystemTimeAdjustment()")
          .Throw();
    }
    // Refusals: nothing has changed yet.
    if (s.control_clock == 0 && s.nudge_time_span != 0 && !disabled) {
      ErrorItem(ctx, qz::clockupdater::kMsgClockBusy, E_FAIL, u"Clock is already being nudged", qz::kCategoryStatus).Throw();
    }
    CheckSetting(ctx, s.nudge_cutoff < 430, u"NudgeCutoff must be less than 430 seconds");
    const bool mode_a = s.slam_enabled == 1;
    if (mode_a) CheckSetting(ctx, s.nudge_cutoff < s.slam_cutoff, u"NudgeCutoff must be less than SlamCutoff");
    CheckSetting(ctx, s.nudge_time_span < 430, u"NudgeTimeSpan must be less than 430 seconds");
    // The per-tick slew limit.
    const uint64_t slew_limit = tick < uint64_t{s.min_slew_period} * kTicksPerMs
                                    ? uint64_t{s.max_slew_amount} * tick / s.min_slew_period
                                    : uint64_t{s.max_slew_amount} * kTicksPerMs;
    CheckSetting(ctx, slew_limit > 0, u"MaxSlewAmount (1ms) must allow a slew of at least one unit per tick");

    action_state_ = qz::clockupdater::kIdle;
    // Both times are calendar dates (SetTime takes no other), far inside 63 bits, so the sums and the
    // difference below cannot overflow; a time that is not is refused before any arithmetic.
    DATE date = 0;
    qz::CheckParameter(ctx, qz::FileTimeToDate(qz::TicksToFileTime(new_time_), &date) &&
                                qz::FileTimeToDate(qz::TicksToFileTime(create_time_), &date),
                       u"New Time");
    new_time_ = static_cast<uint64_t>(static_cast<int64_t>(new_time_) + int64_t{s.time_add_adj} * 10000 -
                                      int64_t{s.time_subtract_adj} * 10000);
    const int64_t difference = static_cast<int64_t>(new_time_) - static_cast<int64_t>(create_time_);
    const uint64_t magnitude =
        difference < 0 ? uint64_t{0} - static_cast<uint64_t>(difference) : static_cast<uint64_t>(difference);
    const uint64_t milliseconds = magnitude / kTicksPerMs;

    // Classification and acceptance.
    const bool negative = difference < 0 && milliseconds > s.adjust_cutoff;
    const bool slam_size = mode_a ? milliseconds > uint64_t{s.slam_cutoff} * 1000
                                  : magnitude >= uint64_t{s.nudge_cutoff} * kTicksPerSecond;
    const int64_t previous_requested = previous_requested_;
    const int64_t previous_remaining = previous_remaining_;
    bool rejected = false;
    double variation = 0;
    if (negative || slam_size) {
      if (negative && previous_requested >= 0) rejected = true;
      const int64_t base = previous_remaining != 0 ? previous_remaining : previous_requested;
      variation = base == 0 ? 1.0 : static_cast<double>(difference - base) / static_cast<double>(base);
      if (slam_size || (negative && base < 0)) {
        variation = std::fabs(variation);
        if (variation > s.max_accept_variation) rejected = true;
      }
    }
    LogClockDifference(ctx, slam_size, negative, rejected, difference, variation);
    auto no_action = [&] {
      previous_remaining_ = 0;
      previous_requested_ = difference;
    };
    if (milliseconds <= s.adjust_cutoff || rejected) return no_action();

    // The horizon, the ticks and the amount of a nudge.
    uint64_t ticks = 0;
    uint64_t limit = 0;
    int64_t amount = difference;
    int64_t remaining = previous_remaining;
    bool span_limited = false;
    if (mode_a) {
      ticks = uint64_t{s.nudge_cutoff} * kTicksPerSecond / tick;
      limit = ticks * slew_limit;
    } else {
      limit = uint64_t{s.nudge_cutoff} * kTicksPerSecond;
      if (magnitude < limit) {
        const uint64_t fewest = magnitude / slew_limit;
        const uint64_t optimum = fewest * (s.optimum_slew_factor <= 1 ? 2 : s.optimum_slew_factor);
        if (s.nudge_time_span == 0) {
          ticks = optimum > 1200000000ull / tick ? fewest : optimum;  // at most 120 seconds of ticks
        } else {
          const uint64_t span = std::max<uint64_t>(uint64_t{s.nudge_time_span} * kTicksPerSecond / tick, 1);
          uint64_t divisor = 0;
          if (optimum <= span) {
            ticks = optimum;
            remaining = 0;
          } else if (optimum / span < 2) {
            divisor = optimum;
          } else if (fewest <= span) {
            ticks = fewest;
            remaining = 0;
          } else {
            divisor = fewest;
          }
          if (divisor != 0) {
            amount = difference / static_cast<int64_t>(divisor) * static_cast<int64_t>(span);
            remaining = difference - amount;
            ticks = span;
            span_limited = true;
          }
        }
      }
    }
    const uint64_t amount_magnitude =
        amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    if (amount_magnitude >= limit) {
      SlamClock(ctx, difference, !mode_a || milliseconds > uint64_t{s.slam_cutoff} * 1000);
      previous_requested_ = difference;
      return;
    }
    if (ticks == 0) return no_action();  // less than one tick's slew: nothing to spread
    const int64_t per_tick = amount / static_cast<int64_t>(ticks);
    const int64_t slewed_tick = static_cast<int64_t>(tick) + per_tick;
    CheckSetting(ctx, slewed_tick > 0 && slewed_tick <= int64_t{0xFFFFFFFF},
                 u"MaxSlewAmount (1ms) must be less than MinSlewPeriod (1ms)");

    if (span_limited) {
      ErrorItem(ctx, qz::clockupdater::kMsgSpanLimited, S_OK, u"Nudge Time Span limited to registry value.")
          .Param(u"NudgeTimeSpan(1sec)", int64_t{s.nudge_time_span})
          .Param(u"Total Difference(100ns)", difference)
          .Param(u"Difference for this Nudge(100ns)", amount)
          .Param(u"Remaining Difference(100ns)", difference - amount)
          .Log();
    }
    previous_remaining_ = remaining;
    if (!SetSystemTimeAdjustment(static_cast<DWORD>(slewed_tick), FALSE)) {
      ErrorItem(ctx, qz::clockupdater::kMsgAdjustmentFailed, qz::HResultFromLastError(), u"SetSystemTimeAdjustment() failed.")
          .Param(u"SlewAmount", slewed_tick)
          .Param(u"TickSize", int64_t{tick})
          .Param(u"Ticks", ticks)
          .Throw();
    }
    ErrorItem(ctx, qz::clockupdater::kMsgSlewStarted, S_OK, u"SetSystemTimeAdjustment()(1) succeeded.")
        .Param(u"SlewAmount", per_tick)
        .Param(u"TickSize", int64_t{tick})
        .Param(u"Ticks", ticks)
        .Log();
    nudge_end_ = qz::WallTicks() + ticks * static_cast<uint64_t>(slewed_tick);
    action_state_ = qz::clockupdater::kNudging;
    previous_requested_ = difference;
  });
}

void CoQZClockUpdater::SlamClock(const CQZMethodContext& ctx, int64_t difference, bool grand) {
  action_state_ = grand ? qz::clockupdater::kGrandSlam : qz::clockupdater::kSet;
  const DWORD code = grand ? qz::clockupdater::kMsgGrandSlam : qz::clockupdater::kMsgSlam;
  if (grand) {
    qz::ChainIfFailed(ExecuteRegCommands(u"GrandSlamShutdownCommands"), ctx, u"Executing GrandSlamShutdownCommands");
  }
  // The command said what the time was when it was made here; the time spent since then is added.
  const int64_t since_created = static_cast<int64_t>(qz::WallTicks()) - static_cast<int64_t>(create_time_);
  new_time_ = static_cast<uint64_t>(static_cast<int64_t>(new_time_) + since_created);
  const FILETIME target = qz::TicksToFileTime(new_time_);
  SYSTEMTIME calendar{};
  if (!FileTimeToSystemTime(&target, &calendar)) {
    ErrorItem(ctx, qz::clockupdater::kMsgClockCall, E_INVALIDARG, u"Set Time").Param(u"New Time", target).Throw();
  }
  if (!SetSystemTime(&calendar)) ErrorItem(ctx, qz::clockupdater::kMsgClockCall, qz::HResultFromLastError(), u"Set Time").Throw();
  ErrorItem(ctx, code, S_OK, u"Slam the Clock!").Param(u"Total Adjustment(100ns)", difference).Log();
  if (grand) {
    qz::ChainIfFailed(ExecuteRegCommands(u"GrandSlamStartupCommands"), ctx, u"Executing GrandSlamStartupCommands");
  }
}

// ---- ending a nudge -----------------------------------------------------------------------------------------

HRESULT CoQZClockUpdater::WaitNudgeCancel() {
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"WaitNudgeCancel");
  return qz::FunctionFrame(ctx, [&] {
    LARGE_INTEGER due{};
    due.QuadPart = static_cast<LONGLONG>(nudge_end_.load());
    if (!SetWaitableTimer(nudge_timer_, &due, 0, nullptr, nullptr, TRUE)) {
      ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(), u"Setting the nudge cancel timer!").Throw();
    }
    DWORD adjustment = 0, tick = 0;
    BOOL disabled = TRUE;
    if (!GetSystemTimeAdjustment(&adjustment, &tick, &disabled)) {
      ErrorItem(ctx, qz::clockupdater::kMsgClockCall, qz::HResultFromLastError(), u"Error in call to GetSystemTimeAdjustment()").Throw();
    }
    const HANDLE handles[] = {GetStopEvent(), nudge_timer_};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    const HRESULT wait_error = woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1 ? S_OK : qz::HResultFromLastError();
    CancelWaitableTimer(nudge_timer_);  // a stop ends the nudge before its time

    const bool keep_enabled = settings_.control_clock == 1;
    const DWORD value = keep_enabled || settings_.restore_increment == 1 ? tick : 0;
    if (!SetSystemTimeAdjustment(value, keep_enabled ? FALSE : TRUE)) {
      ErrorItem(ctx, qz::clockupdater::kMsgAdjustmentFailed, qz::HResultFromLastError(), u"Resetting system time adjustment").Log();
    }
    ErrorItem(ctx, qz::clockupdater::kMsgControlVariables, S_OK, u"Setting clock control variables.")
        .Param(u"Adjustment", int64_t{value})
        .Param(u"Increment", int64_t{tick})
        .Param(u"Disabled", keep_enabled ? 0 : 1)
        .Log();
    action_state_ = qz::clockupdater::kIdle;
    if (FAILED(wait_error)) ErrorItem(ctx, qz::kMsgWait, wait_error, u"Waiting for nudge cancel timer").Throw();
  });
}

// ---- grand-slam commands ------------------------------------------------------------------------------------

HRESULT CoQZClockUpdater::ExecuteRegCommands(LPCWSTR pwszValueName) {
  CQZMethodContext ctx(CLSID_QZClockUpdater, u"ExecuteRegCommands");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszValueName && *pwszValueName, u"Empty Registry Key Name");
    qz::ComPtr<IQZExecCmd> exec;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZExecCmd, &exec, u"Create QZExecCmd object");
    qz::ComPtr<IQZCommand> command;
    HRESULT hr = exec->QueryInterface(&command);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZCommand from IQZExecCmd").Param(u"IID", IID_IQZCommand).Throw();
    }
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kSettingsKey) != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open ClockUpdate Key").Param(u"RegKey", kSettingsKey).Throw();
    }
    DWORD type = 0;
    std::vector<BYTE> data;
    if (qz::RegReadRaw(key.Get(), pwszValueName, &type, &data) != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Query value size of MultiSZ Key").Param(u"RegKey", pwszValueName).Throw();
    }
    std::vector<std::u16string> lines;
    if (!CommandLines(type, data, &lines)) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Query value of MultiSZ Key").Param(u"RegKey", pwszValueName).Throw();
    }
    for (const std::u16string& line : lines) {
      qz::ChainIfFailed(exec->put_CommandLine(qz::Bstr(line)), exec, ctx, u"Giving command string to QZExecCmd");
      qz::ChainIfFailed(command->Run(), command, ctx, u"Running Command");
      hr = exec->WaitForProcess(kCommandTimeoutMs);
      qz::ChainIfFailed(hr, exec, ctx, u"Waiting for command");
      if (hr == S_FALSE) {
        ErrorItem(ctx, qz::kMsgTimeout, qz::clockupdater::kHrCommandTimeout, u"Timeout waiting for command to complete",
                  qz::kCategoryStatus)
            .Throw();
      }
    }
  });
}
