// CoQZABitmap (Halvora.QZABitmap): shows one image file (PNG or Targa) in its bounding rectangle, copied and
// aligned, stretched or tiled, optionally cropped. The file name comes from the costume, from SetAttributes or
// from a recordset column; the file is looked for in the site's image directories ("umi_locpath", then
// "uga_locpath" of the producer's property manager), each name confined to its directory. Image objects are
// shared per process through the image-file look-up.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"

#include <string>
#include <vector>

class CoQZABitmap
    : public qz::ComClass<CoQZABitmap, IQZABitmap, QZActorImpl,
                          qz::SupportsErrorInfo<IQZActor, IQZActor2, IQZABitmap, IQZStoryBoardRegister,
                                                IQZStoryBoardUI, IQZCloneableObject>,
                          IQZStoryBoardRegister, QZStoryBoardImpl, QZFailModeImpl, QZCloneableObjectImpl<CoQZABitmap>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZABitmap, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZABitmap, IQZActor>::Method;
  using qz::ClassMethods<CoQZABitmap, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZABitmap];

  CoQZABitmap();
  ~CoQZABitmap() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZABitmap; }

  // ---- IQZABitmap ----------------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZABitmapStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZABitmapStruct* psAttrib) override;

  // ---- IQZActor / IQZActor2 ----------------------------------------------------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing; any other failure leaves the actor
  // destroyed. The image directories are read here.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT Destroy() override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // The file name from a column of the table when the source asks for one ("%Column[offset]%", or empty for
  // "File_Name"); E_FAIL without error info when there is nothing to read.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  // Loads the image (first time) and reports its whole size.
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The background once, then the image filtered into the bounding rectangle (aligned when neither stretched
  // nor tiled; right and bottom exclusive).
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // ---- IQZStoryBoardRegister -----------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZCloneableObject --------------------------------------------------------------------------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;
  HRESULT InitClone(CoQZABitmap* pOriginal);

  HRESULT Reset();
  HRESULT ResetMembers();

 private:
  void InitPaths(const CQZMethodContext& ctx);
  void LoadBitmap(const CQZMethodContext& ctx);
  void ReadColumn(const CQZMethodContext& ctx, IQZTelePrompter* table, const std::u16string& column, LONG row);

  qz::ComPtr<IQZGraphic> m_pBitmap;
  qz::ComPtr<IQZGraphicFilter> m_pFilter;
  std::u16string m_wsImageSource;
  std::u16string m_wsFileName;
  std::vector<std::u16string> m_vecImagePaths;
  RECT m_rcCrop{};
  LONG m_lImageWidth = 0;
  LONG m_lImageHeight = 0;
  bool m_bStretch = false;
  bool m_bTile = false;
  tagQZBitmapAlign m_baVertAlignment = BA_VertAlignTop_e;
  tagQZBitmapAlign m_baHorzAlignment = BA_HorzAlignLeft_e;

  QZAttributeList m_attributes;
};
