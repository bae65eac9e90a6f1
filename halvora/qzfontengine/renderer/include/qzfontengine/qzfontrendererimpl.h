// QZFontRendererImpl: what every font renderer shares — the glyph caches, the effect margins, kerning, the
// shadow, outline and text passes and the measuring — over four hooks through which a concrete renderer
// supplies its font. A concrete renderer lists the base among its interfaces (qz::ComClass answers
// IQZFontRenderer through it), implements IQZFontRenderer::Create (preparing its font, then calling
// CreateBase) and the hooks:
//
//   class CoQZThingFontRenderer : public qz::ComClass<CoQZThingFontRenderer, QZFontRendererImpl, ...> {
//     HRESULT Create(LPWSTR, LONG, LONG, LONG, tagQZFontStyle, DWORD) override;
//     const CLSID& GetObjectCLSID() const override;
//     std::unique_ptr<QZGlyph> CreateGlyph(char16_t ch) override;
//     std::vector<LONG> GetKerningArray(const char16_t* text, LONG count) override;
//     HRESULT GetDefaultFontMetrics(QZDefaultFontMetrics* psMetrics) override;
//   };
//
// Text is UTF-16 code units, one glyph each; every walk stops at a 0 character or after lCount characters
// (none for lCount <= 0). U+00A0 draws, measures and kerns as U+0020.
//
// Effect margins, from the render context (s = ptShadowOffset): every margin is 1; with the shadow bit, a
// negative s.x makes the left margin 1 - s.x and a positive one the right margin s.x + 1, and s.y does the same
// for top and bottom; with the outline bit every margin is at least 2. The metrics, extents and the drawing
// position include them, so a surface that sizes text by the extent has room for its effects.
//
// Locks: the renderer's lock guards both glyph caches; a miss builds the glyph (CreateGlyph) while holding it,
// so a concrete renderer's font is used by one thread at a time. Glyphs live until the renderer is destroyed,
// so a glyph found in a cache stays valid for the rest of a call. The target pixels are not locked here: the
// caller holds its surface's write lock around RenderText. The attributes and default metrics are written by
// CreateBase before the renderer is shared and only read afterwards.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "kernel/criticalsection.h"
#include "qzfontengine/qzglyph.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class QZFontRendererImpl;

// Lets qz::ComClass answer IQZFontRenderer with the base.
template <>
struct qz_interface_traits<QZFontRendererImpl> {
  static constexpr const IID& iid = IID_IQZFontRenderer;
  using base = IUnknown;
};

// A font's own metrics in pixels, as a concrete renderer reads them from its font. Only the first four reach
// callers; the others are kept for the renderers that draw underlines and strike-outs.
struct QZDefaultFontMetrics {
  LONG lHeight = 0;
  LONG lAscent = 0;
  LONG lDescent = 0;
  LONG lAveCharWidth = 0;
  LONG lStrikeoutSize = 0;
  LONG lStrikeoutPosition = 0;
  LONG lUnderscoreSize = 0;
  LONG lUnderscorePosition = 0;
};

// The room a render context's effects need around the text, in pixels.
struct QZEffectMargins {
  LONG left = 1;
  LONG right = 1;
  LONG top = 1;
  LONG bottom = 1;
};
QZEffectMargins EffectMargins(const tagQZRenderContext& context);

class QZFontRendererImpl : public IQZFontRenderer, public qz::ObjectMethods<QZFontRendererImpl, IQZFontRenderer> {
 public:
  QZFontRendererImpl();
  virtual ~QZFontRendererImpl();
  QZFontRendererImpl(const QZFontRendererImpl&) = delete;
  QZFontRendererImpl& operator=(const QZFontRendererImpl&) = delete;

  // ---- IQZFontRenderer (Create belongs to the concrete renderer) ---------------------------------------------
  // Moves the cursor to the baseline by psContext->eCursorAlign (the metrics include the margins) and right
  // by the left margin, then draws the shadow pass (shadow bit; at the cursor plus the shadow offset), the
  // outline pass (outline bit) and the text pass, each over the one before. A null text or context, or a
  // context without pixels but with a size, is refused.
  HRESULT RenderText(LPWSTR lpwsText, LONG lCount, POINT ptCursor, tagQZRenderContext* psContext) override;
  // cx: the advances with spacing and kerning plus the left and right margins; cy: the metrics' height.
  HRESULT GetTextExtent(LPWSTR lpwsText, LONG lCount, tagQZRenderContext* psContext, SIZE* lpSize) override;
  // The number of leading characters whose advances (with spacing) fit into lMaxWidth less the margins; a
  // character ending exactly there fits. The kerning after a character counts only against those that
  // follow it.
  HRESULT GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, tagQZRenderContext* psContext,
                     LONG* plFit) override;
  // The default metrics with the margins: ascent + top, descent + bottom, height + top + bottom, average
  // width + left + right.
  HRESULT GetFontMetrics(tagQZRenderContext* psContext, tagQZFontMetric* psMetrics) override;

  // ---- hooks of the concrete renderer --------------------------------------------------------------------------
  // The class identifier named in every method context (the null GUID here).
  virtual const CLSID& GetObjectCLSID() const;
  // The softened glyph (QZMaskKind::kSoften) of a character, built from the font; null or a glyph without a
  // mask when the font cannot produce it (drawn as nothing, with the advance the glyph gives). Called under
  // the renderer's lock.
  virtual std::unique_ptr<QZGlyph> CreateGlyph(char16_t ch) = 0;
  // Entry i: the kerning amount between characters i and i + 1 (U+00A0 as U+0020 on both sides, 0 where the
  // font has no pair) for the characters up to a 0 character or count; the entry of the last character is 0.
  // Empty for count <= 0.
  virtual std::vector<LONG> GetKerningArray(const char16_t* text, LONG count) = 0;
  // Fills all eight fields from the font.
  virtual HRESULT GetDefaultFontMetrics(QZDefaultFontMetrics* psMetrics) = 0;

 protected:
  // The base step of Create: checks the name, reads the default metrics through the hook and keeps the six
  // attributes.
  HRESULT CreateBase(LPWSTR lpwsName, LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle,
                     DWORD dwCharSet);
  // Empties both caches and forgets the attributes and metrics.
  void Reset();

  // The cached softened glyph of a character, built on first use.
  const QZGlyph& GetGlyph(char16_t ch);
  // The cached edge mask of the softened glyph, built on first use.
  const QZGlyph& GetOutlineGlyph(char16_t ch);

  const QZDefaultFontMetrics& DefaultMetrics() const { return metrics_; }
  const std::u16string& FaceName() const { return face_name_; }
  tagQZFontStyle Style() const { return style_; }

 private:
  enum class Pass { kShadow, kOutline, kText };
  void DrawPass(Pass pass, const char16_t* text, LONG count, const std::vector<LONG>& kerning, POINT cursor,
                int64_t baselineY, const tagQZRenderContext& context);

  CRITICAL_SECTION lock_;
  std::map<char16_t, std::unique_ptr<QZGlyph>> glyphs_;    // guarded by lock_
  std::map<char16_t, std::unique_ptr<QZGlyph>> outlines_;  // guarded by lock_

  // Written by CreateBase before the renderer is shared.
  std::u16string face_name_;
  LONG height_ = 0;
  LONG width_ = 0;
  LONG weight_ = 0;
  tagQZFontStyle style_ = FS_Normal_e;
  DWORD charset_ = 0;
  QZDefaultFontMetrics metrics_;
};
