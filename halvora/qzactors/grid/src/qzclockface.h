// The pieces the clock actor and the autonomous grid actor share: the clock's settings from its costume, the
// clock's text for a moment, the countdown's target read from the act's data, and the straight-alpha pass over a
// drawn image.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"
#include "actorframework/qzattributelist.h"

#include <cstddef>
#include <optional>
#include <string>

namespace qz::clockface {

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

// The clock's settings: its costume attributes ("clock-format", "is-muppet", "clock-type", "count-to-time",
// "clock-display-before", "clock-display-after") and the countdown's target. A default-made one is the state
// before any costume.
struct Settings {
  bool muppet = false;
  bool clock_type = true;  // true: the time of day; false: a countdown
  std::u16string clock_format = u"%#I:%M:%S";
  std::u16string m_strCountToField = u"no_column_specified";
  std::optional<CQZDateTime> m_pqzstCountToTime;
  std::u16string text_before = u"time left";
  std::u16string text_after = u"in progress";
  bool warned_no_target = false;

  // The attributes of costume: the format back to its default first; an attribute that cannot be read, or a
  // clock type that is neither "clock" nor "countdown", leaves its value.
  void ReadCostume(IQZCostume* costume);
  // The costume's settings of original (not the target), for a clone.
  void CopyCostume(const Settings& original);
  // A countdown's target from the act's data (a time-of-day clock reads nothing); a field naming no row leaves
  // the target as it was.
  void ReadTarget(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG lBaseRow, LONG lMaxRows);
  // The text for time into text: empty for a countdown without a target (said once, logged in ctx).
  void ShowText(const CQZMethodContext& ctx, IQZAText* text, FILETIME time);
  // The six attributes, with their defaults and values, into list.
  static void AddAttributes(QZAttributeList& list);
};

// A premultiplied pixel made straight (UnpremultiplyRGBA through a table built once).
DWORD Straight(DWORD pixel);
// The instructions the straight-alpha pass uses: the widest the processor has, or those every x86-64 has.
enum class PassWidth { kWidest, kBaseline };
// Every pixel of the height rows of width pixels at bits (pitch pixels apart) made straight as Straight does.
// Gives a rectangle (relative to bits) outside which every pixel is zero after the pass: empty when all are.
RECT StraightenRows(DWORD* bits, LONG width, LONG height, size_t pitch, PassWidth pass = PassWidth::kWidest);

}  // namespace qz::clockface
