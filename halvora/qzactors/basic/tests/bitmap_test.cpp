// The bitmap actor over the real image files, filters, recordset table and property manager (a SQLite site
// database): the image directories from the property manager, a confined name falling through to the next
// directory, file names from recordset columns, one shared image object, its attribute rules, and its copy,
// crop, alignments, tile and stretch against pictures PIL composes.
#include "ado/ado.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "halvora/testing/basictesting.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "actorframework/qzattributeholders.h"
#include "actorframework/qzbitmapcreate.h"
#include "testing/database.h"
#include "testing/fakeservicemanager.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/files.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

using namespace qz::testing;
using qz::testing::TakeThreadItem;
namespace fs = std::filesystem;

namespace {

// A zero time for the calls that want one; these tests compare nothing that depends on it.
constexpr FILETIME kNow{};
// The key handed to the service's Create. The registry text in SiteProperties puts the Property
// Manager settings under the same path, so the two have to change together.
constexpr char16_t kHostKey[] = u"SOFTWARE\\Ventry Networks\\BasicActors";

// Creates the missing parent directories first, then has the Python script write an image of the
// given size. The function returns void because ASSERT_TRUE requires that.
void MakePicture(const std::string& path, int width, int height) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(RunPython({Script("reference.py"), "image", path, std::to_string(width), std::to_string(height)})) << path;
}

// The site's property manager over a fresh SQLite site database holding the image directories.
class SiteProperties {
 public:
  // The order matters: the rows and the registry settings must be in place before the service's
  // Create, which is given the key they hang under. The data source name in the registry has to
  // equal the one the database is created with.
  SiteProperties(const std::vector<std::pair<std::u16string, std::u16string>>& rows) {
    file_ = qz::testing::CreateSiteDatabase(u"BasicSiteDB", "basic-site.db");
    auto session = qz::ado::OpenSqliteSession(file_, 5);
    for (const auto& [keyword, value] : rows) {
      std::u16string sql = u"INSERT INTO configuration (property_keyword, property_value) VALUES ('" + keyword +
                           u"', '" + Quote(value) + u"')";
      // The statement is put together as text, so the value goes through Quote first. The first
      // image directory has quotes of its own and would otherwise end the literal early.
      session->ExecuteText(sql);
    }
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\BasicActors\\Property Manager]\n"
        "\"DSN\"=\"BasicSiteDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"pw\"\n"
        "\"SQL_String\"=\"exec usp_get_configuration\"\n");
    EXPECT_EQ(S_OK, qz::testing::FakeServiceManager::CreateObject(&manager_));
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZPropertyManager, &properties, CLSCTX_INPROC_SERVER));
    service_ = properties.As<IQZService>();
    // From here on the property manager is live; the destructor undoes this with the matching
    // Destroy.
    EXPECT_EQ(S_OK, service_->Create(static_cast<IQZServiceManager*>(manager_.Get()), kHostKey));
  }
  ~SiteProperties() {
    // The service is shut down first and the connection pool after it, so the service can still
    // use its connections while it closes.
    service_->Destroy();
    qz::ComPtr<IQZDBConnectionPool> pool;
    if (SUCCEEDED(qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER))) pool->Destroy();
  }
  qz::ComPtr<IQZPropertyManager> properties;

 private:
  // Doubles each single quote, the SQL way to write one inside a literal: 'd:\media\img' with its
  // quotes becomes ''d:\media\img''.
  static std::u16string Quote(const std::u16string& v) {
    std::u16string out;
    for (char16_t c : v) {
      out += c;
      if (c == u'\'') out += u'\'';
    }
    return out;
  }
  std::string file_;
  // Keeps a reference to the service manager for as long as the service exists.
  qz::ComPtr<qz::testing::FakeServiceManager> manager_;
  qz::ComPtr<IQZService> service_;
};

// Builds a small drive D in the sandbox with two image directories and points a property manager
// at them. A test creates its actors through Bitmap, on the stage whose producer hands out that
// property manager.
class BitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qz::testing::SandboxDir() + "/drive-d";
    // Removes what an earlier test left, so each test starts from the same files.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    fs::create_directories(root_ + "/media/ugc/escape");
    MakePicture(root_ + "/media/img/logo.png", 40, 20);
    MakePicture(root_ + "/media/ugc/only-ugc.png", 30, 16);
    // Two files are called secret.png, this one 12 pixels wide and the one outside 50. The width
    // an actor reports therefore tells which of them it found.
    MakePicture(root_ + "/media/ugc/escape/secret.png", 12, 10);
    MakePicture(qz::testing::SandboxDir() + "/outside/secret.png", 50, 50);
    // A link inside the first directory that leads out of it. The same relative name also exists
    // as a real directory in the second one.
    fs::create_directory_symlink(qz::testing::SandboxDir() + "/outside", root_ + "/media/img/escape");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root_ + "\"\n");
    // QZBitmap's registration maps the image extensions to its classes.
    void* library = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so a null here
    // means that it was not loaded beforehand.
    ASSERT_NE(nullptr, library);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());
    // Gives back just the reference that dlopen added; the library stays loaded through the
    // earlier one.
    dlclose(library);
    // Has to follow the registration, so that classes remembered from before it are not used.
    ClearBitmapClassCache();
    // The two settings are untidy on purpose: one in lower case with quotes, the other in upper
    // case with blanks and a trailing separator. Both must still name their directories.
    site_ = std::make_unique<SiteProperties>(std::vector<std::pair<std::u16string, std::u16string>>{
        {u"umi_locpath", u"'d:\\media\\img'"}, {u"uga_locpath", u" D:\\MEDIA\\UGC\\ "}});
    stage.producer->SetPropertyManager(site_->properties.Get());
  }
  // Shuts the property manager down after each test, while the stage still exists.
  void TearDown() override { site_.reset(); }

  qz::ComPtr<IQZActor> Bitmap(std::map<std::u16string, std::u16string> costume, RECT rect = {10, 10, 110, 70}) {
    // Each actor gets a node of its own, starting at 301, so costumes do not mix. Afterwards node_
    // still names the newest actor's node, which one test uses to call Create again.
    stage.Costume(++node_, std::move(costume));
    return stage.Make(CLSID_QZABitmap, node_, rect);
  }

  std::string root_;
  Stage stage{RECT{0, 0, 200, 120}};
  std::unique_ptr<SiteProperties> site_;
  LONG node_ = 300;
};

// The FILENAME of the "All Loads Failed" a Build gives: the name the actor looked for.
std::u16string NameLookedFor(IQZActor* a, IQZGraphic* surface) {
  // Works only for a name that is found nowhere, since the failing Build is what produces the item
  // to read. The item is taken off the thread, so a later check does not see it.
  EXPECT_EQ(static_cast<HRESULT>(E_FAIL), a->Build(surface, kNow));
  auto item = TakeThreadItem();
  EXPECT_EQ(0xC0001006u, item.code);
  bool allFailed = false;
  // The text may be in any of the item's contexts, so all of them are looked through.
  for (const auto& c : item.contexts) allFailed = allFailed || c.description == u"All Loads Failed";
  EXPECT_TRUE(allFailed);
  return item.Param(u"FILENAME");
}

TEST_F(BitmapTest, ImagesAreFoundInTheSitesDirectoriesAndNamesStayInsideThem) {
  auto surface = NewSurface(200, 120);
  // The expected width identifies the file: 40 is the logo, 30 the picture in the second directory
  // alone, 12 the inner secret.png. A 50 would mean that the link had been followed out of the
  // directory.
  struct Case {
    const char16_t* name;
    LONG width;  // 0: found nowhere
  } cases[] = {
      {u"logo.png", 40},                   // the first directory, named in lower case with quotes
      {u"LOGO.PNG", 40},                   // names resolve ignoring case
      {u"only-ugc.png", 30},               // only in the second directory
      {u"escape\\secret.png", 12},         // a link out of the first directory: refused there, found in the second
      {u"..\\..\\outside\\secret.png", 0},  // leaving the directory is refused everywhere
      {u"D:\\MEDIA\\IMG\\logo.png", 0},     // a drive in the name
      {u"\\media\\img\\logo.png", 0},       // a leading separator
      {u"missing.png", 0},
  };
  for (const Case& c : cases) {
    auto a = Bitmap({{u"bitmap-image", c.name}});
    ASSERT_TRUE(a);
    if (c.width) {
      ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow)) << qz::ToUtf8(c.name);
      // The search may fail in the first directory and succeed in the second. The failed attempt
      // must not leave an error behind a successful Build.
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "the directories that failed leave nothing behind";
      tagQZDisplayExtents ext{};
      ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &ext));
      EXPECT_EQ(c.width, ext.lContentWidth) << qz::ToUtf8(c.name);
    } else {
      EXPECT_EQ(std::u16string(c.name), NameLookedFor(a.Get(), surface.Get()));
    }
    a->Destroy();
  }
  // Blanks and quotes around a name are trimmed before the search, and the item names the trimmed name.
  auto quoted = Bitmap({{u"bitmap-image", u"' nowhere.png'"}});
  EXPECT_EQ(u"nowhere.png", NameLookedFor(quoted.Get(), surface.Get()));
  quoted->Destroy();
}

TEST_F(BitmapTest, ADirectoryOutsideTheDriveRootsIsNeverSearched) {
  // The old object has to go before the new one is built. Assignment alone would construct the new
  // one first, and the old one's destructor would then destroy the connection pool under it.
  site_.reset();
  const std::string outside = qz::testing::SandboxDir() + "/outside";
  // The first setting is a plain path that lies under no mapped drive; the second is a good one.
  site_ = std::make_unique<SiteProperties>(std::vector<std::pair<std::u16string, std::u16string>>{
      {u"umi_locpath", qz::ToUtf16(outside)}, {u"uga_locpath", u"D:\\MEDIA\\UGC"}});
  stage.producer->SetPropertyManager(site_->properties.Get());
  auto surface = NewSurface(200, 120);
  auto secret = Bitmap({{u"bitmap-image", u"secret.png"}});  // it lies only in the directory outside
  EXPECT_EQ(u"secret.png", NameLookedFor(secret.Get(), surface.Get()));
  secret->Destroy();
  auto found = Bitmap({{u"bitmap-image", u"only-ugc.png"}});
  // Dropping the bad directory does not stop the search: the second directory is still used.
  EXPECT_EQ(S_OK, found->Build(surface.Get(), kNow));
  found->Destroy();
}

TEST_F(BitmapTest, FileNamesComeFromTheRecordsetColumnsTheSourceNames) {
  auto surface = NewSurface(200, 120);
  const std::string db = qz::testing::CreateSiteDatabase(u"RowsDB", "rows.db");
  qz::ComPtr<_Connection> connection;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
  // Opens the database through a connection string, the way the table will read it, while the rows
  // are written below through a session of their own.
  ASSERT_EQ(S_OK, connection->Open(qz::Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(db)), nullptr, nullptr, -1));
  {
    auto session = qz::ado::OpenSqliteSession(db, 5);
    session->ExecuteText(u"CREATE TABLE logos (n INT, File_Name VARCHAR(40), Logo_File VARCHAR(40), No_Name INT)");
    for (int row = 0; row < 10; ++row) {
      const std::u16string r = qz::ToUtf16(std::to_string(row));
      // The logo names are stored with two blanks in front and a tab behind, so the names expected
      // below also show that a column's value is trimmed.
      session->ExecuteText(u"INSERT INTO logos VALUES (" + r + u", 'file_" + r + u".png', '  logo_" + r +
                           u".png	', NULL)");
    }
  }
  // Sorting by n makes the row position equal the number in the file name, so logo_6.png can only
  // have come from row 6.
  const std::u16string sql = u"SELECT n, File_Name, Logo_File, No_Name FROM logos ORDER BY n";
  qz::ComPtr<IQZTelePrompter> table;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, table->LoadDBWithConn(connection.Get(), sql.c_str()));

  // The base row is 4 in each case, so an offset of 2 reads row 6 and an offset of -1 reads row 3.
  // A costume without an image falls back to the File_Name column. None of these files exists on
  // disk, which lets NameLookedFor reveal the name.
  struct Case {
    const char16_t* source;  // null: no image in the costume
    LONG maxRows;
    HRESULT hr;
    const char16_t* looked;  // the name the actor then looks for
  } cases[] = {
      {u"no-logo.png", 10, S_OK, u"no-logo.png"},
      {nullptr, 10, S_OK, u"file_4.png"},
      {u"%Logo_File%", 10, S_OK, u"logo_4.png"},
      {u"%Logo_File[2]%", 10, S_OK, u"logo_6.png"},
      {u"%Logo_File[-1]%", 10, S_OK, u"logo_3.png"},
      {u"%Logo_File[]%", 10, S_OK, u"logo_4.png"},
      {u"%Logo_File", 10, E_FAIL, u"%Logo_File"},  // no closing percent sign: nothing read, no item
      {u"%Logo_File%", 0, E_FAIL, u"%Logo_File%"},
      {nullptr, 0, E_FAIL, u""},
  };
  for (const Case& c : cases) {
    std::map<std::u16string, std::u16string> costume;
    // The attribute is left out altogether for a null source, which is the case that triggers the
    // default column.
    if (c.source) costume[u"bitmap-image"] = c.source;
    auto a = Bitmap(costume);
    ASSERT_TRUE(a);
    EXPECT_EQ(c.hr, a->InitContent(table.Get(), 4, c.maxRows, kNow)) << (c.source ? qz::ToUtf8(c.source) : "none");
    // These failures leave no error item, and the actor goes on with the source text as it was
    // given: "%Logo_File%" is then looked for literally.
    if (FAILED(c.hr)) {
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    }
    EXPECT_EQ(std::u16string(c.looked), NameLookedFor(a.Get(), surface.Get()));
    // The source itself never changes.
    QZABitmapStructHolder attributes;
    // Asks for the image source alone. It must still be the costume's text, although the actor now
    // looks for the resolved name.
    attributes.dwValidFields = 0x01;
    ASSERT_EQ(S_OK, a.As<IQZABitmap>()->GetAttributes(&attributes));
    EXPECT_EQ(std::u16string(c.source ? c.source : u""), std::u16string(attributes.bstrImageSource));
    a->Destroy();
  }
  // A value that is not a string (a database NULL) is refused, naming the column.
  auto a = Bitmap({{u"bitmap-image", u"%No_Name%"}});
  // The same E_FAIL as for a malformed reference, but here with an item that names the column, so
  // the item is what tells the two apart.
  EXPECT_EQ(static_cast<HRESULT>(E_FAIL), a->InitContent(table.Get(), 4, 10, kNow));
  auto item = TakeThreadItem();
  EXPECT_EQ(0xC00021D5u, item.code);
  EXPECT_EQ(u"No_Name", item.Param(u"FIELD"));
  a->Destroy();
}

// The two names differ in case and must still lead to one object. Both rectangles are exactly the
// size of the image, so its top left pixel lands on their top left corners.
TEST_F(BitmapTest, TwoActorsShowOneSharedImageObject) {
  auto surface = NewSurface(200, 120);
  auto first = Bitmap({{u"bitmap-image", u"logo.png"}}, RECT{0, 0, 40, 20});
  auto second = Bitmap({{u"bitmap-image", u"LOGO.png"}}, RECT{100, 60, 140, 80});
  ASSERT_EQ(S_OK, first->Build(surface.Get(), kNow));
  ASSERT_EQ(S_OK, second->Build(surface.Get(), kNow));
  // The object the process's look-up hands out for the file is the one both draw from: a pixel painted into
  // it shows in both pictures.
  std::u16string path = qz::ToUtf16(root_ + "/media/img/logo.png");
  MULTI_QI qi{&IID_IQZGraphic, nullptr, S_OK};
  ASSERT_EQ(S_OK, QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, 0, path.data(), 1, &qi));
  qz::ComPtr<IQZGraphic> shared;
  // Attach takes over the reference the call returned without adding another, so the smart pointer
  // releases it once.
  shared.Attach(static_cast<IQZGraphic*>(qi.pItf));
  DWORD* bits = nullptr;
  ASSERT_EQ(S_OK, shared->GetBitsPtr(&bits));
  // Painted after both Builds and before both Renders. An actor that had made its own copy while
  // building would not show this pixel.
  bits[0] = 0xFF123456;
  ASSERT_EQ(S_OK, first->Render(surface.Get(), kNow));
  ASSERT_EQ(S_OK, second->Render(surface.Get(), kNow));
  const Pixels px = Read(surface.Get());
  EXPECT_EQ(0xFF123456u, px.At(0, 0));
  EXPECT_EQ(0xFF123456u, px.At(100, 60));
  first->Destroy();
  second->Destroy();
}

TEST_F(BitmapTest, AttributeAndCostumeRules) {
  // Three of these settings are partly or wholly unusable: a third effect word, a vertical word
  // for the horizontal alignment, and a crop of three numbers. The actor is created all the same,
  // with the defaults left in place of the last two.
  auto a = Bitmap({{u"bitmap-image", u"logo.png"}, {u"bitmap-effect", u"none tile stretch"},
                   {u"bitmap-align", u"middle"}, {u"bitmap-crop", u"1 2 3"}});
  QZABitmapStructHolder r;
  r.dwValidFields = 0x1F;
  ASSERT_EQ(S_OK, a.As<IQZABitmap>()->GetAttributes(&r));
  EXPECT_EQ(0x1u, r.dwEffects);  // only the first two words are read: tile
  EXPECT_EQ(BA_HorzAlignLeft_e, r.baHorzAlignment);
  EXPECT_EQ((RECT{0, 0, 0, 0}), r.rcCrop);

  tagQZABitmapStruct s{};
  // The image and the crop are marked, but the image string is null. As with the background
  // record, the bad field loses its bit, the good one is applied and the call fails at the end.
  s.dwValidFields = 0x03;
  s.rcCrop = RECT{1, 2, 30, 12};
  EXPECT_EQ(static_cast<HRESULT>(E_INVALIDARG), a.As<IQZABitmap>()->SetAttributes(&s));
  EXPECT_EQ(u"psAttrib", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(0x02u, s.dwValidFields);
  s.dwValidFields = 0x04;
  // Zero effects do not clear the earlier ones, so this call succeeds without taking the tile
  // away.
  s.dwEffects = 0;  // changes nothing: the tile stays
  ASSERT_EQ(S_OK, a.As<IQZABitmap>()->SetAttributes(&s));
  s.dwEffects = 0x3;
  ASSERT_EQ(S_OK, a.As<IQZABitmap>()->SetAttributes(&s));
  QZABitmapStructHolder after;
  // Reads the crop and the effects together. The crop shows that the failing call above did store
  // it.
  after.dwValidFields = 0x06;
  ASSERT_EQ(S_OK, a.As<IQZABitmap>()->GetAttributes(&after));
  EXPECT_EQ(0x3u, after.dwEffects);
  EXPECT_EQ((RECT{1, 2, 30, 12}), after.rcCrop);

  // A second Create is refused and changes nothing; Destroy twice is fine.
  RECT rc{10, 10, 110, 70};
  // The actor already has a scene and a node, so Create is refused, and the status check below
  // shows that it stays in the created state.
  EXPECT_EQ(0xC0040400, a->Create(stage.scene.Get(), nullptr, node_, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Created_e, Status(a.Get()));
  auto surface = NewSurface(200, 120);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  qz::ComPtr<IQZActor> clone;
  // Cloned from a built actor, yet the clone starts at created: it has the settings but no
  // picture. It must be built before it can render, as the refused Render shows.
  ASSERT_EQ(S_OK, a.As<IQZCloneableObject>()->Clone(IID_IQZActor, clone.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(AS_Created_e, Status(clone.Get()));
  EXPECT_EQ(0xC0040400, clone->Render(surface.Get(), kNow));
  EXPECT_EQ(u"m_dwStatus - Object not built", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(S_OK, clone->Build(surface.Get(), kNow));  // the clone has the directories and finds the file
  EXPECT_EQ(S_OK, clone->Destroy());
  EXPECT_EQ(S_OK, a->Destroy());
  // The repeated call succeeds as well and leaves the actor without a status.
  EXPECT_EQ(S_OK, a->Destroy());
  EXPECT_EQ(AS_None_e, Status(a.Get()));
  EXPECT_EQ(S_FALSE, a.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZFailMode));
}

// The surface after the actor rendered, against the picture PIL composes of the same file: every pixel (the
// picture holds only opaque and fully transparent pixels).
TEST_F(BitmapTest, CopyCropAlignmentsAndTileMatchPilsCompositions) {
  const std::string logo = root_ + "/media/img/logo.png";
  // The actor is 100 by 60 at (10, 10) and the image 40 by 20. Centred, it starts at 10 + (100 -
  // 40) / 2 = 40 across and 10 + (60 - 20) / 2 = 30 down; right and bottom give 110 - 40 = 70 and
  // 70 - 20 = 50. A crop of 20 by 10 is still drawn at the full 40 by 20, so it appears twice as
  // large. Tiles repeat at the size of the crop and are cut off at the actor's edge.
  struct Case {
    const char* what;
    std::map<std::u16string, std::u16string> costume;
    const char* mode;
    RECT source, output;  // in the image, and on the 200 x 120 stage (the actor at (10, 10, 110, 70))
  } cases[] = {
      {"left top", {}, "copy", {0, 0, 40, 20}, {10, 10, 50, 30}},
      {"centred", {{u"bitmap-align", u"center"}, {u"bitmap-vertalign", u"middle"}}, "copy", {0, 0, 40, 20}, {40, 30, 80, 50}},
      {"right bottom", {{u"bitmap-align", u"right"}, {u"bitmap-vertalign", u"bottom"}}, "copy", {0, 0, 40, 20}, {70, 50, 110, 70}},
      {"cropped", {{u"bitmap-crop", u"5 2 25 12"}}, "copy", {5, 2, 25, 12}, {10, 10, 50, 30}},
      {"tiled", {{u"bitmap-effect", u"tile"}}, "tile", {0, 0, 40, 20}, {10, 10, 110, 70}},
      {"cropped tiles", {{u"bitmap-effect", u"tile"}, {u"bitmap-crop", u"0 0 15 9"}}, "tile", {0, 0, 15, 9}, {10, 10, 110, 70}},
  };
  for (const Case& c : cases) {
    // The cases are const, so the image name is added to a copy.
    auto costume = c.costume;
    costume[u"bitmap-image"] = u"logo.png";
    auto a = Bitmap(costume);
    // A new surface for each case, so nothing from the previous picture remains under this one.
    auto surface = NewSurface(200, 120);
    ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow)) << c.what;
    ASSERT_EQ(S_OK, a->Render(surface.Get(), kNow)) << c.what;
    const std::string ref = qz::testing::SandboxDir() + "/reference.rgba";
    ASSERT_TRUE(RunPython({Script("reference.py"), "compose", logo, ref, "200", "120", c.mode,
                           std::to_string(c.source.left), std::to_string(c.source.top), std::to_string(c.source.right),
                           std::to_string(c.source.bottom), std::to_string(c.output.left), std::to_string(c.output.top),
                           std::to_string(c.output.right), std::to_string(c.output.bottom)}));
    const std::vector<unsigned char> rgba = qz::testing::ReadWholeFileBytes(ref);
    // Four bytes for each pixel of the 200 by 120 stage. The loop below indexes without further
    // checks, so a short file has to stop the test here.
    ASSERT_EQ(size_t(200 * 120 * 4), rgba.size());
    const Pixels px = Read(surface.Get());
    int mismatches = 0;
    for (LONG y = 0; y < 120; ++y) {
      for (LONG x = 0; x < 200; ++x) {
        const unsigned char* p = &rgba[size_t(y * 200 + x) * 4];
        // The reference holds red, green, blue, alpha bytes and the surface packs alpha, red,
        // green, blue in one number. A fully transparent pixel counts as 0 whatever colour the
        // file stores under it.
        const DWORD want = p[3] == 0 ? 0u : (DWORD(p[3]) << 24 | DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | p[2]);
        // All differences are counted but only the first three are printed, so a wrong picture
        // does not flood the log with thousands of lines.
        if (px.At(x, y) != want && ++mismatches <= 3) {
          ADD_FAILURE() << c.what << " at " << x << "," << y << ": " << std::hex << px.At(x, y) << " want " << want;
        }
      }
    }
    EXPECT_EQ(0, mismatches) << c.what;
    a->Destroy();
  }
}

TEST_F(BitmapTest, StretchFillsTheWholeRectangleCornerToCorner) {
  auto a = Bitmap({{u"bitmap-image", u"logo.png"}, {u"bitmap-effect", u"STRETCH"}});
  auto surface = NewSurface(200, 120);
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  ASSERT_EQ(S_OK, a->Render(surface.Get(), kNow));
  const Pixels px = Read(surface.Get());
  // Looks over the whole stage and not just the actor's rectangle, so drawing outside it would
  // widen the box.
  const Box drawn = BoxOf(px, RECT{0, 0, 200, 120}, [](DWORD v) { return v != 0; });
  EXPECT_EQ(10, drawn.left);
  EXPECT_EQ(10, drawn.top);
  // The box names the last pixel drawn, while the rectangle's right edge of 110 is exclusive,
  // hence 109, and 69 for the bottom edge of 70.
  EXPECT_EQ(109, drawn.right);
  EXPECT_EQ(69, drawn.bottom);
  // The corners of the rectangle carry the picture's corners.
  auto image = NewSurface(40, 20);
  std::u16string path = qz::ToUtf16(root_ + "/media/img/logo.png");
  MULTI_QI qi{&IID_IQZGraphic, nullptr, S_OK};
  ASSERT_EQ(S_OK, QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, 0, path.data(), 1, &qi));
  qz::ComPtr<IQZGraphic> picture;
  // The returned interface already holds a reference, which Attach adopts.
  picture.Attach(static_cast<IQZGraphic*>(qi.pItf));
  const Pixels src = Read(picture.Get());
  // The 40 by 20 image is enlarged to 100 by 60, so the factors differ: 2.5 across and 3 down. The
  // corners must match exactly all the same; the last image pixel (39, 19) goes to the last pixel
  // of the rectangle (109, 69).
  EXPECT_EQ(src.At(0, 0), px.At(10, 10));
  EXPECT_EQ(src.At(39, 0), px.At(109, 10));
  EXPECT_EQ(src.At(0, 19), px.At(10, 69));
  EXPECT_EQ(src.At(39, 19), px.At(109, 69));
  a->Destroy();
}

}  // namespace
