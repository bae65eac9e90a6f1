// The trigger device's messages as the inserter receives them: the enquiry and triggers byte for byte, texts
// that would break out of the quoted field refused with nothing on the line, and the argument checks.
#include "triggerrig.h"

namespace triggertest {
namespace {

// Joins the parts into one message and puts `middle` wherever a part is exactly "<text>". The
// placeholder lets a row carry bytes that are awkward in a string literal, such as the 256-byte
// text or 0xE9. A part that only contains the placeholder is copied as it stands.
Bytes Cat(std::initializer_list<std::string_view> parts, Bytes middle = {}) {
  Bytes out;
  for (std::string_view p : parts) {
    if (p == "<text>") {
      out.insert(out.end(), middle.begin(), middle.end());
    } else {
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

TEST(TriggerMessages, TheInserterReceivesTheEnquiryAndEachTriggerByteForByte) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  // Connect itself sends the enquiry, so it is message 0 and each trigger is counted from the
  // number of messages present before it.
  EXPECT_EQ((Bytes{0x01, 0x3F, 0x0D}), rig.sim.Messages().at(0));

  // 256 bytes is the longest text accepted here; 257 is refused in the argument test. The ends are
  // set to 0x20 and 0xFF, so a space at the start and the highest byte value must both pass
  // unchanged.
  Bytes long_text(256, 'L');
  long_text.front() = 0x20;
  long_text.back() = 0xFF;
  struct Row {
    const char* what;
    Bytes text;
    LONG interval, duration;
    Bytes wire;
  } rows[] = {
      {"ABC, 15, 90", Text("ABC"), 15, 90,
       Bytes{0x01, 0x4E, 0x5F, 0x54, 0x20, 0x22, 0x41, 0x42, 0x43, 0x22, 0x20, 0x54, 0x32, 0x20, 0x49,
             0x3D, 0x30, 0x31, 0x35, 0x20, 0x44, 0x3D, 0x30, 0x30, 0x31, 0x3A, 0x33, 0x30, 0x0D}},
      {"duration 999", Text("x"), 15, 999, Cat({"\x01N_T \"x\" T2 I=015 D=016:39\r"})},
      {"interval 7", Text("x"), 7, 5, Cat({"\x01N_T \"x\" T2 I=007 D=000:05\r"})},
      {"interval 999, duration 60", Text("x"), 999, 60, Cat({"\x01N_T \"x\" T2 I=999 D=001:00\r"})},
      {"256 bytes", long_text, 1, 1, Cat({"\x01N_T \"", "<text>", "\" T2 I=001 D=000:01\r"}, long_text)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The index is taken before sending because MessageAt waits for that very message to arrive.
    // Taken afterwards, it could already count the new trigger and wait for one that never comes.
    const size_t before = rig.sim.Messages().size();
    Bytes text = row.text;
    ASSERT_EQ(S_OK, rig.device->SendPeriodicTrigger(text.data(), static_cast<LONG>(text.size()), row.interval,
                                                      row.duration))
        << rig.FailureSteps();
    EXPECT_EQ(row.wire, rig.MessageAt(before));
    // The frame around the text is 26 bytes: six up to and including the opening quote, and twenty
    // from the closing quote to the carriage return. "ABC" therefore makes 29 bytes. The fields
    // are zero-padded and the duration is split into minutes and seconds, so 999 becomes 016:39
    // (16 * 60 + 39).
    EXPECT_EQ(row.text.size() + 26, rig.MessageAt(before).size());
  }
  // SendTrigger takes the registry's interval and duration (15 and 90 here).
  const size_t before = rig.sim.Messages().size();
  ASSERT_EQ(S_OK, rig.Send("ABC"));
  EXPECT_EQ(rows[0].wire, rig.MessageAt(before));
}

TEST(TriggerMessages, TextsThatWouldLeaveTheQuotedFieldAreRefusedWithNothingOnTheLine) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  // Sent unchecked, this text would close the quoted field, finish the message and start a second
  // trigger with the text y. The reported position is 1, the quote after the x, because the first
  // refused byte counts.
  const std::string injected = std::string("x\" T2 I=001 D=000:01") + "\r" + "\x01" + "N_T \"y";
  struct Row {
    const char* what;
    Bytes text;
    LONG position;
  } rows[] = {
      {"double quote", Text("\""), 0},
      {"carriage return", Text("ab\r"), 2},
      {"SOH", Text("\x01"), 0},
      {"NUL", Bytes{'a', 0x00, 'b'}, 1},
      {"line feed", Text("a\nb"), 1},
      {"DEL", Bytes{'a', 0x7F}, 1},
      {"a command of its own", Text(injected), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t logged = rig.logger.Records().size();
    Bytes text = row.text;
    EXPECT_EQ(E_INVALIDARG, rig.device->SendPeriodicTrigger(text.data(), static_cast<LONG>(text.size()), 15, 90));
    // The item is taken in the same pass as the failing call, so each row is checked against its
    // own error and not one left by an earlier row.
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, r.code);
    EXPECT_EQ(u"pbyTrigger", r.Param(u"PARAM"));
    EXPECT_EQ(qz::ToUtf16(std::to_string(row.position)), r.Param(u"Position"));
    // The refusal is logged as well as returned.
    const auto records = rig.logger.Records();
    ASSERT_EQ(logged + 1, records.size());
    EXPECT_EQ(u"pbyTrigger", records.back().Param(u"PARAM"));
  }
  // Through SendTrigger the refusal comes back chained with the registry step.
  Bytes quote = Text("a\"b");
  // The rig's settings hold a valid interval and duration, so the quote in the text is the only
  // reason for this refusal.
  EXPECT_EQ(E_INVALIDARG, rig.device->SendTrigger(quote.data(), 3));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Send trigger with interval/duration from Registry"));

  // Bytes above 0x7F pass unchanged, and the line carried nothing of the refused texts: the next message is it.
  const size_t before = rig.sim.Messages().size();
  Bytes accented = {'c', 'a', 'f', 0xE9};
  ASSERT_EQ(S_OK, rig.device->SendPeriodicTrigger(accented.data(), 4, 15, 90));
  EXPECT_EQ(Cat({"\x01N_T \"", "<text>", "\" T2 I=015 D=001:30\r"}, accented), rig.MessageAt(before));
  EXPECT_EQ(before + 1, rig.sim.Messages().size());
}

TEST(TriggerMessages, ArgumentsOutsideTheirRangesAreRefusedAndATooShortDurationIsOnlyLogged) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  // One byte more than the longest text, so the same buffer serves the length check and, with
  // smaller lengths, the valid calls.
  Bytes text(257, 'x');
  struct Row {
    BYTE* bytes;
    LONG length, interval, duration;
    const char16_t* param;
  } rows[] = {
      {nullptr, 3, 15, 90, u"pbyTrigger"},   {text.data(), 0, 15, 90, u"iLength"},
      {text.data(), 257, 15, 90, u"iLength"}, {text.data(), 3, 0, 90, u"iInterval"},
      {text.data(), 3, 1000, 90, u"iInterval"}, {text.data(), 3, 15, 0, u"iDuration"},
      {text.data(), 3, 15, 1000, u"iDuration"},
  };
  // Taken once before all refused rows. If one of them had reached the line, it would stand at
  // this index in place of the 61-byte trigger checked below.
  const size_t before = rig.sim.Messages().size();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.param, row.param + std::char_traits<char16_t>::length(row.param)));
    EXPECT_EQ(E_INVALIDARG, rig.device->SendPeriodicTrigger(row.bytes, row.length, row.interval, row.duration));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, r.code);
    EXPECT_EQ(row.param, r.Param(u"PARAM"));
  }
  // 61 bytes want at least two seconds: one is logged as too short, and the trigger still goes out.
  ASSERT_EQ(0u, rig.Count(u"Duration too short"));
  ASSERT_EQ(S_OK, rig.device->SendPeriodicTrigger(text.data(), 61, 15, 1));
  EXPECT_EQ(61u + 26u, rig.MessageAt(before).size());
  EXPECT_EQ(before + 1, rig.sim.Messages().size());  // none of the refused ones went out
  EXPECT_EQ(1u, rig.Count(u"Duration too short"));
  for (const auto& r : rig.logger.Records())
    if (HasStep(r, u"Duration too short")) {
      EXPECT_EQ(0x800020A2u, r.code);
      EXPECT_EQ(2, r.category);
    }
  // The pair 61 and 60 fixes the limit at 60 bytes per second of duration: 61 bytes with duration
  // 1 add a record, 60 bytes add none, and the count stays at 1.
  ASSERT_EQ(S_OK, rig.device->SendPeriodicTrigger(text.data(), 60, 15, 1));  // 60 bytes fit in one second
  EXPECT_EQ(1u, rig.Count(u"Duration too short"));
}

TEST(TriggerMessages, StartAndStopDoNothing) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  const size_t before = rig.sim.Messages().size();
  std::u16string text = u"ignored";
  EXPECT_EQ(S_OK, rig.device->Start(text.data(), 0, 0));
  EXPECT_EQ(S_OK, rig.device->Stop());
  // Had Start or Stop written anything, it would have arrived first and taken the index `before`.
  // Finding this trigger there shows that neither did.
  ASSERT_EQ(S_OK, rig.Send("after"));
  EXPECT_EQ(Cat({"\x01N_T \"after\" T2 I=015 D=001:30\r"}), rig.MessageAt(before));
}

}  // namespace
}  // namespace triggertest
