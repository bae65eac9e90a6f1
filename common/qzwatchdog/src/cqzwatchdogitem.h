// CQZWatchDogItem: one registration of the watchdog, and QZWatchDogRequest, one queued tickle or
// unregistration. Items are made by the caller's thread, handed to the watchdog's thread through the register
// queue and owned by the watchdog from then on; destroying an item releases its callback or command.
#pragma once

#include "idl/qzcommon.h"
#include "idl/transvyn.h"

#include <cstdint>
#include <string>

struct CQZWatchDogItem {
  static constexpr int32_t kExternal = 0;  // registered through IQZWatchDog (every item is)
  static constexpr int32_t kInternal = 1;

  std::u16string name;  // compared whole and case-sensitively
  std::u16string last_step = u"Initial registration";
  int32_t kind = kExternal;
  int32_t interval_ms = 0;  // at least 1
  // When the item times out, on the monotonic clock (nanoseconds): stepping the wall clock (as the clock
  // commands do) never moves a pending timeout.
  uint64_t deadline = 0;
  qz::ComPtr<IQZWatchDogEvent> callback;  // at most one of callback and command is set
  qz::ComPtr<IQZCommand> command;
};

// A tickle (name and the step reached) or an unregistration (name, empty step).
struct QZWatchDogRequest {
  std::u16string name;
  std::u16string step;
};
