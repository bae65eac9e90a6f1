// The video actor through a whole on-air sequence on the device doubles: the load event at the play time less
// the lead time (on time and missed), the audio switch at the play time, prime, play and show on stage, stop and
// the handle given back off stage, and what each failure on the way leaves behind.
#include "base/clock.h"
#include "base/utf.h"
#include "coqzavideo.h"
#include "halvora/testing/devicetesting.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace qz::testing {
namespace {

using namespace std::chrono_literals;

// Registers the bit mask library's classes once per process: the static's initialiser runs on the
// first call, and later calls only check the stored result again. The library is not closed
// afterwards, because the classes it registered live in its code.
void RegisterBitMask() {
  static const bool registered = [] {
    // RTLD_NOW resolves the library's symbols here, so an unresolved function makes dlopen return
    // null and the registration false instead of failing in the middle of a test.
    void* library = dlopen((qz::testing::BinDir() + "/../lib/QZBitMask.so").c_str(), RTLD_NOW);
    if (!library) return false;
    auto do_register = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    return do_register && do_register() == S_OK;
  }();
  ASSERT_TRUE(registered);
}

// No device is called between a handle's release and the next request, and no handle is given back twice.
void ExpectHandleDiscipline(const std::vector<std::string>& log) {
  // Words that stand for calls on the act or the stage manager. Any other first word in the log
  // counts as a device call, so a new notification of the doubles has to be added here.
  static const std::set<std::string> kNotDevice = {"PreEventNotify", "PostEventNotify", "OnStageWaitNotify",
                                                   "RequestDeviceSourceHandle", "ReleaseDeviceSourceHandle"};
  // Starts as true, so a device call ahead of the first request is reported just like one after a
  // release.
  bool released = true;
  std::set<std::string> releases;
  for (const auto& line : log) {
    // A line without a space is taken whole, since find then gives npos: "Play" stays "Play", and
    // "PreEventNotify 3" becomes "PreEventNotify".
    const std::string word = line.substr(0, line.find(' '));
    if (word == "RequestDeviceSourceHandle") released = false;
    if (word == "ReleaseDeviceSourceHandle") {
      // The whole line is the key, handle number included, and a new request does not clear the
      // set. The log passed in should therefore cover one actor's run; tests that loop clear the
      // log between rounds.
      EXPECT_TRUE(releases.insert(line).second) << "given back twice: " << line;
      released = true;
    }
    if (!kNotDevice.count(word)) {
      EXPECT_FALSE(released) << "device call without a handle: " << line;
    }
  }
}

// Stage for one video actor: a sandbox folder mapped to drive D, a row table naming the clip, and
// window, decoder and z-order doubles that write to one log. Tests compare that log line by line,
// so the order of calls across devices and stage manager is checked, not just their number.
class VideoTest : public DeviceActorStage {
 public:
  void SetUp() override {
    RegisterBitMask();
    // Goes before the rest, which already uses the scene and the properties.
    DeviceStage::SetUp();
    // A minute ahead of the current clock leaves room for every lead time used here, the longest
    // being 5000 ms, so a load event is never due before a test has queued it.
    play_time_ = CQZDateTime(qz::CurrentFileTime()).AddMilliseconds(60000);
    scene_->SetTimes(play_time_.GetValue(), kSceneDuration);
    root_ = qz::testing::SandboxDir() + "/video-d";
    // SetUp can run several times within one test, as the failure cases do, so files of an earlier
    // round are removed first.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/video");
    std::ofstream(root_ + "/media/video/clip.mpg") << "clip";
    // Lies one level above the clip folder, so "..\secret.mpg" names a file that exists. The case
    // using it then fails for leaving the folder, not for a missing file.
    std::ofstream(root_ + "/media/secret.mpg") << "secret";
    // With D mapped to root_, D:\media\video\clip.mpg is opened as root_/media/video/clip.mpg,
    // which is the form the decoder logs.
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root_ +
                              "\"\n");
    properties_->Set(u"umv_locpath", u"D:\\media\\video\\");
    ASSERT_EQ(S_OK, qz::testing::TestVideoWindow::CreateObject(&window_));
    ASSERT_EQ(S_OK, qz::testing::TestMpegDecoder::CreateObject(&decoder_));
    ASSERT_EQ(S_OK, qz::testing::TestZOrderDevice::CreateObject(&zorder_));
    window_->SetSharedLog(&log_);
    decoder_->SetSharedLog(&log_);
    zorder_->SetSharedLog(&log_);
    // Joins the three doubles into one device source. It is not added to the stage here: each test
    // does that itself, so that one case can run with no source at all.
    ASSERT_EQ(S_OK, qz::testing::TestDeviceChain::CreateObject(
                        &chain_, std::vector<IUnknown*>{window_->GetUnknown(), decoder_->GetUnknown(),
                                                        zorder_->GetUnknown()}));
    ASSERT_EQ(S_OK, RowTable::CreateObject(&rows_));
    // The blank in front and the tab behind are deliberate: the Load lines expected below carry
    // the bare name, so the actor has to trim what the row holds.
    rows_->Set(u"File_Name", 0, u" clip.mpg\t");
  }
  qz::ComPtr<IQZActor> NewVideo(std::map<std::u16string, std::u16string> costume) {
    return NewDeviceActor(CLSID_QZAVideo, std::move(costume), RECT{100, 50, 300, 150});
  }
  // Moves the clock to the load event's time plus late and delivers it; waits for the worker to tell the act
  // it is done (the load has ended then).
  void Load(std::chrono::milliseconds late = 0ms) { DeliverTheEvent(clock_, late); }
  std::string ClipPath() const { return root_ + "/media/video/clip.mpg"; }

  // Declared before use_clock_, which refers to it: members are built in this order and destroyed
  // in reverse, so the clock outlives its use as the time source.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_{clock_};
  std::string root_;
  qz::ComPtr<qz::testing::TestVideoWindow> window_;
  qz::ComPtr<qz::testing::TestMpegDecoder> decoder_;
  qz::ComPtr<qz::testing::TestZOrderDevice> zorder_;
  qz::ComPtr<qz::testing::TestDeviceChain> chain_;
};

// Runs the same sequence twice, with the load event on time and one second late. Both rounds
// expect the same device calls: with a lead of 3 s, a load that is 1 s late still ends 2 s before
// the play time.
TEST_F(VideoTest, PlaysAnMpegClipThroughAWholeOnAirSequence) {
  for (bool missed : {false, true}) {
    SCOPED_TRACE(missed ? "missed load event" : "load event on time");
    log_.Clear();
    AddDevice(chain_->GetUnknown());
    qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"mpeg"}, {u"audio-source", u"mpeg"}});
    Prepare(a.Get());
    const auto events = manager_->Scheduler().Queue();
    ASSERT_EQ(1u, events.size());
    // File times count units of 100 ns, 10000 to the millisecond, so the lead of 3000 ms is
    // 30,000,000 ticks.
    EXPECT_EQ(qz::FileTimeToTicks(play_time_.GetValue()) - 3000 * 10000ull, events[0].target);
    EXPECT_EQ(SET_AsyncUpdate_e, events[0].type);
    Load(missed ? 1000ms : 0ms);
    EXPECT_EQ(missed, manager_->Scheduler().Deliveries().back().missed);
    EXPECT_EQ(AS_Loaded_e, StatusOf(a.Get()));
    EXPECT_EQ(qz::FileTimeToTicks(play_time_.GetValue()), window_->SwitchTime());  // the audio switches at play
    EXPECT_EQ(S_OK, a->Refresh(Graphic(), play_time_.GetValue()));
    EXPECT_EQ(AS_Loaded_e, StatusOf(a.Get()));  // a refresh never lowers it
    // The load has registered the actor with the decoder for frame reports. OffStage must undo
    // this, or the decoder would keep reporting to an actor that has left the stage; the count is
    // checked to be 0 below.
    ASSERT_EQ(1u, decoder_->SinkCount());
    EXPECT_EQ(S_OK, a->OnStage());
    decoder_->FireFrame(1);
    EXPECT_EQ(S_OK, a->OnStage());  // primes and shows again, plays once
    EXPECT_EQ(S_OK, a->OffStage());
    EXPECT_EQ(AS_OffStage_e, StatusOf(a.Get()));
    EXPECT_EQ(0u, decoder_->SinkCount());
    // The prime step: place, crop, effects and depth are set before Play and Show, so the picture
    // never appears with the settings of an earlier user. Each OnStage repeats it, hence its two
    // insertions below.
    const std::string prime[] = {"SetSizePos 100 50 300 150", "SetCrop 0 0 720 484", "SetEffects 30 100 50 300 150",
                                 "SetZOrder 0"};
    // The load event's part: the act is told before and after, and the handle is requested ahead
    // of the first device call.
    std::vector<std::string> expected = {"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000",
                                         "Load " + ClipPath() + " 0 2 0 -1 1", "DelayedSelectAudioSource mpeg",
                                         "PostEventNotify 3"};
    expected.insert(expected.end(), std::begin(prime), std::end(prime));
    expected.insert(expected.end(), {"Play", "SelectVideoSource mpeg", "Show"});
    expected.insert(expected.end(), std::begin(prime), std::end(prime));
    expected.insert(expected.end(), {"Show", "Stop"});
    const std::string release = log_.CallsOf("ReleaseDeviceSourceHandle").empty()
                                    ? "<none>"
                                    : log_.CallsOf("ReleaseDeviceSourceHandle").front();
    expected.push_back(release);
    EXPECT_EQ(expected, log_.Calls());
    ExpectHandleDiscipline(log_.Calls());
    EXPECT_EQ(0u, manager_->HeldHandles());
    a->Destroy();
    actors_.clear();
  }
}

// The lead depends on the pair of sources. An mpeg picture takes video_preload_time, 3000 unless a
// case sets it; satvideo takes 339 ms whatever that property says; the remaining pairs take 1000
// ms.
TEST_F(VideoTest, LeadTimeFollowsTheSources) {
  struct Case {
    std::u16string video, audio, preload;
    int64_t lead;
  } cases[] = {
      {u"mpeg", u"background", u"", 3000},
      {u"mpeg", u"left", u"5000", 5000},
      {u"satvideo", u"right", u"", 339},
      {u"satvideo", u"background", u"", 339},
      {u"none", u"mpeg", u"", 1000},
      {u"MPEG", u"LEFT", u"", 1000},  // names are compared exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.video) + "/" + qz::ToUtf8(c.audio));
    if (!c.preload.empty()) properties_->Set(u"video_preload_time", c.preload);
    qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", c.video}, {u"audio-source", c.audio}});
    // Cue alone queues the event; no content or device is needed for that.
    ASSERT_EQ(S_OK, a->Cue(manager_->GetUnknown(), play_time_.GetValue()));
    const auto events = manager_->Scheduler().Queue();
    ASSERT_FALSE(events.empty());
    // For satvideo this is the play time less 339 * 10000 = 3,390,000 ticks.
    EXPECT_EQ(qz::FileTimeToTicks(play_time_.GetValue()) - static_cast<uint64_t>(c.lead) * 10000, events.back().target);
    a->Destroy();
    EXPECT_TRUE(manager_->Scheduler().Queue().empty());  // Destroy cancelled the pending event
    // Puts the default back, or the 5000 of the second case would carry over to later ones.
    properties_->Set(u"video_preload_time", u"3000");
  }
}

// With no preload time the load event falls due with the play time, and the act may put the scene on stage
// before the worker has had its turn: the actor loads then, once, and the event's later turn loads nothing more.
TEST_F(VideoTest, OnStageBeforeTheLoadEventLoadsTheClipOnce) {
  properties_->Set(u"video_preload_time", u"0");
  AddDevice(chain_->GetUnknown());
  qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"mpeg"}, {u"audio-source", u"mpeg"}});
  Prepare(a.Get());
  const auto events = manager_->Scheduler().Queue();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(qz::FileTimeToTicks(play_time_.GetValue()), events[0].target);
  // The clock has not moved and the event is still queued, so the load seen in the log can only
  // come from this call.
  ASSERT_EQ(S_OK, a->OnStage()) << Describe(qz::testing::TakeThreadItem());
  EXPECT_EQ(AS_OnStage_e, StatusOf(a.Get()));
  EXPECT_EQ(std::vector<std::string>{"Load " + ClipPath() + " 0 2 0 -1 1"}, log_.CallsOf("Load"));
  EXPECT_EQ(1u, log_.CallsOf("Play").size());
  Load();  // the event's turn: the act is told, the devices are left as they are
  // Counts cover the whole test: a second request would take another handle, while OffStage is
  // expected to give back just one.
  EXPECT_EQ(1u, log_.CallsOf("RequestDeviceSourceHandle").size());
  EXPECT_EQ(1u, log_.CallsOf("Load").size());
  EXPECT_EQ(AS_OnStage_e, StatusOf(a.Get()));
  EXPECT_EQ(S_OK, a->OffStage());
  EXPECT_EQ(1u, log_.CallsOf("ReleaseDeviceSourceHandle").size());
  EXPECT_EQ(0u, manager_->HeldHandles());
  ExpectHandleDiscipline(log_.Calls());
}

TEST_F(VideoTest, LiveSourceSwitchesAudioAndVideoWithoutTheDecoder) {
  AddDevice(chain_->GetUnknown());
  // Without these two interfaces the actor still goes on stage: the audio is switched at once, by
  // SelectAudioSource during the load event, and no SetEffects appears in the prime step.
  window_->Withdraw(IID_IQZAudioSelector2);
  window_->Withdraw(IID_IQZVideoEffects);
  qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"satvideo"}, {u"audio-source", u"left"},
                                     {u"video-crop", u"8 4 712 476"}});
  Prepare(a.Get());
  Load();
  EXPECT_EQ(S_OK, a->OnStage());
  EXPECT_EQ(S_OK, a->OffStage());
  // A live source has no clip, so there is no Load, Play or Stop; the handle is still requested
  // and released, and the crop is the costume's.
  EXPECT_EQ((std::vector<std::string>{"PreEventNotify 3", "RequestDeviceSourceHandle 1 0 5 10000",
                                      "SelectAudioSource left", "PostEventNotify 3", "SetSizePos 100 50 300 150",
                                      "SetCrop 8 4 712 476", "SetZOrder 0", "SelectVideoSource satvideo", "Show",
                                      "ReleaseDeviceSourceHandle 0"}),
            log_.Calls());
}

TEST_F(VideoTest, OffStageStopsAClipItStartedEvenWithoutAFrameReport) {
  qz::testing::ScopedFakeLogger logger;
  AddDevice(chain_->GetUnknown());
  qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"mpeg"}, {u"audio-source", u"mpeg"}});
  Prepare(a.Get());
  Load();
  // No FireFrame comes between OnStage and OffStage, so the actor has to remember by itself that
  // it started the clip.
  ASSERT_EQ(S_OK, a->OnStage());
  ASSERT_EQ(S_OK, a->OffStage());
  const auto tail = LogFrom("Play");
  EXPECT_EQ((std::vector<std::string>{"Play", "SelectVideoSource mpeg", "Show", "Stop", "ReleaseDeviceSourceHandle 0"}),
            tail);
  bool reported = false;
  for (const auto& r : Logged(logger)) {
    if (r.code != 0xC0002183u) continue;
    reported = true;
    // The log record names the clip by its drive path, not by the mapped path the decoder is
    // given.
    EXPECT_EQ(qz::ToUtf16("D:\\media\\video\\clip.mpg"), r.Param(u"FileName:"));
    EXPECT_EQ(u"false", r.Param(u"PlayingVideo:"));
  }
  // Guards the loop above, whose checks would pass unnoticed if no record had this code.
  EXPECT_TRUE(reported);
}

// Each case breaks one step, then checks how far the status got, what OnStage reports and which
// calls clean up. OffStage and Destroy must add nothing to the log after that.
TEST_F(VideoTest, FailuresOnTheWayLeaveNoDeviceBehind) {
  struct Case {
    const char* name;
    std::function<void(VideoTest&)> arrange;
    bool add_device = true;
    bool loads = false;           // the status reaches Loaded
    bool handle_requested = true;
    std::u16string failed_step;   // the step OnStage's failure names
    std::vector<std::string> tail;  // the log from the first OnStage call on
  } cases[] = {
      {"no device source", [](VideoTest&) {}, false, false, true, u"", {}},
      {"missing clip", [](VideoTest& t) { t.decoder_->SetMissing(qz::ToUtf16(t.ClipPath())); }, true, false, true,
       u"", {"NotifyStop", "Stop", "ReleaseDeviceSourceHandle 0"}},
      {"name leaving the folder", [](VideoTest& t) { t.rows_->Set(u"File_Name", 0, u"..\\secret.mpg"); }, true, false,
       true, u"", {"NotifyStop", "Stop", "ReleaseDeviceSourceHandle 0"}},
      {"decoder error", [](VideoTest& t) { t.decoder_->FailLoad(E_FAIL); }, true, false, true, u"",
       {"NotifyStop", "Stop", "ReleaseDeviceSourceHandle 0"}},
      {"ownership lost", [](VideoTest& t) { t.manager_->SetOwned(false); }, true, false, true, u"",
       {"ReleaseDeviceSourceHandle 0"}},
      {"act aborting", [](VideoTest& t) { t.notification_->SetAnswer(AANA_Abort_e); }, true, false, false, u"", {}},
      {"play failing", [](VideoTest& t) { t.decoder_->FailPlay(E_FAIL); }, true, true, true, u"Start the video",
       {"SetSizePos 0 0 0 0", "NotifyStop", "Stop", "ReleaseDeviceSourceHandle 0"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once; running it again gives each case fresh doubles,
    // since arrange leaves them failing.
    SetUp();
    if (c.add_device) AddDevice(chain_->GetUnknown());
    c.arrange(*this);
    qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"mpeg"}, {u"audio-source", u"mpeg"}});
    Prepare(a.Get());
    Load();
    EXPECT_EQ(c.loads ? AS_Loaded_e : AS_Refreshed_e, StatusOf(a.Get()));
    EXPECT_EQ(c.handle_requested ? 1u : 0u, log_.CallsOf("RequestDeviceSourceHandle").size());
    // The act hears of a normal status unless it aborted; then of the error status.
    EXPECT_EQ(std::string(c.handle_requested ? "PostEventNotify 3" : "PostEventNotify 2"),
              log_.CallsOf("PostEventNotify").back());
    // Marks where OnStage's calls begin. A failed load keeps its handle until then: the cleanup in
    // tail is logged by OnStage, which does not try the load again. With ownership lost, only the
    // release is made and no device is touched.
    const size_t before = log_.Calls().size();
    EXPECT_TRUE(FAILED(a->OnStage()));
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    if (!c.failed_step.empty()) {
      EXPECT_TRUE(HasStep(r, c.failed_step)) << Describe(r);
    } else {
      EXPECT_EQ(u"m_dwStatus - OnStage called without prior Load", r.Param(u"PARAM")) << Describe(r);
    }
    const auto all = log_.Calls();
    std::vector<std::string> after(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    if (c.loads) {
      // Prime, then Play fails: everything from the collapse on.
      auto at = std::find(after.begin(), after.end(), "Play");
      ASSERT_NE(after.end(), at);
      // Drops the prime calls and Play itself, so the "play failing" tail starts at "SetSizePos 0
      // 0 0 0".
      after.erase(after.begin(), at + 1);
    }
    EXPECT_EQ(c.tail, after);
    EXPECT_EQ(0u, manager_->HeldHandles());
    ExpectHandleDiscipline(all);
    EXPECT_EQ(S_OK, a->OffStage());
    a->Destroy();
    actors_.clear();
    // Compares the whole log with the copy taken before OffStage and Destroy, so a second Stop or
    // release would show up.
    EXPECT_EQ(all, log_.Calls());  // nothing more reached a device or the stage manager
    log_.Clear();
  }
}

TEST_F(VideoTest, CostumeAndFileNames) {
  // The file name from the template or the data row, as the decoder is given it.
  rows_->Set(u"Clip", 4, u"four.mpg");
  rows_->Set(u"Clip", 6, u"six.mpg");
  // A number, not a string: the %Number% template is refused with 0xC0040400 because a file name
  // has to come from string data.
  rows_->SetNumber(u"Number", 0, 7);
  struct Case {
    std::u16string tmpl;
    LONG base, max;
    HRESULT hr;
    std::u16string file;  // m_wsFileName afterwards, seen through the decoder's Load
  } cases[] = {
      {u"%Clip%", 4, 1, S_OK, u"four.mpg"},
      {u"%Clip[2]%", 4, 1, S_OK, u"six.mpg"},
      {u"%Clip[]%", 4, 1, S_OK, u"four.mpg"},
      {u"%Clip", 4, 1, S_OK, u"%Clip"},
      {u"plain.mpg", 4, 1, S_OK, u"plain.mpg"},
      {u"%Clip%", 4, 0, S_OK, u"%Clip%"},
      {u"%Number%", 0, 1, static_cast<HRESULT>(0xC0040400), u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.tmpl));
    qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"mpeg"}, {u"video-filename", c.tmpl}});
    const HRESULT hr = a->InitContent(rows_.Get(), c.base, c.max, play_time_.GetValue());
    EXPECT_EQ(c.hr, hr);
    if (FAILED(hr)) {
      EXPECT_EQ(u"varData.vt - Data must be BSTR", qz::testing::TakeThreadItem().Param(u"PARAM"));
    }
    a->Destroy();
  }
  // A costume's crop, window and mode; the muppet flag.
  qz::ComPtr<IQZActor> a = NewVideo({{u"video-window", u"50%"}, {u"video-playback-mode", u"AUDIO"},
                                     {u"is-muppet", u"TRUE"}});
  // S_OK and S_FALSE are both success codes, so the exact value is compared; SUCCEEDED would not
  // tell "TRUE" from "yes".
  EXPECT_EQ(S_OK, a.As<IQZMuppet>()->IsMuppet());
  qz::ComPtr<IQZActor> b = NewVideo({{u"is-muppet", u"yes"}});
  EXPECT_EQ(S_FALSE, b.As<IQZMuppet>()->IsMuppet());
  // A second Create is refused and changes nothing.
  RECT rc{0, 0, 1, 1};
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400),
            b->Create(static_cast<IQZScene*>(scene_.Get()), nullptr, 77, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(AS_Created_e, StatusOf(b.Get()));
  // Build works straight from the Created status, without content. It moves the status on, which
  // is why the same call is refused the second time.
  EXPECT_EQ(S_OK, b->Build(Graphic(), play_time_.GetValue()));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), b->Build(Graphic(), play_time_.GetValue()));
  EXPECT_EQ(u"m_dwStatus - Object not created", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

// A subfolder of the clip folder is allowed, unlike a name that climbs out of it, and the row's
// backslash becomes a slash in the path the decoder gets.
TEST_F(VideoTest, FileNameReachesTheDecoderUnderTheClipFolder) {
  AddDevice(chain_->GetUnknown());
  fs::create_directories(root_ + "/media/video/news");
  std::ofstream(root_ + "/media/video/news/late.mpg") << "x";
  rows_->Set(u"File_Name", 0, u"news\\late.mpg");
  qz::ComPtr<IQZActor> a = NewVideo({{u"video-source", u"mpeg"}, {u"audio-source", u"mpeg"}});
  Prepare(a.Get());
  Load();
  const auto loads = decoder_->Loads();
  // Has to stop the test on failure, since loads[0] is read next.
  ASSERT_EQ(1u, loads.size());
  EXPECT_EQ(qz::ToUtf16(root_ + "/media/video/news/late.mpg"), loads[0].path);
  EXPECT_EQ((std::vector<LONG>{1}), loads[0].frames);
}

}  // namespace
}  // namespace qz::testing
