// The receiver protocol over a real line: the serial port device on one end of a pseudo-terminal, the
// simulated receiver (irdsim, a second process) on the other. The test's thread does the receiver device's
// worker's part: it sends the next command, scans what the port delivered and hands the frames on.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "com/taskmem.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/serialport.h"
#include "irdcommands.h"
#include "irdframescanner.h"
#include "irdhost.h"
#include "irdmessagemaker.h"
#include "irdmoderator.h"
#include "irdsimcore.h"
#include "irdtimer.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "halvora/testing/irdsimpeer.h"
#include "testing/ptypeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The port's settings live below the client's key. Initialize is given the client key and Open the
// bare name "IRD Line", so the last part of kPortKey and the name passed to Open have to stay
// equal.
constexpr const char16_t* kClientKey = u"SOFTWARE\\Ventry Networks\\Test\\IRD";
constexpr const char16_t* kPortKey = u"SOFTWARE\\Ventry Networks\\Test\\IRD\\Serial Port\\IRD Line";

// Carries the port's character notification over to the test's thread: CharEvent does no reading
// itself, it sets the event that Run waits on. The other notifications are accepted and have no
// effect.
class CharSink : public qz::ComClass<CharSink, IQZSerialPortEvent> {
 public:
  explicit CharSink(HANDLE event) : event_(event) {}
  // The comma operator discards what SetEvent returns, so the port is told S_OK in either case.
  HRESULT CharEvent(USHORT) override { return SetEvent(event_), S_OK; }
  HRESULT SpecificCharEvent(USHORT) override { return S_OK; }
  HRESULT TransmitQueueEmptyEvent(USHORT) override { return S_OK; }
  HRESULT CTSStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT DSRStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT RLSDStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT BreakEvent(USHORT) override { return S_OK; }
  HRESULT LineStatusErrorEvent(USHORT) override { return S_OK; }
  HRESULT RingEvent(USHORT) override { return S_OK; }
  HRESULT ErrorEvent(USHORT, LONG) override { return S_OK; }

 private:
  // Borrowed: the fixture creates and closes it, so it has to stay open for as long as the port
  // can still raise events.
  HANDLE event_;
};

// Keeps each completion in order of arrival. The HRESULT is not kept, so a test that cares about
// it needs the harness's RecordingCallback instead.
class Callback : public qz::ComClass<Callback, IQZIRDCommand> {
 public:
  HRESULT Status(int iCommand, HRESULT, LONG lCookie, VARIANT* v) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The whole `v && v->vt == VT_I4` is the condition: a null variant or one of another type is
    // recorded as a call without a value, which stays distinct from a value of 0.
    calls_.push_back({iCommand, lCookie, v && v->vt == VT_I4 ? std::optional<LONG>(v->lVal) : std::nullopt});
    return S_OK;
  }
  struct Call {
    int command;
    LONG cookie;
    std::optional<LONG> value;
  };
  // Hands out a copy made under the lock, so a test can index the result while further calls are
  // being added.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<Call> calls_;  // guarded by lock_
};

// The fixture is itself the protocol host: the maker and the moderator get `this`, and the
// moderator's timer requests come back through SetTimer below. No virtual clock is installed, so
// timeouts take their full length in real time.
class LineTest : public ::testing::Test, public CIRDProtocolHost {
 protected:
  // peer_ is declared ahead of sim_ and is therefore constructed first; swapping the two members
  // would hand sim_ an unconstructed peer. The checks in this body are EXPECT, since gtest's
  // ASSERT returns from the function and cannot be used in a constructor.
  LineTest() : sim_(peer_) {
    // Auto-reset, like the timer and the character event: a wait that ends on one of them also
    // clears it, so Run takes one step per signal.
    m_hCheckForCommands = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_heCommandTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    char_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
      qz::ScopedRegKey key;
      EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kPortKey, KEY_ALL_ACCESS));
      // The path is widened char by char, which is right for an ASCII device name.
      const std::string path = peer_.path();
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"Device Name", std::u16string(path.begin(), path.end())));
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Baud", 9600));
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Com Port", 1));
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Stop Bits", 0));
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"Data Bits", 8));
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"Parity", u"N"));
      EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteString(key.Get(), u"Flow Control", u"NONE"));
    }
    // The port reads its settings from the registry, so the values above have to be written before
    // it is initialised and opened.
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSerialPort, &port_, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, port_->Initialize(const_cast<LPWSTR>(kClientKey), nullptr));
    EXPECT_EQ(S_OK, CharSink::CreateObject(&sink_, char_));
    qz::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, port_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZSerialPortEvent, &point));
    // The sink is connected before the port is opened and character events are asked for, so a
    // byte arriving at once already finds a listener.
    EXPECT_EQ(S_OK, point->Advise(sink_->GetUnknown(), &cookie_));
    EXPECT_EQ(S_OK, port_->Open(qz::Bstr(u"IRD Line").Get()));
    EXPECT_EQ(S_OK, port_->ReceiveCharEvents(1));
    // The moderator keeps working through the raw maker pointer and the maker through the raw port
    // pointer, which sets the order of the teardown below.
    maker_ = std::make_unique<CMessageMaker>(port_.Get(), this);
    moderator_ = std::make_unique<CIRDModerator>(this, maker_.get());
    Callback::CreateObject(&callback_);
  }
  // Takes things down against the order of use: the moderator before the maker it was given, the
  // maker before the port is closed, and the port before char_, which the sink sets on a character
  // event.
  ~LineTest() override {
    moderator_.reset();
    maker_.reset();
    port_->Close();
    CloseHandle(char_);
    CloseHandle(m_hCheckForCommands);
    CloseHandle(m_heCommandTimer);
  }

  const std::u16string& IRDTraceName() const override { return name_; }
  HRESULT SetTimer(HANDLE timer, LONG ms, bool periodic, bool cancel) override {
    CQZMethodContext ctx(CLSID_QZIRD, u"SetTimer");
    return qz::FunctionFrame(ctx, [&] { qz::ird::ArmTimer(ctx, timer, ms, periodic, cancel); });
  }
  HRESULT FinishInit() override { return S_OK; }

  // The worker's loop until `done` holds or the real-time limit passes.
  bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The order is a priority. When several handles are signalled, the wait reports the lowest
    // index, so an answer that arrived together with the timeout is processed before the timeout
    // is looked at. The branches below depend on the same positions.
    const HANDLE handles[] = {char_, m_heCommandTimer, m_hCheckForCommands};
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The 100 ms bound brings the loop back to `done` and the limit even on a silent line; a
      // timed-out wait matches none of the branches.
      const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, 100);
      if (woke == WAIT_OBJECT_0) {
        BYTE* data = nullptr;
        LONG length = 0;
        // A read need not match a frame: it may end in the middle of one or hold several. The
        // scanner is a member, so an unfinished frame carries over to the next read. Several
        // character events can also merge into one wake, and a read without data is passed over.
        if (port_->GetData(&data, &length) == S_OK && length > 0) {
          scanner_.Scan(data, static_cast<size_t>(length),
                        [&](const CIRDFrame& frame) { moderator_->ProcessResponse(frame); });
        }
        // The buffer is the caller's to free. It starts as null and CoTaskMemFree accepts null, so
        // this also covers a read that delivered nothing.
        CoTaskMemFree(data);
      } else if (woke == WAIT_OBJECT_0 + 1) {
        moderator_->ProcessCommandTimeout();
      } else if (woke == WAIT_OBJECT_0 + 2) {
        moderator_->CheckToAndSendNextCommand();
      }
    }
    return true;
  }

  // Declared first and so destroyed last, which keeps the log capture in place while the port and
  // the simulated receiver go away.
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::PtyPeer peer_;
  qz::testing::IrdSimPeer sim_;
  std::u16string name_ = u"IRD";
  HANDLE char_ = nullptr;
  qz::ComPtr<IQZSerialPort2> port_;
  qz::ComPtr<CharSink> sink_;
  DWORD cookie_ = 0;
  std::unique_ptr<CMessageMaker> maker_;
  std::unique_ptr<CIRDModerator> moderator_;
  qz::ComPtr<Callback> callback_;
  // Lives as long as the fixture, so DroppedFrames counts over the whole test and not per Run.
  CIRDFrameScanner scanner_{u"IRD"};
};

// Every command class as irdsim received it: its own resync first, then the command's frame, and the answer
// decoded on this side.
TEST_F(LineTest, EveryCommandReachesTheReceiverBehindItsResync) {
  ASSERT_TRUE(sim_.Started());
  CMessageMaker* m = maker_.get();
  IQZIRDCommand* cb = callback_.Get();
  std::vector<std::unique_ptr<CIRDPhraseCommand>> commands;
  commands.push_back(std::make_unique<CIRDCmdSetFrequency>(m, cb, 1, 1234567));
  commands.push_back(std::make_unique<CIRDCmdSetVideoChannel>(m, cb, 2, 16));
  commands.push_back(std::make_unique<CIRDCmdGetVideoChannel>(m, cb, 3));
  commands.push_back(std::make_unique<CIRDCmdSetAudioConnection>(m, cb, 4, 2));
  commands.push_back(std::make_unique<CIRDCmdGetAudioConnection>(m, cb, 5));
  commands.push_back(std::make_unique<CIRDCmdSetAudioChannel>(m, cb, 6, 1));
  commands.push_back(std::make_unique<CIRDCmdAudioMute>(m, cb, 7, 1));
  // The four metrics share one class and cookie 8, which makes 26 commands for the cookies 1 to
  // 23.
  for (int id : {QZ_SIGNAL_QUALITY_WORST, QZ_SIGNAL_QUALITY_NOISE, QZ_SIGNAL_QUALITY_LONG_TERM, QZ_SIGNAL_QUALITY})
    commands.push_back(std::make_unique<CIRDCmdGetSignalQualityMetric>(id, m, cb, 8));
  commands.push_back(std::make_unique<CIRDCmdSetAudioMode>(m, cb, 9, 3));
  commands.push_back(std::make_unique<CIRDCmdGetStatus>(m, cb, 10));
  commands.push_back(std::make_unique<CIRDCmdGetFirmwareVersion>(m, cb, 11));
  commands.push_back(std::make_unique<CIRDCmdGetUnitAddress>(m, cb, 12));
  commands.push_back(std::make_unique<CIRDCmdGetAuthorizationInfo>(m, cb, 13));
  commands.push_back(std::make_unique<CIRDCmdGetChannelMapID>(m, cb, 14));
  commands.push_back(std::make_unique<CIRDCmdVideoMute>(m, cb, 15, 1));
  commands.push_back(std::make_unique<CIRDCmdGetSignalPresent>(m, cb, 16));
  commands.push_back(std::make_unique<CIRDCmdSetRAMClear>(m, cb, 17));
  commands.push_back(std::make_unique<CIRDCmdSetDataPort>(m, cb, 18, 1));
  commands.push_back(std::make_unique<CIRDCmdCreateAudioObject>(m, cb, 19));
  commands.push_back(std::make_unique<CIRDCmdSetAudioChannelFromObject>(m, cb, 20, CMessagePhrase{1, 2, 3, 4}, 0));
  commands.push_back(std::make_unique<CIRDCmdSetAudioLevel>(m, cb, 21, -10));
  commands.push_back(std::make_unique<CIRDCmdGetAudioLevel>(m, cb, 22));
  commands.push_back(std::make_unique<CIRDCmdResetAuthorization>(m, cb, 23));
  std::vector<std::string> expected;
  // The expected frames are built before anything is sent, because SendCommand takes the commands
  // over and leaves null pointers in the vector.
  for (const auto& c : commands) {
    const qz::testing::irdsim::Bytes body = c->Body().Bytes();
    // The two length bytes, high byte first, count the body plus the two control bytes behind
    // them: a body of one byte gives 00 03. The control bytes are 10 10 for each command and do
    // not count up from one to the next.
    qz::testing::irdsim::Bytes payload{0x78, static_cast<BYTE>((body.size() + 2) >> 8), static_cast<BYTE>(body.size() + 2), 0x10, 0x10};
    payload.insert(payload.end(), body.begin(), body.end());
    expected.push_back(qz::testing::irdsim::Hex(qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x03, 0x10})));
    expected.push_back(qz::testing::irdsim::Hex(qz::testing::irdsim::Frame(payload)));
  }
  const size_t count = commands.size();
  // Sending only queues here; the frames go out once Run handles the command event, so the order
  // of this loop is the order expected on the line.
  for (auto& c : commands) ASSERT_EQ(S_OK, moderator_->SendCommand(std::move(c)));
  // One call per command, and one more: the locked status after the frequency tells the tune's caller.
  ASSERT_TRUE(Run([&] { return callback_->Calls().size() >= count + 1; }));
  EXPECT_EQ(expected, sim_.Frames(expected.size()));
  // A resync counts as a conversation of its own: 26 commands give 52. Run tests its condition
  // between steps, so the answer behind the last call has been processed completely by now.
  EXPECT_EQ(static_cast<LONG>(2 * count), moderator_->CompletedConversations());
  EXPECT_TRUE(m_bTunePending.load());
}

// The line's troubles: an answer split over two writes, noise before an answer, a CRC pair, a corrupt CRC
// (dropped; the command is resent after its 5000 ms and answered).
TEST_F(LineTest, SplitNoisyAndCorruptAnswersOverTheLine) {
  ASSERT_TRUE(sim_.Started());
  ASSERT_TRUE(sim_.Command("set status 5123"));  // 0x1403: the word goes out as 00 00 14 03
  ASSERT_TRUE(sim_.Command("split"));
  moderator_->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker_.get(), callback_.Get(), 1));
  // The resync ahead of the command has no caller to tell, so a single call means that both
  // answers came through.
  ASSERT_TRUE(Run([&] { return callback_->Calls().size() == 1; }));
  EXPECT_EQ(0x1403, callback_->Calls()[0].value);

  ASSERT_TRUE(sim_.Command("noise 41 10 03 55"));
  moderator_->SendCommand(std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_SIGNAL_QUALITY_NOISE, maker_.get(),
                                                                          callback_.Get(), 2));
  ASSERT_TRUE(Run([&] { return callback_->Calls().size() == 2; }));
  // Calls accumulate over the test, which is why each part looks at the next index.
  EXPECT_EQ(130, callback_->Calls()[1].value);

  ASSERT_TRUE(sim_.Command("badcrc 1"));
  moderator_->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker_.get(), callback_.Get(), 3));
  // Takes at least five real seconds, as the resend waits for the command timer; a shorter limit
  // for Run would have to stay above that.
  ASSERT_TRUE(Run([&] { return callback_->Calls().size() == 3; }));
  // The count covers the whole test, so it also shows that neither the split answer nor the noise
  // cost a frame.
  EXPECT_EQ(1u, scanner_.DroppedFrames());
  // Frames 0 to 3 are the resync and command of the first two parts, 4 is the third resync, 5 the
  // status command and 6 its resend. Had the resync's answer been the corrupt one, 5 would be a
  // resync and differ from 6.
  const auto frames = sim_.Frames(7);
  ASSERT_EQ(7u, frames.size());
  EXPECT_EQ(frames[5], frames[6]);  // the status command resent unchanged
}

}  // namespace
