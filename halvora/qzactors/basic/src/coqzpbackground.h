// CoQZPBackground (Halvora.QZPBackground): an actor's box model and its painting. From the outside in the box
// has a margin, a border and a padding, each with its own width on every side (a percentage of the outer
// length plus pixels); inside the margin lies a fill (solid, gradients or pipe), an optional picture from a
// file over it, and the border over both. The geometry operations convert rectangles and lengths between the
// four rectangle types; DrawBackground paints and hands back the padding rectangle, where the content goes.
//
// Layers and sides are numbered in every table and loop: layer 0 margin, 1 border, 2 padding; side 0 left,
// 1 top, 2 right, 3 bottom.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "qzactorclasses.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"

#include <string>

class CoQZPBackground
    : public qz::ComClass<CoQZPBackground, IQZPBackground, QZCloneableObjectImpl<CoQZPBackground>,
                          qz::SupportsErrorInfo<IQZPBackground, IQZStoryBoardRegister, IQZCloneableObject>,
                          IQZStoryBoardRegister, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZPBackground, IQZPBackground> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZPBackground];
  const CLSID& GetObjectCLSID() const { return kClassInfo.clsid; }

  // ---- IQZPBackground ----------------------------------------------------------------------------------------
  // Reads the media path ("umi_locpath") through the scene's act, producer and property manager.
  HRESULT Create(IQZScene* pIQZParentScene) override;
  HRESULT SetCostume(IQZCostume* pCostume, LPWSTR lpwsPrefix) override;
  // Fill, picture and border inside the margin of *lprc (the bounding rectangle); *lprc becomes the padding
  // rectangle.
  HRESULT DrawBackground(IQZGraphic* pGraphic, RECT* lprc) override;
  HRESULT CalcAvailableRect(tagQZRectAdjustment eAdjustmentType, RECT* inRect, RECT* outRect) override;
  HRESULT ConvertBoundsRect(tagQZBoundsRectType eInRectType, RECT* rcIn, tagQZBoundsRectType eOutRectType,
                            RECT* rcOut) override;
  HRESULT ConvertBoundsWidth(tagQZBoundsRectType eInRectType, LONG lIn, tagQZBoundsRectType eOutRectType,
                             LONG* lOut) override;
  HRESULT ConvertBoundsHeight(tagQZBoundsRectType eInRectType, LONG lIn, tagQZBoundsRectType eOutRectType,
                              LONG* lOut) override;
  // The three layer widths of each side for an actor rectangle; the border is reported whatever its type.
  HRESULT GetBackgroundExtents(RECT* pActorRect, tagQZBkgndExtents* pLeft, tagQZBkgndExtents* pTop,
                               tagQZBkgndExtents* pRight, tagQZBkgndExtents* pBottom) override;
  HRESULT GetAttributes(tagQZPBackgroundStruct* psAttrib) override;
  // Takes the selected fields; a refused field clears its bit in the caller's masks and fails the call at the
  // end, after every accepted field has been applied.
  HRESULT SetAttributes(tagQZPBackgroundStruct* psAttrib) override;
  // S_FALSE and 0 x 0 while no picture is loaded.
  HRESULT GetBitmapSize(LONG* pWidth, LONG* pHeight) override;
  // Resolves a picture named by a field reference ("%column[offset]%") against the data source's row.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // Copies every setting of the source (not its loaded picture nor its drawing rectangles).
  HRESULT InitClone(CoQZPBackground* pOriginal);

  // The width of one side of one layer for an outer length L: L x percentage / 100 + pixels.
  LONG CalcLayerWidth(int layer, int side, LONG outer) const;
  // The width the side gets when the layer is laid around an inner length; raises the division-by-zero
  // report when the side's and the opposite side's percentages add up to 100 or more.
  LONG CalcLayerWidthBefore(const CQZMethodContext& ctx, int layer, int side, LONG inner) const;

 private:
  HRESULT LoadColors(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix);
  HRESULT LoadAdjustmentInfo(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix);
  HRESULT LoadBackgroundType(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix);
  HRESULT LoadBorderType(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix);
  HRESULT LoadPipeAttributes(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix);
  HRESULT LoadBitmap();
  HRESULT DrawInside(IQZGraphicDraw* pIQZGraphicDraw);
  HRESULT DrawBitmap(IQZGraphic* pIQZGraphic);
  HRESULT DrawBorder(IQZGraphicDraw* pIQZGraphicDraw);
  HRESULT DrawSolidBorder(IQZGraphicDraw* pIQZGraphicDraw);
  HRESULT DrawBeveledBorder(IQZGraphicDraw* pIQZGraphicDraw);

  // The layers the border takes part in only when it has a type.
  bool BorderCounts() const { return m_eEdgeType != ET_None_e; }
  void RemoveLayer(int layer, RECT* r) const;
  void AddLayer(const CQZMethodContext& ctx, int layer, RECT* r) const;
  // A rectangle with a negative width or height is refused ("Non normalized rectangle").
  static void CheckNormalized(const CQZMethodContext& ctx, const RECT& r);
  HRESULT ConvertLength(LPCWSTR method, bool horizontal, tagQZBoundsRectType in, LONG lIn, tagQZBoundsRectType out,
                        LONG* lOut);

  RECT m_rcBounding{};
  RECT m_rcDraw{};
  DWORD m_dwBkgndColor = 0xFF000000;
  DWORD m_dwBkgndSideColor[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  DWORD m_dwBorderColor = 0xFF000000;
  DWORD m_dwBorderSideColor[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  LONG m_lScalar[3][4] = {};  // percentages by layer and side
  LONG m_lOffset[3][4] = {};  // pixels by layer and side
  LONG m_lXRadiusScalar = 40;
  LONG m_lXRadiusSetback = 5;
  tagQZBackgroundType m_eBackgroundType = BK_None_e;
  tagQZBEdgeType m_eEdgeType = ET_None_e;
  std::u16string m_wsImageSpec;  // as the costume or record gives it
  std::u16string m_wsImageFile;  // resolved, relative to the media path
  std::u16string m_wsMediaPath;  // ends in a backslash unless empty
  qz::ComPtr<IQZGraphic> m_pBitmap;
  RECT m_rcBitmapCrop{};
  DWORD m_dwBitmapEffect = 0;
  QZAttributeList m_attributes;  // filled only while EnumAttributes runs
};
