// The autonomous grid actor on a stage of the shared doubles (stage surface, stage manager with its scheduler,
// take, an act or the grid act) around its real off-screen buffer, on the virtual clock: a cell holding a clock
// shows each second's text as the buffer's notifications drive it and its frame reads back through tesseract,
// a cell without one draws its text actor; the registration with the grid director (buffer, flags, rectangle
// at the starting position), Destroy racing deliveries, and the status rules.
#include "../../basic/tests/basictesting.h"
#include "../../compoundtext/tests/ctworld.h"
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "com/bstr.h"
#include "framework/qzdatetime.h"
#include "framework/qzmessagecodes.h"
#include "testing/fakelogger.h"
#include "com/guid.h"
#include "testing/itemreader.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/testgridact.h"
#include "testing/teststagemanager.h"
#include "testing/teststagesurface.h"
#include "testing/testtake.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using basictest::SiteScene;
using qz::testing::TestAct;
using qz::testing::TestGridAct;
using qz::testing::TestStageManager;
using qz::testing::TestStageSurface;
using qz::testing::TestTake;

constexpr LONG kTrack = 1;
constexpr RECT kBox{40, 30, 240, 80};  // 200 x 50, parent (scene) relative; the scene covers the stage
constexpr RECT kStage{0, 0, 720, 480};

FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return CQZDateTime(st).GetValue();
}

// An empty recordset: the cells here read nothing from it.
class NoRows : public qz::ComClass<NoRows, IQZTelePrompter> {
 public:
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetValue(LPCWSTR, LONG, VARIANT*) override { return QZ_E_TELEPROMPTER_ROW_NOT_FOUND; }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
};

class AutonomousGridActorTest : public ::testing::Test {
 protected:
  AutonomousGridActorTest() : use_clock_(clock_) {}

  void SetUp() override {
    basictest::StartFontEngine();
    if (const char* tz = getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    for (auto& a : actors_) a->Destroy();
    actors_.clear();
    if (saved_tz_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_tz_.c_str(), 1);
    tzset();
  }

  // A 720 x 480 stage; the act is the grid act when grid is set.
  void MakeStage(bool grid) {
    ASSERT_EQ(S_OK, TestStageSurface::CreateObject(&surface_, 0));
    ASSERT_EQ(S_OK, surface_->Create(720, 480, nullptr));
    ASSERT_EQ(S_OK, TestStageManager::CreateObject(&manager_, 3));
    manager_->SetGlobalSurface(kTrack, surface_);
    ASSERT_EQ(S_OK, TestTake::CreateObject(&take_, kTrack, 1));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    producer_->SetPropertyManager(properties_.Get());
    IQZAct* act = nullptr;
    if (grid) {
      ASSERT_EQ(S_OK, TestGridAct::CreateObject(&grid_act_, take_.Get(), manager_.Get()));
      grid_act_->SetProducer(producer_->GetUnknown());
      grid_act_->SetRect(kStage);
      act = grid_act_.Get();
    } else {
      ASSERT_EQ(S_OK, TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
      act_->SetProducer(producer_->GetUnknown());
      act_->SetRect(kStage);
      act = act_.Get();
    }
    ASSERT_EQ(S_OK, SiteScene::CreateObject(&scene_, act, kStage));
  }

  // A created cell with the costume over white DejaVu Sans 24.
  qz::ComPtr<IQZActor> NewCell(std::map<std::u16string, std::u16string> costume) {
    std::map<std::u16string, std::u16string> c = {
        {u"font-family", u"DejaVu Sans"}, {u"font-size", u"24"}, {u"color", u"255 255 255"}};
    for (auto& [k, v] : costume) c[k] = v;
    qz::ComPtr<qz::testing::TestCostume> dress;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&dress, std::move(c)));
    costumes_->Add(++node_, dress->GetUnknown());
    qz::ComPtr<IQZActor> a;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZAutonomousGridActor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                     a.ReleaseAndGetVoidAddress()));
    RECT rc = kBox;
    EXPECT_EQ(S_OK, a->Create(scene_.Get(), nullptr, node_, CS_ParentRelative_e, &rc, 0, nullptr));
    actors_.push_back(a);
    return a;
  }

  // InitContent, then Build with a null graphic (the buffer's own surface stands in).
  HRESULT BuildCell(IQZActor* cell, FILETIME at) {
    qz::ComPtr<NoRows> none;
    EXPECT_EQ(S_OK, NoRows::CreateObject(&none));
    HRESULT hr = cell->InitContent(none.Get(), 0, 0, at);
    if (FAILED(hr)) return hr;
    return cell->Build(nullptr, at);
  }

  static std::u16string TextOf(IQZActor* cell) {
    qz::ComPtr<IQZAText> text;
    EXPECT_EQ(S_OK, cell->QueryInterface(IID_IQZAText, text.ReleaseAndGetVoidAddress()));
    tagQZATextStruct s{};
    s.dwValidFields = 1;
    EXPECT_EQ(S_OK, text->GetAttributes(&s));
    std::u16string out = s.bstrContent ? std::u16string(s.bstrContent) : std::u16string();
    SysFreeString(s.bstrContent);
    return out;
  }

  qz::testing::TestScheduler& Scheduler() { return manager_->Scheduler(); }

  // Waits in real time, at most 10 s, until the scheduler holds count events: the buffer's thread has drawn and
  // invalidated the next image.
  bool WaitForScheduled(size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Scheduler().Scheduled().size() < count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  void Step(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    EXPECT_EQ(1, Scheduler().DeliverDue());
    ASSERT_TRUE(WaitForScheduled(++images_)) << "no next image after " << ms << " ms";
  }

  // What tesseract reads in the box of the stage: white text kept black on white, enlarged three times.
  std::string ReadBox(const std::string& name) {
    basictest::Pixels px;
    px.width = kBox.right - kBox.left;
    px.height = kBox.bottom - kBox.top;
    for (LONG y = kBox.top; y < kBox.bottom; ++y)
      for (LONG x = kBox.left; x < kBox.right; ++x) px.bits.push_back(surface_->Pixel(x, y));
    const std::string out = std::string(QZACTORS_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(basictest::SavePng(px, out));
    const std::string big = qz::testing::SandboxDir() + "/" + name + "3x.png";
    const std::string txt = qz::testing::SandboxDir() + "/" + name + "3x";
    const std::string enlarge = "from PIL import Image; im = Image.open('" + out + "').convert('RGBA'); "
                                "bg = Image.new('RGBA', im.size, (0, 0, 0, 255)); bg.alpha_composite(im); "
                                "im = bg.convert('L').point(lambda v: 0 if v > 128 else 255); "
                                "im.resize((im.width * 3, im.height * 3), Image.LANCZOS).save('" + big + "')";
    EXPECT_TRUE(basictest::RunPython({"-c", enlarge}));
    EXPECT_EQ(0, std::system(("tesseract " + big + " " + txt + " --psm 7 >/dev/null 2>&1").c_str()));
    std::ifstream in(txt + ".txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::vector<qztest::ItemRecord> Logged() {
    std::vector<qztest::ItemRecord> out;
    for (const auto& item : logger_.Items()) out.push_back(qztest::ReadItem(item.As<IQZErrorInfo>()));
    return out;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
  qztest::ScopedFakeLogger logger_;
  std::string saved_tz_;
  qz::ComPtr<TestStageSurface> surface_;
  qz::ComPtr<TestStageManager> manager_;
  qz::ComPtr<TestTake> take_;
  qz::ComPtr<TestAct> act_;
  qz::ComPtr<TestGridAct> grid_act_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<SiteScene> scene_;
  std::vector<qz::ComPtr<IQZActor>> actors_;
  LONG node_ = 100;
  size_t images_ = 0;
};

// A cell holding a clock shows each second's text as the notifications ask for it, and a person reads it off
// the stage; the clock's costume words are the clock actor's.
TEST_F(AutonomousGridActorTest, ACellWithAClockShowsEachSecond) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 23, 59, 58, 500);
  clock_.SetWallTime(now);
  auto cell = NewCell({{u"AGA-contains-clock", u"yes"}, {u"clock-format", u"%I:%M:%S %p"},
                       {u"text-content", u"ignored while a clock is shown"}});
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now)) << qz::ToUtf8(qztest::TakeThreadItem().contexts.front().description);
  ASSERT_EQ(S_OK, cell->Refresh(nullptr, Utc(2026, 6, 30, 23, 59, 59)));
  images_ = 1;
  ASSERT_TRUE(WaitForScheduled(images_));
  EXPECT_EQ(u"11:59:59 PM", TextOf(cell.Get()));
  Step(500);
  // The stage shows the second just reached; the next one is drawn and waits for its time.
  const std::string read = ReadBox("qzactors_grid_cell_clock");
  EXPECT_NE(std::string::npos, read.find("11:59:59")) << read;
  EXPECT_EQ(u"12:00:00 AM", TextOf(cell.Get()));
  Step(1000);
  EXPECT_EQ(u"12:00:01 AM", TextOf(cell.Get()));
}

// A countdown cell takes its target from a row of the site database (base row plus the field's offset) and
// crosses it second by second; a row outside the table fails InitContent with the recordset's own error.
TEST_F(AutonomousGridActorTest, ACountdownCellReadsItsTargetFromTheSiteDatabase) {
  cttest::LoadLibraries();
  namespace fs = std::filesystem;
  const fs::path sql = fs::path(qz::testing::SandboxDir()) / "countdown-sql";
  fs::create_directories(sql / "schema");
  std::ofstream(sql / "schema/0001_listing.sql")
      << "CREATE TABLE listing (id INTEGER PRIMARY KEY, title VARCHAR(80), starts DATETIME);\n"
         "INSERT INTO listing VALUES (0, 'Morning', '2026-06-30 09:00:00');\n"
         "INSERT INTO listing VALUES (1, 'Noon', '2026-06-30 11:30:00');\n"
         "INSERT INTO listing VALUES (2, 'Matinee', '2026-06-30 12:00:00');\n";
  const std::string file = qz::testing::SandboxDir() + "/countdown.db";
  fs::remove(file);
  qz::ado::CreateOrUpgradeSiteDatabase(file, sql.string());
  qz::ComPtr<_Connection> connection;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, connection->Open(qz::Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file)), nullptr, nullptr, -1));
  qz::ComPtr<IQZTelePrompter> rows;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &rows, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, rows->LoadDBWithConn(connection.Get(), u"SELECT * FROM listing ORDER BY id"));

  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 11, 59, 58, 500);
  clock_.SetWallTime(now);
  const std::map<std::u16string, std::u16string> costume = {{u"AGA-contains-clock", u"1"},
                                                            {u"clock-type", u"countdown"},
                                                            {u"clock-format", u"%H:%M:%S"},
                                                            {u"count-to-time", u"%starts[1]%"}};
  auto cell = NewCell(costume);
  ASSERT_EQ(S_OK, cell->InitContent(rows.Get(), 1, 3, now)) << qz::ToUtf8(qztest::TakeThreadItem().contexts.front().description);
  ASSERT_EQ(S_OK, cell->Build(nullptr, now));
  ASSERT_EQ(S_OK, cell->Refresh(nullptr, Utc(2026, 6, 30, 11, 59, 59)));
  images_ = 1;
  ASSERT_TRUE(WaitForScheduled(images_));
  EXPECT_EQ(u"00:00:01 time left", TextOf(cell.Get()));
  Step(500);
  EXPECT_EQ(u"00:00:00 in progress", TextOf(cell.Get()));
  Step(1000);
  EXPECT_EQ(u"00:00:01 in progress", TextOf(cell.Get()));

  auto beyond = NewCell(costume);
  EXPECT_EQ(QZ_E_TELEPROMPTER_ROW_NOT_FOUND, beyond->InitContent(rows.Get(), 2, 3, now));
}

// Without a clock the cell draws its inner text actor as it stands (two blanks from InitContent); Render of a
// cell that is not built fails in the aggregation base's check.
TEST_F(AutonomousGridActorTest, ACellWithoutAClockDrawsItsTextActor) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto cell = NewCell({{u"text-content", u"News"}});
  auto graphic = basictest::NewSurface(720, 480);
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Render(graphic.Get(), now));
  const auto item = qztest::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_NE(u"Render AutonomousGridActor text", item.contexts.front().description) << "failed in the base";
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now));
  EXPECT_EQ(u"  ", TextOf(cell.Get()));
  EXPECT_EQ(S_OK, cell->Render(graphic.Get(), now));
  EXPECT_EQ(u"  ", TextOf(cell.Get())) << "the markup is not the text actor's";
}

// In the grid act the cell registers on its first Refresh with its buffer, its flags and its rectangle at the
// starting position, and withdraws on Destroy; elsewhere the failed look-up is logged and nothing fails.
TEST_F(AutonomousGridActorTest, RegistrationCarriesTheBufferFlagsAndStartingRectangle) {
  MakeStage(true);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto cell = NewCell({{u"AGA-subject-to-EVD", u"false"}, {u"AGA-contains-clock", u"true"},
                       {u"AGA-starting-position", u"300 400"}});
  qz::ComPtr<IQZAutonomousGridActor> aga = cell.As<IQZAutonomousGridActor>();
  qz::ComPtr<IUnknown> identity = cell.As<IUnknown>();
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now));
  EXPECT_TRUE(grid_act_->Registrations().empty()) << "nothing before the first Refresh";
  RECT start{};
  ASSERT_EQ(S_OK, aga->GetStartingPosition(&start));
  EXPECT_EQ((RECT{300, 400, 500, 450}), start);
  ASSERT_EQ(S_OK, cell->Refresh(nullptr, now));
  ASSERT_EQ(S_OK, cell->Refresh(nullptr, now));
  auto regs = grid_act_->Registrations();
  ASSERT_EQ(1u, regs.size());
  EXPECT_FALSE(regs[0].clock);
  EXPECT_EQ(identity.Get(), regs[0].actor);
  EXPECT_EQ(1, regs[0].add);
  EXPECT_NE(nullptr, regs[0].buffer);
  EXPECT_EQ(0, regs[0].subjectToEVD);
  EXPECT_EQ(1, regs[0].containsClock);
  EXPECT_EQ(start, regs[0].start);
  EXPECT_EQ(S_OK, cell->Destroy());
  regs = grid_act_->Registrations();
  ASSERT_EQ(2u, regs.size());
  EXPECT_EQ(0, regs[1].add);
  EXPECT_EQ(regs[0].buffer, regs[1].buffer);

  // A starting position whose rectangle leaves 32 bits is refused, not wrapped.
  auto far = NewCell({{u"AGA-starting-position", u"2147483600 0"}});
  ASSERT_EQ(S_OK, BuildCell(far.Get(), now));
  EXPECT_EQ(E_INVALIDARG, far.As<IQZAutonomousGridActor>()->GetStartingPosition(&start));
}

TEST_F(AutonomousGridActorTest, OutsideTheGridActTheFailedLookUpIsLogged) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
  clock_.SetWallTime(now);
  auto cell = NewCell({});
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now));
  EXPECT_EQ(S_OK, cell->Refresh(nullptr, now));
  bool logged = false;
  for (const auto& r : Logged()) logged = logged || r.code == qz::kMsgQueryInterface;
  EXPECT_TRUE(logged);
  EXPECT_EQ(S_OK, cell->Destroy());
}

// Deliveries run on another thread while the cell is destroyed and released: the buffer's thread never draws
// through a torn-down inner actor, nothing deadlocks, and nothing is left (the sanitizers watch).
TEST_F(AutonomousGridActorTest, DestroyRacesDeliveries) {
  for (int round = 0; round < 10; ++round) {
    MakeStage(round % 2 == 1);
    const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
    clock_.SetWallTime(now);
    auto cell = NewCell({{u"AGA-contains-clock", u"true"}});
    actors_.clear();
    ASSERT_EQ(S_OK, BuildCell(cell.Get(), now));
    ASSERT_EQ(S_OK, cell->Refresh(nullptr, now));
    std::atomic<bool> stop{false}, destroying{false};
    std::thread driver([&] {
      while (!stop) {
        if (!destroying) clock_.Advance(std::chrono::milliseconds(1000));
        Scheduler().DeliverDue();
        std::this_thread::yield();
      }
    });
    WaitForScheduled(size_t(2 + round % 3));
    destroying = true;
    EXPECT_EQ(S_OK, cell->Destroy());
    cell = nullptr;
    stop = true;
    driver.join();
    Scheduler().DeliverDue();
  }
}

TEST_F(AutonomousGridActorTest, StatusRules) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0);
  clock_.SetWallTime(now);
  auto cell = NewCell({{u"is-muppet", u"true"}});
  EXPECT_EQ(S_OK, cell.As<IQZMuppet>()->IsMuppet());
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Refresh(nullptr, now));
  EXPECT_EQ(u"m_dwStatus - Object not built", qztest::TakeThreadItem().Param(u"PARAM"));
  RECT rc = kBox;
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Create(scene_.Get(), nullptr, 1, CS_ParentRelative_e, &rc, 0, nullptr));
  DWORD status = 0;
  cell->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status) << "a refused Create changes nothing";
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now));
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Build(nullptr, now));
  EXPECT_EQ(u"m_dwStatus - Object not created", qztest::TakeThreadItem().Param(u"PARAM"));
  tagQZACompoundTextStruct late{};
  late.dwValidFields = QZACT_MinLineSpacing;
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell.As<IQZAutonomousGridActor>()->SetAttributes(&late));
  EXPECT_EQ(u"m_dwStatus - Object already Built", qztest::TakeThreadItem().Param(u"PARAM"));

  qz::ComPtr<IQZActor> lost;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutonomousGridActor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   lost.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_INVALIDARG, lost->Create(scene_.Get(), nullptr, 1, CS_ParentRelative_e, nullptr, 0, nullptr));
  lost->GetStatus(&status);
  EXPECT_EQ(AS_None_e, status);
  EXPECT_EQ(S_OK, lost->Destroy());
}

// The class's registration in the sandbox registry (ProgID, the in-process server with threading model Free,
// its four component categories) and its creation by ProgID in a process that reaches the library only
// through the registry.
TEST(AutonomousGridActorRegistration, RegistersAndIsCreatedByItsProgId) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_EQ(S_OK, reg());
  dlclose(lib);

  using qz::testing::ClassesValue;
  const std::u16string clsid = qz::GuidToString(CLSID_QZAutonomousGridActor);
  EXPECT_EQ(u"{DABAC083-1998-11D1-B9E5-00805FCD9693}", clsid);
  EXPECT_EQ(u"QZAutonomousGridActor Class", ClassesValue(u"Halvora.QZAutonomousGridActor"));
  EXPECT_EQ(clsid, ClassesValue(u"Halvora.QZAutonomousGridActor\\CLSID"));
  EXPECT_EQ(u"Halvora.QZAutonomousGridActor", ClassesValue(u"CLSID\\" + clsid + u"\\ProgID"));
  EXPECT_EQ(u"Free", ClassesValue(u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"));
  for (const GUID& category : {CATID_HalvoraObjects, CATID_HalvoraActorObjects,
                               CATID_HalvoraStoryBoardRegistrableObjects, CATID_HalvoraStoryBoardInteractiveObjects})
    EXPECT_TRUE(qz::testing::HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" +
                                           qz::GuidToString(category)));
  const auto run =
      qz::testing::RunProgram("qzactors_progid_probe", {QZACTORS_LIBRARY_PATH, "Halvora.QZAutonomousGridActor"});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ("Halvora.QZAutonomousGridActor created\n", run.output);
}

}  // namespace
