// The about box's work: shown when the workbench starts it stops every service of the site, so the tests can
// use the hardware; shown when it closes it starts them again; from the Help menu it only shows the
// program's description and version. The stop or start runs on a thread of its own, which tells the window
// what to show through the view's callbacks (called on that thread; a window hands them to its own thread).
//
// A failed stop or start is shown in the status line with its text, and "Continue" is enabled, so the
// operator sees that the services are not where the workbench wanted them and can still leave the box.
#pragma once

#include "base/hresult.h"
#include "qzoperatorcore/servicecontrol.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qz::screeningroom {

inline constexpr char kStoppingServices[] = "Please wait, stopping services...";
inline constexpr char kRestartingServices[] = "Please wait, restarting services...";
inline constexpr char kServicesStopped[] = "Services are stopped";

class AboutServices {
 public:
  enum Mode {
    kAbout = 0,    // Help, About: no work
    kRestart = 1,  // the workbench closes: start every service
    kStop = 2,     // the workbench starts: stop every service
  };
  struct View {
    std::function<void(const std::string&)> status_text;  // the status line
    std::function<void(bool)> enable_continue;            // the "Continue" button
    std::function<void()> end_dialog;                     // closes the box (as OK) after a restart
  };

  AboutServices(Mode mode, View view, operatortools::ServiceCalls calls = operatortools::ServiceCalls::Platform());
  ~AboutServices();  // waits for the thread
  AboutServices(const AboutServices&) = delete;
  AboutServices& operator=(const AboutServices&) = delete;

  // "<description> - Version:<version>" from the running program's version information.
  static std::string VersionText();

  // The box opens: in the stop and restart modes the thread starts. E_FAIL when it cannot be started.
  HRESULT Start();
  // Waits for the thread to end (nothing to wait for in the about mode).
  void Wait();
  // After the thread ended: whether the stop or restart succeeded (true in the about mode).
  bool Succeeded() const;

 private:
  void Work();

  const Mode mode_;
  const View view_;
  const operatortools::ServiceCalls calls_;
  mutable std::mutex lock_;
  bool succeeded_ = false;  // guarded by lock_
  std::thread thread_;      // the window's thread alone
};

}  // namespace qz::screeningroom
