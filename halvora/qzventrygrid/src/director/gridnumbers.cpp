// The grid director's numbers.
#include "gridnumbers.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz::grid {

namespace {
constexpr DWORD kDefaultRates[10] = {17126, 19980, 19980, 23976, 29970, 29970, 39960, 59940, 59940, 119880};
constexpr double kMaxDword = 4294967295.0;

// The bounds are tested before the cast because converting an out-of-range double to a DWORD is
// undefined; fractions are dropped.
DWORD ClampToDword(double v) { return v <= 0 ? 0 : v >= kMaxDword ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

DWORD Channel(DWORD p, int shift) { return (p >> shift) & 0xFF; }
}  // namespace

DWORD DefaultScrollRate(DWORD speed) { return kDefaultRates[speed <= 9 ? speed : 6]; }

std::optional<DWORD> MeasuredScrollRate(int64_t lineTotal, int64_t beginQueue, int64_t endQueue, uint64_t elapsedMs,
                                        uint64_t holdMs) {
  // Tested first because the unsigned subtraction below would wrap to a huge time.
  if (holdMs >= elapsedMs) return std::nullopt;
  const int64_t lines = lineTotal + (beginQueue - endQueue);
  if (lines <= 0) return std::nullopt;
  const double scrolling = static_cast<double>(elapsedMs - holdMs);
  // The first 1000 turns milliseconds into seconds, the second gives lines per 1000 s: 600 lines
  // in 10000 ms make 60000.
  return ClampToDword(static_cast<double>(lines) * 1000.0 / scrolling * 1000.0);
}

LONG BodyQuarterHeights(LONG bodyHeight) { return bodyHeight <= 240 ? 12 : 8; }

LONG FrameBufferHeight(LONG rectHeight, LONG quarterHeights) {
  // The product is widened to 64 bits before the division. A height of 101 at 12 quarters gives
  // 303, then 304.
  LONG h = static_cast<LONG>(static_cast<int64_t>(rectHeight) * quarterHeights / 4);
  if (h % 2 != 0) ++h;
  return h;
}

DWORD DelayBetweenCorrections(LONG bodyHeight, LONG scrollQueueSize, DWORD rate) {
  const int64_t buffer_lines = static_cast<int64_t>(bodyHeight) * BodyQuarterHeights(bodyHeight) / 4;
  const int64_t total = 2 * (buffer_lines + scrollQueueSize);
  const double r = static_cast<double>(rate ? rate : DefaultScrollRate(6));
  // With a body of 240, a queue of 280 and a rate of 40000, the total is 2 * (720 + 280) = 2000
  // lines, which take 50000 ms; the result is 350000.
  return ClampToDword(static_cast<double>(static_cast<int64_t>(static_cast<double>(total) * 1000.0 / r * 1000.0)) +
                      300000.0);
}

bool DriftCorrectionDue(int64_t driftMs, DWORD maxDriftMs, int64_t lastCorrectedMs, DWORD delayMs, int64_t nowMs) {
  const int64_t magnitude = driftMs < 0 ? -driftMs : driftMs;
  if (magnitude < static_cast<int64_t>(maxDriftMs)) return false;
  // Strictly less, so a correction exactly delayMs after the last one is not yet due.
  return lastCorrectedMs + static_cast<int64_t>(delayMs) < nowMs;
}

DWORD Premultiply(DWORD p) {
  const DWORD a = Channel(p, 24);
  auto c = [&](int s) { return ((Channel(p, s) * a + 127) / 255) << s; };
  return (a << 24) | c(16) | c(8) | c(0);
}

DWORD Unpremultiply(DWORD p) {
  const DWORD a = Channel(p, 24);
  if (a == 0) return 0;
  // Adding a / 2 rounds to nearest. The cap keeps a channel larger than its alpha from spilling
  // into the next one: 200 at alpha 100 would give 510.
  auto c = [&](int s) { return std::min<DWORD>((Channel(p, s) * 255 + a / 2) / a, 255) << s; };
  return (a << 24) | c(16) | c(8) | c(0);
}

DWORD BlendOver(DWORD p, DWORD q) {
  const DWORD a = Channel(p, 24);
  // Divides by 255 with rounding, without a division: 25600 gives 25728, then 25828 >> 8 = 100.
  auto r = [](DWORD t) { return ((t + 128) + ((t + 128) >> 8)) >> 8; };
  auto c = [&](int s) { return r(Channel(p, s) * a + Channel(q, s) * (255 - a)) << s; };
  const DWORD alpha = a + r(Channel(q, 24) * (255 - a));
  return (std::min<DWORD>(alpha, 255) << 24) | c(16) | c(8) | c(0);
}

void BlendOverRow(DWORD* pixels, size_t n, DWORD premultiplied) {
  size_t i = 0;
#if defined(__SSE2__)
  // Two pixels at a time in 16-bit lanes, as BlendOver computes them: p * a + q * (255 - a) fits a lane.
  const __m128i zero = _mm_setzero_si128();
  const __m128i q = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(premultiplied)), zero);
  const __m128i ff = _mm_set1_epi16(0xFF), half = _mm_set1_epi16(128);
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const auto blend = [&](__m128i p) {
    // Copies each pixel's alpha into all four of its lanes.
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    // The alpha lane takes only q's part, then a itself (never above 255: a + (255 - a) at most).
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_andnot_si128(alphaLanes, p), a),
                              _mm_mullo_epi16(q, _mm_sub_epi16(ff, a)));
    t = _mm_add_epi16(t, half);
    // The shifts must be logical, since lanes can exceed 32767. The largest sum, 65153 + 254,
    // still fits 16 bits.
    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return _mm_add_epi16(t, _mm_and_si128(a, alphaLanes));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    const __m128i out = _mm_packus_epi16(blend(_mm_unpacklo_epi8(px, zero)), blend(_mm_unpackhi_epi8(px, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), out);
  }
#endif
  // Takes the last pixels, or the whole row without SSE2; both paths must round alike or the row's
  // end would differ.
  for (; i < n; ++i) pixels[i] = BlendOver(pixels[i], premultiplied);
}

}  // namespace qz::grid
