// QZScreeningRoom: the check-out workbench with which a technician checks a site's hardware before it ships.
#include "mainwindow.h"

#include "base/utf.h"
#include "qzoperatorcore/display.h"
#include "qzscreeningroom/commandline.h"
#include "qzscreeningroom/comserver.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: %s [-DEV <key>] [-RegServer | -UnregServer]\n"
        "  The check-out workbench: runs the site's hardware tests and shows their results.\n"
        "  -DEV <key>  the rendering service's key below Software\\Ventry Networks\\ from which the tests\n"
        "              read their device settings (default Software\\Ventry Networks\\Halvora)\n"
        "  -RegServer   registers the workbench's callback classes as a local server, then exits\n"
        "  -UnregServer removes that registration, then exits\n",
        argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qzscreeningroom %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string key = qz::screeningroom::RenderingKeyFromArguments(args);
  // The callback classes the test dialogs hand to the devices are published for as long as the window runs.
  qz::screeningroom::ScreeningRoomComServer com;
  HRESULT hr = S_OK;
  switch (com.Start(args, &hr)) {
    case qz::screeningroom::ComStart::kRun:
      break;
    case qz::screeningroom::ComStart::kRegistered:
    case qz::screeningroom::ComStart::kUnregistered:
      return 0;
    case qz::screeningroom::ComStart::kFailed:
      std::fprintf(stderr, "%s: the COM start-up failed (0x%08X)\n", argv[0], static_cast<unsigned>(hr));
      return 1;
  }
  if (const std::string missing = qz::operatortools::MissingDisplay("QZScreeningRoom"); !missing.empty()) {
    com.Stop();
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 1;
  }
  QApplication application(argc, argv);
  qz::screeningroom::CMainWindow window(qz::ToUtf16(key), qz::operatortools::ServiceCalls::Platform());
  window.showMaximized();
  // Once the window shows: the about box stops the site's services for the tests.
  QTimer::singleShot(0, &window, [&window] { window.ShowStartupAbout(); });
  const int status = QApplication::exec();
  com.Stop();
  return status;
}
