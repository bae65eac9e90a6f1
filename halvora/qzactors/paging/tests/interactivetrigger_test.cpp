// The interactive-trigger actor: its checksum and checksum text, the trigger text built from its costume,
// its scene and its data row, and the one send when the scene goes on stage.
#include "coqzainteractivetrigger.h"
#include "halvora/testing/devicetesting.h"
#include "qztriggertext.h"

#include <gtest/gtest.h>

#include <set>

namespace qz::testing {
namespace {

// The expected values follow from summing the bytes as little-endian 16-bit words, folding,
// inverting and swapping the two bytes. For "abc" the words are 0x6261 and 0x0063, an odd last
// byte being the low half of its word; they sum to 0x62C4, which inverts to 0x9D3B and swaps to
// 0x3B9D. Empty text sums to 0 and so gives 0xFFFF.
TEST(TriggerChecksum, SumsLittleEndianWordsFoldsOnceAndSwaps) {
  struct Case {
    // A std::string and not a char pointer, because a case may hold a zero byte: the six-byte one
    // ends in 0x00 and passes its length.
    std::string text;
    uint16_t checksum;
  } cases[] = {
      {"abc", 0x3B9D},
      {"", 0xFFFF},
      // 0xFFFF + 0xFFFF + 0x0001 = 0x1FFFF; one fold gives 0x20000, whose low half is 0: not 0xFEFF.
      {std::string("\xFF\xFF\xFF\xFF\x01\x00", 6), 0xFFFF},
      {"a", static_cast<uint16_t>(~0x6100 & 0xFFFF)},
      {"ab", static_cast<uint16_t>(~0x6162 & 0xFFFF)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.checksum, qz::triggertext::Checksum(c.text)) << c.text;
}

// The length modifier narrows the value before it is printed: %hd shows 0xFFFF as -1, and %hhu
// keeps the low byte of 0x1234, 0x34, which prints as 52. A format without a conversion is
// accepted and comes out as it stands; a second conversion, a star width or a type that takes no
// int-sized value is refused.
TEST(TriggerChecksum, FormatsOneIntegerConversion) {
  struct Case {
    const char* format;
    uint16_t value;
    bool ok;
    // For a refused format this is the empty string; nullptr leaves the output unchecked in the
    // loop, and the length is tested after it.
    const char* text;
  } cases[] = {
      {"[%.4hX]", 0x3B9D, true, "[3B9D]"},
      {"[%.4hX]", 0x000F, true, "[000F]"},
      {"%d", 0xFFFF, true, "65535"},
      {"%hd", 0xFFFF, true, "-1"},
      {"%hhu", 0x1234, true, "52"},
      {"%+5d|%-5u|%05x", 7, false, ""},  // a second conversion
      {"%+5d|", 7, true, "   +7|"},
      {"%-6u|", 42, true, "42    |"},
      {"%06x", 0xAB, true, "0000ab"},
      {"%#o %%", 8, true, "010 %"},
      {"%#X", 0xAB, true, "0XAB"},
      {"%lu", 65535, true, "65535"},
      {"plain", 1, true, "plain"},
      {"", 1, true, ""},
      {"%s", 1, false, ""},
      {"%n", 1, false, ""},
      {"%p", 1, false, ""},
      {"%f", 1, false, ""},
      {"%*d", 1, false, ""},
      {"%lld", 1, false, ""},
      {"%", 1, false, ""},
      {"%4", 1, false, ""},
      {"%100d", 1, false, ""},  // a width no checksum text can hold
      {"%63d", 1, true, nullptr},
      {"x%63d", 1, false, ""},  // 64 characters
  };
  for (const auto& c : cases) {
    // The starting text shows that a refused format empties the output, since those cases expect
    // "" and not "unchanged".
    std::string out = "unchanged";
    EXPECT_EQ(c.ok, qz::triggertext::FormatChecksum(c.format, c.value, &out)) << c.format;
    if (c.text) {
      EXPECT_EQ(c.text, out) << c.format;
    }
  }
  std::string wide;
  ASSERT_TRUE(qz::triggertext::FormatChecksum("%63d", 1, &wide));
  // 63 characters is the longest result accepted here; one more character in front, as in "x%63d",
  // makes 64 and is refused.
  EXPECT_EQ(63u, wide.size());
}

class TriggerTest : public DeviceStage {
 protected:
  // Also called directly by the failed-send test at the start of each case, so it must set up the
  // device, the rows and the flag anew and not rely on a fresh fixture.
  void SetUp() override {
    DeviceStage::SetUp();
    ASSERT_EQ(S_OK, qz::testing::TestTriggerDevice::CreateObject(&device_));
    // The device writes to the same log as the stage manager, so a test can check the order of
    // request, send and release in one list.
    device_->SetSharedLog(&log_);
    ASSERT_EQ(S_OK, RowTable::CreateObject(&rows_));
    device_added_ = false;
  }

  // The default rectangle is what the field cases count on: 300 - 100 gives the width 200, and 150
  // - 50 the height 100.
  qz::ComPtr<IQZActor> NewTrigger(std::map<std::u16string, std::u16string> costume,
                                  RECT rect = RECT{100, 50, 300, 150}) {
    return NewActor(CLSID_QZAInteractiveTrigger, std::move(costume), rect);
  }
  // The text the actor sends when it goes on stage (through a device source of its own index 0).
  std::string Sent(IQZActor* a) {
    // The device is added once per SetUp, because a test may send from several actors in turn.
    if (!device_added_) AddDevice(device_->GetUnknown());
    device_added_ = true;
    // The device keeps the texts of earlier actors, so this call's send is recognised by the list
    // growing by exactly one. No send and two sends both return the placeholder, which then fails
    // the caller's comparison.
    const size_t before = device_->Sent().size();
    Ready(a);
    EXPECT_EQ(S_OK, a->OnStage()) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(S_OK, a->OffStage());
    const auto sent = device_->Sent();
    return sent.size() == before + 1 ? sent.back() : "<nothing sent>";
  }
  HRESULT Init(IQZActor* a, LONG row = 0) { return a->InitContent(rows_.Get(), row, 1, play_time_.GetValue()); }
  // Cue and Build, ready to go on stage.
  void Ready(IQZActor* a) {
    // Cue has to come before Build: a built actor refuses Cue, and an actor that was not cued
    // refuses OnStage. A failed ASSERT here leaves this helper but not its caller.
    ASSERT_EQ(S_OK, a->Cue(manager_->GetUnknown(), play_time_.GetValue()));
    ASSERT_EQ(S_OK, a->Build(Graphic(), play_time_.GetValue()));
  }

  qz::ComPtr<qz::testing::TestTriggerDevice> device_;
  qz::ComPtr<RowTable> rows_;
  bool device_added_ = false;
};

// Covers fields with and without the "this." prefix, in mixed case, and a lone closing brace,
// which stays as text. In the last case the command becomes "100", whose checksum is 0x9ECF or
// 40655, so the actor sends "100<50:40655>".
TEST_F(TriggerTest, BuildsTheTriggerTextFromFieldsAndAppendsTheChecksum) {
  rows_->Set(u"title", 2, u"News {at} nine");  // braces in data are text, not fields
  // A null column expands to nothing, so "[{tele.empty}]" becomes "[]" and is no error.
  rows_->Set(u"empty", 2, std::nullopt);
  struct Case {
    std::u16string command, checksum;
    // Tells a missing checksum-format from an empty one; either way nothing is appended.
    bool has_checksum;
    std::string expanded;  // the command after expansion; the checksum text follows
    std::string format;    // the checksum format after expansion
  } cases[] = {
      {u"abc", u"[%.4hX]", true, "abc", "[%.4hX]"},
      {u"", u"[%.4hX]", true, "", "[%.4hX]"},
      {u"{width}x{height} at {this.left},{this.top}", u"[%.4hX]", true, "200x100 at 100,50", "[%.4hX]"},
      {u"{THIS.Width}/{this.HEIGHT}/{right}/{bottom}", u"", true, "200/100/300/150", ""},
      {u"{duration}", u"", false, "10000", ""},
      {u"<{tele.title}>", u"[%.4hX]", true, "<News {at} nine>", "[%.4hX]"},
      {u"[{tele.empty}]", u"[%.4hX]", true, "[]", "[%.4hX]"},
      {u"a}b{left}", u"", false, "a}b100", ""},
      {u"{left}", u"<{top}:%u>", true, "100", "<50:%u>"},  // the checksum format's fields are expanded too
  };
  for (const auto& c : cases) {
    std::map<std::u16string, std::u16string> costume{{u"command-format", c.command}};
    if (c.has_checksum) costume[u"checksum-format"] = c.checksum;
    qz::ComPtr<IQZActor> a = NewTrigger(costume);
    ASSERT_EQ(S_OK, Init(a.Get(), 2)) << qz::ToUtf8(c.command) << " " << Describe(qz::testing::TakeThreadItem());
    std::string checksum;
    // The checksum covers the expanded command alone, without the checksum text. Both helpers are
    // tested against literal values above, so they can serve here to work out the expected text.
    ASSERT_TRUE(qz::triggertext::FormatChecksum(c.format, qz::triggertext::Checksum(c.expanded), &checksum));
    EXPECT_EQ(c.expanded + checksum, Sent(a.Get())) << qz::ToUtf8(c.command);
    a->Destroy();
  }
}

TEST_F(TriggerTest, TheCatalogueExampleAndASecondInitContentGiveTheSameText) {
  qz::ComPtr<IQZActor> a = NewTrigger({{u"command-format", u"abc"}, {u"checksum-format", u"[%.4hX]"}});
  ASSERT_EQ(S_OK, Init(a.Get()));
  ASSERT_EQ(S_OK, Init(a.Get()));  // built again from the costume's formats, not from the finished text
  EXPECT_EQ("abc[3B9D]", Sent(a.Get()));
  a->Destroy();
}

// Bad formats are refused in InitContent, before the actor is cued or built. The source name must
// match in case, so "Tele" is refused, although "{THIS.Width}" is accepted. An unclosed brace
// reports the whole format, and a bad checksum format reports the attribute's name.
TEST_F(TriggerTest, RefusesBadFieldsAndFormats) {
  struct Case {
    std::u16string command, checksum;
    DWORD code;
    std::u16string param, value;
  } cases[] = {
      {u"{Tele.title}", u"", 0xC00021BF, u"Source", u"Tele"},
      {u"{data.title}", u"", 0xC00021BF, u"Source", u"data"},
      {u"{this.colour}", u"", 0xC00021C0, u"Name", u"colour"},
      {u"{}", u"", 0xC00021C0, u"Name", u""},
      {u"ab{left", u"", 0xC00021C2, u"Format", u"ab{left"},
      {u"abc", u"%s", 0xC000100D, u"PARAM", u"checksum-format"},
      {u"abc", u"%d%d", 0xC000100D, u"PARAM", u"checksum-format"},
      {u"abc", u"%70d", 0xC000100D, u"PARAM", u"checksum-format"},
  };
  for (const auto& c : cases) {
    qz::ComPtr<IQZActor> a = NewTrigger({{u"command-format", c.command}, {u"checksum-format", c.checksum}});
    EXPECT_TRUE(FAILED(Init(a.Get()))) << qz::ToUtf8(c.command);
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, r.code) << qz::ToUtf8(c.command) << " " << Describe(r);
    EXPECT_EQ(c.value, r.Param(c.param)) << qz::ToUtf8(c.command);
    a->Destroy();
  }
}

TEST_F(TriggerTest, SendsOnceOnStageAndGivesTheHandleBackOffStage) {
  AddDevice(device_->GetUnknown(), 3);
  qz::ComPtr<IQZActor> a = NewTrigger({{u"command-format", u"abc"}, {u"checksum-format", u"[%.4hX]"},
                                       {u"device-source", u"3"}});
  ASSERT_EQ(S_OK, Init(a.Get()));
  Ready(a.Get());
  EXPECT_EQ(S_OK, a->OnStage());
  // A repeated OnStage succeeds without a second request or send, as the log below shows.
  EXPECT_EQ(S_OK, a->OnStage());
  DWORD status = 0;
  a->GetStatus(&status);
  EXPECT_EQ(AS_OnStage_e, status);
  EXPECT_EQ(S_OK, a->OffStage());
  EXPECT_EQ(S_OK, a->OnStage());  // after OffStage: nothing more is sent
  a->Destroy();
  // The whole log is compared, so any extra call fails the test; the release is listed once
  // although both OffStage and Destroy have run.
  EXPECT_EQ((std::vector<std::string>{"RequestDeviceSourceHandle 1 3 5 10000", "SendTrigger abc[3B9D]",
                                      "ReleaseDeviceSourceHandle 0"}),
            log_.Calls());
  EXPECT_EQ(0u, manager_->HeldHandles());
}

TEST_F(TriggerTest, AFailedSendGivesTheHandleBackAndALaterOnStageTriesAgain) {
  struct Case {
    const char* name;
    std::u16string command;
    bool owned;
    bool add_device;
    // The step that the error record must name, which shows how far OnStage got before it failed.
    std::u16string step;
  } cases[] = {
      {"no device source", u"abc", true, false, u"Get device source handle"},
      {"ownership lost", u"abc", false, true, u"Request IQZInteractiveTrigger interface"},
      {"empty text", u"", true, true, u"Send trigger command"},
      {"257 bytes", std::u16string(257, u'x'), true, true, u"Send trigger command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.add_device) AddDevice(device_->GetUnknown());
    manager_->SetOwned(c.owned);
    qz::ComPtr<IQZActor> a = NewTrigger({{u"command-format", c.command}});
    ASSERT_EQ(S_OK, Init(a.Get()));
    Ready(a.Get());
    EXPECT_TRUE(FAILED(a->OnStage()));
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_TRUE(HasStep(r, c.step)) << Describe(r);
    EXPECT_EQ(0u, manager_->HeldHandles());
    DWORD status = 0;
    a->GetStatus(&status);
    // A failed OnStage leaves the actor built and not on stage, which is what lets the same actor
    // try again below.
    EXPECT_EQ(AS_Built_e, status);
    // Mended: the device takes it now.
    manager_->SetOwned(true);
    if (!c.add_device) AddDevice(device_->GetUnknown());
    // The text was fixed by InitContent, so mending the device does not help an empty or a
    // 257-byte text; these fail again.
    if (c.command.empty() || c.command.size() > 256) {
      EXPECT_TRUE(FAILED(a->OnStage()));
      qz::DiscardErrorInfo();
    } else {
      EXPECT_EQ(S_OK, a->OnStage());
      EXPECT_EQ(1u, device_->Sent().size());
    }
    a->Destroy();
    EXPECT_EQ(0u, manager_->HeldHandles());
    std::vector<std::string> releases = log_.CallsOf("ReleaseDeviceSourceHandle");
    // Log entries carry the handle number, so a repeated entry would mean that one handle was
    // given back twice.
    EXPECT_EQ(std::set<std::string>(releases.begin(), releases.end()).size(), releases.size());
    // Every request that succeeded needs one release. Without a device the first request yields no
    // handle, so two requests go with one release; in the other cases two go with two.
    EXPECT_EQ(log_.CallsOf("RequestDeviceSourceHandle").size() - (c.add_device ? 0 : 1), releases.size());
    // SetUp runs again for the next case, whose counts must start from an empty log.
    log_.Clear();
  }
}

TEST_F(TriggerTest, StatusRules) {
  qz::ComPtr<IQZActor> a = NewTrigger({{u"command-format", u"abc"}});
  qz::ComPtr<IQZActor> plain = NewTrigger({{u"command-format", u"abc"}});
  ASSERT_EQ(S_OK, Init(plain.Get()));
  EXPECT_EQ("abc", Sent(plain.Get()));  // no checksum format: nothing appended
  plain->Destroy();
  // Drops the calls made for the plain actor, so that the check for an empty log further down
  // concerns the other actor alone.
  log_.Clear();
  RECT rc{0, 0, 10, 10};
  // A second Create is refused and leaves the actor as it was.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400),
            a->Create(static_cast<IQZScene*>(scene_.Get()), nullptr, 99, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", qz::testing::TakeThreadItem().Param(u"PARAM"));
  DWORD status = 0;
  a->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status);
  ASSERT_EQ(S_OK, Init(a.Get()));
  // OnStage before Build, and after Build without Cue.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), a->OnStage());
  EXPECT_EQ(u"m_dwStatus - Object not Built", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Build succeeds without Cue, but Cue is refused from then on, so this actor can no longer go on
  // stage.
  ASSERT_EQ(S_OK, a->Build(Graphic(), play_time_.GetValue()));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), a->Cue(manager_->GetUnknown(), play_time_.GetValue()));
  EXPECT_EQ(u"m_dwStatus - Object not Created", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), a->OnStage());
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000101Du, r.code);
  EXPECT_EQ(u"m_pIQZTake - Object not Cued", r.Param(u"PARAM"));
  // OffStage without a handle calls nothing at the stage manager.
  EXPECT_EQ(S_OK, a->OffStage());
  EXPECT_TRUE(log_.Calls().empty());
  EXPECT_EQ(S_OK, a->Destroy());
  a->GetStatus(&status);
  EXPECT_EQ(AS_None_e, status);
  qz::ComPtr<IQZActor2> a2 = qz::ComPtr<IQZActor>(a).As<IQZActor2>();
  // The trigger offers no proxy, unlike the muppet master, whose CreateProxy succeeds.
  EXPECT_EQ(E_NOTIMPL, a2->CreateProxy(static_cast<IQZScene*>(scene_.Get()), 1, 0, CS_ParentRelative_e, &rc, 0, nullptr));
}

TEST_F(TriggerTest, DestroyGivesBackAHandleStillHeld) {
  AddDevice(device_->GetUnknown());
  qz::ComPtr<IQZActor> a = NewTrigger({{u"command-format", u"abc"}});
  ASSERT_EQ(S_OK, Init(a.Get()));
  Ready(a.Get());
  // OffStage is left out on purpose, so the handle is still held when Destroy runs and Destroy has
  // to release it.
  ASSERT_EQ(S_OK, a->OnStage());
  EXPECT_EQ(1u, manager_->HeldHandles());
  EXPECT_EQ(S_OK, a->Destroy());
  EXPECT_EQ(0u, manager_->HeldHandles());
  EXPECT_EQ(1u, log_.CallsOf("ReleaseDeviceSourceHandle").size());
}

}  // namespace
}  // namespace qz::testing
