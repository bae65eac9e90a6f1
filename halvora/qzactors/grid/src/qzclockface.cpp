// The clock pieces; see qzclockface.h.
#include "qzclockface.h"

#include "base/asciicase.h"
#include "com/variant.h"
#include "com/wstring.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "actorframework/qzactorhelpers.h"
#include "actorframework/qzcostumereaders.h"
#include "qzmarkupsteps.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QZ_CLOCKFACE_AVX2 1  // a wider pass, chosen at run time when the processor has AVX2
#endif

namespace qz::clockface {

namespace {

// The origin of the countdown's differences: 1 January 1999, so that the pattern's hours, minutes and seconds
// show the difference.
const CQZDateTime& Epoch() {
  static const CQZDateTime epoch(std::u16string_view(u"01/01/1999 00:00:00.000"));
  return epoch;
}

}  // namespace

std::u16string Text(const CQZDateTime& time, bool timeOfDay, const std::u16string& format,
                    const std::optional<CQZDateTime>& target, const std::u16string& before,
                    const std::u16string& after) {
  if (timeOfDay || !target) return time.FormatLocal(format);
  if (time < *target) return (*target - time + Epoch()).FormatUTC(format) + u" " + before;
  return (time - *target + Epoch()).FormatUTC(format) + u" " + after;
}

std::optional<CQZDateTime> ReadCountdownTarget(const CQZMethodContext& ctx, IQZTelePrompter* table,
                                               const std::u16string& field, LONG lBaseRow, LONG lMaxRows) {
  qz::CheckParameter(ctx, !field.empty(), u"m_strCountToField");
  if (field[0] != u'%') return std::nullopt;
  const size_t second = field.find(u'%', 1);
  if (second == std::u16string::npos) return std::nullopt;
  const size_t bracket = field.find(u'[', 1);
  const std::u16string column = field.substr(1, (bracket == std::u16string::npos ? second : bracket) - 1);
  int64_t offset = 0;
  if (bracket != std::u16string::npos) {
    const size_t close = field.find(u']', bracket + 1);
    if (close != std::u16string::npos && close > bracket + 1) {
      // A leading sign and digits, as a decimal number; the rest of the text is ignored.
      offset = qz::WToI(std::u16string_view(field.data() + bracket + 1, close - bracket - 1));
    }
  }
  if (lMaxRows == 0 || column.empty()) return std::nullopt;
  // The row is worked out in 64 bits; one outside the table's range is refused as a missing row.
  const int64_t row = int64_t(lBaseRow) + offset;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = row < 0 || row > INT32_MAX ? QZ_E_TELEPROMPTER_ROW_NOT_FOUND
                                          : table->GetValue(column.c_str(), static_cast<LONG>(row), &value);
  if (FAILED(hr)) {
    if (row < 0 || row > INT32_MAX) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, hr, u"Get filename from database").Param(u"PARAM", u"lBaseRow").Throw();
    }
    qz::ChainIfFailed(hr, table, ctx, u"Get filename from database");
  }
  const bool isDate = value.vt == VT_DATE;
  const DATE date = isDate ? value.date : 0;
  VariantClear(&value);
  if (!isDate) qz::CheckPointer(ctx, static_cast<const void*>(nullptr), u"varData");
  CQZDateTime target(date);
  if (target.GetTicks() == 0) qz::CheckPointer(ctx, static_cast<const void*>(nullptr), u"m_pqzstCountToTime is null");
  return target;
}

namespace {

// The costume's text for name; nullopt when the attribute cannot be read.
std::optional<std::u16string> CostumeText(IQZCostume* costume, const char16_t* name) {
  qz::Bstr text;
  if (FAILED(GetCostumeString(costume, name, &text))) return std::nullopt;
  return std::u16string(text.View());
}

}  // namespace

void Settings::ReadCostume(IQZCostume* costume) {
  clock_format = Settings{}.clock_format;
  if (auto v = CostumeText(costume, u"clock-format")) clock_format = *v;
  if (auto v = CostumeText(costume, u"is-muppet")) muppet = qz::EqualsIgnoringAsciiCase(*v, u"true");
  if (auto v = CostumeText(costume, u"clock-type")) {
    if (qz::EqualsIgnoringAsciiCase(*v, u"clock"))
      clock_type = true;
    else if (qz::EqualsIgnoringAsciiCase(*v, u"countdown"))
      clock_type = false;
  }
  if (auto v = CostumeText(costume, u"count-to-time")) m_strCountToField = *v;
  if (auto v = CostumeText(costume, u"clock-display-before")) text_before = *v;
  if (auto v = CostumeText(costume, u"clock-display-after")) text_after = *v;
}

void Settings::CopyCostume(const Settings& original) {
  clock_format = original.clock_format;
  muppet = original.muppet;
  clock_type = original.clock_type;
  m_strCountToField = original.m_strCountToField;
  text_before = original.text_before;
  text_after = original.text_after;
}

void Settings::ReadTarget(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG lBaseRow, LONG lMaxRows) {
  if (clock_type) return;
  if (auto target = ReadCountdownTarget(ctx, table, m_strCountToField, lBaseRow, lMaxRows))
    m_pqzstCountToTime = target;
}

void Settings::ShowText(const CQZMethodContext& ctx, IQZAText* text, FILETIME time) {
  std::u16string shown;
  if (!clock_type && !m_pqzstCountToTime) {
    // A countdown without a target shows its background alone; said once.
    if (!warned_no_target) {
      warned_no_target = true;
      qz::LoggingFrame(ctx, [&] {
        qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, S_FALSE, u"Countdown without a target time.", qz::kCategoryStatus)
            .Param(u"PARAM", u"m_pqzstCountToTime")
            .Throw();
      });
    }
  } else {
    shown = Text(CQZDateTime(time), clock_type, clock_format, m_pqzstCountToTime, text_before, text_after);
  }
  qz::ChainIfFailed(text->UpdateContent(shown.data()), text, ctx, u"Set aggregated Text Object's content");
}

void Settings::AddAttributes(QZAttributeList& list) {
  list.Add(u"clock-format", AT_String_e, Settings{}.clock_format.c_str(), {});
  list.Add(u"is-muppet", AT_Boolean_e, u"false", {u"true", u"false"});
  list.Add(u"clock-type", AT_String_e, u"clock", {u"clock", u"countdown"});
  list.Add(u"count-to-time", AT_String_e, u"no_column_specified", {});
  list.Add(u"clock-display-before", AT_String_e, u"time left", {});
  list.Add(u"clock-display-after", AT_String_e, u"in progress", {});
}

namespace {

// The pieces of the pass are compiled into each of its forms (the AVX2 one must not call out into code with
// the older encoding in the middle of its work).
#define QZ_INLINE inline __attribute__((always_inline))

// The straight channel for each alpha (rows) and premultiplied channel value (columns), from the plain formula;
// clear and opaque pixels take a shortcut instead.
using StraightTable = std::array<uint8_t, 256 * 256>;

const uint8_t* Table() {
  static const StraightTable table = [] {
    StraightTable t{};
    for (DWORD a = 1; a < 256; ++a)
      for (DWORD c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<uint8_t>((UnpremultiplyRGBA((a << 24) | c)) & 0xFF);
    return t;
  }();
  return table.data();
}

QZ_INLINE DWORD StraightThrough(const uint8_t* table, DWORD pixel) {
  const DWORD a = pixel >> 24;
  if (a == 0) return 0;
  if (a == 0xFF) return pixel;
  const uint8_t* row = table + a * 256;
  return (a << 24) | (DWORD(row[(pixel >> 16) & 0xFF]) << 16) | (DWORD(row[(pixel >> 8) & 0xFF]) << 8) |
         row[pixel & 0xFF];
}

// True when the 16 pixels at p are all zero.
QZ_INLINE bool Cleared16(const DWORD* p) {
#if defined(__SSE2__)
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t words[8];
  std::memcpy(words, p, sizeof words);
  uint64_t any = 0;
  for (uint64_t w : words) any |= w;
  return any == 0;
#endif
}

// True when each of the 4 pixels at p is cleared (all zero) or opaque: already straight.
QZ_INLINE bool ClearOrOpaque(const DWORD* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i cleared = _mm_cmpeq_epi32(v, _mm_setzero_si128());
  const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha);
  return _mm_movemask_epi8(_mm_or_si128(cleared, opaque)) == 0xFFFF;
#else
  for (int i = 0; i < 4; ++i)
    if (p[i] != 0 && (p[i] >> 24) != 0xFF) return false;
  return true;
#endif
}

// The 4 pixels at p made straight.
QZ_INLINE void Straighten4(const uint8_t* table, DWORD* p) {
#if defined(__SSE2__)
  // Each channel c of alpha a becomes min((c * 255 + a / 2) / a, 255), the four pixels at once. The numerator
  // n is below 2^16, so n and a are exact as floats and the division is off by less than n / a * 2^-24, which
  // is below 1 / (256 a): a quotient that is not whole lies at least 1 / a from the whole numbers around it, so
  // cutting off the fraction gives the integer quotient, and a whole quotient comes out exact.
  (void)table;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i a = _mm_srli_epi32(v, 24);
  // Alpha 0 divides by 1 instead; those pixels become 0 below. (The 16-bit max is the 32-bit one here: the
  // upper halves are 0.)
  const __m128 divisor = _mm_cvtepi32_ps(_mm_max_epi16(a, _mm_set1_epi32(1)));
  const __m128i half = _mm_srli_epi32(a, 1);
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128 top = _mm_set1_ps(255.0f);
  auto channel = [&](int shift) {
    const __m128i c = _mm_and_si128(_mm_srli_epi32(v, shift), low_byte);
    const __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(c, 8), c), half);  // c * 255 + a / 2
    const __m128 q = _mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(n), divisor), top);
    return _mm_slli_epi32(_mm_cvttps_epi32(q), shift);
  };
  const __m128i rgb = _mm_or_si128(_mm_or_si128(channel(16), channel(8)), channel(0));
  const __m128i out = _mm_or_si128(_mm_slli_epi32(a, 24), rgb);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), out));
#else
  for (int i = 0; i < 4; ++i) p[i] = StraightThrough(table, p[i]);
#endif
}

// The smallest box-relative rectangle holding [x0, x1) x [y, y + 1), grown into extent.
QZ_INLINE void Grow(RECT& extent, LONG x0, LONG x1, LONG y) {
  if (extent.right <= extent.left) {
    extent = RECT{x0, y, x1, y + 1};
    return;
  }
  if (x0 < extent.left) extent.left = x0;
  if (x1 > extent.right) extent.right = x1;
  extent.bottom = y + 1;  // rows come top to bottom
}

// The pixels of row y from x on, with the instructions every x86-64 has; extent grows by what stays non-zero.
QZ_INLINE void StraightenRowFrom(const uint8_t* table, DWORD* row, LONG x, LONG width, LONG y, RECT& extent) {
  constexpr LONG kRun = 16;  // pixels looked at together for a cleared run
  for (; width - x >= kRun; x += kRun) {
    // Cleared pixels (all zero) are already straight: a run of them is passed over in a few wide reads.
    if (Cleared16(row + x)) continue;
    Grow(extent, x, x + kRun, y);
    // Within the run, so are groups of cleared and opaque pixels (a glyph's inside and its surroundings).
    for (LONG k = x; k < x + kRun; k += 4)
      if (!ClearOrOpaque(row + k)) Straighten4(table, row + k);
  }
  for (; width - x >= 4; x += 4) {
    if (ClearOrOpaque(row + x)) {
      if ((row[x] | row[x + 1] | row[x + 2] | row[x + 3]) != 0) Grow(extent, x, x + 4, y);
      continue;
    }
    Grow(extent, x, x + 4, y);
    Straighten4(table, row + x);
  }
  for (; x < width; ++x) {
    row[x] = StraightThrough(table, row[x]);
    if (row[x] != 0) Grow(extent, x, x + 1, y);
  }
}

#if defined(QZ_CLOCKFACE_AVX2)
#define QZ_AVX2 __attribute__((target("avx2")))

// One channel (c, in the low byte of each lane) of eight pixels made straight: (c * 255 + a / 2) / a, at most
// 255, from (n + 1/2) times the reciprocal of a, n = c * 255 + a / 2. n + 1/2 lies at least 1/2 from a multiple
// of a, so (n + 1/2) / a lies at least 1 / (2a) from the whole numbers around it; the reciprocal and the product
// are each off by at most 2^-24 of their value, together less than 2^-23 * 65153 / a < 1 / (128 a). Cutting off
// the fraction therefore gives the integer quotient.
QZ_AVX2 inline __m256i StraightChannel8(__m256i c, __m256i half_alpha, __m256 reciprocal) {
  const __m256i n = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(c, 8), c), half_alpha);
  const __m256 q = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(n), _mm256_set1_ps(0.5f)), reciprocal);
  return _mm256_cvttps_epi32(_mm256_min_ps(q, _mm256_set1_ps(255.0f)));
}

// Eight pixels made straight.
QZ_AVX2 inline __m256i Straight8(__m256i v) {
  const __m256i a = _mm256_srli_epi32(v, 24);
  // Alpha 0 takes the reciprocal of 1; those pixels become 0 below.
  const __m256 reciprocal =
      _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(_mm256_max_epi32(a, _mm256_set1_epi32(1))));
  const __m256i half_alpha = _mm256_srli_epi32(a, 1);
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256i r = StraightChannel8(_mm256_and_si256(_mm256_srli_epi32(v, 16), low_byte), half_alpha, reciprocal);
  const __m256i g = StraightChannel8(_mm256_and_si256(_mm256_srli_epi32(v, 8), low_byte), half_alpha, reciprocal);
  const __m256i b = StraightChannel8(_mm256_and_si256(v, low_byte), half_alpha, reciprocal);
  const __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
                                      _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(a, _mm256_setzero_si256()), out);
}

// The pass with AVX2: runs of 32 pixels, then the rest of each row as above.
QZ_AVX2 RECT StraightenRowsAvx2(const uint8_t* table, DWORD* bits, LONG width, LONG height, size_t pitch) {
  RECT extent{};
  constexpr LONG kRun = 32;
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i zero = _mm256_setzero_si256();
  for (LONG y = 0; y < height; ++y) {
    DWORD* row = bits + size_t(y) * pitch;
    LONG x = 0;
    for (; width - x >= kRun; x += kRun) {
      __m256i* p = reinterpret_cast<__m256i*>(row + x);
      const __m256i v[4] = {_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1), _mm256_loadu_si256(p + 2),
                            _mm256_loadu_si256(p + 3)};
      const __m256i any = _mm256_or_si256(_mm256_or_si256(v[0], v[1]), _mm256_or_si256(v[2], v[3]));
      if (_mm256_testz_si256(any, any)) continue;
      Grow(extent, x, x + kRun, y);
      for (int k = 0; k < 4; ++k) {
        const __m256i cleared = _mm256_cmpeq_epi32(v[k], zero);
        const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(v[k], alpha), alpha);
        if (_mm256_movemask_epi8(_mm256_or_si256(cleared, opaque)) == -1) continue;
        _mm256_storeu_si256(p + k, Straight8(v[k]));
      }
    }
    StraightenRowFrom(table, row, x, width, y, extent);
  }
  _mm256_zeroupper();
  return extent;
}

#undef QZ_AVX2
#endif
#undef QZ_INLINE

}  // namespace

DWORD Straight(DWORD pixel) { return StraightThrough(Table(), pixel); }

RECT StraightenRows(DWORD* bits, LONG width, LONG height, size_t pitch, PassWidth pass) {
  RECT extent{};
  if (!bits || width <= 0 || height <= 0) return extent;
  const uint8_t* table = Table();
#if defined(QZ_CLOCKFACE_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (pass == PassWidth::kWidest && avx2) return StraightenRowsAvx2(table, bits, width, height, pitch);
#else
  (void)pass;
#endif
  for (LONG y = 0; y < height; ++y) StraightenRowFrom(table, bits + size_t(y) * pitch, 0, width, y, extent);
  return extent;
}

}  // namespace qz::clockface
