// One output frame of the simulated STB Rurer board at 720 x 480: black, the RGB primary by its alpha and three
// overlays (two at their own size, one scaled from 180 x 120 to 360 x 240), premultiplied
// "over" with per-pixel alpha. The peer composites the same layers with pixman's OVER (the scaled one through
// a nearest-filter transform) onto a black frame. The counter `frame_period_part` is the frame's time as a
// part of the NTSC frame period (1001/30000 s).
#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include "com/activation.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Times the same layered frame two ways, through the kit's DirectDraw-style surfaces and through
// pixman, from one layer table and one pixel generator. Each benchmark builds its surfaces or
// images before the timed loop, so pixel generation and set-up stay out of the figure. The kit's
// side leaves its overlays shown and then times only ComposeFrame; the pixman side times clearing
// the frame and blending the primary and the overlays in table order. Both count output pixels and
// report the same counter.
constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr double kFramePeriodSeconds = 1001.0 / 30000.0;

struct Layer {
  int w, h;          // surface size
  int dx, dy;        // destination's top-left on the frame
  int dw, dh;        // destination size (scaled when it differs from w x h)
  uint32_t colour;   // premultiplied base colour; alpha varies across the surface
};

// The primary, then the overlays back to front.
const Layer kPrimary{kWidth, kHeight, 0, 0, kWidth, kHeight, 0x40202020};
const Layer kOverlays[] = {
    {400, 300, 40, 40, 400, 300, 0xC0806040},
    {360, 120, 300, 320, 360, 120, 0x80404080},
    {180, 120, 200, 100, 360, 240, 0xFF30A050},  // scaled x2
};

// Premultiplied pixels with alpha varying across the rows: runs of transparent, translucent and opaque.
std::vector<uint32_t> Pixels(const Layer& l) {
  std::vector<uint32_t> p(static_cast<size_t>(l.w) * l.h);
  const uint32_t a0 = l.colour >> 24;
  for (int y = 0; y < l.h; ++y) {
    for (int x = 0; x < l.w; ++x) {
      // Bands 16 pixels wide repeat every 64: x 0-15 is transparent, 16-47 has the layer's own
      // alpha, 48-63 is opaque.
      const uint32_t a = (x / 16) % 4 == 0 ? 0 : (x / 16) % 4 == 3 ? 255 : a0;
      // Rounds c * a / 255 to nearest: c = 128 with a = 192 gives 24703 / 255 = 96. Even c = 255
      // yields exactly a, so no channel exceeds its alpha, as premultiplied pixels require.
      const auto scale = [&](uint32_t c) { return (c * a + 127) / 255; };
      const uint32_t r = scale((l.colour >> 16) & 0xFF), g = scale((l.colour >> 8) & 0xFF), b = scale(l.colour & 0xFF);
      p[static_cast<size_t>(y) * l.w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return p;
}

// Needs a 32-bit surface of at least w x h and w * h tightly packed pixels.
void Write(IDirectDrawSurface* s, const std::vector<uint32_t>& pixels, int w, int h) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  if (FAILED(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) return;
  auto* dst = static_cast<uint32_t*>(d.lpSurface);
  for (int y = 0; y < h; ++y) {
    // lPitch is in bytes, hence the division by 4; surface rows may be longer than w, so the two
    // sides are indexed with their own strides.
    for (int x = 0; x < w; ++x) dst[static_cast<size_t>(y) * (d.lPitch / 4) + x] = pixels[static_cast<size_t>(y) * w + x];
  }
  s->Unlock(d.lpSurface);
}

void BM_ComposeFrame720x480(benchmark::State& state) {
  using namespace qz::stbkit;
  if (FAILED(ConfigureKit(1))) return state.SkipWithError("kit key");
  qz::ComPtr<IBoardControl> control;
  qz::ComPtr<IDirectDraw2> rgb;
  if (FAILED(qz::CreateInstance(CLSID_STBRurerControl[0], &control, CLSCTX_INPROC_SERVER)) ||
      FAILED(qz::CreateInstance(CLSID_STBRurerRGBEmulation[0], &rgb, CLSCTX_INPROC_SERVER))) {
    return state.SkipWithError("kit objects");
  }
  STBBoardInitRecord record{};
  record.words[0] = 4;
  control->InitBoard(&record);
  rgb->SetDisplayMode(kWidth, kHeight, 32, 60, 0);
  DDSURFACEDESC d{};
  d.dwSize = sizeof(d);
  // With caps alone the primary takes its size from the display mode, so SetDisplayMode has to
  // come first.
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  qz::ComPtr<IDirectDrawSurface> primary;
  if (FAILED(rgb->CreateSurface(&d, &primary, nullptr))) return state.SkipWithError("primary");
  Write(primary.Get(), Pixels(kPrimary), kWidth, kHeight);
  std::vector<qz::ComPtr<IDirectDrawSurface>> overlays;
  for (const Layer& l : kOverlays) {
    // Starts from a clean descriptor, so nothing set for the primary or the previous overlay
    // carries over.
    d = DDSURFACEDESC{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
    d.dwWidth = static_cast<DWORD>(l.w);
    d.dwHeight = static_cast<DWORD>(l.h);
    qz::ComPtr<IDirectDrawSurface> s;
    if (FAILED(rgb->CreateSurface(&d, &s, nullptr))) return state.SkipWithError("overlay");
    Write(s.Get(), Pixels(l), l.w, l.h);
    // Right and bottom name the last column and row: the third overlay has source 0,0-179,119 and
    // destination 200,100-559,339, and that difference in size is what asks for the scaling.
    RECT src{0, 0, l.w - 1, l.h - 1};
    RECT dst{l.dx, l.dy, l.dx + l.dw - 1, l.dy + l.dh - 1};
    if (FAILED(s->UpdateOverlay(&src, primary.Get(), &dst, DDOVER_SHOW | DDOVER_ALPHASRC, nullptr))) {
      return state.SkipWithError("UpdateOverlay");
    }
    // Holds a reference beyond this pass of the loop, so the overlay still exists when frames are
    // composed.
    overlays.push_back(s);
  }
  for (auto _ : state) {
    qz::ddraw::Frame f = ComposeFrame(0);
    benchmark::DoNotOptimize(f.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  // Inverting the rate leaves seconds per iteration divided by the frame period: a frame taking
  // 3.34 ms against 33.37 ms reads about 0.1.
  state.counters["frame_period_part"] =
      benchmark::Counter(kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  ResetKit();
}
BENCHMARK(BM_ComposeFrame720x480)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Owns the pixman image but only borrows the pixels: the vector must outlive it and must not
// reallocate. Copying is deleted because two owners would unref one image twice.
struct PixmanImage {
  PixmanImage(std::vector<uint32_t>& pixels, int w, int h)
      : image(pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, pixels.data(), w * 4)) {}
  ~PixmanImage() { pixman_image_unref(image); }
  PixmanImage(const PixmanImage&) = delete;
  PixmanImage& operator=(const PixmanImage&) = delete;
  pixman_image_t* image;
};

void BM_ComposeFrame720x480_Peer(benchmark::State& state) {
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint32_t> primaryPixels = Pixels(kPrimary);
  std::vector<std::vector<uint32_t>> overlayPixels;
  for (const Layer& l : kOverlays) overlayPixels.push_back(Pixels(l));
  PixmanImage dest(frame, kWidth, kHeight), primary(primaryPixels, kWidth, kHeight);
  // Declared after the pixel vectors, so the images are destroyed before the memory they point
  // into.
  std::vector<std::unique_ptr<PixmanImage>> overlays;
  for (size_t i = 0; i < overlayPixels.size(); ++i) {
    const Layer& l = kOverlays[i];
    overlays.push_back(std::make_unique<PixmanImage>(overlayPixels[i], l.w, l.h));
    if (l.dw != l.w || l.dh != l.h) {
      pixman_transform_t t;
      // A pixman transform maps destination to source, so the factor is source over destination:
      // 180 / 360 is 0.5 (32768 in 16.16 fixed point) for a doubling. The image keeps its own
      // copy, so t may be local.
      pixman_transform_init_scale(&t, pixman_int_to_fixed(l.w) / l.dw, pixman_int_to_fixed(l.h) / l.dh);
      pixman_image_set_transform(overlays.back()->image, &t);
      pixman_image_set_filter(overlays.back()->image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
  }
  for (auto _ : state) {
    // OVER blends into what is already there, so without this refill each iteration would build on
    // the last frame.
    std::fill(frame.begin(), frame.end(), 0xFF000000u);
    pixman_image_composite32(PIXMAN_OP_OVER, primary.image, nullptr, dest.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    for (size_t i = 0; i < overlays.size(); ++i) {
      const Layer& l = kOverlays[i];
      // The extent is the destination size; the transform brings column 359 of the scaled layer
      // back to source column 179.
      pixman_image_composite32(PIXMAN_OP_OVER, overlays[i]->image, nullptr, dest.image, 0, 0, 0, 0, l.dx, l.dy, l.dw,
                               l.dh);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.counters["frame_period_part"] =
      benchmark::Counter(kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComposeFrame720x480_Peer)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qzbench::RunInScratchStore(argc, argv, "qzstbkitbench", [] {}); }
