// CoQZRotationItem (Halvora.QZRotationItem): one entry of the listing grid's rotation: the scene it shows (instance
// id, sequence, type), its place in the rotation and, for the grid director, the rows fetched ahead for it with
// the time window of the query that fetched them. A plain holder: setters store, getters return.
//
// No lock: an item is filled by the thread that makes it before it is handed on, and only read afterwards.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

class CoQZRotationItem : public qz::ComClass<CoQZRotationItem, IQZRotationItem2,
                                             qz::SupportsErrorInfo<IQZRotationItem, IQZRotationItem2>,
                                             qz::FreeThreadedMarshaler>,
                         public qz::ClassMethods<CoQZRotationItem, IQZRotationItem> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRotationItem,
      .progid = u"Halvora.QZRotationItem",
      .description = u"QZRotationItem Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
      .aggregatable = false,
  };

  // ---- IQZRotationItem -------------------------------------------------------------------------------------
  HRESULT Create(LONG lSceneInstanceID, LONG lSeqOrder) override;
  HRESULT Destroy() override;  // changes nothing: the item stays readable
  HRESULT GetSceneInstanceID(LONG* pID) override;
  HRESULT SetItemNumber(LONG lItemNumber) override;
  HRESULT GetItemNumber(LONG* pItemNumber) override;
  HRESULT GetSequence(LONG* pSequence) override;
  HRESULT SetSceneType(tagQZSceneType eType) override;
  HRESULT GetSceneType(tagQZSceneType* peType) override;

  // ---- IQZRotationItem2 ------------------------------------------------------------------------------------
  HRESULT SetTelePrompter(IQZTelePrompter* pIQZTelePrompter) override;
  // Fails "Checking Pointer" (PARAM "m_pIQZTelePrompter") on an item that never got rows.
  HRESULT GetTelePrompter(IQZTelePrompter** ppIQZTelePrompter) override;
  HRESULT SetQueryBegin(FILETIME ftQueryBegin) override;
  HRESULT GetQueryBegin(FILETIME* pftQueryBegin) override;
  HRESULT SetQueryEnd(FILETIME ftQueryEnd) override;
  HRESULT GetQueryEnd(FILETIME* pftQueryEnd) override;

 private:
  LONG scene_instance_id_ = 0;
  LONG sequence_ = 0;
  LONG item_number_ = 0;
  tagQZSceneType scene_type_ = ST_None_e;
  qz::ComPtr<IQZTelePrompter> teleprompter_;
  FILETIME query_begin_{0, 0};
  FILETIME query_end_{0, 0};
};
