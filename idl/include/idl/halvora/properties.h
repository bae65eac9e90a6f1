// The property objects' records (font description) and the vector actor's interface and record. Included by
// idl/halvora.h after actorframework.h (the colour, font and background interfaces live with the surfaces and
// the actor framework).
#pragma once

#include "idl/qzcommon.h"

// ---- font property object -----------------------------------------------------------------------------------------

// Valid bits of tagQZPFontStruct::dwValidFields.
inline constexpr DWORD QZPF_Height = 0x01;
inline constexpr DWORD QZPF_Width = 0x02;
inline constexpr DWORD QZPF_Weight = 0x04;
inline constexpr DWORD QZPF_Style = 0x08;
inline constexpr DWORD QZPF_CharSet = 0x10;
inline constexpr DWORD QZPF_FaceName = 0x20;
inline constexpr LONG QZPF_FaceNameChars = 32;

// A font description passed in and out; dwValidFields says which fields are meant. wsFaceName holds at most 31
// characters and its terminating NUL.
struct tagQZPFontStruct {
  DWORD dwValidFields;
  LONG lHeight;
  LONG lWidth;
  LONG lWeight;
  tagQZFontStyle eStyle;
  DWORD dwCharSet;
  WCHAR wsFaceName[QZPF_FaceNameChars];
};

// ---- background property object ------------------------------------------------------------------------------------

// Valid bits of tagQZPBackgroundStruct::dwValidFields.
inline constexpr DWORD QZPB_BkgndColor = 0x00000001;
inline constexpr DWORD QZPB_BkgndSideColorLeft = 0x00000002;
inline constexpr DWORD QZPB_BkgndSideColorTop = 0x00000004;
inline constexpr DWORD QZPB_BkgndSideColorRight = 0x00000008;
inline constexpr DWORD QZPB_BkgndSideColorBottom = 0x00000010;
inline constexpr DWORD QZPB_BorderColor = 0x00000020;
inline constexpr DWORD QZPB_BorderSideColorLeft = 0x00000040;
inline constexpr DWORD QZPB_BorderSideColorTop = 0x00000080;
inline constexpr DWORD QZPB_BorderSideColorRight = 0x00000100;
inline constexpr DWORD QZPB_BorderSideColorBottom = 0x00000200;
inline constexpr DWORD QZPB_BackgroundType = 0x00000400;
inline constexpr DWORD QZPB_EdgeType = 0x00000800;
inline constexpr DWORD QZPB_BitmapEffect = 0x00001000;
inline constexpr DWORD QZPB_ImageFilename = 0x00002000;
inline constexpr DWORD QZPB_BitmapCrop = 0x00004000;
inline constexpr DWORD QZPB_XRadiusScalar = 0x00008000;
inline constexpr DWORD QZPB_XRadiusSetback = 0x00010000;

// Bits of tagQZPBackgroundStruct::dwValidSizeFields: pixels of layer l (0 margin, 1 border, 2 padding) and side s
// (0 left, 1 top, 2 right, 3 bottom) are bit 1 << (4 l + s), its percentage bit 1 << (12 + 4 l + s).
inline constexpr DWORD QZPBSize_Offset(int layer, int side) { return DWORD{1} << (4 * layer + side); }
inline constexpr DWORD QZPBSize_Scalar(int layer, int side) { return DWORD{1} << (12 + 4 * layer + side); }

// Bitmap effect flags of the background (dwBitmapEffect).
inline constexpr DWORD QZPB_EffectTile = 0x2;
inline constexpr DWORD QZPB_EffectStretch = 0x4;

// ---- vector actor --------------------------------------------------------------------------------------------------

enum tagQZVectorAlign : int32_t {
  VA_AlignNone_e = 0,
  VA_AlignHead_e = 1,
  VA_AlignCenter_e = 2,
  VA_AlignTail_e = 3,
  VA_JustifyFL_e = 4,
  VA_JustifyHL_e = 5,
  VA_JustifyZL_e = 6,
};

enum tagQZVectorOrientation : int32_t {
  VO_LeftToRight_e = 0,
  VO_RightToLeft_e = 1,
  VO_TopToBottom_e = 2,
  VO_BottomToTop_e = 3,
};

// Valid bits of tagQZAVectorStruct::dwValidFields.
inline constexpr DWORD QZAV_Alignment = 0x1;
inline constexpr DWORD QZAV_Orientation = 0x2;
inline constexpr DWORD QZAV_Spacing = 0x4;

// The vector actor's layout settings; a field is taken or given only when its bit is set.
struct tagQZAVectorStruct {
  DWORD dwValidFields;
  tagQZVectorAlign vaAlignment;
  tagQZVectorOrientation voOrientation;
  LONG lSpacing;
};

// A container actor that lines its children up in a row or a column at Build. Normalize fits a created vector's
// size across its direction to its children.
QZ_INTERFACE(IQZAVector, IUnknown, "DABA803B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZAVectorStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZAVectorStruct * psAttrib) = 0;
  virtual HRESULT Normalize() = 0;
};
