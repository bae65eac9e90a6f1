// Arming the receiver's waitable timers: due at the current UTC time plus the milliseconds (an absolute time on
// the platform's clock), once or with that period.
#pragma once

#include "base/types.h"
#include "framework/qzmethodcontext.h"
#include "kernel/handle.h"

namespace qz::ird {

// The device's SetTimer: optionally cancels first; raises "Cancelling existing timer" (0xC0001083) or
// "Setting periodic timer"/"Setting non-periodic timer" (0xC0001048) with the Win32 error.
void ArmTimer(const CQZMethodContext& ctx, HANDLE timer, LONG milliseconds, bool periodic, bool cancel);

}  // namespace qz::ird
