// The card's MPEG decoder device on the kit's decoder: the device contract, a clip loaded, played and ending
// with its as-run records, the kit's reports turned into channel states, and the failures (missing, refused,
// damaged and escaping files, a busy kit, failed plays leading to recovery (Loads refused while it runs) and the
// service restart).
#include "coqzstbmpegdecoder.h"
#include "base/paths.h"
#include "mpegtest.h"
#include "halvora/testing/devicecontracts.h"
#include "services/services.h"
#include "testing/servicehelper.h"
#include "testing/itemreader.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <memory>

using namespace mpegtest;
using namespace qz::stb;

namespace {


constexpr HRESULT kRecoveryInProgress = static_cast<HRESULT>(0xC0040400);

// Holds the thread that logs an item with this text, until released (once; a second such item passes).
class HeldItem {
 public:
  HeldItem(qz::testing::ScopedFakeLogger& logger, std::u16string_view text) : logger_(logger), state_(new State) {
    logger_.SetHook([state = state_, text = std::u16string(text)](const qz::testing::ItemRecord& r) {
      if (!HasStep(r, text)) return;
      std::unique_lock lock(state->mutex);
      if (state->reached) return;
      state->reached = true;
      state->changed.notify_all();
      state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
    });
  }
  ~HeldItem() {
    Release();
    logger_.SetHook(nullptr);
  }
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;

  // Whether a thread got there (waits for it in real time, generously).
  bool Reached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->reached; });
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;   // guarded by mutex
    bool released = false;  // guarded by mutex
  };
  qz::testing::ScopedFakeLogger& logger_;
  std::shared_ptr<State> state_;
};

class FrameSink final : public qz::ComClass<FrameSink, IQZEventMPEGFrameNotification> {
 public:
  HRESULT NotifyFrame(LONG* frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(*frame);
    return S_OK;
  }
  std::vector<LONG> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<LONG> frames_;
};

class DecoderTest : public MpegTest {
 protected:
  void SetUp() override {
    MpegTest::SetUp();
    WriteKey("Decoder", "");
  }
  void TearDown() override {
    if (decoder_) {
      DecoderClockDriver driver(clock_);
      decoder_->DisConnect();
      decoder_->Destroy();
      decoder_ = nullptr;
    }
    MpegTest::TearDown();
  }
  // A decoder initialised on the card double under <card key>\Decoder, connected (or not, as the card's own test
  // file plays).
  HRESULT Make(bool connect = true) {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBMpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     decoder_.ReleaseAndGetVoidAddress()));
    std::u16string key = cardKey_ + u"\\Decoder";
    HRESULT hr = decoder_->Initialize(key.data(), card_->GetUnknown());
    if (SUCCEEDED(hr) && connect) hr = decoder_->Connect();
    mpeg_ = decoder_.As<IQZMpegDecoder2>();
    return hr;
  }
  // The decoder's channels now.
  struct Channels {
    qz::stb::DecoderChannels c;
    int ActiveChannel() const { return c.active; }
    DWORD ChannelState(int i) const { return c.state[i]; }
    DWORD ChannelHandle(int i) const { return c.handle[i]; }
    bool RecoveryInProgress() const { return c.recovering; }
  };
  Channels Device() {
    Channels out;
    EXPECT_TRUE(qz::stb::GetDecoderChannels(decoder_.Get(), &out.c));
    return out;
  }
  HRESULT Load(const std::u16string& file, LONG playbackMode = 0, std::vector<LONG> frames = {1}, LONG startMode = 2) {
    DecoderClockDriver driver(clock_);
    return mpeg_->Load(file.c_str(), playbackMode, startMode, 0, -1, frames.data(), static_cast<LONG>(frames.size()));
  }
  // Plays once the kit has reported the preload (as the video actor does, some time after its Load).
  HRESULT Play() {
    const int preloaded = 1 - Device().ActiveChannel();
    if (Device().ChannelState(preloaded) == DPS_LOAD_REQUESTED) {
      EXPECT_TRUE(qz::testing::WaitUntil([&] { return Device().ChannelState(preloaded) != DPS_LOAD_REQUESTED; }));
    }
    DecoderClockDriver driver(clock_);
    return mpeg_->Play();
  }
  DWORD KitState(DWORD h) {
    qz::ComPtr<ISTBTMPEGDecoderControl> kit = board_.As<ISTBTMPEGDecoderControl>();
    STBTDecoderStatus s{};
    return kit->GetStatus(h, &s) == 0 ? s.dwState : 0;
  }

  qz::ComPtr<IQZDevice> decoder_;
  qz::ComPtr<IQZMpegDecoder2> mpeg_;
};

TEST_F(DecoderTest, AClipLoadsPlaysSignalsItsFirstFrameAndEndsWithItsAsRunRecords) {
  ASSERT_EQ(S_OK, Make());
  qz::ComPtr<FrameSink> sink;
  ASSERT_EQ(S_OK, FrameSink::CreateObject(&sink));
  qz::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, decoder_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZEventMPEGFrameNotification,
                                                                                point.ReleaseAndGetAddressOf()));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &cookie));

  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  const int preloaded = 1 - Device().ActiveChannel();
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return Device().ChannelState(preloaded) == DPS_PRELOADED; }));
  ASSERT_EQ(S_OK, Play());
  EXPECT_EQ(preloaded, Device().ActiveChannel());
  EXPECT_EQ(DPS_PLAYING, Device().ChannelState(preloaded));
  const DWORD h = Device().ChannelHandle(preloaded);
  EXPECT_EQ(STB_STATE_PLAYING, KitState(h));
  {
    // The first frame is reported at its field: time has to reach it, however soon Play returned.
    DecoderClockDriver driver(clock_);
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return sink->Frames() == std::vector<LONG>{1}; }));
  }
  const auto started = Items(u"Media Play Information");
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ(u"clip.mpg", started[0].Param(u"FILENAME"));
  EXPECT_EQ(u"File started", started[0].Param(u"RESULTS"));
  EXPECT_EQ(u"N/A", started[0].Param(u"STOPTIME"));

  // The clip runs out: "File completed".
  {
    DecoderClockDriver driver(clock_, std::chrono::milliseconds(20));
    ASSERT_TRUE(WaitForItem(u"Media EOF Information"));
  }
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return Device().ChannelState(preloaded) == DPS_STOPPED; }));
  EXPECT_EQ(u"File completed", Items(u"Media EOF Information")[0].Param(u"RESULTS"));
  EXPECT_EQ(S_OK, mpeg_->Stop());  // nothing plays: no record
  EXPECT_EQ(1u, Items(u"Media Play Information").size());
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

// The as-run records carry the time the stream started, also for a stream that the kit starts on the channel
// being preloaded, before Play switches to it (the card's own test file, audio at the next frame, plays so).
TEST_F(DecoderTest, TheRecordsOfAStreamCarryItsStartWhereverItStarted) {
  struct Row {
    const char* name;
    bool connected;
    LONG playbackMode;
    LONG startMode;
  } rows[] = {
      {"paused until Play", true, 0, 2},
      {"audio at the next frame", true, 2, 0},
      {"video at the next frame before Connect", false, 0, 0},
  };
  const auto ticks = [](const std::u16string& text) { return CQZDateTime(text).GetTicks(); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(S_OK, Make(row.connected));
    const size_t started = Items(u"Media Play Information").size(), ended = Items(u"Media EOF Information").size();
    const uint64_t before = CQZDateTime::Now().GetTicks();
    ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg", row.playbackMode, {1}, row.startMode));
    {
      // As the card plays its test file: a while after the Load, by when a stream told to start has started.
      const DWORD h = Device().ChannelHandle(1 - Device().ActiveChannel());
      const DWORD waiting = row.startMode == 2 ? STB_STATE_PAUSED : STB_STATE_PLAYING;
      DecoderClockDriver driver(clock_);
      ASSERT_TRUE(qz::testing::WaitUntil([&] { return KitState(h) == waiting && !qz::stbkit::DecoderReportsPending(0); }));
    }
    ASSERT_EQ(S_OK, Play());
    const uint64_t after = CQZDateTime::Now().GetTicks();
    const auto starts = Items(u"Media Play Information");
    ASSERT_EQ(started + 1, starts.size());
    EXPECT_EQ(u"File started", starts.back().Param(u"RESULTS"));
    const std::u16string start = starts.back().Param(u"STARTTIME");
    EXPECT_LE(before, ticks(start)) << qz::ToUtf8(start);
    EXPECT_GE(after, ticks(start)) << qz::ToUtf8(start);
    {
      DecoderClockDriver driver(clock_, std::chrono::milliseconds(20));
      ASSERT_TRUE(qz::testing::WaitUntil([&] { return Items(u"Media EOF Information").size() > ended; }));
    }
    EXPECT_EQ(start, Items(u"Media EOF Information").back().Param(u"STARTTIME"));
    DecoderClockDriver driver(clock_);
    decoder_->DisConnect();
    decoder_->Destroy();
    decoder_ = nullptr;
  }
}

TEST_F(DecoderTest, StopWritesTheStoppedRecordAndAPreloadDuringPlaySwitchesAtAFrameBoundary) {
  ASSERT_EQ(S_OK, Make());
  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  ASSERT_EQ(S_OK, Play());
  const int first = Device().ActiveChannel();
  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  EXPECT_EQ(first, Device().ActiveChannel());  // the preload goes to the other channel
  ASSERT_EQ(S_OK, Play());
  EXPECT_EQ(1 - first, Device().ActiveChannel());
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return Device().ChannelState(first) == DPS_STOPPED; }));
  ASSERT_EQ(S_OK, mpeg_->Stop());
  const auto records = Items(u"Media Play Information");
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(u"File stopped", records[2].Param(u"RESULTS"));
  EXPECT_NE(u"N/A", records[2].Param(u"STOPTIME"));
  EXPECT_EQ(DPS_STOPPED, Device().ChannelState(1 - first));
  EXPECT_TRUE(Items(u"Media EOF Information").empty());
}

// The kit's reports, as the decoder turns them into channel states and records.
TEST_F(DecoderTest, KitReportsMoveTheChannelsAsTheTableSays) {
  ASSERT_EQ(S_OK, Make());
  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  ASSERT_EQ(S_OK, Play());
  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  const int active = Device().ActiveChannel(), inactive = 1 - active;
  const DWORD a = Device().ChannelHandle(active), b = Device().ChannelHandle(inactive);
  ASSERT_GT(b, a);
  qz::ComPtr<IDecoderNotifySink> sink = decoder_.As<IDecoderNotifySink>();
  struct Row {
    const char* name;
    DWORD handle;
    DWORD state;
    int channel;
    DWORD after;
    const char16_t* record;  // the as-run record the thread writes, or null
  } rows[] = {
      {"PAUSED after load", b, STB_STATE_PAUSED, inactive, DPS_PRELOADED, nullptr},
      {"ERROR of the inactive one", b, STB_STATE_ERROR, inactive, DPS_ERROR, nullptr},
      {"PLAYING twice", a, STB_STATE_PLAYING, active, DPS_ERROR, u"File errored"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    STBTDecoderStatus st{};
    st.dwState = row.state;
    st.dwStream = row.handle;
    st.dwStartingVertical = 4;
    EXPECT_EQ(S_OK, sink->PlayStatus(row.handle, &st));
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return Device().ChannelState(row.channel) == row.after; }));
    if (row.record) {
      ASSERT_TRUE(WaitForItem(u"Error : Play Status Error while Playing"));
      EXPECT_EQ(row.record, Items(u"Error : Play Status Error while Playing")[0].Param(u"RESULTS"));
    }
  }
  // STOPPED of a stream older than the active one: the inactive channel stops, no record.
  ASSERT_EQ(S_OK, mpeg_->Stop());
  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  ASSERT_EQ(S_OK, Play());
  const int now = Device().ActiveChannel();
  const DWORD older = Device().ChannelHandle(1 - now);
  ASSERT_LT(older, Device().ChannelHandle(now));
  STBTDecoderStatus st{};
  st.dwState = STB_STATE_STOPPED;
  st.dwStream = older;
  const size_t eof = Items(u"Media EOF Information").size();
  EXPECT_EQ(S_OK, sink->PlayStatus(older, &st));
  EXPECT_EQ(DPS_STOPPED, Device().ChannelState(1 - now));
  EXPECT_EQ(eof, Items(u"Media EOF Information").size());
}

TEST_F(DecoderTest, FilesThatAreMissingRefusedEscapingOrDamagedFailWhereTheySay) {
  ASSERT_EQ(S_OK, Make());
  // Missing: 0x80070002, and the next Play refuses at once.
  EXPECT_EQ(kFileNotFound, Load(u"D:\\Clips\\gone.mpg"));
  EXPECT_EQ(E_FAIL, Play());
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Play:MPEG File Not Found"));
  // A list: the first name that exists is loaded.
  EXPECT_EQ(S_OK, Load(u"D:\\Clips\\gone.mpg,clip.mpg"));
  // Escaping names never reach the kit.
  for (const char16_t* name : {u"D:\\Clips\\..\\..\\etc\\passwd", u"clip.mpg", u"E:\\Clips\\clip.mpg"}) {
    EXPECT_EQ(kFileNotFound, Load(name));
  }
  EXPECT_GE(Items(u"Mpeg File was not Found").size(), 4u);
  // An MPEG-4 file: the kit refuses it (0x80E).
  EXPECT_EQ(E_FAIL, Load(u"D:\\Clips\\clip.mp4"));
  const qz::testing::ItemRecord refused = qz::testing::TakeThreadItem();
  EXPECT_EQ(0x80002133u, refused.code);
  EXPECT_EQ(u"Load::Play2", refused.Param(u"Call Made"));
  // The damaged clip starts and then errs while playing.
  ASSERT_EQ(S_OK, Load(u"D:\\Clips\\damaged.mpg"));
  ASSERT_EQ(S_OK, Play());
  {
    DecoderClockDriver driver(clock_, std::chrono::milliseconds(20));
    ASSERT_TRUE(WaitForItem(u"Error : Play Status Error while Playing"));
  }
  EXPECT_EQ(u"damaged.mpg", Items(u"Error : Play Status Error while Playing")[0].Param(u"FILENAME"));
  EXPECT_EQ(u"File errored", Items(u"Error : Play Status Error while Playing")[0].Param(u"RESULTS"));
}

// What lies where a clip is expected is a named pipe, a device, a socket, a directory or a link (at the name or
// on the way): Load refuses each at once with the reason in its record, and the decoder goes on playing clips.
TEST_F(DecoderTest, NamesThatAreNoPlainClipAreRefusedAtOnce) {
  namespace fs = std::filesystem;
  const std::string clips = DriveRoot() + "/Clips";
  ASSERT_EQ(0, ::mkfifo((clips + "/planted.mpg").c_str(), 0600));
  fs::create_symlink("/dev/zero", clips + "/zero.mpg");
  fs::create_symlink(clips + "/clip.mpg", clips + "/link.mpg");
  fs::create_directory(clips + "/dir.mpg");
  fs::create_directory_symlink(clips, DriveRoot() + "/Via");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = clips + "/socket.mpg";
  ASSERT_LT(socket_path.size(), sizeof(addr.sun_path));
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(S_OK, Make());
  const struct {
    std::u16string file;
    HRESULT why;
  } cases[] = {
      {u"D:\\Clips\\planted.mpg", qz::kNotARegularFile}, {u"D:\\Clips\\zero.mpg", E_ACCESSDENIED},
      {u"D:\\Clips\\link.mpg", E_ACCESSDENIED},        {u"D:\\Clips\\dir.mpg", qz::kNotARegularFile},
      {u"D:\\Clips\\socket.mpg", qz::kNotARegularFile}, {u"D:\\Via\\clip.mpg", E_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.file));
    EXPECT_EQ(kFileNotFound, Load(c.file));
    bool recorded = false;
    for (const qz::testing::ItemRecord& r : Items(u"Mpeg File was not Found")) {
      if (r.Param(u"FILENAME") != c.file || r.hr != c.why) continue;
      recorded = true;
      EXPECT_NE(u"<missing>", r.Param(u"REASON"));
    }
    EXPECT_TRUE(recorded);
    EXPECT_EQ(E_FAIL, Play());
  }
  ::close(listener);
  EXPECT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
}

TEST_F(DecoderTest, ABusyKitIsRetriedAndLoadCountsAsLoadedOnceItAnswers) {
  WriteKey("Decoder", "\"CommandRetries\"=dword:00000003\n\"SleepInterval\"=dword:00000010\n");
  ASSERT_EQ(S_OK, Make());
  qz::stbkit::FailNextDecoderCall(0, qz::stbkit::DecoderCall::kPlay, STB_ERR_CHAN_NOT_READY, 2);
  EXPECT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  EXPECT_EQ(S_OK, Play());
  // Busy beyond the retries: logged, stopped, tried once more.
  qz::stbkit::FailNextDecoderCall(0, qz::stbkit::DecoderCall::kPlay, STB_ERR_CHAN_NOT_READY, 4);
  EXPECT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
  const auto busy = Items(u"Load::Play1");
  EXPECT_TRUE(busy.empty() || busy[0].code == 0x8000212E);
  EXPECT_FALSE(Items(u"STB Card Reports An Error").empty());
  EXPECT_EQ(0x8000212Eu, Items(u"STB Card Reports An Error").front().code);
  EXPECT_EQ(u"Load::Play1", Items(u"STB Card Reports An Error").front().Param(u"Call Made"));
}

TEST_F(DecoderTest, FailedPlaysPastTheLimitRecoverAndRestartTheServiceOnlyWhenAllowed) {
  qz::testing::UseRecordingServiceHelper();
  ASSERT_EQ(S_OK, qz::services::RecordService(
                      qz::services::ServiceConfig{u"Halvora", u"Halvora", u"/opt/ventry/bin/halvora"}));
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    WriteKey("Decoder", std::string("\"MaxFailedPlays\"=dword:00000001\n\"MaxStartPlayTime\"=dword:00000100\n") +
                            "\"AllowHWRestart\"=dword:0000000" + (allowed ? "1" : "0") + "\n" +
                            "\"HWRestartCommand\"=\"cmd /c echo unsafe\"\n");
    if (decoder_) {
      const Channels left = Device();
      {
        DecoderClockDriver driver(clock_);
        decoder_->Destroy();
      }
      // A destroyed decoder has stopped its streams: they answer a second stop as stopped streams do.
      qz::ComPtr<ISTBTMPEGDecoderControl> kit = board_.As<ISTBTMPEGDecoderControl>();
      for (int c : {0, 1}) {
        if (const DWORD h = left.ChannelHandle(c)) {
          EXPECT_EQ(STB_OK, kit->Stop(h));
        }
      }
    }
    ASSERT_EQ(S_OK, Make());
    // Streams that load but whose start the kit refuses: every Play fails and counts.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));
      qz::stbkit::FailNextDecoderCall(0, qz::stbkit::DecoderCall::kResume, STB_ERR_INVALID_STATE);
      EXPECT_EQ(E_FAIL, Play());
    }
    // The recovery is held where it reports the failed plays: meanwhile every Load is refused.
    HeldItem held(logger_, u"Stopping the decoder after multiple failed plays");
    EXPECT_EQ(S_OK, Load(u"D:\\Clips\\clip.mpg"));  // finds the count past the limit
    ASSERT_TRUE(held.Reached());
    EXPECT_TRUE(Device().RecoveryInProgress());
    EXPECT_EQ(kRecoveryInProgress, Load(u"D:\\Clips\\clip.mpg"));
    const qz::testing::ItemRecord refused = qz::testing::TakeThreadItem();
    EXPECT_TRUE(HasStep(refused, u"Precondition Not Met"));
    EXPECT_EQ(u"Recovery In Progress", refused.Param(u"PARAM"));
    held.Release();
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return !Device().RecoveryInProgress(); }));
  }
  const std::vector<std::string> calls = qz::testing::RecordedServiceHelperCalls(1);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("start Halvora 10000", calls[0]);
  ASSERT_EQ(1u, Items(u"HWRestartCommand is not run").size());
  EXPECT_EQ(u"cmd /c echo unsafe", Items(u"HWRestartCommand is not run")[0].Param(u"COMMAND"));
}

// Destroy gives the kit's channels back: whatever a decoder loaded or played is stopped, so the next decoder
// loads on both channels; a decoder that holds no stream leaves the stream on air of another owner alone.
TEST_F(DecoderTest, DestroyStopsTheDecodersOwnStreamsAndNoOther) {
  qz::ComPtr<ISTBTMPEGDecoderControl> kit = board_.As<ISTBTMPEGDecoderControl>();
  const auto load = [&] { return Load(u"D:\\Clips\\clip.mpg"); };
  const auto play = [&] { return Play(); };
  struct Row {
    const char* name;
    std::vector<std::function<HRESULT()>> steps;
  } rows[] = {
      {"loaded", {load}},
      {"playing", {load, play}},
      {"playing with the next preloaded", {load, play, load}},
      {"played twice", {load, play, load, play}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(S_OK, Make());
    for (const auto& step : row.steps) ASSERT_EQ(S_OK, step());
    const Channels held = Device();
    {
      DecoderClockDriver driver(clock_);
      ASSERT_EQ(S_OK, decoder_->Destroy());
    }
    decoder_ = nullptr;
    for (int c : {0, 1}) {
      if (const DWORD h = held.ChannelHandle(c)) {
        EXPECT_EQ(STB_STATE_STOPPED, KitState(h)) << "channel " << c;
      }
    }
    // Both kit channels are free: a new decoder plays one clip and preloads the next.
    ASSERT_EQ(S_OK, Make());
    EXPECT_EQ(S_OK, load());
    EXPECT_EQ(S_OK, play());
    EXPECT_EQ(S_OK, load());
    DecoderClockDriver driver(clock_);
    ASSERT_EQ(S_OK, decoder_->Destroy());
    decoder_ = nullptr;
  }

  // Another owner's stream on air, and a decoder with nothing loaded (its handles are 0, which the kit takes
  // for the stream on air).
  STBTPlayParams params{};
  params.dwStopFrame = 0xFFFFFFFFu;
  DWORD onAir = 0;
  ASSERT_EQ(STB_OK, kit->Play(qz::testing::MpegClip("clip.mpg").c_str(), &params, &onAir, nullptr));
  {
    DecoderClockDriver driver(clock_);
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return KitState(onAir) == STB_STATE_PLAYING; }));
  }
  ASSERT_EQ(STB_OK, kit->Pause(onAir));  // held on air while the decoder comes and goes
  ASSERT_EQ(S_OK, Make());
  {
    DecoderClockDriver driver(clock_);
    ASSERT_EQ(S_OK, decoder_->Destroy());
  }
  decoder_ = nullptr;
  EXPECT_EQ(STB_STATE_PAUSED, KitState(onAir));
  EXPECT_EQ(STB_OK, kit->Stop(onAir));
}

TEST_F(DecoderTest, CallsBeforeInitializeAndAfterDestroyFailCheckingPointer) {
  qz::ComPtr<IQZMpegDecoder> fresh;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBMpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IQZMpegDecoder,
                                   fresh.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_POINTER, fresh->Play());
  EXPECT_EQ(E_POINTER, fresh->Stop());
  ASSERT_EQ(S_OK, Make());
  ASSERT_EQ(S_OK, decoder_->Destroy());
  EXPECT_EQ(E_POINTER, Load(u"D:\\Clips\\clip.mpg"));
  decoder_ = nullptr;
}

// A decoder whose key is not there: the status thread logs, tries again after 1 s, 2 s, 4 s ... at most 60 s
// apart, and meanwhile still delivers frame events; once the key is there it is armed and quiet.
TEST_F(DecoderTest, WithoutItsKeyTheStatusThreadBacksOffAndKeepsServing) {
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBMpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   decoder_.ReleaseAndGetVoidAddress()));
  std::u16string key = cardKey_ + u"\\Absent";
  ASSERT_EQ(S_OK, decoder_->Initialize(key.data(), card_->GetUnknown()));
  ASSERT_EQ(S_OK, decoder_->Connect());
  mpeg_ = decoder_.As<IQZMpegDecoder2>();
  ASSERT_TRUE(WaitForItem(u"Open STBCard Key"));
  for (int step = 0; step < 1000; ++step) {  // 250 s of the virtual clock in quarter seconds
    ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
    clock_.Advance(std::chrono::milliseconds(250));
  }
  const auto tries = Items(u"Open STBCard Key");
  const std::vector<double> expected = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  ASSERT_EQ(expected.size() + 1, tries.size());
  auto ticks = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  for (size_t i = 0; i < expected.size(); ++i) {
    const double gap = static_cast<double>(ticks(tries[i + 1].time) - ticks(tries[i].time)) / 1e7;
    EXPECT_NEAR(expected[i], gap, 0.5) << "between tries " << i << " and " << i + 1;
  }

  // Still serving: a clip's first frame reaches the client.
  qz::ComPtr<FrameSink> sink;
  ASSERT_EQ(S_OK, FrameSink::CreateObject(&sink));
  qz::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, decoder_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZEventMPEGFrameNotification,
                                                                                point.ReleaseAndGetAddressOf()));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &cookie));
  {
    // The status thread waits with its back-off all along: the clock moves only while the kit's callback
    // thread and the call under way wait too, so the kit keeps up with the clock (a kit falling behind makes
    // the play time out and retry, later into the clip, past the frame asked for).
    DecoderClockDriver driver(clock_, std::chrono::milliseconds(4), 3);
    std::vector<LONG> first = {1};
    ASSERT_EQ(S_OK, mpeg_->Load(u"D:\\Clips\\clip.mpg", 0, 2, 0, -1, first.data(), 1));
    const int preloaded = 1 - Device().ActiveChannel();
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return Device().ChannelState(preloaded) != DPS_LOAD_REQUESTED; }));
    ASSERT_EQ(S_OK, mpeg_->Play());
    EXPECT_TRUE(qz::testing::WaitUntil([&] { return !sink->Frames().empty(); }));
  }
  EXPECT_EQ(std::vector<LONG>{1}, sink->Frames());
  EXPECT_TRUE(Items(u"MPEG Play Retry").empty());
  ASSERT_EQ(S_OK, mpeg_->Stop());
  EXPECT_EQ(S_OK, point->Unadvise(cookie));

  // The key appears: the next try (at most 60 s on) opens and arms it; the thread then waits for its events
  // alone, and no more tries are logged.
  WriteKey("Absent", "\"DebugLevel\"=dword:00000000\n");
  const size_t before = Items(u"Open STBCard Key").size();
  bool waiting = true;
  for (int step = 0; step < 300 && waiting; ++step) {
    waiting = clock_.WaitForTimedWaiters(1, std::chrono::seconds(2));
    if (waiting) clock_.Advance(std::chrono::milliseconds(250));
  }
  EXPECT_FALSE(waiting);
  EXPECT_EQ(before, Items(u"Open STBCard Key").size());
}

// ---- the device contract -------------------------------------------------------------------------------------
struct RealDecoder {
  static qz::ComPtr<IQZMpegDecoder2> Make() {
    EXPECT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
    qz::ComPtr<CardDouble> card;
    EXPECT_EQ(S_OK, CardDouble::CreateObject(&card));
    qz::ComPtr<IQZDevice> device;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBMpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     device.ReleaseAndGetVoidAddress()));
    std::u16string key = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Contract\\Decoder";
    EXPECT_EQ(S_OK, device->Initialize(key.data(), card->GetUnknown()));
    return device.As<IQZMpegDecoder2>();
  }
  static std::u16string MissingFile() { return u"D:\\Clips\\none.mpg"; }
};

}  // namespace

namespace qz::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Card, MpegDecoderContract, ::testing::Types<RealDecoder>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InsertionDeviceContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InteractiveTriggerContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ActorNotificationContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VideoWindowContract);
}  // namespace qz::testing
