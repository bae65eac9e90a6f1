// CoQZLogExpressionFilter (Common.QZLogExpressionFilter): drops the items a configured filter expression is
// true for. Create reads FilterExpression (string, required) from the filter's key (HKEY_LOCAL_MACHINE, read
// only) and compiles it once (fecompiler.h gives the language); FilterItem evaluates the program against each
// item: true drops it (S_FALSE), false lets it pass (S_OK). The expression therefore describes the items to
// suppress, for example @type#4== drops information items.
//
//   - a missing or unreadable FilterExpression fails Create (chained with "FilterExpression");
//   - an expression that does not compile fails Create with E_FAIL and an item 0xC000103C "Compile Filter
//     Expression" carrying the expression and the compiler's description, so the reason reaches the log;
//   - an evaluation error (an operator short of values, mismatched types) lets the item pass; the description
//     goes to trace stream 0;
//   - an item whose information cannot be read fails FilterItem with the item's HRESULT.
//
// The lifecycle is the service template's; Start and Stop report SSC_Starting_e and SSC_Stopped_e to the
// manager (a failed report is logged, never returned). The program lives until the next successful Create.
// The processor has one stack, so FilterItem and Create take the filter's lock around it.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "feprocessor.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "idl/qzloggerclasses.h"

#include <mutex>

class CoQZLogExpressionFilter : public qz::ComClass<CoQZLogExpressionFilter, IQZLogItemFilter,
                                                   IQZServiceImpl<CoQZLogExpressionFilter>,
                                                   qz::SupportsErrorInfo<IQZLogItemFilter, IQZService>,
                                                   qz::FreeThreadedMarshaler>,
                                public qz::ClassMethods<CoQZLogExpressionFilter, IQZLogItemFilter> {
 public:
  // Registered as a log filter, so a sink's filter chain admits it.
  static constexpr qz::CategoryInfo kCategories[] = {kCategoryQZCommonLogFilterObjects};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLogExpressionFilter,
      .progid = u"Common.QZLogExpressionFilter.1",
      .version_independent_progid = u"Common.QZLogExpressionFilter",
      .description = u"QZLogExpressionFilter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // S_FALSE when the expression is true for the item, else S_OK. lReserved is ignored.
  HRESULT FilterItem(IQZLogItem* pIQZLogItem, LONG lReserved) override;

 protected:
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override { return S_OK; }
  HRESULT OnServiceStart() override;
  HRESULT OnServiceStop() override;

 private:
  std::mutex lock_;
  FeProcessor processor_;  // guarded by lock_
};
