// The command moderator against the simulated receiver, on the virtual clock: the resync before every command,
// resending and dropping, the reboot sent once, split, corrupt and noisy answers, and the lock bookkeeping.
#include "irdharness.h"

#include "base/clock.h"
#include "irdcodes.h"
#include "testing/fakelogger.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using qz::testing::irdsim::Bytes;
using irdtest::Bench;
using namespace std::chrono_literals;

// Counts over everything logged since the fixture was built, so a later check in the same test
// includes the earlier records. With an empty type the code alone decides; the "Command type"
// parameter is read only for records whose code matches.
size_t Count(qz::testing::ScopedFakeLogger& logger, DWORD code, std::u16string_view type = {}) {
  size_t n = 0;
  for (const auto& r : logger.Records())
    n += r.code == code && (type.empty() || r.Param(u"Command type") == type);
  return n;
}

// The first payload byte tells a resync (0x70) from a command (0x78). The payload must not be
// empty.
BYTE TypeOf(const Bytes& payload) { return payload[0]; }

// The member order matters: the clock exists before it is installed as the time source, and the
// bench comes last, so its timers are created under the virtual clock and are gone before it is.
// Time then moves only where a test calls Advance.
class ModeratorTest : public ::testing::Test {
 protected:
  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  Bench bench_;
  CMessageMaker* maker() { return bench_.maker.get(); }
};

TEST_F(ModeratorTest, EveryCommandFollowsItsOwnAnsweredResync) {
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 1));
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetVideoChannel>(maker(), bench_.callback.Get(), 2));
  // Each SendCommand queues two entries, the resync and the command: 2 x 2 = 4. Nothing leaves the
  // queue until Pump plays the worker.
  EXPECT_EQ(4, bench_.moderator->QueuedCount());
  const auto pending = bench_.moderator->PendingCommands();  // oldest first
  ASSERT_EQ(4u, pending.size());
  // find() == 0 compares just the start of the text, so what follows in the entry does not matter
  // to the test.
  EXPECT_EQ(0u, pending[0].find(u"QZ_INIT;  MSTot:"));
  EXPECT_EQ(0u, pending[1].find(u"QZ_GET_STATUS;"));
  EXPECT_EQ(0u, pending[3].find(u"QZ_VIDEO_CHANNEL;"));
  // One Pump is enough for all four conversations: it goes on until no timer, event or written
  // byte is left, and no time has to pass.
  bench_.Pump();
  const auto& payloads = bench_.sim.Payloads();
  ASSERT_EQ(4u, payloads.size());
  EXPECT_EQ((Bytes{0x70, 0x00, 0x02, 0x03, 0x10}), payloads[0]);
  EXPECT_EQ(0x78, TypeOf(payloads[1]));
  EXPECT_EQ(0x10, payloads[1][3]);  // link control: send 0, acknowledge 1
  EXPECT_EQ(0x70, TypeOf(payloads[2]));
  // Index 5 is the first byte of the body, behind the type, two length bytes and two control
  // bytes.
  EXPECT_EQ(0x19, payloads[3][5]);
  // Four conversations but two calls: the resyncs complete without telling anyone.
  EXPECT_EQ(2u, bench_.callback->Calls().size());
  // Logged for the first answer and not repeated for the three that follow.
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgCommunicationsEstablished));
  EXPECT_EQ(4, bench_.moderator->CompletedConversations());
}

TEST_F(ModeratorTest, AnUnansweredCommandIsSentThreeTimesThenDroppedWithItsQueue) {
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 1));
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetChannelMapID>(maker(), bench_.callback.Get(), 2));
  // 100 is far more than the three sends of this test, so no answer arrives at any point.
  bench_.sim.Withhold(100);  // the resync is answered below by hand
  bench_.Pump();
  // The resync goes unanswered too: it is the command on the link.
  ASSERT_EQ(1u, bench_.sim.Payloads().size());
  // Checks both sides of the limit: at 4999 ms the count is unchanged, at 5000 ms it grows by one.
  // The second round needs the full 5000 ms again, so the timer is started anew with each send: 1
  // payload, then 2, then 3.
  for (int resend = 1; resend <= 2; ++resend) {
    clock_.Advance(4999ms);
    bench_.Pump();
    EXPECT_EQ(static_cast<size_t>(resend), bench_.sim.Payloads().size());
    clock_.Advance(1ms);
    bench_.Pump();
    EXPECT_EQ(static_cast<size_t>(resend + 1), bench_.sim.Payloads().size());
  }
  EXPECT_EQ(2u, Count(logger_, qz::ird::kMsgCommandResent));
  EXPECT_EQ(2u, Count(logger_, qz::ird::kMsgCommand, u"Resent"));
  // The third expiry sends nothing more. It gives up the resync and with it the entries waiting
  // behind it: its own status command and the second pair.
  clock_.Advance(5000ms);
  bench_.Pump();
  EXPECT_EQ(3u, bench_.sim.Payloads().size());
  EXPECT_FALSE(bench_.moderator->Outstanding());
  EXPECT_EQ(0, bench_.moderator->QueuedCount());
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgGeneralWarning));
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgCommand, u"Info"));
  // A dropped command makes no call to its issuer; the log is the only place where the loss shows.
  EXPECT_TRUE(bench_.callback->Calls().empty());
  // One entry for the first send and one for each of the two resends. The bench host records each
  // SetTimer request for this timer, so a fourth one for the drop would show up here.
  EXPECT_EQ((std::vector<LONG>{5000, 5000, 5000}), bench_.host.command_timer_ms);
  // A minute more without traffic shows that no timer was left running after the drop.
  clock_.Advance(60000ms);
  bench_.Pump();
  EXPECT_EQ(3u, bench_.sim.Payloads().size());
}

TEST_F(ModeratorTest, TheRebootIsSentOnceAndFlushesTheQueueSilently) {
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdSetRebootIRD>(maker(), bench_.callback.Get(), 1));
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 2));
  bench_.Pump();
  // The resync is answered and the reboot is not. An answer to the reboot would have let the
  // status command's resync out as a third payload.
  ASSERT_EQ(2u, bench_.sim.Payloads().size());  // resync, reboot
  // Taken after the sends, so the comparison below covers just the expiry: unlike the drop after
  // three sends, giving up on the reboot adds no record at all.
  const size_t logged = logger_.Records().size();
  clock_.Advance(5000ms);
  bench_.Pump();
  // The expiry that would resend another command ends the reboot after its single send.
  EXPECT_EQ(2u, bench_.sim.Payloads().size());
  EXPECT_EQ(0, bench_.moderator->QueuedCount());
  EXPECT_FALSE(bench_.moderator->Outstanding());
  EXPECT_EQ(logged, logger_.Records().size());
  EXPECT_TRUE(bench_.callback->Calls().empty());
}

TEST_F(ModeratorTest, SplitNoisyAndCorruptAnswers) {
  bench_.sim.script().status = 0x1003 | 0x400;  // the word goes out as 10 10 03
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 1));
  // Both disturbances can be set after SendCommand, because the simulator sees nothing before
  // Pump.
  bench_.sim.SplitNext();                         // the resync's answer
  bench_.sim.NoiseBeforeNext({0x55, 0x10, 0x03, 0x41});  // before the status answer
  bench_.Pump();
  ASSERT_EQ(1u, bench_.callback->Calls().size());
  // 0x1003 | 0x400 is 0x1403, and it has to arrive whole in spite of the split and the noise.
  EXPECT_EQ(0x1403, bench_.callback->Calls()[0].value);

  // A bad CRC is dropped with a warning; the command times out, is resent and then answered.
  bench_.sim.BadCrcNext(1);  // the status answer after the resync's
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 2));
  bench_.Pump();
  // Two payloads from the first part and two from this one. The call count is still 1, as the
  // corrupt answer told nobody.
  EXPECT_EQ(4u, bench_.sim.Payloads().size());
  EXPECT_EQ(1u, bench_.callback->Calls().size());
  EXPECT_EQ(1u, bench_.scanner.DroppedFrames());
  clock_.Advance(5000ms);
  bench_.Pump();
  // Five and not six: the resend repeats the status command alone, without a new resync before it.
  EXPECT_EQ(5u, bench_.sim.Payloads().size());
  EXPECT_EQ(2u, bench_.callback->Calls().size());
}

TEST_F(ModeratorTest, ABadCrcIsDroppedAndTheCommandResent) {
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_SIGNAL_QUALITY, maker(),
                                                                                bench_.callback.Get(), 9));
  // The argument is the number of answers that pass first: the resync's is good, the metric's is
  // corrupt.
  bench_.sim.BadCrcNext(1);
  bench_.Pump();
  EXPECT_TRUE(bench_.callback->Calls().empty());
  EXPECT_EQ(1u, bench_.scanner.DroppedFrames());
  // This warning is logged when the frame is dropped, before any time has passed. The dropped
  // frame does not end the wait; the command stays on the link until its timer expires.
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgGeneralWarning));
  clock_.Advance(5000ms);
  bench_.Pump();
  ASSERT_EQ(1u, bench_.callback->Calls().size());
  // The value comes from the answer to the resend, as the first answer never got past the scanner.
  EXPECT_EQ(200, bench_.callback->Calls()[0].value);
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgCommandResent));
}

TEST_F(ModeratorTest, AFailedFirstSendDropsTheConversationAndItsQueue) {
  // The port double returns the error without keeping the bytes, so the simulator sees nothing of
  // this command.
  bench_.port->SetSendResult(E_FAIL);
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 1));
  bench_.Pump();
  // A send that fails at once is not retried like an unanswered one: the resync is dropped and the
  // status command behind it goes too, without any time passing.
  EXPECT_FALSE(bench_.moderator->Outstanding());
  EXPECT_EQ(0, bench_.moderator->QueuedCount());
  // Guards the back() below, which is undefined on an empty vector. With the queue flushed the
  // worker has no further step, so the last result is the failure itself.
  ASSERT_FALSE(bench_.results.empty());
  EXPECT_TRUE(FAILED(bench_.results.back()));

  // The link is usable again: the next command goes out and is answered.
  bench_.port->SetSendResult(S_OK);
  // The port accepts bytes again, but the timer cannot be started. Without a timeout a lost answer
  // would hold up the link for good, so this too has to end the conversation.
  bench_.host.fail_set_timer = true;
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 2));
  bench_.Pump();
  EXPECT_FALSE(bench_.moderator->Outstanding());
  EXPECT_EQ(0, bench_.moderator->QueuedCount());
  bench_.host.fail_set_timer = false;
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 3));
  bench_.Pump();
  // A single call with cookie 3 shows both that the link recovered and that the commands with
  // cookies 1 and 2 were dropped without telling their issuer.
  ASSERT_EQ(1u, bench_.callback->Calls().size());
  EXPECT_EQ(3, bench_.callback->Calls()[0].cookie);
}

TEST_F(ModeratorTest, FramesThatAnswerNothingAreIgnored) {
  // Nothing outstanding: S_FALSE.
  const Bytes answer = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x83, 0x01});
  // 0x83 is the resync's 0x03 with the response bit 0x80 set. It is a valid answer, and only the
  // lack of an outstanding command makes it S_FALSE.
  EXPECT_EQ(S_FALSE, bench_.moderator->ProcessResponse(CMessagePhrase(answer.data(), answer.size())));
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), bench_.callback.Get(), 1));
  // Withholding one answer keeps the resync outstanding, so the frames below meet a conversation
  // of type 0x70.
  bench_.sim.Withhold(1);
  bench_.Pump();
  ASSERT_TRUE(bench_.moderator->Outstanding());
  // Response bit clear, or another type: the conversation stays.
  const Bytes not_response = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x03, 0x01});
  EXPECT_EQ(S_OK, bench_.moderator->ProcessResponse(CMessagePhrase(not_response.data(), not_response.size())));
  // Here the response bit is set (0x90) but the type is 0x78, while the resync waits for 0x70.
  // Such a frame is passed over with S_OK, so the return value alone does not tell whether an
  // answer was taken.
  const Bytes other_type = qz::testing::irdsim::Frame({0x78, 0x00, 0x03, 0x90, 0x01, 0x99});
  EXPECT_EQ(S_OK, bench_.moderator->ProcessResponse(CMessagePhrase(other_type.data(), other_type.size())));
  EXPECT_TRUE(bench_.moderator->Outstanding());
  EXPECT_EQ(S_OK, bench_.moderator->ProcessResponse(CMessagePhrase(answer.data(), answer.size())));
  // The link is free although the status command still waits in the queue: completing one
  // conversation does not send the next, that takes another step of the worker.
  EXPECT_FALSE(bench_.moderator->Outstanding());
}

// A status answer reads the same from the scan's frame (the word straight from its payload) as from a phrase:
// the result, the value told, the device's status and lock and what stays outstanding; also for the frames that
// the payload reading leaves to the phrase (a body one byte short, the response bit clear, another code).
TEST_F(ModeratorTest, AStatusAnswerReadsAlikeFromTheScanAndFromAPhrase) {
  struct Row {
    const char* name;
    Bytes payload;
  };
  // In the first row 0x0C counts the 12 bytes behind the length: two control bytes, the code 0x99,
  // five more bytes and the status word 00 10 04 42, high byte first. Changing a row's size means
  // changing its length byte as well, as the longer (0x0D) and shorter (0x0B) rows do.
  const Row rows[] = {
      {"whole, a 10 in the word", {0x78, 0x00, 0x0C, 0x90, 0x10, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x04, 0x42}},
      {"unlocked", {0x78, 0x00, 0x0C, 0x90, 0x10, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"a longer body", {0x78, 0x00, 0x0D, 0x90, 0x10, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x55}},
      {"the word one byte short", {0x78, 0x00, 0x0B, 0x90, 0x10, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x04}},
      {"the response bit clear", {0x78, 0x00, 0x0C, 0x10, 0x10, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x42}},
      {"another code", {0x78, 0x00, 0x0C, 0x90, 0x10, 0x95, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x42}},
  };
  // What one reading leaves behind. The defaulted comparison covers each member, so a field added
  // here is compared without further code.
  struct Seen {
    HRESULT hr;
    bool outstanding;
    std::vector<std::optional<LONG>> told;
    LONG status;
    bool locked;
    bool operator==(const Seen&) const = default;
  };
  // Each reading gets a bench of its own, so a status, lock or recorded call from one cannot make
  // the other look right.
  auto answer = [&](const Bytes& frame, bool scanned) {
    Bench bench;
    bench.sim.Withhold(2);  // the resync's answer and the status's, given here
    bench.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(bench.maker.get(), bench.callback.Get(), 1));
    bench.Pump();
    const Bytes resync = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x83, 0x01});
    // The resync has to be answered first; until then the status command stays in the queue and
    // the frame under test would meet the wrong conversation.
    EXPECT_EQ(S_OK, bench.moderator->ProcessResponse(CMessagePhrase(resync.data(), resync.size())));
    bench.Pump();
    EXPECT_TRUE(bench.moderator->Outstanding());
    // A marker that makes an untouched status visible: a frame that is not taken leaves -1, which
    // a reported 0 could not be confused with.
    bench.host.m_lStatus = -1;
    Seen seen{};
    if (scanned) {
      // The pumps above left their own results. Clearing them makes the size check count the
      // frames found in this one delivery.
      bench.results.clear();
      bench.Deliver(frame);
      EXPECT_EQ(1u, bench.results.size());
      // EXPECT does not end the function, so back() has to be avoided if the scanner found no
      // frame.
      seen.hr = bench.results.empty() ? E_UNEXPECTED : bench.results.back();
    } else {
      seen.hr = bench.moderator->ProcessResponse(CMessagePhrase(frame.data(), frame.size()));
    }
    seen.outstanding = bench.moderator->Outstanding();
    for (const auto& call : bench.callback->Calls()) seen.told.push_back(call.value);
    seen.status = bench.host.m_lStatus.load();
    seen.locked = bench.host.m_bSignalLocked.load();
    return seen;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes frame = qz::testing::irdsim::Frame(row.payload);
    const Seen phrase = answer(frame, false);
    // For the remaining rows the test asks for agreement between the two readings and not for a
    // particular outcome.
    EXPECT_EQ(phrase, answer(frame, true));
    // Compares the pointers, not the text, which is enough to single out the first row. Its
    // outcome is spelled out so that two readings that are wrong in the same way do not pass.
    if (row.name == rows[0].name) {
      EXPECT_EQ(S_OK, phrase.hr);
      EXPECT_EQ(std::vector<std::optional<LONG>>{0x00100442}, phrase.told);
      EXPECT_EQ(0x00100442, phrase.status);
      EXPECT_TRUE(phrase.locked);
      EXPECT_FALSE(phrase.outstanding);
    }
  }
}

TEST_F(ModeratorTest, AnUnexpectedCodeCompletesWithAWarning) {
  // Leaves both answers to the test, which first has to complete the resync by hand to bring the
  // data-port command onto the link.
  bench_.sim.Withhold(100);
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdSetDataPort>(maker(), bench_.callback.Get(), 1, 1));
  bench_.Pump();
  const Bytes resync = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x83, 0x01});
  EXPECT_EQ(S_OK, bench_.moderator->ProcessResponse(CMessagePhrase(resync.data(), resync.size())));
  bench_.Pump();
  ASSERT_TRUE(bench_.moderator->Outstanding());
  // A data-port command expects 0x95; 0x89 completes it with a warning and nobody is told.
  const Bytes answer89 = qz::testing::irdsim::Frame({0x78, 0x00, 0x08, 0x90, 0x01, 0x89, 0x00, 0x00, 0x00, 0x00, 0x00});
  // E_FAIL reports the wrong code, yet the conversation is over: the command is neither kept
  // waiting nor resent.
  EXPECT_EQ(E_FAIL, bench_.moderator->ProcessResponse(CMessagePhrase(answer89.data(), answer89.size())));
  EXPECT_FALSE(bench_.moderator->Outstanding());
  EXPECT_TRUE(bench_.callback->Calls().empty());
  bool warned = false;
  // The warning names the code that came back without its response bit, 0x89 giving 0x09, and not
  // the code of the command that was sent.
  for (const auto& r : logger_.Records())
    warned |= r.Param(u"Warning context information") == u"A 0x78 - 0x09 command was sent without a response.";
  EXPECT_TRUE(warned);
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgCommunicationsEstablished));
}

TEST_F(ModeratorTest, LockBookkeepingOfTheStatusAnswers) {
  // Polls without a callback, so the calls recorded in this test come from the tune alone.
  auto poll = [&] {
    bench_.moderator->SendCommand(std::make_unique<CIRDCmdGetStatus>(maker(), nullptr, 1));
    bench_.Pump();
  };
  bench_.sim.LoseLock();
  poll();
  poll();
  // Two unlocked answers give one record: the loss is logged on the change and not for each poll
  // that finds it.
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgLostSignal));
  EXPECT_FALSE(bench_.host.m_bSignalLocked.load());
  bench_.sim.Lock();
  poll();
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgRegainedSignal));
  EXPECT_TRUE(bench_.host.m_bSignalLocked.load());

  // A tune: the acknowledgement leaves it pending; the lock tells the tune caller, finishes the start-up once
  // and cancels the tuning limit. Lost or regained lock is not logged meanwhile.
  bench_.sim.script().lock_after_polls = 2;
  // Differs from the command's own cookie 43, so the check below can tell which of the two the
  // lock reports.
  bench_.host.m_lTuneCookie = 44;
  bench_.moderator->SendCommand(std::make_unique<CIRDCmdSetFrequency>(maker(), bench_.callback.Get(), 43, 1234567));
  bench_.Pump();
  EXPECT_TRUE(bench_.host.m_bTunePending.load());
  poll();
  EXPECT_TRUE(bench_.host.m_bTunePending.load());
  EXPECT_EQ(0, bench_.host.finish_inits);
  poll();
  EXPECT_FALSE(bench_.host.m_bTunePending.load());
  EXPECT_EQ(1, bench_.host.finish_inits);
  const auto calls = bench_.callback->Calls();
  // The first call acknowledges the frequency, the second reports the lock. The second arrives on
  // the tune's callback although the poll that found the lock was sent with none, and it carries
  // the tune cookie and no value.
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(QZ_FREQUENCY, calls[0].command);
  EXPECT_EQ(QZ_GET_STATUS, calls[1].command);
  EXPECT_EQ(44, calls[1].cookie);
  EXPECT_FALSE(calls[1].value.has_value());
  // Still the one from the start of the test: the unlocked poll during the tune added none.
  EXPECT_EQ(1u, Count(logger_, qz::ird::kMsgLostSignal));
}

// GetCommandText is static, so these checks need neither bench nor clock.
TEST(IRDCommandText, NamesAndNumbers) {
  std::u16string text;
  EXPECT_EQ(S_OK, CIRDModerator::GetCommandText(1, &text, 17));
  EXPECT_EQ(u"QZ_FREQUENCY - 17", text);
  EXPECT_EQ(S_OK, CIRDModerator::GetCommandText(32, &text, 0));
  EXPECT_EQ(u"QZ_RESET_AUTHORIZATION - 0", text);
  // Empties the text so that what the failing call leaves in it cannot be a remainder of the call
  // before.
  text.clear();
  // 32 still has a name and 33 has none. The call fails but fills the text all the same, with an
  // empty name before the separator and the number.
  EXPECT_EQ(E_FAIL, CIRDModerator::GetCommandText(33, &text, 5));
  EXPECT_EQ(u" - 5", text);
}

}  // namespace
