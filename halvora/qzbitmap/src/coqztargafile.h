// CoQZTargaFile (Halvora.QZTargaFile): a memory surface loaded from an uncompressed 32-bit true-colour Targa
// file, shared through the running object table (see qzimagefile.h). Saving is not offered.
//
// The 18-byte header gives the image type (2), the pixel depth (32), width and height (16 bits each) and the
// pixel order (descriptor bits 4-5: 2 top row first, 0 bottom row first; right-to-left orders are refused).
// Pixels follow the header as B, G, R, A with straight alpha and are stored premultiplied. A file that ends
// before its last pixel fails; it never loads with pixels missing.
#pragma once

#include "com/classinfo.h"
#include "framework/qzmethodframe.h"
#include "qzimagefile.h"
#include "idl/halvoracategories.h"

class CoQZTargaFile : public QZImageFile<CoQZTargaFile> {
 public:
  static constexpr const char16_t* kExtensions[] = {u".tga"};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZTargaFile,
      .progid = u"Halvora.QZTargaFile",
      .description = u"QZTargaFile Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFormatCategories,
      .aggregatable = false,
      .file_extensions = kExtensions,
  };

  // Pixel data are read in pieces of this many bytes.
  static constexpr size_t kReadPiece = 0x8000;

  HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) override;
  HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }

  // The result of a failed revocation is not reported.
  static void RevokeFailed(const CQZMethodContext&, HRESULT) {}
};
