// Text drawing: one line of a program listing (40 characters, outlined, DejaVu Sans at 24 pixels) drawn into
// a 720 x 480 memory surface through the surface's RenderText, the way a listing actor draws it; and the same
// line drawn by the font renderer alone into the surface's pixels, so the layout's share can be told apart.
// The glyph caches are filled before timing: this is the steady state of a running channel. The renderer's
// peer (BM_X_Peer) is FreeType's own per-glyph rendering of the same line (DejaVu Sans Bold at 24 pixels,
// kerned, no outline) blended into a buffer of the same size.
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"

#include "testing/surfacedoubles.h"  // the memory surface's font and colour property doubles

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr LONG kWidth = 720, kHeight = 480;
const std::u16string kLine = u"8:00 PM  The Evening News  (CC)  Weather";  // 40 characters

struct Stage {
  Stage() {
    qz::ComPtr<IQZFontEnumerator> enumerator;
    qz::CreateInstance(CLSID_QZGDIFontEnumerator, &enumerator, CLSCTX_INPROC_SERVER);
    enumerator->CreateFontRenderer(const_cast<LPWSTR>(u"DejaVu Sans"), 24, 0, 700, FS_Normal_e, 0,
                                   IID_IQZFontRenderer, renderer.ReleaseAndGetVoidAddress());
    qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER);
    surface->Create(kWidth, kHeight, nullptr);
    draw = surface.As<IQZGraphicDraw>();
    qz::ComPtr<qztest::FakeFont> font;
    qztest::FakeFont::CreateObject(&font, renderer.Get());
    draw->SetTextFont(font.Get());
    qz::ComPtr<qztest::FakeColor> text, outline;
    qztest::FakeColor::CreateObject(&text, 0xFFFFFFFF);
    qztest::FakeColor::CreateObject(&outline, 0xFF000000);
    draw->SetTextColor(text.Get());
    draw->SetTextOutlineColor(outline.Get());
    draw->SetTextEffects(0x01);  // outline
  }

  qz::ComPtr<IQZFontRenderer> renderer;
  qz::ComPtr<IQZGraphic> surface;
  qz::ComPtr<IQZGraphicDraw> draw;
};

void BM_ListingLineThroughTheSurface(benchmark::State& state) {
  Stage stage;
  RECT bounds{20, 200, kWidth - 20, 260};
  LPWSTR text = const_cast<LPWSTR>(kLine.c_str());
  stage.draw->RenderText(text, -1, &bounds, 0x01, POINT{20, 200}, CA_Top_e, nullptr);  // fills the caches
  for (auto _ : state) {
    benchmark::DoNotOptimize(stage.draw->RenderText(text, -1, &bounds, 0x01, POINT{20, 200}, CA_Top_e, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_ListingLineThroughTheSurface);

void BM_ListingLineByTheRendererAlone(benchmark::State& state) {
  Stage stage;
  DWORD* bits = nullptr;
  stage.surface->GetBitsPtr(&bits);
  tagQZRenderContext context{};
  context.dwTextColor = 0xFFFFFFFF;
  context.dwOutlineColor = 0xFF000000;
  context.dwStyle = QZRCS_Outline | QZRCS_Kerning;
  context.pdwBits = bits;
  context.szSize = {kWidth, kHeight};
  context.lPitch = -1;
  LPWSTR text = const_cast<LPWSTR>(kLine.c_str());
  const LONG count = static_cast<LONG>(kLine.size());
  stage.renderer->RenderText(text, count, POINT{20, 200}, &context);
  for (auto _ : state) {
    benchmark::DoNotOptimize(stage.renderer->RenderText(text, count, POINT{20, 200}, &context));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListingLineByTheRendererAlone);

void BM_ListingLineByTheRendererAlone_Peer(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, &face) != 0 ||
      FT_Set_Pixel_Sizes(face, 0, 24) != 0) {
    state.SkipWithError("DejaVu Sans Bold through FreeType");
    if (library) FT_Done_FreeType(library);
    return;
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0xFF202020);
  auto draw_line = [&] {
    int pen = 20;
    FT_UInt previous = 0;
    for (char16_t c : kLine) {
      const FT_UInt index = FT_Get_Char_Index(face, c);
      if (previous && index) {
        FT_Vector kern{};
        FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern);
        pen += static_cast<int>(kern.x >> 6);
      }
      if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      const int left = pen + g->bitmap_left, top = 200 + 24 - g->bitmap_top;
      for (unsigned y = 0; y < g->bitmap.rows; ++y) {
        const int py = top + static_cast<int>(y);
        if (py < 0 || py >= kHeight) continue;
        const uint8_t* coverage = g->bitmap.buffer + static_cast<ptrdiff_t>(y) * g->bitmap.pitch;
        for (unsigned x = 0; x < g->bitmap.width; ++x) {
          const int px = left + static_cast<int>(x);
          if (px < 0 || px >= kWidth || coverage[x] == 0) continue;
          uint32_t& d = pixels[static_cast<size_t>(py) * kWidth + px];
          const uint32_t a = coverage[x];
          uint32_t out = 0xFF000000;
          for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t under = (d >> shift) & 0xFF;
            out |= ((255 * a + under * (255 - a) + 127) / 255) << shift;
          }
          d = out;
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
      previous = index;
    }
  };
  for (auto _ : state) {
    draw_line();
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLine.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_ListingLineByTheRendererAlone_Peer);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzfontenginebench")
