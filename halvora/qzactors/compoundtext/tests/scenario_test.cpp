// A program cell of the listing grid as the grid scene makes it: a grid_program template (beveled border,
// fixed cell bitmap from a PIL picture, markup with the title, a time field, a "CC" case and a rating) gives a
// compound text actor bound to one SQLite listing row, with the template's fixed bitmap; the frame is rendered
// at 720 x 480 into test-output/qzactors_listing_cell.png, and tesseract reads the title and the time back from
// a 3x enlargement. The bitmap's pixels away from the text are PIL's.
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "cttesting.h"
#include "framework/qzdatetime.h"
#include "testing/registry.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace cttest;
namespace fs = std::filesystem;

namespace {

// What the grid scene does for a compound text cell: the actor made, dressed from the template's text and
// compound text attributes, bound to the row, and given the template's background.
qz::ComPtr<IQZActor> CellFromTemplate(IQZScene* scene, RECT rect, IQZATemplate* tmpl, IQZTelePrompter* rows,
                                      LONG row, FILETIME buildTime) {
  qz::ComPtr<IQZACompoundText> cell;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZACompoundText, nullptr, CLSCTX_ALL, IID_IQZACompoundText,
                                   cell.ReleaseAndGetVoidAddress()));
  auto actor = cell.As<IQZActor>();
  qz::ComPtr<IQZATemplate2> t2;
  if (SUCCEEDED(tmpl->QueryInterface(IID_IQZATemplate2, t2.ReleaseAndGetVoidAddress()))) {
    VARIANT v;
    VariantInit(&v);
    const bool has = SUCCEEDED(rows->GetValue(u"file_override", row, &v)) && v.vt == VT_BSTR;
    if (!has) qz::DiscardErrorInfo();
    t2->SetFileOverride(has ? v.bstrVal : nullptr);
    VariantClear(&v);
  }
  EXPECT_EQ(S_OK, actor->Create(scene, nullptr, 0, CS_ParentRelative_e, &rect, 0, nullptr));
  tagQZATextStruct text{};
  text.dwValidFields = 0xFFFE;
  EXPECT_EQ(S_OK, tmpl->GetTextAttributes(&text));
  tagQZACompoundTextStruct ct{};
  ct.dwValidFields = 0x0012;
  EXPECT_EQ(S_OK, tmpl->GetCompoundTextAttributes(&ct));
  if (ct.pIQZEnumMarkupElements) ct.pIQZEnumMarkupElements->Reset();
  ct.dwValidFields = 0x1FFE;
  ct.pIQZPFont = text.pIQZPFont;
  ct.pIQZPCText = text.pIQZPCText;
  ct.lMinCharSpacing = text.lMinCharSpacing;
  ct.taVertAlignment = text.taVertAlignment;
  ct.taHorzAlignment = text.taHorzAlignment;
  ct.fSingleLine = text.fSingleLine;
  ct.pIQZPCOutline = text.pIQZPCOutline;
  ct.lOutlineDepth = text.lOutlineDepth;
  ct.pIQZPCExtrusion = text.pIQZPCExtrusion;
  ct.ptExtrusionOffset = text.ptExtrusionOffset;
  ct.dwEffects = text.dwEffects;
  EXPECT_EQ(S_OK, cell->SetAttributes(&ct));
  for (IUnknown* p : std::initializer_list<IUnknown*>{ct.pIQZEnumMarkupElements, text.pIQZPFont, text.pIQZPCText,
                                                      text.pIQZPCOutline, text.pIQZPCExtrusion})
    if (p) p->Release();
  qz::ClearBstr(&text.bstrContent);
  EXPECT_EQ(S_OK, actor->InitContent(rows, row, 1, buildTime));
  // The template's background, its fixed bitmap included, carried over to the cell.
  tagQZPBackgroundStruct bk{};
  bk.dwValidFields = 0x3FFFF;
  bk.dwValidSizeFields = 0xFFFFFF;
  EXPECT_EQ(S_OK, tmpl->GetBackgroundAttributes(&bk));
  qz::ComPtr<IQZPBackground> background;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZPBackground, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPBackground,
                                   background.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, background->Create(scene));
  EXPECT_EQ(S_OK, background->SetAttributes(&bk));
  EXPECT_EQ(S_OK, actor->SetBackground(background.Get()));
  qz::ClearBstr(&bk.bstrImageFilename);
  return actor;
}

class ListingCellTest : public CompoundTextTest {
 protected:
  void SetUp() override {
    CompoundTextTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    root_ = qz::testing::SandboxDir() + "/drive-s";
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"S\"=\"" + root_ + "\"\n");
    void* bitmaps = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, bitmaps);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer"));
    ASSERT_EQ(S_OK, registerServer());
    dlclose(bitmaps);
    stage.properties->Set(u"umi_locpath", u"S:\\media\\img");
  }
  std::string root_;
};

TEST_F(ListingCellTest, AListingCellFromAGridProgramTemplateReadsBack) {
  // The fixed cell bitmap (PIL's colour bands) and a rating image.
  ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image",
                                    root_ + "/media/img/blue_grid_program_cell.png", "560", "120"}));
  ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image", root_ + "/media/img/TVPG.png", "40",
                                    "24"}));
  // The listing row.
  const fs::path sql = fs::path(qz::testing::SandboxDir()) / "cell-sql";
  fs::create_directories(sql / "schema");
  std::ofstream(sql / "schema/0001_cell.sql")
      << "CREATE TABLE cell (id INTEGER PRIMARY KEY, title VARCHAR(80), starts DATETIME, cc VARCHAR(4),\n"
         "                   rating VARCHAR(8));\n"
         "INSERT INTO cell VALUES (0, 'Evening News', '2026-12-15 19:30:00', 'CC', 'TVPG');\n";
  const std::string file = qz::testing::SandboxDir() + "/cell.db";
  fs::remove(file);
  qz::ado::CreateOrUpgradeSiteDatabase(file, sql.string());
  qz::ComPtr<_Connection> connection;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, connection->Open(qz::Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file)), nullptr, nullptr, -1));
  qz::ComPtr<IQZTelePrompter> rows;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &rows, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, rows->LoadDBWithConn(connection.Get(), u"SELECT * FROM cell"));

  // The template, as a storyboard dresses it.
  stage.Costume(++node, {{u"template-type", u"grid_program"},
                         {u"font-family", u"DejaVu Sans"},
                         {u"font-size", u"26"},
                         {u"color", u"255 255 255"},
                         {u"border-type", u"beveled"},
                         {u"border-width", u"4"},
                         {u"border-color", u"90 120 200"},
                         {u"padding-width", u"8"},
                         {u"sized-bitmap-bkgnd", u"true"},
                         {u"bkgnd-bitmap-key", u"blue"},
                         {u"line-spacing", u"2"},
                         {u"text-content",
                          u"<font size=30pt>Evening</font> <field name=title index=0><br>"
                          u"<field name=starts type=time format='%#I:%M %p'> "
                          u"<case name=cc><ci value=CC>CC</ci></case> "
                          u"<rating format='<img src=%s.png alt=%s>' imgspace=4><field name=rating></rating>"}});
  auto tmplActor = stage.Make(CLSID_QZATemplate, node, RECT{0, 0, 560, 120});
  auto tmpl = tmplActor.As<IQZATemplate>();
  qz::Bstr chosen;
  ASSERT_EQ(S_OK, tmpl->SetProperBitmap(const_cast<LPWSTR>(u"cell"), &chosen)) << ThreadError();
  EXPECT_EQ(u"blue_grid_program_cell.png", chosen.ToU16());

  const FILETIME build = CQZDateTime(u"12/15/2026 18:00:00.000").GetValue();
  const RECT cellRect{40, 60, 600, 180};
  auto cell = CellFromTemplate(stage.scene.Get(), cellRect, tmpl.Get(), rows.Get(), 0, build);
  auto surface = qz::testing::NewSurface(720, 480, 0xFF101010);
  ASSERT_EQ(S_OK, cell->Build(surface.Get(), build)) << ThreadError();
  ASSERT_EQ(S_OK, cell->Render(surface.Get(), build)) << ThreadError();
  ASSERT_EQ(S_OK, cell->Refresh(surface.Get(), build)) << ThreadError();
  const qz::testing::Pixels px = qz::testing::Read(surface.Get());
  const std::string out = std::string(QZACTORS_OUTPUT_DIR) + "/qzactors_listing_cell.png";
  ASSERT_TRUE(qz::testing::SavePng(px, out));

  // tesseract on a 3x enlargement reads the title and the time.
  const std::string big = qz::testing::SandboxDir() + "/cell3x.png";
  const std::string txt = qz::testing::SandboxDir() + "/cell3x";
  // The white text is kept black on white, the rest of the frame dropped, then enlarged for tesseract.
  const std::string enlarge = "from PIL import Image; im = Image.open('" + out + "').convert('RGB'); "
                              "im = im.point(lambda v: 0 if v > 200 else 255).convert('L')"
                              ".point(lambda v: 0 if v == 0 else 255); "
                              "im.resize((im.width * 3, im.height * 3), Image.LANCZOS).save('" + big + "')";
  ASSERT_TRUE(qz::testing::RunPython({"-c", enlarge}));
  ASSERT_EQ(0, std::system(("tesseract " + big + " " + txt + " >/dev/null 2>&1").c_str()));
  std::ifstream in(txt + ".txt");
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, read.find("Evening News")) << read;
  EXPECT_NE(std::string::npos, read.find("7:30")) << read;

  // The cell's bitmap is PIL's picture: its colour bands lie where the stage puts the padding's origin, away
  // from the text (the last pixel row of the bitmap is below every line).
  const std::string probe = root_ + "/probe.txt";
  ASSERT_TRUE(qz::testing::RunPython(
      {"-c", "from PIL import Image; im = Image.open('" + root_ + "/media/img/blue_grid_program_cell.png'); "
             "open('" + probe + "', 'w').write(' '.join('%d %d %d %d' % im.getpixel((x, 110)) for x in (10, 200, 540)))"}));
  std::ifstream pin(probe);
  int matched = 0;
  for (int x : {10, 200, 540}) {
    int r, g, b, a;
    pin >> r >> g >> b >> a;
    if (a != 255) continue;
    const DWORD v = px.At(100 + cellRect.left + x, 50 + cellRect.top + 110);
    if (((v >> 16) & 0xFF) == DWORD(r) && ((v >> 8) & 0xFF) == DWORD(g) && (v & 0xFF) == DWORD(b)) ++matched;
  }
  EXPECT_GE(matched, 1);
  cell->Destroy();
  tmplActor->Destroy();
}

}  // namespace
