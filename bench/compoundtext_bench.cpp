// The compound text actor: a listing cell (a fresh actor dressed from a grid_program template through Build and
// Refresh) and a 2 KB text (Build and Refresh of one actor), each against the same lines drawn straight through
// IQZGraphicDraw::RenderText with the same font, effects and warm glyph caches. The cell should cost at most
// 2.5 times the straight drawing, the long text at most 1.5 times.
#include "halvora/testing/basicscenes.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/halvora.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr LONG kWidth = 720, kHeight = 480;

void PrepareProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  qz::testing::StartHostFontEngine();
  void* parser = dlopen(QZHTMLPARSER_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  auto registerServer = parser ? reinterpret_cast<HRESULT (*)()>(dlsym(parser, "DllRegisterServer")) : nullptr;
  if (!registerServer || FAILED(registerServer())) std::abort();
}

// A scene of a 720 x 480 act whose costume factory answers the nodes the benchmark sets.
struct Stage {
  Stage() {
    qz::testing::TestAct::CreateObject(&act, nullptr, nullptr);
    act->SetRect(RECT{0, 0, kWidth, kHeight});
    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestCostumeFactory::CreateObject(&costumes);
    qz::testing::TestPropertyManager::CreateObject(&properties);
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetPropertyManager(properties.Get());
    act->SetProducer(producer->GetUnknown());
    qz::testing::SiteScene::CreateObject(&scene, static_cast<IQZAct*>(act.Get()), RECT{0, 0, kWidth, kHeight});
  }
  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<qz::testing::TestCostume> c;
    qz::testing::TestCostume::CreateObject(&c, std::move(attributes));
    costumes->Add(node, c->GetUnknown());
  }
  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::ComPtr<qz::testing::SiteScene> scene;
};

qz::ComPtr<IQZGraphic> Surface() {
  qz::ComPtr<IQZGraphic> surface;
  qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER);
  surface->Create(kWidth, kHeight, nullptr);
  return surface;
}

std::u16string LongText() {
  std::u16string text;
  while (text.size() < 2048) text += u"The late movie tonight is a classic western with a long cast and fine music. ";
  return text;
}

// The straight drawing: the font and colour set once, the text laid out in the same rectangle.
void DrawStraight(benchmark::State& state, const std::u16string& text, RECT rc) {
  PrepareProcess();
  auto surface = Surface();
  auto draw = surface.As<IQZGraphicDraw>();
  qz::ComPtr<IQZPFont> font;
  CoCreateInstance(CLSID_QZPFont, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPFont, font.ReleaseAndGetVoidAddress());
  font->SetFontDirect(20, 0, 400, FS_Normal_e, 0, const_cast<LPWSTR>(u"DejaVu Sans"));
  font->CreateFont();
  qz::ComPtr<IQZPColor> color;
  CoCreateInstance(CLSID_QZPColor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPColor, color.ReleaseAndGetVoidAddress());
  color->SetRGBA32(0xFFFFFFFF);
  draw->SetTextFont(font.Get());
  draw->SetTextColor(color.Get());
  std::u16string copy = text;
  draw->RenderText(copy.data(), -1, &rc, 0, POINT{rc.left, rc.top}, CA_Top_e, nullptr);  // warm the glyphs
  for (auto _ : state) {
    benchmark::DoNotOptimize(draw->RenderText(copy.data(), -1, &rc, 0, POINT{rc.left, rc.top}, CA_Top_e, nullptr));
  }
}

void BM_LongTextStraight(benchmark::State& state) { DrawStraight(state, LongText(), RECT{0, 0, 700, 470}); }
BENCHMARK(BM_LongTextStraight)->Unit(benchmark::kMicrosecond);

void BM_LongTextCompoundBuildRefresh(benchmark::State& state) {
  PrepareProcess();
  Stage stage;
  auto surface = Surface();
  LONG node = 1;
  auto run = [&] {
    stage.Costume(++node, {{u"text-content", LongText()}, {u"font-family", u"DejaVu Sans"}, {u"font-size", u"20"},
                           {u"color", u"255 255 255"}});
    qz::ComPtr<IQZActor> a;
    CoCreateInstance(CLSID_QZACompoundText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress());
    RECT rc{0, 0, 700, 470};
    a->Create(stage.scene.Get(), nullptr, node, CS_ParentRelative_e, &rc, 0, nullptr);
    return a;
  };
  run()->Destroy();  // warm the glyphs
  for (auto _ : state) {
    state.PauseTiming();
    auto a = run();
    state.ResumeTiming();
    if (FAILED(a->Build(surface.Get(), FILETIME{})) || FAILED(a->Refresh(surface.Get(), FILETIME{})))
      state.SkipWithError("the compound text did not build");
    state.PauseTiming();
    a->Destroy();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LongTextCompoundBuildRefresh)->Unit(benchmark::kMicrosecond);

const char16_t kCellText[] = u"Evening News";

void BM_ListingCellStraight(benchmark::State& state) { DrawStraight(state, kCellText, RECT{0, 0, 300, 60}); }
BENCHMARK(BM_ListingCellStraight)->Unit(benchmark::kMicrosecond);

// A fresh cell from the template, as the grid scene makes it, through Refresh.
void BM_ListingCellFromTemplate(benchmark::State& state) {
  PrepareProcess();
  Stage stage;
  auto surface = Surface();
  stage.Costume(1, {{u"template-type", u"grid_program"}, {u"font-family", u"DejaVu Sans"}, {u"font-size", u"20"},
                    {u"color", u"255 255 255"}, {u"text-content", kCellText}});
  qz::ComPtr<IQZActor> t;
  CoCreateInstance(CLSID_QZATemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, t.ReleaseAndGetVoidAddress());
  RECT trc{0, 0, 300, 60};
  t->Create(stage.scene.Get(), nullptr, 1, CS_ParentRelative_e, &trc, 0, nullptr);
  auto tmpl = t.As<IQZATemplate>();
  auto cell = [&] {
    qz::ComPtr<IQZACompoundText> ct;
    CoCreateInstance(CLSID_QZACompoundText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZACompoundText,
                     ct.ReleaseAndGetVoidAddress());
    auto a = ct.As<IQZActor>();
    RECT rc{0, 0, 300, 60};
    a->Create(stage.scene.Get(), nullptr, 0, CS_ParentRelative_e, &rc, 0, nullptr);
    tagQZATextStruct text{};
    text.dwValidFields = 0xFFFE;
    tmpl->GetTextAttributes(&text);
    tagQZACompoundTextStruct s{};
    s.dwValidFields = 0x0012;
    tmpl->GetCompoundTextAttributes(&s);
    if (s.pIQZEnumMarkupElements) s.pIQZEnumMarkupElements->Reset();
    s.dwValidFields = 0x1FFE;
    s.pIQZPFont = text.pIQZPFont;
    s.pIQZPCText = text.pIQZPCText;
    s.pIQZPCOutline = text.pIQZPCOutline;
    s.pIQZPCExtrusion = text.pIQZPCExtrusion;
    s.taVertAlignment = text.taVertAlignment;
    s.taHorzAlignment = text.taHorzAlignment;
    ct->SetAttributes(&s);
    for (IUnknown* p : std::initializer_list<IUnknown*>{s.pIQZEnumMarkupElements, text.pIQZPFont, text.pIQZPCText,
                                                        text.pIQZPCOutline, text.pIQZPCExtrusion})
      if (p) p->Release();
    qz::ClearBstr(&text.bstrContent);
    a->Build(surface.Get(), FILETIME{});
    a->Refresh(surface.Get(), FILETIME{});
    return a;
  };
  cell()->Destroy();  // warm the glyphs
  for (auto _ : state) {
    auto a = cell();
    state.PauseTiming();
    a->Destroy();
    state.ResumeTiming();
  }
  t->Destroy();
}
BENCHMARK(BM_ListingCellFromTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
