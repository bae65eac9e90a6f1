// CoQZACompoundText (Halvora.QZACompoundText): the compound text actor. It shows a markup text — running text
// with inline fonts and colours, images, fields of the scene's rows, lists, alternate lists, series, cases,
// ratings, line and page breaks — laid out by its layout engine (QZMarkupLayout) inside its padding rectangle
// as pages of lines, and refreshes the first page. Measuring (GetDisplayExtents) lets lines run past the
// bottom and gives the full height; Build stops filling a page at its height. Measuring an actor that is
// already built lays out on scratch engine state, so the built pages stay as Build left them.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"
#include "qzmarkuplayout.h"

class CoQZACompoundText
    : public qz::ComClass<CoQZACompoundText, IQZACompoundText, QZActorImpl, IQZStoryBoardRegister, QZStoryBoardImpl,
                          QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZACompoundText, IQZActor, IQZActor2, IQZStoryBoardRegister,
                                                IQZStoryBoardUI, IQZCloneableObject>,
                          QZCloneableObjectImpl<CoQZACompoundText>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZACompoundText, IQZACompoundText> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZACompoundText, IQZACompoundText>::Method;
  using qz::ClassMethods<CoQZACompoundText, IQZACompoundText>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZACompoundText];

  CoQZACompoundText();
  ~CoQZACompoundText() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZACompoundText; }

  // ---- IQZACompoundText --------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZACompoundTextStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZACompoundTextStruct* psAttrib) override;

  // ---- IQZActor / IQZActor2 ----------------------------------------------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZCloneableObject ------------------------------------------------------------------------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;
  HRESULT InitClone(CoQZACompoundText* pOriginal);
  // Releases the property objects, pages, contexts, stream and field map; settings to their defaults.
  HRESULT Reset();

  // The engine, for the template and the tests that look at the built tree.
  const QZMarkupLayout& Layout() const { return layout_; }

 private:
  // The engine's owner-side values before a pass.
  void PrepareEngine(QZMarkupLayout& engine);
  void ReadCostume(IQZCostume* costume);

  QZMarkupLayout layout_{CLSID_QZACompoundText};  // the built pages and the settings
  QZAttributeList m_attributes;                     // filled only while EnumAttributes runs
};
