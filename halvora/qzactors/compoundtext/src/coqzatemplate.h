// CoQZATemplate (Halvora.QZATemplate): an invisible actor carrying the costume of one kind of listing-grid
// element (program cell, channel box, dateline...) for the grid scenes and the grid header to copy into the
// cells they make on the fly: the text attributes and background of its inner text actor, a parsed copy of its
// markup, the line spacing, and the names of the fixed-size cell bitmaps and arrow images. Its image names reach
// the disk only through the media path ("umi_locpath") and the framework's confined look-up.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "coqzatext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactoraggbase.h"
#include "actorframework/qzattributelist.h"

#include <map>
#include <string>

class CoQZATemplate
    : public qz::ComClass<CoQZATemplate, IQZATemplate2, IQZStoryBoardRegister,
                          qz::SupportsErrorInfoWithInner<CoQZATemplate, IQZATemplate, IQZATemplate2, IQZActor,
                                                         IQZStoryBoardRegister>,  // and the inner text actor's
                          QZActorAggBase<CoQZAText>>,
      public qz::ClassMethods<CoQZATemplate, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZATemplate, IQZActor>::Method;
  using qz::ClassMethods<CoQZATemplate, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZATemplate];

  const CLSID& GetObjectCLSID() const override { return CLSID_QZATemplate; }
  HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
  void FinalRelease() { AggFinalRelease(); }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }

  // ---- IQZActor: the template's own status rules; it never draws --------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // ---- IQZATemplate / IQZATemplate2 --------------------------------------------------------------------------
  HRESULT SetTemplateType(tagQZATemplateType eType) override;
  HRESULT GetTemplateType(tagQZATemplateType* pType) override;
  HRESULT GetTextAttributes(tagQZATextStruct* psAttrib) override;
  HRESULT GetCompoundTextAttributes(tagQZACompoundTextStruct* psAttrib) override;
  HRESULT GetBackgroundAttributes(tagQZPBackgroundStruct* psAttrib) override;
  HRESULT GetGenre(LONG* pGenre) override;
  HRESULT GetSourceType(tagQZSourceType* pSourceType) override;
  HRESULT GetFixedBitmapOption(LONG* pFixed) override;
  HRESULT GetBkgndBitmapKey(BSTR* pKey) override;
  HRESULT GetFixedBitmapSize(LONG* pWidth, LONG* pHeight, LPWSTR lpwsSuffix) override;
  HRESULT SetProperBitmap(LPWSTR lpwsSuffix, BSTR* pFileName) override;
  HRESULT GetCurrentFixedBitmapSize(LONG* pWidth, LONG* pHeight) override;
  HRESULT GetArrowFilename(tagQZArrowType eType, BSTR* pFileName) override;
  HRESULT GetArrowSize(tagQZArrowType eType, SIZE* pArrowSize) override;
  HRESULT GetMaxHeight(LONG* plMaxHeight) override;
  HRESULT SetFileOverride(LPWSTR lpwsOverride) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  void LoadTypeKeyMap();
  // The media path, read from the producer's property manager when still empty.
  void SetImagesDirectory(const CQZMethodContext& ctx);
  // The bare name of the fixed bitmap for the suffix (an override whose file is present first).
  std::u16string GetFixedFilename(const CQZMethodContext& ctx, LPCWSTR suffix);
  std::u16string InternalGetArrowFilename(tagQZArrowType type) const;
  // The confined path of a bare name under the media path; false when the name or the path is refused.
  bool MediaFile(std::u16string_view name, std::string* path) const;
  // The size of the image file at a confined path.
  void ImageSize(const CQZMethodContext& ctx, const std::string& path, LONG* width, LONG* height);

  tagQZATemplateType type_ = TT_None_e;
  LONG genre_ = 0;
  tagQZSourceType source_type_ = ST_Normal_e;
  LONG line_spacing_ = 0;
  bool fixed_bitmap_ = false;
  std::u16string filename_prefix_, file_override_, arrow_prefix_, bitmap_key_, media_path_;
  SIZE current_size_{};
  LONG max_lines_ = 3;
  std::map<tagQZATemplateType, std::u16string> type_keys_;
  qz::ComPtr<IQZEnumMarkupElements> m_pIQZEnumMarkupElements;
  qz::ComPtr<IQZProducer> producer_;
  QZAttributeList m_attributes;
};
