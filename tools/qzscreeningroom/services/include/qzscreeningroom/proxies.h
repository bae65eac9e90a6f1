// The workbench's three callback classes, which its test dialogs create and hand to the components they test:
//   CoIRDProxy             the receiver's command-status callback (IQZIRDCommand): signal readings for the
//                          receiver test dialog that started its receiver last;
//   CoSTBCardProxy         the MPEG decoder's frame notification (IQZEventMPEGFrameNotification): sets the
//                          playback test's play-confirmation event;
//   CoServiceManagerProxy  the service manager of the logger the dial-up test hosts (IQZServiceManager).
// Each is free-threaded (called on whatever thread the component calls from) and is published by the
// workbench as a local server (see qzscreeningroom/comserver.h).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "idl/halvora/devices.h"
#include "idl/halvora/ird.h"
#include "idl/qzcommon.h"
#include "kernel/handle.h"

#include <mutex>

// The proxies' own interfaces: no methods beyond IUnknown; each is its object's identity.
QZ_INTERFACE(ICoIRDProxy, IUnknown, "FC19518B-4050-11D3-A5F8-00A0C986C47A"){};
QZ_INTERFACE(ICoSTBCardProxy, IUnknown, "FC19518F-4050-11D3-A5F8-00A0C986C47A"){};
QZ_INTERFACE(ICoServiceManagerProxy, IUnknown, "81D54D76-4C02-11D3-A604-00A0C986C47A"){};

inline constexpr CLSID CLSID_CoIRDProxy = QZ_GUID("FC19518C-4050-11D3-A5F8-00A0C986C47A");
inline constexpr CLSID CLSID_CoSTBCardProxy = QZ_GUID("FC195190-4050-11D3-A5F8-00A0C986C47A");
inline constexpr CLSID CLSID_CoServiceManagerProxy = QZ_GUID("81D54D77-4C02-11D3-A604-00A0C986C47A");
inline constexpr GUID APPID_QZScreeningRoom = QZ_GUID("FC19518A-4050-11D3-A5F8-00A0C986C47A");
inline constexpr GUID LIBID_QZScreeningRoomLib = QZ_GUID("FC195189-4050-11D3-A5F8-00A0C986C47A");

namespace qz::screeningroom {

// Where the receiver proxy hands the signal readings: the receiver test dialog. Called on the receiver's
// response thread, with the registration lock held (see ReceiverReadingsRegistration).
class ReceiverReadings {
 public:
  virtual ~ReceiverReadings() = default;
  virtual void OnSignalToNoise(LONG raw) = 0;  // command 7: the raw noise metric
  virtual void OnSignalQuality(LONG raw) = 0;  // command 9: the raw signal quality
};

// A receiver test dialog's registration with the receiver proxy, from before it creates its receiver until
// it ends. A newer registration replaces an older one (the readings go to the dialog that started its
// receiver last). Unregister (or the destructor) takes the sink out under the lock the deliveries hold: once
// it returns no reading is being delivered to the sink and none will be, so the dialog may go away. A
// reading that arrives while no dialog is registered is dropped. Unregister must not be called from inside
// a delivery, nor while holding a lock the sink takes in its delivery.
class ReceiverReadingsRegistration {
 public:
  explicit ReceiverReadingsRegistration(ReceiverReadings* sink);
  ~ReceiverReadingsRegistration() { Unregister(); }
  ReceiverReadingsRegistration(const ReceiverReadingsRegistration&) = delete;
  ReceiverReadingsRegistration& operator=(const ReceiverReadingsRegistration&) = delete;
  void Unregister();

 private:
  ReceiverReadings* sink_;
  bool registered_ = true;  // the dialog's own thread alone
};

// The playback test's play-confirmation event: process-wide, auto-reset, not set at start. The playback test
// waits on it; CoSTBCardProxy sets it. The handle is the process's for its lifetime (do not close it).
HANDLE PlayConfirmationEvent();

}  // namespace qz::screeningroom

class CoIRDProxy : public qz::ComClass<CoIRDProxy, ICoIRDProxy, qz::SupportsErrorInfo<ICoIRDProxy>,
                                       qz::FreeThreadedMarshaler, IQZIRDCommand> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_CoIRDProxy,
      .progid = u"QZScreeningRoom.CoIRDProxy.1",
      .version_independent_progid = u"QZScreeningRoom.CoIRDProxy",
      .description = u"CoIRDProxy Class",
      .typelib = LIBID_QZScreeningRoomLib,
      .app_id = APPID_QZScreeningRoom,
      .app_name = u"QZScreeningRoom",
  };

  // Commands 7 and 9 hand the 32-bit value to the registered receiver dialog; anything else does nothing.
  // The command's result and cookie are not looked at; always S_OK.
  HRESULT Status(int iCommand, HRESULT hrReturn, LONG lCookie, VARIANT* pvarValue) override;
};

class CoSTBCardProxy : public qz::ComClass<CoSTBCardProxy, ICoSTBCardProxy, qz::SupportsErrorInfo<ICoSTBCardProxy>,
                                           qz::FreeThreadedMarshaler, IQZEventMPEGFrameNotification> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_CoSTBCardProxy,
      .progid = u"QZScreeningRoom.CoSTBCardProxy.1",
      .version_independent_progid = u"QZScreeningRoom.CoSTBCardProxy",
      .description = u"CoSTBCardProxy Class",
      .typelib = LIBID_QZScreeningRoomLib,
      .app_id = APPID_QZScreeningRoom,
      .app_name = u"QZScreeningRoom",
  };

  // E_POINTER for a null argument; otherwise sets the play-confirmation event and returns E_NOTIMPL, as the
  // decoder has always been answered.
  HRESULT NotifyFrame(LONG* plFrame) override;
};

class CoServiceManagerProxy
    : public qz::ComClass<CoServiceManagerProxy, ICoServiceManagerProxy, qz::SupportsErrorInfo<ICoServiceManagerProxy>,
                          qz::FreeThreadedMarshaler, IQZServiceManager> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_CoServiceManagerProxy,
      .progid = u"QZScreeningRoom.CoServiceManagerProxy.1",
      .version_independent_progid = u"QZScreeningRoom.CoServiceManagerProxy",
      .description = u"CoServiceManagerProxy Class",
      .typelib = LIBID_QZScreeningRoomLib,
      .app_id = APPID_QZScreeningRoom,
      .app_name = u"QZScreeningRoom",
  };

  // The hosted logger's status reports are not used: E_NOTIMPL.
  HRESULT StatusReport(IQZService*, tagQZServiceStatusCode) override { return E_NOTIMPL; }
};
