// Small helpers the clock, grid, paging and compound-text actors share.
#pragma once

#include "base/types.h"
#include "framework/qzdatetime.h"
#include "framework/qztracestream.h"

#include <string_view>

// The next clock tick after t: the start of the second that holds t + 1015 ms (t's part below a millisecond
// kept), so more than 15 ms and at most 1015 ms after t.
CQZDateTime CalcNextSecondTime(const CQZDateTime& t);

// A premultiplied pixel 0xAARRGGBB back to straight alpha, each channel rounded and held to 255; alpha 0 gives 0.
DWORD UnpremultiplyRGBA(DWORD pixel);

// How many characters from start on belong to set, up to end (exclusive; -1 for the text's end) and never past
// the text's end.
LONG CountCharsInSet(std::u16string_view set, std::u16string_view text, LONG start, LONG end);

// The trace stream registered under key 0, one reference more.
CQZTraceStream& GetDefaultTraceStream(CQZTraceStreamRegistry& registry);
