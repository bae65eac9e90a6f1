// The record of a take whose start and end a step of the site's clock forward passed before it was played: the
// screenplay reader writes it for a row it reads after the step, the green room for an act it held.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <cstdint>

namespace qz::halvora {

// Logs "Take stepped over by a clock step; not played." (kMsgTakeSteppedOver) with the take's track, act and
// play time (FILETIME ticks), its duration in milliseconds and the step in 100-ns ticks.
inline void LogTakeSteppedOver(const CQZMethodContext& ctx, LONG track, LONG act, uint64_t play, int64_t ms,
                               int64_t step) {
  qz::ErrorItem(ctx, kMsgTakeSteppedOver, S_OK, u"Take stepped over by a clock step; not played.",
                qz::kCategoryStatus)
      .Param(u"Track", track)
      .Param(u"ActID", act)
      .Param(u"PlayTime", CQZDateTime::FromTicks(play))
      .Param(u"Duration(ms)", static_cast<LONG>(std::clamp<int64_t>(ms, 0, 0x7FFFFFFF)))
      .Param(u"Step(sec)", static_cast<LONG>(std::clamp<int64_t>(step / 10000000, 0, 0x7FFFFFFF)))
      .Log();
}

}  // namespace qz::halvora
