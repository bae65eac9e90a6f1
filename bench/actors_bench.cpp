// The basic actors: Build and Render of the scenario frame (a title over its painter, a beveled group with a
// listing row, a logo, a row dressed by attribute records; halvora/qzactors/basic/tests/scenario.h) into a
// 720 x 480 memory surface; and Render of 20 built text actors against the same 20 lines drawn straight through
// IQZGraphicDraw with the same drawing state, set once. The text actors should cost at most 1.25 times the
// straight drawing. Glyph caches are filled before timing.
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/halvora.h"
#include "registry/registry.h"
#include "halvora/testing/scenario.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr LONG kWidth = 720, kHeight = 480;
constexpr int kLines = 20;

// The drive D mapped to a scratch root holding the logo, the image classes registered, the font engine started.
void PrepareProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  qz::testing::StartHostFontEngine();
  const std::string root = std::string(getenv("QZ_STATE_DIR")) + "/drive-d";
  std::filesystem::create_directories(root + "/media/img");
  const std::string make = std::string("/usr/bin/python3 ") + QZ_TEST_TOOLS_DIR + "/reference.py image " + root +
                           "/media/img/logo.png 64 40";
  if (std::system(make.c_str()) != 0) std::abort();
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  const std::u16string value(root.begin(), root.end());
  RegSetValueExW(key, u"D", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
  RegCloseKey(key);
  void* library = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
  auto registerServer = library ? reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer")) : nullptr;
  if (!registerServer || FAILED(registerServer())) std::abort();
}

qz::ComPtr<IQZGraphic> Surface() {
  qz::ComPtr<IQZGraphic> surface;
  qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER);
  surface->Create(kWidth, kHeight, nullptr);
  return surface;
}

void BM_ScenarioFrameBuildAndRender(benchmark::State& state) {
  PrepareProcess();
  auto surface = Surface();
  for (auto _ : state) {
    state.PauseTiming();
    auto frame = std::make_unique<qz::testing::ScenarioFrame>();
    if (FAILED(frame->Create())) state.SkipWithError("the scenario frame was not created");
    surface->Clear(0, 0, kWidth, kHeight, qz::testing::kScenarioBackdrop);
    state.ResumeTiming();
    benchmark::DoNotOptimize(frame->Build(surface.Get()));
    benchmark::DoNotOptimize(frame->Render(surface.Get()));
    state.PauseTiming();
    frame.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScenarioFrameBuildAndRender)->Unit(benchmark::kMillisecond);

// Twenty single-line listing texts in DejaVu Sans 16, white, one under the other.
struct Lines {
  Lines() {
    PrepareProcess();
    surface = Surface();
    CoCreateInstance(CLSID_QZPFont, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPFont, font.ReleaseAndGetVoidAddress());
    font->SetFontDirect(16, 0, 400, FS_Normal_e, 0, const_cast<LPWSTR>(u"DejaVu Sans"));
    font->CreateFont();
    CoCreateInstance(CLSID_QZPColor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPColor, colour.ReleaseAndGetVoidAddress());
    colour->SetRGBA32(0xFFFFFFFF);
    for (int i = 0; i < kLines; ++i) {
      texts.push_back(u"8:" + std::u16string(i < 10 ? u"0" : u"") + std::u16string(1, char16_t(u'0' + i % 10)) +
                      u"  The Evening News with the Weather  (CC)");
      rects.push_back(RECT{20, 10 + 23 * i, 700, 33 + 23 * i});
    }
  }
  qz::testing::ScenarioFrame frame;  // its act and scene
  qz::ComPtr<IQZGraphic> surface;
  qz::ComPtr<IQZPFont> font;
  qz::ComPtr<IQZPColor> colour;
  std::vector<std::u16string> texts;
  std::vector<RECT> rects;
};

void BM_TwentyTextActorsRender(benchmark::State& state) {
  Lines lines;
  std::vector<qz::ComPtr<IQZActor>> actors;
  for (int i = 0; i < kLines; ++i) {
    qz::ComPtr<IQZActor> a;
    CoCreateInstance(CLSID_QZAText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress());
    RECT rc = lines.rects[size_t(i)];
    a->Create(lines.frame.scene.Get(), nullptr, 0, CS_ParentRelative_e, &rc, i, nullptr);
    qz::Bstr content(lines.texts[size_t(i)]);
    tagQZATextStruct s{};
    s.dwValidFields = 0x1 | 0x2 | 0x4 | 0x8;
    s.bstrContent = content.Get();
    s.pIQZPFont = lines.font.Get();
    s.pIQZPCText = lines.colour.Get();
    s.fSingleLine = 1;
    a.As<IQZAText>()->SetAttributes(&s);
    if (FAILED(a->Build(lines.surface.Get(), FILETIME{}))) state.SkipWithError("a text actor was not built");
    actors.push_back(a);
  }
  for (auto& a : actors) {  // fills the caches
    if (FAILED(a->Render(lines.surface.Get(), FILETIME{}))) state.SkipWithError("a text actor was not drawn");
  }
  for (auto _ : state) {
    for (auto& a : actors) benchmark::DoNotOptimize(a->Render(lines.surface.Get(), FILETIME{}));
  }
  for (auto& a : actors) a->Destroy();
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TwentyTextActorsRender);

void BM_TwentyLinesStraightThroughTheSurface(benchmark::State& state) {
  Lines lines;
  qz::ComPtr<IQZGraphicDraw> draw = lines.surface.As<IQZGraphicDraw>();
  tagQZFontMetric metric{};
  draw->SetTextFont(lines.font.Get());
  draw->GetTextFontMetrics(&metric);
  draw->SetTextLineHeight(metric.lHeight);
  draw->SetTextInterCharSpacing(0);
  draw->SetTextOutlineDepth(0);
  draw->SetTextColor(lines.colour.Get());
  draw->SetTextExtrusionOffset(POINT{0, 0});
  draw->SetText3DContrast(TDL_Inner_e, 50);
  draw->SetText3DContrast(TDL_Outer_e, 100);
  draw->SetTextEffects(0);
  auto once = [&] {
    HRESULT result = S_OK;
    for (int i = 0; i < kLines; ++i) {
      RECT rc = lines.rects[size_t(i)];
      HRESULT hr = draw->RenderText(const_cast<LPWSTR>(lines.texts[size_t(i)].c_str()), -1, &rc, 0x03,
                                    POINT{rc.left, rc.top}, CA_Top_e, nullptr);
      if (FAILED(hr)) result = hr;
    }
    return result;
  };
  if (FAILED(once())) state.SkipWithError("a line was not drawn");  // fills the caches
  for (auto _ : state) once();
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TwentyLinesStraightThroughTheSurface);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzactorsbench")
