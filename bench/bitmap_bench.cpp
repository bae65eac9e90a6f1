// Image-file benchmark: loading a 720x480 RGBA PNG into a surface (decode, premultiply, registration in the
// running object table and its withdrawal on release). The file is written once by the deliverable itself.
#include "com/classfactory.h"
#include "com/persist.h"
#include "idl/halvora.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);  // QZBitmap's

namespace {

qz::ComPtr<IPersistFile> NewPng() {
  qz::ComPtr<IClassFactory> factory;
  qz::ComPtr<IPersistFile> object;
  if (SUCCEEDED(DllGetClassObject(CLSID_QZPNGFile, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    (void)factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&object));
  return object;
}

// A 720x480 picture with varied colours and alpha, saved as PNG.
std::u16string MakeFile() {
  const std::string path = "/tmp/qzbitmap_bench_" + std::to_string(::getpid()) + ".png";
  auto object = NewPng();
  qz::ComPtr<IQZGraphic> surface;
  object->QueryInterface(IID_IQZGraphic, reinterpret_cast<void**>(&surface));
  surface->Create(720, 480, nullptr);
  DWORD* bits = nullptr;
  surface->GetBitsPtr(&bits);
  for (DWORD y = 0; y < 480; ++y)
    for (DWORD x = 0; x < 720; ++x) {
      const DWORD a = (x + y) & 0xFF;
      bits[y * 720 + x] = (a << 24) | (((x * a) / 255 & 0xFF) << 16) | (((y * a) / 255 & 0xFF) << 8) | ((x ^ y) * a / 255 & 0xFF);
    }
  const std::u16string name(path.begin(), path.end());
  object->Save(name.c_str(), TRUE);
  return name;
}

void BM_LoadRgbaPng720x480(benchmark::State& state) {
  static const std::u16string name = MakeFile();
  for (auto _ : state) {
    auto object = NewPng();
    if (FAILED(object->Load(name.c_str(), 0))) state.SkipWithError("Load failed");
    benchmark::DoNotOptimize(object.Get());
  }
  state.SetItemsProcessed(state.iterations() * 720 * 480);
}
BENCHMARK(BM_LoadRgbaPng720x480)->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzbitmapbench")
