// Row forms of BlendOver; see halvora/blendrows.h.
//
// The vector kernels widen each channel to a 16-bit lane and compute exactly what BlendOver computes:
//   colour channel  Div255Round(d * (255 - a) + s * a)
//   alpha           a + Div255Round(d_alpha * (255 - a)) = Div255Round(d_alpha * (255 - a) + 255 * a)
// (adding 255 * a to the sum adds exactly a to its rounded quotient), so the alpha lane takes the same
// products with its source value read as 255. Every sum is at most 255 * 255 and fits a 16-bit lane with the
// rounding's 128 added; Div255Round(x) = ((x + 128) * 257) >> 16 for every such sum, which is the high half
// of one unsigned 16-bit multiplication.
//
// A block of source pixels that are all opaque is stored as it is and one that is all transparent leaves the
// destination: the formula gives exactly that. A row whose source lies less than one block before its
// destination in memory goes pixel by pixel, so that it reads the pixels the loop before it has just written.
#include "halvora/blendrows.h"

#include "halvora/pixels.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QZ_BLEND_X86 1
#define QZ_TARGET_AVX2 __attribute__((target("avx2")))
#endif

// The four-pixel helpers and loops are compiled into each caller, so that the AVX2 kernels run their heads and
// tails in the same (VEX) encoding and never switch to legacy SSE code with the upper register halves in use.
#define QZ_INLINE inline __attribute__((always_inline))

namespace qz::pixels {

namespace {

// The widest block any kernel reads before it writes, in pixels.
constexpr size_t kWidestBlock = 8;

// True when src lies less than a block before dst: a block would read pixels the loop has yet to write.
bool ReadsUnwrittenPixels(const DWORD* dst, const DWORD* src) {
  const auto d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  return d > s && d - s < kWidestBlock * sizeof(DWORD);
}

DWORD ScaleAlpha(DWORD s, BYTE m) { return (s & 0x00FFFFFFu) | ((((s >> 24) * m) >> 8) << 24); }

// ---- One pixel at a time --------------------------------------------------------------------------------------

QZ_INLINE void ScalarOver(DWORD* dst, const DWORD* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = BlendOver(src[i], dst[i]);
}

QZ_INLINE void ScalarOverColor(DWORD* dst, DWORD color, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = BlendOver(color, dst[i]);
}

QZ_INLINE void ScalarOverMasked(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (mask[i] != 0) dst[i] = BlendOver(ScaleAlpha(src[i], mask[i]), dst[i]);
}

// The 16-bit lane values that do not depend on the destination for one colour: s * a + 128 per channel
// (255 * a + 128 for alpha), four lanes of one pixel.
uint64_t ColorTerms(DWORD color) {
  const uint64_t a = Alpha(color);
  return ((255 * a + 128) << 48) | ((Red(color) * a + 128) << 32) | ((Green(color) * a + 128) << 16) |
         (Blue(color) * a + 128);
}

constexpr uint64_t kAlphaLane = 0x00FF000000000000ull;

#ifdef QZ_BLEND_X86

// ---- SSE2: four pixels per block ----------------------------------------------------------------------------

// Two pixels in 16-bit lanes: the source alpha of each pixel in all four of its lanes.
QZ_INLINE __m128i SpreadAlpha(__m128i s16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF); }

// Two pixels in 16-bit lanes blended.
QZ_INLINE __m128i OverLanes(__m128i s16, __m128i d16) {
  const __m128i a = SpreadAlpha(s16);
  const __m128i k = _mm_xor_si128(a, _mm_set1_epi16(0xFF));
  const __m128i sx = _mm_or_si128(s16, _mm_set1_epi64x(static_cast<long long>(kAlphaLane)));
  const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, k), _mm_mullo_epi16(sx, a)), _mm_set1_epi16(128));
  return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

QZ_INLINE __m128i Over4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = OverLanes(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = OverLanes(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  return _mm_packus_epi16(lo, hi);
}

// A 16-bit mask per 32-bit lane: the lanes whose alpha byte is 0xFF, and those whose alpha byte is 0.
QZ_INLINE int OpaqueBits4(__m128i alpha) { return _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(-16777216))); }
QZ_INLINE int ClearBits4(__m128i alpha) { return _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())); }

QZ_INLINE void Sse2OverLoop(DWORD* dst, const DWORD* src, size_t n) {
  if (ReadsUnwrittenPixels(dst, src)) return ScalarOver(dst, src, n);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i alpha = _mm_and_si128(s, _mm_set1_epi32(-16777216));
    if (ClearBits4(alpha) == 0xFFFF) continue;
    auto* out = reinterpret_cast<__m128i*>(dst + i);
    if (OpaqueBits4(alpha) == 0xFFFF) {
      _mm_storeu_si128(out, s);
      continue;
    }
    _mm_storeu_si128(out, Over4(s, _mm_loadu_si128(out)));
  }
  ScalarOver(dst + i, src + i, n - i);
}

void Sse2Over(DWORD* dst, const DWORD* src, size_t n) { Sse2OverLoop(dst, src, n); }

QZ_INLINE void Sse2OverColorLoop(DWORD* dst, DWORD color, size_t n) {
  const __m128i k = _mm_set1_epi16(static_cast<short>(255 - Alpha(color)));
  const __m128i terms = _mm_set1_epi64x(static_cast<long long>(ColorTerms(color)));
  const __m128i zero = _mm_setzero_si128(), m257 = _mm_set1_epi16(257);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    auto* out = reinterpret_cast<__m128i*>(dst + i);
    const __m128i d = _mm_loadu_si128(out);
    const __m128i lo = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), k), terms), m257);
    const __m128i hi = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), k), terms), m257);
    _mm_storeu_si128(out, _mm_packus_epi16(lo, hi));
  }
  ScalarOverColor(dst + i, color, n - i);
}

void Sse2OverColor(DWORD* dst, DWORD color, size_t n) { Sse2OverColorLoop(dst, color, n); }

QZ_INLINE void Sse2OverMaskedLoop(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n) {
  if (ReadsUnwrittenPixels(dst, src)) return ScalarOverMasked(dst, src, mask, n);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t bytes;
    std::memcpy(&bytes, mask + i, sizeof bytes);
    if (bytes == 0) continue;
    const __m128i m = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero), zero);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // (a * m) >> 8: the product fits the low 16 bits of each 32-bit lane, whose high halves are zero.
    const __m128i alpha = _mm_slli_epi32(_mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(s, 24), m), 8), 24);
    if (ClearBits4(alpha) == 0xFFFF) continue;
    const __m128i scaled = _mm_or_si128(_mm_and_si128(s, _mm_set1_epi32(0x00FFFFFF)), alpha);
    auto* out = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(out, Over4(scaled, _mm_loadu_si128(out)));
  }
  ScalarOverMasked(dst + i, src + i, mask + i, n - i);
}

void Sse2OverMasked(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n) {
  Sse2OverMaskedLoop(dst, src, mask, n);
}

// ---- AVX2: eight pixels per block ---------------------------------------------------------------------------

// The pixels before dst reaches a 32-byte boundary (at most n): blocks from there on never straddle two cache
// lines in the destination.
size_t HeadToAlign(const DWORD* dst, size_t n) {
  const size_t head = ((32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31) / sizeof(DWORD);
  return head < n ? head : n;
}

QZ_TARGET_AVX2 QZ_INLINE __m256i OverLanes8(__m256i s16, __m256i d16) {
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xFF), 0xFF);
  const __m256i k = _mm256_xor_si256(a, _mm256_set1_epi16(0xFF));
  const __m256i sx = _mm256_or_si256(s16, _mm256_set1_epi64x(static_cast<long long>(kAlphaLane)));
  const __m256i t =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d16, k), _mm256_mullo_epi16(sx, a)), _mm256_set1_epi16(128));
  return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// The unpacks and the pack work within each 128-bit half, so the pixels come back in their order.
QZ_TARGET_AVX2 QZ_INLINE __m256i Over8(__m256i s, __m256i d) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = OverLanes8(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
  const __m256i hi = OverLanes8(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
  return _mm256_packus_epi16(lo, hi);
}

QZ_TARGET_AVX2 QZ_INLINE unsigned OpaqueBits8(__m256i alpha) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_set1_epi32(-16777216))));
}
QZ_TARGET_AVX2 QZ_INLINE unsigned ClearBits8(__m256i alpha) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256())));
}

QZ_TARGET_AVX2 void Avx2Over(DWORD* dst, const DWORD* src, size_t n) {
  if (ReadsUnwrittenPixels(dst, src)) return ScalarOver(dst, src, n);
  size_t i = HeadToAlign(dst, n);
  Sse2OverLoop(dst, src, i);
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i alpha = _mm256_and_si256(s, _mm256_set1_epi32(-16777216));
    if (ClearBits8(alpha) == 0xFFFFFFFFu) continue;
    auto* out = reinterpret_cast<__m256i*>(dst + i);
    if (OpaqueBits8(alpha) == 0xFFFFFFFFu) {
      _mm256_storeu_si256(out, s);
      continue;
    }
    _mm256_storeu_si256(out, Over8(s, _mm256_loadu_si256(out)));
  }
  Sse2OverLoop(dst + i, src + i, n - i);
}

QZ_TARGET_AVX2 void Avx2OverColor(DWORD* dst, DWORD color, size_t n) {
  const __m256i k = _mm256_set1_epi16(static_cast<short>(255 - Alpha(color)));
  const __m256i terms = _mm256_set1_epi64x(static_cast<long long>(ColorTerms(color)));
  const __m256i zero = _mm256_setzero_si256(), m257 = _mm256_set1_epi16(257);
  size_t i = HeadToAlign(dst, n);
  Sse2OverColorLoop(dst, color, i);
  for (; i + 8 <= n; i += 8) {
    auto* out = reinterpret_cast<__m256i*>(dst + i);
    const __m256i d = _mm256_loadu_si256(out);
    const __m256i lo =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), k), terms), m257);
    const __m256i hi =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), k), terms), m257);
    _mm256_storeu_si256(out, _mm256_packus_epi16(lo, hi));
  }
  Sse2OverColorLoop(dst + i, color, n - i);
}

QZ_TARGET_AVX2 void Avx2OverMasked(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n) {
  if (ReadsUnwrittenPixels(dst, src)) return ScalarOverMasked(dst, src, mask, n);
  size_t i = HeadToAlign(dst, n);
  Sse2OverMaskedLoop(dst, src, mask, i);
  for (; i + 8 <= n; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i));
    if (_mm_cvtsi128_si64(bytes) == 0) continue;
    const __m256i m = _mm256_cvtepu8_epi32(bytes);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    // (a * m) >> 8: the product fits the low 16 bits of each 32-bit lane, whose high halves are zero.
    const __m256i alpha =
        _mm256_slli_epi32(_mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(s, 24), m), 8), 24);
    if (ClearBits8(alpha) == 0xFFFFFFFFu) continue;
    const __m256i scaled = _mm256_or_si256(_mm256_and_si256(s, _mm256_set1_epi32(0x00FFFFFF)), alpha);
    auto* out = reinterpret_cast<__m256i*>(dst + i);
    _mm256_storeu_si256(out, Over8(scaled, _mm256_loadu_si256(out)));
  }
  Sse2OverMaskedLoop(dst + i, src + i, mask + i, n - i);
}

constexpr BlendRowKernels kSse2{"SSE2", Sse2Over, Sse2OverColor, Sse2OverMasked};
constexpr BlendRowKernels kAvx2{"AVX2", Avx2Over, Avx2OverColor, Avx2OverMasked};

#endif  // QZ_BLEND_X86

constexpr BlendRowKernels kScalar{"scalar", ScalarOver, ScalarOverColor, ScalarOverMasked};

const BlendRowKernels& Best() {
  static const BlendRowKernels* const best = [] {
    const BlendRowKernels* k = BlendRowKernelsFor(BlendRowUnit::kAvx2);
    if (!k) k = BlendRowKernelsFor(BlendRowUnit::kSse2);
    return k ? k : &kScalar;
  }();
  return *best;
}

}  // namespace

const BlendRowKernels* BlendRowKernelsFor(BlendRowUnit unit) {
  switch (unit) {
    case BlendRowUnit::kScalar:
      return &kScalar;
#ifdef QZ_BLEND_X86
    case BlendRowUnit::kSse2:
      return __builtin_cpu_supports("sse2") ? &kSse2 : nullptr;
    case BlendRowUnit::kAvx2:
      return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#endif
    default:
      return nullptr;
  }
}

void BlendOverRow(DWORD* dst, const DWORD* src, size_t n) { Best().over(dst, src, n); }

void BlendOverColorRow(DWORD* dst, DWORD color, size_t n) { Best().overColor(dst, color, n); }

void BlendOverMaskedRow(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n) {
  Best().overMasked(dst, src, mask, n);
}

}  // namespace qz::pixels
