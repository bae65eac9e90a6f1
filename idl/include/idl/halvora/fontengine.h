// The font engine (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/surfaces.h"

// The font engine (deliverable QZFontEngine) is the one place in a process where font renderers are made: a
// singleton that caches one renderer per distinct set of six font attributes (face name, height, width,
// weight, style, character set; compared exactly, face names case-sensitively) and asks a configured font
// enumerator for each renderer it lacks. Its configuration is the string value EnumeratorCLSID (a CLSID in
// braces) below HKLM\<key>\FontEngine, where <key> is the key given to Create.
//
// Font attributes: a positive height is the em height in pixels, a negative one the cell height; a width of 0
// keeps the design's proportions, a positive one is the average character width; weights run from 1 to 1000
// (400 normal, 700 bold, 0 normal); bit 1 of the style selects italic; the character set is a Windows
// character set number.

// The type library of the rendering family.
inline constexpr GUID LIBID_Halvora = QZ_GUID("DABAF000-1998-11D1-B9E5-00805FCD9693");

inline constexpr CLSID CLSID_QZFontEngine = QZ_GUID("DABAC071-1998-11D1-B9E5-00805FCD9693");
// The renderer over the platform's fonts, and the enumerator that makes it (the engine's usual enumerator).
inline constexpr CLSID CLSID_QZGDIFontRenderer = QZ_GUID("DABAC072-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGDIFontEnumerator = QZ_GUID("DABAC073-1998-11D1-B9E5-00805FCD9693");

// A maker of font renderers, one new renderer per request.
QZ_INTERFACE(IQZFontEnumerator, IUnknown, "DABA8093-1998-11D1-B9E5-00805FCD9693") {
  // Called once by the engine after it created the enumerator.
  virtual HRESULT Create() = 0;
  // A new renderer made (IQZFontRenderer::Create) for the six attributes, queried for riid.
  virtual HRESULT CreateFontRenderer(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight,
                                     tagQZFontStyle dwStyle, DWORD dwCharSet, REFIID riid, void** ppvObject) = 0;
};

QZ_INTERFACE(IQZFontEngine, IUnknown, "DABA8091-1998-11D1-B9E5-00805FCD9693") {
  // Reads the enumerator's CLSID below <pwszRegistryKey>\FontEngine and creates the enumerator; a later call
  // replaces the enumerator and keeps the cache. A failure changes nothing.
  virtual HRESULT Create(LPWSTR pwszRegistryKey) = 0;
  // The cached renderer for the six attributes, made first when there is none, queried for riid.
  virtual HRESULT GetFont(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight, tagQZFontStyle dwStyle,
                          DWORD dwCharSet, REFIID riid, void** ppvObject) = 0;
  // Releases every cached renderer; renderers that callers hold stay usable.
  virtual HRESULT ClearFontCache() = 0;
};
