// The paging arithmetic; see qzpaginglayout.h.
#include "qzpaginglayout.h"

#include <algorithm>
#include <limits>

namespace qz::paging {

int64_t PageLimit(int64_t sceneMs, int64_t maxPages, int64_t minPageMs, int64_t previous) {
  // A negative duration counts as 0, so the quotients below cannot go negative.
  sceneMs = std::max<int64_t>(sceneMs, 0);
  const bool noMaximum = maxPages < 0, noMinimum = minPageMs < 0;
  // 25000 ms with a 10000 ms minimum and at most 5 pages gives min(2, 5) = 2.
  if (!noMaximum && minPageMs > 0) return std::min(sceneMs / minPageMs, maxPages);
  if (noMinimum) return noMaximum ? previous : maxPages;
  if (noMaximum) return minPageMs > 0 ? sceneMs / minPageMs : previous;
  return previous;
}

std::vector<LONG> PageDurations(LONG sceneMs, size_t count) {
  std::vector<LONG> out;
  int64_t rest = sceneMs;
  int64_t left = static_cast<int64_t>(count);
  for (size_t i = 1; i <= count; ++i, --left) {
    // Each remainder is carried on and the last page takes what is left, so the sum stays exact:
    // 10 ms over 4 pages gives 3, 2, 3, 2.
    int64_t d = left > 1 ? rest / left : rest;
    if ((i % 2) == 1 && rest % left > 0) ++d;
    out.push_back(static_cast<LONG>(
        std::clamp<int64_t>(d, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max())));
    rest -= d;
  }
  return out;
}

int64_t FitCount(int64_t usable, int64_t cell, int64_t minGap) {
  if (cell <= 0) return 0;
  int64_t n = usable / cell;
  // A single cell needs no gap, so the loop ends before n - 1 can be 0. For 100 usable, cells of
  // 30 and gaps of 10, three cells leave gaps of 5, so 2 fit.
  while (n > 1) {
    const int64_t gap = (usable - n * cell) / (n - 1);
    if (gap >= minGap) break;
    --n;
  }
  return n;
}

std::vector<int64_t> PageRowCounts(int64_t rows, int64_t pages, int64_t across, int64_t down) {
  std::vector<int64_t> out;
  if (pages <= 0) return out;
  if (across <= 1) {
    if (pages == 1 || down == 1) return std::vector<int64_t>(size_t(pages), down);
    const int64_t per = rows / pages;
    if (per >= down) return std::vector<int64_t>(size_t(pages), down);
    int64_t rest = rows - pages * per;
    for (int64_t i = 0; i < pages; ++i) out.push_back(rest-- > 0 ? per + 1 : per);
    return out;
  }
  const int64_t per = (rows / pages) / across;
  if (per >= down) return std::vector<int64_t>(size_t(pages), down);
  // With 20 rows, 2 pages, 3 across and 5 down, per is 3 and 2 rows are spare: the pages get 4 and
  // 3.
  int64_t rest = rows - pages * across * per;
  for (int64_t i = 0; i < pages; ++i) {
    out.push_back(rest > 0 ? per + 1 : per);
    rest -= across;
  }
  return out;
}

}  // namespace qz::paging
