// The clock pieces; see qzclockface.h.
#include "qzclockface.h"

#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "qzactors/qzactorhelpers.h"
#include "qzactors/qzcostumereaders.h"
#include "qzmarkupsteps.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clockface {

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
      std::u16string_view digits(field.data() + bracket + 1, close - bracket - 1);
      size_t i = 0;
      bool negative = false;
      while (i < digits.size() && (digits[i] == u' ' || digits[i] == u'\t')) ++i;
      if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) negative = digits[i++] == u'-';
      for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9' && offset <= INT_MAX; ++i)
        offset = offset * 10 + (digits[i] - u'0');
      if (negative) offset = -offset;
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
  using markupsteps::EqualNoCase;
  clock_format = Settings{}.clock_format;
  if (auto v = CostumeText(costume, u"clock-format")) clock_format = *v;
  if (auto v = CostumeText(costume, u"is-muppet")) muppet = EqualNoCase(*v, u"true");
  if (auto v = CostumeText(costume, u"clock-type")) {
    if (EqualNoCase(*v, u"clock"))
      clock_type = true;
    else if (EqualNoCase(*v, u"countdown"))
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
  auto add = [&](const char16_t* name, tagQZAttributeType type, const char16_t* def,
                 std::initializer_list<const char16_t*> values) {
    list.AddAttribute(name, type);
    list.SetDefaultValue(def);
    for (const char16_t* v : values) list.AddValidValue(v);
  };
  add(u"clock-format", AT_String_e, Settings{}.clock_format.c_str(), {});
  add(u"is-muppet", AT_Boolean_e, u"false", {u"true", u"false"});
  add(u"clock-type", AT_String_e, u"clock", {u"clock", u"countdown"});
  add(u"count-to-time", AT_String_e, u"no_column_specified", {});
  add(u"clock-display-before", AT_String_e, u"time left", {});
  add(u"clock-display-after", AT_String_e, u"in progress", {});
}

namespace {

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

inline DWORD StraightThrough(const uint8_t* table, DWORD pixel) {
  const DWORD a = pixel >> 24;
  if (a == 0) return 0;
  if (a == 0xFF) return pixel;
  const uint8_t* row = table + a * 256;
  return (a << 24) | (DWORD(row[(pixel >> 16) & 0xFF]) << 16) | (DWORD(row[(pixel >> 8) & 0xFF]) << 8) |
         row[pixel & 0xFF];
}

// True when the 16 pixels at p are all zero.
inline bool Cleared16(const DWORD* p) {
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
inline bool ClearOrOpaque(const DWORD* p) {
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

}  // namespace

DWORD Straight(DWORD pixel) { return StraightThrough(Table(), pixel); }

void StraightenRows(DWORD* bits, LONG width, LONG height, size_t pitch) {
  if (!bits || width <= 0 || height <= 0) return;
  const uint8_t* table = Table();
  constexpr LONG kRun = 16;  // pixels looked at together for a cleared run
  for (LONG y = 0; y < height; ++y) {
    DWORD* row = bits + size_t(y) * pitch;
    LONG x = 0;
    for (; width - x >= kRun; x += kRun) {
      // Cleared pixels (all zero) are already straight: a run of them is passed over in a few wide reads.
      if (Cleared16(row + x)) continue;
      // Within the run, so are groups of cleared and opaque pixels (a glyph's inside and its surroundings).
      for (LONG k = x; k < x + kRun; k += 4) {
        if (ClearOrOpaque(row + k)) continue;
        for (LONG i = k; i < k + 4; ++i) row[i] = StraightThrough(table, row[i]);
      }
    }
    for (; x < width; ++x) row[x] = StraightThrough(table, row[x]);
  }
}

}  // namespace clockface
