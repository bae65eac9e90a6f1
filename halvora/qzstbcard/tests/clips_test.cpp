// The clip queue and its clips on the kit's decoder: clips queued for 10:00:00, :05 and :10 play in order,
// each starting on the vertical of its time; an equal key or a null clip is refused; a clip queued ahead of
// two loaded ones stops the later; the clip's settings and the decoder event source.
#include "coqzmpegclipstb.h"
#include "coqzprojectioniststb.h"
#include "mpegtest.h"

#include <functional>

using namespace mpegtest;

namespace {

// Every clip's statuses, in the order they came, as (clip, status).
class StatusLog final : public qz::ComClass<StatusLog, IQZEventClipNotification> {
 public:
  explicit StatusLog(int id = 0) : id_(id) {}
  HRESULT NotifyStatus(DWORD status) override {
    std::lock_guard lock(Mutex());
    Entries().push_back({id_, status});
    return S_OK;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int, DWORD>>& Entries() {
    static std::vector<std::pair<int, DWORD>> e;
    return e;
  }
  static bool Has(int id, DWORD status) {
    std::lock_guard lock(Mutex());
    for (auto& [i, s] : Entries())
      if (i == id && s == status) return true;
    return false;
  }
  static std::vector<int> Order(DWORD status) {
    std::lock_guard lock(Mutex());
    std::vector<int> out;
    for (auto& [i, s] : Entries())
      if (s == status) out.push_back(i);
    return out;
  }

 private:
  int id_;
};

class ClipsTest : public MpegTest {
 protected:
  void SetUp() override {
    MpegTest::SetUp();
    {
      std::lock_guard lock(StatusLog::Mutex());
      StatusLog::Entries().clear();
    }
    // 09:59:58 UTC today.
    const uint64_t day = qz::WallTicks() / 864000000000ull * 864000000000ull;
    ten_ = day + 36000ull * 10000000ull;
    clock_.SetWallTime(qz::TicksToFileTime(ten_ - 20000000ull));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZProjectionistSTB, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     projectionist_.ReleaseAndGetVoidAddress()));
    std::u16string key = cardKey_ + u"\\Projectionist";
    ASSERT_EQ(S_OK, projectionist_->Initialize(key.data(), card_->GetUnknown()));
  }
  void TearDown() override {
    // The streams end first (a clip's Destroy leaves its stream to the kit), then the queue's thread, then the
    // clips: no pass is left waiting for a channel on a clock that no longer moves.
    for (auto& c : clips_) (void)c->Stop();
    projectionist_->Destroy();
    projectionist_ = nullptr;
    for (auto& c : clips_) c.As<IQZDestroy>()->Destroy();
    clips_.clear();
    MpegTest::TearDown();
  }
  // A clip of the first 30 frames of the test clip, starting by itself at `at` (seconds after 10:00:00).
  HRESULT Queue(int id, int at, DWORD priority = 1, DWORD startMode = 3) {
    qz::ComPtr<IQZMPEGClip> clip;
    EXPECT_EQ(S_OK, projectionist_.As<IQZProjectionist>()->CreateClip(IID_IQZMPEGClip, clip.ReleaseAndGetVoidAddress()));
    clip->SetStartMode(startMode);
    clip->SetPlayMode(1);
    clip->SetPlayFrames(0, 29);
    qz::ComPtr<StatusLog> log;
    EXPECT_EQ(S_OK, StatusLog::CreateObject(&log, id));
    const HRESULT hr = clip->Load(u"D:\\Clips\\clip.mpg", qz::TicksToFileTime(ten_ + at * 10000000ull), priority,
                                  log->GetUnknown());
    clips_.push_back(clip);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(S_OK, clip->Play());
    }
    return hr;
  }
  // Moves the clock field by field to `at` seconds after 10:00:00.
  void RunTo(double at) {
    const uint64_t target = ten_ + static_cast<uint64_t>(at * 10000000.0);
    while (qz::WallTicks() < target) clock_.Advance(std::chrono::microseconds(16683));
  }
  STBTDecoderStatus KitStatus(DWORD h) {
    STBTDecoderStatus st{};
    (void)board_.As<ISTBTMPEGDecoderControl>()->GetStatus(h, &st);
    return st;
  }
  DWORD VerticalAt(double at) {
    DWORD now = 0;
    LONG ahead = 0;
    board_->GetBoardVertical(&now);
    const double ms = (static_cast<double>(ten_) - static_cast<double>(qz::WallTicks())) / 10000.0 + at * 1000.0;
    board_->MillisecondsToVerticals(static_cast<LONG>(ms), &ahead);
    return now + static_cast<DWORD>(ahead);
  }

  uint64_t ten_ = 0;
  qz::ComPtr<IQZDevice> projectionist_;
  std::vector<qz::ComPtr<IQZMPEGClip>> clips_;
};

TEST_F(ClipsTest, ThreeClipsPlayInOrderEachOnTheVerticalOfItsTime) {
  const DWORD expectedStart = VerticalAt(0);
  ASSERT_EQ(S_OK, Queue(1, 0));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(1, 1); }));
  ASSERT_EQ(S_OK, Queue(2, 5));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(2, 1); }));
  ASSERT_EQ(S_OK, Queue(3, 10));
  // An equal key is refused; the third clip waits for a channel.
  EXPECT_TRUE(FAILED(Queue(4, 10)));
  EXPECT_FALSE(StatusLog::Has(3, 1));

  RunTo(0.5);
  const STBTDecoderStatus first = KitStatus(1);
  EXPECT_EQ(STB_STATE_PLAYING, first.dwState);
  EXPECT_LE(first.dwStartingVertical - expectedStart, 2u);  // the first frame boundary at or after its vertical
  // After each jump the clock moves on in small steps while the test waits: a thread that was still on its
  // way to its timed wait when the jump ended (a slow machine) waits for a later time than the jump reached.
  RunTo(1.5);
  {
    DecoderClockDriver driver(clock_);
    ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(1, 4) && StatusLog::Has(3, 1); }));
  }
  RunTo(6.5);
  {
    DecoderClockDriver driver(clock_);
    ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(2, 4); }));
  }
  RunTo(11.5);
  {
    DecoderClockDriver driver(clock_);
    ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(3, 4); }));
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3}), StatusLog::Order(2));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), StatusLog::Order(4));
}

TEST_F(ClipsTest, AClipQueuedAheadOfTwoLoadedOnesStopsTheLaterPreload) {
  ASSERT_EQ(S_OK, Queue(1, 10));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(1, 1); }));
  ASSERT_EQ(S_OK, Queue(2, 20));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(2, 1); }));
  ASSERT_EQ(S_OK, Queue(3, 5));
  // The clip at :20 (the kit's second stream) is stopped, then the new one preloaded.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return KitStatus(2).dwState == STB_STATE_STOPPED; }));
  ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(3, 1); }));
  EXPECT_EQ(STB_STATE_PLAY_PENDING, KitStatus(1).dwState);
  EXPECT_EQ(STB_STATE_PLAY_PENDING, KitStatus(3).dwState);
}

TEST_F(ClipsTest, QueueRefusesANullClipAndClipsKeepTheirSettings) {
  qz::ComPtr<IQZProjectionistSTB> queue = projectionist_.As<IQZProjectionistSTB>();
  EXPECT_EQ(E_INVALIDARG, queue->QueueClip(qz::TicksToFileTime(ten_), 1, nullptr));
  EXPECT_EQ(S_OK, queue->DiscardClip(nullptr));
  qz::ComPtr<IQZMPEGClip> clip;
  ASSERT_EQ(S_OK, projectionist_.As<IQZProjectionist>()->CreateClip(IID_IQZMPEGClip, clip.ReleaseAndGetVoidAddress()));
  clips_.push_back(clip);
  DWORD mode = 9, start = 9, stop = 9;
  ASSERT_EQ(S_OK, clip->GetStartMode(&mode));
  EXPECT_EQ(2u, mode);
  ASSERT_EQ(S_OK, clip->GetPlayMode(&mode));
  EXPECT_EQ(2u, mode);
  ASSERT_EQ(S_OK, clip->GetPlayFrames(&start, &stop));
  EXPECT_EQ(999999999u, stop);
  EXPECT_EQ(S_OK, clip->SetStartMode(4));
  EXPECT_EQ(S_OK, clip->SetPlayMode(3));
  ASSERT_EQ(S_OK, clip->GetStartMode(&mode));
  EXPECT_EQ(2u, mode);
  std::vector<DWORD> many(65, 7);
  EXPECT_EQ(S_FALSE, clip->SetNotifications(many.data(), 65, nullptr));
  DWORD got[2] = {}, count = 0;
  IUnknown* sink = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(S_FALSE, clip->GetNotifications(got, &count, 2, &sink));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(nullptr, sink);
  EXPECT_EQ(E_POINTER, clip->GetStartMode(nullptr));
  // An escaping name never opens.
  EXPECT_TRUE(FAILED(clip->Load(u"D:\\Clips\\..\\..\\etc\\passwd", qz::TicksToFileTime(ten_), 1, nullptr)));
  // The decoder event source: no connection points.
  qz::ComPtr<IConnectionPointContainer> source;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZMPEGDecoder2, nullptr, CLSCTX_INPROC_SERVER, IID_IConnectionPointContainer,
                                   source.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(CONNECT_E_NOCONNECTION,
            source->FindConnectionPoint(QZ_GUID("DABA8453-1998-11D1-B9E5-00805FCD9693"), point.ReleaseAndGetAddressOf()));
}

// A queue that takes every clip and plays none: the clip's own BeginPreload is called by the test.
class QueueDouble final : public qz::ComClass<QueueDouble, IQZProjectionistSTB> {
 public:
  HRESULT QueueClip(FILETIME, DWORD, IQZMPEGClipSTB*) override { return S_OK; }
  HRESULT DiscardClip(IQZMPEGClipSTB*) override { return S_OK; }
};

// A channel that stays busy through the clip's retries is no load: the clip gets no stream, the kit's answer
// fails the call, and the stream the decoder holds already is left alone.
TEST_F(ClipsTest, BeginPreloadFailsWhenTheChannelStaysBusyAndLeavesTheOtherStreamAlone) {
  struct Row {
    const char* name;
    int busy;  // kit Play calls answering 0x809
    bool loads;
  } rows[] = {
      {"ready at the last retry", 9, true},
      {"busy through the retries", 10, false},
      {"busy beyond them", 11, false},
  };
  DWORD held = 0;  // the stream the first row loaded
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qz::ComPtr<IQZMPEGClipSTB> clip;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZMPEGClipSTB, nullptr, CLSCTX_INPROC_SERVER, IID_IQZMPEGClipSTB,
                                     clip.ReleaseAndGetVoidAddress()));
    qz::ComPtr<QueueDouble> queue;
    ASSERT_EQ(S_OK, QueueDouble::CreateObject(&queue));
    ASSERT_EQ(S_OK, clip->SetProjectionist(queue.Get()));
    qz::ComPtr<IQZMPEGClip> played = clip.As<IQZMPEGClip>();
    clips_.push_back(played);
    ASSERT_EQ(S_OK, played->SetStartMode(2));
    ASSERT_EQ(S_OK, played->Load(u"D:\\Clips\\clip.mpg", qz::TicksToFileTime(ten_), 1, nullptr));
    qz::stbkit::FailNextDecoderCall(0, qz::stbkit::DecoderCall::kPlay, STB_ERR_CHAN_NOT_READY, row.busy);
    DWORD stream = 99;
    HRESULT hr;
    {
      DecoderClockDriver driver(clock_, std::chrono::milliseconds(20));
      hr = clip->BeginPreload(board_.Get(), qz::TicksToFileTime(ten_), &stream);
    }
    qz::stbkit::FailNextDecoderCall(0, qz::stbkit::DecoderCall::kPlay, 0, 0);
    if (row.loads) {
      EXPECT_EQ(S_OK, hr);
      ASSERT_NE(0u, stream);
      held = stream;
    } else {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(0u, stream);
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(u"BeginPreload::Play", item.Param(u"Call Made"));
      EXPECT_EQ(0x8000212Eu, item.code);  // the kit's "channel not ready"
    }
    EXPECT_EQ(STB_STATE_PAUSED, KitStatus(held).dwState);
  }
}

// A clip for the queue's reports: hands out its stream, takes every report and answers as told.
class ReportClip final : public qz::ComClass<ReportClip, IQZMPEGClipSTB, IDecoderNotifySink> {
 public:
  explicit ReportClip(DWORD stream, HRESULT answer) : stream_(stream), answer_(answer) {}
  HRESULT SetProjectionist(IQZProjectionistSTB*) override { return S_OK; }
  HRESULT BeginPreload(IUnknown*, FILETIME, DWORD* phStream) override {
    *phStream = stream_;
    preloaded_ = true;
    return S_OK;
  }
  HRESULT NotifyAtStatus(DWORD, DWORD) override { return S_OK; }
  HRESULT PlayStatus(DWORD, STBTDecoderStatus* status) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(status->dwFramesShown);
    return answer_;
  }
  std::vector<DWORD> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::atomic<bool> preloaded_{false};

 private:
  const DWORD stream_;
  const HRESULT answer_;
  std::mutex mutex_;
  std::vector<DWORD> reports_;  // guarded by mutex_
};

TEST_F(ClipsTest, AReportOneClipFailsIsLoggedTheOthersStillGetItAndItLeavesTheQueue) {
  qz::ComPtr<ReportClip> failing, taking;
  ASSERT_EQ(S_OK, ReportClip::CreateObject(&failing, 7, E_FAIL));
  ASSERT_EQ(S_OK, ReportClip::CreateObject(&taking, 8, S_OK));
  qz::ComPtr<IQZProjectionistSTB> queue = projectionist_.As<IQZProjectionistSTB>();
  // The queue's thread preloads one clip per change it hears: the second is queued once the first is in.
  ASSERT_EQ(S_OK, queue->QueueClip(qz::TicksToFileTime(ten_ + 100000000ull), 1, failing.Get()));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return failing->preloaded_.load(); }));
  ASSERT_EQ(S_OK, queue->QueueClip(qz::TicksToFileTime(ten_ + 200000000ull), 1, taking.Get()));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return taking->preloaded_.load(); }));
  qz::ComPtr<IDecoderNotifySink> sink = projectionist_.As<IDecoderNotifySink>();
  for (DWORD n : {1u, 2u, 3u}) {  // the report's number rides in its frames shown
    STBTDecoderStatus st{};
    st.dwStream = 7;
    st.dwState = STB_STATE_PAUSED;
    st.dwFramesShown = n;
    ASSERT_EQ(S_OK, sink->PlayStatus(7, &st));
  }
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return taking->Reports().size() == 3; }));
  EXPECT_EQ((std::vector<DWORD>{1, 2, 3}), taking->Reports());
  EXPECT_EQ((std::vector<DWORD>{1, 2, 3}), failing->Reports());  // each once, none again
  EXPECT_EQ(3u, Items(u"Calling PlayStatus() on Clip").size());
  EXPECT_EQ(S_OK, queue->DiscardClip(failing.Get()));
  EXPECT_EQ(S_OK, queue->DiscardClip(taking.Get()));
}

// The kit reads stream handle 0 as the stream on air. A clip whose stream has ended, and a decoder device with
// nothing loaded, hold handle 0: none of their calls may reach the kit and stop, pause or resume what another
// plays.
TEST_F(ClipsTest, CallsOfAClipOrDecoderWithNoStreamOfItsOwnLeaveTheStreamOnAirAlone) {
  qz::ComPtr<ISTBTMPEGDecoderControl> kit = board_.As<ISTBTMPEGDecoderControl>();
  // A clip that played its 30 frames at 10:00:00 and has ended.
  ASSERT_EQ(S_OK, Queue(1, 0));
  RunTo(1.5);
  {
    DecoderClockDriver driver(clock_);
    ASSERT_TRUE(qz::testing::WaitUntil([] { return StatusLog::Has(1, 4); }));
  }
  qz::ComPtr<IQZMPEGClip> finished = clips_.back();
  // A decoder device on the same kit with nothing loaded.
  WriteKey("Decoder", "");
  qz::ComPtr<IQZDevice> device;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBMpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   device.ReleaseAndGetVoidAddress()));
  std::u16string key = cardKey_ + u"\\Decoder";
  ASSERT_EQ(S_OK, device->Initialize(key.data(), card_->GetUnknown()));
  ASSERT_EQ(S_OK, device->Connect());
  struct Closing {
    qz::ComPtr<IQZDevice>& device;
    qz::VirtualClock& clock;
    ~Closing() {
      DecoderClockDriver driver(clock);
      device->DisConnect();
      device->Destroy();
    }
  } closing{device, clock_};
  qz::ComPtr<IQZMpegDecoder2> decoder = device.As<IQZMpegDecoder2>();

  struct Row {
    const char* name;
    DWORD onAir;  // the state of the stream on air while the call is made
    std::function<HRESULT()> call;
    bool succeeds;
  } rows[] = {
      {"clip Stop", STB_STATE_PLAYING, [&] { return finished->Stop(); }, true},
      {"clip Pause", STB_STATE_PLAYING, [&] { return finished->Pause(); }, true},
      {"clip Resume", STB_STATE_PAUSED, [&] { return finished->Resume(); }, true},
      {"clip Play, started paused", STB_STATE_PAUSED,
       [&] {
         finished->SetStartMode(2);
         return finished->Play();
       },
       true},
      {"decoder Stop", STB_STATE_PLAYING, [&] { return decoder->Stop(); }, true},
      {"decoder Pause", STB_STATE_PLAYING, [&] { return decoder->Pause(); }, true},
      {"decoder Resume", STB_STATE_PAUSED, [&] { return decoder->Resume(); }, true},
      {"decoder Play", STB_STATE_PLAYING,
       [&] {
         DecoderClockDriver driver(clock_);
         return decoder->Play();
       },
       false},
      // Last: its stream keeps the kit's other channel. The kit stays busy through the load's tries; before the
      // last it stops the stream the channel held, which is none. The stream on air stands paused: the clock
      // runs on through the tries.
      {"decoder Load with the kit busy", STB_STATE_PAUSED,
       [&] {
         qz::stbkit::FailNextDecoderCall(0, qz::stbkit::DecoderCall::kPlay, STB_ERR_CHAN_NOT_READY, 4);
         DecoderClockDriver driver(clock_);
         LONG frames[] = {1};
         return decoder->Load(u"D:\\Clips\\clip.mpg", 0, 2, 0, -1, frames, 1);
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A stream of the test's own on air (3 s long: longer than the calls made while it plays take).
    STBTPlayParams params{};
    params.dwStopFrame = 0xFFFFFFFFu;
    DWORD onAir = 0;
    ASSERT_EQ(STB_OK, kit->Play(qz::testing::MpegClip("clip.mpg").c_str(), &params, &onAir, nullptr));
    {
      DecoderClockDriver driver(clock_);
      ASSERT_TRUE(qz::testing::WaitUntil([&] { return KitStatus(onAir).dwState == STB_STATE_PLAYING; }));
    }
    if (row.onAir == STB_STATE_PAUSED) {
      ASSERT_EQ(STB_OK, kit->Pause(onAir));
    }
    const HRESULT hr = row.call();
    EXPECT_EQ(row.succeeds, SUCCEEDED(hr)) << std::hex << hr;
    EXPECT_EQ(row.onAir, KitStatus(onAir).dwState);
  }
}

}  // namespace
