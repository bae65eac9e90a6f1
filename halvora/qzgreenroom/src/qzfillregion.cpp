// The fill region's rectangle arithmetic.
#include "qzfillregion.h"

#include <algorithm>

namespace qz::fillregion {

// Cuts holes out of a list of rectangles and joins pieces that line up again. Subtract replaces
// every rectangle the hole overlaps by what is left around it, using Intersect for the overlap and
// IsEmpty to drop pieces without area. Both list functions change the caller's vector in place,
// and disjoint rectangles stay disjoint through them.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

void Subtract(std::vector<RECT>& region, const RECT& h) {
  std::vector<RECT> out;
  for (const RECT& r : region) {
    const RECT i = Intersect(r, h);
    if (IsEmpty(i)) {
      out.push_back(r);
      continue;
    }
    // For {0,0,100,100} and the hole {40,40,60,60} the pieces are {0,0,40,100}, {40,0,60,40},
    // {40,60,60,100} and {60,0,100,100}, which do not overlap.
    out.push_back(RECT{r.left, r.top, i.left, r.bottom});    // left of the hole, full height
    out.push_back(RECT{i.left, r.top, i.right, i.top});      // above it
    out.push_back(RECT{i.left, i.bottom, i.right, r.bottom});  // below it
    out.push_back(RECT{i.right, r.top, r.right, r.bottom});  // right of it, full height
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const RECT& r) { return IsEmpty(r); }), out.end());
  region.swap(out);
}

void Coalesce(std::vector<RECT>& region) {
  for (size_t i = 0; i < region.size(); ++i) {
    RECT& r = region[i];
    for (size_t j = i + 1; j < region.size();) {
      const RECT s = region[j];
      bool merged = false;
      if (r.left == s.left && r.right == s.right && (s.bottom == r.top || r.bottom == s.top)) {
        r.top = std::min(r.top, s.top);
        r.bottom = std::max(r.bottom, s.bottom);
        merged = true;
      } else if (r.top == s.top && r.bottom == s.bottom && (s.right == r.left || r.right == s.left)) {
        r.left = std::min(r.left, s.left);
        r.right = std::max(r.right, s.right);
        merged = true;
      }
      if (merged) {
        // j is above i, so erasing leaves the reference r valid; j stays put because the next
        // rectangle moves into its place.
        region.erase(region.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
}

}  // namespace qz::fillregion
