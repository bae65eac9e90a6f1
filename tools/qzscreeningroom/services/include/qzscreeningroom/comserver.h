// The workbench's COM side: it registers and unregisters its three callback classes as a local server (the
// program's "RegServer" and "UnregServer" switches), and while it runs publishes their class objects for
// local-server activation. The test dialogs create the proxies with a context that includes the local
// server and get them from this process; another process reaches them only through the calls between
// processes, whose transport admits only callers of the site's service accounts.
#pragma once

#include "base/hresult.h"

#include <string>
#include <vector>

namespace qz::screeningroom {

enum class ComStart {
  kRun,           // the class objects are published: the workbench goes on
  kRegistered,    // "RegServer" done: the program exits
  kUnregistered,  // "UnregServer" done: the program exits
  kFailed,        // COM could not start or a class could not be published (or registration failed): exit
};

class ScreeningRoomComServer {
 public:
  ScreeningRoomComServer() = default;
  ~ScreeningRoomComServer() { Stop(); }
  ScreeningRoomComServer(const ScreeningRoomComServer&) = delete;
  ScreeningRoomComServer& operator=(const ScreeningRoomComServer&) = delete;

  // The start-up, given the program's arguments without the program name: "RegServer" or "UnregServer"
  // after '-' or '/', in any letter case, counts only as the last argument. *hr (when not null) receives the
  // result of the step that decided.
  ComStart Start(const std::vector<std::string>& args, HRESULT* hr = nullptr);
  // Revokes the class objects and leaves COM, when Start published them. Safe to call twice.
  void Stop();

  // The registration under HKEY_CLASSES_ROOT: the AppID {FC19518A-...} named "QZScreeningRoom" and the key
  // AppID\QZScreeningRoom.EXE naming it; per class its ProgIDs and CLSID key with LocalServer32 = this
  // program's path (in double quotes), AppID and TypeLib. A failing class stops the loop.
  static HRESULT Register();
  // Removes what Register wrote (the AppID parent key stays). Classes that are not registered are no error.
  static HRESULT Unregister();

 private:
  bool started_ = false;  // the UI thread's alone
  std::vector<DWORD> cookies_;
};

}  // namespace qz::screeningroom
