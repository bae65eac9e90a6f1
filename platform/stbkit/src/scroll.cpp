// The hardware scroll of the kit's overlays (stbkit.h, the surface extension): fields of the board, the motion an
// extension record starts, the notification events the kit sets as the scroll reaches their lines, and the
// flicker filter's band.
#include "scroll.h"

#include "base/clock.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "stbkit/flicker.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace qz::stbkit::detail {
namespace {

constexpr uint64_t kNtscFieldNumerator = 1001ull * 1000000000ull;  // ns x 60000 per NTSC field
constexpr uint64_t kNtscFieldDenominator = 60000;
constexpr uint64_t kPalFieldNanos = 20000000;

LONG Mod(int64_t v, LONG length) {
  const int64_t m = v % length;
  return static_cast<LONG>(m < 0 ? m + length : m);
}

// The notifications armed by the overlays' records, kept apart from the boards so the clock can ask for the next
// one without a board's lock. A virtual clock meets each deadline through the listener, on the advancing thread;
// under the real clocks a thread of the kit waits for them.
class Notifications final : public qz::ClockListener {
 public:
  static Notifications& Get() {
    static Notifications* notifications = [] {
      auto* n = new Notifications;  // lives as long as the process: the clock's registry holds it
      qz::AddClockListener(n);
      return n;
    }();
    return *notifications;
  }

  void Arm(const NotificationRequest& request) {
    HANDLE event = nullptr;
    if (request.deadline != NotificationRequest::kNoDeadlineNanos && request.event) {
      if (!DuplicateHandle(GetCurrentProcess(), request.event, GetCurrentProcess(), &event, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        event = nullptr;  // not an event of this process: nothing to set
      }
    }
    std::vector<HANDLE> dropped;
    bool startWaiter = false;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->surface == request.surface) {
          dropped.push_back(it->event);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      if (event) {
        entries_.push_back(Entry{request.surface, request.deadline, event});
        if (qz::RealTimeInForce() && !waiter_started_) startWaiter = waiter_started_ = true;
      }
    }
    for (HANDLE h : dropped) CloseHandle(h);
    if (startWaiter) std::thread([this] { Wait(); }).detach();
    if (event) SetEvent(wake_);
  }

  uint64_t NextDeadline() override {
    std::lock_guard lock(mutex_);
    uint64_t next = qz::kNoDeadline;
    for (const Entry& e : entries_) next = std::min(next, e.deadline);
    return next;
  }
  void TimeReached(uint64_t now) override { Fire(now); }
  void WallClockStepped() override {}
  void SourceChanged() override { SetEvent(wake_); }
  size_t TimedWaiters() override { return 0; }

 private:
  struct Entry {
    uint64_t surface;
    uint64_t deadline;
    HANDLE event;  // the kit's duplicate
  };

  Notifications() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  void Fire(uint64_t now) {
    std::vector<HANDLE> due;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->deadline <= now) {
          due.push_back(it->event);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (HANDLE h : due) {
      SetEvent(h);
      CloseHandle(h);
    }
  }

  // Under the real clocks: sleeps until the next deadline or a new one. Under a virtual clock the listener
  // meets the deadlines and this thread only waits to be woken.
  void Wait() {
    for (;;) {
      if (!qz::RealTimeInForce()) {
        WaitForSingleObject(wake_, INFINITE);
        continue;
      }
      const uint64_t next = NextDeadline();
      const uint64_t now = qz::MonotonicNanos();
      if (next <= now) {
        Fire(now);
        continue;
      }
      qz::WaitForSingleObjectUntil(wake_, next);
    }
  }

  const HANDLE wake_;  // auto-reset: a new deadline or another time source
  std::mutex mutex_;
  std::vector<Entry> entries_;   // guarded by mutex_; one at most per surface
  bool waiter_started_ = false;  // guarded by mutex_
};

}  // namespace

// ---- fields ---------------------------------------------------------------------------------------------------
uint64_t BoardState::FieldLocked(uint64_t now) const {
  if (initialized) return VerticalsLocked(now);
  return static_cast<uint64_t>(static_cast<unsigned __int128>(now) * kNtscFieldDenominator / kNtscFieldNumerator);
}

uint64_t BoardState::FieldStartLocked(uint64_t field) const {
  const unsigned __int128 f = field;
  if (initialized && pal) return initNanos + static_cast<uint64_t>(f * kPalFieldNanos);
  const uint64_t since =
      static_cast<uint64_t>((f * kNtscFieldNumerator + kNtscFieldDenominator - 1) / kNtscFieldDenominator);
  return initialized ? initNanos + since : since;
}

// ---- motion ----------------------------------------------------------------------------------------------------
int64_t ScrollMotion::Travelled(uint64_t field) const {
  if (!Moving() || field <= startField) return 0;
  const unsigned __int128 moves = (field - startField) / static_cast<uint64_t>(interval);
  const unsigned __int128 lines = moves * static_cast<uint64_t>(step);
  if (endDistance >= 0 && lines >= static_cast<uint64_t>(endDistance)) return endDistance;
  // Without a halt only the line modulo the length matters; keep the count in range.
  return static_cast<int64_t>(endDistance >= 0 ? lines : lines % static_cast<uint64_t>(length));
}

LONG ScrollMotion::LineAt(uint64_t field) const {
  if (axis == 0 || length <= 0) return 0;
  return Mod(startLine + Travelled(field), length);
}

bool ScrollMotion::HaltedAt(uint64_t field) const {
  return Moving() && endDistance >= 0 && Travelled(field) >= endDistance;
}

uint64_t ScrollMotion::NotifyField() const {
  if (!Moving() || notifyDistance < 0) return UINT64_MAX;
  // A moving scroll that starts on its notification line is there at the next field (at most one event a field
  // while, for example, it waits at the end of its data).
  if (notifyDistance == 0) return startField + 1;
  if (endDistance >= 0 && notifyDistance > endDistance) return UINT64_MAX;
  const uint64_t moves = static_cast<uint64_t>((notifyDistance + step - 1) / step);
  return startField + moves * static_cast<uint64_t>(interval);
}

LONG SurfaceState::ShownLineLocked(uint64_t now) const {
  if (frozenLine) return *frozenLine;
  return motion.LineAt(board->FieldLocked(now) | 1);  // the frame's second field
}

HRESULT TakeScrollRecord(SurfaceState& s, const SurfaceExtDesc& record, uint64_t now, NotificationRequest* request) {
  const DWORD axis = record.dwFlags & 3;
  const bool stepped = (record.dwFlags & 8) != 0;
  if (axis == 3 || (stepped && axis == 0)) return DDERR_INVALIDPARAMS;
  *request = NotificationRequest{};
  request->surface = s.id;
  const uint64_t field = s.board->FieldLocked(now);
  ScrollMotion next;
  next.generation = s.motion.generation + 1;
  if (axis != 0) {
    next.axis = axis;
    next.length = static_cast<LONG>(axis == 1 ? s.height : s.width);
    next.startField = field;
    if (!stepped) {
      // The axis alone: the view stands, where it is when the axis stays.
      next.startLine = s.motion.axis == axis ? s.motion.LineAt(field) : Mod(record.lCurrentLine, next.length);
    } else {
      next.startLine = Mod(record.lCurrentLine, next.length);
      next.step = record.lScrollStep;
      next.interval = record.lScrollInterval;
      if (record.lEndLine >= 0 && record.lEndLine < next.length) {
        next.endDistance = Mod(int64_t{record.lEndLine} - next.startLine, next.length);
      }
      if (record.hNotifyEvent && record.lNotifyLine >= 0 && record.lNotifyLine < next.length) {
        next.notifyDistance = Mod(int64_t{record.lNotifyLine} - next.startLine, next.length);
      }
      // A record that goes on with the motion under way at the same speed, from a line the scroll has reached
      // within its last move (the line the caller was woken at, which the move may have passed), keeps the
      // scroll where it is and its moves on the same fields, so the steps stay even across records.
      const ScrollMotion& was = s.motion;
      if (next.Moving() && was.Moving() && was.axis == axis && was.length == next.length &&
          was.step == next.step && was.interval == next.interval && field >= was.startField) {
        LONG now = was.LineAt(field);
        int64_t travelled = was.Travelled(field);
        int64_t ahead = Mod(int64_t{now} - next.startLine, next.length);
        // The end line cut the move that reached it short. A record going on from there before the next move is
        // due takes that move whole, as if the end line had been beyond it, when its own end lies no nearer: a
        // caller that answers the halt at once keeps the scroll's pace.
        if (was.HaltedAt(field) && was.endDistance > 0) {
          const int64_t moves = (was.endDistance + was.step - 1) / was.step;  // the move that reached the end
          const int64_t whole = moves * was.step;
          const uint64_t due = was.startField + static_cast<uint64_t>(moves + 1) * static_cast<uint64_t>(was.interval);
          const LONG through = Mod(int64_t{was.startLine} + whole, next.length);
          const int64_t beyond = Mod(int64_t{through} - next.startLine, next.length);
          if (whole > was.endDistance && field < due && beyond < next.step &&
              (next.endDistance < 0 || next.endDistance >= beyond)) {
            now = through;
            travelled = whole;
            ahead = beyond;
          }
        }
        if (ahead < next.step && ahead <= travelled) {
          const uint64_t moves = (field - was.startField) / static_cast<uint64_t>(was.interval);
          next.startField = was.startField + moves * static_cast<uint64_t>(was.interval);
          next.startLine = now;
          if (next.endDistance >= 0) next.endDistance = std::max<int64_t>(0, next.endDistance - ahead);
          if (next.notifyDistance >= 0) next.notifyDistance = std::max<int64_t>(0, next.notifyDistance - ahead);
        }
      }
      uint64_t notifyField = next.NotifyField();
      if (notifyField != UINT64_MAX) {
        notifyField = std::max(notifyField, field + 1);  // never a field gone by: at most one event a field
        request->deadline = s.board->FieldStartLocked(notifyField);
        request->event = record.hNotifyEvent;
      }
    }
  }
  s.motion = next;
  return S_OK;
}

void ReportScrollRecord(const SurfaceState& s, uint64_t now, SurfaceExtDesc* out) {
  *out = s.ext;
  if (s.motion.axis == 0) return;
  const uint64_t field = s.board->FieldLocked(now);
  out->lCurrentLine = s.motion.LineAt(field);
  if (!s.motion.Moving() || s.motion.HaltedAt(field)) out->lScrollInterval = 0;
}

void ArmNotification(const NotificationRequest& request) { Notifications::Get().Arm(request); }
void PrepareNotifications() { (void)Notifications::Get(); }

// ---- the flicker filter --------------------------------------------------------------------------------------
void FilterBand(SurfaceState& s, LONG left, LONG top, LONG width, LONG height) {
  std::lock_guard lock(s.mutex);
  ++s.writes;
  std::vector<DWORD>& pixels = s.buffers[0];
  const size_t stride = s.width;
  const auto row = [&](LONG y) { return pixels.data() + static_cast<size_t>(y) * stride + left; };
  const size_t n = static_cast<size_t>(width);
  std::vector<DWORD> above(row(top > 0 ? top - 1 : top), row(top > 0 ? top - 1 : top) + n);
  std::vector<DWORD> centre(n);
  for (LONG y = top; y < top + height; ++y) {
    DWORD* out = row(y);
    std::copy(out, out + n, centre.begin());
    const DWORD* below = y + 1 < static_cast<LONG>(s.height) ? row(y + 1) : centre.data();
    for (size_t x = 0; x < n; ++x) out[x] = FlickerKernel(above[x], centre[x], below[x]);
    above.swap(centre);
  }
}

}  // namespace qz::stbkit::detail
