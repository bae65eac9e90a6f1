// CoQZLogFloodFilter (QZCommon.QZLogFloodFilter): suppresses repeats. It remembers the last kCacheLimit distinct
// items it let through; an item that matches a remembered one and is stamped at most FloodInterval
// milliseconds after it is dropped, any other item passes and is remembered (the oldest memory is evicted
// past the limit). A dropped repeat neither refreshes nor reorders the memory it matched, so a steady flood
// passes once per interval.
//
// Two items match when their category, message code and HRESULT are equal; their first eight parameters
// agree (same presence, names and values by exact text); every context agrees in source file and line (and
// they have the same number of contexts); and the new item's time minus the remembered one's, in whole
// milliseconds truncated toward zero, is not above the interval (an older new item matches too). Context
// CLSIDs, IIDs, function names and descriptions, and parameters from the ninth on, do not count.
//
// Setting, read by Create from the filter's key (HKEY_LOCAL_MACHINE, read only): FloodInterval (REG_DWORD,
// milliseconds, compared as a signed value; missing or of another type: 30000, and an item 0xC000100A "Open
// FloodFilter Interval Key" goes to the process logger). The lifecycle is the service template's; FilterItem
// works in every status.
//
// Each remembered item is kept as the fields that matching reads, taken once when it passed. The memory and
// the interval are guarded by the filter's lock, held by FilterItem for its whole check-and-remember.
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

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CoQZLogFloodFilter
    : public qz::ComClass<CoQZLogFloodFilter, IQZLogItemFilter, IQZServiceImpl<CoQZLogFloodFilter>,
                          qz::SupportsErrorInfo<IQZLogItemFilter, IQZService>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZLogFloodFilter, IQZLogItemFilter> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLogFloodFilter,
      .progid = u"QZCommon.QZLogFloodFilter",
      .description = u"QZLogFloodFilter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogFilterCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // How many distinct items the filter remembers.
  static constexpr size_t kCacheLimit = 50;
  // The interval when FloodInterval is missing, in milliseconds.
  static constexpr LONG kDefaultInterval = 30000;
  // Parameters from this index on take no part in matching.
  static constexpr LONG kComparedParams = 8;

  // S_OK to let the item pass (it is remembered), S_FALSE for a repeat. A failure when the item's
  // information cannot be read. lReserved is ignored.
  HRESULT FilterItem(IQZLogItem* pIQZLogItem, LONG lReserved) override;

 protected:
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override { return S_OK; }

 private:
  // The fields of an item that matching reads. A missing text (null BSTR) is kept apart from an empty one.
  struct Snapshot {
    uint64_t time = 0;  // FILETIME ticks
    LONG category = 0;
    LONG code = 0;
    HRESULT hr = S_OK;
    struct Param {
      std::optional<std::u16string> name, value;
    };
    std::vector<Param> params;            // up to kComparedParams, those GetParam answered with S_OK
    HRESULT params_end = S_FALSE;         // GetParam's answer at index params.size() (when below the limit)
    struct Context {
      std::optional<std::u16string> file;
      LONG line = 0;
    };
    std::vector<Context> contexts;        // every context GetContext answered with S_OK
    HRESULT contexts_end = S_FALSE;       // GetContext's answer past the last one
  };

  // Reads the item's fields; a failing GetInfo is raised, chained with "GetInfo".
  static Snapshot Take(const CQZMethodContext& ctx, IQZLogItem* item);
  // Whether the new item repeats the remembered one within the interval.
  bool Matches(const Snapshot& fresh, const Snapshot& remembered) const;

  std::mutex lock_;
  std::deque<Snapshot> cache_;          // guarded by lock_; oldest first, at most kCacheLimit
  LONG interval_ = kDefaultInterval;    // guarded by lock_; set by Create
};
