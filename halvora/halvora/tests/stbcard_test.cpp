// The engine host with the Rurer card (QZSTBCard on the simulated board kit) as its device "STBCard": a board
// whose initialisation is refused twice makes two failed starts, each counted and answered with a restart
// of the service through the service layer; the third start brings the card up and resets the counters.
#include "coqzhalvora.h"
#include "halvoratest.h"

#include "com/classfactory.h"
#include "com/object.h"
#include "idl/halvora/stbcard.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "ddraw/display.h"
#include "ddraw/framefiles.h"
#include "halvora/testing/quietdevice.h"
#include "stbkit/kitcontrol.h"
#include "testing/fakelogger.h"
#include "testing/pngfiles.h"
#include "testing/scopedclassobject.h"
#include "testing/servicehelper.h"

#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

// The card's MPEG decoder and video windows until their classes are built: devices that do nothing.
using qz::testing::EachNew;
using qz::testing::QuietDevice;
using qz::testing::ScopedClassObject;

std::pair<DWORD, DWORD> Counters() {
  qz::ScopedRegKey key;
  EXPECT_EQ(ERROR_SUCCESS,
            key.OpenForRead(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Halvora\\Devices\\STBCard"));
  DWORD restarts = 99, reboots = 99;
  qz::RegReadDword(key.Get(), u"HWReStarts", &restarts);
  qz::RegReadDword(key.Get(), u"InitReboots", &reboots);
  return {restarts, reboots};
}

TEST(HalvoraSTBCard, RefusedBoardRestartsTheServiceUntilTheCardComesUp) {
  halvoratest::RegisterComponents();
  halvoratest::RegisterLibrary("QZSTBCard");
  qz::testing::ScopedFakeLogger logger;
  ScopedClassObject decoder(CLSID_QZSTBMpegDecoder, EachNew<QuietDevice>());
  ScopedClassObject window(CLSID_QZSTBVideoWindow, EachNew<QuietDevice>());
  qz::testing::UseRecordingServiceHelper();
  ASSERT_EQ(S_OK, qz::services::RecordService(
                      qz::services::ServiceConfig{u"Halvora", u"Halvora", u"/opt/ventry/bin/halvora"}));
  ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
  halvoratest::Configure({{"STBCard", halvoratest::Guid(CLSID_QZSTBCard),
                           "\"HWReStartsMax\"=dword:00000005\n\"InitRebootsMax\"=dword:00000001\n"}},
                         {halvoratest::Producer("Engine1")});
  qz::testing::LoadRegistry(std::string("[") + halvoratest::kAppKey +
                            "\\Devices\\STBCard]\n\"HWReStarts\"=dword:0\n\"InitReboots\"=dword:0\n");
  qz::stbkit::FailNext(0, qz::stbkit::Operation::kInitBoard, E_FAIL, 2);

  const struct Start {
    bool starts;
    std::vector<std::string> helperCalls;  // all so far
    std::pair<DWORD, DWORD> counters;       // HWReStarts, InitReboots after it
  } starts[] = {
      {false, {"start Halvora 10000"}, {1, 0}},
      {false, {"start Halvora 10000", "start Halvora 10000"}, {2, 0}},
      {true, {"start Halvora 10000", "start Halvora 10000"}, {0, 0}},
  };
  int number = 0;
  for (const Start& s : starts) {
    SCOPED_TRACE("start " + std::to_string(++number));
    qz::ComPtr<CoQZHalvora> host;
    ASSERT_EQ(S_OK, CoQZHalvora::CreateObject(&host));
    const HRESULT hr = host->Start();
    EXPECT_EQ(s.starts, SUCCEEDED(hr));
    EXPECT_EQ(s.helperCalls, qz::testing::RecordedServiceHelperCalls(s.helperCalls.size()));
    EXPECT_EQ(s.counters, Counters());
    if (s.starts) {
      EXPECT_EQ(qz::stbkit::Snapshot(0).status, STB_BOARD_STATUS_RUNNING);
      EXPECT_FALSE(qz::stbkit::Snapshot(0).bypass);
    }
    host->Stop();
  }
  // Stopped: the card handed the board back to its external input.
  EXPECT_TRUE(qz::stbkit::Snapshot(0).bypass);
  EXPECT_EQ(3u, qz::stbkit::Snapshot(0).initCalls);
  qz::stbkit::ResetKit();
  unsetenv("QZ_SERVICE_HELPER");
}

// A producer that looks at the board when it is told to stop: by then the stop must have put the board to
// bypass, so nothing the producer takes down on the stage is seen on air.
class BoardWatchingProducer : public qz::ComClass<BoardWatchingProducer, IQZProducer> {
 public:
  static inline std::vector<bool> bypass_at_stop;  // the board's bypass at each Stop

  HRESULT Start(IQZHalvora*, LPWSTR) override { return S_OK; }
  HRESULT Stop() override {
    bypass_at_stop.push_back(qz::stbkit::Snapshot(0).bypass);
    return S_OK;
  }
  HRESULT GetHalvora(IQZHalvora**) override { return E_NOTIMPL; }
  HRESULT GetFactory(LONG, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetDBConnectionPool(IQZDBConnectionPool**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetRegistryKey(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetPropertyManager(IQZPropertyManager**) override { return E_NOTIMPL; }

  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<BoardWatchingProducer> object;
    const HRESULT hr = BoardWatchingProducer::CreateObject(&object);
    return FAILED(hr) ? hr : object->QueryInterface(iid, ppv);
  }
};

TEST(HalvoraSTBCard, TheStopPutsTheBoardToBypassBeforeTheServicesStop) {
  halvoratest::RegisterComponents();
  halvoratest::RegisterLibrary("QZSTBCard");
  qz::testing::ScopedFakeLogger logger;
  ScopedClassObject decoder(CLSID_QZSTBMpegDecoder, EachNew<QuietDevice>());
  ScopedClassObject window(CLSID_QZSTBVideoWindow, EachNew<QuietDevice>());
  // The recording producer's class, registered as it is, makes watching producers in this process.
  qz::ComPtr<qz::ClassFactory> factory;
  ASSERT_EQ(S_OK, qz::ClassFactory::CreateObject(&factory, &BoardWatchingProducer::Make, false));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_RecordingProducer, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
  halvoratest::Configure({{"STBCard", halvoratest::Guid(CLSID_QZSTBCard), ""}},
                         {halvoratest::Producer("Engine1"), halvoratest::Producer("Engine2")});
  BoardWatchingProducer::bypass_at_stop.clear();
  {
    qz::ComPtr<CoQZHalvora> host;
    ASSERT_EQ(S_OK, CoQZHalvora::CreateObject(&host));
    ASSERT_EQ(S_OK, host->Start());
    EXPECT_FALSE(qz::stbkit::Snapshot(0).bypass) << "on air while the services run";
    EXPECT_EQ(S_OK, host->Stop());
  }
  EXPECT_EQ((std::vector<bool>{true, true}), BoardWatchingProducer::bypass_at_stop);
  EXPECT_TRUE(qz::stbkit::Snapshot(0).bypass);
  CoRevokeClassObject(cookie);
  qz::stbkit::ResetKit();
}

// The pixels of a frame file as 0x00RRGGBB, as the display's frames hold them; empty when it cannot be read.
std::vector<DWORD> FramePixels(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGRA;
  std::vector<DWORD> pixels(PNG_IMAGE_SIZE(image) / 4);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  for (DWORD& p : pixels) p &= 0x00FFFFFFu;
  return pixels;
}

std::vector<DWORD> Opaque(std::vector<DWORD> pixels) {
  for (DWORD& p : pixels) p &= 0x00FFFFFFu;
  return pixels;
}

// The channel stopped while the board presents, its presenting thread held up in a frame (a loaded machine): the
// stop still ends in bounded time, and the frames it leaves, in memory and as files, end on the board's bypass
// picture, the frame before it the whole picture that was on air.
TEST(HalvoraSTBCard, AStopUnderLoadEndsOnTheBypassPictureAfterTheWholeLastPicture) {
  halvoratest::RegisterComponents();
  halvoratest::RegisterLibrary("QZSTBCard");
  qz::testing::ScopedFakeLogger logger;
  ScopedClassObject decoder(CLSID_QZSTBMpegDecoder, EachNew<QuietDevice>());
  ScopedClassObject window(CLSID_QZSTBVideoWindow, EachNew<QuietDevice>());
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  const std::string dir = qz::testing::SandboxDir() + "/stop-frames";
  std::filesystem::create_directories(dir);
  setenv("QZ_DISPLAY_FRAMES", dir.c_str(), 1);
  ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1, qz::stbkit::kDefaultVideoMemory, qz::stbkit::kDefaultReadyDelayMs, 1));
  constexpr DWORD kInput = 0x00445566;  // the external input, the bypass picture
  qz::stbkit::SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF000000u | kInput));  // starts the presenter
  // The picture on air: the video plane under the card's stage, a band of its own in the middle.
  std::vector<DWORD> plane(720 * 480, 0x00203040);
  std::fill(plane.begin() + 720 * 200, plane.begin() + 720 * 280, 0x00F0E0D0);
  qz::stbkit::SetVideoPlane(0, plane);
  halvoratest::Configure({{"STBCard", halvoratest::Guid(CLSID_QZSTBCard), ""}}, {halvoratest::Producer("Engine1")});

  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false, held = false;
  const uint64_t token = display.AddFrameListener([&](const qz::ddraw::Frame&) {
    std::unique_lock lock(mutex);
    if (!hold) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
  });
  std::vector<DWORD> onAir;
  {
    qz::ComPtr<CoQZHalvora> host;
    ASSERT_EQ(S_OK, CoQZHalvora::CreateObject(&host));
    ASSERT_EQ(S_OK, host->Start());
    const uint64_t started = display.FlipCount();
    ASSERT_TRUE(display.WaitForFlips(started + 2, std::chrono::seconds(30)));
    onAir = Opaque(qz::stbkit::ComposeFrame(0).pixels);
    ASSERT_NE(Opaque(std::vector<DWORD>(720 * 480, kInput)), onAir);
    {
      std::unique_lock lock(mutex);
      hold = true;
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    EXPECT_EQ(S_OK, host->Stop());  // while the presenter is held
  }
  {
    std::lock_guard lock(mutex);
    hold = false;
  }
  changed.notify_all();
  qz::stbkit::ResetKit();  // stops presenting: the queued files are written
  display.RemoveFrameListener(token);
  unsetenv("QZ_DISPLAY_FRAMES");

  const std::vector<qz::ddraw::Frame> frames = display.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(kInput, frames.back().At(360, 240) & 0x00FFFFFFu) << "the newest frame is the bypass picture";
  size_t first = frames.size() - 1;
  while (first > 0 && (frames[first - 1].At(360, 240) & 0x00FFFFFFu) == kInput) --first;
  ASSERT_GT(first, 0u) << "a picture before the bypass is kept";
  EXPECT_TRUE(onAir == Opaque(frames[first - 1].pixels)) << "the frame before the bypass is the whole picture";

  const std::set<std::string> names = qz::testing::DirectoryNames(dir);
  ASSERT_GE(names.size(), 2u);
  const std::string newest = *names.rbegin(), before = *std::next(names.rbegin());
  EXPECT_TRUE(std::vector<DWORD>(720 * 480, kInput) == FramePixels(dir + "/" + newest)) << newest;
  EXPECT_TRUE(onAir == FramePixels(dir + "/" + before)) << before;
  display.Reset();
}

}  // namespace
