// QZTriggerPortSink: what the trigger device advises to its serial port. It passes each event on to the device
// while the device lives; the device lets go of it (Detach) before its own members go, and a call in flight
// finishes first. The port so never holds a reference to the device, which keeps the two out of a cycle.
#pragma once

#include "com/object.h"
#include "idl/halvora/serialport.h"

#include <mutex>

class QZTriggerPortSink : public qz::ComClass<QZTriggerPortSink, IQZSerialPortEvent> {
 public:
  explicit QZTriggerPortSink(IQZSerialPortEvent* owner) : owner_(owner) {}
  void Detach() {
    std::lock_guard lock(owner_lock_);
    owner_ = nullptr;
  }
  HRESULT CharEvent(USHORT port) override { return Pass([&](IQZSerialPortEvent* o) { return o->CharEvent(port); }); }
  HRESULT SpecificCharEvent(USHORT port) override {
    return Pass([&](IQZSerialPortEvent* o) { return o->SpecificCharEvent(port); });
  }
  HRESULT TransmitQueueEmptyEvent(USHORT) override { return S_OK; }
  HRESULT CTSStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT DSRStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT RLSDStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT BreakEvent(USHORT port) override { return Pass([&](IQZSerialPortEvent* o) { return o->BreakEvent(port); }); }
  HRESULT LineStatusErrorEvent(USHORT) override { return S_OK; }
  HRESULT RingEvent(USHORT) override { return S_OK; }
  HRESULT ErrorEvent(USHORT port, LONG error) override {
    return Pass([&](IQZSerialPortEvent* o) { return o->ErrorEvent(port, error); });
  }

 private:
  template <class Call>
  HRESULT Pass(Call&& call) {
    std::lock_guard lock(owner_lock_);
    return owner_ ? call(owner_) : S_OK;
  }
  std::mutex owner_lock_;
  IQZSerialPortEvent* owner_;  // owner_lock_; null once the device is going (no reference: the device owns this)
};
