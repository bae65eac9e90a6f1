// The availability probe's text (see qzavailabilityprobe.h).
#include "qzavailabilityprobe.h"

namespace qz::pool {

std::u16string AvailabilityProbe(std::u16string_view database, bool sqlite) {
  // Returns before the database name is read, so a file path never enters the query.
  if (sqlite) return u"SELECT count(*) FROM sqlite_schema";
  std::u16string probe = u"select count(*) from ";
  if (!database.empty()) {
    probe += u'[';
    for (char16_t c : database) {
      probe += c;
      // Only "]" can end the identifier, so "[" passes unchanged: a[b]c becomes [a[b]]c].
      if (c == u']') probe += u']';
    }
    probe += u']';
  }
  probe += u"..sysfilegroups";
  return probe;
}

}  // namespace qz::pool
