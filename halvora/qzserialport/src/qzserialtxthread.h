// QZSerialTxThread: the transmit half of the serial port device. SendData appends to the transmit stream and
// sets m_hXmitEvent; the thread then writes everything that has accumulated in overlapped pieces of at most
// m_dwWriteChunk bytes, empties the stream and waits until the line has sent it. A stop during a write
// cancels the write and waits for it before the bytes go.
//
// When nothing waits in the stream and no write is under way, SendData writes on the caller's thread instead
// (WriteAtOnce), in the same pieces, as far as the line takes them at once; what it does not take is queued
// as before. A piece the line takes only in part goes on in the background on m_tOLWrite: the thread waits for
// it, as for a piece of its own, before it writes anything else, and the thread also waits for the line to
// drain after such a write, so SendData never waits on the line.
//
// Locks: m_hTxDataMutex guards m_IStreamTx between SendData and the thread, for the whole of a write, and the
// writes SendData makes itself.
#pragma once

#include "com/stream.h"
#include "com/unknown.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzworkerthread.h"
#include "kernel/handle.h"
#include "serial/serial.h"

#include <vector>

class QZSerialTxThread : public CQZWorkerThread {
 public:
  QZSerialTxThread();
  ~QZSerialTxThread() override;

  HRESULT WritePortData();
  // SendData's own write, with m_hTxDataMutex held and the transmit stream empty: the bytes of `data` the line
  // took (a piece it goes on taking in the background counts as taken), 0 when the thread does not run or a
  // piece is still outstanding. What is left is the caller's to queue. `wake_thread` is set when the thread
  // must wait for the line (a piece outstanding, or bytes not sent yet); the caller then sets the hand-off
  // event (HandOff) before it releases the mutex.
  DWORD WriteAtOnce(const BYTE* data, DWORD length, bool* wake_thread);
  void HandOff();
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
  // Ends the piece SendData left outstanding (m_hTxDataMutex held): true when it went out in full; a stop
  // meanwhile cancels it and sets *stopped.
  bool FinishOutstanding(const CQZMethodContext& ctx, bool* stopped);
  // Waits for the outstanding piece of `length` bytes on m_tOLWrite, or for the stop (which cancels it and
  // sets *stopped): its bytes written in *piece, false (logged) when it failed.
  bool AwaitPiece(const CQZMethodContext& ctx, DWORD length, DWORD* piece, bool* stopped);

  OVERLAPPED m_tOLWrite{};      // the thread's writes, and SendData's under m_hTxDataMutex
  std::vector<BYTE> m_pTxData;  // the bytes of the write in progress
  HRESULT stream_hr_ = S_OK;
  HANDLE handoff_ = nullptr;         // auto-reset; exists during a run; set by HandOff under m_hTxDataMutex
  bool direct_open_ = false;         // m_hTxDataMutex; SendData may write itself (the run is up)
  bool direct_outstanding_ = false;  // m_hTxDataMutex; SendData's piece still outstanding on m_tOLWrite
  DWORD direct_length_ = 0;          // m_hTxDataMutex; that piece's length
};
