// The serial port device: a 64-byte round trip through the device (SendData, the peer echoes it, CharEvent,
// GetData) beside its peer, the same round trip written directly on the pseudo-terminal (write, the peer
// echoes, read).
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "com/taskmem.h"
#include "idl/halvora/serialport.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "serial/serial.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both benchmarks send messages of this size, so their times compare directly; the device
// benchmark also counts its expected echo in multiples of it.
constexpr size_t kMessage = 64;

// A pseudo-terminal pair whose master echoes every byte back on a thread of its own.
class EchoLine {
 public:
  EchoLine() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    termios t{};
    tcgetattr(slave_, &t);
    // Raw mode keeps the 64 bytes intact and moving. In the default mode the terminal would hold
    // input until a newline, and would echo the master's bytes back to it, which the echo thread
    // would then send round again.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    path_ = name;
    echo_ = std::thread([this] {
      uint8_t buf[4096];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        // The 50 ms time-out lets the thread notice stop_, which it reads only when poll reports
        // nothing to read. Bytes already waiting are therefore echoed before the thread ends.
        if (poll(&p, 1, 50) <= 0) {
          if (stop_) return;
          continue;
        }
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        ssize_t done = 0;
        // A write may take only part of the data: if 40 of 64 bytes go out, done becomes 40 and
        // the next pass sends the remaining 24.
        while (done < n) {
          const ssize_t w = write(master_, buf + done, static_cast<size_t>(n - done));
          if (w <= 0) return;
          done += w;
        }
      }
    });
  }
  ~EchoLine() {
    // The thread must be joined before the descriptors close, since it polls and reads master_
    // until it returns. On a quiet line the join takes up to about 50 ms.
    stop_ = true;
    echo_.join();
    close(master_);
    close(slave_);
  }
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread echo_;
};

// Collects the bytes CharEvent hands over and wakes the benchmark when a whole message is back.
class Collector : public qz::ComClass<Collector, IQZSerialPortEvent> {
 public:
  // A borrowed pointer with no reference held. CharEvent uses it unchecked, so it must be set
  // before Advise and stay valid until Unadvise.
  IQZSerialPort* port = nullptr;
  HRESULT CharEvent(USHORT) override {
    BYTE* data = nullptr;
    LONG length = 0;
    if (port->GetData(&data, &length) == S_OK) {
      CoTaskMemFree(data);
      std::lock_guard lock(mutex_);
      // An event may bring only part of a message, so lengths are summed over the whole run and
      // never reset. The bytes themselves are not compared.
      got_ += static_cast<size_t>(length);
      cv_.notify_one();
    }
    return S_OK;
  }
  HRESULT SpecificCharEvent(USHORT) override { return S_OK; }
  HRESULT TransmitQueueEmptyEvent(USHORT) override { return S_OK; }
  HRESULT CTSStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT DSRStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT RLSDStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT BreakEvent(USHORT) override { return S_OK; }
  HRESULT LineStatusErrorEvent(USHORT) override { return S_OK; }
  HRESULT RingEvent(USHORT) override { return S_OK; }
  HRESULT ErrorEvent(USHORT, LONG) override { return S_OK; }

  // Waits until `total` bytes have come back in all; false after 10 s.
  bool WaitFor(size_t total) {
    std::unique_lock lock(mutex_);
    // The predicate is tested under the mutex before sleeping, so an echo that arrives before this
    // call is not missed.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_ >= total; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t got_ = 0;  // mutex_
};

void BM_SerialRoundTrip64(benchmark::State& state) {
  // Declared first and so destroyed last: the echo thread and the terminal outlive the port and
  // the sink.
  EchoLine line;
  {
    qz::ScopedRegKey key;
    // The key path must agree with the calls below: Initialize gets the part up to Bench, and Open
    // gets the last part, Line.
    key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Bench\\Serial Port\\Line", KEY_ALL_ACCESS);
    qz::RegWriteString(key.Get(), u"Device Name", std::u16string(line.path().begin(), line.path().end()));
    qz::RegWriteDword(key.Get(), u"Baud", 115200);
    qz::RegWriteDword(key.Get(), u"Com Port", 1);
    qz::RegWriteDword(key.Get(), u"Stop Bits", 0);
    qz::RegWriteDword(key.Get(), u"Data Bits", 8);
    qz::RegWriteString(key.Get(), u"Parity", u"N");
    qz::RegWriteString(key.Get(), u"Flow Control", u"NONE");
  }
  qz::ComPtr<IQZSerialPort2> port;
  qz::ComPtr<Collector> sink;
  if (FAILED(qz::CreateInstance(CLSID_QZSerialPort, &port, CLSCTX_INPROC_SERVER)) ||
      FAILED(Collector::CreateObject(&sink))) {
    state.SkipWithError("no serial port class");
    return;
  }
  sink->port = port.Get();
  qz::ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  port.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZSerialPortEvent, &point);
  point->Advise(sink->GetUnknown(), &cookie);
  port->Initialize(const_cast<LPWSTR>(u"SOFTWARE\\Ventry Networks\\Bench"), nullptr);
  if (FAILED(port->Open(qz::Bstr(u"Line").Get()))) {
    state.SkipWithError("the port does not open");
    return;
  }
  std::vector<BYTE> message(kMessage, 0x5A);
  size_t total = 0;
  for (auto _ : state) {
    // SendData itself waits a moment for the previous transmission to end before it answers E_PENDING.
    LONG length = kMessage;
    HRESULT hr = E_PENDING;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((hr = port->SendData(message.data(), &length)) == E_PENDING &&
           std::chrono::steady_clock::now() < deadline) {
      // The length is passed by address, so each retry starts again from 64, whatever the last
      // call left there.
      length = kMessage;
    }
    // E_PENDING is itself a failure code, so this catches both a port still busy after 5 s and any
    // other error.
    if (FAILED(hr)) {
      state.SkipWithError("the port stays busy");
      break;
    }
    // The target is cumulative, like the sink's count: the third round trip waits for 192 bytes.
    total += kMessage;
    if (!sink->WaitFor(total)) {
      state.SkipWithError("the echo did not come back");
      break;
    }
  }
  // The loop leaves by break on errors, so this clean-up still runs. The sink's pointer is cleared
  // last, once the sink is disconnected.
  port->Close();
  point->Unadvise(cookie);
  sink->port = nullptr;
}
// Much of the round trip passes on other threads while this one waits, so wall-clock time is the
// measure, not this thread's processor time.
BENCHMARK(BM_SerialRoundTrip64)->UseRealTime();

void BM_SerialRoundTrip64_Peer(benchmark::State& state) {
  EchoLine line;
  const int fd = line.slave();
  uint8_t message[kMessage], back[kMessage];
  std::memset(message, 0x5A, sizeof message);
  for (auto _ : state) {
    if (write(fd, message, sizeof message) != static_cast<ssize_t>(sizeof message)) std::abort();
    size_t got = 0;
    // In raw mode a read can return as soon as one byte is there, so the echo may arrive in
    // pieces, such as 40 bytes and then 24.
    while (got < sizeof back) {
      const ssize_t n = read(fd, back + got, sizeof back - got);
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
    }
  }
}
BENCHMARK(BM_SerialRoundTrip64_Peer)->UseRealTime();

}  // namespace

// The line's registry settings go to the scratch store, because QZ_REGISTRY is set before the
// benchmarks run.
QZ_BENCHMARK_MAIN_IN_SCRATCH("qzserialbench")
