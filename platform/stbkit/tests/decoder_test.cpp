// The board's MPEG decoder, video ports and external input on the virtual clock: start modes and their
// reports, handles and channels, frames on the vertical clock with notifications and the end, a start that
// switches the output at a frame boundary, the files it refuses or cannot decode, and the ports composing
// the raster (the frame numbers and the test card read back by tesseract).
#include "stbkit/kitcontrol.h"
#include "stbkit/mpeg.h"
#include "stbkit/stbkit.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/object.h"
#include "com/timeconv.h"
#include "reusedframe.h"
#include "testing/mpegclips.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace qz::stbkit;
using qz::stbkit::kittest::ComposeReused;
using qz::testing::MpegClip;

namespace {

// What the kit reported, in order.
class RecordingSink final : public qz::ComClass<RecordingSink, IDecoderNotifySink> {
 public:
  struct Entry {
    bool notify;
    DWORD handle;
    DWORD value;  // the frame, or the state
    STBTDecoderStatus status;
  };
  HRESULT NotifyAtStatus(DWORD h, DWORD value) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{true, h, value, {}});
    return S_OK;
  }
  HRESULT PlayStatus(DWORD h, STBTDecoderStatus* status) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{false, h, status->dwState, *status});
    return S_OK;
  }
  std::vector<Entry> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The states reported for a stream, in order.
  std::vector<DWORD> States(DWORD h) {
    std::vector<DWORD> out;
    for (const Entry& e : Entries()) {
      if (!e.notify && e.handle == h) out.push_back(e.value);
    }
    return out;
  }
  std::vector<DWORD> Frames(DWORD h) {
    std::vector<DWORD> out;
    for (const Entry& e : Entries()) {
      if (e.notify && e.handle == h) out.push_back(e.value);
    }
    return out;
  }
  bool WaitForStates(DWORD h, size_t n) {
    return qz::testing::WaitUntil([&] { return States(h).size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

STBTPlayParams Params(DWORD startMode, DWORD playMode = 0, DWORD stopFrame = 0xFFFFFFFF) {
  STBTPlayParams p{};
  p.dwPlayMode = playMode;
  p.dwStartMode = startMode;
  p.dwStopFrame = stopFrame;
  return p;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, ConfigureKit(1));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBRurerControl[0], &board_, CLSCTX_INPROC_SERVER));
    STBBoardInitRecord r{};
    r.words[0] = 4;
    ASSERT_EQ(S_OK, board_->InitBoard(&r));
    decoder_ = board_.As<ISTBTMPEGDecoderControl>();
    ASSERT_TRUE(decoder_);
    ASSERT_EQ(S_OK, RecordingSink::CreateObject(&sink_));
    // Frame boundaries at even verticals: start from one.
    Frames(1);
  }
  void TearDown() override { ResetKit(); }

  DWORD Vertical() {
    DWORD v = 0;
    EXPECT_EQ(S_OK, board_->GetBoardVertical(&v));
    return v;
  }
  // Moves the clock on by n frame periods (1001/30000 s each), less a little so the count never rounds over.
  void Frames(unsigned n) {
    const DWORD target = (Vertical() / 2 + n) * 2;
    while (Vertical() < target) clock_.Advance(std::chrono::microseconds(16683));
  }
  DWORD Play(const std::string& file, STBTPlayParams p, RURER_RESULT expect = STB_OK) {
    DWORD h = 0;
    EXPECT_EQ(expect, decoder_->Play(file.c_str(), &p, &h, sink_->GetUnknown()));
    return h;
  }
  STBTDecoderStatus Status(DWORD h) {
    STBTDecoderStatus s{};
    EXPECT_EQ(STB_OK, decoder_->GetStatus(h, &s));
    return s;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::ComPtr<IBoardControl> board_;
  qz::ComPtr<ISTBTMPEGDecoderControl> decoder_;
  qz::ComPtr<RecordingSink> sink_;
};

TEST_F(DecoderTest, StartModesReportTheirWaitAndStartOnTheirFrameBoundary) {
  struct Case {
    const char* name;
    DWORD mode;
    DWORD startIn;  // verticals from now for mode 3
    DWORD waitState;
  } cases[] = {{"paused until Resume", STB_START_PAUSED, 0, STB_STATE_PAUSED},
               {"next frame", STB_START_NEXT_FRAME, 0, STB_STATE_PLAY_PENDING},
               {"mode 1 as the next frame", 1, 0, STB_STATE_PLAY_PENDING},
               {"at a vertical", STB_START_AT_VERTICAL, 20, STB_STATE_PLAY_PENDING}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    STBTPlayParams p = Params(c.mode);
    const DWORD now = Vertical();
    p.dwStartVertical = now + c.startIn;
    const DWORD h = Play(MpegClip("clip.mpg"), p);
    ASSERT_NE(0u, h);
    ASSERT_TRUE(sink_->WaitForStates(h, 1));
    EXPECT_EQ(std::vector<DWORD>{c.waitState}, sink_->States(h));
    EXPECT_EQ(c.waitState, Status(h).dwState);
    EXPECT_EQ(0u, Status(h).dwStartingVertical);
    if (c.mode == STB_START_PAUSED) {
      Frames(3);
      EXPECT_EQ(STB_STATE_PAUSED, Status(h).dwState);  // waits for Resume however long
      ASSERT_EQ(STB_OK, decoder_->Resume(h));
    }
    const DWORD asked = Vertical();
    const DWORD expected = c.mode == STB_START_AT_VERTICAL ? now + c.startIn : asked + 2;
    Frames(c.mode == STB_START_AT_VERTICAL ? 11 : 1);
    ASSERT_TRUE(sink_->WaitForStates(h, 2))
        << "asked at " << asked << ", start at " << expected << ", now " << Vertical() << ", state "
        << Status(h).dwState << ", states reported " << sink_->States(h).size();
    EXPECT_EQ(STB_STATE_PLAYING, sink_->States(h)[1]);
    const STBTDecoderStatus s = Status(h);
    EXPECT_EQ(STB_STATE_PLAYING, s.dwState);
    EXPECT_EQ(expected, s.dwStartingVertical);
    EXPECT_EQ(h, s.dwStream);
    EXPECT_EQ(STB_OK, decoder_->Stop(h));
  }
}

TEST_F(DecoderTest, HandlesRiseAndBothChannelsBusyRefuseAThirdStreamUntilOneStops) {
  const DWORD a = Play(MpegClip("clip.mpg"), Params(STB_START_PAUSED));
  const DWORD b = Play(MpegClip("clip.mpg"), Params(STB_START_PAUSED));
  EXPECT_GT(b, a);
  EXPECT_NE(Status(a).dwChannel, Status(b).dwChannel);
  DWORD h = 77;
  STBTPlayParams p = Params(STB_START_PAUSED);
  EXPECT_EQ(STB_ERR_CHAN_NOT_READY, decoder_->Play(MpegClip("clip.mpg").c_str(), &p, &h, nullptr));
  EXPECT_EQ(77u, h);
  // Handle 0 is the newest while nothing has played.
  EXPECT_EQ(b, Status(0).dwStream);
  ASSERT_EQ(STB_OK, decoder_->Stop(a));
  EXPECT_EQ(STB_OK, decoder_->Stop(a));  // stopped already: nothing to do
  const DWORD c = Play(MpegClip("clip.mpg"), Params(STB_START_PAUSED));
  EXPECT_GT(c, b);
  STBTDecoderStatus s{};
  EXPECT_EQ(STB_ERR_UNKNOWN_HANDLE, decoder_->GetStatus(a, &s));  // its channel holds c now
  EXPECT_EQ(STB_ERR_UNKNOWN_HANDLE, decoder_->Stop(12345));
  EXPECT_EQ(STB_ERR_INVALID_STATE, decoder_->Pause(c));  // not playing
  EXPECT_EQ(STB_ERR_BAD_PARAMETER, decoder_->GetStatus(c, nullptr));
  DWORD many[64] = {};
  EXPECT_EQ(STB_ERR_BAD_PARAMETER, decoder_->NotifyAt(c, many, 64, nullptr));
  // Once c plays, handle 0 names it.
  ASSERT_EQ(STB_OK, decoder_->Resume(c));
  Frames(1);
  EXPECT_EQ(c, Status(0).dwStream);
}

TEST_F(DecoderTest, FramesFollowTheVerticalClockWithNotificationsAndTheEndReportsStopped) {
  struct Case {
    const char* name;
    DWORD playMode;
    DWORD stopFrame;
    unsigned frames;  // shown before STOPPED
    std::vector<DWORD> reported;
  } cases[] = {{"to the end", 0, 0xFFFFFFFF, qz::testing::kClipFrames, {1, 10, 90}},
               {"stop frame 9", 1, 9, 10, {1, 10}},
               {"audio only", 2, 0xFFFFFFFF, qz::testing::kClipFrames, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD h = Play(MpegClip("clip.mpg"), Params(STB_START_NEXT_FRAME, c.playMode, c.stopFrame));
    DWORD frames[] = {1, 10, 90, 500};
    ASSERT_EQ(STB_OK, decoder_->NotifyAt(h, frames, 4, sink_->GetUnknown()));
    Frames(1);
    EXPECT_EQ(1u, Status(h).dwFramesShown);
    Frames(c.frames - 1);
    EXPECT_EQ(STB_STATE_PLAYING, Status(h).dwState);
    EXPECT_EQ(c.frames, Status(h).dwFramesShown);
    EXPECT_EQ(c.frames - 1, Status(h).dwOffset);
    Frames(1);
    EXPECT_EQ(STB_STATE_STOPPED, Status(h).dwState);
    ASSERT_TRUE(sink_->WaitForStates(h, 3));
    EXPECT_EQ((std::vector<DWORD>{STB_STATE_PLAY_PENDING, STB_STATE_PLAYING, STB_STATE_STOPPED}), sink_->States(h));
    EXPECT_EQ(c.reported, sink_->Frames(h));
  }
}

TEST_F(DecoderTest, AStartingStreamStopsTheOneOnAirAtTheSameBoundaryWithNoBlackFrame) {
  const DWORD a = Play(MpegClip("clip.mpg"), Params(STB_START_NEXT_FRAME));
  Frames(5);
  const DWORD b = Play(MpegClip("clip.mpg"), Params(STB_START_PAUSED));
  ASSERT_TRUE(sink_->WaitForStates(b, 1));
  EXPECT_EQ(STB_STATE_PLAYING, Status(a).dwState);  // a preload leaves the stream on air alone
  ASSERT_EQ(STB_OK, decoder_->Resume(b));
  // Until the boundary a shows; at it b's first frame.
  EXPECT_NE(0xFF000000u, SourcePicture(0, 0)[240 * 720 + 360]);
  Frames(1);
  EXPECT_EQ(STB_STATE_STOPPED, Status(a).dwState);
  EXPECT_EQ(STB_STATE_PLAYING, Status(b).dwState);
  EXPECT_EQ(Status(b).dwStartingVertical, Vertical());
  EXPECT_EQ(b, Status(0).dwStream);
  const std::vector<DWORD> picture = SourcePicture(0, 0);
  EXPECT_NE(0xFF000000u, picture[240 * 720 + 360]);
  EXPECT_EQ(0xFFu, picture[240 * 720 + 360] >> 24);  // opaque
  ASSERT_TRUE(sink_->WaitForStates(a, 3));
  EXPECT_EQ(STB_STATE_STOPPED, sink_->States(a).back());
}

TEST_F(DecoderTest, OnlyMpeg2ProgramStreamsPlayAndADamagedPictureReportsErrorHoldingTheChannel) {
  EXPECT_EQ(0u, Play(MpegClip("clip.mp4"), Params(STB_START_PAUSED), STB_ERR_FILE_FORMAT));
  EXPECT_EQ(0u, Play(MpegClip("missing.mpg"), Params(STB_START_PAUSED), STB_ERR_FILE_FORMAT));
  // A named pipe, a device or a link where the clip belongs is refused at once, never waited on.
  const std::string planted = qz::testing::SandboxDir() + "/planted.mpg";
  const std::string linked = qz::testing::SandboxDir() + "/linked.mpg";
  ASSERT_EQ(0, ::mkfifo(planted.c_str(), 0600));
  ASSERT_EQ(0, ::symlink(MpegClip("clip.mpg").c_str(), linked.c_str()));
  for (const std::string& file : {planted, std::string("/dev/zero"), linked}) {
    EXPECT_EQ(0u, Play(file, Params(STB_START_PAUSED), STB_ERR_FILE_FORMAT)) << file;
  }
  const DWORD h = Play(MpegClip("damaged.mpg"), Params(STB_START_NEXT_FRAME));
  ASSERT_NE(0u, h);
  Frames(qz::testing::kClipFrames);
  EXPECT_EQ(STB_STATE_ERROR, Status(h).dwState);
  EXPECT_LT(Status(h).dwFramesShown, qz::testing::kClipFrames);
  ASSERT_TRUE(sink_->WaitForStates(h, 3));
  EXPECT_EQ(STB_STATE_ERROR, sink_->States(h).back());
  // The errored stream holds its channel until it is stopped.
  const DWORD other = Play(MpegClip("clip.mpg"), Params(STB_START_PAUSED));
  DWORD third = 0;
  STBTPlayParams p = Params(STB_START_PAUSED);
  EXPECT_EQ(STB_ERR_CHAN_NOT_READY, decoder_->Play(MpegClip("clip.mpg").c_str(), &p, &third, nullptr));
  ASSERT_EQ(STB_OK, decoder_->Stop(h));
  EXPECT_EQ(STB_OK, decoder_->Play(MpegClip("clip.mpg").c_str(), &p, &third, nullptr));
  EXPECT_GT(third, other);
}

TEST_F(DecoderTest, InjectedResultsAnswerTheNextCallsAndChangeNothing) {
  FailNextDecoderCall(0, DecoderCall::kPlay, STB_ERR_CHAN_NOT_READY, 2);
  DWORD h = 0;
  STBTPlayParams p = Params(STB_START_PAUSED);
  EXPECT_EQ(STB_ERR_CHAN_NOT_READY, decoder_->Play(MpegClip("clip.mpg").c_str(), &p, &h, nullptr));
  EXPECT_EQ(STB_ERR_CHAN_NOT_READY, decoder_->Play(MpegClip("clip.mpg").c_str(), &p, &h, nullptr));
  EXPECT_EQ(STB_OK, decoder_->Play(MpegClip("clip.mpg").c_str(), &p, &h, nullptr));
  EXPECT_EQ(1u, h);  // the refused calls took no handle
}

TEST_F(DecoderTest, VerticalConversionsTruncateTowardZero) {
  LONG v = 0;
  EXPECT_EQ(S_OK, board_->MillisecondsToVerticals(2000, &v));
  EXPECT_EQ(119, v);
  EXPECT_EQ(S_OK, board_->MillisecondsToVerticals(-1000, &v));
  EXPECT_EQ(-59, v);
}

// ---- video ports and the raster -----------------------------------------------------------------------------
class VideoPortTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    qz::ComPtr<IDirectDraw2> yuv;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBRurerYUVEmulation[0], &yuv, CLSCTX_INPROC_SERVER));
    container_ = yuv.As<IDDVideoPortContainer>();
    ASSERT_TRUE(container_);
    ports_ = board_.As<IVideoPortControl>();
    ASSERT_TRUE(ports_);
  }
  qz::ComPtr<IDirectDrawVideoPort> Port(DWORD id) {
    DDVIDEOPORTDESC d{};
    d.dwSize = 72;
    d.dwFieldWidth = 720;
    d.dwFieldHeight = 240;
    d.dwVideoPortID = id;
    qz::ComPtr<IDirectDrawVideoPort> port;
    EXPECT_EQ(DD_OK, container_->CreateVideoPort(0, &d, &port, nullptr));
    return port;
  }
  static DDVIDEOPORTINFO Info(DWORD x, DWORD y, RECT crop, DWORD pw = 0, DWORD ph = 0) {
    DDVIDEOPORTINFO i{};
    i.dwSize = 64;
    i.dwOriginX = x;
    i.dwOriginY = y;
    i.dwVPFlags = DDVP_CROP | DDVP_PRESCALE;
    i.rCrop = crop;
    i.dwPrescaleWidth = pw;
    i.dwPrescaleHeight = ph;
    return i;
  }

  qz::ComPtr<IDDVideoPortContainer> container_;
  qz::ComPtr<IVideoPortControl> ports_;
};


HRESULT CollectPort(DDVIDEOPORTCAPS* caps, LPVOID context) {
  static_cast<std::vector<DWORD>*>(context)->push_back(caps->dwVideoPortID);
  return 1;
}

TEST_F(VideoPortTest, PortsPlaceCropAndScaleTheirSourceAndAParkedPortIsNotSeen) {
  std::vector<DWORD> ids;
  ASSERT_EQ(DD_OK, container_->EnumVideoPorts(0, nullptr, &ids, CollectPort));
  EXPECT_EQ((std::vector<DWORD>{0, 1}), ids);
  DDVIDEOPORTDESC bad{};
  bad.dwSize = 72;
  bad.dwVideoPortID = 2;
  qz::ComPtr<IDirectDrawVideoPort> none;
  EXPECT_EQ(DDERR_INVALIDPARAMS, container_->CreateVideoPort(0, &bad, &none, nullptr));

  // Both ports on the external input: a flat colour, so placement shows exactly. The frames are composed into
  // reused frames, so what the ports leave of the background shows it was written.
  SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF336699));
  ASSERT_EQ(S_OK, ports_->SetVideoPortSource(0, 1));
  ASSERT_EQ(S_OK, ports_->SetVideoPortSource(1, 1));
  EXPECT_EQ(E_INVALIDARG, ports_->SetVideoPortSource(2, 0));
  qz::ComPtr<IDirectDrawVideoPort> fixed = Port(0), scaling = Port(1);
  DDVIDEOPORTINFO i = Info(100, 50, {2, 0, 642, 240}, 320, 240);
  ASSERT_EQ(DD_OK, scaling->UpdateVideo(&i));  // shows at once, without StartVideo
  qz::ddraw::Frame f = ComposeReused(0);
  EXPECT_EQ(0xFF336699u, f.At(100, 50));
  EXPECT_EQ(0xFF336699u, f.At(419, 289));
  EXPECT_EQ(0xFF000000u, f.At(420, 289));
  EXPECT_EQ(0xFF000000u, f.At(100, 290));
  EXPECT_EQ(0xFF000000u, f.At(99, 50));
  // The fixed port ignores the prescale: the crop unscaled.
  i = Info(10, 300, {0, 0, 50, 20}, 320, 240);
  ASSERT_EQ(DD_OK, fixed->UpdateVideo(&i));
  f = ComposeReused(0);
  EXPECT_EQ(0xFF336699u, f.At(59, 319));
  EXPECT_EQ(0xFF000000u, f.At(60, 319));
  EXPECT_EQ(0xFF000000u, f.At(59, 320));
  // Parked: a 720 x 15 strip at the top, outside the visible area. Its lines show what lies under the ports (the
  // video plane); a port that reaches below them shows whole, from the first line.
  SetVideoPlane(0, std::vector<DWORD>(720 * 480, 0xFF102030));
  i = Info(0, 0, {0, 0, 720, 15});
  ASSERT_EQ(DD_OK, scaling->UpdateVideo(&i));
  ASSERT_EQ(DD_OK, fixed->StopVideo());
  f = ComposeReused(0);
  for (auto [x, y] : {std::pair{0, 0}, {719, 0}, {360, 7}, {0, 14}, {719, 14}, {0, 15}, {200, 100}}) {
    EXPECT_EQ(0xFF102030u, f.At(x, y)) << x << "," << y;
  }
  DDVIDEOPORTINFO reaching = Info(0, 0, {0, 0, 720, 16});
  ASSERT_EQ(DD_OK, fixed->UpdateVideo(&reaching));
  f = ComposeReused(0);
  EXPECT_EQ(0xFF336699u, f.At(0, 0));
  EXPECT_EQ(0xFF336699u, f.At(719, 15));
  EXPECT_EQ(0xFF102030u, f.At(0, 16));
  ASSERT_EQ(DD_OK, fixed->StopVideo());
  const VideoPortSnapshot snap = VideoPort(0, 1);
  EXPECT_TRUE(snap.shown);
  EXPECT_EQ(2u, snap.updates);
  EXPECT_EQ(15, snap.info.rCrop.bottom);
  EXPECT_FALSE(VideoPort(0, 0).shown);
  i.dwSize = 12;
  EXPECT_EQ(DDERR_INVALIDPARAMS, scaling->UpdateVideo(&i));
}

// A port is drawn anew on every frame; beside it, the columns of the rows it crosses stay as a reused frame holds
// them, until the port moves off them or the video plane shows under them.
TEST_F(VideoPortTest, AReusedFrameRedrawsThePortsColumnsAndKeepsTheRestOfTheirRows) {
  using qz::stbkit::kittest::kPoison;
  const std::shared_ptr<qz::stbkit::detail::BoardState> board = qz::stbkit::detail::ReportedBoard(0);
  ASSERT_TRUE(board);
  SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF336699));
  ASSERT_EQ(S_OK, ports_->SetVideoPortSource(0, 1));
  qz::ComPtr<IDirectDrawVideoPort> scaling = Port(1);
  DDVIDEOPORTINFO i = Info(360, 0, {0, 0, 720, 480}, 360, 240);  // the upper right quarter
  ASSERT_EQ(DD_OK, scaling->UpdateVideo(&i));
  qz::ddraw::Frame f;
  qz::stbkit::detail::Compose(*board, f);
  const auto poisonAndCompose = [&] {
    for (DWORD y : {100u, 300u}) std::fill_n(f.pixels.begin() + y * 720, 720, kPoison);
    qz::stbkit::detail::Compose(*board, f);
  };
  struct Case {
    const char* what;
    DWORD x, y, expected;
  };
  const auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.expected, f.At(c.x, c.y)) << c.what << " at " << c.x << "," << c.y;
  };
  poisonAndCompose();
  check({{"beside the port", 0, 100, kPoison},
         {"beside the port", 359, 100, kPoison},
         {"the port", 360, 100, 0xFF336699},
         {"the port", 719, 100, 0xFF336699},
         {"below the port", 360, 300, kPoison}});
  i = Info(0, 0, {0, 0, 720, 480}, 360, 240);  // moved to the upper left quarter
  ASSERT_EQ(DD_OK, scaling->UpdateVideo(&i));
  poisonAndCompose();
  check({{"the port", 0, 100, 0xFF336699},
         {"the port", 359, 100, 0xFF336699},
         {"where the port was", 360, 100, 0xFF000000},
         {"where the port was", 719, 100, 0xFF000000},
         {"below the port", 0, 300, kPoison}});
  poisonAndCompose();
  check({{"the port", 0, 100, 0xFF336699}, {"where the port was", 360, 100, kPoison}});
  SetVideoPlane(0, std::vector<DWORD>(720 * 480, 0xFF102030));
  poisonAndCompose();
  check({{"the port", 0, 100, 0xFF336699},
         {"the video plane beside the port", 360, 100, 0xFF102030},
         {"the video plane below the port", 0, 300, 0xFF102030}});
  EXPECT_TRUE(f.pixels == ComposeFrame(0).pixels);
}

TEST_F(VideoPortTest, TheScalingPortShowsClipFrameNAfterNPeriodsScaledDown) {
  qz::ComPtr<IDirectDrawVideoPort> scaling = Port(1);
  ASSERT_EQ(S_OK, ports_->SetVideoPortSource(0, 0));  // control port 0 drives port ID 1
  DDVIDEOPORTINFO i = Info(100, 50, {0, 0, 720, 484}, 320, 240);
  ASSERT_EQ(DD_OK, scaling->UpdateVideo(&i));
  const DWORD h = Play(MpegClip("clip.mpg"), Params(STB_START_NEXT_FRAME));
  Frames(1);
  ASSERT_EQ(STB_STATE_PLAYING, Status(h).dwState);
  for (unsigned n : {0u, 17u}) {
    SCOPED_TRACE(n);
    if (n) Frames(n);
    const qz::ddraw::Frame f = ComposeFrame(0);
    EXPECT_EQ(0xFF000000u, f.At(99, 100));
    EXPECT_EQ(0xFF000000u, f.At(420, 100));
    // The number's white box lies in the middle of the window.
    EXPECT_EQ(std::to_string(n), qz::testing::ReadFrameText(f, 205, 130, 315, 210, "frame" + std::to_string(n), true));
  }
}

TEST_F(VideoPortTest, TheExternalInputWithoutPixelsIsATestCardReadingSatelliteFeedAndTheSitesTime) {
  qz::ComPtr<IDirectDrawVideoPort> fixed = Port(0);
  ASSERT_EQ(S_OK, ports_->SetVideoPortSource(1, 1));  // control port 1 drives port ID 0
  DDVIDEOPORTINFO i = Info(0, 0, {0, 0, 720, 480});
  ASSERT_EQ(DD_OK, fixed->UpdateVideo(&i));
  // The card's clock reads the site's time, as the picture's other clocks do: 13:04:05 there is another hour
  // (and, in a half-hour zone, another minute) in UTC.
  const char* old_tz = std::getenv("TZ");
  const std::string kept = old_tz ? old_tz : "";
  for (const char* zone : {"UTC0", "Asia/Kolkata", "America/New_York"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    const uint64_t today = qz::FileTimeToTicks(qz::CurrentFileTime()) / 864000000000ull * 864000000000ull;
    const FILETIME local = qz::TicksToFileTime(today + (13ull * 3600 + 4 * 60 + 5) * 10000000ull);
    FILETIME at{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &at));
    clock_.SetWallTime(at);
    const qz::ddraw::Frame f = ComposeFrame(0);
    const std::string text = qz::testing::ReadFrameText(f, 60, 150, 660, 350, "testcard");
    EXPECT_NE(std::string::npos, text.find("SATELLITE FEED")) << text;
    EXPECT_NE(std::string::npos, text.find("13:04:05")) << text;
  }
  if (old_tz) setenv("TZ", kept.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
