// Surface test doubles shared by the tests of the surface deliverables: a font renderer with fixed-width glyphs
// that records what it is asked to draw, the font and colour property objects that hand out a renderer and a
// colour, and a surface that answers only IQZGraphic (a foreign surface, read row by row).
#pragma once

#include "com/errorinfo.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "halvora/testing/surfacestubs.h"

#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

// Every character is kAdvance pixels wide and kHeight high; no effect margins. Drawing fills each character's
// cell (kAdvance x kHeight, from the line's top) with the text colour, so pixels show where lines landed.
class FakeRenderer : public qz::ComClass<FakeRenderer, IQZFontRenderer> {
 public:
  static constexpr LONG kAdvance = 10;
  static constexpr LONG kHeight = 20;
  static constexpr LONG kAscent = 16;

  struct Call {
    std::u16string text;
    POINT at;
    tagQZRenderContext context;
  };

  HRESULT Create(LPWSTR, LONG, LONG, LONG, tagQZFontStyle, DWORD) override { return S_OK; }

  HRESULT RenderText(LPWSTR text, LONG count, POINT at, tagQZRenderContext* rc) override {
    const std::u16string s = Text(text, count);
    calls.push_back({s, at, *rc});
    const LONG pitch = rc->lPitch < 0 ? rc->szSize.cx : rc->lPitch;
    for (size_t i = 0; i < s.size(); ++i)
      for (LONG y = at.y; y < at.y + kHeight; ++y)
        for (LONG x = at.x + static_cast<LONG>(i) * kAdvance; x < at.x + static_cast<LONG>(i + 1) * kAdvance; ++x)
          if (x >= 0 && y >= 0 && x < rc->szSize.cx && y < rc->szSize.cy) rc->pdwBits[y * pitch + x] = rc->dwTextColor;
    return S_OK;
  }
  HRESULT GetTextExtent(LPWSTR text, LONG count, tagQZRenderContext*, SIZE* size) override {
    *size = {static_cast<LONG>(Text(text, count).size()) * kAdvance, kHeight};
    return S_OK;
  }
  HRESULT GetTextFit(LPWSTR text, LONG count, LONG maxWidth, tagQZRenderContext*, LONG* fit) override {
    ++fit_calls;
    *fit = std::min<LONG>(static_cast<LONG>(Text(text, count).size()), maxWidth / kAdvance);
    return S_OK;
  }
  HRESULT GetFontMetrics(tagQZRenderContext*, tagQZFontMetric* m) override {
    *m = {kHeight, kAscent, kHeight - kAscent, kAdvance};
    return S_OK;
  }

  std::vector<Call> calls;
  int fit_calls = 0;

 private:
  static std::u16string Text(LPWSTR text, LONG count) {
    std::u16string s;
    for (LONG i = 0; i < count && text[i]; ++i) s += text[i];
    return s;
  }
};

// A font property object that hands out its renderer (or fails as a font without one does).
class FakeFont : public qz::ComClass<FakeFont, qz::testing::FontStub> {
 public:
  explicit FakeFont(IQZFontRenderer* renderer) : renderer_(renderer) {}
  HRESULT GetRenderer(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return renderer_ ? renderer_->QueryInterface(riid, ppv) : E_POINTER;
  }

 private:
  qz::ComPtr<IQZFontRenderer> renderer_;
};

// A colour property object; GetRGBA32 fails with `failure` when it is set.
class FakeColor : public qz::ComClass<FakeColor, qz::testing::ColorStub> {
 public:
  explicit FakeColor(DWORD rgba, HRESULT failure = S_OK) : rgba_(rgba), failure_(failure) {}
  HRESULT GetRGBA32(DWORD* color) override {
    if (FAILED(failure_)) return failure_;
    *color = rgba_;
    return S_OK;
  }
  HRESULT SetRGBA32(DWORD color) override {
    rgba_ = color;
    return S_OK;
  }

 private:
  DWORD rgba_;
  HRESULT failure_;
};

// A surface of width x height pixels that answers IQZGraphic only, so a copy reads it row by row. GetBits
// returns the visible part of the row, pixel (x, y) holding 0xFF000000 | (y << 8) | x; it counts the shared
// locks it is under.
class ForeignSurface : public qz::ComClass<ForeignSurface, qz::testing::GraphicStub<>> {
 public:
  ForeignSurface(LONG width, LONG height) : width_(width), height_(height) {}
  HRESULT GetBits(LONG left, LONG top, LONG width, DWORD* bits, LONG* count) override {
    *count = 0;
    if (top < 0 || top >= height_) return E_FAIL;
    for (LONG x = std::max<LONG>(left, 0); x < std::min<LONG>(left + width, width_); ++x)
      bits[(*count)++] = 0xFF000000u | (static_cast<DWORD>(top) << 8) | static_cast<DWORD>(x);
    return S_OK;
  }
  HRESULT ReadLock() override {
    ++readers;
    return S_OK;
  }
  HRESULT ReadUnlock() override {
    --readers;
    return S_OK;
  }
  HRESULT GetSize(LONG* w, LONG* h) override {
    *w = width_;
    *h = height_;
    return S_OK;
  }
  HRESULT GetOrigin(LONG* x, LONG* y) override {
    *x = *y = 0;
    return S_OK;
  }

  int readers = 0;

 private:
  LONG width_, height_;
};

}  // namespace qz::testing
