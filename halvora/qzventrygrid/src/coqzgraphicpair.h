// CoQZGraphicPair (Halvora.QZGraphicPair): one built set of the listing grid on its way from the grid scene to
// the grid director: a header and a body surface, each made for its stage rectangle with its origin at the
// rectangle's top-left corner, and the facts the director shows the set by (promo time, set number, scene id,
// rotation item id, scene sequence and, when scrolling, the strips of the body).
//
// No lock: a pair is made, stamped and drawn into by one thread before it is queued, and only read afterwards;
// the director's queue orders the hand-over. The surfaces guard their pixels with their own locks.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

class CoQZGraphicPair : public qz::ComClass<CoQZGraphicPair, IQZGraphicPair2,
                                            qz::SupportsErrorInfo<IQZGraphicPair, IQZGraphicPair2>,
                                            qz::FreeThreadedMarshaler>,
                        public qz::ClassMethods<CoQZGraphicPair, IQZGraphicPair> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGraphicPair,
      .progid = u"Halvora.QZGraphicPair",
      .description = u"QZGraphicPair Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
      .aggregatable = false,
  };

  // ---- IQZGraphicPair --------------------------------------------------------------------------------------
  // Makes the surfaces: the header only for a rectangle with width and height, the body always; both cleared
  // to 0. A second Create lets the surfaces of the first go before it makes new ones.
  HRESULT Create(RECT rectHeader, RECT rectBody) override;
  HRESULT Destroy() override;
  HRESULT GetGraphic(tagQZGraphicPairSets ASet, IQZGraphic** ppGraphic) override;
  HRESULT GetRectAndGraphic(tagQZGraphicPairSets ASet, RECT* pRect, IQZGraphic** ppGraphic) override;
  HRESULT SetPromoTime(FILETIME APromoTime) override;
  HRESULT GetPromoTime(FILETIME* pPromoTime) override;
  HRESULT SetSceneSequence(LONG lSequence) override;
  HRESULT GetSceneSequence(LONG* pSequence) override;
  HRESULT SetSetNumber(ULONG ulSetNumber) override;
  HRESULT GetSetNumber(ULONG* pulSetNumber) override;
  HRESULT SetSceneID(LONG lSceneInstanceID) override;
  HRESULT GetSceneID(LONG* plSceneID) override;
  HRESULT SetEnumerator(IQZEnumBufferDescriptors* pIQZEnum) override;
  HRESULT GetEnumerator(IQZEnumBufferDescriptors** ppIQZEnum) override;

  // ---- IQZGraphicPair2 -------------------------------------------------------------------------------------
  HRESULT SetRotationItemId(LONG lRotationItemId) override;
  HRESULT GetRotationItemId(LONG* plRotationItemId) override;

 private:
  // Makes one surface of rc's size with its origin at rc's top-left corner, cleared to 0.
  static qz::ComPtr<IQZGraphic> MakeSurface(const CQZMethodContext& ctx, const RECT& rc, bool header);

  qz::ComPtr<IQZGraphic> header_;  // null without a header (empty rectangle) or after Destroy
  qz::ComPtr<IQZGraphic> body_;
  RECT header_rect_{0, 0, 0, 0};
  RECT body_rect_{0, 0, 0, 0};
  FILETIME promo_time_{0, 0};
  LONG scene_sequence_ = -1;
  ULONG set_number_ = 0xFFFFFFFF;
  LONG scene_id_ = 0;
  LONG rotation_item_id_ = -1;
  qz::ComPtr<IQZEnumBufferDescriptors> descriptors_;  // only while scrolling
};
