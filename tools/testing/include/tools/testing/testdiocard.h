// A test double of a digital I/O card device (Halvora.QZSeaIO.1 or Halvora.QZWinRTDIO.1) with eight relay
// outputs and eight sensor inputs and a wiring between them, for the relay and sensor check:
//   - LoopBack(): the plug is on, sensor n reads relay n;
//   - NoPlug(): every sensor reads off;
//   - Shorted(a, b): the plug is on and sensors a and b are joined (each reads relay a or relay b);
//   - Stuck(bit, level): sensor bit always reads level;
//   - FedFrom(sensor, relay): sensor reads another relay than its own (a crossed or bridged line).
// IQZDevice's calls are recorded ("Initialize <key>", "Connect", "DisConnect", "Destroy"); WriteBit and ReadBit
// only count. A bit outside 0 to 7 fails with E_INVALIDARG; FailIo makes every WriteBit and ReadBit fail.
// Header-only.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "halvora/testing/testdevices.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qz::testing {

class TestDIOCard : public qz::ComClass<TestDIOCard, IQZDevice, IQZDIO>, public DeviceLog {
 public:
  // Which relays drive each sensor (a bit mask), or the level a stuck sensor reads.
  struct Wiring {
    std::array<uint8_t, 8> feeds{};
    std::array<std::optional<LONG>, 8> stuck{};

    static Wiring LoopBack() {
      Wiring w;
      for (int n = 0; n < 8; ++n) w.feeds[n] = static_cast<uint8_t>(1u << n);
      return w;
    }
    static Wiring NoPlug() { return Wiring{}; }
    static Wiring Shorted(int a, int b) {
      Wiring w = LoopBack();
      w.feeds[a] = w.feeds[b] = static_cast<uint8_t>((1u << a) | (1u << b));
      return w;
    }
    static Wiring Stuck(int bit, LONG level) {
      Wiring w = LoopBack();
      w.stuck[bit] = level;
      return w;
    }
    static Wiring FedFrom(int sensor, int relay) {
      Wiring w = LoopBack();
      w.feeds[sensor] = static_cast<uint8_t>(1u << relay);
      return w;
    }
  };

  // ---- IQZDevice ---------------------------------------------------------------------------------------------
  HRESULT Initialize(LPWSTR key, IUnknown*) override {
    Record("Initialize " + NarrowText(key));
    return S_OK;
  }
  HRESULT Connect() override {
    Record("Connect");
    return S_OK;
  }
  HRESULT DisConnect() override {
    Record("DisConnect");
    return S_OK;
  }
  HRESULT Destroy() override {
    Record("Destroy");
    return S_OK;
  }

  // ---- IQZDIO --------------------------------------------------------------------------------------------------
  HRESULT SetBit(LONG bit) override { return WriteBit(bit, 1); }
  HRESULT ResetBit(LONG bit) override { return WriteBit(bit, 0); }
  HRESULT WriteBit(LONG bit, LONG state) override {
    std::lock_guard lock(mutex_);
    if (bit < 0 || bit > 7) return E_INVALIDARG;
    if (FAILED(fail_io_)) return fail_io_;
    ++writes_;
    if (state) relays_ = static_cast<uint8_t>(relays_ | (1u << bit));
    else relays_ = static_cast<uint8_t>(relays_ & ~(1u << bit));
    return S_OK;
  }
  HRESULT ReadBit(LONG bit, LONG* state) override {
    if (!state) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (bit < 0 || bit > 7) return E_INVALIDARG;
    if (FAILED(fail_io_)) return fail_io_;
    ++reads_;
    *state = wiring_.stuck[bit] ? *wiring_.stuck[bit] : ((relays_ & wiring_.feeds[bit]) ? 1 : 0);
    return S_OK;
  }
  HRESULT SetPin(LONG) override { return E_NOTIMPL; }
  HRESULT ResetPin(LONG) override { return E_NOTIMPL; }
  HRESULT ReadPin(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT WritePin(LONG, LONG) override { return E_NOTIMPL; }

  // ---- for the test --------------------------------------------------------------------------------------------
  void SetWiring(const Wiring& wiring) {
    std::lock_guard lock(mutex_);
    wiring_ = wiring;
  }
  void FailIo(HRESULT hr) {
    std::lock_guard lock(mutex_);
    fail_io_ = hr;
  }
  uint8_t Relays() const {
    std::lock_guard lock(mutex_);
    return relays_;
  }
  size_t Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  Wiring wiring_ = Wiring::LoopBack();  // guarded by mutex_
  uint8_t relays_ = 0;                  // guarded by mutex_
  HRESULT fail_io_ = S_OK;              // guarded by mutex_
  size_t writes_ = 0, reads_ = 0;       // guarded by mutex_
};

}  // namespace qz::testing
