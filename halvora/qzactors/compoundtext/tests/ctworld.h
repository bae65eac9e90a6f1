// What the compound text tests run against: the real actor library and the real parser, font engine (the
// system's enumerator over DejaVu Sans), surfaces, filters and field maps, loaded into the test process so that
// creation by CLSID finds them; fonts, colours and surfaces made through those classes; pixels read back.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/halvora.h"
#include "registry/registry.h"
#include "testing/itemreader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cttest {

// Loads the libraries once (the parser registered, which writes its tag table) and configures the process's
// font engine.
inline void LoadLibraries() {
  static const bool loaded = [] {
    for (const char* path : {QZACTORS_LIBRARY_PATH, QZACTORS_PARSER_PATH, QZFONTENGINE_LIBRARY_PATH,
                             QZGRAPHIC_LIBRARY_PATH, QZGRAPHICFILTER_LIBRARY_PATH, QZACTORS_TELEPROMPTER_PATH}) {
      void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      EXPECT_NE(nullptr, lib) << dlerror();
      if (lib && path == std::string(QZACTORS_PARSER_PATH)) {
        auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
        EXPECT_NE(nullptr, registerServer);
        if (registerServer) {
          EXPECT_EQ(S_OK, registerServer());
        }
      }
    }
    return true;
  }();
  (void)loaded;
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
}

inline qz::ComPtr<IQZPFont> Font(const char16_t* face, LONG height, LONG weight = 400,
                                 tagQZFontStyle style = FS_Normal_e) {
  qz::ComPtr<IQZPFont> font;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZPFont, &font, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, font->SetFontDirect(height, 0, weight, style, 0, const_cast<LPWSTR>(face)));
  EXPECT_EQ(S_OK, font->CreateFont());
  return font;
}

inline qz::ComPtr<IQZPColor> Color(DWORD rgba) {
  qz::ComPtr<IQZPColor> color;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZPColor, &color, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, color->SetRGBA32(rgba));
  return color;
}

inline qz::ComPtr<IQZGraphic> Surface(LONG width, LONG height) {
  qz::ComPtr<IQZGraphic> surface;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, surface->Create(width, height, nullptr));
  return surface;
}

inline std::u16string FaceOf(IQZPFont* font) {
  qz::Bstr face;
  EXPECT_EQ(S_OK, font->GetFaceName(&face));
  return face.ToU16();
}

inline LONG HeightOf(IQZPFont* font) {
  LONG h = 0;
  EXPECT_EQ(S_OK, font->GetHeight(&h));
  return h;
}

}  // namespace cttest
