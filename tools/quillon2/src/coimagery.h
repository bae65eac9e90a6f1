// CoImagery (Imagery.Imagery.1): the blob mover's one class, served by the Quillon2 local server. Each call
// is independent (blobmover.h); only accounts that pass the transport's check of every connection reach it.
//
// Late binding: IDispatchMembers answers from kMembers, the automation names with their dispatch ids
// (ExtractDataToFile 1, PutFileIntoDB 2), each taking the six arguments of IImagery in order: five texts
// and the log id.
#pragma once

#include "com/classinfo.h"
#include "com/dispatchmembers.h"
#include "com/object.h"
#include "idl/quillon2.h"

class CoImagery : public qz::ComClass<CoImagery, IImagery, IDispatchMembers> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_Imagery,
      .progid = u"Imagery.Imagery.1",
      .version_independent_progid = u"Imagery.Imagery",
      .description = u"Imagery Class",
      .threading_model = qz::ThreadingModel::kApartment,
      .typelib = LIBID_QUILLON2Lib,
      .app_id = APPID_quillon,
      .app_name = u"quillon",
  };

  // The automation names; a member's dispatch id is its position from 1.
  static constexpr const char16_t* kMembers[] = {u"ExtractDataToFile", u"PutFileIntoDB"};

  // ---- IImagery ------------------------------------------------------------------------------------------
  HRESULT ExtractDataToFile(BSTR dbWDriver, BSTR dbWServer, BSTR dbWUid, BSTR dbWPwd, BSTR szWSQLString,
                            LONG iLogId) override;
  HRESULT PutFileIntoDB(BSTR dbWDriver, BSTR dbWServer, BSTR dbWUid, BSTR dbWPwd, BSTR szWSQLString,
                        LONG iLogId) override;

  // ---- IDispatchMembers ----------------------------------------------------------------------------------
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID* id) override;
  HRESULT Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result) override;
};
