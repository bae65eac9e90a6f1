// The class objects this process offers to other processes: those published with CoRegisterClassObject for
// CLSCTX_LOCAL_SERVER (the class table of the component runtime keeps them; this side puts their links on
// the endpoint), and the activations that clients ask for through the process's activator.
#pragma once

#include "com/unknown.h"

#include <mutex>
#include <vector>

namespace qz::rpc {

class LocalClasses {
 public:
  static LocalClasses& Get();

  // The publisher hook of the component runtime: links the class on the endpoint, or withdraws it when the
  // last registration of the class goes.
  static HRESULT OnPublish(REFCLSID clsid, DWORD cookie, bool publish);

  // A client's activation: the class object (class_object) or a new instance, as iid. Class objects go out
  // wrapped, so that a client's LockServer counts on this server's lock and creation is refused once the
  // server stopped. CO_E_SERVER_STOPPING once suspended; REGDB_E_CLASSNOTREG for a class not published here.
  HRESULT Activate(REFCLSID clsid, REFIID iid, bool class_object, IUnknown** out);

  // Stops serving activations and withdraws every link (the server is about to exit).
  void Suspend();
  bool Suspended();

 private:
  struct Published {
    CLSID clsid;
    DWORD cookie;
  };

  std::mutex lock_;
  std::vector<Published> published_;  // guarded by lock_
  bool suspended_ = false;            // guarded by lock_
};

}  // namespace qz::rpc
