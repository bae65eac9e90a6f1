// The card's video windows on the kit's video ports: the device contracts (a window, and a window as a stage
// manager's device source), what the port receives for Show, Hide, SetSizePos and SetCrop, the port table, the
// audio outcome table against an upstream selector, delayed switches on the virtual clock, and the video actor's
// scene: the decoder's clip in the scalable window, frame N shown N periods after its start (read back by
// tesseract).
#include "coqzstbmpegdecoder.h"
#include "mpegtest.h"
#include "halvora/testing/devicecontracts.h"
#include "halvora/testing/teststagemanager.h"

using namespace mpegtest;
using qz::stbkit::Snapshot;
using qz::stbkit::VideoPort;

namespace {

// An upstream device: answers the audio names as told, and remembers them.
class Upstream final : public qz::ComClass<Upstream, IQZAudioSelector, IQZVideoSelector> {
 public:
  HRESULT answer = S_OK;
  std::vector<std::u16string> names;
  HRESULT SelectAudioSource(LPCWSTR name) override {
    names.emplace_back(name);
    return answer;
  }
  HRESULT SelectVideoSource(LPCWSTR name) override {
    names.emplace_back(name);
    return S_OK;
  }
};

class WindowTest : public MpegTest {
 protected:
  void SetUp() override {
    MpegTest::SetUp();
    WriteKey("", "\"Audio Volume\"=dword:00000028\n\"MPEG Audio Volume\"=dword:0000001e\n");  // 40, 30
    WriteKey("ScalableVideo", "\"MPEG Window\"=dword:1\n\"Sizeable Window\"=dword:1\n");
    WriteKey("NonScalableVideo", "\"MPEG Window\"=dword:0\n\"Sizeable Window\"=dword:0\n");
  }
  void TearDown() override {
    for (qz::ComPtr<IQZDevice>* w : {std::addressof(scalable_), std::addressof(fixed_)}) {
      if (*w) (*w)->Destroy();
      *w = nullptr;
    }
    MpegTest::TearDown();
  }
  qz::ComPtr<IQZDevice> MakeWindow(const char16_t* sub, bool connect = true) {
    qz::ComPtr<IQZDevice> w;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBVideoWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     w.ReleaseAndGetVoidAddress()));
    std::u16string key = cardKey_ + u"\\" + sub;
    EXPECT_EQ(S_OK, w->Initialize(key.data(), card_->GetUnknown()));
    if (connect) {
      EXPECT_EQ(S_OK, w->Connect());
    }
    return w;
  }
  qz::ComPtr<IQZDiagnostics> Registry() {
    qz::ComPtr<IQZDiagnostics> r;
    EXPECT_EQ(S_OK, card_->GetParentObject(IID_IQZDiagnostics, r.ReleaseAndGetVoidAddress()));
    return r;
  }

  qz::ComPtr<IQZDevice> scalable_, fixed_;
};

TEST_F(WindowTest, ThePortReceivesThePlacementOfShowAndAHiddenWindowIsParked) {
  scalable_ = MakeWindow(u"ScalableVideo");
  fixed_ = MakeWindow(u"NonScalableVideo");
  // The sizeable window takes the second port, the other the first; each on its initial source.
  EXPECT_TRUE(VideoPort(0, 1).created && VideoPort(0, 0).created);
  EXPECT_EQ(0u, VideoPort(0, 1).source);  // "mpeg"
  EXPECT_EQ(1u, VideoPort(0, 0).source);  // "none": the external input
  struct Row {
    const char* name;
    qz::ComPtr<IQZDevice>* window;
    DWORD port;
    DWORD prescaleWidth;
  } rows[] = {{"sizeable", std::addressof(scalable_), 1, 320}, {"fixed", std::addressof(fixed_), 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qz::ComPtr<IQZDevice>& window = *row.window;
    auto sizepos = window.As<IQZSizePos>();
    auto crop = window.As<IQZCrop>();
    auto show = window.As<IQZShowHide>();
    ASSERT_EQ(S_OK, sizepos->SetSizePos(101, 50, 421, 290));
    ASSERT_EQ(S_OK, crop->SetCrop(3, 0, 643, 240));
    ASSERT_EQ(S_OK, show->Show());
    qz::stbkit::VideoPortSnapshot p = VideoPort(0, row.port);
    EXPECT_TRUE(p.shown);
    EXPECT_EQ(100u, p.info.dwOriginX);  // odd origins step back one pixel
    EXPECT_EQ(50u, p.info.dwOriginY);
    EXPECT_EQ(2, p.info.rCrop.left);
    EXPECT_EQ(642, p.info.rCrop.right);
    EXPECT_EQ(row.prescaleWidth, p.info.dwPrescaleWidth);
    EXPECT_EQ(DDVP_CROP | DDVP_PRESCALE, p.info.dwVPFlags);
    SHORT a, b, c, d;
    ASSERT_EQ(S_OK, sizepos->GetSizePos(&a, &b, &c, &d));
    EXPECT_EQ(101, a);
    EXPECT_EQ(421, c);
    EXPECT_EQ(E_POINTER, sizepos->GetSizePos(&a, nullptr, &c, &d));
    // Unchanged values send nothing.
    const uint32_t updates = p.updates;
    ASSERT_EQ(S_OK, sizepos->SetSizePos(101, 50, 421, 290));
    EXPECT_EQ(updates, VideoPort(0, row.port).updates);
    ASSERT_EQ(S_OK, show->Hide());
    p = VideoPort(0, row.port);
    EXPECT_EQ(0u, p.info.dwOriginX);
    EXPECT_EQ(0, p.info.rCrop.left);
    EXPECT_EQ(720, p.info.rCrop.right);
    EXPECT_EQ(15, p.info.rCrop.bottom);
    EXPECT_EQ(0u, p.info.dwPrescaleWidth);
  }
  // Both hidden: the card's audio goes to the MPEG decoder (muted).
  SHORT s = 0, n = 0;
  ASSERT_EQ(S_OK, card_->VideoWindowStatus(&s, &n));
  EXPECT_EQ(-1, s);
  EXPECT_EQ(-1, n);
  // A hidden window is not on air: the lines it is parked on show what lies under the video (the video plane),
  // as every other line does; shown again, it is on air where it was placed.
  qz::stbkit::SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF336699));
  qz::stbkit::SetVideoPlane(0, std::vector<DWORD>(720 * 480, 0xFF102030));
  ASSERT_EQ(S_OK, scalable_.As<IQZVideoSelector>()->SelectVideoSource(u"none"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto show = row.window->As<IQZShowHide>();
    ASSERT_EQ(S_OK, show->Show());
    EXPECT_EQ(0xFF336699u, qz::stbkit::ComposeFrame(0).At(200, 100));
    ASSERT_EQ(S_OK, show->Hide());
    const qz::ddraw::Frame f = qz::stbkit::ComposeFrame(0);
    for (auto [x, y] : {std::pair{0, 0}, {719, 0}, {719, 14}, {719, 15}, {200, 100}}) {
      EXPECT_EQ(0xFF102030u, f.At(x, y)) << x << "," << y;
    }
  }
}

TEST_F(WindowTest, ASecondPortNotEnumeratedFailsInitializeAndCallsBeforeItFailCheckingPointer) {
  qz::ComPtr<IQZShowHide> fresh;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBVideoWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IQZShowHide,
                                   fresh.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_POINTER, fresh->Show());
  EXPECT_EQ(E_POINTER, fresh.As<IQZSizePos>()->SetSizePos(1, 2, 3, 4));

  // The board reports fewer ports: a window whose port is not among them fails, naming the entry it wanted,
  // and never takes another window's port.
  struct Row {
    const char* name;
    DWORD reported;
    const char16_t* sub;
    HRESULT result;
    DWORD port;  // the port created, or the entry reported missing
  } rows[] = {
      {"sizeable, one port", 1, u"ScalableVideo", E_FAIL, 1},
      {"fixed, one port", 1, u"NonScalableVideo", S_OK, 0},
      {"fixed, no port", 0, u"NonScalableVideo", E_FAIL, 0},
      {"sizeable, both again", 2, u"ScalableVideo", S_OK, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qz::stbkit::SetReportedVideoPorts(0, row.reported);
    qz::ComPtr<IQZDevice> w;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBVideoWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     w.ReleaseAndGetVoidAddress()));
    std::u16string key = cardKey_ + u"\\" + row.sub;
    EXPECT_EQ(row.result, w->Initialize(key.data(), card_->GetUnknown()));
    if (FAILED(row.result)) {
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      bool named = false;
      for (const auto& c : item.contexts) named = named || c.description == u"Video Port Not Found";
      EXPECT_TRUE(named);
      EXPECT_EQ(qz::ToUtf16(std::to_string(row.port)), item.Param(u"Port"));
      EXPECT_EQ(E_POINTER, w.As<IQZShowHide>()->Show());
    } else {
      EXPECT_TRUE(VideoPort(0, row.port).created);
      EXPECT_EQ(S_OK, w->Destroy());
    }
  }

  scalable_ = MakeWindow(u"ScalableVideo");
  ASSERT_EQ(S_OK, scalable_->Destroy());
  EXPECT_EQ(E_POINTER, scalable_.As<IQZShowHide>()->Hide());
  scalable_ = nullptr;
}

TEST_F(WindowTest, AudioSelectionsFollowTheOutcomeTable) {
  qz::ComPtr<Upstream> upstream;
  ASSERT_EQ(S_OK, Upstream::CreateObject(&upstream));
  ASSERT_EQ(S_OK, Registry()->AddObject(u"Relay", upstream->GetUnknown()));
  struct Row {
    const char16_t* name;
    bool withUpstream;
    HRESULT answer;
    DWORD source;
    HRESULT result;
  } rows[] = {
      {u"mpeg", true, S_OK, 0, S_OK},        {u"none", false, S_OK, 0, S_OK},
      {u"none", true, S_OK, 1, S_OK},        {u"none", true, S_FALSE, 0, S_OK},
      {u"none", true, E_FAIL, 0, S_OK},      {u"left", false, S_OK, 1, S_FALSE},
      {u"left", true, S_OK, 1, S_OK},        {u"left", true, S_FALSE, 1, S_FALSE},
      {u"left", true, E_FAIL, 1, S_FALSE},   {u"MPEG", false, S_OK, 1, S_FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(qz::ToUtf8(row.name)) + (row.withUpstream ? " upstream" : "") + " " +
                 std::to_string(row.answer));
    WriteKey("ScalableVideo", row.withUpstream ? "\"Source\"=\"Relay\"\n" : "\"Source\"=-\n");
    if (scalable_) scalable_->Destroy();
    scalable_ = MakeWindow(u"ScalableVideo");
    upstream->answer = row.answer;
    upstream->names.clear();
    EXPECT_EQ(row.result, scalable_.As<IQZAudioSelector>()->SelectAudioSource(row.name));
    EXPECT_EQ(row.source, Snapshot(0).audioSource);
    EXPECT_EQ(row.source == 0 ? 30u : 40u, Snapshot(0).volumes[row.source]);
    const bool asked = row.withUpstream && std::u16string_view(row.name) != u"mpeg";
    EXPECT_EQ(asked ? 1u : 0u, upstream->names.size());
  }
  EXPECT_EQ(E_POINTER, scalable_.As<IQZAudioSelector>()->SelectAudioSource(nullptr));
}

// A feed name ("satvideo", as the insertion actor asks) puts the board's external input in the window, with or
// without a device up the chain to pass the name to; "mpeg" puts the decoder back. Read in the composed frame.
TEST_F(WindowTest, AFeedNameShowsTheExternalInputInTheWindowWithOrWithoutAnUpstreamDevice) {
  qz::ComPtr<Upstream> upstream;
  ASSERT_EQ(S_OK, Upstream::CreateObject(&upstream));
  ASSERT_EQ(S_OK, Registry()->AddObject(u"Relay", upstream->GetUnknown()));
  constexpr DWORD kFeed = 0xFF336699u;
  qz::stbkit::SetExternalInput(0, std::vector<DWORD>(720 * 480, kFeed));
  for (bool withUpstream : {false, true}) {
    SCOPED_TRACE(withUpstream ? "upstream" : "no upstream");
    WriteKey("ScalableVideo", withUpstream ? "\"Source\"=\"Relay\"\n" : "\"Source\"=-\n");
    if (scalable_) scalable_->Destroy();
    scalable_ = MakeWindow(u"ScalableVideo");
    upstream->names.clear();
    auto video = scalable_.As<IQZVideoSelector>();
    // Placed and cropped as the actors do.
    ASSERT_EQ(S_OK, scalable_.As<IQZSizePos>()->SetSizePos(100, 50, 420, 290));
    ASSERT_EQ(S_OK, scalable_.As<IQZCrop>()->SetCrop(0, 0, 720, 484));
    ASSERT_EQ(S_OK, video->SelectVideoSource(u"mpeg"));
    ASSERT_EQ(S_OK, scalable_.As<IQZShowHide>()->Show());
    EXPECT_EQ(0xFF000000u, qz::stbkit::ComposeFrame(0).At(200, 150));  // no stream: the decoder is black
    EXPECT_EQ(S_OK, video->SelectVideoSource(u"satvideo"));
    qz::ddraw::Frame f = qz::stbkit::ComposeFrame(0);
    EXPECT_EQ(kFeed, f.At(200, 150));
    EXPECT_EQ(kFeed, f.At(100, 50));
    EXPECT_EQ(0xFF000000u, f.At(99, 150));  // only inside the window
    EXPECT_EQ(withUpstream ? std::vector<std::u16string>{u"satvideo"} : std::vector<std::u16string>{},
              upstream->names);
    EXPECT_EQ(S_OK, video->SelectVideoSource(u"mpeg"));
    EXPECT_EQ(0xFF000000u, qz::stbkit::ComposeFrame(0).At(200, 150));
  }
}

TEST_F(WindowTest, DelayedSwitchesRunAtTheirTimeWithTheAudioDelayAndTheirOwnVolume) {
  scalable_ = MakeWindow(u"ScalableVideo");
  auto audio = scalable_.As<IQZAudioSelector2>();
  const uint64_t now = qz::WallTicks();
  // Both asked for now, one second ahead: external (volume 40), then MPEG (volume 30).
  ASSERT_EQ(S_FALSE, audio->DelayedSelectAudioSource(u"satellite", qz::TicksToFileTime(now + 10000000)));
  ASSERT_EQ(S_OK, audio->DelayedSelectAudioSource(u"mpeg", qz::TicksToFileTime(now + 10000000)));
  EXPECT_EQ(0u, Snapshot(0).volumes[1]);  // nothing switched yet
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(std::chrono::milliseconds(1000));
  // The first switch: the source at once, the volume after the audio delay (350 ms).
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Snapshot(0).audioSource == 1; }));
  EXPECT_EQ(0u, Snapshot(0).volumes[1]);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(std::chrono::milliseconds(349));
  EXPECT_EQ(0u, Snapshot(0).volumes[1]);
  clock_.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Snapshot(0).volumes[1] == 40; }));
  // The second: its own volume, not the later selection's.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Snapshot(0).audioSource == 0; }));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(std::chrono::milliseconds(350));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Snapshot(0).volumes[0] == 30; }));
  EXPECT_EQ(40u, Snapshot(0).volumes[1]);
  // A failing kit call is logged and later switches still run.
  qz::stbkit::FailNext(0, qz::stbkit::Operation::kSetSource, E_FAIL, 2);
  ASSERT_EQ(S_FALSE, audio->DelayedSelectAudioSource(u"satellite", qz::TicksToFileTime(qz::WallTicks())));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1));
  clock_.Advance(std::chrono::milliseconds(350));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Items(u"SetSource").size() == 2; }));
  EXPECT_EQ(0u, Snapshot(0).audioSource);
  ASSERT_EQ(S_FALSE, audio->DelayedSelectAudioSource(u"satellite", qz::TicksToFileTime(qz::WallTicks())));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return Snapshot(0).audioSource == 1; }));
}

TEST_F(WindowTest, TheDecodersClipPlaysInTheScalableWindowFrameNAfterNPeriods) {
  WriteKey("Decoder", "");
  scalable_ = MakeWindow(u"ScalableVideo");
  qz::ComPtr<IQZDevice> decoder;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBMpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   decoder.ReleaseAndGetVoidAddress()));
  std::u16string key = cardKey_ + u"\\Decoder";
  ASSERT_EQ(S_OK, decoder->Initialize(key.data(), card_->GetUnknown()));
  ASSERT_EQ(S_OK, decoder->Connect());
  auto mpeg = decoder.As<IQZMpegDecoder2>();
  // As the video actor: place, select "mpeg", load with the one-frame list, play.
  ASSERT_EQ(S_OK, scalable_.As<IQZSizePos>()->SetSizePos(100, 50, 420, 290));
  ASSERT_EQ(S_OK, scalable_.As<IQZCrop>()->SetCrop(0, 0, 720, 484));
  ASSERT_EQ(S_OK, scalable_.As<IQZVideoSelector>()->SelectVideoSource(u"mpeg"));
  ASSERT_EQ(S_OK, scalable_.As<IQZShowHide>()->Show());
  LONG frames[1] = {1};
  {
    DecoderClockDriver driver(clock_);
    ASSERT_EQ(S_OK, mpeg->Load(u"D:\\Clips\\clip.mpg", 1, 2, 0, -1, frames, 1));
  }
  qz::stb::DecoderChannels ch;
  ASSERT_TRUE(qz::testing::WaitUntil(
      [&] { return qz::stb::GetDecoderChannels(decoder.Get(), &ch) && ch.state[1 - ch.active] == qz::stb::DPS_PRELOADED; }));
  {
    DecoderClockDriver driver(clock_);
    ASSERT_EQ(S_OK, mpeg->Play());
  }
  ASSERT_TRUE(qz::stb::GetDecoderChannels(decoder.Get(), &ch));
  qz::ComPtr<ISTBTMPEGDecoderControl> kit = board_.As<ISTBTMPEGDecoderControl>();
  STBTDecoderStatus st{};
  ASSERT_EQ(STB_OK, kit->GetStatus(ch.handle[ch.active], &st));
  ASSERT_EQ(STB_STATE_PLAYING, st.dwState);
  // N periods after the start: frame N, scaled to 320 x 240 at (100, 50). (Play's waits moved the clock on
  // a little: N counts on from there.)
  DWORD now = 0;
  ASSERT_EQ(S_OK, board_->GetBoardVertical(&now));
  const DWORD shown = (now - st.dwStartingVertical) / 2;
  ASSERT_LT(shown, 40u);
  for (DWORD n : {shown + 1, shown + 26}) {
    SCOPED_TRACE(n);
    const DWORD target = st.dwStartingVertical + 2 * n;
    DWORD v = 0;
    while (board_->GetBoardVertical(&v) == S_OK && v < target) clock_.Advance(std::chrono::microseconds(16683));
    ASSERT_EQ(target, v);
    const qz::ddraw::Frame f = qz::stbkit::ComposeFrame(0);
    EXPECT_EQ(0xFF000000u, f.At(99, 100));
    EXPECT_EQ(0xFF000000u, f.At(420, 100));
    EXPECT_NE(0xFF000000u, f.At(100, 50));
    EXPECT_EQ(std::to_string(n),
              qz::testing::ReadFrameText(f, 205, 130, 315, 210, "window" + std::to_string(n), true));
  }
  {
    DecoderClockDriver driver(clock_);
    EXPECT_EQ(S_OK, mpeg->Stop());
    decoder->Destroy();
  }
  const auto started = Items(u"Media Play Information");
  ASSERT_EQ(2u, started.size());
  EXPECT_EQ(u"File started", started[0].Param(u"RESULTS"));
  EXPECT_EQ(u"File stopped", started[1].Param(u"RESULTS"));
}

// ---- the device contract -------------------------------------------------------------------------------------
struct RealWindow {
  static qz::ComPtr<IUnknown> Make() {
    EXPECT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
    qz::ComPtr<CardDouble> card;
    EXPECT_EQ(S_OK, CardDouble::CreateObject(&card));
    qz::ComPtr<IQZDevice> window;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBVideoWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     window.ReleaseAndGetVoidAddress()));
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Contract\\NonScalableVideo]\n"
        "\"MPEG Window\"=dword:1\n\"Sizeable Window\"=dword:0\n");
    std::u16string key = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Contract\\NonScalableVideo";
    EXPECT_EQ(S_OK, window->Initialize(key.data(), card->GetUnknown()));
    return window.As<IUnknown>();
  }
};

// A stage manager whose device source is one of the card's windows, initialised and connected on the card
// double under its own key: what an act reaches through the handle is the window's own interface, and what
// the window lacks (no upstream configured) ends in S_FALSE.
template <bool kSizeable>
struct WindowSource : qz::testing::DoubleStageManagerMaker {
  static void AddSource(IQZStageManager* manager, LONG track, LONG index) {
    ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
    qz::ComPtr<CardDouble> card;
    ASSERT_EQ(S_OK, CardDouble::CreateObject(&card));
    const std::string sub = kSizeable ? "ScalableVideo" : "NonScalableVideo";
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Source\\" + sub +
                              "]\n\"MPEG Window\"=dword:1\n\"Sizeable Window\"=dword:" +
                              (kSizeable ? "1" : "0") + "\n");
    qz::ComPtr<IQZDevice> window;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBVideoWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     window.ReleaseAndGetVoidAddress()));
    std::u16string key = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Source\\" + qz::ToUtf16(sub);
    ASSERT_EQ(S_OK, window->Initialize(key.data(), card->GetUnknown()));
    ASSERT_EQ(S_OK, window->Connect());
    tagQZDeviceSourceInfo info{};
    info.lTrack = track;
    info.lIndex = index;
    info.pIUnknown = window.Get();
    static_cast<qz::testing::TestStageManager*>(manager)->AddDeviceSource(info);
  }
};

}  // namespace

namespace qz::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Card, VideoWindowContract, ::testing::Types<RealWindow>);
using CardWindowSources = ::testing::Types<WindowSource<true>, WindowSource<false>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Card, DeviceSourceContract, CardWindowSources);
}  // namespace qz::testing
