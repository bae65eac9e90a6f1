// One part of a listing row going into the card's tall scroll buffer: a 720 x 62 part copied into a 720 x 1024
// overlay of the simulated STB Rurer board through Lock and Unlock, then the kit's flicker filter run over its
// band (from the line above the part), as the scroll's fill does for each part. The counter `field_period_part`
// is the time of one part as a part of the NTSC field period (1001/60000 s); the median over bench/ratios.py's
// rounds is the figure to read, with a goal below 0.05.
#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include "com/activation.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr LONG kWidth = 720;
constexpr LONG kBufferLines = 1024;
constexpr LONG kPartLines = 62;
constexpr double kFieldPeriodSeconds = 1001.0 / 60000.0;

void BM_ScrollPartWithFlickerFilter(benchmark::State& state) {
  using namespace qz::stbkit;
  if (FAILED(ConfigureKit(1))) return state.SkipWithError("kit key");
  qz::ComPtr<IBoardControl> control;
  qz::ComPtr<IDirectDraw2> rgb;
  qz::ComPtr<ISTBTDDSurfaceExt> ext;
  if (FAILED(qz::CreateInstance(CLSID_STBRurerControl[0], &control, CLSCTX_INPROC_SERVER)) ||
      FAILED(qz::CreateInstance(CLSID_STBRurerRGBEmulation[0], &rgb, CLSCTX_INPROC_SERVER)) ||
      FAILED(qz::CreateInstance(CLSID_STBTDDExtension, &ext, CLSCTX_INPROC_SERVER))) {
    return state.SkipWithError("kit objects");
  }
  STBBoardInitRecord record{};
  record.words[0] = 4;
  control->InitBoard(&record);
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
  d.dwWidth = kWidth;
  d.dwHeight = kBufferLines;
  qz::ComPtr<IDirectDrawSurface> buffer;
  if (FAILED(rgb->CreateSurface(&d, &buffer, nullptr)) || FAILED(ext->AssignSurface(buffer.Get()))) {
    return state.SkipWithError("buffer");
  }
  // A row of text-like pixels: opaque runs, edges of partial alpha, transparent gaps.
  std::vector<uint32_t> part(static_cast<size_t>(kWidth) * kPartLines);
  for (LONG y = 0; y < kPartLines; ++y) {
    for (LONG x = 0; x < kWidth; ++x) {
      const uint32_t a = (x + y) % 7 == 0 ? 0 : (x / 3 + y) % 5 == 0 ? 0x80 : 0xFF;
      part[static_cast<size_t>(y) * kWidth + x] = a << 24 | (a * 200 / 255) << 16 | (a * 180 / 255) << 8 | a / 2;
    }
  }
  LONG line = 1;
  for (auto _ : state) {
    RECT rows{0, line, kWidth, line + kPartLines};
    DDSURFACEDESC lock{};
    lock.dwSize = sizeof(lock);
    if (FAILED(buffer->Lock(&rows, &lock, DDLOCK_WAIT, nullptr))) return state.SkipWithError("Lock");
    auto* pixels = static_cast<uint32_t*>(lock.lpSurface);
    const size_t pitch = static_cast<size_t>(lock.lPitch) / 4;
    for (LONG y = 0; y < kPartLines; ++y) {
      std::memcpy(pixels + static_cast<size_t>(line + y) * pitch, part.data() + static_cast<size_t>(y) * kWidth,
                  kWidth * sizeof(uint32_t));
    }
    buffer->Unlock(lock.lpSurface);
    POINT at{0, line - 1};
    SIZE band{kWidth, kPartLines};
    if (ext->StartFlickerFilter(&at, &band, 0) != S_OK) return state.SkipWithError("StartFlickerFilter");
    ext->StopFlickerFilter();
    line += kPartLines;
    if (line + kPartLines > kBufferLines) line = 1;
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kPartLines);
  state.counters["field_period_part"] = benchmark::Counter(
      kFieldPeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  ResetKit();
}
BENCHMARK(BM_ScrollPartWithFlickerFilter)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qzbench::RunInScratchStore(argc, argv, "qzstbscrollbench", [] {}); }

