// Graphic filter benchmark: a full-surface (720x480) copy filter run through a filter mask, from a picture of
// varied colours and alpha onto an opaque surface, beside pixman's OVER through an 8-bit mask of the same
// bytes.
#include "com/classfactory.h"
#include "idl/halvora.h"
#include "halvora/qzgraphicbase.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);  // QZGraphicFilter's

namespace {

constexpr LONG kWidth = 720, kHeight = 480;

// A memory surface whose pixels live in a vector.
class BenchSurface : public qz::ComClass<BenchSurface, QZGraphicBase> {
 public:
  const CLSID& GetObjectCLSID() const override { return CLSID_QZGraphic; }
  HRESULT InternalCreate(LONG w, LONG h) override {
    pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    m_pBits = pixels_.data();
    return S_OK;
  }

 private:
  std::vector<DWORD> pixels_;
};

template <class I>
qz::ComPtr<I> NewObject(REFCLSID clsid) {
  qz::ComPtr<IClassFactory> factory;
  qz::ComPtr<I> object;
  if (SUCCEEDED(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    (void)factory->CreateInstance(nullptr, qz::IidOf<I>(), reinterpret_cast<void**>(&object));
  return object;
}

qz::ComPtr<IQZGraphic> NewSurface() {
  qz::ComPtr<BenchSurface> s;
  BenchSurface::CreateObject(&s);
  s->Create(kWidth, kHeight, nullptr);
  return qz::ComPtr<IQZGraphic>(static_cast<IQZGraphic*>(s.Get()));
}

// The picture (varied colours and alpha) and the opaque surface it is drawn onto.
void FillPictures(DWORD* src, DWORD* out) {
  for (DWORD y = 0; y < kHeight; ++y)
    for (DWORD x = 0; x < kWidth; ++x) {
      const DWORD a = (x + y) & 0xFF;
      src[y * kWidth + x] = (a << 24) | (((x * a) / 255 & 0xFF) << 16) | (((y * a) / 255 & 0xFF) << 8) | ((x ^ y) * a / 255 & 0xFF);
      out[y * kWidth + x] = 0xFF000000u | (x << 8) | y;
    }
}

void BM_CopyFilterWithMask720x480(benchmark::State& state) {
  auto source = NewSurface();
  auto output = NewSurface();
  DWORD* src = nullptr;
  DWORD* out = nullptr;
  source->GetBitsPtr(&src);
  output->GetBitsPtr(&out);
  FillPictures(src, out);
  auto mask = NewObject<IQZFilterMask>(CLSID_QZFilterMask);
  mask->CreateFromGraphic(source.Get(), 0, 0, kWidth, kHeight, 0, 0, 0);
  auto copy = NewObject<IQZGraphicFilter>(CLSID_QZGfxFltCopy);
  if (!copy || FAILED(copy->SetMask(mask.Get(), 0, 0))) state.SkipWithError("no filter");
  for (auto _ : state) {
    if (FAILED(copy->Filter(source.Get(), output.Get()))) state.SkipWithError("Filter failed");
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CopyFilterWithMask720x480)->Unit(benchmark::kMicrosecond);

// The same picture, surface and mask bytes (the picture's green channel) composited with pixman's OVER
// through an a8 mask.
void BM_CopyFilterWithMask720x480_Peer(benchmark::State& state) {
  const size_t count = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint32_t> src(count), out(count);
  FillPictures(src.data(), out.data());
  std::vector<uint8_t> maskBytes(count);
  for (size_t i = 0; i < count; ++i) maskBytes[i] = static_cast<uint8_t>(src[i] >> 8);
  pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, src.data(), kWidth * 4);
  pixman_image_t* output = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, out.data(), kWidth * 4);
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight,
                                                  reinterpret_cast<uint32_t*>(maskBytes.data()), kWidth);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, source, mask, output, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(out[0]);
  }
  pixman_image_unref(mask);
  pixman_image_unref(output);
  pixman_image_unref(source);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CopyFilterWithMask720x480_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzgraphicfilterbench")
