// CoQZMEBitmap: an inline image. It holds one 536-byte image record (tagQZMEBitmapInfo); setting the record
// also makes the record's alternative text the element's resolved text, so a reader that cannot place the
// image finds the text to show instead with GetResolvedText. A new element's record is all zero.
#pragma once

#include "qzmarkupelementimpl.h"
#include "qzmerecord.h"

class CoQZMEBitmap : public QZMarkupElementImpl<CoQZMEBitmap, IQZMEBitmap> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMEBitmap, u"Halvora.QZMEBitmap", u"QZMEBitmap Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Bitmap_e;

  // Copies the first dwSize bytes of the record (at most 536) into *pBitmapInfo; bytes beyond the record's
  // size are left as they were.
  HRESULT GetBitmapInfo(tagQZMEBitmapInfo* pBitmapInfo, DWORD dwSize) override;
  // Replaces the record with the first dwSize bytes of *pBitmapInfo (at most 536; the rest is zero), and the
  // resolved text with the record's alternative text (whether or not its flag is set). The resolved type
  // stays.
  HRESULT SetBitmapInfo(tagQZMEBitmapInfo* pBitmapInfo, DWORD dwSize) override;

 private:
  QZMERecord<sizeof(tagQZMEBitmapInfo)> record_;
};
