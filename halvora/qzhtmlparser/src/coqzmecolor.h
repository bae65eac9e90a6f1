// CoQZMEColor: a change of colour: one 0xAARRGGBB colour and whether it is the foreground or the background.
// A new element holds 0 as foreground. Both values are stored and returned unchecked.
#pragma once

#include "qzmarkupelementimpl.h"

class CoQZMEColor : public QZMarkupElementImpl<CoQZMEColor, IQZMEColor> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMEColor, u"Halvora.QZMEColor", u"QZMEColor Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Color_e;

  HRESULT SetColor(tagQZMEColorType eColorType, DWORD dwColor) override;
  HRESULT GetColor(tagQZMEColorType* peColorType, DWORD* pdwColor) override;

 private:
  DWORD color_ = 0;
  tagQZMEColorType color_type_ = QZMECT_Foreground_e;
};
