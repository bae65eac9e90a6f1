// The page sequencer's page change (restore the background saved under the actor, draw the actor's background
// and the next page's actors, invalidate its rectangle), handed to its worker by the scheduler double, against
// what it saves: redrawing the scene under the actor and the page into a memory surface. A page change should
// cost at most 0.5 times the redraw. The pages are two text actors on a 400 x 160 actor; the scene under it is
// six text lines on the 720 x 480 stage. The act's buffer is a memory surface that takes the invalidations.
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
#include <vector>

namespace {

constexpr RECT kStage{0, 0, 720, 480};
constexpr RECT kBox{100, 100, 500, 260};
constexpr LONG kTrack = 1;
constexpr int kPages = 50;

std::map<std::u16string, std::u16string> Text(const char16_t* content) {
  return {{u"font-family", u"DejaVu Sans"}, {u"font-size", u"24"}, {u"color", u"255 255 255"},
          {u"text-content", content}};
}

qz::ComPtr<IQZGraphic> Surface() {
  qz::ComPtr<IQZGraphic> surface;
  qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER);
  surface->Create(kStage.right, kStage.bottom, nullptr);
  return surface;
}

// The act's buffer: a memory surface (answered as IQZGraphic) that accepts every invalidation.
class BenchBuffer : public qz::ComClass<BenchBuffer, IQZOffScreenBuffer> {
 public:
  BenchBuffer() : surface_(Surface()) {}
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    return iid == IID_IQZGraphic ? surface_->QueryInterface(iid, ppv) : E_NOINTERFACE;
  }
  HRESULT Create(IUnknown*, LONG, LONG, LONG, LONG, DWORD) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT InvalidateRect(RECT*, FILETIME, LONG* pnCookie) override {
    if (pnCookie) *pnCookie = 1;
    return S_OK;
  }
  HRESULT GetOptions(DWORD* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT GetStageSurface(REFIID, void**) override { return E_NOTIMPL; }
  IQZGraphic* Graphic() { return surface_.Get(); }

 private:
  qz::ComPtr<IQZGraphic> surface_;
};

// A recordset of n rows the text actors do not read.
class CountRows : public qz::ComClass<CountRows, IQZTelePrompter> {
 public:
  explicit CountRows(LONG n) : n_(n) {}
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetValue(LPCWSTR, LONG, VARIANT*) override { return QZ_E_TELEPROMPTER_ROW_NOT_FOUND; }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG* p) override { return p ? (*p = n_, S_OK) : E_POINTER; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }

 private:
  LONG n_;
};

// A scene with a play time and a duration.
class BenchScene : public qz::testing::SceneBase<BenchScene> {
 public:
  BenchScene(IQZAct* act, FILETIME play, LONG duration) : SceneBase(act), play_(play), duration_(duration) {}
  HRESULT GetPlayTime(FILETIME* p) override { return p ? (*p = play_, S_OK) : E_POINTER; }
  HRESULT GetDuration(LONG* p) override { return p ? (*p = duration_, S_OK) : E_POINTER; }
  HRESULT GetActorLeftResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActorRightResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActorTopResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActorBottomResizeLimit(IQZActor*, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT ResizeActorLeft(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT ResizeActorRight(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT ResizeActorTop(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT ResizeActorBottom(IQZActor*, DWORD, LONG) override { return E_NOTIMPL; }

 private:
  FILETIME play_;
  LONG duration_;
};

// A stage of the doubles: act with its buffer and track, producer, costume and actor factories, a scene that
// started 10 s ago (every page is due at once).
struct World {
  World() {
    if (FAILED(qz::testing::StartHostFontEngine())) std::abort();
    qz::testing::TestStageManager::CreateObject(&manager, 3);
    qz::testing::TestTake::CreateObject(&take, kTrack, 1);
    qz::testing::TestAct::CreateObject(&act, take.Get(), manager.Get());
    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestCostumeFactory::CreateObject(&costumes);
    qz::testing::TestPropertyManager::CreateObject(&properties);
    qz::testing::TestActorFactory::CreateObject(&actors, [](const qz::testing::TestActorFactory::Row&, IQZActor** out) {
      return CoCreateInstance(CLSID_QZAText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, reinterpret_cast<void**>(out));
    });
    BenchBuffer::CreateObject(&buffer);
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetFactory(QZFID_Actor, actors->GetUnknown());
    producer->SetPropertyManager(properties.Get());
    act->SetProducer(producer->GetUnknown());
    act->SetRect(kStage);
    act->SetTrack(kTrack);
    act->SetBuffer(buffer.Get());
    const FILETIME play = qz::TicksToFileTime(qz::WallTicks() - 10000ull * 10000);
    BenchScene::CreateObject(&scene, static_cast<IQZAct*>(act.Get()), play, kPages);
    Costume(10, {{u"max-pages", u"100"}, {u"min-page-duration", u"-1"}});
    Costume(11, Text(u"Tonight: The Evening Film"));
    Costume(12, Text(u"20:00 - 22:15"));
    actors->AddRow(10, {11, 1, RECT{10, 10, 390, 50}, u""});
    actors->AddRow(10, {12, 2, RECT{10, 60, 300, 100}, u""});
    for (LONG i = 0; i < 6; ++i) Costume(20 + i, Text(u"Scene line under the pages"));
  }
  ~World() { act->SetBuffer(nullptr); }
  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<qz::testing::TestCostume> c;
    qz::testing::TestCostume::CreateObject(&c, std::move(attributes));
    costumes->Add(node, c->GetUnknown());
  }
  qz::ComPtr<IQZActor> Make(const CLSID& clsid, LONG node, RECT rc) {
    qz::ComPtr<IQZActor> a;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress());
    if (!a || FAILED(a->Create(scene.Get(), nullptr, node, CS_ParentRelative_e, &rc, 0, nullptr))) std::abort();
    return a;
  }
  // A built and refreshed page sequencer of kPages pages, its first page shown.
  qz::ComPtr<IQZActor> Sequencer() {
    auto seq = Make(CLSID_QZAPageSequencer, 10, kBox);
    qz::ComPtr<CountRows> rows;
    CountRows::CreateObject(&rows, kPages);
    FILETIME play{};
    scene->GetPlayTime(&play);
    if (FAILED(seq->InitContent(rows.Get(), 0, -1, play)) || FAILED(seq->Build(buffer->Graphic(), play)) ||
        FAILED(seq->Refresh(buffer->Graphic(), play)))
      std::abort();
    return seq;
  }

  qz::ComPtr<qz::testing::TestStageManager> manager;
  qz::ComPtr<qz::testing::TestTake> take;
  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestActorFactory> actors;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::ComPtr<BenchBuffer> buffer;
  qz::ComPtr<BenchScene> scene;
};

void BM_PageChange(benchmark::State& state) {
  World world;
  auto& scheduler = world.manager->Scheduler();
  auto seq = world.Sequencer();
  int released = 0;
  for (auto _ : state) {
    if (!scheduler.DeliverNext()) {  // the last page is on show: start over
      state.PauseTiming();
      seq->Destroy();
      seq = world.Sequencer();
      state.ResumeTiming();
      if (!scheduler.DeliverNext()) {
        state.SkipWithError("no page change was due");
        break;
      }
    }
    if (!scheduler.WaitForReleases(kTrack, ++released)) {
      state.SkipWithError("the page change did not end");
      break;
    }
  }
  seq->Destroy();
}
BENCHMARK(BM_PageChange)->UseRealTime();

void BM_PageChange_Peer(benchmark::State& state) {
  World world;
  std::vector<qz::ComPtr<IQZActor>> scene;
  for (LONG i = 0; i < 6; ++i) scene.push_back(world.Make(CLSID_QZAText, 20 + i, RECT{20, 20 + 70 * i, 700, 70 + 70 * i}));
  scene.push_back(world.Make(CLSID_QZAText, 11, RECT{110, 110, 490, 150}));
  scene.push_back(world.Make(CLSID_QZAText, 12, RECT{110, 160, 400, 200}));
  auto surface = Surface();
  const FILETIME play{};
  for (auto& a : scene)
    if (FAILED(a->Build(surface.Get(), play))) state.SkipWithError("a text actor was not built");
  for (auto _ : state) {
    surface->Clear(0, 0, kStage.right, kStage.bottom, 0xFF203050);
    for (auto& a : scene) benchmark::DoNotOptimize(a->Render(surface.Get(), play));
  }
  for (auto& a : scene) a->Destroy();
}
BENCHMARK(BM_PageChange_Peer)->UseRealTime();

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("pagingbench")
