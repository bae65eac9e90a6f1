// QZMonitorHandshake: numbered probes over the query and completion events (see qzmonitorhandshake.h).
#include "framework/qzmonitorhandshake.h"

#include "base/clock.h"
#include "kernel/event.h"
#include "kernel/wait.h"

#include <algorithm>

QZMonitorHandshake::QZMonitorHandshake()
    : query_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), complete_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

QZMonitorHandshake::~QZMonitorHandshake() {
  if (query_) CloseHandle(query_);
  if (complete_) CloseHandle(complete_);
}

void QZMonitorHandshake::SetAnswer(LONG answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

void QZMonitorHandshake::Complete() {
  {
    std::lock_guard lock(mutex_);
    answered_ = asked_;
  }
  SetEvent(complete_);
}

QZMonitorHandshake::Result QZMonitorHandshake::Ask(DWORD timeout, LONG* answer, DWORD* elapsed) {
  // The time-out counts from here, however often the wait below begins again.
  const uint64_t deadline =
      timeout == INFINITE ? qz::kNoDeadline : qz::MonotonicNanos() + uint64_t{timeout} * 1000000u;
  const DWORD start = GetTickCount();
  uint64_t mine = 0;
  {
    std::lock_guard lock(mutex_);
    mine = ++asked_;
    waiting_.push_back(mine);
  }
  auto give_up = [&] {
    std::lock_guard lock(mutex_);
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), mine));
  };

  SetEvent(query_);
  for (;;) {
    const DWORD r = qz::WaitForSingleObjectUntil(complete_, deadline);
    if (r == WAIT_TIMEOUT) {
      give_up();
      return Result::kTimeout;
    }
    if (r != WAIT_OBJECT_0) {
      const DWORD error = GetLastError();
      give_up();
      SetLastError(error);
      return Result::kWaitFailed;
    }
    bool answered = false;
    LONG value = 0;
    {
      std::lock_guard lock(mutex_);
      if (answered_ >= mine) {
        answered = true;
        value = answer_;
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), mine));
      }
      // The completion may cover other probes too: hand it on to one of them.
      const uint64_t covered = answered_;
      if (std::any_of(waiting_.begin(), waiting_.end(), [&](uint64_t n) { return n != mine && n <= covered; })) {
        SetEvent(complete_);
      }
    }
    if (answered) {
      *answer = value;
      *elapsed = GetTickCount() - start;
      return Result::kAnswered;
    }
    // A late answer to an earlier probe: wait on for one given after this probe asked.
  }
}
