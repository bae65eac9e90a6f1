// CoQZLogFilter (QZCommon.QZLogFilter): the category and mask filter. It drops every item whose category is in
// a configured list and every item whose message code lacks one of the bits of a configured mask; a sink's
// filter chain creates it from the sink's Filters key.
//
// Settings, read by Create from the filter's own key (HKEY_LOCAL_MACHINE, read only):
//   Mask      REG_DWORD: bits an item's code must all carry to pass (0xC0000000 passes errors only,
//             0x80000000 warnings and errors); missing or of another type: the mask keeps its value (0 at
//             construction: no mask test)
//   Category  string of at most 63 characters: categories to drop, decimal integers separated by commas
//             (empty or blank pieces skipped, blanks around a number allowed), for example "3, 7". A
//             piece that is not such a number makes Create fail ("Read Category", 0xC000103C, with the
//             piece), so a typing mistake never turns into "drop category 0". Missing, longer or not a
//             string: no category test.
//
// The lifecycle is the service template's; FilterItem works in every status with the settings of the last
// successful Create, which the filter chain runs before any item flows (the settings take no lock).
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "idl/qzloggerclasses.h"

#include <vector>

class CoQZLogFilter
    : public qz::ComClass<CoQZLogFilter, IQZLogItemFilter, IQZServiceImpl<CoQZLogFilter>,
                          qz::SupportsErrorInfo<IQZLogItemFilter, IQZService>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZLogFilter, IQZLogItemFilter> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLogFilter,
      .progid = u"QZCommon.QZLogFilter",
      .description = u"QZLogFilter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogFilterCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // S_OK to let the item pass, S_FALSE to drop it. lReserved is ignored.
  HRESULT FilterItem(IQZLogItem* pIQZLogItem, LONG lReserved) override;

 protected:
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override { return S_OK; }

 private:
  DWORD mask_ = 0;                // written by Create only
  std::vector<LONG> categories_;  // written by Create only; in the order read, duplicates kept
};
