// Text drawing: one line of a program listing (40 characters, outlined, DejaVu Sans at 24 pixels) drawn into
// a 720 x 480 memory surface through the surface's RenderText, the way a listing actor draws it; and the same
// line drawn by the font renderer alone into the surface's pixels, so the layout's share can be told apart.
// The glyph caches are filled before timing: this is the steady state of a running channel. The renderer's
// peer (BM_X_Peer) is the same line through FreeType (DejaVu Sans Bold at 24 pixels, kerned, outlined by its
// stroker) with the rendered glyphs and outlines cached the same way, blended into a buffer of the same size.
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"

#include "halvora/testing/surfacedoubles.h"  // the memory surface's font and colour property doubles

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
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
    qz::ComPtr<qz::testing::FakeFont> font;
    qz::testing::FakeFont::CreateObject(&font, renderer.Get());
    draw->SetTextFont(font.Get());
    qz::ComPtr<qz::testing::FakeColor> text, outline;
    qz::testing::FakeColor::CreateObject(&text, 0xFFFFFFFF);
    qz::testing::FakeColor::CreateObject(&outline, 0xFF000000);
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

// What a user writes with FreeType for the same line: each character's glyph rendered once, and its outline
// stroked (one pixel) and rendered once, both kept in a cache by character; every line then kerns and blends
// the cached outline masks and then the cached glyph masks, as the renderer's outline and text passes do.
struct CachedMask {
  std::vector<uint8_t> coverage;
  int width = 0, rows = 0, left = 0, top = 0;
};
struct CachedGlyph {
  FT_UInt index = 0;
  int advance = 0;
  CachedMask glyph, outline;
};

CachedMask MaskOf(FT_Glyph image) {
  CachedMask mask;
  if (FT_Glyph_To_Bitmap(&image, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
    FT_Done_Glyph(image);
    return mask;
  }
  const auto* bitmap = reinterpret_cast<FT_BitmapGlyph>(image);
  mask.width = static_cast<int>(bitmap->bitmap.width);
  mask.rows = static_cast<int>(bitmap->bitmap.rows);
  mask.left = bitmap->left;
  mask.top = bitmap->top;
  mask.coverage.resize(static_cast<size_t>(mask.width) * mask.rows);
  for (int y = 0; y < mask.rows; ++y)
    std::copy_n(bitmap->bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap->bitmap.pitch, mask.width,
                mask.coverage.begin() + static_cast<ptrdiff_t>(y) * mask.width);
  FT_Done_Glyph(image);
  return mask;
}

// Blends `mask` in `color` (ARGB) at the pen position over the pixels.
void Blend(std::vector<uint32_t>& pixels, const CachedMask& mask, int pen, int baseline, uint32_t color) {
  const uint32_t alpha = color >> 24;
  for (int y = 0; y < mask.rows; ++y) {
    const int py = baseline - mask.top + y;
    if (py < 0 || py >= kHeight) continue;
    const uint8_t* coverage = mask.coverage.data() + static_cast<ptrdiff_t>(y) * mask.width;
    for (int x = 0; x < mask.width; ++x) {
      const int px = pen + mask.left + x;
      if (px < 0 || px >= kWidth || coverage[x] == 0) continue;
      uint32_t& d = pixels[static_cast<size_t>(py) * kWidth + px];
      const uint32_t a = (alpha * coverage[x] + 127) / 255, k = 255 - a;
      uint32_t out = (a + ((d >> 24) * k + 127) / 255) << 24;
      for (int shift = 0; shift < 24; shift += 8)
        out |= ((((d >> shift) & 0xFF) * k + ((color >> shift) & 0xFF) * a + 127) / 255) << shift;
      d = out;
    }
  }
}

void BM_ListingLineByTheRendererAlone_Peer(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_Stroker stroker = nullptr;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, &face) != 0 ||
      FT_Set_Pixel_Sizes(face, 0, 24) != 0 || FT_Stroker_New(library, &stroker) != 0) {
    state.SkipWithError("DejaVu Sans Bold through FreeType");
    if (library) FT_Done_FreeType(library);
    return;
  }
  FT_Stroker_Set(stroker, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);  // one pixel
  std::unordered_map<char16_t, CachedGlyph> cache;
  auto glyph_of = [&](char16_t c) -> const CachedGlyph& {
    auto found = cache.find(c);
    if (found != cache.end()) return found->second;
    CachedGlyph made;
    made.index = FT_Get_Char_Index(face, c);
    FT_Glyph image = nullptr;
    if (FT_Load_Glyph(face, made.index, FT_LOAD_DEFAULT) == 0 && FT_Get_Glyph(face->glyph, &image) == 0) {
      made.advance = static_cast<int>(face->glyph->advance.x >> 6);
      FT_Glyph border = nullptr;
      if (FT_Glyph_Copy(image, &border) == 0) {
        if (FT_Glyph_StrokeBorder(&border, stroker, 0, 1) == 0) {
          made.outline = MaskOf(border);  // takes the stroked glyph
        } else {
          FT_Done_Glyph(border);
        }
      }
      made.glyph = MaskOf(image);
    }
    return cache.emplace(c, std::move(made)).first->second;
  };
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0xFF202020);
  const int baseline = 200 + 24;
  auto draw_pass = [&](bool outline, uint32_t color) {
    int pen = 20;
    FT_UInt previous = 0;
    for (char16_t c : kLine) {
      const CachedGlyph& g = glyph_of(c);
      if (previous && g.index) {
        FT_Vector kern{};
        FT_Get_Kerning(face, previous, g.index, FT_KERNING_DEFAULT, &kern);
        pen += static_cast<int>(kern.x >> 6);
      }
      Blend(pixels, outline ? g.outline : g.glyph, pen, baseline, color);
      pen += g.advance;
      previous = g.index;
    }
  };
  auto draw_line = [&] {
    draw_pass(true, 0xFF000000);
    draw_pass(false, 0xFFFFFFFF);
  };
  draw_line();  // fills the cache
  for (auto _ : state) {
    draw_line();
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLine.size()));
  FT_Stroker_Done(stroker);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_ListingLineByTheRendererAlone_Peer);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzfontenginebench")
