// The pieces the clock actor and the autonomous grid actor share: the clock's text for a moment, the
// countdown's target read from the act's data, and the straight-alpha pass over a drawn image.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"

#include <optional>
#include <string>

namespace clockface {

// What a clock shows at time: the time of day in format (local time), or, for a countdown, the distance to
// target in format followed by before (ahead of it) or after (from it on).
std::u16string Text(const CQZDateTime& time, bool timeOfDay, const std::u16string& format,
                    const std::optional<CQZDateTime>& target, const std::u16string& before,
                    const std::u16string& after);

// The countdown's target from field ("%column%" or "%column[offset]%") at row base row + offset of the table.
// Nothing when the field names no column or there are no rows; a row outside the table, a value that is not
// a date or a zero date fails (raised in ctx).
std::optional<CQZDateTime> ReadCountdownTarget(const CQZMethodContext& ctx, IQZTelePrompter* table,
                                               const std::u16string& field, LONG lBaseRow, LONG lMaxRows);

// A premultiplied pixel made straight (UnpremultiplyRGBA through a table built once).
DWORD Straight(DWORD pixel);

}  // namespace clockface
