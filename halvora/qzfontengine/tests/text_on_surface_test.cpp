// Text of a real font drawn through a memory surface (Halvora.QZGraphic) with a renderer from the engine:
// where lines break for a table of texts at widths measured in DejaVu Sans, lines wrapping by the font's own
// widths, and a 720 x 480 sample — text with outline and shadow over a gradient — written as a PNG under
// test-output/ of the build tree (so it can be looked at) and checked by its properties.
#include "com/activation.h"
#include "halvora/testing/surfacedoubles.h"  // the surface's font and colour property doubles
#include "fonttesting.h"
#include "registry/registry.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using qzfonttest::Text;

struct TextSurface {
  TextSurface(LONG width, LONG height, const char16_t* face, LONG em, LONG weight = 400) {
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, surface->Create(width, height, nullptr));
    draw = surface.As<IQZGraphicDraw>();
    renderer = Engine(face, em, weight);
    qz::ComPtr<qz::testing::FakeFont> font;
    EXPECT_EQ(S_OK, qz::testing::FakeFont::CreateObject(&font, renderer.Get()));
    EXPECT_EQ(S_OK, draw->SetTextFont(font.Get()));
  }

  // The renderer the process's engine hands out, the engine configured with the system's enumerator.
  static qz::ComPtr<IQZFontRenderer> Engine(const char16_t* face, LONG em, LONG weight) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\FontEngine", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::u16string value = u"{DABAC073-1998-11D1-B9E5-00805FCD9693}";
    RegSetValueExW(key, u"EnumeratorCLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * 2));
    RegCloseKey(key);
    qz::ComPtr<IQZFontEngine> engine;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZFontEngine, &engine, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, engine->Create(const_cast<LPWSTR>(u"SOFTWARE\\Ventry Networks\\Halvora")));
    qz::ComPtr<IQZFontRenderer> renderer;
    EXPECT_EQ(S_OK, engine->GetFont(const_cast<LPWSTR>(face), em, 0, weight, FS_Normal_e, 0, IID_IQZFontRenderer,
                                    renderer.ReleaseAndGetVoidAddress()));
    return renderer;
  }

  void SetColour(HRESULT (IQZGraphicDraw::*setter)(IQZPColor*), DWORD rgba) {
    qz::ComPtr<qz::testing::FakeColor> colour;
    EXPECT_EQ(S_OK, qz::testing::FakeColor::CreateObject(&colour, rgba));
    EXPECT_EQ(S_OK, (draw.Get()->*setter)(colour.Get()));
  }

  LONG Extent(const std::u16string& text) {
    SIZE size{};
    EXPECT_EQ(S_OK, draw->GetTextExtent(Text(text), -1, &size));
    return size.cx;
  }

  std::vector<DWORD> Pixels() {
    LONG w = 0, h = 0;
    surface->GetSize(&w, &h);
    DWORD* bits = nullptr;
    EXPECT_EQ(S_OK, surface->GetBitsPtr(&bits));
    return std::vector<DWORD>(bits, bits + w * h);
  }

  qz::ComPtr<IQZGraphic> surface;
  qz::ComPtr<IQZGraphicDraw> draw;
  qz::ComPtr<IQZFontRenderer> renderer;
};

TEST(TextOnSurface, LinesBreakAtTheRulesOpportunitiesForTheFontsWidths) {
  TextSurface t(400, 100, u"DejaVu Sans", 24);
  struct Case {
    const char16_t* text;
    const char16_t* fits;  // the width is this prefix's extent (margins included), less `less`
    LONG less;
    LONG position;
    tagQZBreakType type;
  };
  const Case cases[] = {
      {u"Hello world", u"Hello wo", 0, 5, BT_Word_e},              // back to the blank
      {u"Hello world", u"Hello wo", 1, 5, BT_Word_e},              // one pixel short: "Hello w"
      {u"Hello world", u"Hello", 0, 5, BT_Word_e},                 // the blank right after the fit is taken in
      {u"ab\r\ncd", u"ab\r\ncd", 0, 4, BT_Line_e},                  // after the carriage return and linefeed
      {u"a-b", u"a-", 0, 2, BT_Word_e},                            // after the hyphen
      {u"(abc)", u"(ab", 0, 3, BT_Char_e},                         // an opening bracket at 0 is no opportunity
      {u"News at 10 (Live)", u"News at 10 (Li", 0, 11, BT_Word_e},  // before the opening bracket
      {u"Rock&Roll Hall", u"Rock&Ro", 0, 5, BT_Word_e},            // after the ampersand
      {u"Twentieth-Century Fox", u"Twentieth-Cen", 0, 10, BT_Word_e},
      {u"Tonight", u"Tonight", 0, 7, BT_None_e},                   // exactly as wide as the room: all fits
      {u"Tonight", u"Tonight", 1, 6, BT_Char_e},                   // one pixel short: cut inside the word
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    const LONG width = t.Extent(c.fits) - c.less;
    LONG position = -1;
    tagQZBreakType type = BT_Invalid_e;
    ASSERT_EQ(S_OK, t.draw->GetTextLineBreak(Text(text), -1, width, &position, &type));
    EXPECT_EQ(c.position, position) << qz::ToUtf8(text) << " in " << width;
    EXPECT_EQ(c.type, type) << qz::ToUtf8(text) << " in " << width;
  }
}

TEST(TextOnSurface, RenderTextWrapsByTheFontsWidths) {
  TextSurface t(400, 100, u"DejaVu Sans", 24);
  t.SetColour(&IQZGraphicDraw::SetTextColor, 0xFFFFFFFF);
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(40));
  const LONG room = t.Extent(u"News at Ten") + 5;  // "News at Ten News" does not fit
  RECT bounds{10, 0, 10 + room, 100};
  tagQZDrawResult result{};
  ASSERT_EQ(S_OK, t.draw->RenderText(Text(u"News at Ten News"), -1, &bounds, 0, {10, 0}, CA_Top_e, &result));
  EXPECT_EQ(1, result.lNumLineBreaks);
  EXPECT_EQ(10 + t.Extent(u"News"), result.ptCursor.x);
  EXPECT_EQ(40, result.ptCursor.y);

  // Both lines begin with News: the second is the first's, 40 rows lower; nothing lies right of the bounds.
  const std::vector<DWORD> pixels = t.Pixels();
  auto at = [&](LONG x, LONG y) { return pixels[size_t(y * 400 + x)]; };
  int ink = 0;
  for (LONG y = 0; y < 40; ++y) {
    for (LONG x = 10; x < 10 + t.Extent(u"News"); ++x) {
      ink += at(x, y) != 0;
      ASSERT_EQ(at(x, y), at(x, y + 40)) << x << "," << y;
    }
  }
  EXPECT_GT(ink, 50);
  for (LONG y = 0; y < 100; ++y)
    for (LONG x = 10 + room; x < 400; ++x) ASSERT_EQ(0u, at(x, y)) << x << "," << y;
}

// Writes the surface's pixels as an 8-bit RGBA PNG (colours taken out of their premultiplied form).
bool WritePng(const std::string& path, const std::vector<DWORD>& pixels, LONG width, LONG height) {
  std::vector<DWORD> straight(pixels);
  for (DWORD& p : straight) {
    const DWORD a = p >> 24;
    if (a == 0 || a == 255) continue;
    auto channel = [&](int shift) { return std::min<DWORD>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift; };
    p = (a << 24) | channel(16) | channel(8) | channel(0);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in memory: blue, green, red, alpha
  return png_image_write_to_file(&image, path.c_str(), 0, straight.data(), width * 4, nullptr) != 0;
}

std::vector<DWORD> ReadPng(const std::string& path, LONG* width, LONG* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGRA;
  std::vector<DWORD> pixels(size_t(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = LONG(image.width);
  *height = LONG(image.height);
  return pixels;
}

TEST(TextOnSurface, SampleWithOutlineAndShadowOverAGradient) {
  constexpr LONG kWidth = 720, kHeight = 480;
  constexpr DWORD kYellow = 0xFFFFE040;
  TextSurface t(kWidth, kHeight, u"DejaVu Sans", 40, 700);
  DWORD gradient[] = {0xFF102050, 0xFF80A0E0};
  ASSERT_EQ(S_OK, t.draw->FillVertGradient(0, 0, kWidth, kHeight, gradient, 2));
  const std::vector<DWORD> background = t.Pixels();

  t.SetColour(&IQZGraphicDraw::SetTextColor, kYellow);
  t.SetColour(&IQZGraphicDraw::SetTextOutlineColor, 0xFF000000);
  t.SetColour(&IQZGraphicDraw::SetTextExtrusionColor, 0xC0000000);
  ASSERT_EQ(S_OK, t.draw->SetTextExtrusionOffset({4, 4}));
  ASSERT_EQ(S_OK, t.draw->SetTextEffects(0x01 | 0x08));  // outline and shadow
  ASSERT_EQ(S_OK, t.draw->SetTextLineHeight(60));
  const std::u16string line = u"8:00 PM  The Evening News";
  RECT bounds{40, 200, 700, 300};
  ASSERT_EQ(S_OK, t.draw->RenderText(Text(line), -1, &bounds, 0, {40, 200}, CA_Top_e, nullptr));
  const std::vector<DWORD> drawn = t.Pixels();

  const std::filesystem::path dir = QZFONTENGINE_SAMPLE_DIR;
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "qzfontengine_text_sample.png").string();
  ASSERT_TRUE(WritePng(file, drawn, kWidth, kHeight)) << file;
  LONG read_width = 0, read_height = 0;
  EXPECT_EQ(drawn, ReadPng(file, &read_width, &read_height)) << "the PNG holds the surface's pixels";
  EXPECT_EQ(kWidth, read_width);
  EXPECT_EQ(kHeight, read_height);

  qzfonttest::Canvas canvas(kWidth, kHeight);
  canvas.pixels = drawn;
  SIZE extent{};
  tagQZFontMetric metrics{};
  ASSERT_EQ(S_OK, t.draw->GetTextExtent(Text(line), -1, &extent));
  ASSERT_EQ(S_OK, t.draw->GetTextFontMetrics(&metrics));

  // The text's own colour lies inside the box the surface measured for it (margins: 2 left, 5 right and below).
  const qzfonttest::Box text = qzfonttest::BoxOf(canvas, [](DWORD p) { return p == kYellow; });
  ASSERT_FALSE(text.Empty());
  EXPECT_GE(text.left, 40 + 2);
  EXPECT_LT(text.right, 40 + extent.cx - 5);
  EXPECT_GE(text.top, 200 + 2);
  EXPECT_LT(text.bottom, 200 + metrics.lHeight - 5);
  EXPECT_GT(text.Width(), extent.cx * 3 / 4);

  // Everything that changed: the text with its outline around it and its shadow 4 pixels right and below.
  qzfonttest::Box changed;
  for (LONG y = 0; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y * kWidth + x);
      if (drawn[i] == background[i]) continue;
      changed = {std::min(changed.left, x), std::min(changed.top, y), std::max(changed.right, x),
                 std::max(changed.bottom, y)};
      EXPECT_EQ(0xFFu, drawn[i] >> 24) << "opaque over an opaque background";
    }
  }
  EXPECT_GE(changed.left, text.left - 4);  // partly covered edge, softening, outline
  EXPECT_GE(changed.top, text.top - 4);
  EXPECT_GE(changed.right, text.right + 4);
  EXPECT_GE(changed.bottom, text.bottom + 4);
  EXPECT_LE(changed.right, text.right + 4 + 4);
  EXPECT_LE(changed.bottom, text.bottom + 4 + 4);

  // Left of the first yellow pixel of a row lies the dark outline; right below the text the darker shadow.
  auto brightness = [](DWORD p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF); };
  const LONG row = (text.top + text.bottom) / 2;
  LONG first_yellow = -1;
  for (LONG x = 0; x < kWidth && first_yellow < 0; ++x)
    if (canvas.At(x, row) == kYellow) first_yellow = x;
  ASSERT_GT(first_yellow, 0);
  LONG darkest = first_yellow;
  for (LONG x = first_yellow - 3; x < first_yellow; ++x)
    if (brightness(canvas.At(x, row)) < brightness(canvas.At(darkest, row))) darkest = x;
  EXPECT_LT(brightness(canvas.At(darkest, row)), brightness(background[size_t(row * kWidth + darkest)]) / 2);
  int shadowed = 0;
  for (LONG x = text.left; x <= text.right + 4; ++x) {
    const size_t i = size_t((text.bottom + 4) * kWidth + x);
    shadowed += brightness(drawn[i]) < brightness(background[i]);
  }
  EXPECT_GT(shadowed, 10) << "shadow below the baseline's letters";
  // Far from the text the gradient is untouched.
  for (auto [x, y] : {std::pair{5, 5}, {700, 20}, {360, 470}, {20, 250}})
    EXPECT_EQ(background[size_t(y * kWidth + x)], canvas.At(x, y)) << x << "," << y;
}

}  // namespace
