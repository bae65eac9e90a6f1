// Fonts over fontconfig and FreeType; see fonts/fonts.h.
#include "fonts/fonts.h"

#include "base/utf.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace qz::fonts {

namespace {

// The process's fontconfig configuration (the system's, loaded at the first look-up and given back at exit);
// look-ups take turns on it.
struct Fontconfig {
  std::mutex lock;
  FcConfig* config = nullptr;  // guarded by lock

  ~Fontconfig() {
    if (config) FcConfigDestroy(config);
  }
};

// The function-local static is built on first use, and the language makes that step thread-safe.
// The config itself stays null until FindFace loads it under the lock.
Fontconfig& TheFontconfig() {
  static Fontconfig fontconfig;
  return fontconfig;
}

// The language a substitute face must cover for a Windows character set; null for the character sets that
// ask for no particular script.
const char* LanguageOfCharset(DWORD charset) {
  // The charset values not listed, among them a request's default of 0, fall through to null, and
  // FindFace then puts no language in its pattern.
  struct Entry {
    DWORD charset;
    const char* language;
  };
  static constexpr Entry kTable[] = {
      {128, "ja"},     // Shift JIS
      {129, "ko"},     // Hangul
      {130, "ko"},     // Johab
      {134, "zh-cn"},  // GB 2312
      {136, "zh-tw"},  // Big5
      {161, "el"},     // Greek
      {162, "tr"},     // Turkish
      {163, "vi"},     // Vietnamese
      {177, "he"},     // Hebrew
      {178, "ar"},     // Arabic
      {186, "lt"},     // Baltic
      {204, "ru"},     // Cyrillic
      {222, "th"},     // Thai
      {238, "cs"},     // Central European
  };
  for (const Entry& e : kTable)
    if (e.charset == charset) return e.language;
  return nullptr;
}

// round(units * em26 / (64 * upem)) with a half rounded up; em26 is the em in 26.6 pixels.
LONG ScaleUnits(int64_t units, int64_t em26, int64_t upem) {
  // Numerator and denominator are doubled so that the added half stays an integer. With units
  // -300, an em of 16 pixels (em26 1024) and upem 2048, num is -483328 and den 262144: the
  // division truncates to -1 and the floor step makes it -2, the rounding of -2.34.
  const int64_t den = 128 * upem;
  const int64_t num = 2 * units * em26 + 64 * upem;
  int64_t q = num / den;
  if (num % den != 0 && num < 0) --q;  // floor
  // Clamping keeps an extreme result from wrapping when it is narrowed to LONG.
  return static_cast<LONG>(std::clamp<int64_t>(q, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// round(a * b / c) for positive c, a half rounded up.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) { return (2 * a * b + c) / (2 * c); }

// Font tables are big-endian. The caller must make sure that at + 1 lies inside the table, as
// nothing is checked here.
uint16_t ReadU16(const std::vector<FT_Byte>& t, size_t at) { return static_cast<uint16_t>((t[at] << 8) | t[at + 1]); }

}  // namespace

// ---- look-up ----------------------------------------------------------------------------------------------------

HRESULT FindFace(const FontRequest& request, FaceLocation* out) {
  // The name goes to fontconfig as a C string, so a NUL inside it would cut it short and match
  // some other family.
  if (request.face_name.find(u'\0') != std::u16string::npos) return E_INVALIDARG;
  const std::string family = ToUtf8(request.face_name);
  const int weight = request.weight <= 0 ? 400 : std::min<LONG>(request.weight, 1000);

  Fontconfig& fc = TheFontconfig();
  std::lock_guard guard(fc.lock);
  // Loaded under the lock by the first look-up. If loading fails the pointer stays null and the
  // next call tries again.
  if (!fc.config) fc.config = FcInitLoadConfigAndFonts();
  if (!fc.config) return E_FAIL;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return E_OUTOFMEMORY;
  // With an empty name no family is put in the pattern, which leaves the choice to fontconfig's
  // configuration and defaults.
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // This is a preference in the match, not a filter, so Open still tests that the face is
  // scalable.
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (const char* language = LanguageOfCharset(request.charset))
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
  // Both substitutions have to precede FcFontMatch: the first applies the configuration's rules,
  // the second fills in what is still unset.
  FcConfigSubstitute(fc.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(fc.config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return E_FAIL;

  HRESULT hr = E_FAIL;
  // The file, family and matrix pointers fetched below belong to match. Their contents are copied
  // into location before match is destroyed.
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    // Filled locally and moved out at the end, so *out is left untouched when there is no file
    // name.
    FaceLocation location;
    location.file = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) location.index = index;
    FcChar8* found_family = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch && found_family)
      location.family = ToUtf16(reinterpret_cast<const char*>(found_family));
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
      location.xx = matrix->xx;
      location.xy = matrix->xy;
      location.yx = matrix->yx;
      location.yy = matrix->yy;
      // Only a horizontal shear counts as oblique: xy 0.2 with yx 0 does, while a rotation, where
      // yx is not 0 either, does not. The matrix is kept in both cases.
      location.synthetic_oblique = matrix->xy != 0 && matrix->yx == 0;
    }
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) location.synthetic_bold = embolden;
    *out = std::move(location);
    hr = S_OK;
  }
  FcPatternDestroy(match);
  return hr;
}

// ---- the font ---------------------------------------------------------------------------------------------------

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int64_t upem = 0;
  int64_t em_x = 0;  // horizontal em, 26.6 pixels
  int64_t em_y = 0;  // vertical em, 26.6 pixels
  const TT_OS2* os2 = nullptr;  // owned by the face; null when the font has no OS/2 table
  FT_Pos bold_strength = 0;     // 26.6 pixels of synthetic emboldening, 0 for none
  LONG bold_advance = 0;        // pixels the emboldening adds to every advance

  // The face goes first, because FT_Done_FreeType also destroys the faces still open in its
  // library. Either pointer can be null when Open gave up early.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Without an OS/2 table the face's general ascender and descender stand in. FreeType's descender
  // is negative below the baseline, so it is negated to match usWinDescent: -400 becomes 400.
  int64_t WinAscent() const { return os2 ? os2->usWinAscent : face->ascender; }
  int64_t WinDescent() const { return os2 ? os2->usWinDescent : -face->descender; }
};

Font::Font(std::unique_ptr<Impl> impl, FaceLocation location) : impl_(std::move(impl)), location_(std::move(location)) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
Font::~Font() = default;

LONG Font::UnitsPerEm() const { return static_cast<LONG>(impl_->upem); }

HRESULT Font::Open(const FontRequest& request, std::unique_ptr<Font>* out) {
  out->reset();
  if (request.height == 0 || request.width < 0) return E_INVALIDARG;
  FaceLocation location;
  HRESULT hr = FindFace(request, &location);
  if (FAILED(hr)) return hr;

  // From here on impl owns the library and the face, so each early return below releases them
  // through its destructor.
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return E_FAIL;
  if (FT_New_Face(impl->library, location.file.c_str(), location.index, &impl->face) != 0) return E_FAIL;
  FT_Face face = impl->face;
  // A zero units_per_EM would later be a divisor in ScaleUnits.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return E_FAIL;
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);  // keeps the face's own map when it has no Unicode one
  impl->upem = face->units_per_EM;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF. Leaving os2 null then selects the
  // fallbacks in WinAscent and WinDescent.
  if (os2 && os2->version != 0xFFFF) impl->os2 = os2;

  if (request.height > 0) {
    impl->em_y = int64_t{request.height} * 64;
  } else {
    // Widened before negating, so that the smallest LONG does not overflow.
    const int64_t cell = -int64_t{request.height};
    const int64_t design_cell = impl->WinAscent() + impl->WinDescent();
    // The em is chosen so that the design cell fills the requested one. For height -20, upem 2048
    // and a design cell of 2400 units, em_y is 1280 * 2048 / 2400 = 1092, about 17.1 pixels.
    impl->em_y = design_cell > 0 ? MulDivRound(cell * 64, impl->upem, design_cell) : cell * 64;
  }
  impl->em_x = impl->em_y;
  // Only the horizontal em changes. Width 10 with an average of 1024 units in 2048 gives an em_x
  // of 1280, or 20 pixels. Without a usable average the width is ignored.
  if (request.width > 0 && impl->os2 && impl->os2->xAvgCharWidth > 0)
    impl->em_x = MulDivRound(int64_t{request.width} * 64, impl->upem, impl->os2->xAvgCharWidth);
  // Each em is at least one pixel. A value rounded to 0 would be taken by FT_Set_Char_Size as
  // "same as the other dimension".
  impl->em_x = std::max<int64_t>(impl->em_x, 64);
  impl->em_y = std::max<int64_t>(impl->em_y, 64);
  constexpr int64_t kLargestEm = int64_t{0xFFFF} * 64;  // FreeType's largest pixel size
  if (impl->em_x > kLargestEm || impl->em_y > kLargestEm) return E_INVALIDARG;
  // At 72 dpi a point is a pixel, so the 26.6 pixel values can be passed as they are.
  if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(impl->em_x), static_cast<FT_F26Dot6>(impl->em_y), 72, 72) != 0)
    return E_INVALIDARG;

  if (location.xx != 1 || location.xy != 0 || location.yx != 0 || location.yy != 1) {
    // Converts to 16.16 fixed point. The cast truncates towards zero, so the half is added away
    // from zero to round to nearest.
    auto fixed = [](double v) { return static_cast<FT_Fixed>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); };
    FT_Matrix matrix{fixed(location.xx), fixed(location.xy), fixed(location.yx), fixed(location.yy)};
    FT_Set_Transform(face, &matrix, nullptr);
  }
  if (location.synthetic_bold) {
    // One 24th of the em. At 16 pixels the strength is 1024 / 24 = 42 and the advance grows by (42
    // + 32) / 64 = 1. At 8 pixels that division gives 0, and the minimum of 1 applies.
    impl->bold_strength = static_cast<FT_Pos>(impl->em_y / 24);
    impl->bold_advance = std::max<LONG>(1, static_cast<LONG>((impl->bold_strength + 32) / 64));
  }
  out->reset(new Font(std::move(impl), std::move(location)));
  return S_OK;
}

bool Font::RenderGlyph(char16_t ch, GlyphBitmap* out) {
  *out = GlyphBitmap{};
  FT_Face face = impl_->face;
  const FT_UInt index = FT_Get_Char_Index(face, ch);
  // Embedded bitmaps are refused because emboldening needs an outline. The transformation set in
  // Open is applied during this load.
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  // Has to happen before rendering, which replaces the slot's outline by a bitmap.
  if (impl_->bold_strength > 0) FT_Outline_Embolden(&slot->outline, impl_->bold_strength);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;

  FT_Fixed advance = 0;
  // Taken in font units and scaled here, so hinting and the shear do not alter the advance. With
  // 1139 units of 2048 at 16 pixels, 8.9 becomes 9, or 10 with synthetic bold.
  if (FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) != 0) return false;
  out->cell_inc_x = ScaleUnits(advance, impl_->em_x, impl_->upem) + (impl_->bold_strength > 0 ? impl_->bold_advance : 0);

  const FT_Bitmap& bitmap = slot->bitmap;
  // The advance is already stored, so a space still moves the pen.
  if (bitmap.width == 0 || bitmap.rows == 0 || !bitmap.buffer) return true;  // a blank character
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
  const LONG width = static_cast<LONG>(bitmap.width);
  const LONG height = static_cast<LONG>(bitmap.rows);
  out->levels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // A negative pitch means the rows lie bottom-up in memory.
  const unsigned char* top = bitmap.buffer + (bitmap.pitch < 0 ? static_cast<ptrdiff_t>(height - 1) * -bitmap.pitch : 0);
  for (LONG y = 0; y < height; ++y) {
    // Source rows are pitch bytes apart, which may include padding, whereas the destination rows
    // are packed at width bytes.
    const unsigned char* row = top + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    BYTE* dest = out->levels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    // Maps 0..255 to 0..64, rounding to nearest: 255 gives 64, 128 gives 32, 2 gives 1 and 1 gives
    // 0.
    for (LONG x = 0; x < width; ++x) dest[x] = static_cast<BYTE>((row[x] * 64 + 127) / 255);
  }
  out->width = width;
  out->height = height;
  out->origin_x = slot->bitmap_left;
  out->origin_y = slot->bitmap_top;
  return true;
}

std::vector<KerningPair> Font::KerningPairs() const {
  std::vector<KerningPair> pairs;
  FT_Face face = impl_->face;
  FT_ULong length = 0;
  // A null buffer with length 0 asks for the table's size only. The version and the subtable count
  // need the first 4 bytes.
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return pairs;
  std::vector<FT_Byte> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return pairs;
  if (ReadU16(table, 0) != 0) return pairs;  // only the common (version 0) layout

  // Each glyph's code units (the basic plane only: text is UTF-16 code units).
  std::map<FT_UInt, std::vector<char16_t>> units_of_glyph;
  FT_UInt glyph = 0;
  // FreeType walks the codes in ascending order and sets glyph to 0 at the end, so the loop can
  // stop at the first code above 0xFFFF.
  for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph)) {
    if (code > 0xFFFF) break;
    units_of_glyph[glyph].push_back(static_cast<char16_t>(code));
  }

  // Glyph pairs in table order, their amounts summed over the subtables (an override subtable replaces).
  std::vector<std::pair<uint32_t, int64_t>> glyph_pairs;
  // Maps a glyph pair to its index in glyph_pairs, which merges repeats while the vector keeps the
  // order of first appearance.
  std::map<uint32_t, size_t> position;
  const size_t subtables = ReadU16(table, 2);
  size_t at = 4;
  for (size_t s = 0; s < subtables && at + 6 <= table.size(); ++s) {
    const size_t sub_length = ReadU16(table, at + 2);
    const uint16_t coverage = ReadU16(table, at + 4);
    const bool horizontal = coverage & 0x1, minimum = coverage & 0x2, cross = coverage & 0x4, override = coverage & 0x8;
    // The high byte of coverage is the format. The 14 bytes are the 6-byte subtable header and the
    // 8 bytes of format 0 fields before the first pair.
    if ((coverage >> 8) == 0 && horizontal && !minimum && !cross && at + 14 <= table.size()) {
      // The 16-bit length overflows in large tables: the pair count, bounded by the table, decides.
      const size_t count = std::min<size_t>(ReadU16(table, at + 6), (table.size() - at - 14) / 6);
      for (size_t i = 0; i < count; ++i) {
        const size_t p = at + 14 + i * 6;
        // Left glyph in the high half, right glyph in the low half: 36 and 57 give 0x00240039.
        const uint32_t key = (uint32_t{ReadU16(table, p)} << 16) | ReadU16(table, p + 2);
        // The amount is signed, so 0xFFB0 has to be read as -80.
        const int64_t value = static_cast<int16_t>(ReadU16(table, p + 4));
        auto [it, added] = position.emplace(key, glyph_pairs.size());
        if (added) {
          glyph_pairs.emplace_back(key, value);
        } else {
          // If a pair has -80 and a later subtable says -20, the result is -100, or -20 when that
          // subtable overrides.
          glyph_pairs[it->second].second = override ? value : glyph_pairs[it->second].second + value;
        }
      }
      // For example, 10921 pairs need 65540 bytes, which a 16-bit length stores as 4. The pairs
      // just read are kept.
      if (sub_length < 14 + count * 6) break;  // a wrapped length: nothing reliable follows
    }
    // A length shorter than the subtable's own header cannot lead to the next one.
    if (sub_length < 6) break;
    at += sub_length;
  }

  for (const auto& [key, value] : glyph_pairs) {
    // Scaled after summing, so rounding happens once. At 16 pixels and 2048 units per em, -80
    // units become -1, while -64 is exactly -0.5, rounds up to 0 and is dropped.
    const LONG amount = ScaleUnits(value, impl_->em_x, impl_->upem);
    if (amount == 0) continue;
    auto left = units_of_glyph.find(key >> 16);
    auto right = units_of_glyph.find(key & 0xFFFF);
    // Glyphs that no single code unit maps to, such as many ligatures, cannot be named in a pair.
    if (left == units_of_glyph.end() || right == units_of_glyph.end()) continue;
    // Several characters can share a glyph, so two on the left and three on the right give six
    // pairs.
    for (char16_t first : left->second)
      for (char16_t second : right->second) pairs.push_back({first, second, amount});
  }
  return pairs;
}

bool Font::GetOutlineMetrics(OutlineMetrics* out) const {
  *out = OutlineMetrics{};
  const Impl& f = *impl_;
  if (!f.os2) return false;
  out->ascent = ScaleUnits(f.WinAscent(), f.em_y, f.upem);
  out->descent = ScaleUnits(f.WinDescent(), f.em_y, f.upem);
  // Summed from the rounded parts so that the three fields agree. With 1854 and 434 units of 2048
  // at 16 pixels this is 14 + 3 = 17, where scaling the total would give 18.
  out->height = out->ascent + out->descent;
  // The one horizontal measure here, hence em_x. It follows a requested width, while the others
  // follow em_y.
  out->ave_char_width = ScaleUnits(f.os2->xAvgCharWidth, f.em_x, f.upem);
  out->strikeout_size = ScaleUnits(f.os2->yStrikeoutSize, f.em_y, f.upem);
  out->strikeout_position = ScaleUnits(f.os2->yStrikeoutPosition, f.em_y, f.upem);
  // The post table's own values (the face's underline position is moved to the line's top edge).
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_POST));
  const int64_t thickness = post ? post->underlineThickness : f.face->underline_thickness;
  const int64_t position = post ? post->underlinePosition : f.face->underline_position;
  out->underscore_size = ScaleUnits(thickness, f.em_y, f.upem);
  out->underscore_position = ScaleUnits(position, f.em_y, f.upem);
  return true;
}

}  // namespace qz::fonts
