// The region a stage clean-up fills: a list of disjoint rectangles (right and bottom exclusive) that starts as
// one rectangle and shrinks as the rectangles of acts that take the surface over are cut out of it.
#pragma once

#include "base/types.h"

#include <vector>

namespace qz::fillregion {

bool IsEmpty(const RECT& r);
RECT Intersect(const RECT& a, const RECT& b);
// Cuts h out of every rectangle of the region (at most four pieces each) and drops the empty ones.
void Subtract(std::vector<RECT>& region, const RECT& h);
// One pass that merges rectangles sharing a full edge.
void Coalesce(std::vector<RECT>& region);

}  // namespace qz::fillregion
