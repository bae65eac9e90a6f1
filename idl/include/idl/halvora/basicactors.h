// The basic actors' own interfaces: the text actor (IQZAText), the bitmap actor (IQZABitmap), the group actor
// (IQZAGroup) and the background painter (IQZABackgroundPainter). Their records (tagQZATextStruct,
// tagQZABitmapStruct) and class identifiers are in actorframework.h. Included after actorframework.h.
#pragma once

#include "idl/halvora/actorframework.h"

// Text effect bits of tagQZATextStruct::dwEffects, named by the costume words that set them.
inline constexpr DWORD QZTXE_Outline = 0x01;
inline constexpr DWORD QZTXE_Raised3D = 0x02;
inline constexpr DWORD QZTXE_Sunken3D = 0x04;
inline constexpr DWORD QZTXE_ExtrudeShadow = 0x08;
inline constexpr DWORD QZTXE_ExtrudeSolid = 0x10;
inline constexpr DWORD QZTXE_ExtrudeBlend = 0x20;
inline constexpr DWORD QZTXE_ExtrudeReverseBlend = 0x40;

// The text actor: one string in one font and colour, aligned in its padding rectangle. UpdateContent works from
// AS_Created_e on, also after Build (the built layout stays); SetAttributes only before Build. Fields refused by
// SetAttributes have their bit cleared in the caller's dwValidFields.
QZ_INTERFACE(IQZAText, IUnknown, "DABA803A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT UpdateContent(LPWSTR lpwsContent) = 0;
  virtual HRESULT GetAttributes(tagQZATextStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZATextStruct * psAttrib) = 0;
};

// The bitmap actor: one image file (PNG or Targa) copied, stretched or tiled into its bounding rectangle.
QZ_INTERFACE(IQZABitmap, IUnknown, "DABA8033-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZABitmapStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZABitmapStruct * psAttrib) = 0;
};

// The group actor's identity; it has no operations of its own.
QZ_INTERFACE(IQZAGroup, IUnknown, "DABA8031-1998-11D1-B9E5-00805FCD9693"){};

// The background painter's identity; it has no operations of its own.
QZ_INTERFACE(IQZABackgroundPainter, IUnknown, "DABA806B-1998-11D1-B9E5-00805FCD9693"){};
