// The autonomous grid actor on the clock tests' stage (stage surface, stage manager with its scheduler, take, an
// act or the grid act) around its real off-screen buffer, on the virtual clock: a cell holding a clock shows
// each second's text as the buffer's notifications drive it and a person reads it off the stage (tesseract), a
// countdown cell takes its target from a row of the site database, a cell without a clock draws its text actor;
// the registration with the grid director (buffer, flags, rectangle at the starting position) and the status
// rules. Its Destroy racing deliveries is in the clock's race test.
#include "../../compoundtext/tests/ctworld.h"
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "clocktesting.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace clocktest;

class AutonomousGridActorTest : public ClockTest {
 protected:
  void SetUp() override {
    ClockTest::SetUp();
    Zone("UTC0");
  }

  // A created cell with the costume over white DejaVu Sans 24.
  qz::ComPtr<IQZActor> NewCell(std::map<std::u16string, std::u16string> costume) {
    return NewClock(std::move(costume), S_OK, CLSID_QZAutonomousGridActor);
  }

  // InitContent (an empty recordset), then Build with a null graphic: the buffer's own surface stands in.
  HRESULT BuildCell(IQZActor* cell, FILETIME at) {
    qz::ComPtr<DateTable> none;
    EXPECT_EQ(S_OK, DateTable::CreateObject(&none, u"none", 0, 0.0));
    HRESULT hr = cell->InitContent(none.Get(), 0, 0, at);
    if (FAILED(hr)) return hr;
    return cell->Build(nullptr, at);
  }

  // What tesseract reads in the box of the stage: white text kept black on white, enlarged three times.
  std::string ReadBox(const std::string& name) {
    qz::testing::Pixels px;
    px.width = kBox.right - kBox.left;
    px.height = kBox.bottom - kBox.top;
    for (LONG y = kBox.top; y < kBox.bottom; ++y)
      for (LONG x = kBox.left; x < kBox.right; ++x) px.bits.push_back(surface_->Pixel(x, y));
    const std::string out = std::string(QZACTORS_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(qz::testing::SavePng(px, out));
    const std::string big = qz::testing::SandboxDir() + "/" + name + "3x.png";
    const std::string txt = qz::testing::SandboxDir() + "/" + name + "3x";
    const std::string enlarge = "from PIL import Image; im = Image.open('" + out + "').convert('RGBA'); "
                                "bg = Image.new('RGBA', im.size, (0, 0, 0, 255)); bg.alpha_composite(im); "
                                "im = bg.convert('L').point(lambda v: 0 if v > 128 else 255); "
                                "im.resize((im.width * 3, im.height * 3), Image.LANCZOS).save('" + big + "')";
    EXPECT_TRUE(qz::testing::RunPython({"-c", enlarge}));
    EXPECT_EQ(0, std::system(("tesseract " + big + " " + txt + " --psm 7 >/dev/null 2>&1").c_str()));
    std::ifstream in(txt + ".txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// A cell holding a clock shows each second's text as the notifications ask for it, and a person reads it off
// the stage; the clock's costume words are the clock actor's.
TEST_F(AutonomousGridActorTest, ACellWithAClockShowsEachSecond) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 23, 59, 58, 500);
  clock_.SetWallTime(now);
  auto cell = NewCell({{u"AGA-contains-clock", u"yes"}, {u"clock-format", u"%I:%M:%S %p"},
                       {u"text-content", u"ignored while a clock is shown"}});
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now)) << qz::ToUtf8(qz::testing::TakeThreadItem().contexts.front().description);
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
  ASSERT_EQ(S_OK, cell->InitContent(rows.Get(), 1, 3, now)) << qz::ToUtf8(qz::testing::TakeThreadItem().contexts.front().description);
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
  auto graphic = qz::testing::NewSurface(720, 480);
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Render(graphic.Get(), now));
  const auto item = qz::testing::TakeThreadItem();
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
  for (const auto& r : logger_.Records()) logged = logged || r.code == qz::kMsgQueryInterface;
  EXPECT_TRUE(logged);
  EXPECT_EQ(S_OK, cell->Destroy());
}

TEST_F(AutonomousGridActorTest, StatusRules) {
  MakeStage(false);
  const FILETIME now = Utc(2026, 6, 30, 9, 0, 0);
  clock_.SetWallTime(now);
  auto cell = NewCell({{u"is-muppet", u"true"}});
  EXPECT_EQ(S_OK, cell.As<IQZMuppet>()->IsMuppet());
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Refresh(nullptr, now));
  EXPECT_EQ(u"m_dwStatus - Object not built", qz::testing::TakeThreadItem().Param(u"PARAM"));
  RECT rc = kBox;
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Create(scene_.Get(), nullptr, 1, CS_ParentRelative_e, &rc, 0, nullptr));
  DWORD status = 0;
  cell->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status) << "a refused Create changes nothing";
  ASSERT_EQ(S_OK, BuildCell(cell.Get(), now));
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell->Build(nullptr, now));
  EXPECT_EQ(u"m_dwStatus - Object not created", qz::testing::TakeThreadItem().Param(u"PARAM"));
  tagQZACompoundTextStruct late{};
  late.dwValidFields = QZACT_MinLineSpacing;
  EXPECT_EQ(qz::kHrPreconditionNotMet, cell.As<IQZAutonomousGridActor>()->SetAttributes(&late));
  EXPECT_EQ(u"m_dwStatus - Object already Built", qz::testing::TakeThreadItem().Param(u"PARAM"));

  qz::ComPtr<IQZActor> lost;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutonomousGridActor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   lost.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_INVALIDARG, lost->Create(scene_.Get(), nullptr, 1, CS_ParentRelative_e, nullptr, 0, nullptr));
  lost->GetStatus(&status);
  EXPECT_EQ(AS_None_e, status);
  EXPECT_EQ(S_OK, lost->Destroy());
}

}  // namespace
