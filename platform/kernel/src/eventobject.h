// Events. EventBase is what the event calls see; EventObject is the unnamed event of this process (a named
// event is a NamedEventObject, namedeventobject.h).
#pragma once

#include "kernelobject.h"

namespace qz::kernel {

class EventBase : public KernelObject {
 public:
  using KernelObject::KernelObject;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  virtual void Pulse() = 0;
};

class EventObject final : public EventBase {
 public:
  EventObject(bool manual_reset, bool initial_state)
      : EventBase(ObjectType::kEvent), manual_reset_(manual_reset), signalled_(initial_state) {}

  bool Ready(const ThreadState&, const WaitBlock&) override { return signalled_; }
  Take TryTake(ThreadState&, WaitBlock&) override;
  // Each takes the dispatcher lock.
  void Set() override;
  void Reset() override;
  void Pulse() override;

 private:
  const bool manual_reset_;
  bool signalled_;  // dispatcher lock
};

}  // namespace qz::kernel
