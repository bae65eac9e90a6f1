// Text drawing: one line of a program listing (40 characters, outlined, DejaVu Sans at 24 pixels) drawn into
// a 720 x 480 memory surface through the surface's RenderText, the way a listing actor draws it; and the same
// line drawn by the font renderer alone into the surface's pixels, so the layout's share can be told apart.
// The glyph caches are filled before timing: this is the steady state of a running channel.
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"

#include "testing/surfacedoubles.h"  // the memory surface's font and colour property doubles

#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzfontenginebench")
