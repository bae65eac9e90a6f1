// The card's monitor thread: the named events set by another process in each audio state (the board's audio
// read back from the kit), DisConnect closing the named events the thread waits on (also while events keep
// coming), and the surface dump.
#include "base/utf.h"
#include "stbcardtest.h"

#include "base/statefiles.h"
#include "kernel/event.h"
#include "kernel/process.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "stbcodes.h"
#include "testing/sandbox.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace stbtest;
using qz::stbkit::Snapshot;

namespace {

// Sets a named event from a second process and waits for that process to end.
void SetFromAnotherProcess(const char* name) {
  HANDLE setter = qz::SpawnProcess({qz::testing::BinDir() + "/qzkernel_helper", "set", name});
  ASSERT_NE(nullptr, setter);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(setter, 20000));
  DWORD code = 99;
  GetExitCodeProcess(setter, &code);
  CloseHandle(setter);
  ASSERT_EQ(0u, code) << name;
}

class MonitorTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    WriteKey(Dword("Audio Volume", 40) + Dword("MPEG Audio Volume", 30) + Dword("Local Insertion Volume", 20));
    ASSERT_EQ(S_OK, BringUp());
  }
  void SetValue(const char16_t* name, DWORD value) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(key.Open(HKEY_LOCAL_MACHINE, key_.c_str(), KEY_ALL_ACCESS)));
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(qz::RegWriteDword(key.Get(), name, value)));
  }
  static DWORD Volume(DWORD source) { return Snapshot(0).volumes[source]; }
  static bool VolumeBecomes(DWORD source, DWORD value) {
    return qz::testing::WaitUntil([&] { return Volume(source) == value; });
  }
};

TEST_F(MonitorTest, NamedEventsReapplyTheVolumeOfTheSourceThatPlays) {
  constexpr DWORD kExt = STB_AUDIO_SOURCE_EXTERNAL, kMpeg = STB_AUDIO_SOURCE_MPEG;
  qz::ComPtr<IQZSTBCard> card = Card<IQZSTBCard>();
  ASSERT_EQ(S_OK, card->SetAudioSource(1, 0, 0));

  // External audio, no local insertion: a new signal volume reaches the board.
  SetValue(u"Audio Volume", 41);
  SetFromAnotherProcess("STBNewAudioSignalConfiguration");
  ASSERT_TRUE(VolumeBecomes(kExt, 41));

  // A new MPEG volume is only kept while external audio plays. "LI On Air" (served after it) applies the
  // local-insertion volume to the external source.
  const DWORD mpegBefore = Volume(kMpeg);
  SetValue(u"MPEG Audio Volume", 31);
  SetFromAnotherProcess("STBNewAudioMpegConfiguration");
  SetValue(u"Local Insertion Volume", 21);
  SetFromAnotherProcess("LI On Air");
  ASSERT_TRUE(VolumeBecomes(kExt, 21));
  EXPECT_EQ(mpegBefore, Volume(kMpeg));

  // On air, the signal volume waits; the local-insertion volume (served after it) is applied.
  SetValue(u"Audio Volume", 42);
  SetFromAnotherProcess("STBNewAudioSignalConfiguration");
  SetValue(u"Local Insertion Volume", 22);
  SetFromAnotherProcess("STBNewAudioLIConfiguration");
  ASSERT_TRUE(VolumeBecomes(kExt, 22));

  // Off air nothing is re-applied; the signal volume returns with its own event.
  SetFromAnotherProcess("LI Off Air");
  SetValue(u"Audio Volume", 43);
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    SetFromAnotherProcess("STBNewAudioSignalConfiguration");
    return qz::testing::WaitUntil([&] { return Volume(kExt) == 43; }, std::chrono::milliseconds(200));
  }));
  EXPECT_EQ(mpegBefore, Volume(kMpeg));

  // MPEG audio: the kept MPEG volume and a newer one reach the board with the MPEG event.
  ASSERT_EQ(S_OK, card->SetAudioSource(0, 0, 0));
  SetValue(u"MPEG Audio Volume", 32);
  SetFromAnotherProcess("STBNewAudioMpegConfiguration");
  ASSERT_TRUE(VolumeBecomes(kMpeg, 32));
  EXPECT_EQ(43u, Volume(kExt));
  EXPECT_EQ(STB_AUDIO_SOURCE_MPEG, Snapshot(0).audioSource);
}

TEST_F(MonitorTest, MissingLocalInsertionVolumeIsLoggedAndDefaults) {
  ASSERT_EQ(S_OK, Card<IQZSTBCard>()->SetAudioSource(1, 0, 0));
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(key.Open(HKEY_LOCAL_MACHINE, key_.c_str(), KEY_ALL_ACCESS)));
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegDeleteValueW(key.Get(), u"Local Insertion Volume")));
  }
  SetFromAnotherProcess("LI On Air");
  ASSERT_TRUE(VolumeBecomes(STB_AUDIO_SOURCE_EXTERNAL, 53));
  bool logged = false;
  for (const auto& r : LoggedCode(qz::kMsgQueryRegistryValue))
    logged |= r.Param(u"RegValue") == u"Local Insertion Volume" && HasStep(r, u"Query Audio Volume");
  EXPECT_TRUE(logged);
}

TEST_F(MonitorTest, DisConnectClosesTheNamedEventsOnce) {
  ASSERT_EQ(S_OK, card_->DisConnect());
  ASSERT_EQ(S_OK, card_->DisConnect());
  for (const char16_t* name : CoQZSTBCard::kNamedEvents) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    EXPECT_EQ(nullptr, h) << qz::ToUtf8(name);
    if (h) CloseHandle(h);
  }
  EXPECT_FALSE(LoggedStep(u"CloseHandle()"));
  // The thread goes on serving its own requests.
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 8, 8, 0xFF00FF00));
}

// Events keep coming from another thread while DisConnect takes them away (run under ThreadSanitizer too).
TEST_F(MonitorTest, DisConnectWhileEventsArrive) {
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread setter([&] {
    // A round of every event between the deadline helper's pauses, until told to stop.
    qz::testing::WaitUntil(
        [&] {
          for (const char16_t* name : CoQZSTBCard::kNamedEvents) {
            if (HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name)) {
              SetEvent(h);
              CloseHandle(h);
            }
          }
          ++rounds;
          return stop.load();
        },
        std::chrono::seconds(120));
  });
  // DisConnect comes once the monitor thread has been served events for a while.
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return rounds.load() >= 5; }));
  EXPECT_EQ(S_OK, card_->DisConnect());
  stop = true;
  setter.join();
  EXPECT_EQ(S_OK, card_->Destroy());
  card_ = nullptr;
}

TEST_F(MonitorTest, SurfaceDumpWritesEachSurfaceIntoTheStateDirectory) {
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 720, 480, 0xFF336699));
  qz::ComPtr<IQZGraphic> overlay;
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&overlay));
  ASSERT_EQ(S_OK, overlay->Create(32, 16, nullptr));
  ASSERT_EQ(S_OK, overlay.As<IQZZOrder>()->SetZOrder(1));

  const std::string dir = qz::stb::DumpDirectory(card_.Get());
  EXPECT_EQ(qz::StateDirectory() + "/stbcard/0", dir);
  // A link planted where the dump's file goes is replaced, not followed.
  std::filesystem::create_directories(dir);
  const std::string victim = qz::testing::SandboxDir() + "/victim";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::create_symlink(victim, dir + "/surface-1.png");

  ASSERT_TRUE(qz::stb::RequestSurfaceDump(card_.Get()));
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(dir + "/surface-1.png")) &&
           std::filesystem::exists(dir + "/surface-0.png");
  }));
  std::string kept;
  std::ifstream(victim) >> kept;
  EXPECT_EQ("keep", kept);

  qz::ComPtr<IQZGraphic> png;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZPNGFile, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                   png.ReleaseAndGetVoidAddress()));
  const std::u16string file = qz::ToUtf16(dir + "/surface-0.png");
  ASSERT_EQ(S_OK, png.As<IPersistFile>()->Load(file.c_str(), 0));
  LONG w = 0, h = 0;
  ASSERT_EQ(S_OK, png->GetSize(&w, &h));
  EXPECT_EQ(720, w);
  EXPECT_EQ(480, h);
  DWORD pixel = 0;
  LONG count = 0;
  ASSERT_EQ(S_OK, png->GetBits(5, 5, 1, &pixel, &count));
  EXPECT_EQ(0xFF336699u, pixel);
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(overlay.Get()));
}

}  // namespace

namespace {

// An audio event already set when bring-up opens the named events is served before bring-up has the audio
// control: the thread logs it and goes on, and bring-up completes.
TEST_F(CardTest, AudioEventBeforeTheAudioControlIsLoggedNotCalled) {
  HANDLE early = CreateEventW(nullptr, FALSE, FALSE, u"STBNewAudioMpegConfiguration");
  ASSERT_NE(nullptr, early);
  ASSERT_TRUE(SetEvent(early));
  ASSERT_EQ(S_OK, BringUp());
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    for (const auto& r : LoggedCode(qz::kMsgCheckingPointer))
      if (r.Param(u"PARAM") == u"m_pAudio" && HasStep(r, u"ReadAudioMpegFromRegistor")) return true;
    return false;
  }));
  EXPECT_EQ(STB_BOARD_STATUS_RUNNING, Snapshot(0).status);
  CloseHandle(early);
}

}  // namespace
