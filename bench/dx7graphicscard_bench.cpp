// The full-screen stage device's hot paths on the simulated display: showing the target (a blit of the whole
// target into the back buffer and a flip), one to one and stretched, and recomputing every surface's clip
// list when one of n overlapping surfaces moves.
#include "com/activation.h"
#include "ddraw/display.h"
#include "idl/halvora.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr char16_t kDeviceKey[] = u"SOFTWARE\\Ventry Networks\\Bench\\Devices\\Stage";

bool SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

// Writes the device key (with an empty Surfaces sub-key) for a 640 x 480 mode and the given target.
bool WriteDeviceKey(DWORD targetWidth, DWORD targetHeight, DWORD fixed) {
  qz::ScopedRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
  bool ok = SetDword(key.Get(), u"DisplayModeWidth", 640) && SetDword(key.Get(), u"DisplayModeHeight", 480) &&
            SetDword(key.Get(), u"TargetSurfaceWidth", targetWidth) &&
            SetDword(key.Get(), u"TargetSurfaceHeight", targetHeight) &&
            SetDword(key.Get(), u"TargetTransferFixed", fixed);
  qz::ScopedRegKey surfaces;
  return ok && surfaces.Create(key.Get(), u"Surfaces", KEY_ALL_ACCESS) == ERROR_SUCCESS;
}

// A started card on a fresh display; null when it cannot be had.
qz::ComPtr<IQZDevice> StartCard(DWORD targetWidth, DWORD targetHeight, DWORD fixed) {
  qz::ddraw::Display::Get().Reset();
  if (!WriteDeviceKey(targetWidth, targetHeight, fixed)) return nullptr;
  qz::ComPtr<IQZDevice> card;
  if (FAILED(qz::CreateInstance(CLSID_QZDX7GraphicsCard, &card, CLSCTX_INPROC_SERVER))) return nullptr;
  std::u16string key(kDeviceKey);
  if (FAILED(card->Initialize(key.data(), nullptr))) return nullptr;
  return card;
}

void Present(benchmark::State& state, DWORD targetWidth, DWORD targetHeight, DWORD fixed) {
  qz::ComPtr<IQZDevice> card = StartCard(targetWidth, targetHeight, fixed);
  if (!card) return state.SkipWithError("no card");
  qz::ComPtr<IQZDX7GraphicNotify> notify = card.As<IQZDX7GraphicNotify>();
  for (auto _ : state) {
    if (notify->ContentChanged(nullptr) != S_OK) return state.SkipWithError("not presented");
  }
  state.SetItemsProcessed(state.iterations());
  card->Destroy();
}

// The target copied one to one into the back buffer, then flipped.
void BM_PresentOneToOne640x480(benchmark::State& state) { Present(state, 640, 480, 1); }
BENCHMARK(BM_PresentOneToOne640x480)->Unit(benchmark::kMicrosecond);

// A 720 x 480 target stretched over the 640 x 480 mode, then flipped.
void BM_PresentStretched720x480(benchmark::State& state) { Present(state, 720, 480, 0); }
BENCHMARK(BM_PresentStretched720x480)->Unit(benchmark::kMicrosecond);

// n local surfaces of 200 x 150 laid out in an overlapping staircase; each iteration moves one of them, which
// recomputes and delivers the clip lists of all n.
void BM_ClipListsAfterMove(benchmark::State& state) {
  qz::ComPtr<IQZDevice> card = StartCard(640, 480, 1);
  if (!card) return state.SkipWithError("no card");
  qz::ComPtr<IQZGraphicRetriever> retriever = card.As<IQZGraphicRetriever>();
  const auto n = static_cast<LONG>(state.range(0));
  std::vector<qz::ComPtr<IQZGraphic>> graphics;
  for (LONG i = 0; i < n; ++i) {
    qz::ComPtr<IQZGraphic> g;
    if (FAILED(retriever->GetIQZGraphicObject(&g)) || FAILED(g->Create(200, 150, nullptr)) ||
        FAILED(g->SetOrigin((i * 37) % 440, (i * 23) % 330)))
      return state.SkipWithError("no surface");
    graphics.push_back(g);
  }
  LONG step = 0;
  for (auto _ : state) {
    ++step;
    if (FAILED(graphics[0]->SetOrigin(step % 440, (step * 3) % 330))) return state.SkipWithError("move failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
  for (auto& g : graphics) retriever->ReleaseIQZGraphicObject(g.Get());
  card->Destroy();
}
BENCHMARK(BM_ClipListsAfterMove)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzdx7bench", [] {});
}
