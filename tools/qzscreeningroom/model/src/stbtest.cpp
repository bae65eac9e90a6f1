// The STB card MPEG playback test's logic (see qzscreeningroom/stbtest.h).
#include "qzscreeningroom/stbtest.h"

#include "raised.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/connpoint.h"
#include "com/guid.h"
#include "com/object.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace qz::screeningroom {
namespace {

// Plays an MPEG file on the STB card, with the work split between the dialog's calls and a worker
// thread. Open reads the default file name, sets up the card and starts the worker, so it comes
// before Run. Run prepares the picture and sets the play event, Stop sets the stop event, and the
// worker makes the decoder calls that follow. Close ends and joins the worker, then grades the
// test from the last command's outcome. File name, loop choice, controls and playing flag are
// shared between the threads under mutex_.
constexpr const char* kStbTestClass = "CDialogSTBTest";
constexpr int kModeBusy = 0, kModePlaying = 1, kModeStopping = 2, kModeStopped = 3;

}  // namespace

// The runner's own frame-notification sink: sets the frame event until the runner detaches it.
class CSTBTestRunner::FrameSink : public qz::ComClass<FrameSink, IQZEventMPEGFrameNotification> {
 public:
  // The sink only borrows the event. The runner closes it, and calls Detach first.
  explicit FrameSink(HANDLE event) : event_(event) {}
  HRESULT NotifyFrame(LONG* frame) override {
    if (!frame) return E_POINTER;
    // The lock is held across SetEvent, so Detach cannot return while a notification is still
    // using the handle.
    std::lock_guard lock(mutex_);
    if (event_) SetEvent(event_);
    return S_OK;
  }
  // The decoder may keep its reference to the sink longer than the runner lives. After Detach a
  // late NotifyFrame still returns S_OK but touches no handle.
  void Detach() {
    std::lock_guard lock(mutex_);
    event_ = nullptr;
  }

 private:
  std::mutex mutex_;
  HANDLE event_;  // guarded by mutex_; not owned
};

CSTBTestRunner::CSTBTestRunner(CTest* test, SinkMaker sinks) : test_(test), sink_maker_(std::move(sinks)) {
  // All three events are auto-reset and start unset: one wait consumes one signal, and two Stop
  // calls before the worker wakes count as one.
  kill_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  play_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  stop_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CSTBTestRunner::~CSTBTestRunner() {
  // The worker uses the card and the events, so it is joined before either goes away. The card's
  // interfaces are released before CoUninitialize.
  EndWorker();
  if (worker_.joinable()) worker_.join();
  DestroySTBCard();
  // Only an event made together with the runner's own sink is closed here. One supplied by
  // sink_maker_ stays open.
  if (own_sink_) {
    own_sink_->Detach();
    CloseHandle(frame_event_);
  }
  for (HANDLE h : {kill_event_, play_event_, stop_event_})
    if (h) CloseHandle(h);
  if (com_initialised_) CoUninitialize();
}

CControls CSTBTestRunner::Controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

std::string CSTBTestRunner::FileName() const {
  std::lock_guard lock(mutex_);
  return file_name_;
}

void CSTBTestRunner::SetFileName(const std::string& path) {
  std::lock_guard lock(mutex_);
  file_name_ = path;
}

void CSTBTestRunner::SetLoop(bool loop) {
  std::lock_guard lock(mutex_);
  // Play reads the flag when it starts, so a change during playback counts from the next play.
  loop_ = loop;
}

void CSTBTestRunner::TestControl(int mode) {
  {
    std::lock_guard lock(mutex_);
    // Busy and stopping disable every control and leave playing_ as it was. Only the playing and
    // stopped modes change it.
    if (mode == kModeBusy || mode == kModeStopping) {
      controls_ = CControls{.run = false, .stop = false, .close = false, .browse = false, .loop = false};
    } else if (mode == kModePlaying) {
      controls_ = CControls{.run = false, .stop = true, .close = false, .browse = false, .loop = false};
      playing_ = true;
    } else if (mode == kModeStopped) {
      controls_ = CControls{.run = true, .stop = false, .close = true, .browse = true, .loop = true};
      playing_ = false;
    }
  }
  // Called after the lock is released, so a dialog that answers by calling Controls() does not
  // wait on this thread.
  test_->TestList()->Ui().DialogChanged(*test_);
}

HRESULT CSTBTestRunner::Open() {
  return Guarded(test_, kStbTestClass, "OnInitDialog", true, [&] {
    test_->TestList()->SetCurrentTest(test_->Name());
    Check(test_->SetStatus(QZ_TEST_STATE_UNINITIALIZED), "m_pTest->SetStatus - QZ_TEST_STATE_UNINITIALIZED failed");
    Check(Guarded(test_, kStbTestClass, "GetRegValues", false, [&] { GetRegValues(); }), "GetRegValues failed");
    TestControl(kModeStopped);
    Check(Guarded(test_, kStbTestClass, "InitSTBCard", false, [&] { InitSTBCard(); }), "InitSTBCard failed");
    Check(test_->SetStatus(QZ_TEST_STATE_INITIALIZED), "m_pTest->SetStatus - QZ_TEST_STATE_INITIALIZED failed");
    // GetRegValues stored the bare name from the registry, so the folder is put in front here,
    // once. Paths given later to ChooseFile are stored unchanged.
    SetFileName(kVideoFolder + FileName());
    // The shell's play confirmation is the process's: one left set by an earlier dialog (a frame notified
    // after its worker had taken the end) does not confirm anything of this one.
    ResetEvent(frame_event_);
    // Set before the thread starts because Worker tests it on entry and would otherwise leave at
    // once. If the thread cannot be created it is cleared again, and Run then refuses.
    thread_running_ = true;
    try {
      worker_ = std::thread([this] { Worker(); });
    } catch (const std::system_error&) {
      thread_running_ = false;
      Raise("CheckStatusThreadSetup failed");
    }
  });
}

void CSTBTestRunner::GetRegValues() {
  qz::ScopedRegKey key;
  CheckTrue(key.OpenForRead(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\ScreeningRoom") == ERROR_SUCCESS,
            "Opening of the ScreeningRoom registry key failed");
  std::u16string name;
  // A name of 255 UTF-16 units is accepted, one of 256 raises.
  CheckTrue(qz::RegReadString(key.Get(), u"DefaultVideoFileName", &name) == ERROR_SUCCESS && name.size() < 256,
            "Registry query for DefaultVideoFileName failed");
  SetFileName(qz::ToUtf8(name));
}

void CSTBTestRunner::InitSTBCard() {
  Check(test_->AddMessage("STB calibration initializing started"), "m_pTest->AddMessage");
  // A failure here does not stop the set-up. The flag makes the destructor balance only a
  // successful call, and S_FALSE counts as one.
  com_initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CLSID clsid{};
  Check(CLSIDFromString(u"halvora.QZSTBCard", &clsid), "CLSIDFromString( halvora.QZSTBCard) failed");
  Check(qz::CreateInstance(clsid, device_.ReleaseAndGetAddressOf(), CLSCTX_SERVER),
        "CoCreateInstance - CLSID_QZSTBCard failed");
  // A supplied maker delivers both the sink and the event that the sink sets. Otherwise the runner
  // makes the pair itself, and own_sink_ marks that it must clean it up.
  if (sink_maker_) {
    Check(sink_maker_(sink_.ReleaseAndGetAddressOf(), &frame_event_), "CoCreateInstance - CLSID_CoSTBCardProxy failed");
  } else {
    frame_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Check(FrameSink::CreateObject(&own_sink_, frame_event_), "CoCreateInstance - CLSID_CoSTBCardProxy failed");
    sink_ = own_sink_->GetUnknown();
  }
  std::u16string key = kSTBCardKey;
  Check(device_->Initialize(key.data(), nullptr), "m_pIQZSTBDevice->Initialize failed");
  Check(device_->Connect(), "m_pIQZSTBDevice->Connect failed");
  Check(device_->QueryInterface(&diagnostics_),
        "m_pIQZSTBDevice->QueryInterface - IID_IQZDiagnostics failed");
  Check(diagnostics_->GetObject(u"ScalableVideo", QZ_IID_PPV_ARGS(&size_pos_)),
        "m_pIQZSTBCardDiagnostics->GetObject - ScalableVideo failed");
  // Position, crop, visibility and source selection are four interfaces of the one ScalableVideo
  // object. The decoder is fetched separately.
  Check(size_pos_->QueryInterface(&crop_),
        "m_pIQZSizePos->QueryInterface - IID_IQZCrop failed");
  Check(size_pos_->QueryInterface(&show_hide_),
        "m_pIQZSizePos->QueryInterface- IID_IQZShowHide failed");
  Check(size_pos_->QueryInterface(&selector_),
        "m_pIQZSizePos->QueryInterface - IID_IQZVideoSelector failed");
  Check(diagnostics_->GetObject(u"Decoder", QZ_IID_PPV_ARGS(&decoder_)),
        "m_pIQZSTBCardDiagnostics->GetObject - Decoder failed");
  qz::ComPtr<IConnectionPointContainer> container;
  qz::ComPtr<IConnectionPoint> point;
  Check(decoder_->QueryInterface(&container), "AtlAdvise failed");
  Check(container->FindConnectionPoint(IID_IQZEventMPEGFrameNotification, point.ReleaseAndGetAddressOf()),
        "AtlAdvise failed");
  // Subscribing comes after all the other card steps. A non-zero cookie tells DestroySTBCard that
  // there is a connection to undo.
  Check(point->Advise(sink_.Get(), &advise_cookie_), "AtlAdvise failed");
  Check(test_->AddMessage("STB calibration initializing complete"), "m_pTest->AddMessage");
}

HRESULT CSTBTestRunner::ChooseFile(const std::string& path) {
  // The last dot decides: "a.b.mpg" gives "mpg", and a name without a dot gives an empty extension
  // and is refused. The comparison is exact, so "MPG" is refused too.
  const size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (extension == "mpg" || extension == "mpeg") {
    SetFileName(path);
    return S_OK;
  }
  test_->TestList()->Ui().MessageBox("User Error", "The selected file must have a mpg or a mpeg file extention");
  // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK to learn that the file was
  // refused. The earlier file name is kept.
  return S_FALSE;
}

HRESULT CSTBTestRunner::Run() {
  {
    std::lock_guard lock(mutex_);
    controls_.run = false;
  }
  const HRESULT hr = Guarded(test_, kStbTestClass, "OnRun", true, [&] {
    // The interfaces exist only between InitSTBCard and DestroySTBCard, and without a worker
    // nobody would take the play event.
    CheckTrue(show_hide_ && thread_running_, "The STB card is not open");
    Check(test_->SetStatus(QZ_TEST_STATE_IN_PROGRESS), "m_pTest->SetStatus");
    // The picture stays hidden while it is placed and its source is chosen. Play shows it again
    // once the decoder is running.
    Check(show_hide_->Hide(), "m_pIQZShowHide->Hide failed");
    Check(size_pos_->SetSizePos(0, 0, 720, 480), "m_pIQZSizePos->SetSizePos failed");
    Check(crop_->SetCrop(0, 0, 720, 480), "m_pIQZCrop->SetCrop failed");
    Check(selector_->SelectVideoSource(u"mpeg"), "m_pIQZVideoSelector->SelectVideoSource failed");
    // Set after the card calls, so the worker starts loading only when the picture is ready. S_OK
    // from Run means the play was handed over, not that it succeeded.
    SetEvent(play_event_);
    Check(test_->AddMessage("Running STB test"), "m_pTest->AddMessage failed");
  });
  {
    std::lock_guard lock(mutex_);
    controls_.run = true;
  }
  test_->TestList()->Ui().DialogChanged(*test_);
  return hr;
}

HRESULT CSTBTestRunner::Stop() {
  SetEvent(stop_event_);
  return S_OK;
}

void CSTBTestRunner::EndWorker() {
  // Only signals and does not wait; the join is left to Close or the destructor. The worker clears
  // thread_running_ itself, so ended_while_running_ keeps the fact that it was alive.
  if (thread_running_) {
    ended_while_running_ = true;
    SetEvent(kill_event_);
  }
}

HRESULT CSTBTestRunner::Close() {
  // A worker asked to end before Close (the shell's way, so that it keeps its event loop going) counts as
  // running at the close.
  const bool was_running = thread_running_ || ended_while_running_;
  EndWorker();
  // The join comes before last_command_succeeded_ is read, because the worker may still be writing
  // it.
  if (worker_.joinable()) worker_.join();
  return Guarded(test_, kStbTestClass, "OnClose", true, [&] {
    const long status =
        was_running && last_command_succeeded_ ? QZ_TEST_STATE_COMPLETE_PASSED : QZ_TEST_STATE_COMPLETE_FAILED;
    Check(test_->SetStatus(status), "m_pTest->SetStatus");
  });
}

void CSTBTestRunner::Worker() {
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // With several events set, the wait returns the lowest index and resets only that one. So ending
  // goes first, then a frame, then play, then stop, and the others stay set for the next pass.
  const HANDLE handles[4] = {kill_event_, frame_event_, play_event_, stop_event_};
  while (thread_running_) {
    // A wait of zero first takes what is already pending. idle_waits_ therefore rises only when no
    // event was waiting and the worker is about to block.
    DWORD woke = WaitForMultipleObjects(4, handles, FALSE, 0);
    if (woke == WAIT_TIMEOUT) {
      ++idle_waits_;
      woke = WaitForMultipleObjects(4, handles, FALSE, INFINITE);
    }
    Guarded(test_, "CDialogSTBTest related inside try", "CheckSTBStatusThreadProc", true, [&] {
      if (woke == WAIT_OBJECT_0) {
        // Cleared before StopPlay, so the loop ends even when stopping raises.
        thread_running_ = false;
        Check(Guarded(test_, kStbTestClass, "Stop", false, [&] { StopPlay(); }), "pDialogSTBTest->Stop failed");
      } else if (woke == WAIT_OBJECT_0 + 1) {
        Check(test_->AddMessage("Play confirmed"), "m_pTest->AddMessage failed");
        last_command_succeeded_ = true;
      } else if (woke == WAIT_OBJECT_0 + 2) {
        // False at the start and true only after the last step: a raise anywhere between leaves
        // false, which Close grades as failed.
        last_command_succeeded_ = false;
        Check(test_->AddMessage("Play commanded"), "m_pTest->AddMessage failed");
        Check(Guarded(test_, kStbTestClass, "Play", false, [&] { Play(); }), "pDialogSTBTest->Play");
        Check(test_->AddMessage("Play successful"), "m_pTest->AddMessage failed");
        Check(test_->SetStatus(QZ_TEST_STATE_IN_PROGRESS), "m_pTest->SetStatus");
        last_command_succeeded_ = true;
      } else if (woke == WAIT_OBJECT_0 + 3) {
        last_command_succeeded_ = false;
        Check(test_->AddMessage("Stop commanded"), "m_pTest->AddMessage failed");
        Check(Guarded(test_, kStbTestClass, "Stop", false, [&] { StopPlay(); }), "pDialogSTBTest->Stop failed");
        Check(test_->AddMessage("Stop successful"), "m_pTest->AddMessage failed");
        Check(test_->SetStatus(QZ_TEST_STATE_IN_PROGRESS), "m_pTest->SetStatus failed");
        last_command_succeeded_ = true;
      } else {
        thread_running_ = false;  // a wait that fails would fail again: end rather than spin
        Raise("WaitForMultipleObjects failed");
      }
    });
  }
  // Releases the interfaces while this thread's COM is still initialised. The dialog is told last,
  // when the card is already gone.
  DestroySTBCard();
  if (com) CoUninitialize();
  test_->TestList()->Ui().DialogChanged(*test_);
}

void CSTBTestRunner::Play() {
  TestControl(kModeBusy);
  try {
    bool loop;
    std::string file;
    {
      std::lock_guard lock(mutex_);
      loop = loop_;
      // Loop choice and path are copied under the lock, which is then free during the slow decoder
      // calls. At most 127 bytes of the path are used.
      file = file_name_.substr(0, 127);
    }
    Check(decoder_->LoopMode(loop ? 1 : 0), "m_pIQZMPEGDecoder->LoopMode");
    const std::u16string path = qz::ToUtf16(file);
    Check(decoder_->Load(path.c_str(), 0, 2, 0, static_cast<LONG>(0xFFFFFFFF), stream_list_, 1),
          "m_pIQZMPEGDecoder->Load failed");
    // The two sleeps hold the worker for three seconds in all. A stop or end requested meanwhile
    // is taken only afterwards, and Close waits that long in its join.
    Sleep(1000);
    Check(decoder_->Play(), "m_pIQZMPEGDecoder->Play failed");
    Check(show_hide_->Show(), "m_pIQZShowHide->Show failed");
    Sleep(2000);
  } catch (const Raised&) {
    TestControl(kModeStopped);  // the operator can still play again or close
    throw;
  }
  TestControl(kModePlaying);
}

void CSTBTestRunner::StopPlay() {
  bool playing;
  {
    std::lock_guard lock(mutex_);
    playing = playing_;
  }
  // Ending the worker after a completed stop arrives here too, and must not stop the decoder
  // again.
  if (!playing) return;
  TestControl(kModeStopping);
  // The result is checked only after the controls are back in the stopped mode, so a failed stop
  // still lets the operator run or close.
  const HRESULT hr = decoder_->Stop();
  TestControl(kModeStopped);
  Check(hr, "m_pIQZMPEGDecoder->Stop failed");
}

void CSTBTestRunner::DestroySTBCard() {
  // Runs at the worker's end and again from the destructor. The second pass finds a zero cookie
  // and empty pointers and does nothing.
  if (decoder_ && advise_cookie_) {
    qz::ComPtr<IConnectionPointContainer> container;
    qz::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(decoder_->QueryInterface(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(IID_IQZEventMPEGFrameNotification, point.ReleaseAndGetAddressOf())))
      point->Unadvise(advise_cookie_);
    advise_cookie_ = 0;
  }
  // Reported rather than raised, since the callers are a destructor and the end of a thread, and
  // the releases below must still happen.
  if (device_ && FAILED(device_->Destroy()))
    test_->ReportException(kStbTestClass, "DestroySTBCard", "m_pIQZSTBDevice->Destroy failed", E_FAIL, false);
  // The pointers are released in the reverse of the order in which InitSTBCard obtained them.
  decoder_.Reset();
  selector_.Reset();
  show_hide_.Reset();
  crop_.Reset();
  size_pos_.Reset();
  diagnostics_.Reset();
  device_.Reset();
}

}  // namespace qz::screeningroom
