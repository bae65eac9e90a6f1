// Image-file benchmark: loading a 720x480 RGBA PNG into a surface (decode, premultiply, registration in the
// running object table and its withdrawal on release), beside a plain libpng read of the same file into
// memory followed by the same premultiplication. The file is written once by the deliverable itself, into
// the run's scratch directory, which goes with it at the end of the run.
#include "com/classfactory.h"
#include "com/persist.h"
#include "idl/halvora.h"
#include "halvora/pixels.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);  // QZBitmap's

namespace {

qz::ComPtr<IPersistFile> NewPng() {
  qz::ComPtr<IClassFactory> factory;
  qz::ComPtr<IPersistFile> object;
  if (SUCCEEDED(DllGetClassObject(CLSID_QZPNGFile, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    (void)factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&object));
  return object;
}

// A 720x480 picture with varied colours and alpha, saved as PNG in the scratch directory; its path.
std::string MakeFile() {
  const char* dir = std::getenv("QZ_STATE_DIR");  // the run's scratch directory (scratchstore.h)
  if (!dir) return {};
  const std::string path = std::string(dir) + "/bitmap_bench.png";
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
  if (FAILED(object->Save(name.c_str(), TRUE))) return {};
  return path;
}

const std::string& File() {
  static const std::string path = MakeFile();
  return path;
}

void BM_LoadRgbaPng720x480(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no file");
  const std::u16string name(File().begin(), File().end());
  for (auto _ : state) {
    auto object = NewPng();
    if (FAILED(object->Load(name.c_str(), 0))) state.SkipWithError("Load failed");
    benchmark::DoNotOptimize(object.Get());
  }
  state.SetItemsProcessed(state.iterations() * 720 * 480);
}
BENCHMARK(BM_LoadRgbaPng720x480)->Unit(benchmark::kMillisecond);

// libpng's own reader into a BGRA buffer, then every pixel premultiplied.
void BM_LoadRgbaPng720x480_Peer(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no file");
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, File().c_str())) return state.SkipWithError("begin_read failed");
    image.format = PNG_FORMAT_BGRA;
    std::vector<DWORD> pixels(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return state.SkipWithError("read failed");
    for (DWORD& p : pixels)
      if ((p >> 24) != 0xFF) p = qz::pixels::PremultiplyColorAlpha(p);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 720 * 480);
}
BENCHMARK(BM_LoadRgbaPng720x480_Peer)->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzbitmapbench")
