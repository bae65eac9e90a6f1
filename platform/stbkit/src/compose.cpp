#include "compose.h"

#include "base/clock.h"
#include "video.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz::stbkit::detail {

bool OverRow(uint32_t* d, const uint32_t* s, size_t n) {
  size_t i = 0;
  uint32_t any = 0;  // the source pixels or-ed together: 0 when every one is fully transparent
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i half = _mm_set1_epi16(0x0080);
  const __m128i m257 = _mm_set1_epi16(0x0101);
  const __m128i ff = _mm_set1_epi16(0x00FF);
  // The inverse alpha of each pixel in all four of its 16-bit lanes.
  const auto inverseAlpha = [&](__m128i px) {
    __m128i a = _mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_xor_si128(a, ff);
  };
  // d * ia / 255 per 16-bit lane, rounded as the scalar Over does.
  const auto multiply = [&](__m128i dv, __m128i ia) {
    __m128i t = _mm_adds_epu16(_mm_mullo_epi16(dv, ia), half);
    return _mm_mulhi_epu16(t, m257);
  };
  __m128i anyv = zero;
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    anyv = _mm_or_si128(anyv, sv);
    const __m128i alphas = _mm_and_si128(sv, alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alphaMask)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);  // all four opaque
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sv, zero)) == 0xFFFF) continue;  // all four fully transparent
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i sLo = _mm_unpacklo_epi8(sv, zero), sHi = _mm_unpackhi_epi8(sv, zero);
    const __m128i dLo = _mm_unpacklo_epi8(dv, zero), dHi = _mm_unpackhi_epi8(dv, zero);
    const __m128i lo = multiply(dLo, inverseAlpha(sLo));
    const __m128i hi = multiply(dHi, inverseAlpha(sHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_adds_epu8(_mm_packus_epi16(lo, hi), sv));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(anyv, zero)) != 0xFFFF) any = 1;
#endif
  for (; i < n; ++i) {
    any |= s[i];
    d[i] = Over(s[i], d[i]);
  }
  return any == 0;
}

void StreamOpaque(uint32_t* d, const uint32_t* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = s[i] | 0xFF000000u;
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(px, alpha));
  }
#endif
  for (; i < n; ++i) d[i] = s[i] | 0xFF000000u;
}

void StreamFill(uint32_t* d, size_t n, uint32_t value) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = value;
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= n; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), v);
#endif
  for (; i < n; ++i) d[i] = value;
}

void FinishStreaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

namespace {

// row[i] = src[columns[i]] for n pixels; `halving` when each column is two on from the one before (a picture shown
// at half its width), `width` the pixels src holds.
void GatherRow(uint32_t* row, const uint32_t* src, const LONG* columns, size_t n, bool halving, LONG width) {
  size_t i = 0;
#if defined(__SSE2__)
  if (halving) {
    // Four pixels from eight: the first and third of each four.
    for (; i + 4 <= n && columns[i + 3] + 1 < width; i += 4) {
      const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(src + columns[i]));
      const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(src + columns[i] + 4));
      _mm_storeu_ps(reinterpret_cast<float*>(row + i), _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
  }
#else
  (void)halving;
  (void)width;
#endif
  for (; i < n; ++i) row[i] = src[columns[i]];
}

// The columns [first, last) of n pixels from the first to the last that is not 0 (first == last: none).
ClearRows::Extent NonZero(const uint32_t* s, LONG n) {
  LONG first = 0, last = n;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const auto allZero = [&](LONG i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, zero)) == 0xFFFF;
  };
  while (first + 4 <= n && allZero(first)) first += 4;
  while (last - 4 >= first && allZero(last - 4)) last -= 4;
#endif
  while (first < last && s[first] == 0) ++first;
  while (last > first && s[last - 1] == 0) --last;
  return ClearRows::Extent{first, last};
}

// What the output knows of the surface's front buffer as `p` blends it at its own size (surface lock held): null for
// another placement; forgotten once the buffer or the placement changes.
ClearRows* ClearRowsFor(SurfaceState& s, const Placement& p, DWORD frameWidth) {
  if (!p.blend || p.sw != p.dw || p.sh != p.dh) return nullptr;
  ClearRows& clear = s.clearRows;
  if (clear.writes != s.writes || !(clear.placement == p) || clear.frameWidth != frameWidth) {
    clear.writes = s.writes;
    clear.placement = p;
    clear.frameWidth = frameWidth;
    clear.rows.assign(s.height, ClearRows::Extent{});
  }
  return &clear;
}

// The frame's columns [first, last) of source row sy that hold anything to blend, learnt at the first look.
std::pair<LONG, LONG> BlendedColumns(ClearRows& clear, const uint32_t* image, DWORD imageWidth, LONG sy) {
  const Placement& p = clear.placement;
  ClearRows::Extent& e = clear.rows[static_cast<size_t>(sy)];
  if (e.first < 0) e = NonZero(image + static_cast<size_t>(sy) * imageWidth + p.sl, p.sw);
  return {p.dl + e.first, p.dl + e.last};
}

}  // namespace

void DrawLayer(uint32_t* frame, DWORD frameWidth, DWORD frameHeight, const uint32_t* image, DWORD imageWidth,
               const Placement& p, const RowCover* cover, ClearRows* clear) {
  const RECT whole = DrawnRect(p, frameWidth, frameHeight);
  const RECT drawn = cover ? cover->Within(whole) : whole;
  const LONG x0 = drawn.left, x1 = drawn.right, y0 = drawn.top, y1 = drawn.bottom;
  if (x0 >= x1) return;
  const bool scaled = p.sw != p.dw;
  // The source column of each destination column: the one under the destination pixel's centre.
  std::vector<LONG> columns;
  std::vector<uint32_t> row;  // a scaled row before it is blended
  bool halving = false;
  if (scaled) {
    columns.resize(static_cast<size_t>(x1 - x0));
    row.resize(columns.size());
    for (LONG x = x0; x < x1; ++x) {
      columns[static_cast<size_t>(x - x0)] =
          p.sl + static_cast<LONG>((int64_t{2} * (x - p.dl) + 1) * p.sw / (int64_t{2} * p.dw));
    }
    halving = true;
    for (size_t i = 1; halving && i < columns.size(); ++i) halving = columns[i] == columns[i - 1] + 2;
  }
  for (LONG y = y0; y < y1; ++y) {
    if (cover && cover->Hides(y)) continue;
    const LONG sy = p.sh == p.dh ? p.st + (y - p.dt)
                                 : p.st + static_cast<LONG>((int64_t{2} * (y - p.dt) + 1) * p.sh / (int64_t{2} * p.dh));
    const uint32_t* src = image + static_cast<size_t>(sy) * imageWidth;
    uint32_t* dst = frame + static_cast<size_t>(y) * frameWidth;
    const LONG n = x1 - x0;
    if (!scaled) {
      const uint32_t* s = src + p.sl + (x0 - p.dl);
      uint32_t* d = dst + x0;
      if (p.blend && clear) {  // only the columns that hold anything
        const auto [first, last] = BlendedColumns(*clear, image, imageWidth, sy);
        const LONG from = std::max(x0, first), to = std::min(x1, last);
        if (from < to) OverRow(dst + from, src + p.sl + (from - p.dl), static_cast<size_t>(to - from));
      } else if (p.blend) {
        OverRow(d, s, static_cast<size_t>(n));
      } else {
        StreamOpaque(d, s, static_cast<size_t>(n));
      }
    } else {
      uint32_t* d = dst + x0;
      // The row gathered in the cache, then blended, or stored past the caches as an opaque run.
      GatherRow(row.data(), src, columns.data(), row.size(), halving, static_cast<LONG>(imageWidth));
      if (p.blend) {
        OverRow(d, row.data(), static_cast<size_t>(n));
      } else {
        StreamOpaque(d, row.data(), static_cast<size_t>(n));
      }
    }
  }
}

namespace {

struct Layer {
  std::shared_ptr<SurfaceState> surface;
  Placement placement;
  DWORD axis = 0;   // a scroll's axis (1 rows, 2 columns), 0 a plain overlay
  LONG line = 0;    // the scroll's current line: the view's first row or column
};

// Whether the layer writes every pixel of its rectangle on the frame whatever lies under it: an opaque layer
// that draws at all (a scroll's view is as large as its destination, its lines off the surface black).
bool CoversItsRectangle(const Layer& layer) {
  const Placement& p = layer.placement;
  if (p.blend || p.dw <= 0 || p.dh <= 0) return false;
  return layer.axis != 0 || (p.sw > 0 && p.sh > 0);
}

// n pixels of a source row onto d: blended, or opaque.
void PutRun(uint32_t* d, const uint32_t* s, size_t n, bool blend) {
  if (blend) {
    OverRow(d, s, n);
  } else {
    StreamOpaque(d, s, n);
  }
}

// n transparent pixels onto d: nothing blended, black opaque.
void PutTransparent(uint32_t* d, size_t n, bool blend) {
  if (!blend) StreamFill(d, n, 0xFF000000u);
}

// Draws a scrolling overlay's view straight from its surface (lock held): the destination-sized lines from the
// current line on, wrapping at the surface's edge, from the source rectangle's left (scroll) or top (crawl).
// Lines off the source's other axis are transparent.
void DrawScrolled(uint32_t* frame, DWORD frameWidth, DWORD frameHeight, const SurfaceState& s, const Layer& layer,
                  const RowCover* cover) {
  const Placement& p = layer.placement;
  if (p.dw <= 0 || p.dh <= 0) return;
  RECT drawn{std::max<LONG>(p.dl, 0), std::max<LONG>(p.dt, 0),
             std::min<LONG>(p.dl + p.dw, static_cast<LONG>(frameWidth)),
             std::min<LONG>(p.dt + p.dh, static_cast<LONG>(frameHeight))};
  if (drawn.left >= drawn.right || drawn.top >= drawn.bottom) return;
  if (cover) drawn = cover->Within(drawn);
  const LONG x0 = drawn.left, x1 = drawn.right, y0 = drawn.top, y1 = drawn.bottom;
  if (x0 >= x1 || y0 >= y1) return;
  const LONG w = static_cast<LONG>(s.width), h = static_cast<LONG>(s.height);
  const uint32_t* pixels = s.buffers[0].data();
  const auto wrap = [](LONG v, LONG n) { return ((v % n) + n) % n; };
  const size_t n = static_cast<size_t>(x1 - x0);
  const LONG firstColumn = x0 - p.dl;  // the view's column drawn at x0
  for (LONG y = y0; y < y1; ++y) {
    if (cover && cover->Hides(y)) continue;
    uint32_t* d = frame + static_cast<size_t>(y) * frameWidth + x0;
    const LONG vy = y - p.dt;
    const LONG sy = layer.axis == 1 ? (h > 0 ? wrap(layer.line + vy, h) : -1) : p.st + vy;
    if (sy < 0 || sy >= h || w <= 0) {
      PutTransparent(d, n, p.blend);
      continue;
    }
    const uint32_t* src = pixels + static_cast<size_t>(sy) * s.width;
    if (layer.axis == 2) {  // columns from the current one on, wrapping at the surface's right edge
      LONG sx = wrap(layer.line + firstColumn, w);
      for (size_t left = n; left > 0;) {
        const size_t run = std::min(left, static_cast<size_t>(w - sx));
        PutRun(d, src + sx, run, p.blend);
        d += run;
        left -= run;
        sx = 0;
      }
      continue;
    }
    // Columns from the source rectangle's left on; those off the surface are transparent.
    const LONG sx = p.sl + firstColumn;
    const LONG total = static_cast<LONG>(n);
    const LONG before = std::clamp<LONG>(-sx, 0, total);
    const LONG inside = std::clamp<LONG>(w - std::max<LONG>(sx, 0), 0, total - before);
    PutTransparent(d, static_cast<size_t>(before), p.blend);
    if (inside > 0) PutRun(d + before, src + sx + before, static_cast<size_t>(inside), p.blend);
    PutTransparent(d + before + inside, static_cast<size_t>(total - before - inside), p.blend);
  }
}

// Draws the surface's front buffer once no lock on it is held. False when the buffer has been written since
// `writes` (its count when the frame's rows were chosen).
bool DrawSurface(uint32_t* frame, DWORD width, DWORD height, const Layer& layer, const RowCover& cover,
                 uint64_t writes) {
  SurfaceState& s = *layer.surface;
  std::unique_lock lock(s.mutex);
  s.unlocked.wait(lock, [&] { return s.locks[0] == 0; });
  const bool unchanged = s.writes == writes;
  if (layer.axis == 0) {
    const Placement& p = layer.placement;
    DrawLayer(frame, width, height, s.buffers[0].data(), s.width, p, &cover, ClearRowsFor(s, p, width));
  } else {
    DrawScrolled(frame, width, height, s, layer, &cover);
  }
  return unchanged;
}

// Columns [from, to) of row y of the background where no video port was drawn: the video plane's row (stored
// opaque), or black; the ports are opaque, so what lies under them never shows. With `first` (the first layer's row,
// blended across the frame's width) that row goes over the background and the ports at once: over black a pixel s
// is s | 0xFF000000 (s over opaque black), so there the row is written in one go, the background never stored.
// `blended`: the columns of `first` that hold anything to blend.
void PutBackgroundRow(uint32_t* row, const DWORD* videoRow, const uint32_t* first, std::pair<LONG, LONG> blended,
                      LONG y, LONG from, LONG to, const std::vector<RECT>& ports,
                      std::vector<std::pair<LONG, LONG>>& spans) {
  spans.clear();  // the ports' columns on this row within [from, to), as disjoint runs left to right
  for (const RECT& r : ports) {
    if (r.top <= y && y < r.bottom && r.left < to && r.right > from) {
      spans.emplace_back(std::max(r.left, from), std::min(r.right, to));
    }
  }
  std::sort(spans.begin(), spans.end());
  size_t runs = 0;
  for (const auto& span : spans) {
    if (runs > 0 && span.first <= spans[runs - 1].second) {
      spans[runs - 1].second = std::max(spans[runs - 1].second, span.second);
    } else {
      spans[runs++] = span;
    }
  }
  spans.resize(runs);
  const auto put = [&](LONG left, LONG right) {
    if (left >= right) return;
    const size_t n = static_cast<size_t>(right - left);
    if (videoRow && first) {
      std::memcpy(row + left, videoRow + left, n * sizeof(DWORD));  // blended over at once, from the cache
    } else if (videoRow) {
      StreamOpaque(row + left, videoRow + left, n);  // already opaque
    } else if (first) {
      StreamOpaque(row + left, first + left, n);
    } else {
      StreamFill(row + left, n, 0xFF000000u);
    }
  };
  LONG x = from;
  for (const auto& [left, right] : spans) {
    put(x, left);
    x = right;
  }
  put(x, to);
  if (!first) return;
  const auto over = [&](LONG left, LONG right) {
    left = std::max(left, blended.first);
    right = std::min(right, blended.second);
    if (left < right) OverRow(row + left, first + left, static_cast<size_t>(right - left));
  };
  if (videoRow) {
    over(from, to);
    return;
  }
  for (const auto& [left, right] : spans) over(left, right);
}

// Whether the layer is blended at its own size across the frame's whole width: the first such layer is drawn with
// the background (PutBackgroundRow).
bool BlendsAcrossTheFrame(const Layer& layer, DWORD width, DWORD height) {
  const Placement& p = layer.placement;
  if (layer.axis != 0 || !p.blend || p.sw != p.dw || p.sh != p.dh) return false;
  const RECT r = DrawnRect(p, width, height);
  return r.left == 0 && r.right == static_cast<LONG>(width);
}

// What a layer's rows on a frame are drawn from: the surface's front buffer as its write count stood, placed (and
// scrolled) as on that frame. A row drawn from the same layers' keys, in the same order, holds the same pixels.
struct LayerKey {
  uint64_t surface = 0;
  uint64_t writes = 0;
  Placement placement;
  DWORD axis = 0;
  LONG line = 0;
  bool operator==(const LayerKey&) const = default;
};

// The history Compose leaves with a frame. The frame's columns are cut into bands at every layer's and video port's
// left and right edge, so that within a band of a row the same layers are drawn on every pixel; per row and band it
// records the layers the part was drawn from (over black where no layer covers the row from edge to edge), or
// kUnknown for a part drawn from what no key describes (video, a surface locked while the frame was made).
class ComposedRows final : public qz::ddraw::FrameHistory {
 public:
  static constexpr uint32_t kUnknown = UINT32_MAX;

  // `cuts`: the bands' edges, ascending, from 0 to the width.
  ComposedRows(DWORD width, DWORD height, std::vector<LayerKey> layers, std::vector<LONG> cuts)
      : width_(width),
        height_(height),
        layers_(std::move(layers)),
        cuts_(std::move(cuts)),
        cells_(static_cast<size_t>(height) * Bands(), kUnknown) {}

  size_t Bands() const { return cuts_.size() - 1; }
  const std::vector<LONG>& Cuts() const { return cuts_; }

  // Band `band` of rows [top, bottom) is drawn from these layers (indices of the keys, back to front).
  void SetCells(LONG top, LONG bottom, size_t band, const std::vector<uint32_t>& drawnFrom) {
    if (recipes_.empty() || recipes_.back() != drawnFrom) recipes_.push_back(drawnFrom);
    const uint32_t recipe = static_cast<uint32_t>(recipes_.size() - 1);
    for (LONG y = top; y < bottom; ++y) cells_[static_cast<size_t>(y) * Bands() + band] = recipe;
  }

  // The parts of this frame still to be drawn when its pixels hold the picture `before` (null: none known) is the
  // history of: every part but those `before` shows drawn from the same keys, as disjoint rectangles.
  std::vector<RECT> ToDraw(const ComposedRows* before) const {
    const RECT whole{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (!before || before->width_ != width_ || before->height_ != height_) return {whole};
    // The bands of both frames together; each lies within one band of either.
    std::vector<LONG> cuts;
    std::set_union(cuts_.begin(), cuts_.end(), before->cuts_.begin(), before->cuts_.end(), std::back_inserter(cuts));
    const size_t bands = cuts.size() - 1;
    std::vector<size_t> mine(bands), theirs(bands);
    for (size_t k = 0, i = 0, j = 0; k < bands; ++k) {
      while (cuts_[i + 1] <= cuts[k]) ++i;
      while (before->cuts_[j + 1] <= cuts[k]) ++j;
      mine[k] = i;
      theirs[k] = j;
    }
    struct Last {
      uint32_t was = kUnknown, is = kUnknown;
      bool same = false;
    };
    std::vector<Last> last(bands);  // per band, the recipes last compared
    std::vector<RECT> parts;
    std::vector<std::pair<LONG, LONG>> spans, above;  // the columns to draw on this row and the row above
    size_t open = 0;                                  // parts.size() less the parts the row above extends
    // Whether row y's cells are those of the row above.
    const auto sameAsAbove = [](const std::vector<uint32_t>& cells, size_t n, size_t y) {
      const auto row = cells.begin() + static_cast<ptrdiff_t>(y * n);
      return std::equal(row, row + static_cast<ptrdiff_t>(n), row - static_cast<ptrdiff_t>(n));
    };
    for (size_t y = 0; y < height_; ++y) {
      const LONG row = static_cast<LONG>(y);
      if (y > 0 && sameAsAbove(cells_, Bands(), y) && sameAsAbove(before->cells_, before->Bands(), y)) {
        for (size_t i = open; i < parts.size(); ++i) parts[i].bottom = row + 1;  // the row above's parts
        continue;
      }
      spans.clear();
      for (size_t k = 0; k < bands; ++k) {
        const uint32_t was = before->cells_[y * before->Bands() + theirs[k]], is = cells_[y * Bands() + mine[k]];
        bool kept = false;
        if (was != kUnknown && is != kUnknown) {
          Last& l = last[k];
          if (l.was != was || l.is != is) {
            const std::vector<uint32_t>& a = before->recipes_[was];
            const std::vector<uint32_t>& b = recipes_[is];
            const auto sameKey = [&](uint32_t i, uint32_t j) { return before->layers_[i] == layers_[j]; };
            l = Last{was, is, a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameKey)};
          }
          kept = l.same;
        }
        if (kept) continue;
        if (!spans.empty() && spans.back().second == cuts[k]) {
          spans.back().second = cuts[k + 1];
        } else {
          spans.emplace_back(cuts[k], cuts[k + 1]);
        }
      }
      if (y > 0 && spans == above) {
        for (size_t i = open; i < parts.size(); ++i) parts[i].bottom = row + 1;
      } else {
        open = parts.size();
        for (const auto& [left, right] : spans) parts.push_back(RECT{left, row, right, row + 1});
        std::swap(above, spans);
      }
    }
    return parts;
  }

 private:
  DWORD width_, height_;
  std::vector<LayerKey> layers_;
  std::vector<LONG> cuts_;
  std::vector<std::vector<uint32_t>> recipes_;  // the parts' lists of layers, each once for a run of parts
  std::vector<uint32_t> cells_;                 // per row and band: its index in recipes_, or kUnknown
};

// The history of the frame about to be drawn: `topmost` as Compose makes it; `stable` per layer, whether its
// surface was unlocked when its key was taken; `ports` the video ports drawn; `video` whether the background shows
// the video plane or the external input.
std::shared_ptr<ComposedRows> RowsOf(const std::vector<Layer>& layers, std::vector<LayerKey> keys,
                                     const std::vector<uint8_t>& stable, const std::vector<uint16_t>& topmost,
                                     const std::vector<RECT>& ports, bool video, DWORD width, DWORD height) {
  const LONG w = static_cast<LONG>(width);
  // Each layer's columns on the frame, and the bands' edges.
  std::vector<std::pair<LONG, LONG>> columns;
  std::vector<LONG> cuts{0, w};
  for (const Layer& layer : layers) {
    const Placement& p = layer.placement;
    columns.emplace_back(std::clamp<LONG>(p.dl, 0, w), std::clamp<LONG>(p.dl + std::max<LONG>(p.dw, 0), 0, w));
    cuts.push_back(columns.back().first);
    cuts.push_back(columns.back().second);
  }
  for (const RECT& r : ports) {
    cuts.push_back(std::clamp<LONG>(r.left, 0, w));
    cuts.push_back(std::clamp<LONG>(r.right, 0, w));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  auto rows = std::make_shared<ComposedRows>(width, height, std::move(keys), cuts);
  // Runs of rows on which the same layers and ports are drawn: cut at their top and bottom edges and where the
  // frontmost layer covering rows from edge to edge changes. Within a run every row has the same bands.
  const LONG h = static_cast<LONG>(height);
  std::vector<LONG> runs{0, h};
  for (const Layer& layer : layers) {
    const Placement& p = layer.placement;
    runs.push_back(std::clamp<LONG>(p.dt, 0, h));
    runs.push_back(std::clamp<LONG>(p.dt + std::max<LONG>(p.dh, 0), 0, h));
  }
  for (const RECT& r : ports) {
    runs.push_back(std::clamp<LONG>(r.top, 0, h));
    runs.push_back(std::clamp<LONG>(r.bottom, 0, h));
  }
  for (LONG y = 1; y < h; ++y) {
    if (topmost[static_cast<size_t>(y)] != topmost[static_cast<size_t>(y) - 1]) runs.push_back(y);
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  std::vector<uint32_t> drawnFrom;
  const RowCover cover{topmost.data(), 0};
  for (size_t run = 0; run + 1 < runs.size(); ++run) {
    const LONG y = runs[run], bottom = runs[run + 1];
    if (topmost[static_cast<size_t>(y)] == 0 && video) continue;
    for (size_t band = 0; band + 1 < cuts.size(); ++band) {
      const LONG left = cuts[band], right = cuts[band + 1];
      bool known = true;
      for (const RECT& r : ports) {
        known = known && (cover.Hides(y) || y < r.top || y >= r.bottom || r.right <= left || r.left >= right);
      }
      drawnFrom.clear();
      for (size_t i = 0; known && i < layers.size(); ++i) {
        const Placement& p = layers[i].placement;
        if (RowCover{topmost.data(), i + 1}.Hides(y) || y < p.dt || y >= p.dt + p.dh) continue;
        if (columns[i].second <= left || columns[i].first >= right) continue;
        known = stable[i] != 0;
        drawnFrom.push_back(static_cast<uint32_t>(i));
      }
      if (known) rows->SetCells(y, bottom, band, drawnFrom);
    }
  }
  return rows;
}

}  // namespace

RECT DrawnRect(const Placement& p, DWORD frameWidth, DWORD frameHeight) {
  if (p.sw <= 0 || p.sh <= 0 || p.dw <= 0 || p.dh <= 0) return RECT{};
  const RECT r{std::max<LONG>(p.dl, 0), std::max<LONG>(p.dt, 0),
               std::min<LONG>(p.dl + p.dw, static_cast<LONG>(frameWidth)),
               std::min<LONG>(p.dt + p.dh, static_cast<LONG>(frameHeight))};
  return r.left < r.right && r.top < r.bottom ? r : RECT{};
}

void Compose(BoardState& board, qz::ddraw::Frame& frame) {
  std::vector<Layer> layers;
  std::shared_ptr<const std::vector<DWORD>> video;
  bool bypass;
  {
    std::lock_guard lock(board.mutex);
    const uint64_t now = qz::MonotonicNanos();
    frame.number = board.VerticalsLocked(now) / 2;
    frame.width = kFrameWidth;
    frame.height = board.FrameHeightLocked();
    bypass = board.bypass;
    video = bypass ? board.externalInput : board.videoPlane;
    if (!bypass) {
      if (std::shared_ptr<SurfaceState> primary = board.rgbPrimary.lock()) {
        Placement p;
        p.sw = p.dw = static_cast<LONG>(primary->width);
        p.sh = p.dh = static_cast<LONG>(primary->height);
        layers.push_back(Layer{std::move(primary), p});
      }
      for (const auto& w : board.stack) {
        std::shared_ptr<SurfaceState> s = w.lock();
        if (!s || !s->inForce.shown) continue;
        const RECT& src = s->inForce.source;
        const RECT& dst = s->inForce.destination;
        Placement p;
        p.sl = src.left;
        p.st = src.top;
        p.sw = src.right - src.left + 1;
        p.sh = src.bottom - src.top + 1;
        p.dl = dst.left;
        p.dt = dst.top;
        p.dw = dst.right - dst.left + 1;
        p.dh = dst.bottom - dst.top + 1;
        p.blend = (s->inForce.flags & DDOVER_ALPHASRC) != 0;
        const DWORD axis = s->motion.axis;
        const LONG line = axis ? s->ShownLineLocked(now) : 0;
        layers.push_back(Layer{std::move(s), p, axis, line});
      }
    }
  }
  frame.presented = qz::WallTicks();
  const size_t count = static_cast<size_t>(frame.width) * frame.height;
  frame.pixels.resize(count);  // a reused frame's pixels stay as they were: every one is written below
  uint32_t* const pixels = frame.pixels.data();
  const LONG width = static_cast<LONG>(frame.width), height = static_cast<LONG>(frame.height);
  // Rows an opaque layer covers from edge to edge show nothing of what lies under it: the layers below it (and
  // the background) are not drawn there, and the frontmost of those layers writes each of their pixels.
  std::vector<uint16_t> topmost(frame.height, 0);  // per row: 1 + the last layer covering it, 0 for none
  for (size_t i = 0; i < layers.size() && i < UINT16_MAX; ++i) {
    const Placement& p = layers[i].placement;
    if (!CoversItsRectangle(layers[i]) || p.dl > 0 || p.dl + p.dw < width) continue;
    const LONG y0 = std::max<LONG>(p.dt, 0), y1 = std::min<LONG>(p.dt + p.dh, height);
    for (LONG y = y0; y < y1; ++y) topmost[static_cast<size_t>(y)] = static_cast<uint16_t>(i + 1);
  }
  // Each layer's key as its surface stands now (a surface locked at this moment is being written: the rows it is
  // drawn on are not kept, and not recorded).
  std::vector<LayerKey> keys(layers.size());
  std::vector<uint8_t> stable(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    SurfaceState& s = *layers[i].surface;
    std::lock_guard lock(s.mutex);
    keys[i] = LayerKey{s.id, s.writes, layers[i].placement, layers[i].axis, layers[i].line};
    stable[i] = s.locks[0] == 0 ? 1 : 0;
  }
  // The background of the other rows: the video ports (under every layer) where they are shown, the video
  // plane (or black) around them.
  const RowCover background{topmost.data(), 0};
  std::vector<RECT> ports;
  if (!bypass) DrawVideoPorts(board, pixels, frame.width, frame.height, &background, &ports);
  const DWORD* plane = video && video->size() == count ? video->data() : nullptr;
  // The parts the reused frame does not hold already: those its history does not show drawn from the layers they
  // are drawn from now.
  std::shared_ptr<ComposedRows> rows;
  if (!bypass) rows = RowsOf(layers, keys, stable, topmost, ports, plane != nullptr, frame.width, frame.height);
  const RECT whole{0, 0, width, height};
  const std::vector<RECT> parts =
      rows ? rows->ToDraw(dynamic_cast<const ComposedRows*>(frame.history.get())) : std::vector<RECT>{whole};
  const bool keeping = parts.size() != 1 || parts[0].left != 0 || parts[0].top != 0 || parts[0].right != width ||
                       parts[0].bottom != height;
  // Draws the given parts of the frame; false when a surface was written since its key was taken.
  std::vector<std::pair<LONG, LONG>> spans;
  const auto draw = [&](const std::vector<RECT>& toDraw) {
    bool unchanged = true;
    size_t next = 0;  // the first layer not drawn with the background
    const bool withFirst = !layers.empty() && BlendsAcrossTheFrame(layers[0], frame.width, frame.height);
    for (const RECT& part : toDraw) {
      // The background's rows of the part, with the first layer (its surface's lock held) when it is given.
      const auto background = [&](SurfaceState* s) {
        const Placement& p = layers.empty() ? Placement{} : layers[0].placement;
        const RECT r = s ? DrawnRect(p, frame.width, frame.height) : RECT{};
        ClearRows* clear = s ? ClearRowsFor(*s, p, frame.width) : nullptr;
        for (LONG y = part.top; y < part.bottom; ++y) {
          if (topmost[static_cast<size_t>(y)] != 0) continue;
          const size_t at = static_cast<size_t>(y) * frame.width;
          const uint32_t* first = nullptr;
          std::pair<LONG, LONG> blended{0, width};
          if (s && y >= r.top && y < r.bottom) {
            const LONG sy = p.st + (y - p.dt);
            first = s->buffers[0].data() + static_cast<size_t>(sy) * s->width + (p.sl - p.dl);
            if (clear) blended = BlendedColumns(*clear, s->buffers[0].data(), s->width, sy);
          }
          PutBackgroundRow(pixels + at, plane ? plane + at : nullptr, first, blended, y, part.left, part.right, ports,
                           spans);
        }
      };
      if (withFirst) {
        // The primary with the background, each row once.
        next = 1;
        SurfaceState& s = *layers[0].surface;
        std::unique_lock lock(s.mutex);
        s.unlocked.wait(lock, [&] { return s.locks[0] == 0; });
        if (s.writes != keys[0].writes) unchanged = false;
        background(&s);
      } else {
        background(nullptr);
      }
      // Each layer in turn where no layer in front of it covers the row.
      for (size_t i = next; i < layers.size(); ++i) {
        const RowCover cover{topmost.data(), i + 1, &part};
        if (cover.HidesAll(layers[i].placement, frame.width, frame.height)) continue;
        if (!DrawSurface(pixels, frame.width, frame.height, layers[i], cover, keys[i].writes)) unchanged = false;
      }
    }
    if (bypass && !video) DrawExternalInput(board, pixels, frame.width, frame.height);
    return unchanged;
  };
  // A surface written meanwhile would show its new picture beside the kept parts' old one: then all is drawn.
  if (!draw(parts) && keeping) draw({whole});
  frame.history = std::move(rows);
  FinishStreaming();
}

}  // namespace qz::stbkit::detail
