// Serial communications on real terminal devices: the port calls the components use (CreateFileW of a
// port, overlapped ReadFile/WriteFile/WaitCommEvent, line settings, comm masks, errors and modem lines) over
// termios. A port is opened by its COM name, resolved through HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value name
// the device path, data "COMn"), or by its /dev path, and only when the path is a terminal.
//
// What a pseudo-terminal cannot carry (a BREAK, framing, parity and overrun errors, and the modem lines CTS,
// DSR, RING and RLSD) comes from the peer over a datagram socket <state dir>/serial/<pty name>.lines that
// the open port binds: each datagram is one byte of kind and a 32-bit little-endian value (LinesMessage).
//
// Each open port has one service thread that moves bytes between the device and the port's input queue,
// completes the outstanding read, write and comm-event wait and signals their events; the owner's waits can
// take the input in its place (WaitForMultipleObjectsOnPort). Line timing (the read
// interval of COMMTIMEOUTS) is the line's own, in real time.
#pragma once

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/types.h"
#include "kernel/handle.h"

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- overlapped I/O --------------------------------------------------------------------------------------
// Internal holds the Win32 error of a completed operation (0 on success) or STATUS_PENDING while it runs;
// InternalHigh the bytes moved. The caller keeps the structure (and for a read, the buffer) until the
// operation has completed.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
constexpr ULONG_PTR STATUS_PENDING = 0x103;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;

constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// ---- line settings ---------------------------------------------------------------------------------------
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                RTS_CONTROL_TOGGLE = 3;

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

// Comm events (SetCommMask, WaitCommEvent).
constexpr DWORD EV_RXCHAR = 0x0001, EV_RXFLAG = 0x0002, EV_TXEMPTY = 0x0004, EV_CTS = 0x0008, EV_DSR = 0x0010,
                EV_RLSD = 0x0020, EV_BREAK = 0x0040, EV_ERR = 0x0080, EV_RING = 0x0100;
// Line errors (ClearCommError).
constexpr DWORD CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004, CE_FRAME = 0x0008,
                CE_BREAK = 0x0010;
// Modem lines (GetCommModemStatus).
constexpr DWORD MS_CTS_ON = 0x0010, MS_DSR_ON = 0x0020, MS_RING_ON = 0x0040, MS_RLSD_ON = 0x0080;
// EscapeCommFunction.
constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8,
                CLRBREAK = 9;

// Opens a port (see above). Another name in the \\.\ namespace (a driver's device object) goes to the
// driver opener a platform library installed (SetDriverOpener); without one it is ERROR_FILE_NOT_FOUND.
// Opens a port (see above): GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING. INVALID_HANDLE_VALUE
// with the last error: ERROR_FILE_NOT_FOUND for a COM name no device carries or a missing path,
// ERROR_INVALID_NAME for a path that is not a terminal or a name that is neither, ERROR_ACCESS_DENIED for a
// port another handle (of any process) holds, ERROR_INVALID_PARAMETER for another disposition.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file);

// Overlapped transfers. With an OVERLAPPED: TRUE when done at once (the event is set as well), FALSE with
// ERROR_IO_PENDING when it goes on (the event is reset and set at completion). A write takes a copy of the
// bytes. Without one they block until done.
BOOL ReadFile(HANDLE port, void* buffer, DWORD length, DWORD* read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE port, const void* buffer, DWORD length, DWORD* written, LPOVERLAPPED overlapped);
// Waits for one of the events of the comm mask. FALSE with ERROR_INVALID_PARAMETER when the mask is empty
// and with ERROR_INVALID_PARAMETER when a wait is already outstanding. Events that came since the last wait
// complete it at once.
BOOL WaitCommEvent(HANDLE port, DWORD* events, LPOVERLAPPED overlapped);
// The outcome of an overlapped operation: FALSE with ERROR_IO_INCOMPLETE while it runs and wait is FALSE;
// FALSE with the operation's error (ERROR_OPERATION_ABORTED when cancelled) once it failed.
BOOL GetOverlappedResult(HANDLE port, LPOVERLAPPED overlapped, DWORD* transferred, BOOL wait);
// Ends every outstanding operation of the port with ERROR_OPERATION_ABORTED (a read keeps the bytes it had).
// Closing the port (CloseHandle, from any thread) ends them the same way; a call still running on the port as
// it closes fails with ERROR_INVALID_HANDLE, as every later call does, and starts nothing.
BOOL CancelIo(HANDLE port);

// in_queue bounds the bytes the service thread takes from the device ahead of the reads (0: 4096). Input past
// it waits in the terminal, whose sender is held back as by a handshake: a pseudo-terminal delivers a burst at
// once rather than at the line's rate, so bytes past the queue are never dropped and CE_RXOVER never raised.
BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue);
BOOL GetCommState(HANDLE port, LPDCB dcb);
// Writes the settings to the device's termios: baud rate, 5 to 8 data bits, parity (mark and space through
// CMSPAR; checking with fParity), one or two stop bits (one and a half becomes two), CRTSCTS for CTS output
// flow or RTS handshake, IXON/IXOFF with the XON and XOFF characters. FALSE with ERROR_INVALID_PARAMETER for
// a rate termios has no speed for, a byte size or parity or stop-bit code out of range.
BOOL SetCommState(HANDLE port, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
BOOL GetCommMask(HANDLE port, DWORD* mask);
// A new mask completes an outstanding WaitCommEvent with events 0 and forgets events not yet reported.
BOOL SetCommMask(HANDLE port, DWORD mask);
// The line errors since the last call (then cleared) and the queues' fill.
BOOL ClearCommError(HANDLE port, DWORD* errors, LPCOMSTAT stat);
BOOL GetCommModemStatus(HANDLE port, DWORD* modem_status);
BOOL EscapeCommFunction(HANDLE port, DWORD function);
// Waits until the device has sent every byte written (the peer has read them), or the port is closed.
BOOL FlushFileBuffers(HANDLE port);

namespace qz::serial {

// Opens a driver's device object by its name (without \\.\): a device handle, or INVALID_HANDLE_VALUE
// with the last error set.
using DriverOpener = HANDLE (*)(std::u16string_view name, DWORD access, DWORD share);
void SetDriverOpener(DriverOpener opener);

// The side-channel datagram: kind, then a 32-bit little-endian value.
enum class LinesKind : uint8_t {
  kBreak = 1,      // a BREAK arrived (value unused)
  kLineError = 2,  // value: CE_FRAME, CE_RXPARITY and/or CE_OVERRUN
  kModemLines = 3, // value: the MS_*_ON lines now raised
};
constexpr size_t kLinesMessageSize = 5;
std::vector<uint8_t> LinesMessage(LinesKind kind, DWORD value);

// The side channel's socket path for a device path: <state dir>/serial/<name>.lines, the name being the
// path below /dev with '/' made '-' (/dev/pts/3 -> pts-3).
std::string LinesSocketPath(const std::string& device_path);

// The termios the port last wrote to its device. A pseudo-terminal keeps its own byte size and parity
// enable whatever it is given, so this is where the line's full settings are seen.
bool LineSettings(HANDLE port, termios* settings);

// The handle under which this process holds the port of a device path open, or INVALID_HANDLE_VALUE (for
// tests that look at a line a component opened).
HANDLE PortOfDevice(const std::string& device_path);

// The lengths of every WriteFile the port was given, in order (what the line was asked to send).
std::vector<DWORD> WriteLog(HANDLE port);

// Whether an overlapped ReadFile of the port waits for bytes.
bool ReadOutstanding(HANDLE port);

// WaitForMultipleObjects (wait-any) for the handles, during which the calling thread serves the port's input
// itself: bytes that reach the line go into the port's queue, raise EV_RXCHAR and complete the outstanding
// read (its event set, so a wait that names it returns it) on this thread, with no service thread between the
// line and the waiter. For the thread that owns the port's reads and comm-event waits. From its first such
// wait until CancelIo or the close, the port's input is taken only by these waits (and by reads under the
// answer-at-once timeouts), not by the service thread: bytes that arrive while the owner is away wait in the
// terminal, as input past the queue does, until it waits again, so ClearCommError counts only what was
// taken. A port that closes meanwhile, or a handle that is no open port, makes it a plain wait for what is left
// of the time-out. 1 to MAXIMUM_WAIT_OBJECTS - 1 handles, of objects of this process (no named events).
DWORD WaitForMultipleObjectsOnPort(HANDLE port, DWORD count, const HANDLE* handles, DWORD milliseconds);

}  // namespace qz::serial
