// CoQZGDIFontRenderer (Halvora.QZGDIFontRenderer): the font renderer of the system. It supplies the shared
// renderer logic (QZFontRendererImpl) with one font of the platform's font layer: each character rasterised
// once into 65 coverage levels and scaled to 0..255 ((v * 255) >> 6: 64 becomes 255, 32 becomes 127, 1
// becomes 3) before it is softened and cached; the font's kerning pairs read once; its metrics read once.
//
// Create is called once, by the enumerator, before the renderer is shared; a second call is refused, since
// the caches of the first font would stay. Bit 1 of the style selects an italic face; a positive height is
// the em height in pixels (fonts/fonts.h has the other size rules).
//
// The font is used by CreateGlyph only, under the renderer's lock, after Create; the kerning pairs are
// written by Create and only read afterwards, without a lock.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "fonts/fonts.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzfontengine/qzfontrendererimpl.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>

class CoQZGDIFontRenderer : public qz::ComClass<CoQZGDIFontRenderer, QZFontRendererImpl,
                                                qz::SupportsErrorInfo<IQZFontRenderer>, qz::FreeThreadedMarshaler>,
                            public qz::ClassMethods<CoQZGDIFontRenderer, IQZFontRenderer> {
  // The frames that name this class (the renderer base has frames of its own).
  using qz::ClassMethods<CoQZGDIFontRenderer, IQZFontRenderer>::Method;
  using qz::ClassMethods<CoQZGDIFontRenderer, IQZFontRenderer>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGDIFontRenderer,
      .progid = u"Halvora.QZGDIFontRenderer",
      .version_independent_progid = u"Halvora.QZGDIFontRenderer",
      .description = u"QZGDIFontRenderer Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_Halvora,
  };

  // ---- IQZFontRenderer ------------------------------------------------------------------------------------------
  HRESULT Create(LPWSTR lpwsName, LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle,
                 DWORD dwCharSet) override;

  // ---- QZFontRendererImpl hooks ---------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return CLSID_QZGDIFontRenderer; }
  std::unique_ptr<QZGlyph> CreateGlyph(char16_t ch) override;
  std::vector<LONG> GetKerningArray(const char16_t* text, LONG count) override;
  HRESULT GetDefaultFontMetrics(QZDefaultFontMetrics* psMetrics) override;

 private:
  std::atomic<bool> create_called_{false};
  std::unique_ptr<qz::fonts::Font> font_;  // made by Create; then used only under the renderer's lock
  std::map<std::pair<char16_t, char16_t>, LONG> kerning_;  // written by Create; non-zero amounts only
};
