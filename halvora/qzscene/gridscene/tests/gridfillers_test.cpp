// Filler images: the list from the site database (SQLite) with PNG files made by PIL under a drive root, and
// the filling of a paged set's blank bottom with them in turn.
#include "gridfixture.h"

#include "halvora/testing/basictesting.h"
#include "com/classfactory.h"
#include "ado/providers.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <filesystem>
#include <sys/stat.h>
#include <set>

namespace qz::testing {
namespace {

using scenetest::ScriptedActor;

// Gives GetFillerImages all it reads: a database with the filler table, a connection pool, a
// producer whose settings name the media path, and image files under a sandbox directory that
// stands for drive D.
class FillerTest : public GridTest {
 protected:
  void SetUp() override {
    drive_ = qz::testing::SandboxDir() + "/drive";
    std::filesystem::create_directories(drive_ + "/Media/Fillers");
    // Maps drive D to the sandbox directory, so that the media path D:\Media\Fillers set below
    // leads to the files made here.
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + drive_ +
                              "\"\n");
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      const std::string path = drive_ + "/Media/Fillers/" + name;
      ASSERT_TRUE(qz::testing::RunPython(
          {"-c", "import sys; from PIL import Image; Image.new('RGBA', (720, 40), (0, 80, 160, 255)).save(sys.argv[1])",
           path}));
    }
    std::filesystem::create_directories(qz::testing::SandboxDir() + "/outside");
    // Lies one level above the media path, so the row "..\x.png" names a file that exists. Its
    // refusal then comes from the path, not from a missing file.
    ASSERT_TRUE(qz::testing::RunPython(
        {"-c", "import sys; from PIL import Image; Image.new('RGBA', (720, 40)).save(sys.argv[1])",
         drive_ + "/Media/x.png"}));
    file_ = qz::testing::CreateSiteDatabase(u"GridDB", "grid.db");
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool_, CLSCTX_INPROC_SERVER));
    pool_->Create(nullptr);
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    // The quotes and the trailing space are part of the setting, and the files must be found in
    // spite of them.
    properties_->Set(u"umi_locpath", u"'D:\\Media\\Fillers' ");
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    producer_->SetPropertyManager(properties_.Get());
  }
  void TearDown() override { pool_->Destroy(); }

  // Writes through a session of its own, not through the pool. The name goes into the SQL text as
  // it stands, so it must not contain a single quote.
  void AddRow(const std::u16string& name, LONG width, LONG height) {
    qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(u"INSERT INTO grid_filler_image (filename, width, height) VALUES ('" +
                                                      name + u"', " + qz::ToUtf16(std::to_string(width)) + u", " +
                                                      qz::ToUtf16(std::to_string(height)) + u")");
  }
  // Each call makes a new grid, which has loaded no list yet, over the same pool and database.
  qz::ComPtr<CoQZGridScene> Scene() {
    auto grid = MakeGrid();
    grid->m_pIQZDBConnectionPool = pool_;
    grid->m_pIQZProducer = producer_.Get();
    grid->m_wsDSN = u"GridDB";
    return grid;
  }

  std::string drive_, file_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
};

TEST_F(FillerTest, TheListHoldsTheFilesThatExistUnderTheMediaPathOnce) {
  // Starts from an empty table, whatever rows the database was created with.
  qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(u"DELETE FROM grid_filler_image");
  auto empty = Scene();
  const size_t logged = logger_.Items().size();
  ASSERT_EQ(S_OK, empty->GetFillerImages(0, 0));
  EXPECT_FALSE(empty->m_boFillBlankSpace);
  EXPECT_EQ(1u, logger_.Items().size() - logged);  // "No filler images in table."

  // Of the seven rows added from here on, three are kept: a.png and b.png under height 40 and
  // c.png under height 60.
  AddRow(u"a.png", 720, 40);
  AddRow(u"missing.png", 720, 40);
  AddRow(u"..\\x.png", 720, 40);
  AddRow(u"b.png", 720, 40);
  AddRow(u"c.png", 700, 60);
  // A named pipe (a blocking open would hold the grid) and a link where a filler belongs: left out, recorded.
  ASSERT_EQ(0, ::mkfifo((drive_ + "/Media/Fillers/planted.png").c_str(), 0600));
  // The link leads to a valid PNG, so it is left out for being a link, not for what it holds.
  std::filesystem::create_symlink(drive_ + "/Media/Fillers/a.png", drive_ + "/Media/Fillers/linked.png");
  AddRow(u"planted.png", 720, 40);
  AddRow(u"linked.png", 720, 40);
  auto grid = Scene();
  ASSERT_EQ(S_OK, grid->GetFillerImages(0, 0));
  EXPECT_TRUE(grid->m_boFillBlankSpace);
  ASSERT_EQ(2u, grid->m_mapFillerImages.count(40));
  // The map's key is the image height. Entries with equal keys keep the order they were inserted
  // in, so a.png comes before b.png.
  auto range = grid->m_mapFillerImages.equal_range(40);
  // Kept as the table names them: the bitmap actor finds them under the same media path.
  EXPECT_EQ(u"a.png", range.first->second.m_wsFileName);
  EXPECT_EQ(u"b.png", std::next(range.first)->second.m_wsFileName);
  // The size comes from the table: the file c.png is 720 by 40, but its row says 700 by 60, and
  // the row decides both key and width.
  EXPECT_EQ(700, grid->m_mapFillerImages.find(60)->second.m_lWidth);
  bool refused = false;
  std::set<std::u16string> not_plain;
  for (const auto& item : logger_.Items()) {
    const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    refused |= r.Param(u"File") == u"..\\x.png";
    // Only the pipe and the link may be logged with a REASON. An item with one for the missing
    // file or the refused path would add a name to the set and fail the comparison.
    if (r.Param(u"REASON") != u"<missing>") not_plain.insert(r.Param(u"File"));
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ((std::set<std::u16string>{u"planted.png", u"linked.png"}), not_plain);
  // Loaded once: a row added later is not seen.
  AddRow(u"c.png", 720, 40);
  // Reading the table again would make the count 3.
  ASSERT_EQ(S_OK, grid->GetFillerImages(0, 0));
  EXPECT_EQ(2u, grid->m_mapFillerImages.count(40));
}

// Makes the bitmap actors BlankFillPaging asks for, as scripted actors that keep their image.
class BitmapFactory : public qz::ComClass<BitmapFactory, IClassFactory> {
 public:
  explicit BitmapFactory(std::shared_ptr<scenetest::CallLog> log) : log_(std::move(log)) {}
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** ppv) override {
    qz::ComPtr<ScriptedActor> actor;
    HRESULT hr = ScriptedActor::CreateObject(&actor, "bitmap", 0, scenetest::kBitmapRole, log_);
    if (FAILED(hr)) return hr;
    // Keeps a reference of its own, so a test can read the actor's image after the grid has let go
    // of it. The caller gets another through QueryInterface.
    made.push_back(actor);
    return actor->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  std::vector<qz::ComPtr<ScriptedActor>> made;

 private:
  std::shared_ptr<scenetest::CallLog> log_;
};

class BlankFillTest : public GridTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, BitmapFactory::CreateObject(&factory_, log_));
    // From here to the revoke in TearDown, a bitmap actor the grid creates by class id in this
    // process comes from factory_.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZABitmap, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
    grid_ = MakeGrid();
    for (const char16_t* name : {u"1", u"2", u"3"}) grid_->m_mapFillerImages.emplace(40, QZFillerImage{name, 720, 40});
    // Shares the map with the three images of height 40 but must never turn up in a row of 40.
    grid_->m_mapFillerImages.emplace(60, QZFillerImage{u"tall", 720, 60});
    // The end position means that no walk has begun, so the first fill is a fresh one.
    grid_->m_itNextFiller = grid_->m_mapFillerImages.end();
    set_ = Child(grid_, "set", 1);
  }
  void TearDown() override {
    grid_->DestroyActors();
    // Without this the scripted class would stay registered, and a later test that wants the
    // site's own bitmap actors would get it instead.
    CoRevokeClassObject(cookie_);
  }
  // The images placed by one call with room for `fillers` rows of 40, and the height it reports.
  std::string Fill(LONG fillers, LONG* height = nullptr) {
    // The factory's list grows over the whole test, so only the actors made after this point
    // belong to this call.
    const size_t before = factory_->made.size();
    // Starts at a height other than 0, so a reported 0 must have been written by the call.
    LONG h = 40;
    EXPECT_EQ(S_OK, grid_->BlankFillPaging(grid_.Get(), set_.Get(), sink_, fillers * 40, 0, 100, &h));
    if (height) *height = h;
    std::string placed;
    for (size_t i = before; i < factory_->made.size(); ++i) {
      // Copies the name character by character, which is right only for plain ASCII names.
      const std::u16string& image = factory_->made[i]->image();
      placed += std::string(image.begin(), image.end());
    }
    return placed;
  }

  qz::ComPtr<BitmapFactory> factory_;
  DWORD cookie_ = 0;
  qz::ComPtr<CoQZGridScene> grid_;
  qz::ComPtr<ScriptedActor> set_;
  // Not owned: the test holds the container in a ComPtr, which must live as long as Fill is
  // called.
  IQZActorContainer* sink_ = nullptr;
};

// A container that takes anything.
class Sink : public qz::ComClass<Sink, IQZActorContainer> {
 public:
  // Counts the actors without keeping them. The factory's list holds them for the test.
  HRESULT AddActor(IQZActor*) override { return ++added, S_OK; }
  HRESULT RemoveActor(IQZActor*) override { return S_OK; }
  HRESULT RemoveAll() override { return S_OK; }
  HRESULT GetActorCount(LONG*) override { return E_NOTIMPL; }
  HRESULT EnumActors(IQZEnumActors**) override { return E_NOTIMPL; }
  HRESULT ForEach(LONG, LONG, IQZForEachCallback*) override { return E_NOTIMPL; }
  int added = 0;
};

TEST_F(BlankFillTest, ImagesOfTheRowHeightTakeTurnsAcrossSets) {
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  sink_ = sink;
  LONG height = 0;
  EXPECT_EQ("123", Fill(5, &height));  // a fresh walk places each image once
  EXPECT_EQ(120, height);
  EXPECT_EQ("12312", Fill(5));          // resumed at the first image: only the room ends it
  // The call before ended on image 2, so 3 is next. The walk then goes back to 1, which gives "12"
  // for the following call.
  EXPECT_EQ("3", Fill(1));
  EXPECT_EQ("12", Fill(2));
  EXPECT_EQ("3", Fill(1));
  EXPECT_EQ("", Fill(0, &height));      // no room: nothing placed
  EXPECT_EQ(0, height);
  // 3 + 5 + 1 + 2 + 1 actors from the five calls that had room.
  EXPECT_EQ(12, sink->added);
}

TEST_F(BlankFillTest, NoImageOfTheHeightIsLoggedNotLeftAsErrorInfo) {
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  sink_ = sink;
  grid_->m_lGridBoxHeight = 50;  // asks for 50: no image of that height
  LONG height = -1;
  // Clears what earlier calls left on this thread, so that error information found below can only
  // come from the fill.
  SetErrorInfo(0, nullptr);
  const size_t logged = logger_.Items().size();
  EXPECT_EQ("", Fill(3, &height));
  EXPECT_EQ(0, height);
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  EXPECT_EQ(1u, logger_.Items().size() - logged);
}

// A container that keeps what it is given.
class Keeper : public qz::ComClass<Keeper, IQZActorContainer> {
 public:
  // Holds each actor in the order it was added, so the test can inspect position and image
  // afterwards.
  HRESULT AddActor(IQZActor* actor) override { return kept.emplace_back(actor), S_OK; }
  HRESULT RemoveActor(IQZActor*) override { return S_OK; }
  HRESULT RemoveAll() override { return S_OK; }
  HRESULT GetActorCount(LONG*) override { return E_NOTIMPL; }
  HRESULT EnumActors(IQZEnumActors**) override { return E_NOTIMPL; }
  HRESULT ForEach(LONG, LONG, IQZForEachCallback*) override { return E_NOTIMPL; }
  std::vector<qz::ComPtr<IQZActor>> kept;
};

// The site's own bitmap actors fill the blank rows: each is placed under the last, of the image's size, and
// names its image in turn.
TEST_F(GridTest, TheSitesBitmapActorsFillTheBlankRows) {
  // The real bitmap actors need an act that leads them to a producer and its media path, D:\Fill,
  // where the images named below lie.
  auto grid = MakeGridInAct();
  for (const char16_t* name : {u"D:\\Fill\\1.png", u"D:\\Fill\\2.png"}) {
    grid->m_mapFillerImages.emplace(40, QZFillerImage{name, 700, 40});
  }
  grid->m_itNextFiller = grid->m_mapFillerImages.end();
  auto set = Child(grid, "set", 1);
  qz::ComPtr<Keeper> keeper;
  ASSERT_EQ(S_OK, Keeper::CreateObject(&keeper));
  LONG height = 40;
  // Room for 130 takes three rows of 40, with 10 left over, but the fresh walk stops after its two
  // images.
  ASSERT_EQ(S_OK, grid->BlankFillPaging(grid.Get(), set.Get(), keeper.Get(), 130, 0, 200, &height));
  EXPECT_EQ(80, height);  // each image once on a fresh walk
  // The call wrote the filled height here, so the variable is set back before it is passed in
  // again.
  height = 40;
  ASSERT_EQ(S_OK, grid->BlankFillPaging(grid.Get(), set.Get(), keeper.Get(), 130, 0, 300, &height));
  EXPECT_EQ(120, height);  // resumed: only the room ends it
  const std::u16string images[] = {u"1", u"2", u"1", u"2", u"1"};
  // The first two rows start at the first call's top of 200, the other three at the second call's
  // 300, each 40 below the last.
  const LONG tops[] = {200, 240, 300, 340, 380};
  ASSERT_EQ(5u, keeper->kept.size());
  for (size_t i = 0; i < keeper->kept.size(); ++i) {
    SCOPED_TRACE(i);
    qz::ComPtr<IQZABitmap> bitmap;
    ASSERT_EQ(S_OK, keeper->kept[i]->QueryInterface(IID_IQZABitmap, bitmap.ReleaseAndGetVoidAddress()));
    tagQZABitmapStruct got{};
    got.dwValidFields = 0x01;
    ASSERT_EQ(S_OK, bitmap->GetAttributes(&got));
    qz::Bstr source;
    // Takes over the string that GetAttributes handed out, so it is freed with source.
    source.Attach(got.bstrImageSource);
    EXPECT_EQ(u"D:\\Fill\\" + images[i] + u".png", source.ToU16());
    RECT rc{};
    ASSERT_EQ(S_OK, keeper->kept[i]->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc));
    EXPECT_EQ(tops[i], rc.top);
    EXPECT_EQ(tops[i] + 40, rc.bottom);
    // The width is that of the filler entry, not the 720 of the scene.
    EXPECT_EQ(700, rc.right - rc.left);
  }
  // Neither the keeper nor its RemoveAll destroys an actor, so the test does it while the grid and
  // its act still exist.
  for (auto& actor : keeper->kept) actor->Destroy();
}

}  // namespace
}  // namespace qz::testing
