// QZFragmentRange and QZRangeList; see qzrangelist.h.
#include "qzrangelist.h"

#include <algorithm>
#include <vector>

namespace {

// Both ends are inclusive, so one shared number is enough, while 0-4 and 5-9 only touch and give
// false.
bool Overlap(const QZFragmentRange& a, const QZFragmentRange& b) { return a.First <= b.Last && b.First <= a.Last; }

std::u16string Number(uint32_t n) {
  std::u16string out;
  for (char c : std::to_string(n)) out.push_back(static_cast<char16_t>(c));
  return out;
}

}  // namespace

const char16_t* RangeKindWord(LONG kind) { return kind == kRangeMissing ? u"missing" : u"present"; }

void QZFragmentRange::Write(std::u16string& out) const {
  out += u"\tQZFragmentRange of type ";
  out += RangeKindWord(kind);
  out += u":\n\t\tFirst: " + Number(First) + u"\tLast: " + Number(Last) + u"\n\n";
}

void QZRangeList::Add(const QZFragmentRange& range) {
  // Kinds are compared as missing or not missing, so every nonzero kind counts as present, as in
  // RangeKindWord.
  const bool same_kind = (range.kind == kRangeMissing) == (kind_ == kRangeMissing);
  if (same_kind) {
    bool widened = false;
    std::vector<QZFragmentRange> kept;
    for (auto it = ranges_.begin(); it != ranges_.end();) {
      // Each overlapped range is widened on its own: adding 3-11 to 0-4 and 10-14 gives 0-11 and
      // 3-14, which Merge then joins into 0-14.
      if (Overlap(it->second, range)) {
        QZFragmentRange wide = it->second;
        wide.First = std::min(wide.First, range.First);
        wide.Last = std::max(wide.Last, range.Last);
        kept.push_back(wide);
        it = ranges_.erase(it);
        widened = true;
      } else {
        ++it;
      }
    }
    if (!widened) kept.push_back({kind_, range.First, range.Last});
    for (const QZFragmentRange& r : kept) {
      auto [at, inserted] = ranges_.emplace(r.First, r);
      // Several widened ranges can share the new range's First; the map holds one entry per First,
      // so the larger Last must be kept.
      if (!inserted) at->second.Last = std::max(at->second.Last, r.Last);
    }
  } else {
    std::vector<QZFragmentRange> pieces;
    for (auto it = ranges_.begin(); it != ranges_.end();) {
      const QZFragmentRange a = it->second;
      if (!Overlap(a, range)) {
        ++it;
        continue;
      }
      it = ranges_.erase(it);
      // The comparisons also guard the arithmetic: First - 1 is reached only above 0 and Last + 1
      // only below the maximum, so neither wraps. Cutting 5-6 from 0-20 leaves 0-4 and 7-20.
      if (a.First < range.First) pieces.push_back({kind_, a.First, range.First - 1});
      if (a.Last > range.Last) pieces.push_back({kind_, range.Last + 1, a.Last});
    }
    for (const QZFragmentRange& r : pieces) ranges_.emplace(r.First, r);
  }
  Merge();
}

void QZRangeList::Merge() {
  auto it = ranges_.begin();
  if (it == ranges_.end()) return;
  for (auto next = std::next(it); next != ranges_.end();) {
    // After a join `it` stays where it is, so its larger Last is tested against the following
    // range too.
    if (next->second.First <= it->second.Last) {
      it->second.Last = std::max(it->second.Last, next->second.Last);
      next = ranges_.erase(next);
    } else {
      it = next++;
    }
  }
}

std::u16string QZRangeList::Text() const {
  std::u16string out = u"QZRangeList of ";
  out += RangeKindWord(kind_);
  out += u" ranges: \n";
  for (const auto& [first, range] : ranges_) range.Write(out);
  return out;
}
