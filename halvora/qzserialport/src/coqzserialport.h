// CoQZSerialPort (Halvora.QZSerialPort): one serial line for the component that aggregates it. Open reads
// the line's settings from "<registry key><PortName>", opens the device (a terminal only, by its COM name or
// path), sets the line and starts the transmit and receive threads; GetData and SendData move the bytes
// and the subscriptions choose the events fired to the IQZSerialPortEvent sinks on the receive thread.
//
// Open, Close, Initialize and Destroy are called by the owner one at a time. The object lock guards the sink
// list and event delivery; the receive and transmit mutexes guard the two streams (the threads' headers).
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/serialport.h"
#include "idl/halvoracategories.h"
#include "qzserialrxthread.h"
#include "qzserialtxthread.h"

#include <string>

class CoQZSerialPort : public qz::ComClass<CoQZSerialPort, IQZSerialPort2, IConnectionPointContainer,
                                           qz::SupportsErrorInfo<IQZSerialPort, IQZSerialPort2>,
                                           qz::FreeThreadedMarshaler>,
                       public qz::ClassMethods<CoQZSerialPort, IQZSerialPort>,
                       public QZSerialTxThread,
                       public QZSerialRxThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSerialPort,
      .progid = u"Halvora.QZSerialPort",
      .version_independent_progid = nullptr,
      .description = u"QZSerialPort Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };
  static constexpr const char16_t* kDefaultKey = u"SOFTWARE\\Ventry Networks\\Halvora\\Serial Port\\";

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IQZSerialPort -------------------------------------------------------------------------------------
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override;
  HRESULT Open(BSTR PortName) override;
  HRESULT Close() override;
  HRESULT GetData(BYTE** ppbReceiveData, LONG* plDataLength) override;
  HRESULT SendData(BYTE* pbSendData, LONG* plDataLength) override;
  HRESULT ReceiveCharEvents(LONG boFlag) override;
  HRESULT ReceiveSpecificCharEvents(LONG boFlag, BYTE bChar) override;
  HRESULT ReceiveTransmitQueueEmptyEvents(LONG boFlag) override;
  HRESULT ReceiveCTSStateChangeEvents(LONG boFlag) override;
  HRESULT ReceiveDSRStateChangeEvents(LONG boFlag) override;
  HRESULT ReceiveRLSDStateChangeEvents(LONG boFlag) override;
  HRESULT ReceiveBreakEvents(LONG boFlag) override;
  HRESULT ReceiveLineStatusErrorEvents(LONG boFlag) override;
  HRESULT ReceiveRingEvents(LONG boFlag) override;
  HRESULT GetPortStatus(DWORD* pdwState) override;
  // ---- IQZSerialPort2 ------------------------------------------------------------------------------------
  HRESULT Initialize(LPWSTR RegistrySource, IUnknown* pHalvora) override;

  QZ_CONNECTION_POINT_MAP(&events_)

  // The port's handle (tests look at the line through it).
  HANDLE PortHandle() const { return m_hSerialPort; }

 protected:
  HRESULT SetSerialPortEvent(SHORT kind) override;
  const CLSID* GetObjectCLSID() const override { return &CLSID_QZSerialPort; }

 private:
  HRESULT InitDCB();
  HRESULT SetFlowControl(LONG mode);
  HRESULT Subscribe(LPCWSTR method, LONG boFlag, DWORD bit);

  std::u16string registry_key_ = kDefaultKey;  // owner's calls only
  HANDLE m_hSerialPort = INVALID_HANDLE_VALUE;  // the threads read it through their pointers
  DCB dcb_{};
  USHORT port_number_ = 0;                      // read by the receive thread's events after Open set it
  qz::ConnectionPoint<IQZSerialPortEvent> events_{this};  // its list is guarded by the object lock
};
