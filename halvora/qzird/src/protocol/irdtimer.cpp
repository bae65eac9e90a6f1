// Arming the receiver's timers; see irdtimer.h.
#include "irdtimer.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "framework/qzerrors.h"
#include "kernel/waitabletimer.h"

namespace qz::ird {
namespace {
constexpr DWORD kMsgCancelTimer = 0xC0001083;

}  // namespace

void ArmTimer(const CQZMethodContext& ctx, HANDLE timer, LONG milliseconds, bool periodic, bool cancel) {
  LARGE_INTEGER due{};
  // Ticks are 100 ns, so 5000 ms adds 50,000,000. A positive due time is absolute to
  // SetWaitableTimer, a negative one relative. Negative milliseconds count as 0, due at once;
  // widening before the multiplication keeps long delays from overflowing 32 bits.
  due.QuadPart = static_cast<LONGLONG>(qz::WallTicks() + static_cast<uint64_t>(milliseconds < 0 ? 0 : milliseconds) * 10000);
  if (cancel && !CancelWaitableTimer(timer))
    qz::ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Cancelling existing timer").Throw();
  // A period of 0 signals once; otherwise the first delay is also the period.
  if (!SetWaitableTimer(timer, &due, periodic ? milliseconds : 0, nullptr, nullptr, FALSE)) {
    qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(),
                  periodic ? u"Setting periodic timer" : u"Setting non-periodic timer")
        .Throw();
  }
}

}  // namespace qz::ird
