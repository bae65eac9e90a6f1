// CoQZGraphic: Rectangle and the gradient and pipe fills of IQZGraphicDraw.
//
// Colours are computed in 16.16 fixed point: a channel c is c * 65536; Recip(n) is 2^32 / (n * 65536), the
// 16.16 form of 1/n; the step from channel P to channel Q over n steps is Mul(Q, Recip(n)) - Mul(P, Recip(n)),
// computed once per channel, so a run of n pixels starts at P and ends at P + (n - 1) steps, just short of Q.
// A pixel takes the integer parts of its three accumulators and the alpha of the fill's deciding colour,
// which also decides for the whole fill whether pixels are replaced (opaque) or blended.
//
// Every fill holds the surface's exclusive lock for its run and works on the part of its rectangle that lies
// on the surface: its gradients span that part, not the requested size. A span too short to step over (a
// double gradient or pipe one pixel high, a double horizontal gradient one pixel wide) is filled with the
// light colour.
#include "coqzgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "halvora/blendrows.h"
#include "halvora/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using qz::pixels::PixelWriter;

namespace {

// The largest horizontal pipe radius: beyond it the ellipse arithmetic leaves 32-bit range.
constexpr int64_t kMaxPipeRadius = 32767;

int32_t Recip(int32_t n) { return n > 0 ? static_cast<int32_t>((int64_t{1} << 32) / (int64_t{n} * 65536)) : 0; }
int32_t Mul(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 16); }

// Three 16.16 colour accumulators.
struct Rgb16 {
  int32_t r = 0, g = 0, b = 0;

  static Rgb16 Of(DWORD c) {
    return {static_cast<int32_t>(qz::pixels::Red(c) << 16), static_cast<int32_t>(qz::pixels::Green(c) << 16),
            static_cast<int32_t>(qz::pixels::Blue(c) << 16)};
  }
  // The per-step increment from this value to `to` over n steps (zero when n is 0).
  Rgb16 StepTo(const Rgb16& to, int32_t n) const {
    const int32_t k = Recip(n);
    return {Mul(to.r, k) - Mul(r, k), Mul(to.g, k) - Mul(g, k), Mul(to.b, k) - Mul(b, k)};
  }
  void Advance(const Rgb16& step) {
    r += step.r;
    g += step.g;
    b += step.b;
  }
  DWORD Pixel(DWORD alphaBits) const {
    return alphaBits | (static_cast<DWORD>((r >> 16) & 0xFF) << 16) | (static_cast<DWORD>((g >> 16) & 0xFF) << 8) |
           static_cast<DWORD>((b >> 16) & 0xFF);
  }
};

// hi - lo in wrapping 32-bit arithmetic (the width or height of a rectangle given by its edges).
LONG Diff(LONG hi, LONG lo) { return static_cast<LONG>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo)); }

DWORD AlphaBits(DWORD c) { return c & 0xFF000000u; }

// Writes `count` pixels of one colour.
void Span(DWORD* p, int64_t count, DWORD color, const PixelWriter& w) {
  if (count <= 0) return;
  if (w.Opaque())
    std::fill(p, p + count, color);
  else
    qz::pixels::BlendOverColorRow(p, color, static_cast<size_t>(count));
}

// The start of the pipe's body in each row of its top half, from the rectangle's top row (index 0) to its
// middle (index ry): a midpoint walk over the quarter ellipse of radii rx and ry whose centre lies rx left
// of a. Each row is recorded at the first x the walk reaches on it.
std::vector<int64_t> PipeBoundary(int64_t a, int64_t rx, int64_t ry) {
  std::vector<int64_t> L(static_cast<size_t>(ry) + 1, a - rx);
  const int64_t rx2 = rx * rx, ry2 = ry * ry;
  int64_t x = 0, y = ry, dx = 0, dy = 2 * rx2 * ry;
  size_t i = 1;
  int64_t lastRow = ry;
  L[0] = a;
  auto record = [&] {
    if (y != lastRow && i < L.size()) {
      L[i++] = a - x;
      lastRow = y;
    }
  };
  int64_t d = static_cast<int64_t>(static_cast<double>(ry2) - static_cast<double>(rx2 * ry) + 0.25 * rx2 + 0.5);
  while (dx < dy) {
    ++x;
    dx += 2 * ry2;
    if (d < 0) {
      d += dx + ry2;
    } else {
      dy -= 2 * rx2;
      --y;
      d += dx - dy + ry2;
    }
    record();
  }
  d = static_cast<int64_t>((x + 0.5) * (x + 0.5) * static_cast<double>(ry2) +
                           static_cast<double>((y - 1) * (y - 1)) * static_cast<double>(rx2) -
                           static_cast<double>(rx2 * ry2) + 0.5);
  while (y > 0) {
    --y;
    dy -= 2 * rx2;
    if (d > 0) {
      d += rx2 - dy;
    } else {
      ++x;
      dx += 2 * ry2;
      d += dx - dy + rx2;
    }
    record();
  }
  return L;
}

}  // namespace

CoQZGraphic::Extent CoQZGraphic::FillExtent(const CQZMethodContext& ctx, LONG nLeft, LONG nTop, LONG nWidth,
                                            LONG nHeight) const {
  const POINT origin = Origin();
  Extent e{static_cast<LONG>(static_cast<uint32_t>(nLeft) - static_cast<uint32_t>(origin.x)),
           static_cast<LONG>(static_cast<uint32_t>(nTop) - static_cast<uint32_t>(origin.y)), nWidth, nHeight};
  if (!ClipExtentToSurface(e.left, e.top, e.width, e.height, nullptr, nullptr))
    qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"CheckRect Failed").Throw();
  return e;
}

HRESULT CoQZGraphic::Rectangle(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD dwColor) {
  return Method(u"Rectangle", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    const POINT origin = Origin();
    LONG left = static_cast<LONG>(static_cast<uint32_t>(nLeft) - static_cast<uint32_t>(origin.x));
    LONG top = static_cast<LONG>(static_cast<uint32_t>(nTop) - static_cast<uint32_t>(origin.y));
    LONG width = nWidth, height = nHeight;
    if (!ClipExtentToSurface(left, top, width, height, nullptr, nullptr)) return;  // nothing on the surface
    const PixelWriter w(dwColor);
    for (LONG r = 0; r < height; ++r) Span(Row(top + r) + left, width, dwColor, w);
  });
}

HRESULT CoQZGraphic::FillHorzGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD* pdwColors,
                                      LONG nColorCount) {
  return Method(u"FillHorzGradient", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    qz::CheckParameter(ctx, nColorCount == 2, u"nColorCount");
    qz::CheckPointer(ctx, pdwColors, u"pdwColors");
    const Extent e = FillExtent(ctx, nLeft, nTop, nWidth, nHeight);
    const PixelWriter w(pdwColors[0]);
    const DWORD alpha = AlphaBits(pdwColors[0]);
    const Rgb16 start = Rgb16::Of(pdwColors[0]);
    const Rgb16 step = start.StepTo(Rgb16::Of(pdwColors[1]), e.width);
    for (LONG r = 0; r < e.height; ++r) {
      DWORD* p = Row(e.top + r) + e.left;
      Rgb16 c = start;
      for (LONG x = 0; x < e.width; ++x, c.Advance(step)) w.Write(p + x, c.Pixel(alpha));
    }
  });
}

HRESULT CoQZGraphic::FillVertGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD* pdwColors,
                                      LONG nColorCount) {
  return Method(u"FillVertGradient", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    qz::CheckParameter(ctx, nColorCount == 2, u"nColorCount");
    qz::CheckPointer(ctx, pdwColors, u"pdwColors");
    const Extent e = FillExtent(ctx, nLeft, nTop, nWidth, nHeight);
    const PixelWriter w(pdwColors[0]);
    const DWORD alpha = AlphaBits(pdwColors[0]);
    Rgb16 c = Rgb16::Of(pdwColors[0]);
    const Rgb16 step = c.StepTo(Rgb16::Of(pdwColors[1]), e.height);
    for (LONG r = 0; r < e.height; ++r, c.Advance(step)) Span(Row(e.top + r) + e.left, e.width, c.Pixel(alpha), w);
  });
}

HRESULT CoQZGraphic::FillQuadGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD* pdwColors,
                                      LONG nColorCount) {
  return Method(u"FillQuadGradient", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    qz::CheckParameter(ctx, nColorCount == 4, u"nColorCount");
    qz::CheckPointer(ctx, pdwColors, u"pdwColors");
    const Extent e = FillExtent(ctx, nLeft, nTop, nWidth, nHeight);
    const PixelWriter w(pdwColors[0]);
    const DWORD alpha = AlphaBits(pdwColors[0]);
    Rgb16 left = Rgb16::Of(pdwColors[0]);
    Rgb16 right = Rgb16::Of(pdwColors[1]);
    const Rgb16 leftStep = left.StepTo(Rgb16::Of(pdwColors[2]), e.height);
    const Rgb16 rightStep = right.StepTo(Rgb16::Of(pdwColors[3]), e.height);
    for (LONG r = 0; r < e.height; ++r, left.Advance(leftStep), right.Advance(rightStep)) {
      DWORD* p = Row(e.top + r) + e.left;
      const Rgb16 step = left.StepTo(right, e.width);
      Rgb16 c = left;
      for (LONG x = 0; x < e.width; ++x, c.Advance(step)) w.Write(p + x, c.Pixel(alpha));
    }
  });
}

HRESULT CoQZGraphic::FillDoubleVertGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) {
  return Method(u"FillDoubleVertGradient", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    const RECT& rb = rectBackground;
    const Extent e = FillExtent(ctx, rb.left, rb.top, Diff(rb.right, rb.left), Diff(rb.bottom, rb.top));
    const PixelWriter w(dwDarkColor);
    const DWORD alpha = AlphaBits(dwDarkColor);
    const LONG half = e.height / 2;
    const Rgb16 dark = Rgb16::Of(dwDarkColor), light = Rgb16::Of(dwLightColor);
    Rgb16 c = dark;
    Rgb16 step = dark.StepTo(light, half);
    for (LONG r = 0; r < e.height; ++r, c.Advance(step)) {
      if (r == half) {
        c = light;
        step = light.StepTo(dark, half);
      }
      Span(Row(e.top + r) + e.left, e.width, c.Pixel(alpha), w);
    }
  });
}

HRESULT CoQZGraphic::FillDoubleHorizGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) {
  return Method(u"FillDoubleHorizGradient", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    const RECT& rb = rectBackground;
    const Extent e = FillExtent(ctx, rb.left, rb.top, Diff(rb.right, rb.left), Diff(rb.bottom, rb.top));
    const PixelWriter w(dwDarkColor);
    const DWORD alpha = AlphaBits(dwDarkColor);
    const LONG half = e.width / 2;
    const Rgb16 dark = Rgb16::Of(dwDarkColor), light = Rgb16::Of(dwLightColor);
    const Rgb16 toLight = dark.StepTo(light, half), toDark = light.StepTo(dark, half);
    for (LONG r = 0; r < e.height; ++r) {
      DWORD* p = Row(e.top + r) + e.left;
      Rgb16 c = dark;
      for (LONG x = 0; x < half; ++x, c.Advance(toLight)) w.Write(p + x, c.Pixel(alpha));
      c = light;
      for (LONG x = half; x < e.width; ++x, c.Advance(toDark)) w.Write(p + x, c.Pixel(alpha));
    }
  });
}

HRESULT CoQZGraphic::ConstructPipeBackground(RECT rectBackground, LONG lXRadiusScalar, LONG lXRadiusSetback,
                                             DWORD dwBodyDarkColor, DWORD dwBodyLightColor, DWORD dwEndDarkColor,
                                             DWORD dwEndLightColor) {
  return Method(u"ConstructPipeBackground", [&](const CQZMethodContext& ctx) {
    GraphicLockGuard lock(this, GraphicLockGuard::Side::kWrite);
    qz::CheckPointer(ctx, m_pBits, u"m_pBits");
    const RECT& rb = rectBackground;
    const Extent e = FillExtent(ctx, rb.left, rb.top, Diff(rb.right, rb.left), Diff(rb.bottom, rb.top));
    const int64_t W = e.width;
    const LONG half = e.height / 2;

    // The horizontal radius: about half * (100 + lXRadiusScalar) / 100; the vertical radius is half.
    const int64_t s = int64_t{lXRadiusScalar} * 65536 / 100;
    const int64_t rx = (int64_t{half} * (65536 + s)) >> 16;
    qz::CheckParameter(ctx, rx >= 0 && rx <= kMaxPipeRadius, u"lXRadiusScalar");

    const PixelWriter bodyWriter(dwBodyDarkColor), endWriter(dwEndDarkColor);
    const DWORD bodyAlpha = AlphaBits(dwBodyDarkColor), endAlpha = AlphaBits(dwEndDarkColor);
    if (half == 0) {
      // One row: the middle of the pipe, in the body's light colour.
      const DWORD color = Rgb16::Of(dwBodyLightColor).Pixel(bodyAlpha);
      Span(Row(e.top) + e.left, W, color, bodyWriter);
      return;
    }

    // Left boundary of each top row; the right boundary mirrors it, the bottom half mirrors the top.
    const LONG surfaceLeft =
        static_cast<LONG>(static_cast<uint32_t>(rb.left) - static_cast<uint32_t>(Origin().x));
    const int64_t a = (int64_t{surfaceLeft} - e.left) + rx + lXRadiusSetback;
    const std::vector<int64_t> L = PipeBoundary(a, rx, half);

    // One row's three runs, each clamped to the row: body [l, r), left end [0, l), right end [r, W).
    auto runs = [&](LONG row, int64_t l, int64_t r, DWORD body, DWORD end, int part) {
      DWORD* p = Row(e.top + row) + e.left;
      const int64_t bl = std::clamp<int64_t>(l, 0, W), br = std::clamp<int64_t>(r, 0, W);
      if (part == 0 && br > bl) Span(p + bl, br - bl, body, bodyWriter);
      if (part == 1) Span(p, bl, end, endWriter);
      if (part == 2) Span(p + br, W - br, end, endWriter);
    };
    struct Pass {
      Rgb16 body, bodyStep, end, endStep;
    };
    const Rgb16 bodyDark = Rgb16::Of(dwBodyDarkColor), bodyLight = Rgb16::Of(dwBodyLightColor);
    const Rgb16 endDark = Rgb16::Of(dwEndDarkColor), endLight = Rgb16::Of(dwEndLightColor);
    const Pass top{bodyDark, bodyDark.StepTo(bodyLight, half), endDark, endDark.StepTo(endLight, half)};
    const Pass bottom{bodyLight, bodyLight.StepTo(bodyDark, half), endLight, endLight.StepTo(endDark, half)};

    // Row k of the top half uses L[k]; row half + k of the bottom half uses L[half - 1 - k]. The body is
    // drawn first, then every left end run, then every right end run.
    auto half_pass = [&](const Pass& pass, bool lower) {
      for (int part = 0; part < 3; ++part) {
        Rgb16 body = pass.body, end = pass.end;
        for (LONG k = 0; k < half; ++k, body.Advance(pass.bodyStep), end.Advance(pass.endStep)) {
          const int64_t l = L[static_cast<size_t>(lower ? half - 1 - k : k)];
          runs(lower ? half + k : k, l, W - l, body.Pixel(bodyAlpha), end.Pixel(endAlpha), part);
        }
      }
    };
    half_pass(top, false);
    half_pass(bottom, true);

    if (e.height % 2 != 0) {
      // The last row repeats the runs and colours of the row above it.
      Rgb16 body = bottom.body, end = bottom.end;
      for (LONG k = 0; k < half - 1; ++k) {
        body.Advance(bottom.bodyStep);
        end.Advance(bottom.endStep);
      }
      for (int part = 0; part < 3; ++part)
        runs(2 * half, L[0], W - L[0], body.Pixel(bodyAlpha), end.Pixel(endAlpha), part);
    }
  });
}
