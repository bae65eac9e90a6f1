// CoQZFontEngine (Halvora.QZFontEngine): the one place in a process where font renderers are made (a
// singleton class: every creation in the process reaches the same engine; a failed first creation is
// remembered). It caches one renderer per distinct set of the six font attributes, so every surface and font
// object asking for the same font shares one renderer and its glyph caches; a renderer the cache lacks is
// made by the font enumerator whose class Create reads from the registry:
//
//   HKLM\<key>\FontEngine, string value EnumeratorCLSID = "{...}" (normally Halvora.QZGDIFontEnumerator)
//
// The value has no default: without it Create fails. A later successful Create replaces the enumerator and
// keeps the cache; a failed one changes nothing. GetFont before a successful Create can only answer from the
// cache (which is then empty): it fails with "Create Renderer".
//
// Cache: keys compare exactly — the face name by its UTF-16 code units (so case matters), the style as its
// full 32-bit value (0 and 1 are two entries) — with no size limit and no eviction; ClearFontCache empties
// it, and renderers callers still hold stay usable.
//
// Locks: the engine lock (the object lock) guards the cache and the enumerator. GetFont holds it for its
// whole run, so concurrent first requests for one font make one renderer; renderers are therefore made one
// at a time per process. A renderer's drawing does not take the engine lock.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <map>
#include <string>
#include <tuple>

class CoQZFontEngine : public qz::ComClass<CoQZFontEngine, IQZFontEngine, qz::SupportsErrorInfo<IQZFontEngine>,
                                           qz::FreeThreadedMarshaler>,
                       public qz::ClassMethods<CoQZFontEngine, IQZFontEngine> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFontEngine,
      .progid = u"Halvora.QZFontEngine",
      .version_independent_progid = u"Halvora.QZFontEngine",
      .description = u"QZFontEngine Class",
      .threading_model = qz::ThreadingModel::kFree,
      .factory = qz::FactoryKind::kSingletonKeepsFailure,
      .aggregatable = false,
      .typelib = LIBID_Halvora,
  };

  void FinalRelease();

  // ---- IQZFontEngine ------------------------------------------------------------------------------------------
  HRESULT Create(LPWSTR pwszRegistryKey) override;
  HRESULT GetFont(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight, tagQZFontStyle dwStyle,
                  DWORD dwCharSet, REFIID riid, void** ppvObject) override;
  HRESULT ClearFontCache() override;

 private:
  // The six attributes, compared member by member.
  using FontKey = std::tuple<std::u16string, LONG, LONG, LONG, int32_t, DWORD>;
  using FontCache = std::map<FontKey, qz::ComPtr<IQZFontRenderer>>;

  // The cached renderer for key queried for riid: S_OK; E_FAIL without error info when the cache lacks it;
  // "QI Existing Font" when the renderer does not answer riid.
  HRESULT FindFontRenderer(const FontKey& key, REFIID riid, void** ppvObject);
  // Empties the cache; the renderers are released after the lock is left.
  HRESULT ClearFontMaps();

  FontCache cache_;                         // guarded by the object lock
  qz::ComPtr<IQZFontEnumerator> enumerator_;  // guarded by the object lock; null until Create succeeds
};
