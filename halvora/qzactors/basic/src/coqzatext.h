// CoQZAText (Halvora.QZAText): the text actor, one string drawn with one font, a text colour and optional outline
// and extrusion colours, wrapped or on one line, aligned in the actor's padding rectangle. It measures its text
// through the surface, grows through its resize site when the text does not fit, places the first line by its
// vertical alignment and draws through IQZGraphicDraw. It is also the inner actor of the aggregating actors.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzactorresizeimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"

#include <string>

class CoQZAText
    : public qz::ComClass<CoQZAText, IQZAText, QZActorImpl, QZActorResizeImpl, IQZStoryBoardRegister,
                          QZStoryBoardImpl, QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAText, IQZActor, IQZActor2, IQZActorResize, IQZStoryBoardRegister,
                                                IQZStoryBoardUI, IQZCloneableObject>,
                          QZCloneableObjectImpl<CoQZAText>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAText, IQZAText> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAText, IQZAText>::Method;
  using qz::ClassMethods<CoQZAText, IQZAText>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAText];

  CoQZAText();
  ~CoQZAText() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAText; }

  // ---- IQZAText ----------------------------------------------------------------------------------------------
  HRESULT UpdateContent(LPWSTR lpwsContent) override;
  HRESULT GetAttributes(tagQZATextStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZATextStruct* psAttrib) override;

  // ---- IQZActor / IQZActor2 ----------------------------------------------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // Measuring, fitting, drawing and the baseline position.
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT ptPosition) override;
  HRESULT GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT* pptPosition) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZCloneableObject: a new standalone text actor from this one (from AS_Created_e on) -------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;

  // Fills this (fresh) actor from a source text actor: base members, fail mode, size options, text and
  // attributes; the property objects are shared. The clone is standalone and ends at AS_Created_e.
  HRESULT InitClone(CoQZAText* pOriginal);
  // Releases the property objects and returns every member to its default (not the status).
  HRESULT Reset();
  HRESULT ResetMembers();

 private:
  void PerformTextTransform();
  // The text costume attributes (step 8 of SetCostume).
  void ReadTextCostume(IQZCostume* costume);
  // Makes (when missing) and dresses one property object from the costume.
  void DressColor(const CQZMethodContext& ctx, qz::ComPtr<IQZPColor>& color, IQZCostume* costume, LPCWSTR prefix);
  // The resize of one axis that Build asks for when the content does not fit (horizontal or vertical).
  void GrowAxis(const CQZMethodContext& ctx, bool horizontal, LONG content);

  std::u16string m_wsText;
  bool m_fSingleLine = false;
  LONG m_lLineHeightScalar = 100;
  LONG m_lLineHeightOffset = 0;
  LONG m_lMinCharSpacing = 0;
  tagQZTextAlign m_taVertAlignment = TA_VertAlignTop_e;
  tagQZTextAlign m_taHorzAlignment = TA_HorzAlignLeft_e;
  POINT m_ptExtrusionOffset{};
  LONG m_lOutlineDepth = 0;
  LONG m_l3DInnerContrast = 50;
  LONG m_l3DOuterContrast = 100;
  DWORD m_dwEffects = 0;
  LONG m_lTextTransform = 0;
  qz::ComPtr<IQZPFont> m_pIQZPFont;
  qz::ComPtr<IQZPColor> m_pIQZPCText;
  qz::ComPtr<IQZPColor> m_pIQZPCOutline;
  qz::ComPtr<IQZPColor> m_pIQZPCExtrusion;

  // Layout state: measured by GetDisplayExtents, fixed by Build, used by Render and the positions.
  DWORD m_dwRenderOptions = 0;
  POINT m_ptCursorOffset{};
  tagQZCursorAlign m_eCursorAlign = CA_Top_e;
  LONG m_lLineHeight = 0;
  LONG m_lBaseline = 0;
  tagQZFontMetric m_sFontMetric{};

  QZAttributeList m_attributes;
};
