// The listing grid director's display-thread work for one page of a full picture, on the grid's stage of
// halvora/testing/ventrygridstage.h (the headless DX7 card, the real stage manager with its green room and scheduler, the
// virtual clock) with the card at 720 x 480 and the grid's act over the whole picture: a 40-line header over a
// 440-line body. One iteration is what the display thread does at a page's two events:
//   - at its sync refresh, PrepareFrameBuffersPaging: the built set taken from the waiting sets, its header and
//     body graphics held, its stage update booked with the scheduler;
//   - at its stage update, UpdateStage: header and body copied into the track's local surfaces of the card, each
//     copy presented by the card (the target blitted to the back buffer, then flipped), the set destroyed.
// The set is a graphic pair of the grid's own class, made and painted (a colour of its own per page) outside the
// timing and queued with AddGraphicPairToQueue, as the set build thread does; its two scheduler events are booked
// an hour ahead and cancelled after the page; the clock stands still once the grid is cued, so the grid's threads
// stay idle while the page is timed on the benchmark's thread. The scheduler's cookie counter is set before each page, so the
// benchmark knows the cookie the sync refresh would have delivered.
//
// No peer: the figure is read against one frame at 29.97 frames a second (33.37 ms). The counter `frame` is a
// page's time over that frame (the goal: below 0.1); `presentations` the card's flips per page (2). The first
// page is checked against its painting before anything is timed.
#include "halvora/testing/ventrygridstage.h"

#include "base/clock.h"
#include "com/activation.h"
#include "ddraw/display.h"
#include "gridtime.h"
#include "scratchstore.h"
#include "testing/sandbox.h"
#include "halvora/testing/testgridscene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

// The fixtures' sandbox (their site database goes there): the scratch state directory the benchmarks run in.
const std::string& qz::testing::SandboxDir() {
  static const std::string dir = std::getenv("QZ_STATE_DIR");
  return dir;
}

namespace {

constexpr double kFrameSeconds = 1001.0 / 30000.0;  // one frame at 29.97 frames a second
constexpr RECT kPicture{0, 0, 720, 480};
constexpr RECT kHeader{0, 0, 720, 40};
constexpr RECT kBody{0, 40, 720, 480};
constexpr int64_t kHourTicks = 3600LL * 10000000LL;
// Cookies from here on are the benchmark's: well away from those the stage's start-up took.
constexpr LONG kFirstCookie = 0x40000000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ventrygrid_bench: %s\n", what.c_str());
  std::abort();
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// The stage with one running grid paging on the card's local surfaces.
struct PagingGrid {
  PagingGrid() {
    if (FAILED(stage.SetUp("gridbench.db", SIZE{Width(kPicture), Height(kPicture)}))) {
      Die("the stage: " + stage.FailedStep());
    }
    // Act 12 over the whole picture, its one listing scene (no sets of its own) with the picture's header and body.
    stage.act_factory_->Add(12, 1207, kPicture);
    if (FAILED(qz::testing::TestGridScene::CreateObject(&scene, nullptr))) Die("the listing scene");
    scene->SetIdentity(900, 1, ST_ProgramListing_e);
    scene->SetRects(kHeader, kBody);
    stage.scene_factory_->Set(1207, {scene->GetUnknown()});
    g = stage.StartGrid(grid);
    if (!g || !stage.Started(g)) Die("the grid was not cued");
    if (!g->IsPaging() || !g->LocalSurfaceCapable()) Die("the grid does not page on local surfaces");
    if (FAILED(stage.manager_->QueryInterface(IID_IQZSchedule, scheduler.ReleaseAndGetVoidAddress()))) {
      Die("the stage manager's scheduler");
    }
  }
  ~PagingGrid() {
    grid = nullptr;
    scene = nullptr;
    scheduler = nullptr;
    stage.TearDown();
  }

  // A built set of the picture, painted in its own colours and stamped an hour ahead.
  qz::ComPtr<IQZGraphicPair> Page(DWORD color) {
    qz::ComPtr<IQZGraphicPair> pair;
    if (FAILED(qz::CreateInstance(CLSID_QZGraphicPair, &pair, CLSCTX_INPROC_SERVER)) ||
        FAILED(pair->Create(kHeader, kBody))) {
      Die("no graphic pair");
    }
    for (auto [set, rc, c] : {std::tuple{GP_Header_e, kHeader, color}, std::tuple{GP_Body_e, kBody, color ^ 0x00FFFFFFu}}) {
      qz::ComPtr<IQZGraphic> graphic;
      if (FAILED(pair->GetGraphic(set, &graphic)) || FAILED(graphic->Clear(rc.left, rc.top, Width(rc), Height(rc), c))) {
        Die("the page was not painted");
      }
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    pair->SetPromoTime(qz::grid::FromTicks(qz::grid::Ticks(now) + kHourTicks));
    return pair;
  }

  // Queues a page as the set build thread does; the cookie of its sync refresh.
  LONG Queue(IQZGraphicPair* pair) {
    if (FAILED(stage.schedule_->SetCookieCounter(next_cookie_))) Die("the scheduler's cookie counter");
    const LONG refresh = next_cookie_ + 1;
    next_cookie_ += 2;  // the page's sync refresh, then its stage update
    if (FAILED(g->AddGraphicPairToQueue(pair))) Die("AddGraphicPairToQueue");
    return refresh;
  }

  // Cancels the page's two events (each must have been booked under the expected cookie).
  void Forget(LONG refresh) {
    if (scheduler->CancelEvent(qz::testing::kGridTrack, SET_SyncRefresh_e, refresh) != S_OK ||
        scheduler->CancelEvent(qz::testing::kGridTrack, SET_SyncUpdate_e, refresh + 1) != S_OK) {
      Die("the page's events were not booked under the cookies expected");
    }
    g->SetStageUpdateCookie(-1);
  }

  // One page as the display thread shows it.
  void Show(LONG refresh) {
    if (FAILED(g->PrepareFrameBuffersPaging(refresh))) Die("PrepareFrameBuffersPaging");
    if (FAILED(g->UpdateStage())) Die("UpdateStage");
  }

  qz::testing::VentryGridStage stage;
  qz::ComPtr<qz::testing::TestGridScene> scene;
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = nullptr;
  qz::ComPtr<IQZSchedule> scheduler;
  LONG next_cookie_ = kFirstCookie;
};

// Made on first use, once for the whole run (the benchmark function runs several times); let go at the end.
std::unique_ptr<PagingGrid> g_grid;

// The first page, shown and compared with its painting: the picture's header and body as painted.
void CheckFirstPage(PagingGrid& p) {
  constexpr DWORD kColor = 0xFF2060A0u;
  qz::ComPtr<IQZGraphicPair> pair = p.Page(kColor);
  const LONG refresh = p.Queue(pair.Get());
  const uint64_t flips = qz::ddraw::Display::Get().FlipCount();
  p.Show(refresh);
  p.Forget(refresh);
  if (qz::ddraw::Display::Get().FlipCount() == flips) Die("the page was not presented");
  const qz::ddraw::Frame frame = qz::ddraw::Display::Get().LastFrame();
  if (frame.width != static_cast<DWORD>(Width(kPicture)) || frame.height != static_cast<DWORD>(Height(kPicture))) {
    Die("the card does not show the whole picture");
  }
  for (DWORD y = 0; y < frame.height; ++y)
    for (DWORD x = 0; x < frame.width; ++x) {
      const DWORD expected = static_cast<LONG>(y) < kHeader.bottom ? kColor : kColor ^ 0x00FFFFFFu;
      if ((frame.At(x, y) & 0xFFFFFF) != (expected & 0xFFFFFF)) Die("the page shown differs from its painting");
    }
}

void BM_PageOnTheCard720x480(benchmark::State& state) {
  if (!g_grid) {
    g_grid = std::make_unique<PagingGrid>();
    CheckFirstPage(*g_grid);
  }
  PagingGrid& p = *g_grid;
  const uint64_t flips = qz::ddraw::Display::Get().FlipCount();
  double seconds = 0;
  DWORD color = 0xFF000000u;
  for (auto _ : state) {
    color = 0xFF000000u | ((color + 0x00050301u) & 0x00FFFFFFu);
    qz::ComPtr<IQZGraphicPair> pair = p.Page(color);
    const LONG refresh = p.Queue(pair.Get());
    pair = nullptr;  // the grid holds the set from here on
    const auto start = std::chrono::steady_clock::now();
    p.Show(refresh);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
    p.Forget(refresh);
  }
  const auto pages = static_cast<double>(state.iterations());
  state.counters["frame"] = pages > 0 ? seconds / pages / kFrameSeconds : 0;
  state.counters["presentations"] =
      pages > 0 ? static_cast<double>(qz::ddraw::Display::Get().FlipCount() - flips) / pages : 0;
}
BENCHMARK(BM_PageOnTheCard720x480)->UseManualTime()->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "ventrygridbench", [] { g_grid.reset(); });
}
