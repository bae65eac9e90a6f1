// A graphic pair of a full picture (720 x 480: a 40-line header over a 440-line body): Create makes, places and
// clears both surfaces. Set against a memset over the same bytes, the cost of clearing that Create cannot avoid;
// the pair should stay within 1.5 times of it.
#include "com/activation.h"
#include "idl/halvora.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

constexpr RECT kHeader{0, 0, 720, 40};
constexpr RECT kBody{0, 40, 720, 480};

void BM_GraphicPairCreate720x480(benchmark::State& state) {
  for (auto _ : state) {
    qz::ComPtr<IQZGraphicPair> pair;
    if (FAILED(qz::CreateInstance(CLSID_QZGraphicPair, &pair, CLSCTX_INPROC_SERVER)))
      return state.SkipWithError("no pair");
    if (FAILED(pair->Create(kHeader, kBody))) return state.SkipWithError("Create failed");
    benchmark::DoNotOptimize(pair.Get());
    pair->Destroy();
  }
  state.SetBytesProcessed(state.iterations() * 720 * 480 * 4);
}
BENCHMARK(BM_GraphicPairCreate720x480);

// The peer: the same bytes, freshly allocated and set to 0 as the pair's surfaces are.
void BM_GraphicPairCreate720x480_Peer(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<DWORD[]> header(new DWORD[720 * 40]), body(new DWORD[720 * 440]);
    std::memset(header.get(), 0, 720 * 40 * sizeof(DWORD));
    std::memset(body.get(), 0, 720 * 440 * sizeof(DWORD));
    benchmark::DoNotOptimize(header.get());
    benchmark::DoNotOptimize(body.get());
  }
  state.SetBytesProcessed(state.iterations() * 720 * 480 * 4);
}
BENCHMARK(BM_GraphicPairCreate720x480_Peer);

}  // namespace

BENCHMARK_MAIN();
