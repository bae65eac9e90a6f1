// The serial port device on a pseudo-terminal line: opening from the registry and its refusals, the line
// settings the registry gives, data both ways with the events, the receive bound, and closing with I/O
// outstanding.
#include "idl/halvora/serialport.h"
#include "serial/serial.h"

#include "com/activation.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/qzmessagecodes.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "com/taskmem.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/cputime.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/ptypeer.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::testing::PtyPeer;
using qz::testing::WaitUntil;

constexpr const char16_t* kClientKey = u"SOFTWARE\\Ventry Networks\\Test\\Receiver";
constexpr const char16_t* kPortKey = u"SOFTWARE\\Ventry Networks\\Test\\Receiver\\Serial Port\\Line1";

// Counts every event and collects the received bytes through GetData from inside CharEvent; on a line-status
// error it reads the line's errors itself, as a subscriber does.
class Sink : public qz::ComClass<Sink, IQZSerialPortEvent> {
 public:
  IQZSerialPort* port = nullptr;
  std::atomic<HANDLE> line{INVALID_HANDLE_VALUE};
  std::atomic<DWORD> line_errors{0};  // what ClearCommError gave inside LineStatusErrorEvent
  HRESULT CharEvent(USHORT) override {
    Count(1);
    BYTE* data = nullptr;
    LONG length = 0;
    if (port && port->GetData(&data, &length) == S_OK) {
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), data, data + length);
      CoTaskMemFree(data);
    }
    return S_OK;
  }
  HRESULT SpecificCharEvent(USHORT) override { return Count(EV_RXFLAG); }
  HRESULT TransmitQueueEmptyEvent(USHORT) override { return Count(EV_TXEMPTY); }
  HRESULT CTSStateChangeEvent(USHORT) override { return Count(EV_CTS); }
  HRESULT DSRStateChangeEvent(USHORT) override { return Count(EV_DSR); }
  HRESULT RLSDStateChangeEvent(USHORT) override { return Count(EV_RLSD); }
  HRESULT BreakEvent(USHORT) override { return Count(EV_BREAK); }
  HRESULT LineStatusErrorEvent(USHORT) override {
    DWORD errors = 0;
    if (line != INVALID_HANDLE_VALUE && ClearCommError(line, &errors, nullptr)) line_errors |= errors;
    return Count(EV_ERR);
  }
  HRESULT RingEvent(USHORT) override { return Count(EV_RING); }
  HRESULT ErrorEvent(USHORT, LONG) override { return Count(0x8000); }

  DWORD Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<BYTE> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  HRESULT Count(DWORD kind) {
    std::lock_guard lock(mutex_);
    seen_ |= kind;
    return S_OK;
  }
  std::mutex mutex_;
  DWORD seen_ = 0;               // mutex_
  std::vector<BYTE> received_;   // mutex_
};

struct LineValues {
  DWORD baud = 9600;
  DWORD stop = 0;
  DWORD bits = 8;
  const char16_t* parity = u"N";
  const char16_t* flow = u"NONE";  // null: no value
};

void WriteLine(const std::u16string& device, const LineValues& v) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kPortKey, KEY_ALL_ACCESS));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"Device Name", device));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Baud", v.baud));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Com Port", 3));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Stop Bits", v.stop));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Data Bits", v.bits));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"Parity", v.parity));
  RegDeleteValueW(key.Get(), u"Flow Control");
  if (v.flow) {
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"Flow Control", v.flow));
  }
}

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() {
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSerialPort, &port_, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, port_->Initialize(const_cast<LPWSTR>(kClientKey), nullptr));
    EXPECT_EQ(S_OK, Sink::CreateObject(&sink_));
    sink_->port = port_.Get();
    qz::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, port_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZSerialPortEvent, &point));
    EXPECT_EQ(S_OK, point->Advise(sink_->GetUnknown(), &cookie_));
  }
  ~SerialPortTest() override {
    port_->Close();
    sink_->port = nullptr;
  }
  HRESULT Open(const LineValues& v = {}) {
    WriteLine(qz::ToUtf16(peer_.path()), v);
    return port_->Open(qz::Bstr(u"Line1").Get());
  }
  // The port's handle of the peer's line while open.
  HANDLE Line() const { return qz::serial::PortOfDevice(peer_.path()); }
  HRESULT Send(std::vector<BYTE> bytes) {
    LONG length = static_cast<LONG>(bytes.size());
    return port_->SendData(bytes.data(), &length);
  }
  bool Logged(std::u16string_view description, qz::testing::ItemRecord* found = nullptr) {
    for (const auto& item : logger_.Items()) {
      const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      for (const auto& c : r.contexts)
        if (c.description == description) {
          if (found) *found = r;
          return true;
        }
    }
    return false;
  }

  qz::testing::ScopedFakeLogger logger_;
  PtyPeer peer_;
  qz::ComPtr<IQZSerialPort2> port_;
  qz::ComPtr<Sink> sink_;
  DWORD cookie_ = 0;
};

std::vector<BYTE> Pattern(size_t n, int seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 31 + seed + i / 251);
  return v;
}

TEST_F(SerialPortTest, SendDataLeavesInChunksAndABurstArrivesInOrder) {
  ASSERT_EQ(S_OK, Open());
  const std::vector<BYTE> out = Pattern(2500, 1);
  ASSERT_EQ(S_OK, Send(out));
  EXPECT_EQ(out, peer_.Read(out.size()));
  ASSERT_TRUE(WaitUntil([&] { return qz::serial::WriteLog(Line()).size() == 3; }));
  EXPECT_EQ((std::vector<DWORD>{1024, 1024, 452}), qz::serial::WriteLog(Line()));

  // A burst reaches CharEvent, and GetData inside it, in order (in as many pieces as the line made).
  const std::vector<BYTE> in = Pattern(5000, 7);
  peer_.Write(in);
  ASSERT_TRUE(WaitUntil([&] { return sink_->Received().size() >= in.size(); }));
  EXPECT_EQ(in, sink_->Received());

  // Two sends in a row: the second is taken or refused as pending, never lost half-way or reordered.
  const std::vector<BYTE> a = Pattern(300, 2), b = Pattern(200, 3);
  ASSERT_EQ(S_OK, Send(a));
  const HRESULT second = Send(b);
  ASSERT_TRUE(second == S_OK || second == E_PENDING) << std::hex << second;
  std::vector<BYTE> expected = a;
  if (second == S_OK) expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(expected, peer_.Read(expected.size()));
}

// SendData writes what the line takes at once itself; the transmit thread sends what it did not take, and
// bytes sent meanwhile follow them, in pieces of at most 1024 bytes, with the queue-empty event as before.
TEST_F(SerialPortTest, WhatTheLineDoesNotTakeAtOnceGoesOutInOrderWithLaterSends) {
  ASSERT_EQ(S_OK, Open());
  ASSERT_EQ(S_OK, port_->ReceiveTransmitQueueEmptyEvents(1));
  const std::vector<BYTE> small = Pattern(64, 11);
  ASSERT_EQ(S_OK, Send(small));
  EXPECT_EQ(small, peer_.Read(small.size()));
  EXPECT_TRUE(WaitUntil([&] { return (sink_->Seen() & EV_TXEMPTY) != 0; }));

  // The peer reads nothing yet: the line fills part-way through the first send, which returns all the same.
  const std::vector<BYTE> a = Pattern(60000, 12), b = Pattern(700, 13), c = Pattern(50, 14);
  ASSERT_EQ(S_OK, Send(a));
  std::vector<BYTE> got;
  std::thread reader([&] { got = peer_.Read(a.size() + b.size() + c.size()); });
  // Later sends wait (or are refused as pending) only while the thread still hands over earlier bytes.
  for (const std::vector<BYTE>* next : {&b, &c}) {
    HRESULT hr = E_PENDING;
    EXPECT_TRUE(WaitUntil([&] { return (hr = Send(*next)) != E_PENDING; }));
    EXPECT_EQ(S_OK, hr);
  }
  reader.join();
  std::vector<BYTE> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  ASSERT_EQ(expected.size(), got.size());
  EXPECT_TRUE(expected == got) << "the bytes came out of order";
  const std::vector<DWORD> writes = qz::serial::WriteLog(Line());
  DWORD total = 0;
  for (DWORD w : writes) {
    EXPECT_LE(w, 1024u);
    total += w;
  }
  EXPECT_EQ(small.size() + expected.size(), total);  // nothing written twice
}

// Close while the line still takes a piece SendData started: the piece is cancelled before the port goes, and a
// new Open sends again from a clean start.
TEST_F(SerialPortTest, CloseWhileTheLineStillTakesAPieceOfSendData) {
  ASSERT_EQ(S_OK, Open());
  ASSERT_EQ(S_OK, Send(Pattern(60000, 15)));  // the peer reads nothing
  EXPECT_EQ(S_OK, port_->Close());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Line());
  EXPECT_EQ(qz::kHrPreconditionNotMet, Send(Pattern(10, 16)));
  ASSERT_EQ(S_OK, port_->Open(qz::Bstr(u"Line1").Get()));
  // What the first open left in the line is read away; the new bytes follow it whole.
  const std::vector<BYTE> marker = Pattern(300, 17);
  ASSERT_EQ(S_OK, Send(marker));
  std::vector<BYTE> seen;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<BYTE> more = peer_.Read(65536, std::chrono::milliseconds(20));
    seen.insert(seen.end(), more.begin(), more.end());
    return seen.size() >= marker.size() && std::equal(marker.begin(), marker.end(), seen.end() - marker.size());
  }));
  EXPECT_EQ(S_OK, port_->Close());
}

TEST_F(SerialPortTest, GetDataAnswersAndArgumentChecks) {
  BYTE* data = nullptr;
  LONG length = -1;
  EXPECT_EQ(qz::kHrPreconditionNotMet, port_->GetData(&data, &length));  // closed
  ASSERT_EQ(S_OK, Open());
  EXPECT_EQ(E_FAIL, port_->GetData(&data, &length));
  EXPECT_EQ(u"No Data Received", qz::testing::TakeThreadItem().contexts.at(0).description);
  EXPECT_EQ(E_POINTER, port_->GetData(nullptr, &length));
  EXPECT_EQ(E_POINTER, port_->GetData(&data, nullptr));
  BYTE byte = 0;
  EXPECT_EQ(E_POINTER, port_->SendData(nullptr, &length));
  EXPECT_EQ(E_POINTER, port_->SendData(&byte, nullptr));
  for (LONG bad : {-1, 65536}) {
    EXPECT_EQ(E_INVALIDARG, port_->SendData(&byte, &bad));
    EXPECT_EQ(u"plDataLength", qz::testing::TakeThreadItem().Param(u"PARAM"));
  }
}

TEST_F(SerialPortTest, TheReceiveBufferIsBoundedAndTheDropIsLogged) {
  sink_->port = nullptr;  // nobody collects
  ASSERT_EQ(S_OK, Open());
  const std::vector<BYTE> in = Pattern(70000, 5);
  peer_.Write(in);
  ASSERT_TRUE(WaitUntil([&] { return Logged(u"Receive buffer full, unread bytes dropped"); }));
  BYTE* data = nullptr;
  LONG length = 0;
  // What is left is the newest bytes, never more than the bound.
  ASSERT_TRUE(WaitUntil([&] {
    if (port_->GetData(&data, &length) == S_OK) return true;
    return false;
  }));
  EXPECT_LE(length, 65534);
  std::vector<BYTE> tail(data, data + length);
  CoTaskMemFree(data);
  qz::testing::ItemRecord item;
  ASSERT_TRUE(Logged(u"Receive buffer full, unread bytes dropped", &item));
  EXPECT_NE(u"<missing>", item.Param(u"Dropped"));
  ASSERT_LE(tail.size(), in.size());
  // The bytes handed out follow one another as they were sent, ending at a point of the burst.
  auto at = std::search(in.begin(), in.end(), tail.begin(), tail.end());
  EXPECT_NE(at, in.end());
}

TEST_F(SerialPortTest, SubscriptionsTurnLineConditionsIntoEvents) {
  ASSERT_EQ(S_OK, Open());
  struct Row {
    const char* what;
    HRESULT (IQZSerialPort::*subscribe)(LONG);
    std::function<bool(PtyPeer&)> act;
    DWORD event;
    const char16_t* logged = nullptr;  // what the port logs when it reads the line's errors itself
  };
  const Row rows[] = {
      {"break", &IQZSerialPort::ReceiveBreakEvents, [](PtyPeer& p) { return p.Break(); }, EV_BREAK,
       u"CE_BREAK The hardware detected a break condition"},
      {"framing error", &IQZSerialPort::ReceiveLineStatusErrorEvents,
       [](PtyPeer& p) { return p.LineError(CE_FRAME); }, EV_ERR},
      {"cts", &IQZSerialPort::ReceiveCTSStateChangeEvents, [](PtyPeer& p) { return p.ModemLines(MS_CTS_ON); }, EV_CTS},
      {"dsr", &IQZSerialPort::ReceiveDSRStateChangeEvents,
       [](PtyPeer& p) { return p.ModemLines(MS_CTS_ON | MS_DSR_ON); }, EV_DSR},
      {"rlsd", &IQZSerialPort::ReceiveRLSDStateChangeEvents,
       [](PtyPeer& p) { return p.ModemLines(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON); }, EV_RLSD},
      {"ring", &IQZSerialPort::ReceiveRingEvents,
       [](PtyPeer& p) { return p.ModemLines(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON); }, EV_RING},
  };
  sink_->line = Line();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(S_OK, (port_.Get()->*row.subscribe)(1));
    ASSERT_TRUE(row.act(peer_));
    EXPECT_TRUE(WaitUntil([&] { return (sink_->Seen() & row.event) != 0; }));
    // The port reads the errors after the sink heard the event: the next condition waits until it has.
    if (row.logged) {
      EXPECT_TRUE(WaitUntil([&] { return Logged(row.logged); }));
    }
  }
  // With EV_ERR the errors are left for the subscriber, who read the framing error; without it (the break)
  // the port read them and logged each.
  EXPECT_EQ(DWORD{CE_FRAME}, sink_->line_errors.load());
  EXPECT_FALSE(Logged(u"CE_FRAME The hardware detected a framing error"));
  DWORD state = 0;
  EXPECT_EQ(S_OK, port_->GetPortStatus(&state));
  EXPECT_EQ(DWORD{MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON}, state);
  // The specific character, then switched off again.
  ASSERT_EQ(S_OK, port_->ReceiveSpecificCharEvents(1, '\r'));
  peer_.Write({'o', 'k', '\r'});
  EXPECT_TRUE(WaitUntil([&] { return (sink_->Seen() & EV_RXFLAG) != 0; }));
  ASSERT_EQ(S_OK, port_->ReceiveSpecificCharEvents(0, 'x'));
  DCB dcb{};
  ASSERT_TRUE(GetCommState(Line(), &dcb));
  EXPECT_EQ(0, dcb.EvtChar);
}

TEST_F(SerialPortTest, OpenRefusesWhatIsNoFreeTerminal) {
  const std::string plain = std::string(getenv("QZ_STATE_DIR")) + "/not-a-port";
  close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
  PtyPeer held;
  HANDLE holder = CreateFileW(qz::ToUtf16(held.path()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  struct Row {
    std::u16string device;
    DWORD error;
  };
  const Row rows[] = {
      {qz::ToUtf16(plain), ERROR_INVALID_NAME},
      {u"COM41", ERROR_FILE_NOT_FOUND},
      {qz::ToUtf16(held.path()), ERROR_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.device.begin(), row.device.end()));
    WriteLine(row.device, {});
    EXPECT_EQ(HRESULT_FROM_WIN32(row.error), port_->Open(qz::Bstr(u"Line1").Get()));
    EXPECT_EQ(u"Device Name", qz::testing::TakeThreadItem().contexts.at(0).description);
  }
  CloseHandle(holder);
  EXPECT_EQ(E_FAIL, port_->Open(nullptr));
}

TEST_F(SerialPortTest, OpenCloseOpenAndASecondOpenIsRefused) {
  ASSERT_EQ(S_OK, Open());
  EXPECT_EQ(qz::kHrPreconditionNotMet, port_->Open(qz::Bstr(u"Line1").Get()));
  EXPECT_EQ(u"Port already open", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(S_OK, port_->Close());
  EXPECT_EQ(S_OK, port_->Close());
  ASSERT_EQ(S_OK, port_->Open(qz::Bstr(u"Line1").Get()));
  const std::vector<BYTE> in = Pattern(10, 9);
  peer_.Write(in);
  EXPECT_TRUE(WaitUntil([&] { return sink_->Received() == in; }));
  EXPECT_EQ(S_OK, port_->Destroy());
}

TEST_F(SerialPortTest, CloseWithAReadAndAWriteOutstanding) {
  ASSERT_EQ(S_OK, Open());
  // The peer reads nothing: the line's buffer fills and the write stays outstanding.
  ASSERT_EQ(S_OK, Send(Pattern(60000, 4)));
  ASSERT_TRUE(WaitUntil([&] { return qz::serial::WriteLog(Line()).size() >= 2; }));
  EXPECT_EQ(S_OK, port_->Close());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Line());
}

// The far end goes away under an open port: the outstanding read fails and is logged, the next read fails at once
// and is logged once, and the port then waits, checking the line, without keeping a processor busy.
TEST_F(SerialPortTest, ALineThatGoesAwayIsLoggedAndThePortWaits) {
  ASSERT_EQ(S_OK, Open());
  // The receive thread's first read waits for bytes before the line goes.
  ASSERT_TRUE(WaitUntil([&] { return qz::serial::ReadOutstanding(Line()); }));
  peer_.HangUp();
  qz::testing::ItemRecord item;
  ASSERT_TRUE(WaitUntil([&] { return Logged(u"ReadFile", &item); }));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), item.hr);
  ASSERT_TRUE(Logged(u"GetOverlappedResult", &item));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), item.hr);
  EXPECT_LT(qz::testing::CpuShareOver(std::chrono::milliseconds(1200)), 0.2);
  std::vector<std::u16string> reads;  // the failed reads logged over two and more of the port's passes
  for (const auto& logged : logger_.Items())
    for (const auto& c : qz::testing::ReadItem(logged.As<IQZErrorInfo>()).contexts)
      if (c.description == u"ReadFile" || c.description == u"GetOverlappedResult") reads.push_back(c.description);
  EXPECT_EQ((std::vector<std::u16string>{u"GetOverlappedResult", u"ReadFile"}), reads);
  EXPECT_EQ(S_OK, port_->Close());
}

TEST_F(SerialPortTest, RegistryValuesBecomeTheLineSettings) {
  struct Row {
    LineValues values;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // of PARENB | PARODD | CMSPAR
    bool two_stop;
    bool rts_cts;
  };
  const Row rows[] = {
      {{9600, 0, 8, u"N", u"NONE"}, B9600, CS8, 0, false, false},
      {{19200, 1, 7, u"E", u"rts/cts"}, B19200, CS7, PARENB, true, true},
      {{38400, 2, 7, u"O", nullptr}, B38400, CS7, PARENB | PARODD, true, false},
      {{4800, 0, 5, u"M", u"XOFF/XON"}, B4800, CS5, PARENB | PARODD | CMSPAR, false, false},
      {{115200, 0, 6, u"S", u"DTR/DSR"}, B115200, CS6, PARENB | CMSPAR, false, false},
      {{2400, 0, 8, u"e", u"NONE"}, B2400, CS8, 0, false, false},  // lower case: parity stays none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.values.baud);
    const HRESULT opened = Open(row.values);
    ASSERT_EQ(S_OK, opened) << (qz::testing::ThreadHasErrorInfo() ? std::string(qz::ToUtf8(qz::testing::TakeThreadItem().contexts.at(0).description)) : "");
    termios line{};
    ASSERT_TRUE(qz::serial::LineSettings(Line(), &line));
    EXPECT_EQ(row.speed, cfgetospeed(&line));
    EXPECT_EQ(row.size, line.c_cflag & CSIZE);
    EXPECT_EQ(row.parity, line.c_cflag & (PARENB | PARODD | CMSPAR));
    EXPECT_EQ(row.two_stop, (line.c_cflag & CSTOPB) != 0);
    EXPECT_EQ(row.rts_cts, (line.c_cflag & CRTSCTS) != 0);
    const termios slave = peer_.SlaveTermios();
    EXPECT_EQ(row.speed, cfgetospeed(&slave));
    EXPECT_EQ(row.rts_cts, (slave.c_cflag & CRTSCTS) != 0);
    ASSERT_EQ(S_OK, port_->Close());
  }
  EXPECT_TRUE(Logged(u"Flow Control (RTS/CTS,DTR/DSR,XOFF/XON,NONE)"));
}

}  // namespace
