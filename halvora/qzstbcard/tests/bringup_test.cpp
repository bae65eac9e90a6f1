// Bring-up: a registry row (and the kit's state) against what the board received and the result of Initialize;
// the sub-devices, the card queries after bring-up, Connect, DisConnect and Destroy.
#include "base/utf.h"
#include "stbcardtest.h"

#include "framework/qzmessagecodes.h"
#include "kernel/event.h"
#include "registry/headend.h"
#include "registry/scopedregkey.h"
#include "stbcodes.h"
#include "testing/sandbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace stbtest;
using qz::stbkit::Snapshot;

namespace {

// Later rows show what some words hold: 1 the read buffer size, 2 the audio delay, 4 the MPEG
// audio volume, 5 and 6 the audio volume, 8 the PAL flag. The values here are what the board gets
// when the key sets none of them.
constexpr std::array<DWORD, 12> kDefaultWords = {4, 524288, 33, 1, 53, 63, 63, 1, 0, 0, 1, 1};

// One bring-up case. A failing row with a failedStep ends after its item is checked; a failing row
// without one is still held against the board, since the board was set up before the failure.
struct Row {
  const char* name;
  std::string values;                  // the device key's values; "-" for no key at all
  std::function<void()> arrange;       // kit and double settings before bring-up (may be empty)
  HRESULT result;
  // Counted from 0, while the registry's Card Number counts from 1: Card Number 4 means board 3.
  DWORD board;                         // the board that must have been initialised (when result succeeded)
  bool pal;
  std::array<DWORD, 12> words;         // the record's first twelve words
  std::u16string logged;               // a step the logger must have received ("" for none)
  std::u16string failedStep;           // a step of the failure's item ("" when it succeeded)
  HRESULT loggedResult = S_OK;         // the HRESULT the logged step's item carries (S_OK: not looked at)
};

// The drive root the test file's name is mapped under (in the test's sandbox, which goes with it).
std::string DriveRoot() {
  // A function-local static: the directory and the clip are made at the first call, and later
  // calls return the same path.
  static const std::string root = [] {
    const std::string dir = qz::testing::SandboxDir() + "/drive-d";
    std::filesystem::create_directories(dir + "/clips");
    std::ofstream(dir + "/clips/test.mpg") << "mpeg";
    return dir;
  }();
  return root;
}

// Maps D: to the sandbox directory. It has to run before bring-up, when the test file's name is
// resolved.
void MapDriveD() {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n" +
                            Text("D", DriveRoot()));
}

// Takes pairs of word index and new value, the rest staying at the defaults: Words({{8, 1}})
// changes only the PAL flag. The index is not checked and must be below 12.
std::array<DWORD, 12> Words(std::initializer_list<std::pair<size_t, DWORD>> changes) {
  std::array<DWORD, 12> w = kDefaultWords;
  for (auto [i, v] : changes) w[i] = v;
  return w;
}

// The table is built during static initialisation, so anything that touches the kit, the registry
// or the doubles waits in the arrange lambda until the test runs. Some expectations are easy to
// misread: the text "2" is not taken as a number and gives board 0, not board 1; lower-case "ntsc"
// gives PAL; and TurnOffSTBVideo zeroes words 4 to 6 even though Audio Volume is set to 40.
const Row kRows[] = {
    {"CardNumberMissing", "", {}, S_OK, 0, false, kDefaultWords, u"", u""},
    {"CardNumberOne", Dword("Card Number", 1), {}, S_OK, 0, false, kDefaultWords, u"", u""},
    {"CardNumberFour", Dword("Card Number", 4), {}, S_OK, 3, false, kDefaultWords, u"", u""},
    {"CardNumberFive", Dword("Card Number", 5), {}, qz::stb::kBoardFailure, 0, false, {}, u"",
     u"STB Rurer Card Does Not Exist"},
    {"CardNumberText", Text("Card Number", "2"), {}, S_OK, 0, false, kDefaultWords, u"Query Card Number", u""},
    {"Pal", Text("Video Mode", "PAL"), {}, S_OK, 0, true, Words({{8, 1}}), u"", u""},
    {"LowerCaseNtsc", Text("Video Mode", "ntsc"), {}, S_OK, 0, true, Words({{8, 1}}), u"", u""},
    // The registry's own status: the key is not there.
    {"NoKey", "-", {}, S_OK, 0, false, kDefaultWords, u"Open Device Key", u"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    {"VideoOff", Dword("TurnOffSTBVideo", 1) + Dword("Audio Volume", 40), {}, S_OK, 0, false,
     Words({{4, 0}, {5, 0}, {6, 0}}), u"", u""},
    {"Volumes", Dword("Audio Volume", 40) + Dword("MPEG Audio Volume", 30) + Dword("Audio Delay", 7) +
                    Dword("Read Buffer Size", 4096),
     {}, S_OK, 0, false, Words({{1, 4096}, {2, 7}, {4, 30}, {5, 40}, {6, 40}}), u"", u""},
    {"NeverRunning", "", [] { qz::stbkit::SetNeverRunning(0, true); }, S_OK, 0, false, kDefaultWords,
     u"Rurer Board failed to initialize", u""},
    {"NoYuvObject", "", [] { qz::stbkit::HideObject(0, qz::stbkit::KitObject::kYuv); }, qz::stb::kBoardFailure, 0,
     false, {}, u"", u"STB Rurer Card Does Not Exist"},
    {"InitBoardRefused", "", [] { qz::stbkit::FailNext(0, qz::stbkit::Operation::kInitBoard, E_INVALIDARG); },
     qz::stb::kBoardFailure, 0, false, {}, u"", u"InitBoard - STB Rurer Card"},
    {"TestFilePresent", Text("Mpeg Test File", "D:\\\\clips\\\\test.mpg"), [] { MapDriveD(); }, S_OK, 0, false,
     kDefaultWords, u"", u""},
    {"TestFileMissing", Text("Mpeg Test File", "D:\\\\clips\\\\gone.mpg"),
     [] {
       // With the drive mapped, the name resolves, so the failure comes from the decoder's Load
       // and not from the name check.
       MapDriveD();
       // A clip that cannot be found is only logged: the row still expects S_OK from Initialize.
       SubDeviceLog::Get().loadResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
     },
     S_OK, 0, false, kDefaultWords, u"STB Mpeg Test File Not Found", u""},
    {"TestFileEscaping", Text("Mpeg Test File", "D:\\\\..\\\\etc\\\\passwd"), [] { MapDriveD(); }, S_OK, 0, false,
     kDefaultWords, u"STB Mpeg Test File Not Found", u""},
    {"TestFileBlank", Text("Mpeg Test File", ""), {}, S_OK, 0, false, kDefaultWords,
     u"STB Mpeg Test File Registry key is blank or does not exist.", u""},
    {"TestFileRefusedAtPlay", Text("Mpeg Test File", "D:\\\\clips\\\\test.mpg"),
     [] {
       MapDriveD();
       // Unlike a missing file, a refused Play makes Initialize fail. The row leaves failedStep
       // empty, so the board's words and modes are still compared.
       SubDeviceLog::Get().playResult = E_FAIL;
     },
     E_FAIL, 0, false, kDefaultWords, u"Initialize:Test Rurer Card Mpeg Decoder Play", u""},
};

// googletest finds this by argument-dependent lookup and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class BringUpTable : public CardTest, public ::testing::WithParamInterface<Row> {};

// Writes the row's key, arranges the kit, brings the card up, then compares in turn the result,
// the items and the state the board ended in.
TEST_P(BringUpTable, BoardReceivesTheRowAndInitializeAnswers) {
  const Row& row = GetParam();
  // "-" leaves the key out altogether, while "" writes a key without values. Both end in the
  // defaults, but only the missing key is expected to log "Open Device Key".
  if (row.values != "-") WriteKey(row.values);
  // Must come before BringUp: hidden objects, refused calls and the drive mapping only matter if
  // they are in place when Initialize runs.
  if (row.arrange) row.arrange();

  const HRESULT hr = BringUp();
  EXPECT_EQ(row.result, hr);
  if (!row.failedStep.empty()) {
    // Taken straight after the failed bring-up, before further card calls on this thread can leave
    // an item of their own.
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_TRUE(HasStep(item, row.failedStep)) << qz::ToUtf8(row.failedStep);
  }
  if (!row.logged.empty()) {
    EXPECT_TRUE(LoggedStep(row.logged)) << qz::ToUtf8(row.logged);
  }
  if (row.loggedResult != S_OK) {
    // Initialize's own item (the card's other readers of the key log theirs as well).
    size_t seen = 0;
    for (const auto& r : Logged()) {
      if (std::any_of(r.contexts.begin(), r.contexts.end(), [&](const auto& c) {
            return c.description == row.logged && c.function == u"Initialize";
          })) {
        ++seen;
        EXPECT_EQ(row.loggedResult, r.hr) << std::hex << r.hr;
      }
    }
    // Without this count the loop would pass even if no item matched.
    EXPECT_EQ(1u, seen);
  }
  // Such a row stopped before the board was ready, so there is no record to compare.
  // TestFileRefusedAtPlay fails too but goes on from here.
  if (FAILED(row.result) && row.failedStep.size()) return;

  const qz::stbkit::BoardSnapshot board = Snapshot(row.board);
  for (size_t i = 0; i < row.words.size(); ++i) {
    EXPECT_EQ(row.words[i], board.initRecord[i]) << "word " << i;
  }
  // The rest of the twenty-word record must stay zero, whatever the key holds.
  for (size_t i = 12; i < 20; ++i) {
    EXPECT_EQ(0u, board.initRecord[i]) << "word " << i;
  }
  EXPECT_EQ(row.pal, board.pal);
  // PAL changes only the height, 576 lines against 480; the width and both pixel depths are the
  // same in either mode.
  const DWORD height = row.pal ? 576 : 480;
  EXPECT_EQ((qz::ddraw::DisplayMode{720, height, 32}), board.rgbMode);
  EXPECT_EQ((qz::ddraw::DisplayMode{720, height, 16}), board.yuvMode);
  EXPECT_TRUE(board.rgbPrimary);
  EXPECT_TRUE(board.yuvPrimary);
  EXPECT_FALSE(board.bypass);
  EXPECT_EQ(STB_AUDIO_SOURCE_MPEG, board.audioSource);

  // Starts at a number no row expects, so a call that succeeds without writing its answer is
  // caught below.
  DWORD number = 99;
  EXPECT_EQ(S_OK, Card<IQZSTBCard>()->GetSTBCardNumber(&number));
  EXPECT_EQ(row.board, number);
  // The card's own surface stays 720 x 480 in PAL too.
  LONG w = 0, h = 0;
  EXPECT_EQ(S_OK, Card<IQZGraphic>()->GetSize(&w, &h));
  EXPECT_EQ(720, w);
  EXPECT_EQ(480, h);
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, BringUpTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(CardTest, TestFileIsLoadedUnderItsDriveRootAndPlayed) {
  MapDriveD();
  // The backslashes are escaped twice, once for C++ and once for the registry text, so the value
  // reads D:\Clips\test.mpg. The directory on disk is "clips": the expected path shows that the
  // lookup ignores case and returns the name as it is on disk.
  WriteKey(Text("Mpeg Test File", "D:\\\\Clips\\\\test.mpg"));
  ASSERT_EQ(S_OK, BringUp());
  const std::vector<std::string> calls = SubDeviceLog::Get().Calls();
  const std::vector<std::string> expected = {"Load " + DriveRoot() + "/clips/test.mpg", "Play"};
  EXPECT_EQ(expected, calls);
}

TEST_F(CardTest, EscapingTestFileNeverReachesTheDecoder) {
  MapDriveD();
  // The name has no "..", so only following the link reveals that it leaves the drive root.
  // create_symlink throws if the name is taken, hence the process id in it.
  std::filesystem::create_symlink("/etc", DriveRoot() + "/outside-" + std::to_string(getpid()));
  WriteKey(Text("Mpeg Test File", "D:\\\\outside-" + std::to_string(getpid()) + "\\\\passwd"));
  ASSERT_EQ(S_OK, BringUp());
  EXPECT_TRUE(SubDeviceLog::Get().Calls().empty());
  const auto notFound = LoggedCode(qz::stb::kMsgTestFileNotFound);
  ASSERT_EQ(1u, notFound.size());
  EXPECT_EQ(u"D:\\outside-" + qz::ToUtf16(std::to_string(getpid())) + u"\\passwd", notFound[0].Param(u"FILENAME"));
}

// The card's test file read through its own helper: one a registry command wrote is missing to the card (no
// clip reaches the decoder, the blank-file note is logged), and the refused read is recorded once.
TEST_F(CardTest, ATestFileFromARegistryCommandIsNeverPlayed) {
  // The file exists under the mapped drive and would otherwise be played, so only the way the
  // value was written can keep it from the decoder.
  MapDriveD();
  // Creates the key without values, so that the Open below finds it.
  WriteKey("");
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, key_.c_str(), KEY_ALL_ACCESS));
  const std::u16string planted = u"D:\\clips\\test.mpg";
  // The size is in bytes and includes the terminator: 17 characters give (17 + 1) * 2 = 36.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(key.Get(), u"Mpeg Test File", REG_SZ,
                                                    reinterpret_cast<const BYTE*>(planted.c_str()),
                                                    static_cast<DWORD>((planted.size() + 1) * 2)));
  ASSERT_EQ(S_OK, BringUp());
  EXPECT_TRUE(SubDeviceLog::Get().Calls().empty());
  EXPECT_EQ(1u, LoggedCode(qz::stb::kMsgTestFileBlank).size());
  const auto refused = LoggedCode(qz::kMsgRegistryCommandValueRefused);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(u"Mpeg Test File", refused[0].Param(u"Value"));
  // Matches up to the colon only, so the test does not depend on the line of the read.
  EXPECT_NE(std::u16string::npos, refused[0].Param(u"Reader").find(u"coqzstbcardiqzdevice.cpp:"));
}

TEST_F(CardTest, SubDevicesAreMadeUnderTheirKeysWithTheCardAsRoot) {
  ASSERT_EQ(S_OK, BringUp());
  SubDeviceLog& log = SubDeviceLog::Get();
  const std::vector<std::u16string> expected = {key_ + u"\\Decoder", key_ + u"\\ScalableVideo",
                                                key_ + u"\\NonScalableVideo"};
  EXPECT_EQ(expected, log.initialized);
  EXPECT_TRUE(log.rootIsCard);

  // Found by name in the card's own registry.
  qz::ComPtr<IQZDiagnostics> registry = Card<IQZDiagnostics>();
  for (const char16_t* name : {u"Decoder", u"ScalableVideo", u"NonScalableVideo"}) {
    qz::ComPtr<IQZDevice> device;
    // GetObject takes a writable string, so the literal is copied first.
    std::u16string n(name);
    EXPECT_EQ(S_OK, registry->GetObject(n.data(), IID_IQZDevice, device.ReleaseAndGetVoidAddress()));
  }
  // Without an engine root the card is its own parent and answers the registry.
  LONG mode = 0;
  EXPECT_EQ(S_OK, Card<IQZSTBCard>()->GetDiagnosticsMode(&mode));
  EXPECT_EQ(1, mode);
  qz::ComPtr<IQZDiagnostics> parent;
  EXPECT_EQ(S_OK, Card<IQZSTBCard>()->GetParentObject(IID_IQZDiagnostics, parent.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(parent);

  ASSERT_EQ(S_OK, card_->Connect());
  ASSERT_EQ(S_OK, card_->DisConnect());
  ASSERT_EQ(S_OK, card_->Destroy());
  const std::string k = qz::ToUtf8(key_);
  // Each phase goes through the sub-devices in the order they were made, teardown included. No
  // test file is configured, so no Load or Play comes before these calls.
  const std::vector<std::string> calls = {"Connect " + k + "\\Decoder",    "Connect " + k + "\\ScalableVideo",
                                          "Connect " + k + "\\NonScalableVideo", "DisConnect " + k + "\\Decoder",
                                          "DisConnect " + k + "\\ScalableVideo", "DisConnect " + k + "\\NonScalableVideo",
                                          "Destroy " + k + "\\Decoder",    "Destroy " + k + "\\ScalableVideo",
                                          "Destroy " + k + "\\NonScalableVideo"};
  EXPECT_EQ(calls, log.Calls());
  // Destroy hands the board back to the external input and lets the kit objects go.
  EXPECT_TRUE(Snapshot(0).bypass);
  EXPECT_FALSE(Snapshot(0).rgbPrimary);
  qz::ComPtr<IBoardControl> control;
  EXPECT_EQ(E_POINTER, Card<IQZSTBCard>()->GetControlObject(IID_IBoardControl, control.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pControl", qz::testing::TakeThreadItem().Param(u"PARAM"));
  card_ = nullptr;
}

TEST_F(CardTest, ConnectStopsAtTheFirstFailingSubDevice) {
  ASSERT_EQ(S_OK, BringUp());
  SubDeviceLog::Get().connectResult = E_ACCESSDENIED;
  EXPECT_EQ(E_ACCESSDENIED, card_->Connect());
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"MPEG Decoder::Connect()"));
  // A single call in the log means that neither video window was connected after the decoder
  // failed.
  EXPECT_EQ(1u, SubDeviceLog::Get().Calls().size());
}

TEST_F(CardTest, QueriesBeforeBringUpFailCheckingPointer) {
  // Created directly instead of through BringUp, so Initialize has not run and the card holds no
  // kit objects yet.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   card_.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZSTBCard> card = Card<IQZSTBCard>();
  EXPECT_EQ(E_POINTER, card->SetAudioSource(1, 40, 0));
  EXPECT_EQ(u"m_pAudio", qz::testing::TakeThreadItem().Param(u"PARAM"));
  qz::ComPtr<IUnknown> dd;
  EXPECT_EQ(E_POINTER, card->GetDirectDrawObject(IID_IDirectDraw2, 0, dd.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pYUVDirectDraw", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // The probe form reports no error.
  EXPECT_EQ(S_FALSE, card->GetPrimarySurface(IID_IDirectDrawSurface, 1, nullptr));
  EXPECT_EQ(E_POINTER, card->GetPrimarySurface(IID_IDirectDrawSurface, 0, dd.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"GetGraphicSurface()", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // The count is 2 even before bring-up. Index 0 is therefore valid but its window is not made
  // yet, which names "ScalableVideo", while index 2 is past the end and names "Invalid Index".
  LONG windows = 0;
  EXPECT_EQ(S_OK, Card<IQZVideoCard>()->GetNumberOfVideoWindows(&windows));
  EXPECT_EQ(2, windows);
  EXPECT_EQ(E_POINTER, Card<IQZVideoCard>()->GetVideoWindow(0, IID_IQZDevice, dd.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"ScalableVideo", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, Card<IQZVideoCard>()->GetVideoWindow(2, IID_IQZDevice, dd.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"Invalid Index", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, Card<IQZVideoCard>()->GetVideoWindow(0, IID_IQZDevice, nullptr));

  // Both values are read as well as written: before bring-up a 0 comes back as -1, while a 1 comes
  // back unchanged.
  SHORT scalable = 0, nonScalable = 0;
  EXPECT_EQ(S_OK, card->VideoWindowStatus(&scalable, &nonScalable));
  EXPECT_EQ(-1, scalable);
  EXPECT_EQ(-1, nonScalable);
  scalable = 1;
  nonScalable = 0;
  EXPECT_EQ(S_OK, card->VideoWindowStatus(&scalable, &nonScalable));
  EXPECT_EQ(1, scalable);
  EXPECT_EQ(-1, nonScalable);
}

// Hiding the YUV object makes a first bring-up fail, as the NoYuvObject row shows. Here it is
// hidden only after the first card has looked the boards up, so the second card must succeed from
// the table. Hiding it earlier would test something else.
TEST_F(CardTest, SecondCardUsesTheFirstLookup) {
  ASSERT_EQ(S_OK, BringUp());
  // The kit stops reporting board 1's objects; a card in the same process still finds them in its table.
  qz::stbkit::HideObject(1, qz::stbkit::KitObject::kYuv);
  // Keeps the first card alive once the second BringUp replaces card_, so that it can be destroyed
  // at the end.
  qz::ComPtr<IQZDevice> first = card_;
  WriteKey(Dword("Card Number", 2));
  ASSERT_EQ(S_OK, BringUp());
  EXPECT_EQ(STB_BOARD_STATUS_RUNNING, Snapshot(1).status);
  EXPECT_EQ(S_OK, first->Destroy());
}

TEST_F(CardTest, SetAudioSourceAppliesVolumeAndDelayBeforeTheSource) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZSTBCard> card = Card<IQZSTBCard>();
  // Source 5 selects the external input. The delay of 0 leaves the earlier 33 in place, the
  // default in word 2 of the record.
  EXPECT_EQ(S_OK, card->SetAudioSource(5, 40, 0));
  qz::stbkit::BoardSnapshot board = Snapshot(0);
  EXPECT_EQ(STB_AUDIO_SOURCE_EXTERNAL, board.audioSource);
  EXPECT_EQ(40u, board.volumes[STB_AUDIO_SOURCE_EXTERNAL]);
  EXPECT_EQ(33u, board.audioDelay);
  // Now the delay is given and replaces 33 with 12. The external input keeps its 40, as volumes
  // are held per source.
  EXPECT_EQ(S_OK, card->SetAudioSource(0, 0, 12));
  board = Snapshot(0);
  EXPECT_EQ(STB_AUDIO_SOURCE_MPEG, board.audioSource);
  EXPECT_EQ(12u, board.audioDelay);
  EXPECT_EQ(40u, board.volumes[STB_AUDIO_SOURCE_EXTERNAL]);
}

}  // namespace
