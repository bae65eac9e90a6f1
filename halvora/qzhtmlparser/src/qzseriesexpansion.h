// Series expansion: the pass the parser runs over its element list after a text is parsed. The content
// between each series element and the next end-series element after it is written out once per row number
// of the series (BEGIN, BEGIN + STEP, ... while below MAX). Each field element of the content is replaced by
// a new clone bound to the row of its copy; every other element is repeated as the same object. The series
// element and its end element stay around the copies. A series inside the content is repeated like any other
// element, without an expansion of its own; a series with no end element takes the rest of the list as its
// content.
//
// A series that would never reach MAX (a STEP below 1) or would give more than kMaxSeriesRows rows is
// refused: it gets no copies, and a warning item naming its numbers goes to the log. Markup comes from the
// database, so a typing slip must not make an endless or enormous stream.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

#include <cstdint>
#include <vector>

namespace qz::markup {

// The most rows one series may have.
inline constexpr int32_t kMaxSeriesRows = 1000;

// Expands every series of the list in place. A failure raises an item and leaves the list as it was.
void ExpandSeries(std::vector<ComPtr<IQZMarkupElement>>& elements);

}  // namespace qz::markup
