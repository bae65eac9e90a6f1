// QZSerialRxThread: the receive half of the serial port device. Its thread keeps one overlapped read and one
// comm-event wait outstanding on the port, waits for them on the port itself (so the line's bytes wake this
// thread directly), appends received bytes to the receive stream that the port's
// GetData drains, logs line errors, and passes comm events to the owner's SetSerialPortEvent. The mask
// operations here are what the port's subscriptions call; a mask change wakes the thread so that it waits
// for comm events again at once.
//
// Locks: m_hRxDataMutex guards m_IStreamRx (reference and contents) between the thread and GetData;
// mask_lock_ serialises the read-modify-write of the device's comm mask.
#pragma once

#include "com/unknown.h"
#include "com/stream.h"
#include "framework/qzworkerthread.h"
#include "kernel/handle.h"
#include "serial/serial.h"

#include <mutex>

class QZSerialRxThread : public CQZWorkerThread {
 public:
  // The receive stream holds at most this many bytes; an append that would reach one more starts over.
  static constexpr DWORD kStreamBound = 0xFFFE;

  QZSerialRxThread();
  ~QZSerialRxThread() override;

  HRESULT SetComHandle(HANDLE* phComm);
  HRESULT GetComHandle(HANDLE** pphComm);
  HRESULT ResetAllCommMasks();
  HRESULT SetCommMask(DWORD mask);
  HRESULT ResetCommMask(DWORD mask);
  HRESULT CheckCommStatus();
  void ReportCommError(DWORD errors);
  HRESULT ReportCommEvent(DWORD events);
  HRESULT BufferPortData(const BYTE* data, DWORD count);

  DWORD m_dwReadSize = 1024;
  qz::ComPtr<IStream> m_IStreamRx;  // m_hRxDataMutex
  HANDLE m_hRxDataMutex = nullptr;  // exists during a run

 protected:
  DWORD RunThread() override;
  virtual HRESULT SetSerialPortEvent(SHORT kind) = 0;
  virtual const CLSID* GetObjectCLSID() const = 0;

 private:
  bool HandleUsable() const { return m_phComm && *m_phComm != INVALID_HANDLE_VALUE; }
  HRESULT ChangeMask(bool add, DWORD mask);

  OVERLAPPED m_tOLRead{};
  OVERLAPPED m_tOLStatus{};
  HANDLE* m_phComm = nullptr;
  DWORD status_events_ = 0;        // filled by the outstanding WaitCommEvent
  HANDLE mask_changed_ = nullptr;  // auto-reset; set by every mask change while a run waits
  std::mutex mask_lock_;
};
