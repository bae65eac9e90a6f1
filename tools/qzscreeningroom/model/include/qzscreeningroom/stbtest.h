// The STB card MPEG playback test ("STB Card"): the logic of its dialog. Opening sets up the card
// (Halvora.QZSTBCard) with its decoder and scalable video window and starts a worker that carries out the
// play and stop commands and notes the decoder's frame notifications. The operator watches the picture; the
// test passes when, at Close, the last command the worker carried out succeeded.
//
// The frame notifications reach the worker through a sink advised on the decoder's connection point. By
// default the runner makes its own, which stops signalling once the runner closes; the shell may hand in
// another (the workbench's card proxy) together with the event it sets; Open clears that event before the
// worker starts, so only notifications from this dialog's card confirm a play.
//
// For the shell: Open, ChooseFile, Run, Stop and Close are the dialog's opening and controls; FileName, Loop
// and Controls what it shows. A failed Open ends the dialog at once. When the worker has ended
// (WorkerRunning() false, announced through DialogChanged) the dialog ends. Close ends and joins the worker;
// the worker's output lines wait for the user-interface thread, so the shell keeps its event loop running
// (EndWorker, then wait for WorkerRunning() to turn false) before it calls Close.
#pragma once

#include "qzscreeningroom/test.h"

#include "base/hresult.h"
#include "com/unknown.h"
#include "idl/halvora.h"
#include "kernel/handle.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qz::screeningroom {

inline constexpr const char16_t* kSTBCardKey = u"Software\\Ventry Networks\\Halvora\\Devices\\STBCard";
inline constexpr const char* kVideoFolder = "D:\\media\\video\\";

class CSTBTestRunner {
 public:
  // Makes the frame-notification sink; *frame_event receives the event the sink sets (owned by the maker).
  using SinkMaker = std::function<HRESULT(IUnknown** sink, HANDLE* frame_event)>;

  explicit CSTBTestRunner(CTest* test, SinkMaker sinks = {});
  ~CSTBTestRunner();  // ends and joins the worker
  CSTBTestRunner(const CSTBTestRunner&) = delete;
  CSTBTestRunner& operator=(const CSTBTestRunner&) = delete;

  HRESULT Open();
  // "Browse...": takes the chosen file when its extension is exactly "mpg" or "mpeg", else tells the operator.
  HRESULT ChooseFile(const std::string& path);
  void SetFileName(const std::string& path);
  void SetLoop(bool loop);
  std::string FileName() const;
  // "Run": prepares the window and has the worker play the file.
  HRESULT Run();
  // "Stop": has the worker stop the play.
  HRESULT Stop();
  // "Close": ends and joins the worker; Complete and passed when its last command succeeded.
  HRESULT Close();
  void EndWorker();
  bool WorkerRunning() const { return thread_running_; }

  CControls Controls() const;
  size_t IdleWaits() const { return idle_waits_; }

 private:
  class FrameSink;

  void GetRegValues();
  void InitSTBCard();
  void TestControl(int mode);
  void Worker();
  void Play();
  void StopPlay();
  void DestroySTBCard();

  CTest* const test_;
  SinkMaker sink_maker_;

  qz::ComPtr<IQZDevice> device_;
  qz::ComPtr<IQZDiagnostics> diagnostics_;
  qz::ComPtr<IQZSizePos> size_pos_;
  qz::ComPtr<IQZCrop> crop_;
  qz::ComPtr<IQZShowHide> show_hide_;
  qz::ComPtr<IQZVideoSelector> selector_;
  qz::ComPtr<IQZMpegDecoder> decoder_;
  qz::ComPtr<IUnknown> sink_;
  qz::ComPtr<FrameSink> own_sink_;
  DWORD advise_cookie_ = 0;
  LONG stream_list_[1] = {1};
  bool com_initialised_ = false;

  HANDLE kill_event_ = nullptr, play_event_ = nullptr, stop_event_ = nullptr;  // auto-reset
  HANDLE frame_event_ = nullptr;  // the sink's; owned here when the runner made the sink
  std::thread worker_;            // started by Open, joined by Close
  std::atomic<bool> thread_running_{false};
  std::atomic<bool> ended_while_running_{false};  // EndWorker found the worker in its loop
  std::atomic<bool> last_command_succeeded_{false};
  std::atomic<size_t> idle_waits_{0};

  mutable std::mutex mutex_;
  std::string file_name_;  // guarded by mutex_
  bool loop_ = false;      // guarded by mutex_
  bool playing_ = false;   // guarded by mutex_
  CControls controls_;     // guarded by mutex_
};

}  // namespace qz::screeningroom
