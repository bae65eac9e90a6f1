// The clock actor: one second of its cycle (clear its box in the off-screen buffer, render the time through the
// inner text actor, the straight-alpha pass, invalidate) on a 200 x 50 box, against the same text rendered by
// a plain text actor with the same costume into a memory surface, its box cleared first. The clock's second
// should cost at most 1.3 times the plain rendering. The buffer sits on a stage of the test doubles; every
// second is drawn for the same play time, so the buffer's pending update is merged rather than grown. (The
// clock clears only what its last image drew, the rest of its box being transparent still; the peer clears its
// whole box, as a plain text actor drawing into a shared surface must.)
#include "halvora/testing/basicscenes.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzdatetime.h"
#include "idl/halvora.h"
#include "kernel/kernel.h"
#include "scratchstore.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testtake.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr RECT kBox{40, 30, 240, 80};
constexpr RECT kStage{0, 0, 720, 480};
constexpr LONG kTrack = 1;

const std::map<std::u16string, std::u16string> kCostume = {
    {u"font-family", u"DejaVu Sans"}, {u"font-size", u"24"}, {u"color", u"255 255 255"}, {u"text-content", u"9:05:07"}};

// A stage of the doubles with an act, its producer, costumes and property manager, and a scene on it.
struct World {
  World() {
    if (FAILED(qz::testing::StartHostFontEngine())) std::abort();
    qz::testing::TestStageSurface::CreateObject(&surface, 0);
    surface->Create(720, 480, nullptr);
    qz::testing::TestStageManager::CreateObject(&manager, 3);
    manager->SetGlobalSurface(kTrack, surface);
    qz::testing::TestTake::CreateObject(&take, kTrack, 1);
    qz::testing::TestAct::CreateObject(&act, take.Get(), manager.Get());
    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestCostumeFactory::CreateObject(&costumes);
    qz::testing::TestPropertyManager::CreateObject(&properties);
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetPropertyManager(properties.Get());
    act->SetProducer(producer->GetUnknown());
    act->SetRect(kStage);
    qz::testing::SiteScene::CreateObject(&scene, static_cast<IQZAct*>(act.Get()), kStage);
    qz::ComPtr<qz::testing::TestCostume> c;
    qz::testing::TestCostume::CreateObject(&c, kCostume);
    costumes->Add(1, c->GetUnknown());
  }
  qz::ComPtr<IQZActor> Make(const CLSID& clsid) {
    qz::ComPtr<IQZActor> a;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress());
    RECT rc = kBox;
    if (!a || FAILED(a->Create(scene.Get(), nullptr, 1, CS_ParentRelative_e, &rc, 0, nullptr))) std::abort();
    return a;
  }

  qz::ComPtr<qz::testing::TestStageSurface> surface;
  qz::ComPtr<qz::testing::TestStageManager> manager;
  qz::ComPtr<qz::testing::TestTake> take;
  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::ComPtr<qz::testing::SiteScene> scene;
};

// An empty recordset: the clock reads nothing from it.
class NoRows : public qz::ComClass<NoRows, IQZTelePrompter> {
 public:
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetValue(LPCWSTR, LONG, VARIANT*) override { return QZ_E_TELEPROMPTER_ROW_NOT_FOUND; }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
};

qz::ComPtr<IQZGraphic> Surface() {
  qz::ComPtr<IQZGraphic> surface;
  qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER);
  surface->Create(720, 480, nullptr);
  return surface;
}

// 2026-06-30 09:05:06 UTC: the clock draws the second after it.
const FILETIME kSecond = [] {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 6;
  st.wDay = 30;
  st.wHour = 9;
  st.wMinute = 5;
  st.wSecond = 6;
  return CQZDateTime(st).GetValue();
}();

// The text the clock shows for the second it draws (the next whole second after kSecond, in local time with
// its default format): what the plain text actor draws too.
qz::Bstr ShownText() {
  CQZDateTime next(kSecond);
  next.AddMilliseconds(1000);
  return qz::Bstr(next.FormatLocal(std::u16string_view(u"%#I:%M:%S")));
}

// The text the clock handed its inner text actor.
std::u16string TextOf(IQZActor* clock) {
  qz::ComPtr<IQZAText> text;
  clock->QueryInterface(IID_IQZAText, text.ReleaseAndGetVoidAddress());
  tagQZATextStruct s{};
  s.dwValidFields = 1;
  if (!text || FAILED(text->GetAttributes(&s))) return {};
  std::u16string out = s.bstrContent ? std::u16string(s.bstrContent) : std::u16string();
  qz::ClearBstr(&s.bstrContent);
  return out;
}

void BM_ClockSecond(benchmark::State& state) {
  World world;
  auto clock = world.Make(CLSID_QZAClock);
  auto scratch = Surface();
  qz::ComPtr<NoRows> rows;
  NoRows::CreateObject(&rows);
  if (FAILED(clock->InitContent(rows.Get(), 0, 0, kSecond)) || FAILED(clock->Build(scratch.Get(), kSecond)) ||
      FAILED(clock->Refresh(scratch.Get(), kSecond)))
    state.SkipWithError("the clock was not started");
  qz::ComPtr<IQZOSBNotification> cycle;
  clock->QueryInterface(IID_IQZOSBNotification, cycle.ReleaseAndGetVoidAddress());
  for (auto _ : state) {
    tagQZOSBNAction action = OSBNA_Abort_e;
    benchmark::DoNotOptimize(cycle->PostUpdateNotify(kSecond, 0, QZOSBNS_Ok | QZOSBNS_OnTime, &action));
  }
  if (TextOf(clock.Get()) != ShownText().View()) state.SkipWithError("the clock drew another text than its peer");
  clock->Destroy();
}
BENCHMARK(BM_ClockSecond);

void BM_ClockSecond_Peer(benchmark::State& state) {
  World world;
  auto text = world.Make(CLSID_QZAText);
  auto surface = Surface();
  if (FAILED(text->Build(surface.Get(), kSecond))) state.SkipWithError("the text actor was not built");
  qz::ComPtr<IQZAText> content;
  text->QueryInterface(IID_IQZAText, content.ReleaseAndGetVoidAddress());
  qz::Bstr shown = ShownText();
  for (auto _ : state) {
    surface->Clear(kBox.left, kBox.top, kBox.right - kBox.left, kBox.bottom - kBox.top, 0);
    content->UpdateContent(shown.Get());
    benchmark::DoNotOptimize(text->Render(surface.Get(), kSecond));
  }
  text->Destroy();
}
BENCHMARK(BM_ClockSecond_Peer);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("autonomousbench")
