// Ports over pseudo-terminals: opening and refusals, overlapped transfers, the line settings as the
// terminal sees them, comm masks and the side channel's conditions.
#include "serial/serial.h"

#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/cputime.h"
#include "testing/ptypeer.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

using qz::testing::PtyPeer;

class Overlapped {
 public:
  Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() { CloseHandle(ov.hEvent); }
  bool Wait(DWORD ms = 30000) { return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
  OVERLAPPED ov{};
};

HANDLE OpenPort(const std::string& path) {
  const std::u16string name(path.begin(), path.end());
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The port opened for reads that end once the line is quiet for a millisecond; INVALID_HANDLE_VALUE if either
// step fails.
HANDLE OpenPortEndingReadsWhenQuiet(const std::string& path) {
  HANDLE port = OpenPort(path);
  COMMTIMEOUTS t{1, 0, 0, 0, 0};
  if (port != INVALID_HANDLE_VALUE && !SetCommTimeouts(port, &t)) {
    CloseHandle(port);
    return INVALID_HANDLE_VALUE;
  }
  return port;
}

void MapCom(const std::string& path, const char16_t* com) {
  qz::ScopedRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_ALL_ACCESS), ERROR_SUCCESS);
  const std::u16string name(path.begin(), path.end());
  ASSERT_EQ(qz::RegWriteString(key.Get(), name.c_str(), com), ERROR_SUCCESS);
}

TEST(SerialOpen, ComNamesResolveThroughTheDeviceMapAndOtherNamesAreRefused) {
  PtyPeer peer;
  MapCom(peer.path(), u"COM7");
  for (const char16_t* name : {u"\\\\.\\COM7", u"com7"}) {
    HANDLE port = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // A held port is refused, by its COM name and by its path.
    EXPECT_EQ(OpenPort(peer.path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(port));
  }
  struct Refusal {
    std::u16string name;
    DWORD error;
  };
  const std::string file = std::string(getenv("QZ_STATE_DIR") ? getenv("QZ_STATE_DIR") : "/tmp") + "/plain";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const Refusal refusals[] = {
      {u"COM9", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\COM12", ERROR_FILE_NOT_FOUND},
      {std::u16string(file.begin(), file.end()), ERROR_INVALID_NAME},
      {u"/dev/null", ERROR_INVALID_NAME},
      {u"LPT1", ERROR_INVALID_NAME},
      {u"/dev/does-not-exist", ERROR_FILE_NOT_FOUND},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    EXPECT_EQ(CreateFileW(r.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), r.error);
  }
  // Closed, the port opens again.
  HANDLE again = OpenPort(peer.path());
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_FALSE(CloseHandle(again));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SerialTransfer, OverlappedReadWriteAndTheWriteLog) {
  PtyPeer peer;
  HANDLE port = OpenPortEndingReadsWhenQuiet(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);

  // A read waits for bytes, then ends once the line is quiet for the interval.
  uint8_t buf[64] = {};
  Overlapped r;
  DWORD got = 0;
  ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &r.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(port, &r.ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  peer.Write({'h', 'e', 'l', 'l', 'o'});
  ASSERT_TRUE(r.Wait());
  ASSERT_TRUE(GetOverlappedResult(port, &r.ov, &got, FALSE));
  EXPECT_EQ(std::string(buf, buf + got), "hello");

  // Writes go out in order; the log keeps each call's length.
  std::vector<uint8_t> data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (size_t off = 0; off < data.size(); off += 1024) {
    Overlapped w;
    const DWORD len = static_cast<DWORD>(std::min<size_t>(1024, data.size() - off));
    DWORD written = 0;
    if (!WriteFile(port, data.data() + off, len, &written, &w.ov)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      ASSERT_TRUE(GetOverlappedResult(port, &w.ov, &written, TRUE));
    }
    EXPECT_EQ(written, len);
  }
  EXPECT_EQ(peer.Read(data.size()), data);
  EXPECT_TRUE(FlushFileBuffers(port));
  EXPECT_EQ(qz::serial::WriteLog(port), (std::vector<DWORD>{1024, 1024, 452}));

  // A cancelled read ends with ERROR_OPERATION_ABORTED.
  Overlapped c;
  ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &c.ov));
  ASSERT_TRUE(CancelIo(port));
  EXPECT_FALSE(GetOverlappedResult(port, &c.ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  // Closing the port ends an outstanding read the same way.
  Overlapped k;
  ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &k.ov));
  EXPECT_TRUE(CloseHandle(port));
  ASSERT_TRUE(k.Wait());
  EXPECT_EQ(k.ov.Internal, ERROR_OPERATION_ABORTED);
}

// A line whose far end went away: the outstanding read ends with the error, so does every later read and
// write, and the port's service thread sleeps instead of polling a descriptor that reports its hang-up.
TEST(SerialTransfer, AHungUpLineFailsItsTransfersAndLeavesTheProcessorAlone) {
  PtyPeer peer;
  HANDLE port = OpenPortEndingReadsWhenQuiet(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  uint8_t buf[64];
  DWORD got = 0;
  Overlapped r;
  ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &r.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  peer.HangUp();
  ASSERT_TRUE(r.Wait());
  EXPECT_FALSE(GetOverlappedResult(port, &r.ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

  Overlapped again;
  EXPECT_FALSE(ReadFile(port, buf, sizeof buf, &got, &again.ov));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(GetOverlappedResult(port, &again.ov, &got, TRUE));  // not outstanding: answered at once
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  Overlapped w;
  const uint8_t byte = 'x';
  DWORD written = 0;
  if (!WriteFile(port, &byte, 1, &written, &w.ov)) {
    EXPECT_FALSE(GetOverlappedResult(port, &w.ov, &written, TRUE));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
  } else {
    ADD_FAILURE() << "a write on a hung-up line succeeded";
  }

  EXPECT_LT(qz::testing::CpuShareOver(std::chrono::milliseconds(1000)), 0.2);
  EXPECT_TRUE(CloseHandle(port));
}

// The input queue bounds what the port takes from the line ahead of the reads; the rest waits in the terminal
// (its sender held back, as by a handshake), so a burst past the queue is neither dropped nor an overflow.
TEST(SerialTransfer, InputPastTheQueueWaitsInTheTerminal) {
  PtyPeer peer;
  HANDLE port = OpenPort(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetupComm(port, 16, 16));
  std::vector<uint8_t> burst(100);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i + 1);
  peer.Write(burst);
  COMSTAT stat{};
  DWORD errors = 0;
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ClearCommError(port, &errors, &stat) && stat.cbInQue == 16; }));
  EXPECT_EQ(errors, 0u);
  COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};  // take what is there
  ASSERT_TRUE(SetCommTimeouts(port, &t));
  std::vector<uint8_t> got;
  uint8_t buf[64];
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    // Such a read is done at once, with what the queue holds.
    Overlapped r;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(port, buf, sizeof buf, &n, &r.ov));
    got.insert(got.end(), buf, buf + n);
    return got.size() >= burst.size();
  }));
  EXPECT_EQ(got, burst);
  EXPECT_TRUE(ClearCommError(port, &errors, &stat));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.cbInQue, 0u);
  EXPECT_TRUE(CloseHandle(port));
}

TEST(SerialSettings, DcbBecomesTheTerminalsSettings) {
  struct Row {
    DWORD baud;
    BYTE bits;
    BYTE parity;
    BYTE stop;
    bool rts_cts;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity_flags;  // of PARENB | PARODD | CMSPAR
    bool two_stop;
  };
  const Row rows[] = {
      {9600, 8, NOPARITY, ONESTOPBIT, false, B9600, CS8, 0, false},
      {19200, 7, EVENPARITY, ONESTOPBIT, false, B19200, CS7, PARENB, false},
      {38400, 7, ODDPARITY, TWOSTOPBITS, false, B38400, CS7, PARENB | PARODD, true},
      {1200, 5, MARKPARITY, ONE5STOPBITS, false, B1200, CS5, PARENB | PARODD | CMSPAR, true},
      {115200, 6, SPACEPARITY, ONESTOPBIT, true, B115200, CS6, PARENB | CMSPAR, false},
  };
  PtyPeer peer;
  HANDLE port = OpenPort(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baud);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = row.baud;
    dcb.ByteSize = row.bits;
    dcb.Parity = row.parity;
    dcb.StopBits = row.stop;
    dcb.fOutxCtsFlow = row.rts_cts;
    dcb.fRtsControl = row.rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(port, &dcb));
    // The slave keeps the speed, stop bits, handshake and parity kind; a pseudo-terminal holds byte size and
    // parity enable fixed, so those are read from what the port wrote.
    const termios t = peer.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), row.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.two_stop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.rts_cts);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), row.parity_flags & (PARODD | CMSPAR));
    termios line{};
    ASSERT_TRUE(qz::serial::LineSettings(port, &line));
    EXPECT_EQ(cfgetospeed(&line), row.speed);
    EXPECT_EQ(line.c_cflag & CSIZE, row.size);
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), row.parity_flags);
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, row.baud);
  }
  struct Bad {
    DWORD baud;
    BYTE bits;
    BYTE parity;
    BYTE stop;
  };
  for (const Bad& bad : {Bad{12345, 8, 0, 0}, Bad{9600, 4, 0, 0}, Bad{9600, 9, 0, 0}, Bad{9600, 8, 5, 0},
                         Bad{9600, 8, 0, 3}}) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = bad.baud, dcb.ByteSize = bad.bits, dcb.Parity = bad.parity, dcb.StopBits = bad.stop;
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(CloseHandle(port));
}

TEST(SerialEvents, SideChannelConditionsBecomeTheirEvents) {
  struct Row {
    const char* what;
    DWORD mask;
    std::function<bool(PtyPeer&)> act;
    DWORD event;
    DWORD errors;  // ClearCommError afterwards
    DWORD modem;   // GetCommModemStatus afterwards
  };
  const Row rows[] = {
      {"bytes", EV_RXCHAR, [](PtyPeer& p) { p.Write({'x'}); return true; }, EV_RXCHAR, 0, 0},
      {"event char", EV_RXFLAG, [](PtyPeer& p) { p.Write({'a', '\n'}); return true; }, EV_RXFLAG, 0, 0},
      {"break", EV_BREAK, [](PtyPeer& p) { return p.Break(); }, EV_BREAK, CE_BREAK, 0},
      {"framing", EV_ERR, [](PtyPeer& p) { return p.LineError(CE_FRAME); }, EV_ERR, CE_FRAME, 0},
      {"parity", EV_ERR, [](PtyPeer& p) { return p.LineError(CE_RXPARITY); }, EV_ERR, CE_RXPARITY, 0},
      {"overrun", EV_ERR, [](PtyPeer& p) { return p.LineError(CE_OVERRUN); }, EV_ERR, CE_OVERRUN, 0},
      {"cts", EV_CTS, [](PtyPeer& p) { return p.ModemLines(MS_CTS_ON); }, EV_CTS, 0, MS_CTS_ON},
      {"dsr", EV_DSR, [](PtyPeer& p) { return p.ModemLines(MS_DSR_ON); }, EV_DSR, 0, MS_DSR_ON},
      {"rlsd", EV_RLSD, [](PtyPeer& p) { return p.ModemLines(MS_RLSD_ON); }, EV_RLSD, 0, MS_RLSD_ON},
      {"ring", EV_RING, [](PtyPeer& p) { return p.ModemLines(MS_RING_ON); }, EV_RING, 0, MS_RING_ON},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PtyPeer peer;
    HANDLE port = OpenPort(peer.path());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.EvtChar = '\n';
    ASSERT_TRUE(SetCommState(port, &dcb));
    ASSERT_TRUE(SetCommMask(port, row.mask));
    Overlapped w;
    DWORD events = 0xFFFF;
    ASSERT_FALSE(WaitCommEvent(port, &events, &w.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(row.act(peer));
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(events, row.event);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(errors, row.errors);
    DWORD modem = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &modem));
    EXPECT_EQ(modem, row.modem);
    EXPECT_TRUE(CloseHandle(port));
  }
}

TEST(SerialEvents, MaskRulesEventHistoryAndTransmitEmpty) {
  PtyPeer peer;
  HANDLE port = OpenPort(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  Overlapped w;
  DWORD events = 0xFFFF;
  // An empty mask refuses the wait.
  EXPECT_FALSE(WaitCommEvent(port, &events, &w.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A new mask ends an outstanding wait with no events.
  ASSERT_TRUE(SetCommMask(port, EV_BREAK));
  ASSERT_FALSE(WaitCommEvent(port, &events, &w.ov));
  ASSERT_TRUE(SetCommMask(port, EV_BREAK | EV_ERR));
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(events, 0u);
  // An event outside the mask is not reported; one that came before the wait completes it at once. A line
  // error keeps its EV_ERR until read, and ClearCommError clears the errors.
  ASSERT_TRUE(peer.ModemLines(MS_CTS_ON));
  ASSERT_TRUE(peer.LineError(CE_FRAME));
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    DWORD m = 0;
    return GetCommModemStatus(port, &m) && m == MS_CTS_ON;
  }));
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    DWORD e = 0;
    return ClearCommError(port, &e, nullptr) && (e & CE_FRAME);
  }));
  EXPECT_TRUE(WaitCommEvent(port, &events, &w.ov));
  EXPECT_EQ(events, DWORD{EV_ERR});
  // Output that drains raises EV_TXEMPTY.
  ASSERT_TRUE(SetCommMask(port, EV_TXEMPTY));
  ASSERT_FALSE(WaitCommEvent(port, &events, &w.ov));
  Overlapped wr;
  DWORD written = 0;
  const uint8_t bytes[] = {1, 2, 3};
  if (!WriteFile(port, bytes, 3, &written, &wr.ov)) {
    ASSERT_TRUE(GetOverlappedResult(port, &wr.ov, &written, TRUE));
  }
  EXPECT_EQ(peer.Read(3), std::vector<uint8_t>({1, 2, 3}));
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(events, DWORD{EV_TXEMPTY});
  // Output sent while the mask did not ask for it is not reported by a later mask.
  ASSERT_TRUE(SetCommMask(port, EV_BREAK));
  if (!WriteFile(port, bytes, 3, &written, &wr.ov)) {
    ASSERT_TRUE(GetOverlappedResult(port, &wr.ov, &written, TRUE));
  }
  EXPECT_EQ(peer.Read(3), std::vector<uint8_t>({1, 2, 3}));
  ASSERT_TRUE(FlushFileBuffers(port));
  ASSERT_TRUE(SetCommMask(port, EV_BREAK | EV_TXEMPTY));
  ASSERT_FALSE(WaitCommEvent(port, &events, &w.ov));
  ASSERT_TRUE(peer.Break());
  ASSERT_TRUE(w.Wait());
  EXPECT_EQ(events, DWORD{EV_BREAK});
  EXPECT_FALSE(WaitCommEvent(port, &events, &w.ov));  // nothing kept for later either
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(port, 0));
  ASSERT_TRUE(w.Wait());
  EXPECT_TRUE(EscapeCommFunction(port, SETDTR));
  EXPECT_FALSE(EscapeCommFunction(port, 99));
  EXPECT_TRUE(CloseHandle(port));
}

// Closing a port ends its outstanding read and comm-event wait, whichever thread closes it and whatever the
// owning thread is doing at that moment: every operation that went pending completes, the port goes once, a
// call after the close is refused, and the line opens again at once with its side channel working.
// The owner's wait on the port takes the line's bytes itself: they complete its read and raise EV_RXCHAR for its
// comm-event wait. Bytes that come while no read is outstanding, or while the owner is not waiting, are kept
// for its next read; a read that answers at once still finds what waits in the terminal; after CancelIo the
// service thread takes the input again for a waiter that does not serve it.
TEST(SerialOwnerWait, TheLinesBytesReachTheWaitingOwnerAndNoneIsLost) {
  PtyPeer peer;
  HANDLE port = OpenPort(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  const COMMTIMEOUTS interval{1, 0, 0, 0, 0};
  COMMTIMEOUTS t = interval;
  ASSERT_TRUE(SetCommTimeouts(port, &t));
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  Overlapped other;  // never set: an object of the owner's besides the port's
  uint8_t buf[64];
  DWORD got = 0, events = 0;

  {
    Overlapped r, w;
    ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &r.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_FALSE(WaitCommEvent(port, &events, &w.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    peer.Write({'a', 'b', 'c'});
    const HANDLE waits[] = {r.ov.hEvent, w.ov.hEvent, other.ov.hEvent};
    // Either may be seen first when the service thread took the bytes before the owner's first wait.
    const DWORD woke = qz::serial::WaitForMultipleObjectsOnPort(port, 3, waits, 30000);
    EXPECT_TRUE(woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1) << woke;
    ASSERT_TRUE(r.Wait());
    ASSERT_TRUE(GetOverlappedResult(port, &r.ov, &got, FALSE));
    EXPECT_EQ(std::string(buf, buf + got), "abc");
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(events, EV_RXCHAR);
  }

  // Reads through the owner's waits until `want` bytes came or a wait ends otherwise.
  auto read_through_waits = [&](size_t want) {
    std::string text;
    while (text.size() < want) {
      Overlapped r;
      if (!ReadFile(port, buf, sizeof buf, &got, &r.ov)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        const HANDLE waits[] = {r.ov.hEvent, other.ov.hEvent};
        const bool read = qz::serial::WaitForMultipleObjectsOnPort(port, 2, waits, 30000) == WAIT_OBJECT_0;
        if (!read) CancelIo(port);
        EXPECT_TRUE(GetOverlappedResult(port, &r.ov, &got, TRUE));
        if (!read) break;
      }
      text.append(buf, buf + got);
    }
    return text;
  };
  peer.Write({'d', 'e', 'f'});
  const HANDLE only_other[] = {other.ov.hEvent};
  EXPECT_EQ(WAIT_TIMEOUT, qz::serial::WaitForMultipleObjectsOnPort(port, 1, only_other, 50));  // no read outstanding
  peer.Write({'g', 'h', 'i'});  // nobody waits
  EXPECT_EQ(read_through_waits(6), "defghi");

  t = COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0};  // take what is there
  ASSERT_TRUE(SetCommTimeouts(port, &t));
  peer.Write({'j', 'k'});
  std::string at_once;
  EXPECT_TRUE(qz::testing::WaitUntil([&] {
    Overlapped r;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(port, buf, sizeof buf, &n, &r.ov));
    at_once.append(buf, buf + n);
    return at_once.size() >= 2;
  }));
  EXPECT_EQ(at_once, "jk");
  t = interval;
  ASSERT_TRUE(SetCommTimeouts(port, &t));

  ASSERT_TRUE(CancelIo(port));
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));  // forgets the events the reads above raised
  Overlapped w;
  ASSERT_FALSE(WaitCommEvent(port, &events, &w.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  peer.Write({'l'});
  ASSERT_TRUE(w.Wait());  // a plain wait: the service thread took the byte
  EXPECT_EQ(events, EV_RXCHAR);
  Overlapped r;
  if (!ReadFile(port, buf, sizeof buf, &got, &r.ov)) {
    ASSERT_TRUE(GetOverlappedResult(port, &r.ov, &got, TRUE));
  }
  EXPECT_EQ(std::string(buf, buf + got), "l");
  EXPECT_TRUE(CloseHandle(port));
}

// Another thread closes the port while the owner waits on it. With a read outstanding the read ends aborted and
// the wait returns it; with none, the close does not wait out the owner's time-out, and the owner's wait goes
// on as a plain wait that its own object ends.
TEST(SerialOwnerWait, CloseWhileTheOwnerWaitsOnTheLine) {
  PtyPeer peer;
  for (const bool with_read : {true, false}) {
    SCOPED_TRACE(with_read ? "a read outstanding" : "no read outstanding");
    // Even rounds close at once, odd ones once the owner is about to wait.
    for (int round = 0; round < 20; ++round) {
      HANDLE port = OpenPort(peer.path());
      ASSERT_NE(port, INVALID_HANDLE_VALUE);
      Overlapped r, own;
      uint8_t buf[16];
      DWORD got = 0;
      if (with_read) {
        ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &r.ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      }
      std::atomic<bool> waiting{false};
      std::atomic<DWORD> result{WAIT_FAILED};
      std::thread owner([&] {
        const HANDLE waits[] = {with_read ? r.ov.hEvent : own.ov.hEvent};
        waiting = true;
        result = qz::serial::WaitForMultipleObjectsOnPort(port, 1, waits, 30000);
      });
      if (round % 2) {
        EXPECT_TRUE(qz::testing::WaitUntil([&] { return waiting.load(); }));
      }
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(CloseHandle(port));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "round " << round;
      if (!with_read) {
        EXPECT_EQ(result.load(), WAIT_FAILED) << "round " << round;  // still waiting
        SetEvent(own.ov.hEvent);
      }
      owner.join();
      EXPECT_EQ(result.load(), WAIT_OBJECT_0) << "round " << round;
      if (with_read) {
        EXPECT_FALSE(GetOverlappedResult(port, &r.ov, &got, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
      }
      if (HasFailure()) return;
    }
  }
}

// The line goes away while the owner waits on it: the read ends with the line's error, and the owner's later
// waits sleep instead of polling a descriptor that keeps reporting its hang-up.
TEST(SerialOwnerWait, ALineThatGoesAwayEndsTheReadAndTheWaitsSleep) {
  PtyPeer peer;
  HANDLE port = OpenPortEndingReadsWhenQuiet(peer.path());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  uint8_t buf[64];
  DWORD got = 0;
  Overlapped r, stop;
  ASSERT_FALSE(ReadFile(port, buf, sizeof buf, &got, &r.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  std::atomic<DWORD> first{WAIT_FAILED};
  std::thread owner([&] {
    const HANDLE waits[] = {r.ov.hEvent, stop.ov.hEvent};
    first = qz::serial::WaitForMultipleObjectsOnPort(port, 2, waits, 30000);
    const HANDLE rest[] = {stop.ov.hEvent};
    while (qz::serial::WaitForMultipleObjectsOnPort(port, 1, rest, 100) == WAIT_TIMEOUT) {
    }
  });
  peer.HangUp();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return first.load() != WAIT_FAILED; }));
  EXPECT_EQ(first.load(), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(port, &r.ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_LT(qz::testing::CpuShareOver(std::chrono::milliseconds(1000)), 0.2);
  SetEvent(stop.ov.hEvent);
  owner.join();
  EXPECT_TRUE(CloseHandle(port));
}

TEST(SerialClose, OutstandingReadAndWaitEndOnceWhicheverThreadClosesInAnyOrder) {
  enum class Closer { kOwner, kOther, kOtherAfterCancel, kOtherWhileReissuing, kOtherWhileDataArrives };
  struct Order {
    const char* name;
    Closer closer;
    bool wait_first;  // the comm-event wait is issued before the read
  };
  const Order orders[] = {
      {"owner closes, read issued first", Closer::kOwner, false},
      {"owner closes, wait issued first", Closer::kOwner, true},
      {"another thread closes", Closer::kOther, false},
      {"another thread cancels, then closes", Closer::kOtherAfterCancel, true},
      {"another thread closes while the owner reissues", Closer::kOtherWhileReissuing, false},
      {"another thread closes while bytes and lines arrive", Closer::kOtherWhileDataArrives, true},
  };
  PtyPeer peer;
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    // Races are won and lost by turns: each order is played over several rounds.
    for (int round = 0; round < 40; ++round) {
      HANDLE port = OpenPortEndingReadsWhenQuiet(peer.path());
      ASSERT_NE(port, INVALID_HANDLE_VALUE);
      ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_BREAK | EV_CTS));
      std::atomic<bool> closed{false};
      std::atomic<bool> owner_failed{false};
      std::atomic<bool> issued{false};  // the owner made its first calls
      // The owning thread keeps a read and a wait outstanding (reissuing each as it completes) until the port
      // refuses it; every operation that went pending must complete.
      std::thread owner([&] {
        uint8_t buf[64];
        Overlapped r, w;
        DWORD events = 0, got = 0;
        bool read_out = false, wait_out = false, refused = false;
        auto issue_read = [&] {
          if (ReadFile(port, buf, sizeof buf, &got, &r.ov)) return;
          if (GetLastError() == ERROR_IO_PENDING) read_out = true;
          else if (GetLastError() == ERROR_INVALID_HANDLE) refused = true;
          else owner_failed = true;
        };
        auto issue_wait = [&] {
          if (WaitCommEvent(port, &events, &w.ov)) return;
          if (GetLastError() == ERROR_IO_PENDING) wait_out = true;
          else if (GetLastError() == ERROR_INVALID_HANDLE) refused = true;
          else owner_failed = true;
        };
        const bool reissue =
            order.closer == Closer::kOtherWhileReissuing || order.closer == Closer::kOtherWhileDataArrives;
        do {
          if (order.wait_first && !wait_out) issue_wait();
          if (!read_out && !refused) issue_read();
          if (!order.wait_first && !wait_out && !refused) issue_wait();
          issued = true;
          if (order.closer == Closer::kOwner) {
            EXPECT_TRUE(CloseHandle(port));
            closed = true;
          }
          const HANDLE waits[] = {r.ov.hEvent, w.ov.hEvent};
          if (read_out && wait_out) WaitForMultipleObjects(2, waits, FALSE, reissue ? 1 : 30000);
          if (read_out && r.Wait(reissue ? 0 : 30000)) read_out = false;
          if (wait_out && w.Wait(reissue ? 0 : 30000)) wait_out = false;
        } while (reissue && !refused && !owner_failed);
        // What is still outstanding ends within the deadline.
        if (read_out && !r.Wait()) owner_failed = true;
        if (wait_out && !w.Wait()) owner_failed = true;
        DWORD n = 0;
        if (GetOverlappedResult(port, &r.ov, &n, FALSE) == FALSE && GetLastError() == ERROR_IO_INCOMPLETE)
          owner_failed = true;
      });
      if (order.closer != Closer::kOwner) {
        if (order.closer == Closer::kOtherWhileDataArrives) {
          peer.Write({'x'});
          peer.ModemLines(round % 2 ? MS_CTS_ON : 0);
          peer.Break();
        }
        if (order.closer == Closer::kOtherAfterCancel) CancelIo(port);
        // Even rounds close at once, odd ones once the owner's first read and wait were issued.
        if (round % 2) {
          EXPECT_TRUE(qz::testing::WaitUntil([&] { return issued.load(); })) << "round " << round;
        }
        EXPECT_TRUE(CloseHandle(port));
        closed = true;
      }
      owner.join();
      EXPECT_FALSE(owner_failed) << "round " << round;
      ASSERT_TRUE(closed);
      // The handle is gone; the line opens again at once, and the new port gets its side channel.
      uint8_t byte;
      Overlapped late;
      DWORD got = 0;
      EXPECT_FALSE(ReadFile(port, &byte, 1, &got, &late.ov));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      HANDLE again = OpenPort(peer.path());
      ASSERT_NE(again, INVALID_HANDLE_VALUE) << "round " << round;
      const DWORD lines = round % 2 ? MS_DSR_ON : MS_RLSD_ON;
      ASSERT_TRUE(peer.ModemLines(lines));
      EXPECT_TRUE(qz::testing::WaitUntil([&] {
        DWORD m = 0;
        return GetCommModemStatus(again, &m) && m == lines;
      })) << "round " << round;
      EXPECT_TRUE(CloseHandle(again));
      if (HasFailure()) return;
    }
  }
}

// A port still open when the process exits, with other threads still calling it (a component that never
// closed its port, its receive thread still running), leaves the exit alone: the port is neither torn down
// under those calls nor destroyed twice.
TEST(SerialClose, CallsOnAPortStillOpenAtExitLeaveTheExitClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(30);  // an exit that hangs fails as well
        static PtyPeer peer;
        const HANDLE port = OpenPort(peer.path());
        if (port == INVALID_HANDLE_VALUE || !SetCommMask(port, EV_RXCHAR | EV_BREAK)) _exit(2);
        static std::atomic<int> running{0};
        for (int i = 0; i < 4; ++i) {
          std::thread([port] {
            Overlapped r, w;
            uint8_t buf[16];
            DWORD got = 0, events = 0;
            for (bool first = true;; first = false) {
              ReadFile(port, buf, sizeof buf, &got, &r.ov);
              WaitCommEvent(port, &events, &w.ov);
              CancelIo(port);
              GetOverlappedResult(port, &r.ov, &got, TRUE);
              GetOverlappedResult(port, &w.ov, &got, TRUE);
              if (first) ++running;
            }
          }).detach();
        }
        if (!qz::testing::WaitUntil([] { return running == 4; })) _exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
