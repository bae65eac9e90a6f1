// Test doubles of the card devices that the device actors drive through their device-source handles, and of
// the act's side of an autonomous actor. Each records its calls in order, one line per call, in its own
// recorder and, when the test shares one (SetSharedLog), in that one too, so that a test can read the device
// calls and the stage manager's handle calls as one sequence. The contract each double keeps is checked
// in testing/tests/devicecontracts_test.cpp, which the real devices will run as well.
//
//   - TestMpegDecoder (IQZMpegDecoder2, IConnectionPointContainer for IQZEventMPEGFrameNotification): keeps the
//     values of the last Load ("Load <path> <mode> <start mode> <first> <second> <frames...>"), refuses a path
//     the test marked missing (ERROR_FILE_NOT_FOUND as HRESULT) or fails Load or Play with the HRESULT given,
//     and calls its sinks' NotifyFrame when the test says (FireFrame).
//   - TestInsertionDevice (IQZLocalInsertionDevice2): Start and Stop set and reset the start pin; the external
//     enable and on-air inputs are what the test sets.
//   - TestTriggerDevice (IQZInteractiveTrigger): keeps the bytes of every SendTrigger; E_INVALIDARG for a null
//     pointer or a length outside 1 to 256; while not connected it notes "Failing to send trigger" and
//     succeeds, as the real device does after its enquiry.
//   - TestActorNotification (IQZAutonomousActorNotification): PreEventNotify answers abort when bit 0 of the
//     status is clear, else the test's answer (proceed at first), and can hold its caller until the test opens
//     the gate; PostEventNotify answers proceed when bit 0 is set, else abort (the act abandons itself).
//   - TestDeviceChain (IQZDeviceSource): a device and its upstream devices; GetSource asks the device, then each
//     upstream one in turn, and answers S_FALSE with null when none has the interface.
// TestMpegDecoder's constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "testing/doublereturns.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qz::testing {

inline std::string NarrowText(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// The recording every device double shares.
class DeviceLog {
 public:
  void SetSharedLog(CallRecorder* shared) { shared_ = shared; }
  CallRecorder& Calls() { return calls_; }

 protected:
  void Record(const std::string& line) {
    calls_.Add(line);
    if (CallRecorder* shared = shared_.load()) shared->Add(line);
  }

 private:
  CallRecorder calls_;
  std::atomic<CallRecorder*> shared_{nullptr};
};

class TestMpegDecoder : public qz::ComClass<TestMpegDecoder, IQZMpegDecoder2, IConnectionPointContainer>,
                        public DeviceLog {
 public:
  TestMpegDecoder();
  ~TestMpegDecoder() override;

  struct LoadValues {
    std::u16string path;
    LONG mode = 0, start_mode = 0, first = 0, second = 0;
    std::vector<LONG> frames;
  };

  HRESULT Stop() override { return Note("Stop", S_OK); }
  HRESULT Mute(LONG) override { return Note("Mute", S_OK); }
  HRESULT Pause() override { return Note("Pause", S_OK); }
  HRESULT Resume() override { return Note("Resume", S_OK); }
  HRESULT Load(LPCWSTR path, LONG mode, LONG startMode, LONG first, LONG second, LONG* frames, LONG count) override {
    if (!path) return E_POINTER;
    LoadValues v{path, mode, startMode, first, second, {}};
    for (LONG i = 0; frames && i < count && i < 63; ++i) v.frames.push_back(frames[i]);
    std::string line = "Load " + NarrowText(path) + " " + std::to_string(mode) + " " + std::to_string(startMode) +
                       " " + std::to_string(first) + " " + std::to_string(second);
    for (LONG f : v.frames) line += " " + std::to_string(f);
    HRESULT hr = S_OK;
    {
      std::lock_guard lock(mutex_);
      loads_.push_back(v);
      if (missing_.count(v.path)) hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      else hr = fail_load_;
    }
    if (FAILED(hr)) SetDescription(hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? u"File not found" : u"Decoder error");
    return Note(line, hr);
  }
  HRESULT Play() override {
    HRESULT hr;
    {
      std::lock_guard lock(mutex_);
      hr = fail_play_;
    }
    if (FAILED(hr)) SetDescription(u"Decoder error");
    return Note("Play", hr);
  }
  HRESULT LoopMode(LONG) override { return Note("LoopMode", S_OK); }
  HRESULT NotifyStop(FILETIME) override { return Note("NotifyStop", S_OK); }

  // ---- for the test ------------------------------------------------------------------------------------------
  void SetMissing(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    missing_.insert(path);
  }
  void FailLoad(HRESULT hr) {
    std::lock_guard lock(mutex_);
    fail_load_ = hr;
  }
  void FailPlay(HRESULT hr) {
    std::lock_guard lock(mutex_);
    fail_play_ = hr;
  }
  std::vector<LoadValues> Loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  // Calls every advised sink's NotifyFrame with the frame number.
  void FireFrame(LONG frame) {
    for (auto& c : frames_.Connections()) c.sink->NotifyFrame(&frame);
  }
  size_t SinkCount() const { return frames_.Connections().size(); }

  QZ_CONNECTION_POINT_MAP(&frames_)

 private:
  HRESULT Note(const std::string& line, HRESULT hr) {
    Record(line);
    return hr;
  }

  qz::ConnectionPoint<IQZEventMPEGFrameNotification> frames_{this};
  mutable std::mutex mutex_;
  std::vector<LoadValues> loads_;     // guarded by mutex_
  std::set<std::u16string> missing_;  // guarded by mutex_
  HRESULT fail_load_ = S_OK;          // guarded by mutex_
  HRESULT fail_play_ = S_OK;          // guarded by mutex_
};

class TestInsertionDevice : public qz::ComClass<TestInsertionDevice, IQZLocalInsertionDevice2>, public DeviceLog {
 public:
  HRESULT Start() override {
    pin_ = true;
    Record("Start");
    return fail_start_.load();
  }
  HRESULT Stop() override {
    pin_ = false;
    Record("Stop");
    return S_OK;
  }
  HRESULT get_ExternalEnable(LONG* plEnable) override {
    if (!plEnable) return E_POINTER;
    *plEnable = enable_ ? 1 : 0;
    return S_OK;
  }
  HRESULT get_OnAir(LONG* plOnAir) override {
    if (!plOnAir) return E_POINTER;
    *plOnAir = on_air_ ? 1 : 0;
    on_air_reads_++;
    return S_OK;
  }

  void SetExternalEnable(bool on) { enable_ = on; }
  void SetOnAir(bool on) { on_air_ = on; }
  void FailStart(HRESULT hr) { fail_start_ = hr; }
  bool StartPin() const { return pin_; }
  // How often the on-air input was read.
  int OnAirReads() const { return on_air_reads_; }

 private:
  std::atomic<bool> pin_{false};
  std::atomic<bool> enable_{true};
  std::atomic<bool> on_air_{false};
  std::atomic<HRESULT> fail_start_{S_OK};
  std::atomic<int> on_air_reads_{0};
};

class TestTriggerDevice : public qz::ComClass<TestTriggerDevice, IQZInteractiveTrigger>, public DeviceLog {
 public:
  HRESULT Initialize(LPWSTR, IUnknown*) override { return S_OK; }
  HRESULT Start(LPWSTR, LONG, LONG) override { return S_OK; }
  HRESULT Connect() override {
    connected_ = true;
    return S_OK;
  }
  HRESULT DisConnect() override {
    connected_ = false;
    return S_OK;
  }
  HRESULT Stop() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT SendTrigger(BYTE* pbyTrigger, LONG iLength) override {
    if (!pbyTrigger || iLength < 1 || iLength > 256) {
      Record("SendTrigger refused " + std::to_string(iLength));
      return E_INVALIDARG;
    }
    std::string bytes(reinterpret_cast<const char*>(pbyTrigger), static_cast<size_t>(iLength));
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(bytes);
    }
    Record(connected_ ? "SendTrigger " + bytes : "Failing to send trigger");
    return S_OK;
  }
  HRESULT SendPeriodicTrigger(BYTE* pbyTrigger, LONG iLength, LONG, LONG) override {
    return SendTrigger(pbyTrigger, iLength);
  }

  std::vector<std::string> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::atomic<bool> connected_{true};
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;  // guarded by mutex_
};

class TestActorNotification : public qz::ComClass<TestActorNotification, IQZAutonomousActorNotification>,
                              public DeviceLog {
 public:
  HRESULT PreEventNotify(FILETIME, tagQZAANEvent, DWORD dwStatusIn, tagQZAANAction* peActionOut) override {
    if (!peActionOut) return E_POINTER;
    *peActionOut = AANA_Abort_e;
    Record("PreEventNotify " + std::to_string(dwStatusIn));
    if (!(dwStatusIn & 1)) return S_OK;
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return gate_open_; });
    *peActionOut = answer_;
    return S_OK;
  }
  HRESULT PostEventNotify(FILETIME, tagQZAANEvent, DWORD dwStatusIn, tagQZAANAction* peActionOut) override {
    if (!peActionOut) return E_POINTER;
    *peActionOut = (dwStatusIn & 1) ? AANA_Proceed_e : AANA_Abort_e;
    Record("PostEventNotify " + std::to_string(dwStatusIn));
    return S_OK;
  }
  HRESULT OnStageWaitNotify() override {
    Record("OnStageWaitNotify");
    return S_OK;
  }

  // The answer to a pre-notification of normal status.
  void SetAnswer(tagQZAANAction answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  // A closed gate holds PreEventNotify (after it was recorded) until the gate opens.
  void SetGate(bool open) {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = open;
    }
    gate_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = true;                  // guarded by mutex_
  tagQZAANAction answer_ = AANA_Proceed_e;  // guarded by mutex_
};

class TestDeviceChain : public qz::ComClass<TestDeviceChain, IQZDeviceSource> {
 public:
  explicit TestDeviceChain(std::vector<IUnknown*> devices) {
    for (IUnknown* d : devices) devices_.emplace_back(d);
  }
  HRESULT GetSource(REFIID riid, void** ppInterface) override { return Walk(0, riid, ppInterface); }
  HRESULT GetSourceExcludeSelf(REFIID riid, void** ppInterface) override { return Walk(1, riid, ppInterface); }

 private:
  HRESULT Walk(size_t from, REFIID riid, void** ppInterface) {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    for (size_t i = from; i < devices_.size(); ++i)
      if (SUCCEEDED(devices_[i]->QueryInterface(riid, ppInterface))) return S_OK;
    return S_FALSE;
  }
  std::vector<qz::ComPtr<IUnknown>> devices_;
};

}  // namespace qz::testing

namespace qz::testing {

// A device up a video window's chain that gives it a place in the card's z-order ("SetZOrder 0").
class TestZOrderDevice : public qz::ComClass<TestZOrderDevice, IQZZOrder>, public DeviceLog {
 public:
  HRESULT GetZOrder(LONG* p) override { return p ? (*p = z_, S_OK) : E_POINTER; }
  HRESULT SetZOrder(LONG z) override {
    z_ = z;
    Record("SetZOrder " + std::to_string(z));
    return S_OK;
  }
  HRESULT GetCollection(REFIID, void** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetCollection(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetBlend(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT SetBlend(LONG) override { return S_OK; }

 private:
  std::atomic<LONG> z_{0};
};

}  // namespace qz::testing
