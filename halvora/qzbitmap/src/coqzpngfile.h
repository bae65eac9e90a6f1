// CoQZPNGFile (Halvora.QZPNGFile): a memory surface loaded from a PNG file and saved to one, shared through
// the running object table (see qzimagefile.h).
//
// Load reads any valid PNG (every colour type, bit depth and interlacing) into 8-bit 0xAARRGGBB pixels,
// premultiplied as the surfaces store them, then registers the object. Save writes the surface as an 8-bit
// RGBA PNG with straight alpha (signature, IHDR, IDAT, IEND) into a temporary file beside the target and
// puts it in place only once it is complete, so a failed save leaves the target as it was.
#pragma once

#include "com/classinfo.h"
#include "framework/qzmethodframe.h"
#include "qzimagefile.h"
#include "idl/halvoracategories.h"

#include <string>

class CoQZPNGFile : public QZImageFile<CoQZPNGFile> {
 public:
  static constexpr const char16_t* kExtensions[] = {u".png"};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZPNGFile,
      .progid = u"Halvora.QZPNGFile",
      .description = u"QZPNGFile Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFormatCategories,
      .aggregatable = false,
      .file_extensions = kExtensions,
  };

  HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) override;
  HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override;

  // A failed revocation is reported as "Revoking QZPNGFile from ROT".
  static void RevokeFailed(const CQZMethodContext& ctx, HRESULT hr);

 private:
  std::string m_strFileName;  // the name last given to Load or Save (UTF-8); set by the one caller of those
};
