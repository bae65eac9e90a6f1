// The font, colour and bitmap elements: the byte layout of the 160-byte font record and the 536-byte bitmap
// record, how many bytes the setters read and the getters write for each size, and the bitmap's alternative
// text as resolved text.
#include "markuptest.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using markuptest::Create;
using markuptest::ExpectCheckingPointer;
using markuptest::Take;

// Little-endian fields of a byte image, at explicit offsets.
uint32_t GetU32(const uint8_t* p, size_t at) {
  return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
void PutU32(uint8_t* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}
void PutText(uint8_t* p, size_t at, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    p[at + 2 * i] = uint8_t(text[i]);
    p[at + 2 * i + 1] = uint8_t(text[i] >> 8);
  }
}
std::u16string GetText(const uint8_t* p, size_t at, size_t units) {
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = char16_t(p[at + 2 * i] | p[at + 2 * i + 1] << 8);
    if (!c) break;
    text += c;
  }
  return text;
}

// A buffer of exactly n bytes on the heap, so that the address checker sees any access past it.
std::unique_ptr<uint8_t[]> Exactly(size_t n, uint8_t fill) {
  auto bytes = std::make_unique<uint8_t[]>(std::max<size_t>(n, 1));
  std::memset(bytes.get(), fill, std::max<size_t>(n, 1));
  return bytes;
}

// ---- font record ---------------------------------------------------------------------------------------------

tagQZMEFontInfo SampleFont() {
  tagQZMEFontInfo info{};
  info.dwFlags = 0x7F;
  std::u16string_view face = u"Arial Black";
  std::copy(face.begin(), face.end(), info.wszFaceName);
  info.eFontSizeType = QZMEFST_CurrentRelative_e;
  info.nFontSize = -1;
  info.nFontWeight = 700;
  info.bFontItalic = 1;
  info.bFontUnderline = 2;
  info.bFontStrikeOut = 3;
  info.eFontFormat = QZMEFF_Subscript_e;
  return info;
}

TEST(FontElement, RecordBytesLieAtTheirOffsets) {
  qz::ComPtr<IQZMEFont> font = Create<IQZMEFont>(CLSID_QZMEFont);
  ASSERT_TRUE(font);
  tagQZMEFontInfo info = SampleFont();
  ASSERT_EQ(S_OK, font->SetFontInfo(&info, 160));
  alignas(4) std::array<uint8_t, 160> bytes{};
  ASSERT_EQ(S_OK, font->GetFontInfo(reinterpret_cast<tagQZMEFontInfo*>(bytes.data()), 160));
  const uint8_t* b = bytes.data();
  EXPECT_EQ(0x7Fu, GetU32(b, 0));
  EXPECT_EQ(u"Arial Black", GetText(b, 4, 64));
  EXPECT_TRUE(std::all_of(b + 4 + 2 * 11, b + 132, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(2u, GetU32(b, 132));           // size type
  EXPECT_EQ(0xFFFFFFFFu, GetU32(b, 136));  // size -1
  EXPECT_EQ(700u, GetU32(b, 140));
  EXPECT_EQ(1u, GetU32(b, 144));
  EXPECT_EQ(2u, GetU32(b, 148));
  EXPECT_EQ(3u, GetU32(b, 152));
  EXPECT_EQ(2u, GetU32(b, 156));           // format
}

TEST(FontElement, SetFontInfoKeepsTheLeadingBytesOfTheSize) {
  const tagQZMEFontInfo sample = SampleFont();
  const auto* sample_bytes = reinterpret_cast<const uint8_t*>(&sample);
  for (DWORD size : {0u, 4u, 6u, 131u, 160u, 1000u}) {
    SCOPED_TRACE(size);
    qz::ComPtr<IQZMEFont> font = Create<IQZMEFont>(CLSID_QZMEFont);
    ASSERT_TRUE(font);
    tagQZMEFontInfo earlier = sample;
    ASSERT_EQ(S_OK, font->SetFontInfo(&earlier, 160));  // each set replaces the whole record
    // The source holds exactly the bytes the element may read (all 160 for the larger size).
    size_t readable = std::min<size_t>(size, 160);
    auto source = Exactly(readable, 0);
    std::memcpy(source.get(), sample_bytes, readable);
    ASSERT_EQ(S_OK, font->SetFontInfo(reinterpret_cast<tagQZMEFontInfo*>(source.get()), size));
    tagQZMEFontInfo back{};
    std::memset(&back, 0xCD, sizeof back);
    ASSERT_EQ(S_OK, font->GetFontInfo(&back, 160));
    const auto* got = reinterpret_cast<const uint8_t*>(&back);
    for (size_t i = 0; i < 160; ++i) ASSERT_EQ(i < readable ? sample_bytes[i] : 0, got[i]) << "byte " << i;
  }
}

TEST(FontElement, GetFontInfoWritesNoMoreThanTheRecord) {
  qz::ComPtr<IQZMEFont> font = Create<IQZMEFont>(CLSID_QZMEFont);
  ASSERT_TRUE(font);
  tagQZMEFontInfo info = SampleFont();
  ASSERT_EQ(S_OK, font->SetFontInfo(&info, 160));
  const auto* record = reinterpret_cast<const uint8_t*>(&info);
  for (DWORD size : {0u, 8u, 160u, 200u}) {
    SCOPED_TRACE(size);
    // A caller's buffer of exactly `size` bytes: the record's first bytes go in, and with a buffer larger
    // than the record its bytes past 160 keep what the caller had there.
    auto buffer = Exactly(size, 0xCD);
    ASSERT_EQ(S_OK, font->GetFontInfo(reinterpret_cast<tagQZMEFontInfo*>(buffer.get()), size));
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(i < 160 ? record[i] : 0xCD, buffer[i]) << "byte " << i;
  }
}

TEST(FontElement, NewRecordIsZeroAndNullRecordsAreRefused) {
  qz::ComPtr<IQZMEFont> font = Create<IQZMEFont>(CLSID_QZMEFont);
  ASSERT_TRUE(font);
  tagQZMEFontInfo back = SampleFont();
  ASSERT_EQ(S_OK, font->GetFontInfo(&back, 160));
  tagQZMEFontInfo zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &back, 160));

  tagQZMEFontInfo info = SampleFont();
  ASSERT_EQ(S_OK, font->SetFontInfo(&info, 160));
  ExpectCheckingPointer(font->SetFontInfo(nullptr, 160), u"pFontInfo");
  ExpectCheckingPointer(font->GetFontInfo(nullptr, 160), u"pFontInfo");
  ASSERT_EQ(S_OK, font->GetFontInfo(&back, 160));
  EXPECT_EQ(0, std::memcmp(&info, &back, 160));  // the failed set changed nothing
}

// ---- colour ----------------------------------------------------------------------------------------------------

TEST(ColorElement, ColourAndUseAreStoredUnchecked) {
  qz::ComPtr<IQZMEColor> color = Create<IQZMEColor>(CLSID_QZMEColor);
  ASSERT_TRUE(color);
  tagQZMEColorType use = QZMECT_Background_e;
  DWORD value = 1;
  ASSERT_EQ(S_OK, color->GetColor(&use, &value));
  EXPECT_EQ(QZMECT_Foreground_e, use);
  EXPECT_EQ(0u, value);
  for (auto [set_use, set_value] : {std::pair{QZMECT_Background_e, 0x80FF8000u}, std::pair{static_cast<tagQZMEColorType>(7), 0xFFFFFFFFu}}) {
    ASSERT_EQ(S_OK, color->SetColor(set_use, set_value));
    ASSERT_EQ(S_OK, color->GetColor(&use, &value));
    EXPECT_EQ(set_use, use);
    EXPECT_EQ(set_value, value);
  }
  ExpectCheckingPointer(color->GetColor(nullptr, nullptr), u"peColorType");  // the first null is named
  ExpectCheckingPointer(color->GetColor(&use, nullptr), u"pdwColor");
  ExpectCheckingPointer(color->GetColor(nullptr, &value), u"peColorType");
}

// ---- bitmap record -------------------------------------------------------------------------------------------------

// A bitmap record written byte by byte at the documented offsets.
struct BitmapBytes {
  alignas(4) std::array<uint8_t, 536> bytes{};
  tagQZMEBitmapInfo* info() { return reinterpret_cast<tagQZMEBitmapInfo*>(bytes.data()); }
};

BitmapBytes SampleBitmap(std::u16string_view alt) {
  BitmapBytes r;
  uint8_t* b = r.bytes.data();
  PutU32(b, 0, 0x1F);
  PutText(b, 4, u"logos/station.png");
  PutU32(b, 260, 48);
  PutU32(b, 264, 150);
  PutText(b, 268, alt);
  PutU32(b, 524, QZMEBA_Baseline_e);
  PutU32(b, 528, QZMEBST_FontRelative_e);
  PutU32(b, 532, 0x7FFFFFFF);  // stored unchecked, like every field
  return r;
}

std::optional<std::u16string> ResolvedText(IQZMEBitmap* bitmap) {
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, bitmap->GetResolvedText(&text));
  return Take(text);
}

TEST(BitmapElement, RecordFieldsLieAtTheirOffsets) {
  qz::ComPtr<IQZMEBitmap> bitmap = Create<IQZMEBitmap>(CLSID_QZMEBitmap);
  ASSERT_TRUE(bitmap);
  BitmapBytes sample = SampleBitmap(u"Station logo");
  ASSERT_EQ(S_OK, bitmap->SetBitmapInfo(sample.info(), 536));
  tagQZMEBitmapInfo info{};
  ASSERT_EQ(S_OK, bitmap->GetBitmapInfo(&info, 536));
  EXPECT_EQ(0x1Fu, info.dwFlags);
  EXPECT_EQ(u"logos/station.png", std::u16string(info.wszFilename));
  EXPECT_EQ(48, info.nBitmapWidth);
  EXPECT_EQ(150, info.nBitmapHeight);
  EXPECT_EQ(u"Station logo", std::u16string(info.wszAltText));
  EXPECT_EQ(QZMEBA_Baseline_e, info.eAlignment);
  EXPECT_EQ(QZMEBST_FontRelative_e, info.eWidthSizeType);
  EXPECT_EQ(0x7FFFFFFF, static_cast<int32_t>(info.eHeightSizeType));
  EXPECT_EQ(0, std::memcmp(&info, sample.bytes.data(), 536));
  EXPECT_EQ(u"Station logo", ResolvedText(bitmap));
}

TEST(BitmapElement, SetBitmapInfoMakesTheAlternativeTextTheResolvedText) {
  struct Case {
    const char* what;
    std::u16string alt;
    DWORD size;
    DWORD flags;
    std::optional<std::u16string> resolved;
  } cases[] = {
      {"full record", u"Logo", 536, 0x1F, u"Logo"},
      {"flag clear", u"Logo", 536, 0x01, u"Logo"},  // whether or not the flag says so
      {"empty alternative", u"", 536, 0x1F, std::nullopt},
      {"cut before the alternative", u"Logo", 260, 0x1F, std::nullopt},
      {"alternative cut in half", u"Logo", 268 + 4, 0x1F, u"Lo"},
      {"all 128 units, no terminator", std::u16string(128, u'x'), 536, 0x1F, std::u16string(128, u'x')},
      {"size beyond the record", u"Logo", 600, 0x1F, u"Logo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<IQZMEBitmap> bitmap = Create<IQZMEBitmap>(CLSID_QZMEBitmap);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(S_OK, bitmap->AppendResolvedText(const_cast<LPWSTR>(u"appended before")));
    ASSERT_EQ(S_OK, bitmap->SetResolvedType(QZMET_Text_e));
    BitmapBytes sample = SampleBitmap(c.alt);
    PutU32(sample.bytes.data(), 0, c.flags);
    size_t readable = std::min<size_t>(c.size, 536);
    auto source = Exactly(readable, 0);
    std::memcpy(source.get(), sample.bytes.data(), readable);
    ASSERT_EQ(S_OK, bitmap->SetBitmapInfo(reinterpret_cast<tagQZMEBitmapInfo*>(source.get()), c.size));
    EXPECT_EQ(c.resolved, ResolvedText(bitmap));
    tagQZMarkupElementType resolved_type = QZMET_Unknown_e;
    bitmap->GetResolvedType(&resolved_type);
    EXPECT_EQ(QZMET_Text_e, resolved_type);  // the resolved type is not touched

    BitmapBytes back;
    ASSERT_EQ(S_OK, bitmap->GetBitmapInfo(back.info(), 536));
    for (size_t i = 0; i < 536; ++i) ASSERT_EQ(i < readable ? sample.bytes[i] : 0, back.bytes[i]) << "byte " << i;
  }
}

TEST(BitmapElement, GetBitmapInfoWritesNoMoreThanTheRecord) {
  qz::ComPtr<IQZMEBitmap> bitmap = Create<IQZMEBitmap>(CLSID_QZMEBitmap);
  ASSERT_TRUE(bitmap);
  BitmapBytes sample = SampleBitmap(u"Logo");
  ASSERT_EQ(S_OK, bitmap->SetBitmapInfo(sample.info(), 536));
  for (DWORD size : {4u, 536u, 600u}) {
    SCOPED_TRACE(size);
    auto buffer = Exactly(size, 0xCD);
    ASSERT_EQ(S_OK, bitmap->GetBitmapInfo(reinterpret_cast<tagQZMEBitmapInfo*>(buffer.get()), size));
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(i < 536 ? sample.bytes[i] : 0xCD, buffer[i]) << "byte " << i;
  }
}

TEST(BitmapElement, ResolvedTextAndRecordGoTheirOwnWays) {
  qz::ComPtr<IQZMEBitmap> bitmap = Create<IQZMEBitmap>(CLSID_QZMEBitmap);
  ASSERT_TRUE(bitmap);
  BitmapBytes sample = SampleBitmap(u"Logo");
  ASSERT_EQ(S_OK, bitmap->SetBitmapInfo(sample.info(), 536));

  // A failed set changes neither.
  ExpectCheckingPointer(bitmap->SetBitmapInfo(nullptr, 536), u"pBitmapInfo");
  ExpectCheckingPointer(bitmap->GetBitmapInfo(nullptr, 536), u"pBitmapInfo");
  EXPECT_EQ(u"Logo", ResolvedText(bitmap));

  // The reset before a layout pass empties the resolved text; the record keeps its alternative text.
  ASSERT_EQ(S_OK, bitmap->SetResolvedType(QZMET_Unknown_e));
  EXPECT_EQ(std::nullopt, ResolvedText(bitmap));
  tagQZMEBitmapInfo info{};
  ASSERT_EQ(S_OK, bitmap->GetBitmapInfo(&info, 536));
  EXPECT_EQ(u"Logo", std::u16string(info.wszAltText));

  // A new element's record is zero.
  qz::ComPtr<IQZMEBitmap> fresh = Create<IQZMEBitmap>(CLSID_QZMEBitmap);
  BitmapBytes back;
  back.bytes.fill(0xCD);
  ASSERT_EQ(S_OK, fresh->GetBitmapInfo(back.info(), 536));
  EXPECT_TRUE(std::all_of(back.bytes.begin(), back.bytes.end(), [](uint8_t v) { return v == 0; }));
}

}  // namespace
