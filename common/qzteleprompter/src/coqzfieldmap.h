// CoQZFieldMap (QZCommon.QZFieldMap): the named fields of one data-driven text, keyed by row number
// and column name. A text declares each field its markup names (CreateField), binds all of them to a
// recordset table at once (ResolveFields), fetches single fields to read their values (Find) and empties the
// map when the text is rebuilt or torn down (Destroy). The map owns one reference on each field.
//
// Keys order by row number, then by name in plain code-unit order: names are case-sensitive, and a name may
// appear once per row. ResolveFields visits the fields in that order.
//
// The object lock guards the map. It is held for every lookup, insert and removal, for the references handed
// out, and for the whole ResolveFields and Destroy walks, so a field is never resolved or handed out while
// another thread removes it. Lock order: the map's lock before the recordset tables' group lock.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"

#include <map>
#include <string>
#include <utility>

class CoQZFieldMap : public qz::ComClass<CoQZFieldMap, IQZFieldMap, qz::SupportsErrorInfo<IQZFieldMap>,
                                         qz::FreeThreadedMarshaler>,
                     public qz::ClassMethods<CoQZFieldMap, IQZFieldMap> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFieldMap,
      .progid = u"QZCommon.QZFieldMap",
      .description = u"QZFieldMap Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  void FinalRelease();

  // ---- IQZFieldMap ------------------------------------------------------------------------------------------
  HRESULT Create() override;
  HRESULT Destroy() override;
  HRESULT CreateField(LPCWSTR lpwsName, LONG lRowNum, LPCWSTR lpwsDefault) override;
  HRESULT DestroyField(LPCWSTR lpwsName, LONG lRowNum) override;
  HRESULT ResolveFields(IQZTelePrompter* pIQZTelePrompter) override;
  HRESULT Find(LPCWSTR lpwsName, LONG lRowNum, IQZField** ppIQZField) override;

 private:
  using Key = std::pair<LONG, std::u16string>;  // row number, name

  std::map<Key, qz::ComPtr<IQZField>> fields_;  // guarded by the object lock
};
