// QZFragmentRange and QZRangeList: the fragment-list viewer's ranges. A range is an inclusive span of
// fragment numbers of one kind (missing or present); a range list keeps ranges of its own kind, ordered by
// their first fragment and never overlapping (ranges that only touch stay apart). Adding a range of the
// list's kind unites it with what it overlaps; adding one of the other kind cuts it out.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <map>
#include <string>

enum QZRangeKind : LONG { kRangeMissing = 0, kRangePresent = 1 };

struct QZFragmentRange {
  LONG kind = kRangeMissing;  // 0 missing, any other value present
  uint32_t First = 0;
  uint32_t Last = 0;

  // "\tQZFragmentRange of type <kind>:\n\t\tFirst: <first>\tLast: <last>\n\n"
  void Write(std::u16string& out) const;
};

class QZRangeList {
 public:
  explicit QZRangeList(LONG kind = kRangeMissing) : kind_(kind) {}

  void Clear() { ranges_.clear(); }
  // Unites a range of the list's kind; subtracts one of the other kind.
  void Add(const QZFragmentRange& range);
  size_t Count() const { return ranges_.size(); }
  // "QZRangeList of <kind> ranges: \n" and each range in order of its first fragment.
  std::u16string Text() const;

 private:
  void Merge();

  LONG kind_;
  std::map<uint32_t, QZFragmentRange> ranges_;  // by First
};

// The kind word of the texts: "missing" for 0, "present" otherwise.
const char16_t* RangeKindWord(LONG kind);
