// The stage manager: its composition, the start-up from the registry, the splash image on the real stage
// device, the global, local and device-source tables, the handles and the device-source chain.
#include "halvora/testing/stagefixture.h"
#include "registry/headend.h"
#include "registry/scopedregkey.h"

#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"
#include "ddraw/framefiles.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

using qz::testing::CountingCallback;
using qz::testing::StageTest;

namespace {

// A class object that cannot make its objects, for the creation failures of the aggregated parts.
class FailingFactory : public qz::ComClass<FailingFactory, IClassFactory> {
 public:
  // The out pointer is cleared before the failure is returned, as COM asks of a failing creation,
  // so a caller that releases whatever it got finds null. E_OUTOFMEMORY is the code the creation
  // test later looks for in the log.
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Turns seconds into a FILETIME by adding 10,000,000 ticks per second to a fixed base, so
// Seconds(1) lies 10,000,000 ticks after Seconds(0). A negative value works too: the cast wraps,
// and the unsigned addition then lands below the base. The result is split into its low and high
// 32 bits, as FILETIME stores them.
FILETIME Seconds(int64_t s) {
  const uint64_t ticks = 133'000'000'000'000'000ULL + static_cast<uint64_t>(s * 10'000'000);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Reads the device-source table through its enumerator, one record per call, and returns the
// (track, index) pairs in the order they came. Each record is freed before the same struct is
// filled again, or its references would leak. The count reported with the enumerator must equal
// the number of records fetched; it starts at -1 so that a count never written shows up.
std::vector<std::pair<LONG, LONG>> DeviceKeys(IQZStageManager4* manager, LONG track) {
  qz::ComPtr<IQZEnumDeviceSources> e;
  LONG count = -1;
  EXPECT_EQ(S_OK, manager->EnumDeviceSources(track, &e, &count));
  std::vector<std::pair<LONG, LONG>> keys;
  tagQZDeviceSourceInfo info;
  ULONG fetched = 0;
  // The null test keeps a failed EnumDeviceSources from becoming a crash here: the EXPECT above
  // reports it, and the helper returns an empty list.
  while (e && e->Next(1, &info, &fetched) == S_OK) {
    keys.emplace_back(info.lTrack, info.lIndex);
    e->FreeElems(1, &info);
  }
  EXPECT_EQ(static_cast<LONG>(keys.size()), count);
  return keys;
}

// Works as DeviceKeys does, over the global surfaces: fetch, note the key, free, then compare the
// count. FreeElems matters here also for the path string a record may carry.
std::vector<std::pair<LONG, LONG>> SurfaceKeys(IQZStageManager4* manager, LONG track) {
  qz::ComPtr<IQZEnumGlobalSurfaces> e;
  LONG count = -1;
  EXPECT_EQ(S_OK, manager->EnumGlobalSurfaces(track, &e, &count));
  std::vector<std::pair<LONG, LONG>> keys;
  tagQZGlobalSurfaceInfo info;
  ULONG fetched = 0;
  while (e && e->Next(1, &info, &fetched) == S_OK) {
    keys.emplace_back(info.lTrack, info.lIndex);
    e->FreeElems(1, &info);
  }
  EXPECT_EQ(static_cast<LONG>(keys.size()), count);
  return keys;
}

// A macro and not a function, because ASSERT_EQ returns from the function it stands in: here it
// ends the test itself. It names a fixture member, so it can be used only inside StageTest tests,
// and a failure prints what the fixture kept in that member.
#define ASSERT_CREATED(call) ASSERT_EQ(S_OK, (call)) << last_create_steps_

// RECT has no comparison operator, so the four corners go into a vector, which the test macros can
// compare and print.
std::vector<LONG> Corners(const RECT& rc) { return {rc.left, rc.top, rc.right, rc.bottom}; }

}  // namespace

// ---- composition --------------------------------------------------------------------------------------------

TEST_F(StageTest, AggregatedPartsAnswerTheirFixedInterfacesOnly) {
  MakeManager();
  ASSERT_TRUE(manager_);
  // The two results are kept apart because they need not agree: IQZMonitor is refused by
  // QueryInterface and yet reported as giving error info, while IQZTake is refused by both.
  struct Row {
    const IID* iid;
    HRESULT query;
    HRESULT errorInfo;
  };
  const Row rows[] = {
      {&IID_IQZStageManager, S_OK, S_OK},        {&IID_IQZStageManager4, S_OK, S_OK},
      {&IID_IQZDiagnostics, S_OK, S_OK},         {&IID_IQZGreenRoom, S_OK, S_OK},
      {&IID_IQZGreenRoomActNotify, S_OK, S_OK},  {&IID_IQZScheduleEvent, S_OK, S_OK},
      {&IID_IQZAutomationDispatch, S_OK, S_OK},  {&IID_IQZSchedule, S_OK, S_OK},
      {&IID_IQZHeartBeatSink, S_OK, S_OK},       {&IID_IQZTake, E_NOINTERFACE, S_FALSE},
      // Not forwarded, though the scheduler reports error info on it.
      {&IID_IQZMonitor, E_NOINTERFACE, S_OK},
  };
  qz::ComPtr<ISupportErrorInfo> support = Manager<ISupportErrorInfo>();
  for (const Row& row : rows) {
    // A fresh pointer for each row, so the reference from the row before is gone and a refused
    // query cannot be mistaken for an earlier success.
    qz::ComPtr<IUnknown> found;
    EXPECT_EQ(row.query, manager_->QueryInterface(*row.iid, found.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(row.errorInfo, support->InterfaceSupportsErrorInfo(*row.iid));
    if (found) {
      EXPECT_TRUE(qz::IsSameObject(found.Get(), manager_.Get()));  // one identity through the aggregation
    }
  }
  // The green room's schedule-event interface is the green room's own, not the scheduler's.
  qz::ComPtr<IQZScheduleEvent> events = Manager<IQZScheduleEvent>();
  // Event 7 on track 1 must show up in the fake green room's call record exactly once. Had the
  // scheduler answered the query, the call would succeed just the same and the record would stay
  // empty.
  EXPECT_EQ(S_OK, events->NotifyEvent(1, 7, FILETIME{}));
  EXPECT_EQ(1u, green_.Calls().CallsOf("NotifyEvent 1 7").size());
}

TEST_F(StageTest, APartThatCannotBeMadeFailsTheCreationAndIsLogged) {
  qz::ComPtr<FailingFactory> factory;
  ASSERT_EQ(S_OK, FailingFactory::CreateObject(&factory));
  DWORD cookie = 0;
  // While this registration lasts, CoCreateInstance of CLSID_QZSchedule in this process reaches
  // the failing factory. The stage manager makes its scheduler through that call, so its own
  // creation meets E_OUTOFMEMORY halfway.
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZSchedule, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  qz::ComPtr<IQZStageManager> manager;
  // The caller sees a plain E_FAIL; the code of the part that failed is kept in the log item
  // checked below.
  EXPECT_EQ(E_FAIL, CoCreateInstance(CLSID_QZStageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStageManager,
                                     manager.ReleaseAndGetVoidAddress()));
  // Revoked before the first ASSERT that could leave the test early. A registration left behind
  // would make the scheduler fail in later tests of this process.
  CoRevokeClassObject(cookie);
  const auto items = LoggedWith(u"Create QZSchedule Object");
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(qz::kMsgCreateObject, items[0].code);
  EXPECT_EQ(E_OUTOFMEMORY, items[0].hr);
}

TEST_F(StageTest, GetStageNeedsTheStageDevice) {
  MakeManager();
  qz::ComPtr<IQZVideoCard> card;
  // Without a stage device the call fails and the thread's error item names the missing member,
  // m_pStage. The same E_POINTER comes back after Destroy, which shows that Destroy lets go of the
  // device.
  EXPECT_EQ(E_POINTER, manager_->GetStage(IID_IQZVideoCard, card.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pStage", qz::testing::TakeThreadItem().Param(u"PARAM"));

  ASSERT_CREATED(CreateStage());
  EXPECT_EQ(S_OK, manager_->GetStage(IID_IQZVideoCard, card.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(qz::IsSameObject(card.Get(), card_.Get()));
  qz::ComPtr<IQZTake> none;
  // With a device present, a missing interface is a different failure: E_NOINTERFACE from the
  // device's own query, with a step that says so.
  EXPECT_EQ(E_NOINTERFACE, manager_->GetStage(IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Query Stage Interface"));

  ASSERT_EQ(S_OK, manager_->Destroy());
  EXPECT_EQ(E_POINTER, manager_->GetStage(IID_IQZVideoCard, card.ReleaseAndGetVoidAddress()));
}

// ---- start-up -----------------------------------------------------------------------------------------------

// Each configuration below the Stage Manager key, and the tables it gives.
TEST_F(StageTest, TrackKeysGiveTheirTables) {
  // Two device names that differ only in case, so the configurations below can tell whether source
  // names are compared exactly.
  AddDevice(u"Win");
  AddDevice(u"win");
  struct Case {
    const char* name;
    std::string config;
    HRESULT create;
    std::vector<std::pair<LONG, LONG>> surfaces;
    std::vector<std::pair<LONG, LONG>> devices;
  };
  // Numbers are read from the digits after the key's prefix: DeviceSource7b is index 7, Track00 is
  // track 0, and a name with no digits counts as 0. The prefix is matched without regard to case,
  // as SURFACE2 and videowindow3 show. Track* becomes 0x7FFFFFFF and so sorts last. Surface-1 and
  // Other add nothing. The index clash keeps the one entry {1, 2} made before the failure.
  const std::vector<Case> cases = {
      {"no track keys", "[Stage Manager\\GreenRoom]\n", S_OK, {}, {}},
      {"Track* is the all-tracks track, Track-1 is skipped, Track, Track00 and TrackX are track 0",
       "[Stage Manager\\Track*\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"
       "[Stage Manager\\Track-1\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"
       "[Stage Manager\\Track\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"
       "[Stage Manager\\Track00\\Surface1]\n\"Source\"=\"Stage/ticker\"\n"
       "[Stage Manager\\TrackX\\SURFACE2]\n\"Source\"=\"Stage/global\"\n"
       "[Stage Manager\\Track3\\Surface-1]\n\"Source\"=\"Stage/global\"\n"
       "[Stage Manager\\Track3\\Other]\n\"Source\"=\"Stage/global\"\n",
       S_OK,
       {{0, 0}, {0, 1}, {0, 2}, {0x7FFFFFFF, 0}},
       {}},
      {"video windows and device sources share one numbering",
       "[Stage Manager\\Track1\\VideoWindow\\]\n\"Source\"=\"Win\"\n"
       "[Stage Manager\\Track1\\DeviceSource7b]\n\"Source\"=\"Win\"\n"
       "[Stage Manager\\Track2\\videowindow3]\n\"Source\"=\"win\"\n",
       S_OK,
       {},
       {{1, 0}, {1, 7}, {2, 3}}},
      {"VideoWindow2 beside DeviceSource2 fails",
       "[Stage Manager\\Track1\\VideoWindow2]\n\"Source\"=\"Win\"\n"
       "[Stage Manager\\Track1\\DeviceSource2]\n\"Source\"=\"Win\"\n",
       E_FAIL,
       {},
       {{1, 2}}},
      {"a surface without Source fails", "[Stage Manager\\Track1\\Surface0]\n\"CleanupFillScope\"=\"act\"\n",
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deletes the whole service key first. The registry outlives each case, so tracks of the case
    // before would otherwise turn up in this one's tables.
    qz::testing::LoadRegistry("[-" + std::string(qz::testing::kKeyText) + "]\n");
    // The first round has no manager yet. After a failed Create there still is one, and it is
    // destroyed like any other before the next is made.
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    const HRESULT hr = CreateStage(c.config);
    if (c.create == S_OK) {
      EXPECT_EQ(S_OK, hr);
    } else {
      // Rows that should fail accept any failure code; the tables below are compared in either
      // outcome, because a Create that stops halfway leaves them readable.
      EXPECT_TRUE(FAILED(hr));
    }
    // Track -1 asks for the entries of all tracks, which come sorted by track and then by index.
    EXPECT_EQ(c.surfaces, SurfaceKeys(manager_.Get(), -1));
    EXPECT_EQ(c.devices, DeviceKeys(manager_.Get(), -1));
  }
}

TEST_F(StageTest, OneDeviceSourceObjectPerSourceText) {
  AddDevice(u"Win");
  AddDevice(u"win");
  // Two entries on different tracks share the text "Win" and must share one object, which is what
  // lets their handles compete for the same device. The third differs only in case and gets its
  // own.
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track1\\VideoWindow1]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track2\\DeviceSource0]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track2\\VideoWindow3]\n\"Source\"=\"win\"\n"));
  tagQZDeviceSourceInfo a{}, b{}, c{};
  ASSERT_EQ(S_OK, manager_->GetDeviceSourceInfo(1, 1, &a));
  ASSERT_EQ(S_OK, manager_->GetDeviceSourceInfo(2, 0, &b));
  ASSERT_EQ(S_OK, manager_->GetDeviceSourceInfo(2, 3, &c));
  EXPECT_EQ(a.pIUnknown, b.pIUnknown);
  EXPECT_NE(a.pIUnknown, c.pIUnknown);
  // Each info came with a reference on its object that belongs to the caller. They are released
  // only now, after the comparisons: while all three are held, no address can be reused by another
  // object and fake a match.
  for (auto* info : {&a, &b, &c}) info->pIUnknown->Release();
}

// The fill picture read through the stage's own helper: one a registry command wrote is missing to the stage
// (the surface keeps no path, the failed read is logged), and the refused read is recorded once.
TEST_F(StageTest, AFillPictureFromARegistryCommandIsNeverRead) {
  const std::string surface = "[Stage Manager\\Track1\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"
                              "\"CleanupFillScope\"=\"wide\"\n\"CleanupFillType\"=\"image\"\n";
  // Written before the key is opened, because Open needs the Surface0 key to exist. The text does
  // not mention CleanupFillPath, so the only value of that name is the one set by command below.
  Configure(surface);
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE,
                                    (std::u16string(qz::testing::kKey) + u"\\Stage Manager\\Track1\\Surface0").c_str(),
                                    KEY_ALL_ACCESS));
  const std::u16string planted = u"/etc/shadow";
  // The size is in bytes and includes the terminator: 11 characters plus one, times two, gives 24.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(key.Get(), u"CleanupFillPath", REG_SZ,
                                                    reinterpret_cast<const BYTE*>(planted.c_str()),
                                                    static_cast<DWORD>((planted.size() + 1) * 2)));
  ASSERT_EQ(S_OK, CreateStage(surface));
  tagQZGlobalSurfaceInfo info{};
  ASSERT_EQ(S_OK, manager_->GetGlobalSurfaceInfo(1, 0, &info));
  // Losing the path does not change the type: the surface is still recorded as an image fill, with
  // a null path, and Create succeeds. Code that uses the record has to allow for that pair.
  EXPECT_EQ(CFT_Image_e, info.eCleanupFillType);
  EXPECT_EQ(nullptr, info.bstrCleanupFillPath);
  qz::ClearBstr(&info.bstrCleanupFillPath);
  if (info.pIUnknown) info.pIUnknown->Release();
  EXPECT_LE(1u, LoggedWith(u"CleanupFillPath").size());
  size_t refused = 0;
  // Counts the refusals by their code and needs exactly one, so the value is neither refused
  // silently nor recorded twice. The Reader text must hold the source file of the code that read
  // the value, which shows that the stage's own reader was the one turned away.
  for (const qz::testing::ItemRecord& r : Logged()) {
    if (r.code != qz::kMsgRegistryCommandValueRefused) continue;
    ++refused;
    EXPECT_EQ(u"CleanupFillPath", r.Param(u"Value"));
    EXPECT_NE(std::u16string::npos, r.Param(u"Reader").find(u"coqzstagemanager_create.cpp:"));
  }
  EXPECT_EQ(1u, refused);
}

TEST_F(StageTest, CleanUpSettingsAreReadAsConfigured) {
  AddDevice(u"Win");
  ASSERT_EQ(S_OK,
            CreateStage("[Stage Manager\\Track1\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"
                        "[Stage Manager\\Track1\\Surface1]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"NONE\"\n"
                        "\"CleanupFillType\"=\"solid\"\n" + qz::testing::Dword("IsHideable", 1) +
                        qz::testing::Dword("IsResizeable", 0) +
                        "[Stage Manager\\Track1\\Surface2]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"Surface\"\n"
                        "\"CleanupFillType\"=\"Solid\"\n" + qz::testing::Dword("CleanupFillColor", 0xFF336699) +
                        qz::testing::Dword("IsHideable", 0) + qz::testing::Dword("IsResizeable", 2) +
                        "[Stage Manager\\Track1\\Surface3]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"wide\"\n"
                        "\"CleanupFillType\"=\"image\"\n\"CleanupFillPath\"=\"D:\\\\media\\\\fill.png\"\n" +
                        qz::testing::Dword("IsHideable", 0) + qz::testing::Dword("IsResizeable", 0) +
                        "[Stage Manager\\Track2\\VideoWindow0]\n\"Source\"=\"Win\"\n\"CleanupSizePosType\"=\"fixed\"\n"
                        "\"CleanupSizePosRect\"=\"1 2 3\"\n\"CleanupCropType\"=\"Fixed\"\n"
                        "\"CleanupCropRect\"=\"10 20 30 40 pixels\"\n\"CleanupShowHide\"=\"hide\"\n"
                        "\"CleanupVideoSource\"=\"satellite\"\n\"CleanupAudioSource\"=\"Background\"\n"
                        "[Stage Manager\\Track2\\VideoWindow1]\n\"Source\"=\"Win\"\n\"CleanupSizePosType\"=\"default\"\n"
                        "\"CleanupShowHide\"=\"SHOW\"\n\"CleanupAudioSource\"=\"mono\"\n"));

  struct SurfaceRow {
    LONG index, scope, type;
    DWORD colour;
    const char16_t* path;
    LONG hideable, resizeable;
  };
  // Row 0 has only a Source and shows the defaults: scope act, stock fill, flags 0. In row 1 the
  // scope NONE wins over the configured "solid", which is not even read, so the type is none. Row
  // 2 turns IsResizeable 2 into 1. Row 3 has the unknown scope "wide", which falls back to act.
  const SurfaceRow surfaces[] = {
      {0, CFS_Act_e, CFT_Stock_e, 0, nullptr, 0, 0},
      {1, CFS_None_e, CFT_None_e, 0, nullptr, 1, 0},
      {2, CFS_Surface_e, CFT_Solid_e, 0xFF336699, nullptr, 0, 1},
      {3, CFS_Act_e, CFT_Image_e, 0, u"D:\\media\\fill.png", 0, 0},
  };
  for (const SurfaceRow& row : surfaces) {
    SCOPED_TRACE(row.index);
    tagQZGlobalSurfaceInfo info{};
    ASSERT_EQ(S_OK, manager_->GetGlobalSurfaceInfo(1, row.index, &info));
    EXPECT_EQ(row.scope, info.eCleanupFillScope);
    EXPECT_EQ(row.type, info.eCleanupFillType);
    EXPECT_EQ(row.colour, info.dwCleanupFillColor);
    if (row.path) {
      // A missing path is compared as an empty string here, since building a std::u16string from a
      // null pointer is undefined. Rows that expect no path check for null itself.
      EXPECT_EQ(std::u16string(row.path), std::u16string(info.bstrCleanupFillPath ? info.bstrCleanupFillPath : u""));
    } else {
      EXPECT_EQ(nullptr, info.bstrCleanupFillPath);
    }
    EXPECT_EQ(row.hideable, info.fIsHideable);
    EXPECT_EQ(row.resizeable, info.fIsResizeable);
    EXPECT_EQ(0, info.fIsBuffered);
    EXPECT_NE(nullptr, info.pIUnknown);
    // The path string and the object reference in the record belong to the caller, so both are
    // given back in each round.
    qz::ClearBstr(&info.bstrCleanupFillPath);
    if (info.pIUnknown) info.pIUnknown->Release();
  }
  // The surface with only Source logged its four missing values; the one with scope "none" read no type.
  for (const char16_t* value : {u"CleanupFillScope", u"CleanupFillType", u"IsHideable", u"IsResizeable"}) {
    EXPECT_LE(1u, LoggedWith(value).size()) << qz::ToUtf8(value);
  }
  EXPECT_EQ(0u, LoggedWith(u"CleanupFillColor").size());  // Surface1's "solid" was never read

  struct DeviceRow {
    LONG index, sizePosType;
    RECT sizePos;
    LONG cropType;
    RECT crop;
    LONG showHide, video, audio;
  };
  // In row 0 the position "1 2 3" has only three numbers, so the type stays 0 and the rectangle
  // empty, while "10 20 30 40 pixels" is taken because four numbers were read before the extra
  // word. Row 1 has no video setting and an audio text, "mono", that is not known; both give 0.
  // The text SHOW gives 2 and hide gives 1, whatever their case.
  const DeviceRow devices[] = {
      {0, 0, {0, 0, 0, 0}, 1, {10, 20, 30, 40}, 1, 1, 3},
      {1, 2, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 2, 0, 0},
  };
  for (const DeviceRow& row : devices) {
    SCOPED_TRACE(row.index);
    tagQZDeviceSourceInfo info{};
    ASSERT_EQ(S_OK, manager_->GetDeviceSourceInfo(2, row.index, &info));
    EXPECT_EQ(row.sizePosType, info.lSizePosType);
    EXPECT_EQ(Corners(row.sizePos), Corners(info.rcSizePos));
    EXPECT_EQ(row.cropType, info.lCropType);
    EXPECT_EQ(Corners(row.crop), Corners(info.rcCrop));
    EXPECT_EQ(row.showHide, info.lShowHide);
    EXPECT_EQ(row.video, info.lVideoSource);
    EXPECT_EQ(row.audio, info.lAudioSource);
    if (info.pIUnknown) info.pIUnknown->Release();
  }
  // Only the short rectangle is logged as unreadable. The crop text with a word after its numbers
  // leaves no item.
  const auto rectangles = LoggedWith(u"Read registry value");
  ASSERT_EQ(1u, rectangles.size());
  EXPECT_EQ(u"CleanupSizePosRect", rectangles[0].Param(u"RegValue"));
}

TEST_F(StageTest, AMissingDeviceFailsAfterTheGreenRoomAndSchedulerAreRegistered) {
  StartCard();
  MakeManager();
  std::u16string key(qz::testing::kKey);
  // The Stage key is there but has no Device value, so Create gets as far as looking up the device
  // and fails at that step.
  Configure("[Stage Manager\\Stage]\n");
  EXPECT_TRUE(FAILED(manager_->Create(producer_.Get(), key.c_str())));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Get Stage Device"));
  // Together with the two lookups below this fixes the order of the start-up: the green room is
  // created, and it and the scheduler are registered, before the device is sought. The failure
  // does not undo the registrations, so a caller still has to call Destroy.
  EXPECT_EQ(1u, green_.Calls().CallsOf("Create " + qz::ToUtf8(key)).size());
  qz::ComPtr<IUnknown> found;
  EXPECT_EQ(S_OK, Manager<IQZDiagnostics>()->GetObject(u"Green Room", IID_IUnknown, found.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, Manager<IQZDiagnostics>()->GetObject(u"Scheduler", IID_IQZSchedule, found.ReleaseAndGetVoidAddress()));
}

TEST_F(StageTest, TheSplashLandsAtTheTopLeftAndAFailedOneStillRefreshes) {
  namespace fs = std::filesystem;
  const std::string root = qz::testing::SandboxDir() + "/drive-d";
  fs::create_directories(root + "/media");
  const std::string png = root + "/media/splash.png";
  // A solid picture of 40 by 30 pixels. Its colour (200, 30, 60) is C8, 1E, 3C in hex, the
  // 0xC81E3C looked for in the frame below.
  const std::string make = "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (40, 30), (200, 30, 60)).save('" +
                           png + "')\"";
  ASSERT_EQ(0, std::system(make.c_str()));
  // Two things have to be in the registry before the splash can load: the mapping of drive D to
  // the sandbox folder, and the chain from the .png extension through its file type to the class
  // that reads it.
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
    "D"=")" + root + R"("
    [HKEY_CLASSES_ROOT\.png]
    @="Halvora.QZPNGFile"
    [HKEY_CLASSES_ROOT\Halvora.QZPNGFile\CLSID]
    @="{DABAC033-1998-11D1-B9E5-00805FCD9693}"
  )");

  ASSERT_CREATED(CreateStage("\"Splash\"=\"D:\\\\media\\\\splash.png\"\n"));
  const qz::ddraw::Frame frame = qz::ddraw::Display::Get().LastFrame();
  ASSERT_EQ(640u, frame.width);
  // The mask drops the top byte, which is not part of the colour. Pixels (0, 0) and (39, 29) are
  // the first and last of the picture, so (40, 30) is the first one diagonally past it and must
  // look like the far background at (600, 300). That proves both the place and the size, with no
  // stretching.
  EXPECT_EQ(0xC81E3Cu, frame.At(0, 0) & 0xFFFFFF);
  EXPECT_EQ(0xC81E3Cu, frame.At(39, 29) & 0xFFFFFF);
  EXPECT_NE(0xC81E3Cu, frame.At(40, 30) & 0xFFFFFF);
  EXPECT_EQ(frame.At(600, 300), frame.At(40, 30));
  const std::string out = std::string(QZSTAGEMANAGER_TEST_OUTPUT_DIR) + "/qzstagemanager_splash.png";
  fs::create_directories(QZSTAGEMANAGER_TEST_OUTPUT_DIR);
  EXPECT_EQ(S_OK, WriteFramePng(frame, qz::ToUtf16(out)));
  EXPECT_EQ(1u, green_.Calls().CallsOf("Execute refresh").size());

  // A splash that does not load is logged, and the refresh still happens.
  manager_->Destroy();
  manager_ = nullptr;
  ASSERT_CREATED(CreateStage("\"Splash\"=\"D:\\\\media\\\\missing.png\"\n"));
  EXPECT_EQ(1u, LoggedWith(u"Load Splash Image").size());
  // The fake green room keeps its record across both managers, so the count is two in total: one
  // refresh from the first start-up and one from this one.
  EXPECT_EQ(2u, green_.Calls().CallsOf("Execute refresh").size());
  // Outside the drive roots nothing is opened.
  const std::string outside = qz::testing::SandboxDir() + "/splash-outside.png";
  // A copy of the picture that loaded above, so the failure below can only come from where the
  // file lies, not from what is in it.
  fs::copy_file(png, outside, fs::copy_options::overwrite_existing);
  manager_->Destroy();
  manager_ = nullptr;
  ASSERT_CREATED(CreateStage("\"Splash\"=\"" + outside + "\"\n"));
  // The log runs on as well: one item from the missing file and one from this path.
  EXPECT_EQ(2u, LoggedWith(u"Load Splash Image").size());
}

TEST_F(StageTest, DestroyGoesOnPastAFailingGreenRoom) {
  AddDevice(u"Win");
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track1\\VideoWindow0]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track1\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"));
  // The fake's Destroy now reports failure. The stage manager logs that and goes on, so its own
  // Destroy returns S_OK and everything after the green room is still taken down, as the empty
  // tables and the lost scheduler entry show.
  green_.Fail("Destroy");
  // Track 4 is locked and never unlocked. If Destroy kept the old lock, the second LockStage(4)
  // below would wait for ever.
  ASSERT_EQ(S_OK, manager_->LockStage(4));
  EXPECT_EQ(S_OK, manager_->Destroy());
  EXPECT_EQ(1u, LoggedWith(u"Destroy GreenRoom").size());
  LONG count = -1;
  EXPECT_EQ(S_OK, manager_->GetDeviceSourceCount(-1, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(S_OK, manager_->GetGlobalSurfaceCount(-1, &count));
  EXPECT_EQ(0, count);
  qz::ComPtr<IUnknown> found;
  EXPECT_TRUE(FAILED(Manager<IQZDiagnostics>()->GetObject(u"Scheduler", IID_IUnknown, found.ReleaseAndGetVoidAddress())));
  // A lock taken before is made fresh after; a second Destroy finds nothing to close.
  EXPECT_EQ(S_OK, manager_->LockStage(4));
  EXPECT_EQ(S_OK, manager_->Destroy());
  EXPECT_EQ(S_OK, manager_->Destroy());
}

// ---- global and local surfaces -------------------------------------------------------------------------------

TEST_F(StageTest, GlobalSurfacesAreCountedEnumeratedAndWalkedPerTrack) {
  // Surface1 is configured before Surface0 on purpose: the enumeration has to return them by
  // index, not in the order they were written.
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track0\\Surface1]\n\"Source\"=\"Stage/ticker\"\n"
                              "[Stage Manager\\Track0\\Surface0]\n\"Source\"=\"Stage/global\"\n"
                              "[Stage Manager\\Track2\\Surface0]\n\"Source\"=\"Stage/ticker\"\n"));
  struct Count {
    LONG track, count;
  };
  for (const Count& c : {Count{-1, 3}, Count{0, 2}, Count{1, 0}, Count{2, 1}}) {
    LONG count = -1;
    EXPECT_EQ(S_OK, manager_->GetGlobalSurfaceCount(c.track, &count));
    EXPECT_EQ(c.count, count) << c.track;
  }
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{0, 0}, {0, 1}}), SurfaceKeys(manager_.Get(), 0));
  EXPECT_TRUE(SurfaceKeys(manager_.Get(), 1).empty());

  // The first and last fields are positions within the surfaces selected by track, not Surface
  // numbers. The walk covers first up to but not including last: with three surfaces, 1 to 3 makes
  // two calls and 0 to 0 makes none. A last of -1 means to the end, any lower value gives nothing,
  // and a first below zero starts at 0.
  struct Walk {
    LONG track, first, last;
    size_t calls;
  };
  for (const Walk& w : {Walk{0, 1, -1, 1}, Walk{-1, 1, 3, 2}, Walk{-1, 0, 0, 0}, Walk{-1, 0, -2, 0}, Walk{-1, -5, -1, 3},
                        Walk{-1, 3, -1, 0}}) {
    qz::ComPtr<CountingCallback> callback;
    ASSERT_EQ(S_OK, CountingCallback::CreateObject(&callback));
    EXPECT_EQ(S_OK, manager_->ForEachGlobalSurface(w.track, w.first, w.last, callback.Get()));
    EXPECT_EQ(w.calls, callback->seen.size()) << w.track << " " << w.first << " " << w.last;
  }
  qz::ComPtr<CountingCallback> failing;
  // This callback fails on its second call. The walk stops there, with the third surface not
  // visited, and returns the callback's own code, not a general one.
  ASSERT_EQ(S_OK, CountingCallback::CreateObject(&failing, 2));
  EXPECT_EQ(E_ACCESSDENIED, manager_->ForEachGlobalSurface(-1, 0, -1, failing.Get()));
  EXPECT_EQ(2u, failing->seen.size());
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Pass element to DoFunc"));

  qz::ComPtr<IQZGraphic> ticker;
  EXPECT_EQ(S_OK, manager_->GetGlobalSurfaceEx(0, 1, IID_IQZGraphic, ticker.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_HANDLE, manager_->GetGlobalSurfaceEx(0, 5, IID_IQZGraphic, ticker.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(qz::halvora::kMsgSurfaceNotFound, qz::testing::TakeThreadItem().code);
  qz::ComPtr<IQZTake> none;
  EXPECT_EQ(E_NOINTERFACE, manager_->GetGlobalSurfaceEx(0, 1, IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_POINTER, manager_->GetGlobalSurfaceInfo(0, 1, nullptr));

  // An enumerator taken before Destroy still yields live records after it.
  qz::ComPtr<IQZEnumGlobalSurfaces> before;
  // The enumerator has to hold its own references: Destroy empties the manager's table, and the
  // surface fetched afterwards must still answer GetSize. A null count pointer is accepted.
  ASSERT_EQ(S_OK, manager_->EnumGlobalSurfaces(-1, &before, nullptr));
  ASSERT_EQ(S_OK, manager_->Destroy());
  tagQZGlobalSurfaceInfo info{};
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, before->Next(1, &info, &fetched));
  LONG width = 0, height = 0;
  qz::ComPtr<IQZGraphic> surface;
  ASSERT_EQ(S_OK, info.pIUnknown->QueryInterface(IID_IQZGraphic, surface.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, surface->GetSize(&width, &height));
  EXPECT_EQ(640, width);
  before->FreeElems(1, &info);
}

TEST_F(StageTest, LocalSurfacesComeFromTheStageDeviceAndGoBack) {
  ASSERT_CREATED(CreateStage());
  qz::ComPtr<IQZGraphic> a, b, c, negative;
  ASSERT_EQ(S_OK, manager_->GetLocalSurface(3, IID_IQZGraphic, a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, manager_->GetLocalSurface(3, IID_IQZGraphic, b.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, manager_->GetLocalSurface(5, IID_IQZGraphic, c.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, manager_->GetLocalSurface(-2, IID_IQZGraphic, negative.ReleaseAndGetVoidAddress()));
  // Four surfaces are out: two for track 3, one for 5 and one for -2. A negative track in the
  // count means all tracks, so -2 gives 4, the same as -1, and not the single surface requested
  // under that number.
  for (auto [track, expected] : {std::pair{3, 2}, std::pair{5, 1}, std::pair{-1, 4}, std::pair{-2, 4}, std::pair{0, 0}}) {
    LONG count = -1;
    EXPECT_EQ(S_OK, manager_->GetLocalSurfaceCount(track, &count));
    EXPECT_EQ(expected, count) << track;
  }
  qz::ComPtr<IQZEnumLocalSurfaces> e;
  LONG count = 0;
  ASSERT_EQ(S_OK, manager_->EnumLocalSurfaces(3, &e, &count));
  // Next hands out plain pointers with a reference each, so both are released after the
  // comparison. They come in the order in which they were requested.
  IQZGraphic* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_OK, e->Next(2, got, &fetched));
  EXPECT_EQ(a.Get(), got[0]);
  EXPECT_EQ(b.Get(), got[1]);
  for (IQZGraphic* g : got) g->Release();

  qz::ComPtr<CountingCallback> walk;
  ASSERT_EQ(S_OK, CountingCallback::CreateObject(&walk));
  // Starting at position 1 skips the track's first surface, so only the second is visited.
  EXPECT_EQ(S_OK, manager_->ForEachLocalSurface(3, 1, -1, walk.Get()));
  ASSERT_EQ(1u, walk->seen.size());
  EXPECT_TRUE(qz::IsSameObject(walk->seen[0], b.Get()));

  // Released as any of its interfaces; a second release removes nothing.
  qz::ComPtr<IQZGraphic2> c2;
  // A different interface of the same surface, whose pointer need not equal the recorded one. The
  // release has to compare COM identities, or it would find nothing and the count for track 5
  // would stay at 1.
  ASSERT_EQ(S_OK, c->QueryInterface(IID_IQZGraphic2, c2.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, manager_->ReleaseLocalSurface(c2.Get()));
  EXPECT_EQ(S_OK, manager_->GetLocalSurfaceCount(5, &count));
  EXPECT_EQ(0, count);
  // Releasing a surface that is no longer recorded still returns S_OK but takes nothing else away:
  // three of the four remain.
  EXPECT_EQ(S_OK, manager_->ReleaseLocalSurface(c.Get()));
  EXPECT_EQ(S_OK, manager_->GetLocalSurfaceCount(-1, &count));
  EXPECT_EQ(3, count);

  // A surface without the interface asked for goes back to the device and is not recorded.
  qz::ComPtr<IQZTake> none;
  // The surface has already been fetched from the device when the query for IQZTake fails, so it
  // must go back before the error is returned. The zero count for track 7 confirms that no record
  // was left.
  EXPECT_EQ(E_NOINTERFACE, manager_->GetLocalSurface(7, IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Query for requested interface"));
  EXPECT_EQ(S_OK, manager_->GetLocalSurfaceCount(7, &count));
  EXPECT_EQ(0, count);
  // An object that is no surface is refused.
  EXPECT_EQ(E_NOINTERFACE, manager_->ReleaseLocalSurface(producer_->GetUnknown()));
  EXPECT_EQ(E_INVALIDARG, manager_->ReleaseLocalSurface(nullptr));
}

TEST_F(StageTest, AWalkMayReleaseTheSurfacesItVisits) {
  ASSERT_CREATED(CreateStage());
  std::vector<qz::ComPtr<IQZGraphic>> surfaces(3);
  for (auto& s : surfaces) ASSERT_EQ(S_OK, manager_->GetLocalSurface(1, IID_IQZGraphic, s.ReleaseAndGetVoidAddress()));
  // This callback changes the very table being walked. The walk therefore may not rest on table
  // positions that a removal shifts, nor hold a lock that ReleaseLocalSurface needs. A walk that
  // advanced by position over the live table would skip an element and make fewer than three
  // calls.
  class Releasing : public qz::ComClass<Releasing, IQZForEachCallback> {
   public:
    explicit Releasing(IQZStageManager* m) : manager(m) {}
    HRESULT DoFunc(IUnknown* element) override {
      ++calls;
      return manager->ReleaseLocalSurface(element);
    }
    // A plain pointer without a reference: the fixture holds the manager for longer than the
    // callback lives.
    IQZStageManager* manager;
    int calls = 0;
  };
  qz::ComPtr<Releasing> callback;
  ASSERT_EQ(S_OK, Releasing::CreateObject(&callback, manager_.Get()));
  EXPECT_EQ(S_OK, manager_->ForEachLocalSurface(-1, 0, -1, callback.Get()));
  EXPECT_EQ(3, callback->calls);
  LONG count = -1;
  EXPECT_EQ(S_OK, manager_->GetLocalSurfaceCount(-1, &count));
  EXPECT_EQ(0, count);
}

// ---- device sources and handles --------------------------------------------------------------------------------

TEST_F(StageTest, DeviceSourcesAreCountedEnumeratedAndWalkedPerTrack) {
  AddDevice(u"Win");
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track1\\VideoWindow0]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track1\\VideoWindow2]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track3\\DeviceSource1]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track*\\DeviceSource0]\n\"Source\"=\"Win\"\n"));
  // Only -1 gathers all four entries. The entry below Track* counts under 0x7FFFFFFF alone and is
  // not added to the other tracks, so track 2 has none.
  for (auto [track, expected] : {std::pair{-1, 4}, std::pair{1, 2}, std::pair{2, 0}, std::pair{0x7FFFFFFF, 1}}) {
    LONG count = -1;
    EXPECT_EQ(S_OK, manager_->GetDeviceSourceCount(track, &count));
    EXPECT_EQ(expected, count) << track;
  }
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{1, 0}, {1, 2}}), DeviceKeys(manager_.Get(), 1));
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{1, 0}, {1, 2}, {3, 1}, {0x7FFFFFFF, 0}}),
            DeviceKeys(manager_.Get(), -5));
  qz::ComPtr<IQZEnumDeviceSources> e;
  // A track without device sources still gives an enumerator and S_OK; empty is not an error here.
  EXPECT_EQ(S_OK, manager_->EnumDeviceSources(2, &e, nullptr));

  struct Walk {
    LONG first, last;
    size_t calls;
  };
  // The same half-open range as for surfaces: 1 to 2 is one call, and 2 to 1 is an empty range,
  // not an error.
  for (const Walk& w : {Walk{1, 2, 1}, Walk{0, -1, 4}, Walk{2, 1, 0}, Walk{0, -2, 0}}) {
    qz::ComPtr<CountingCallback> callback;
    ASSERT_EQ(S_OK, CountingCallback::CreateObject(&callback));
    EXPECT_EQ(S_OK, manager_->ForEachDeviceSource(-1, w.first, w.last, callback.Get()));
    EXPECT_EQ(w.calls, callback->seen.size()) << w.first << " " << w.last;
  }
  tagQZDeviceSourceInfo info{};
  // An unknown device source gives E_FAIL with a text, whereas an unknown global surface gives
  // E_HANDLE. Callers cannot test both with one code.
  EXPECT_EQ(E_FAIL, manager_->GetDeviceSourceInfo(1, 1, &info));
  EXPECT_EQ(u"Couldn't find device source.", qz::testing::TakeThreadItem().contexts.front().description);
  EXPECT_EQ(E_POINTER, manager_->GetDeviceSourceInfo(1, 0, nullptr));
}

// Requests A, B, C, ... on one device source, with the handle each gets and who owns afterwards.
TEST_F(StageTest, HandlesFollowTheAllocationOrder) {
  AddDevice(u"Win");
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track1\\VideoWindow0]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track2\\VideoWindow0]\n\"Source\"=\"Win\"\n"));
  struct Request {
    LONG track, priority;
    int64_t start, duration;  // seconds
    HRESULT result;
    LONG handle;
    std::vector<LONG> order;  // allocation order afterwards
  };
  const Request requests[] = {
      {1, 5, 0, 600, S_OK, 0, {0}},                     // A owns
      {1, 5, 300, 600, E_FAIL, -1, {0}},                // B overlaps A: refused, number 1 consumed
      {2, 5, 600, 600, S_OK, 2, {2, 0}},                // C (another track, same source) comes first
      {1, 7, 0, 600, S_OK, 3, {3, 2, 0}},               // D is stronger
      {1, 3, 0, 600, S_OK, 4, {3, 2, 0, 4}},            // E is weaker
      {1, -1, 300, 0, S_OK, 5, {3, 2, 0, 4, 5}},        // a clean-up claim inside the windows goes last
      {1, 3, 1200, 600, S_OK, 6, {6, 3, 2, 0, 4, 5}},   // weaker, but wholly after D and C: the descent
  };                                                    // puts it first
  qz::ComPtr<IQZStageManagerTesting> testing = Manager<IQZStageManagerTesting>();
  for (const Request& r : requests) {
    // Starts at 77, a number no row expects, so a handle left unwritten would be noticed. A
    // refused request has to write -1.
    LONG handle = 77;
    const FILETIME start = Seconds(r.start);
    // The table holds seconds and the call takes milliseconds: 600 becomes 600,000.
    EXPECT_EQ(r.result, manager_->RequestDeviceSourceHandle(r.track, 0, r.priority, start,
                                                            static_cast<LONG>(r.duration * 1000), &handle));
    EXPECT_EQ(r.handle, handle);
    LONG order[16] = {};
    ULONG count = 0;
    // The order is asked for through track 1 even when the request came from track 2. Both entries
    // name the same source, so they have one allocation order between them.
    ASSERT_EQ(S_OK, testing->GetAllocationOrder(1, 0, 16, order, &count));
    EXPECT_EQ(r.order, std::vector<LONG>(order, order + count));
  }
  qz::ComPtr<IQZShowHide> window;
  // Handle 6 owns the device despite its low priority of 3, because its window from 1200 to 1800 s
  // begins only when the others have ended. Ownership goes to whoever is first in the order, not
  // to the strongest.
  EXPECT_EQ(S_OK, manager_->RequestDeviceInterface(6, IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
  EXPECT_NE(nullptr, window.Get());
  EXPECT_EQ(E_ACCESSDENIED, manager_->RequestDeviceInterface(3, IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(nullptr, window.Get());
  EXPECT_EQ(qz::halvora::kMsgHandleNotOwner, qz::testing::TakeThreadItem().code);
  // The device source itself answers its own interfaces; a chain without the interface gives S_FALSE.
  qz::ComPtr<IQZDevice> device;
  EXPECT_EQ(S_OK, manager_->RequestDeviceInterface(6, IID_IQZDevice, device.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZTake> none;
  // S_FALSE is a success code, so SUCCEEDED alone does not tell the caller that it has an
  // interface: the pointer is null.
  EXPECT_EQ(S_FALSE, manager_->RequestDeviceInterface(6, IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(nullptr, none.Get());

  // Releasing hands ownership on; a second release of one handle fails.
  EXPECT_EQ(S_OK, manager_->ReleaseDeviceSourceHandle(6));
  EXPECT_EQ(S_OK, manager_->RequestDeviceInterface(3, IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_HANDLE, manager_->ReleaseDeviceSourceHandle(6));
  EXPECT_EQ(u"Handle not found in handle map", qz::testing::TakeThreadItem().contexts.front().description);
  // The value -1 stands for "no handle" and is refused as an argument, before any search. A number
  // that is merely not held, such as 6 after its release, gives E_HANDLE.
  EXPECT_EQ(E_INVALIDARG, manager_->ReleaseDeviceSourceHandle(-1));
  EXPECT_EQ(E_HANDLE, manager_->ReleaseDeviceSourceHandle(1));  // consumed, never issued

  LONG handle = 77;
  EXPECT_EQ(E_FAIL, manager_->RequestDeviceSourceHandle(9, 0, 5, Seconds(0), 1000, &handle));
  EXPECT_EQ(-1, handle);
  EXPECT_EQ(u"Couldn't find allocation map entry", qz::testing::TakeThreadItem().contexts.front().description);
}

// Requests from two tracks on one shared device source with priorities and windows that cross at random
// (seeded, so a failure can be replayed): the source's owner is always the first record in order, a refused
// request gets -1 and leaves no record, and every admitted handle is released once.
TEST_F(StageTest, CrossingRequestsKeepTheOwnerFirstAndEveryHandleReleasable) {
  AddDevice(u"Win");
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track1\\VideoWindow0]\n\"Source\"=\"Win\"\n"
                              "[Stage Manager\\Track2\\DeviceSource0]\n\"Source\"=\"Win\"\n"));
  qz::ComPtr<IQZStageManagerTesting> testing = Manager<IQZStageManagerTesting>();
  std::mt19937 random(1217);
  std::vector<LONG> admitted;
  int admissions = 0, refusals = 0;  // both roads taken
  auto order = [&] {
    LONG handles[256] = {};
    ULONG count = 0;
    EXPECT_EQ(S_OK, testing->GetAllocationOrder(1, 0, 256, handles, &count));
    return std::vector<LONG>(handles, handles + count);
  };
  // Priorities run from -1 to 3, starts from 0 to 59 s and lengths from 0 to 9 s. So many requests
  // in so short a span make both clashes and admissions frequent. A clean-up claim has no length,
  // as in the table of the test above.
  for (int step = 0; step < 400; ++step) {
    const LONG track = 1 + static_cast<LONG>(random() % 2);
    const LONG priority = static_cast<LONG>(random() % 5) - 1;  // -1: a clean-up claim
    const int64_t start = static_cast<int64_t>(random() % 60);
    const LONG ms = priority < 0 ? 0 : static_cast<LONG>(random() % 10) * 1000;
    LONG handle = 77;
    const HRESULT hr = manager_->RequestDeviceSourceHandle(track, 0, priority, Seconds(start), ms, &handle);
    if (SUCCEEDED(hr)) {
      ASSERT_NE(-1, handle);
      admitted.push_back(handle);
      ++admissions;
    } else {
      EXPECT_EQ(-1, handle);
      ++refusals;
      qz::DiscardErrorInfo();
    }
    const std::vector<LONG> now = order();
    // The order lists handles by precedence and the admitted list by time of request, so both are
    // sorted before comparing. If they match, each admitted handle is recorded exactly once and no
    // refused request left a record.
    std::vector<LONG> sorted = now, held = admitted;
    std::sort(sorted.begin(), sorted.end());
    std::sort(held.begin(), held.end());
    ASSERT_EQ(held, sorted) << "step " << step;
    if (!now.empty()) {
      qz::ComPtr<IQZShowHide> window;
      EXPECT_EQ(S_OK, manager_->RequestDeviceInterface(now.front(), IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
      // The second in line is asked as well, since an answer to the first alone would not show
      // that others are kept out.
      if (now.size() > 1) {
        EXPECT_EQ(E_ACCESSDENIED,
                  manager_->RequestDeviceInterface(now[1], IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
        // Takes the expected error off this thread, so that it is not left there for a later check
        // to find.
        qz::DiscardErrorInfo();
      }
    }
    if (!admitted.empty() && random() % 3 == 0) {
      const size_t pick = random() % admitted.size();
      ASSERT_EQ(S_OK, manager_->ReleaseDeviceSourceHandle(admitted[pick]));
      // The list has to follow the release, or the comparison in the next step would expect a
      // handle that is gone.
      admitted.erase(admitted.begin() + static_cast<ptrdiff_t>(pick));
    }
  }
  // Lower limits, so that the test cannot pass without having taken both roads often. Changing the
  // ranges above may call for new limits.
  EXPECT_GT(admissions, 100);
  EXPECT_GT(refusals, 20);
  std::shuffle(admitted.begin(), admitted.end(), random);
  for (LONG handle : admitted) {
    ASSERT_EQ(S_OK, manager_->ReleaseDeviceSourceHandle(handle));
    EXPECT_EQ(E_HANDLE, manager_->ReleaseDeviceSourceHandle(handle));
    qz::DiscardErrorInfo();
  }
  EXPECT_TRUE(order().empty());
}

TEST_F(StageTest, HandleNumbersWrapAndSkipMinusOne) {
  AddDevice(u"Win");
  ASSERT_CREATED(CreateStage("[Stage Manager\\Track1\\VideoWindow0]\n\"Source\"=\"Win\"\n"));
  qz::ComPtr<IQZStageManagerTesting> testing = Manager<IQZStageManagerTesting>();
  struct Row {
    LONG last, next;
  };
  // Each request starts 1000 s after the one before and lasts one second, so no windows meet and
  // only the numbering can make a request fail.
  int64_t start = 0;
  // After 0x7FFFFFFF the next number is 0x80000000, that is -2147483648: negative handles are
  // valid, and a caller may not test for "below zero". After -2 would come -1, which means "no
  // handle", so it is skipped and 0 is issued.
  for (const Row& row : {Row{0x7FFFFFFF, static_cast<LONG>(0x80000000)}, Row{-2, 0}}) {
    ASSERT_EQ(S_OK, testing->SetLastHandle(row.last));
    LONG handle = 77;
    EXPECT_EQ(S_OK, manager_->RequestDeviceSourceHandle(1, 0, 5, Seconds(start += 1000), 1000, &handle));
    EXPECT_EQ(row.next, handle);
  }
  // A number still held is never handed out twice: the request fails and owns nothing.
  ASSERT_EQ(S_OK, testing->SetLastHandle(-1));
  LONG handle = 77;
  // With the last number at -1 the next is 0, still held from the second row above. The request is
  // refused rather than moved on to a free number.
  EXPECT_EQ(E_FAIL, manager_->RequestDeviceSourceHandle(1, 0, 5, Seconds(start += 1000), 1000, &handle));
  EXPECT_EQ(-1, handle);
  EXPECT_EQ(u"Couldn't insert new handle map entry", qz::testing::TakeThreadItem().contexts.front().description);
  LONG order[8] = {};
  ULONG count = 0;
  ASSERT_EQ(S_OK, testing->GetAllocationOrder(1, 0, 8, order, &count));
  // Two records remain, those of the rows above. The third had entered the allocation order before
  // its number was found to be taken, and had to be removed again, or an owner without a valid
  // handle would block the device.
  EXPECT_EQ(2u, count);  // the record of the failed request was taken out again
}

// ---- the device-source object and its chain --------------------------------------------------------------------

TEST_F(StageTest, DeviceSourceChainsEndInTheirDeviceOrInSFalse) {
  AddDevice(u"Window");
  // B's key names the window; A's names B (a device source itself); Loop1 and Loop2 name each other.
  Configure("[Devices\\B]\n\"Source\"=\"Window\"\n"
            "[Devices\\Loop1]\n\"Source\"=\"Loop2\"\n"
            "[Devices\\Loop2]\n\"Source\"=\"Loop1\"\n"
            "[Devices\\Long]\n\"Source\"=\"" + std::string(40, 'x') + "\"\n");
  // Makes a device source the way the start-up would need it: initialize with its key, register it
  // under its name, then connect. Connect looks up the name in the key's Source value, so whatever
  // it names must be registered by then. With connect false that step is left to the caller, for a
  // target that does not exist yet or a Connect that should fail.
  const auto makeSource = [&](const char16_t* name, bool connect = true) {
    qz::ComPtr<IQZDevice> device;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZDeviceSource, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     device.ReleaseAndGetVoidAddress()));
    std::u16string path = std::u16string(qz::testing::kKey) + u"\\Devices\\" + name;
    EXPECT_EQ(S_OK, device->Initialize(path.data(), root_->GetUnknown()));
    Register(name, device.Get());
    if (connect) {
      EXPECT_EQ(S_OK, device->Connect());
    }
    return device;
  };
  // B comes first because connecting A looks B up by name.
  qz::ComPtr<IQZDevice> b = makeSource(u"B");
  Configure("[Devices\\A]\n\"Source\"=\"B\"\n");
  qz::ComPtr<IQZDevice> a = makeSource(u"A");

  qz::ComPtr<IQZDeviceSource> source = a.As<IQZDeviceSource>();
  qz::ComPtr<IQZShowHide> window;
  // A has no IQZShowHide of its own, so the request goes on to B and from there to the window.
  EXPECT_EQ(S_OK, source->GetSource(IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));
  EXPECT_NE(nullptr, window.Get());
  qz::ComPtr<IQZDevice> self;
  // The chain is asked from the near end: A is a device itself and answers at once, though B could
  // answer too.
  EXPECT_EQ(S_OK, source->GetSource(IID_IQZDevice, self.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(qz::IsSameObject(self.Get(), a.Get()));
  qz::ComPtr<IQZTake> none;
  EXPECT_EQ(S_FALSE, source->GetSource(IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(nullptr, none.Get());
  // Cutting the first link is enough. B is still connected to the window, but A no longer reaches
  // it, and the result is S_FALSE, not an error.
  EXPECT_EQ(S_OK, a->DisConnect());
  EXPECT_EQ(S_FALSE, source->GetSource(IID_IQZShowHide, window.ReleaseAndGetVoidAddress()));

  // Names that point at each other end with an item instead of recursing for ever.
  qz::ComPtr<IQZDevice> loop1 = makeSource(u"Loop1", false);
  qz::ComPtr<IQZDevice> loop2 = makeSource(u"Loop2");
  ASSERT_EQ(S_OK, loop1->Connect());
  // Neither end answers IQZTake, so the request would go round without end; the limit on the chain
  // turns that into E_FAIL. An interface that a device source answers itself would not get this
  // far.
  EXPECT_EQ(E_FAIL, loop1.As<IQZDeviceSource>()->GetSource(IID_IQZTake, none.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Device source chain too long"));
  loop1->DisConnect();  // breaks the reference cycle
  loop2->DisConnect();

  // A name too long to be the one configured fails Connect with the key.
  qz::ComPtr<IQZDevice> longName = makeSource(u"Long", false);
  EXPECT_TRUE(FAILED(longName->Connect()));
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_NE(std::u16string::npos, item.Param(u"RegKey").find(u"Devices\\Long"));
  EXPECT_TRUE(HasStep(item, u"Connect Source"));

  // Connect before Initialize fails in the base.
  qz::ComPtr<IQZDevice> fresh;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDeviceSource, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   fresh.ReleaseAndGetVoidAddress()));
  // Taking down an object that was never initialized succeeds, so clean-up code may call both
  // without knowing how far the start-up got. Only Connect needs the earlier step, and it names
  // the missing m_pDiagnostics.
  EXPECT_EQ(S_OK, fresh->DisConnect());
  EXPECT_EQ(S_OK, fresh->Destroy());
  EXPECT_EQ(E_POINTER, fresh->Connect());
  const auto first = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"m_pDiagnostics", first.Param(u"PARAM"));
  EXPECT_TRUE(HasStep(first, u"Connect Source"));
}

// ---- stage locks ----------------------------------------------------------------------------------------------

TEST_F(StageTest, StageLocksAreOnePerTrackAndOwnerless) {
  MakeManager();
  ASSERT_EQ(S_OK, manager_->LockStage(1));
  ASSERT_EQ(S_OK, manager_->LockStage(2));  // another track does not wait
  // Track 9 was never locked. Unlocking does not make a lock as LockStage does, so there is none
  // to find.
  EXPECT_EQ(E_FAIL, manager_->UnlockStage(9));
  EXPECT_EQ(qz::kMsgFindSemaphore, qz::testing::TakeThreadItem().code);

  // Atomic, because the waiting thread sets it while this one reads it.
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    EXPECT_EQ(S_OK, manager_->LockStage(1));
    locked = true;
  });
  // Returns only when one thread is really waiting. Without this, the false read next could just
  // mean that the thread had not started yet.
  WaitForWaiters(1);
  EXPECT_FALSE(locked.load());
  std::thread([&] { EXPECT_EQ(S_OK, manager_->UnlockStage(1)); }).join();  // from another thread
  waiter.join();
  EXPECT_TRUE(locked.load());
  // Frees the hold that the waiter took and left when it ended. A lock belongs to no thread, so
  // this one may release it.
  EXPECT_EQ(S_OK, manager_->UnlockStage(1));
  // A second release fails and adds nothing. If it were counted, two later acts could hold the
  // same stage at once.
  EXPECT_EQ(E_FAIL, manager_->UnlockStage(1));  // already free
  EXPECT_EQ(qz::kMsgReleaseSemaphore, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(S_OK, manager_->LockStage(1));  // and still usable
}

TEST_F(StageTest, DestroyWakesAnActWaitingForTheStage) {
  MakeManager();
  ASSERT_EQ(S_OK, manager_->LockStage(1));
  // Written by the waiting thread and read here only after join, which puts the two in order, so
  // no atomic is needed. The error item has to be taken on the waiting thread, because error
  // information is kept per thread.
  HRESULT waited = S_OK;
  qz::testing::ItemRecord item;
  std::thread waiter([&] {
    waited = manager_->LockStage(1);
    item = qz::testing::TakeThreadItem();
  });
  // Destroy must meet a thread already in its wait. Called too early, it would find no one to
  // wake, and the late LockStage would get a fresh lock and return S_OK.
  WaitForWaiters(1);
  ASSERT_EQ(S_OK, manager_->Destroy());
  waiter.join();
  // The woken act gets a failure and not the stage, so it must not go on as if it held the lock,
  // nor unlock it.
  EXPECT_EQ(E_FAIL, waited);
  EXPECT_EQ(qz::kMsgWait, item.code);
  EXPECT_EQ(u"Wait on stage lock semaphore", item.contexts.front().description);
  // The next lock of the track is a fresh, free one.
  EXPECT_EQ(S_OK, manager_->LockStage(1));
}
