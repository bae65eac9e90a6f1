// The channel in this process, with the library's command classes and the pipeline's doubles: per text the
// calls the doubles received and the items logged, nothing else; the queue's bounds; Create's checks and
// its undoing; Destroy while texts arrive.
#include "automationsite.h"

#include "com/bstr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using autotest::Site;

// Gives each test its own Site and a channel already created on it. Commands run on the channel's
// worker thread, so a test must wait for a recorded call before it compares anything.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::LoadRegistry(autotest::ChannelRegistry(""));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZAutomationChannel2, channel_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, channel_->Create(site_.Target(), autotest::kProducerKey));
    // Drops whatever Create logged, so that the lists a test compares start with its own items.
    site_.NewItems();
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped at CoCreateInstance; TearDown runs even then.
    if (channel_) {
      EXPECT_EQ(S_OK, channel_->Destroy());
    }
  }

  // Runs the text and waits for it: a format "end" sent behind it marks the end; its call and item are left out.
  struct Outcome {
    std::vector<std::string> calls, items;
  };
  // Runs the text and returns what it did; `fresh` forgets the calls made before it.
  Outcome Run(const std::u16string& text, bool fresh = true) {
    if (fresh) site_.calls.Clear();
    EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(text)));
    // Sent as a text of its own, so that a broken command before it, such as one with an
    // unterminated string, cannot swallow it. Texts run in the order they were queued, so once
    // this call is recorded the work of the tested text is over.
    EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Stage.SetDefVidFmt \"end\"")));
    EXPECT_TRUE(site_.calls.WaitFor("stage SetDefVidFmt S:end", 1));
    Outcome o{site_.calls.Calls(), site_.NewItems()};
    // Removes the marker's own call and, below, its item. This relies on the marker being the last
    // thing run and on its item being logged before its call is recorded; a test that sends more
    // texts from another thread during Run would lose the wrong entries.
    if (!o.calls.empty()) o.calls.pop_back();
    if (!o.items.empty()) o.items.pop_back();
    return o;
  }

  // Declared before channel_ on purpose: Site initializes COM and registers the libraries before
  // the channel exists, and since members are destroyed in reverse order the channel is released
  // before Site uninitializes COM.
  Site site_;
  qz::ComPtr<IQZAutomationChannel2> channel_;
};

// The outer end of the error chain when a command object's Execute fails, innermost description
// first. Failures that come before Execute, such as an unknown object or a syntax error, end in
// "Process received command" alone, so their rows spell it out.
constexpr char kProcess[] = " < Execute command object < Process received command";

TEST_F(Channel, EachTextCallsTheDoublesAndLogsItsItemsAndNothingElse) {
  // Track 2 is the one that fails in the rows below. In "Track.Show 2" it is the only argument, so
  // the failure becomes the command's own and carries the full chain. In "Track.Hide 1, 2, 3" it
  // stops at its element: its chain ends at "Hide track", and track 3 is still hidden.
  site_.director->WithoutDirector(2);
  struct Case {
    // A counted string, because one row holds a null: its length of 34 is 16 for the first
    // command, 1 for the null, 1 for the bar and 16 for the second command. Built from the bare
    // literal, the text would end at the null and the second command would be lost.
    std::u16string text;
    std::vector<std::string> calls, items;
  } cases[] = {
      {u"Screenplay.Stop|Screenplay.Start",
       {"reader Stop -", "director FlushAllTracks -", "reader Start -"},
       {"0x000021C7 Stopping the screenplay.", "0x000021C6 Starting the screenplay."}},
      {u"screenplay.STOP\r\nSCREENPLAY.pause\r\n",
       {"reader Stop -", "director FlushAllTracks -", "reader Pause -"},
       {"0x000021C7 Stopping the screenplay.", "0x000021C8 Pausing the screenplay."}},
      {u"Screenplay.Start|", {"reader Start -"}, {"0x000021C6 Starting the screenplay."}},
      {u"Screenplay.Start 5",
       {"reader Start -"},
       {"0x800021C5 Starting screenplay. {Command=Screenplay.Start}", "0x000021C6 Starting the screenplay."}},
      {u"Screenplay.Resume", {}, {std::string("0xC0002087 Method not found.") + kProcess + " {Method=Resume}"}},
      {u"Shell.Run", {}, {"0xC0002085 Find automation command class object. < Process received command {Command=Shell.Run}"}},
      {u"Shell.Run \"rm -rf /\"|Screenplay.Start",
       {"reader Start -"},
       {"0xC0002085 Find automation command class object. < Process received command {Command=Shell.Run \"rm -rf /\"}",
        "0x000021C6 Starting the screenplay."}},
      {u"Track.Show \"1\"", {},
       {std::string("0xC00021C5 Check parameter type. < Execute Show command") + kProcess + " {Command=Track.Show}"}},
      {u"Track.Show 2", {"director ShowTrack I4:2"},
       {"0x000021BC Showing a track. {Track=2}", "0x8000205A Couldn't find a Director for the specified track. {Track=2}",
        std::string("0x8000205A Couldn't find a Director for the specified track. < Show track < Execute Show command") +
            kProcess + " {Track=2}"}},
      {u"Track.Hide 1, 2, 3",
       {"director HideTrack I4:1", "director HideTrack I4:2", "director HideTrack I4:3"},
       {"0x000021BD Hiding a track. {Track=1}", "0x000021BD Hiding a track. {Track=2}",
        "0x8000205A Couldn't find a Director for the specified track. {Track=2}",
        "0x8000205A Couldn't find a Director for the specified track. < Hide track {Track=2}",
        "0x000021BD Hiding a track. {Track=3}"}},
      {u"Track.Flush 1, \"x\", 3",
       {"director FlushTrack I4:1", "director FlushTrack I4:3"},
       {"0x000021BE Flushing a track. {Track=1}", "0xC00021C5 Check parameter type. {Command=Track.Flush}",
        "0x000021BE Flushing a track. {Track=3}"}},
      {u"Track.Show", {}, {std::string("0xC00021C5 Check parameter type. < Execute Show command") + kProcess + " {Command=Track.Show}"}},
      {u"track.showall", {"director ShowAllTracks -"}, {"0x000021BC Showing all tracks. {Track=All}"}},
      {u"Track.HideAll 1",
       {"director HideAllTracks -"},
       {"0x800021C5 Hiding all tracks. {Command=Track.HideAll}", "0x000021BD Hiding all tracks. {Track=All}"}},
      {u"Track.Move 1", {}, {std::string("0xC0002087 Method not found.") + kProcess + " {Method=Move}"}},
      {u"Stage.SetDefVidFmt 3", {},
       {std::string("0xC00021C5 Check parameter type. < Execute SetDefaultVideoFormat command") + kProcess +
        " {Command=Stage.SetDefVidFmt}"}},
      {u"Stage.SetDefVidFmt", {},
       {std::string("0xC00021C5 Check parameter type. < Execute SetDefaultVideoFormat command") + kProcess +
        " {Command=Stage.SetDefVidFmt}"}},
      {u"Stage.SetDefVidFmt 3, \"NTSC\"", {},
       {std::string("0xC00021C5 Check parameter type. < Execute SetDefaultVideoFormat command") + kProcess +
        " {Command=Stage.SetDefVidFmt}"}},
      {u"Stage.SetDefVidFmt \"NTSC\"", {"stage SetDefVidFmt S:NTSC"},
       {"0x000021C9 Setting the default video format. {Format=NTSC}"}},
      {u"Stage.SetDefVidFmt \"NTSC\", 3", {"stage SetDefVidFmt [S:NTSC,I4:3]"},
       {"0x000021C9 Setting the default video format. {Format=NTSC}"}},
      {u"Stage.Refresh 1|Stage.Refresh", {"stage Refresh -", "stage Refresh -"},
       {"0x800021C5 Refreshing stage. {Command=Stage.Refresh}", "0x000021CB Refreshing the stage.",
        "0x000021CB Refreshing the stage."}},
      // Splitting knows nothing of quotes: a bar inside a string is the sender's own next line.
      {u"Stage.SetDefVidFmt \"a|Screenplay.Stop|\"", {"reader Stop -", "director FlushAllTracks -"},
       {"0xC0002084 Parse automation command. < Process received command {Command=Stage.SetDefVidFmt \"a,"
        "Error=Syntax Error: Unterminated string.}",
        "0x000021C7 Stopping the screenplay.",
        "0xC0002084 Parse automation command. < Process received command {Command=\","
        "Error=Syntax Error: Illegal character.}"}},
      {std::u16string(u"Screenplay.Start\0|Screenplay.Pause", 34), {"reader Pause -"},
       {std::string("0xC0002084 Parse automation command. < Process received command {Command=Screenplay.Start") +
            std::string(1, '\0') + ",Error=Syntax Error: Illegal character.}",
        "0x000021C8 Pausing the screenplay."}},
      {u"", {}, {}},
      {u"   |\r\n|", {}, {}},
  };
  // The rows share one channel and one set of doubles. Run clears the calls and takes the new
  // items each time, so a row sees only its own, and a row that follows a failed one also shows
  // that the worker carried on.
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.text));
    const auto o = Run(c.text);
    EXPECT_EQ(c.calls, o.calls);
    EXPECT_EQ(c.items, o.items);
  }
}

// Stop makes two calls, first to the reader and then FlushAllTracks to the director. When the
// first fails the second is left out, but the failure ends only that command: the Start after the
// bar still runs.
TEST_F(Channel, AFailureOfTheReaderStopsTheStopBeforeTheFlush) {
  site_.reader->Fail(u"stop", E_ACCESSDENIED, u"refused");
  const auto o = Run(u"Screenplay.Stop|Screenplay.Start");
  EXPECT_EQ((std::vector<std::string>{"reader Stop -", "reader Start -"}), o.calls);
  EXPECT_EQ((std::vector<std::string>{
                "0x000021C7 Stopping the screenplay.",
                std::string("0xC0002088 refused < Stop screenplay < Execute Stop command") + kProcess,
                "0x000021C6 Starting the screenplay."}),
            o.items);
}

TEST_F(Channel, OnlyTextsAreQueuedAndNothingIsReportedForTheRest) {
  // The worker may take the first text before the second is given: both are counted from here on.
  site_.calls.Clear();
  // Moves the mark past the items logged so far; Run's items then cover everything this test
  // sends.
  site_.NewItems();
  qz::Variant number;
  number.vt = VT_I4;
  number.lVal = 5;
  // A variant that is no string is answered with S_OK, not with an error. That it was dropped
  // shows only in the exact lists at the end, which hold no call and no item for it.
  EXPECT_EQ(S_OK, channel_->ExecuteCommand(number));
  // The channel's second entrance, the sink for relayed data. Its texts share the queue with
  // ExecuteCommand, which is why Pause sent here comes before the Start sent by Run.
  qz::ComPtr<IQZRelayEvents> sink = channel_.As<IQZRelayEvents>();
  ASSERT_TRUE(sink);
  // The first argument is not taken as a command: a text there with a number as data runs nothing,
  // while in the next line an empty first argument does not keep the data from running.
  EXPECT_EQ(S_OK, sink->OnSendData(qz::Variant(u"anyone"), number));
  EXPECT_EQ(S_OK, sink->OnSendData(qz::Variant(), qz::Variant(u"Screenplay.Pause")));
  // Passes false because the worker may already have recorded Pause; clearing the calls now would
  // lose it.
  const auto o = Run(u"Screenplay.Start", false);
  EXPECT_EQ((std::vector<std::string>{"reader Pause -", "reader Start -"}), o.calls);
  EXPECT_EQ((std::vector<std::string>{"0x000021C8 Pausing the screenplay.", "0x000021C6 Starting the screenplay."}),
            o.items);
}

TEST_F(Channel, TextsFromSeveralPublishersAtOnceAllRunOnceInEachPublishersOrder) {
  // Publishers race the worker as it takes the queue and finds it empty: a text that lands just then must
  // still wake it, and none may run twice or out of its publisher's order.
  constexpr int kPublishers = 4;
  constexpr int kTexts = 200;  // in all below the queue's bound
  qz::ComPtr<IQZRelayEvents> sink = channel_.As<IQZRelayEvents>();
  ASSERT_TRUE(sink);
  site_.calls.Clear();
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p] {
      for (int i = 0; i < kTexts; ++i) {
        const qz::Variant text(u"Stage.SetDefVidFmt \"" + qz::ToUtf16(std::to_string(p) + "-" + std::to_string(i)) + u"\"");
        // Each publisher alternates between the two entrances, even numbers through ExecuteCommand
        // and odd ones through the sink, so its order must hold across both.
        const HRESULT hr = i % 2 ? sink->OnSendData(qz::Variant(), text) : channel_->ExecuteCommand(text);
        EXPECT_EQ(S_OK, hr) << p << "-" << i;
        if (i % 50 == 49) std::this_thread::yield();  // lets the worker empty the queue now and then
      }
    });
  }
  for (std::thread& t : publishers) t.join();
  // Waits for all 800 calls, 4 publishers with 200 texts each; joining the threads only means that
  // the texts were queued.
  ASSERT_TRUE(site_.calls.WaitFor("stage SetDefVidFmt", kPublishers * kTexts));
  // next[p] is the number expected next from publisher p. Publishers may interleave freely, but
  // the call tagged "2-57" must come when next[2] is 57; a lost, repeated or overtaken text breaks
  // the match.
  std::vector<int> next(kPublishers, 0);
  for (const std::string& call : site_.calls.CallsOf("stage SetDefVidFmt S:")) {
    const std::string tag = call.substr(std::string("stage SetDefVidFmt S:").size());
    const int p = std::stoi(tag.substr(0, tag.find('-')));
    // Guards the index into next, so a garbled tag ends the test rather than reading outside the
    // vector.
    ASSERT_TRUE(p >= 0 && p < kPublishers) << call;
    EXPECT_EQ(std::to_string(p) + "-" + std::to_string(next[p]), tag) << "out of order or twice";
    ++next[p];
  }
  EXPECT_EQ(std::vector<int>(kPublishers, kTexts), next);
}

TEST_F(Channel, AFullQueueRefusesThePublisherLogsOnceAndAcceptsAgainWhenDrained) {
  // The reader blocks the worker until released, so the queue fills behind the running command.
  std::mutex gate;
  // Held from before the hook is set, so that the worker is sure to block when it reaches Pause.
  std::unique_lock<std::mutex> closed(gate);
  site_.reader->SetHook([&](const std::u16string& method) {
    if (method == u"Pause") std::lock_guard wait(gate);
  });
  ASSERT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Screenplay.Pause")));
  // Once the call is recorded, Pause has left the queue and the worker is stuck in the hook.
  // Without this wait Pause might still take one of the 1000 places, and the last text of the loop
  // would be refused.
  ASSERT_TRUE(site_.calls.WaitFor("reader Pause", 1));
  site_.NewItems();
  // Fills the queue to exactly its limit: the 1000th text is still accepted and the 1001st, sent
  // below, is the first to be refused.
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Track.Show 1"))) << i;
  }
  qz::ComPtr<IQZRelayEvents> sink = channel_.As<IQZRelayEvents>();
  EXPECT_EQ(E_OUTOFMEMORY, channel_->ExecuteCommand(qz::Variant(u"Track.Show 1")));
  // The sink refuses with the same code as ExecuteCommand, and this second refusal adds no second
  // item.
  EXPECT_EQ(E_OUTOFMEMORY, sink->OnSendData(qz::Variant(), qz::Variant(u"Track.Show 1")));
  auto items = site_.NewItems();
  ASSERT_EQ(1u, items.size());  // logged once for the whole full spell
  EXPECT_EQ("0xC000208A Command Queue Full {LIMIT=1000 texts}", items[0]);
  closed.unlock();
  // All 1000 accepted texts must still run, so refusing the others cost none of those already
  // queued.
  ASSERT_TRUE(site_.calls.WaitFor("director ShowTrack", 1000));
  site_.NewItems();
  // The hook refers to the local gate and must be gone before this function returns, while the
  // channel lives on until TearDown.
  site_.reader->SetHook(nullptr);

  // Characters: one text beyond the bound is refused whole, the next small one accepted.
  EXPECT_EQ((std::vector<std::string>{"reader Start -"}), Run(u"Screenplay.Start").calls);
  const std::u16string big(8u * 1024u * 1024u, u' ');
  // 8388608 blanks and one letter make 8388609 characters, one over the bound. The item is logged
  // anew because the queue had accepted texts since the last refusal.
  EXPECT_EQ(E_OUTOFMEMORY, channel_->ExecuteCommand(qz::Variant(big + u"x")));
  EXPECT_EQ((std::vector<std::string>{"0xC000208A Command Queue Full {LIMIT=8388608 characters}"}), site_.NewItems());
  const std::u16string pause = u"Screenplay.Pause";
  // The 16 characters of the command and the remaining 8388592 blanks make 8388608. The blanks
  // after the method name parse as no arguments, so the text runs as a plain Pause.
  EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(pause + big.substr(pause.size()))));  // exactly the bound
  // The Run above cleared the earlier Pause from the record, so this one can only come from the
  // long text. The wait also keeps the next Run from meeting a queue that is still full.
  EXPECT_TRUE(site_.calls.WaitFor("reader Pause", 1));
  EXPECT_EQ((std::vector<std::string>{"reader Start -"}), Run(u"Screenplay.Start").calls);
}

// Works without the fixture because it needs a channel on which Create has not yet succeeded.
TEST(ChannelCreate, ChecksItsArgumentsAndASecondCreateChangesNothing) {
  Site site;
  qz::testing::LoadRegistry(autotest::ChannelRegistry(""));
  qz::ComPtr<IQZAutomationChannel2> channel;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQZAutomationChannel2, channel.ReleaseAndGetVoidAddress()));
  // Each refused Create must leave the channel as it was: it still takes no text, and the valid
  // Create further down succeeds on the same object.
  EXPECT_EQ(E_INVALIDARG, channel->Create(nullptr, autotest::kProducerKey));
  EXPECT_EQ(E_INVALIDARG, channel->Create(site.Target(), nullptr));
  EXPECT_EQ(E_INVALIDARG, channel->Create(site.Target(), u""));
  // Before a Create the channel takes no text.
  EXPECT_EQ(E_FAIL, channel->ExecuteCommand(qz::Variant(u"Screenplay.Start")));
  ASSERT_EQ(S_OK, channel->Create(site.Target(), autotest::kProducerKey));
  // The second Create names another key, so if it replaced anything the Start below would no
  // longer reach this site's reader.
  EXPECT_EQ(E_FAIL, channel->Create(site.Target(), u"SOFTWARE\\Elsewhere"));
  site.calls.Clear();
  EXPECT_EQ(S_OK, channel->ExecuteCommand(qz::Variant(u"Screenplay.Start")));
  EXPECT_TRUE(site.calls.WaitFor("reader Start", 1));
  EXPECT_EQ(S_OK, channel->Destroy());
  // After Destroy the channel answers as it did before Create.
  EXPECT_EQ(E_FAIL, channel->ExecuteCommand(qz::Variant(u"Screenplay.Start")));
}

}  // namespace
