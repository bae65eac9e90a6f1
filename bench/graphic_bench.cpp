// Memory surfaces at the size of a full picture (720 x 480): mixing a straight-alpha frame into a surface row
// by row with BlendOverRow, a translucent rectangle over the whole surface (the same arithmetic behind the
// drawing interface and its lock), and a direct copy of one whole surface into another. The blends have
// pixman's source-over beside them (the frame premultiplied, as pixman takes it), the copy memcpy.
#include "com/activation.h"
#include "idl/halvora.h"
#include "halvora/blendrows.h"
#include "halvora/pixels.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr LONG kWidth = 720;
constexpr LONG kHeight = 480;

qz::ComPtr<IQZGraphic2> NewSurface() {
  qz::ComPtr<IQZGraphic2> s;
  if (FAILED(qz::CreateInstance(CLSID_QZGraphic, &s, CLSCTX_INPROC_SERVER)) || FAILED(s->Create(kWidth, kHeight, nullptr)))
    return nullptr;
  s->Clear(0, 0, kWidth, kHeight, 0xFF203040);
  return s;
}

// A straight-alpha frame with varied alpha.
std::vector<DWORD> Frame() {
  std::vector<DWORD> frame(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (static_cast<DWORD>(i * 7) & 0xFF) << 24 | 0x00C08040;
  return frame;
}

// A pixman image over pixels of ours.
struct PixmanImage {
  explicit PixmanImage(std::vector<uint32_t>& pixels)
      : image(pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, pixels.data(), kWidth * 4)) {}
  ~PixmanImage() { pixman_image_unref(image); }
  PixmanImage(const PixmanImage&) = delete;
  PixmanImage& operator=(const PixmanImage&) = delete;
  pixman_image_t* image;
};

// A straight-alpha frame with varied alpha, blended over every row of a surface under its pointer lock.
void BM_BlendOverFrame720x480(benchmark::State& state) {
  qz::ComPtr<IQZGraphic2> dest = NewSurface();
  if (!dest) return state.SkipWithError("no surface");
  const std::vector<DWORD> frame = Frame();
  for (auto _ : state) {
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    dest->GetBitsPtrLock(&bits, &pitch, RECT{0, 0, kWidth, kHeight});
    for (LONG y = 0; y < kHeight; ++y) {
      DWORD* row = bits + static_cast<size_t>(y) * pitch;
      const DWORD* src = frame.data() + static_cast<size_t>(y) * kWidth;
      qz::pixels::BlendOverRow(row, src, kWidth);
    }
    dest->GetBitsPtrUnlock(bits);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BlendOverFrame720x480)->Unit(benchmark::kMicrosecond);

// The same frame, premultiplied, composited with pixman's OVER onto a surface of the same colour.
void BM_BlendOverFrame720x480_Peer(benchmark::State& state) {
  std::vector<uint32_t> destPixels(static_cast<size_t>(kWidth) * kHeight, 0xFF203040);
  std::vector<uint32_t> framePixels;
  for (DWORD p : Frame()) framePixels.push_back(qz::pixels::PremultiplyColorAlpha(p));
  PixmanImage dest(destPixels), frame(framePixels);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, frame.image, nullptr, dest.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BlendOverFrame720x480_Peer)->Unit(benchmark::kMicrosecond);

// A translucent rectangle over the whole surface through IQZGraphicDraw: every pixel mixed with BlendOver.
void BM_TranslucentRectangle720x480(benchmark::State& state) {
  qz::ComPtr<IQZGraphic2> dest = NewSurface();
  if (!dest) return state.SkipWithError("no surface");
  qz::ComPtr<IQZGraphicDraw> draw = dest.As<IQZGraphicDraw>();
  for (auto _ : state) {
    draw->Rectangle(0, 0, kWidth, kHeight, 0x80FF8000);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_TranslucentRectangle720x480)->Unit(benchmark::kMicrosecond);

// The same colour (0x80FF8000, premultiplied in pixman's 16-bit channels) filled with pixman's OVER.
void BM_TranslucentRectangle720x480_Peer(benchmark::State& state) {
  std::vector<uint32_t> destPixels(static_cast<size_t>(kWidth) * kHeight, 0xFF203040);
  PixmanImage dest(destPixels);
  const pixman_color_t color{0x8080, 0x4040, 0x0000, 0x8080};
  const pixman_rectangle16_t rect{0, 0, static_cast<uint16_t>(kWidth), static_cast<uint16_t>(kHeight)};
  for (auto _ : state) {
    pixman_image_fill_rectangles(PIXMAN_OP_OVER, dest.image, &color, 1, &rect);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_TranslucentRectangle720x480_Peer)->Unit(benchmark::kMicrosecond);

// CopyBits of one whole surface into another: two locks and one memory move per row.
void BM_CopyBits720x480(benchmark::State& state) {
  qz::ComPtr<IQZGraphic2> source = NewSurface();
  qz::ComPtr<IQZGraphic2> dest = NewSurface();
  if (!source || !dest) return state.SkipWithError("no surface");
  for (auto _ : state) {
    dest->CopyBits(0, 0, kWidth, kHeight, source, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CopyBits720x480)->Unit(benchmark::kMicrosecond);

// The same rows moved with memcpy between two plain buffers.
void BM_CopyBits720x480_Peer(benchmark::State& state) {
  const std::vector<uint32_t> source(static_cast<size_t>(kWidth) * kHeight, 0xFF203040);
  std::vector<uint32_t> dest(source.size());
  for (auto _ : state) {
    for (LONG y = 0; y < kHeight; ++y)
      std::memcpy(dest.data() + static_cast<size_t>(y) * kWidth, source.data() + static_cast<size_t>(y) * kWidth,
                  kWidth * sizeof(uint32_t));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CopyBits720x480_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzgraphicbench")
