// CoQZInteractiveTrigger (Halvora.QZInteractiveTrigger): the device that drives an interactive-trigger inserter
// over a serial line for the engine's interactive-trigger actor. Initialize reads the device's key and opens
// the serial port named by "ComPortSource"; Connect starts the worker and asks the inserter who it is. Triggers
// go out only once the inserter has answered that enquiry; before that a trigger is dropped ("Failing to send
// trigger") and the enquiry is repeated. Every command arms the command timer, received bytes cancel it, and
// a timer that runs out is logged ("Interactive trigger timer expired", once, or once per CommandTimeout when
// TriggerInsertMode begins with "Periodic"). The worker reloads the settings whenever the key changes.
//
// The serial port (QZSerialPort) and a diagnostics registry (QZDiagnostics) are aggregated: their interfaces are
// the device's own. The port's events reach the device through a small forwarding sink, so the port never
// holds the device itself and a device let go without Destroy is still freed.
//
// Threads and locks: Initialize, Connect and DisConnect run under the object lock. The port's event calls only
// signal their event, under handles_lock_ (a leaf lock: the port calls in holding its own lock, which
// Initialize takes under the object lock). SendTrigger and SendPeriodicTrigger take no object lock; they and
// the worker share the last command type, the inserter-present flag and the timing values as atomics. The
// worker never takes the object lock, so DisConnect may wait for it while holding the lock. Lock order: object
// lock, then the port's lock or handles_lock_; settings_lock_ is taken alone.
// In QZInteractiveTrigger's object map: QZ_OBJECT_ENTRY(CoQZInteractiveTrigger).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvora/serialport.h"
#include "idl/halvoracategories.h"
#include "qztriggerportsink.h"
#include "registry/scopedregkey.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CoQZInteractiveTrigger
    : public qz::ComClass<CoQZInteractiveTrigger, IQZInteractiveTrigger, IQZDevice, IQZSerialPortEvent,
                          qz::SupportsErrorInfo<IQZInteractiveTrigger>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                     // IMarshal
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZInteractiveTrigger, IQZInteractiveTrigger> {  // Method(u"Name", qualifier, body)
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZInteractiveTrigger,
      .progid = u"Halvora.QZInteractiveTrigger.1",
      .version_independent_progid = u"Halvora.QZInteractiveTrigger",
      .description = u"QZInteractiveTrigger Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };

  // ---- message codes of the device ---------------------------------------------------------------------------
  static constexpr DWORD kMsgCancelTimer = 0xC0001083;
  static constexpr DWORD kMsgDurationTooShort = 0x800020A2;
  static constexpr DWORD kMsgTriggerDropped = 0xC0002089;
  static constexpr DWORD kMsgTimerExpired = 0x8000206C;
  static constexpr DWORD kMsgInserterPresent = 0x4000208A;  // information: the inserter answered the enquiry
  static constexpr LONG kCategoryWarning = 2;

  // The last command sent (LastCommandType).
  static constexpr LONG kNothingSent = 0;
  static constexpr LONG kEnquirySent = 2;
  static constexpr LONG kTriggerSent = 3;

  HRESULT FinalConstruct();
  void FinalRelease();
  // Interfaces the device does not name are the serial port's, then the diagnostics registry's.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);

  // ---- IQZInteractiveTrigger and IQZDevice (Initialize, Connect, DisConnect and Destroy serve both) ----------
  HRESULT Initialize(LPWSTR RegistrySource, IUnknown* pHalvora) override;
  HRESULT Start(LPWSTR wstrText, LONG iInterval, LONG iDuration) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;
  HRESULT Stop() override;
  HRESULT Destroy() override;
  HRESULT SendTrigger(BYTE* pbyTrigger, LONG iLength) override;
  HRESULT SendPeriodicTrigger(BYTE* pbyTrigger, LONG iLength, LONG iInterval, LONG iDuration) override;

  // ---- IQZSerialPortEvent -------------------------------------------------------------------------------------
  HRESULT CharEvent(USHORT usComPort) override;
  HRESULT SpecificCharEvent(USHORT usComPort) override;
  HRESULT TransmitQueueEmptyEvent(USHORT) override { return S_OK; }
  HRESULT CTSStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT DSRStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT RLSDStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT BreakEvent(USHORT usComPort) override;
  HRESULT LineStatusErrorEvent(USHORT) override { return S_OK; }
  HRESULT RingEvent(USHORT) override { return S_OK; }
  HRESULT ErrorEvent(USHORT usComPort, LONG errorNum) override;

 protected:
  DWORD RunThread() override;

 private:
  HRESULT GetDefaultValues();
  HRESULT CreateEvents();
  HRESULT DestroyEvents();
  HRESULT SetTimer(LONG milliseconds);
  HRESULT SetRegChangeNotification();
  HRESULT VendorAndVersionEnquiry();
  HRESULT SendSerialData(const BYTE* data, LONG length);
  HRESULT CheckAndProcessResponse();
  // Signals one of the four port events (none after DisConnect).
  HRESULT Signal(HANDLE CoQZInteractiveTrigger::*event);
  // Cancels the command timer on the worker; false (logged) when it cannot be cancelled.
  bool CancelCommandTimer(const CQZMethodContext& ctx);
  bool InsertModePeriodic();
  // Logs a failed call of the serial port, chained through the port's own error info.
  void LogPortFailure(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step);

  qz::ComPtr<IUnknown> m_pUnkDiagnostics;  // inner unknown; FinalConstruct to FinalRelease
  qz::ComPtr<IUnknown> m_pUnkSerial;       // inner unknown; FinalConstruct to FinalRelease
  qz::ComPtr<QZTriggerPortSink> sink_;     // what the port calls; FinalConstruct to FinalRelease
  qz::ComPtr<IUnknown> m_pHalvora;         // object lock (Initialize, Destroy)
  qz::ComPtr<IQZSerialPort2> m_pSerialPort;  // Initialize to Destroy; its calls are the port's own business

  // Written by Initialize before Connect starts the worker, read everywhere after.
  std::u16string registry_key_;
  // "InteractiveTrigger", then the key; changed only by Initialize, before a context points at it.
  std::u16string qualifier_ = u"InteractiveTrigger";

  std::mutex settings_lock_;
  std::u16string serial_port_name_;  // settings_lock_: "ComPortSource"
  std::u16string insert_mode_;       // settings_lock_: "TriggerInsertMode"

  // Created by Connect before the worker starts and closed by DisConnect after it has ended (the worker uses
  // them while it runs); the port's event calls and the callers' sends use them under handles_lock_.
  std::mutex handles_lock_;
  HANDLE m_hChar = nullptr;
  HANDLE m_hSpecificChar = nullptr;
  HANDLE m_hError = nullptr;
  HANDLE m_hBreak = nullptr;
  HANDLE m_hRegKeyChangedEvent = nullptr;
  HANDLE m_heCommandTimer = nullptr;
  qz::ScopedRegKey notify_key_;  // worker thread

  DWORD advise_cookie_ = 0;  // Initialize, Destroy
  // The worker body runs (set by Connect before it starts the thread, cleared as the body ends).
  std::atomic<bool> worker_running_{false};

  std::atomic<LONG> last_command_type_{kNothingSent};
  std::atomic<bool> inserter_present_{false};
  // Bumped by every enquiry: bytes of an answer kept from an earlier enquiry are not joined to a later one.
  std::atomic<unsigned> enquiry_number_{0};
  std::atomic<LONG> interval_{6};
  std::atomic<LONG> duration_{5};
  std::atomic<LONG> command_timeout_{3000};

  // Worker thread: the start of an answer to the enquiry that has not come whole yet.
  std::vector<BYTE> answer_;
  unsigned answer_enquiry_ = 0;
};
