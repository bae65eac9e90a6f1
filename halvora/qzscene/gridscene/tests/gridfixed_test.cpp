// A paged listing whose channel boxes and program cells sit on the site's fixed bitmaps: PIL makes each template's
// bitmaps, framed in the template's own colour, so every cell's rectangle worked out from the rows (channel box
// width, slot x box width, row tops) shows its frame on all four edges of the body surface; tesseract then reads
// each cell from a 3x enlargement, word by word. The surface goes to test-output/ for a person to look at.
#include "gridbuildfixture.h"

#include "kernel/kernel.h"

#include <fstream>

namespace qz::testing {
namespace {

// Channels 2, 5 and 8: cells of one and two slots, and the empty slots of channel 8.
constexpr char16_t kFixedRows[] =
    u"SELECT 7 AS instance_id, 1 AS cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, "
    u"p.air_date_time, p.duration, p.can_expand, p.Title_ID, p.prog_type, p.file_override, p.header_text, "
    u"p.footer_text, p.synopsis, p.title FROM grid_program p JOIN grid_channel c ON c.grid_source_id = "
    u"p.grid_source_id WHERE c.grid_source_id IN (2, 5, 8) ORDER BY c.show_order, p.air_date_time";

constexpr LONG kBoxWidth = 120, kSlotWidth = 150, kRowHeight = 60;

// Runs a program from an argument vector; true when it exits with 0.
bool Run(const std::vector<std::string>& argv) {
  HANDLE process = qz::SpawnProcess(argv);
  if (!process) return false;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code == 0;
}

// A dark bitmap of w x h with a 3-pixel frame of the colour (r, g, b).
void Bitmap(const std::string& path, LONG w, LONG h, int r, int g, int b) {
  ASSERT_TRUE(Run({"/usr/bin/python3", "-c",
                   "import sys; from PIL import Image, ImageDraw\n"
                   "w, h, r, g, b = map(int, sys.argv[2:7])\n"
                   "im = Image.new('RGBA', (w, h), (20, 20, 20, 255))\n"
                   "ImageDraw.Draw(im).rectangle([0, 0, w - 1, h - 1], outline=(r, g, b, 255), width=3)\n"
                   "im.save(sys.argv[1])",
                   path, std::to_string(w), std::to_string(h), std::to_string(r), std::to_string(g),
                   std::to_string(b)}));
}

// The words tesseract reads in the cells of the PNG, cell after cell: each cell's white text is kept black on
// white (what is dark in any channel, the frames' colours and the ground, goes white), enlarged 3 times, and the
// cells are stacked with white space between them on one page.
std::vector<std::string> Read(const std::string& png, const std::vector<RECT>& cells) {
  const std::string dir = qz::testing::SandboxDir();
  const std::string page = dir + "/fixedcells.png";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import sys; from PIL import Image, ImageChops\n"
                                   "r, g, b = Image.open(sys.argv[1]).convert('RGB').split()\n"
                                   "src = ImageChops.darker(ImageChops.darker(r, g), b)\n"
                                   "boxes = [tuple(map(int, a.split(','))) for a in sys.argv[3:]]\n"
                                   "parts = []\n"
                                   "for l, t, r, b in boxes:\n"
                                   "    im = src.crop((l, t, r, b)).point(lambda v: 0 if v > 100 else 255)\n"
                                   "    parts.append(im.resize((im.width * 3, im.height * 3), Image.LANCZOS))\n"
                                   "w = max(p.width for p in parts) + 60\n"
                                   "out = Image.new('L', (w, sum(p.height + 60 for p in parts) + 60), 255)\n"
                                   "y = 60\n"
                                   "for p in parts:\n"
                                   "    out.paste(p, (30, y))\n"
                                   "    y += p.height + 60\n"
                                   "out.save(sys.argv[2])",
                                   png, page};
  for (const RECT& r : cells) {
    argv.push_back(std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                   std::to_string(r.bottom));
  }
  EXPECT_TRUE(Run(argv));
  const std::string out = dir + "/fixedcells";
  // One thread: tesseract's own threads only slow it down on a machine busy with other work.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  EXPECT_TRUE(Run({"/usr/bin/tesseract", page, out, "--psm", "4"}));
  std::ifstream in(out + ".txt");
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST_F(GridBuildTest, FixedBitmapCellsShowTheirFramesWhereTheRowsPutThemAndReadBack) {
  const std::string media = drive_ + "/Media/";
  Bitmap(media + "eve_channel_box_fixed.png", kBoxWidth, kRowHeight, 0, 80, 255);
  for (LONG span = 1; span <= 3; ++span) {
    Bitmap(media + "eve_grid_program_" + std::to_string(span) + "x2.png", span * kSlotWidth, kRowHeight, 0, 220, 0);
  }
  const auto fixed = [&](LONG node, const std::u16string& type, const std::u16string& markup) {
    Costume(node, {{u"template-type", type},
                   {u"text-content", markup},
                   {u"font-family", u"DejaVu Sans"},
                   {u"font-size", u"16"},
                   {u"color", u"255 255 255 255"},
                   {u"sized-bitmap-bkgnd", u"true"},
                   {u"bkgnd-bitmap-key", u"eve"}});
  };
  fixed(101, u"channel_box", u"<field name=channel> <field name=call_letters>");
  fixed(102, u"grid_program", u"<field name=title>");
  CreateScene(true, kFixedRows);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  EXPECT_EQ(kBoxWidth, grid_->m_lChannelBoxWidth);
  EXPECT_EQ(kSlotWidth, grid_->m_lGridBoxWidth);
  const LONG row_height = grid_->m_lRowHeight;
  EXPECT_GE(row_height, kRowHeight);
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  qz::ComPtr<IQZGraphic> body;
  ASSERT_EQ(S_OK, pair->GetGraphic(GP_Body_e, &body));
  const qz::testing::Pixels px = qz::testing::Read(body);
  const std::string png = std::string(QZSCENE_TEST_OUTPUT_DIR) + "/grid_listing_fixed_body.png";
  ASSERT_TRUE(qz::testing::SavePng(px, png));
  pair->Destroy();

  // Every cell from the rows: the channel box, then (first slot, slots, words); the empty slots of channel 8
  // read as the installed language's text for them.
  struct Cell {
    LONG slot, span;
    std::vector<std::string> words;
    bool box;
  };
  const std::vector<std::vector<Cell>> rows = {
      {{-1, 0, {"2", "KTWO"}, true}, {0, 1, {"Evening", "News"}, false}, {1, 2, {"Big", "Movie"}, false},
       {3, 1, {"Late", "Talk"}, false}},
      {{-1, 0, {"5", "KFIV"}, true}, {0, 2, {"Cooking"}, false}, {2, 2, {"Gardens"}, false}},
      {{-1, 0, {"8", "KATE"}, true}, {0, 1, {"To", "Be", "Announced"}, false}, {1, 1, {"Quiz"}, false},
       {2, 1, {"To", "Be", "Announced"}, false}, {3, 1, {"To", "Be", "Announced"}, false}},
  };
  const auto frame = [&](LONG x, LONG y) { return px.At(x, y) & 0x00FFFFFFu; };
  std::vector<RECT> cells;
  std::vector<std::string> words;
  for (size_t r = 0; r < rows.size(); ++r) {
    const LONG top = LONG(r) * row_height;
    for (const Cell& c : rows[r]) {
      const RECT cell = c.box ? RECT{0, top, kBoxWidth, top + kRowHeight}
                              : RECT{kBoxWidth + c.slot * kSlotWidth, top, kBoxWidth + (c.slot + c.span) * kSlotWidth,
                                     top + kRowHeight};
      SCOPED_TRACE("row " + std::to_string(r) + " cell " + Show(cell));
      const DWORD colour = c.box ? 0x0050FFu : 0x00DC00u;
      const LONG mx = (cell.left + cell.right) / 2, my = (cell.top + cell.bottom) / 2;
      EXPECT_EQ(colour, frame(cell.left + 1, my)) << "left edge";
      EXPECT_EQ(colour, frame(cell.right - 2, my)) << "right edge";
      EXPECT_EQ(colour, frame(mx, cell.top + 1)) << "top edge";
      EXPECT_EQ(colour, frame(mx, cell.bottom - 2)) << "bottom edge";
      // Inside the frame the bitmap's own dark ground.
      EXPECT_NE(colour, frame(cell.left + 5, cell.top + 5));
      cells.push_back(cell);
      words.insert(words.end(), c.words.begin(), c.words.end());
    }
  }
  EXPECT_EQ(words, Read(png, cells));
}

}  // namespace
}  // namespace qz::testing
