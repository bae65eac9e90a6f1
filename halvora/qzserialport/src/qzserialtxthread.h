// QZSerialTxThread: the transmit half of the serial port device. SendData appends to the transmit stream and
// sets m_hXmitEvent; the thread then writes everything that has accumulated in overlapped pieces of at most
// m_dwWriteChunk bytes, empties the stream and waits until the line has sent it. A stop during a write
// cancels the write and waits for it before the bytes go.
//
// Locks: m_hTxDataMutex guards m_IStreamTx between SendData and the thread, for the whole of a write.
#pragma once

#include "com/stream.h"
#include "com/unknown.h"
#include "framework/qzworkerthread.h"
#include "kernel/handle.h"
#include "serial/serial.h"

#include <vector>

class QZSerialTxThread : public CQZWorkerThread {
 public:
  QZSerialTxThread();
  ~QZSerialTxThread() override;

  HRESULT WritePortData();
  // Whether the transmit stream could be made (the object is not usable without it).
  HRESULT StreamResult() const { return stream_hr_; }

  DWORD m_dwWriteChunk = 1024;
  HANDLE* m_phComm = nullptr;
  qz::ComPtr<IStream> m_IStreamTx;  // m_hTxDataMutex
  HANDLE m_hXmitEvent = nullptr;    // exists during a run
  HANDLE m_hTxDataMutex = nullptr;  // exists during a run

 protected:
  DWORD RunThread() override;
  virtual HRESULT SetSerialPortEvent(SHORT kind) = 0;
  virtual const CLSID* GetObjectCLSID() const = 0;

 private:
  OVERLAPPED m_tOLWrite{};
  std::vector<BYTE> m_pTxData;  // the bytes of the write in progress
  HRESULT stream_hr_ = S_OK;
};
