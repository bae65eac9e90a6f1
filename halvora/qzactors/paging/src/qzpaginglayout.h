// The arithmetic of the paging actors, free of any object: the page limit from the scene's duration and the
// paging attributes, the scene's time shared out over the pages, how many group cells fit a length, and how the
// replicator shares its rows out over its pages.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <vector>

namespace qz::paging {

// The page limit for a scene of sceneMs: with a maximum (not negative) and a minimum page duration above 0 the
// smaller of sceneMs / minimum and the maximum; with no minimum (negative) the maximum; with no maximum
// (negative) sceneMs / minimum. previous when neither rule applies (both none, or a minimum of 0). Never negative
// for a scene of 0 or more.
int64_t PageLimit(int64_t sceneMs, int64_t maxPages, int64_t minPageMs, int64_t previous);

// The durations of count pages that share sceneMs without gaps; where it does not divide evenly, the odd-numbered
// pages (1st, 3rd, ...) take a millisecond more.
std::vector<LONG> PageDurations(LONG sceneMs, size_t count);

// How many cells of size cell fit into usable with gaps of at least minGap between them (0 when none fits).
int64_t FitCount(int64_t usable, int64_t cell, int64_t minGap);

// The rows each of pages pages gets of rows data rows, with down rows per page and across copies per row: all
// full when the rows fill them, else shared out evenly, the first pages taking the spare ones.
std::vector<int64_t> PageRowCounts(int64_t rows, int64_t pages, int64_t across, int64_t down);

}  // namespace qz::paging
