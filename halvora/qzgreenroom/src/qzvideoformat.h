// The default video format: the shape into which the green room puts a stage's video windows when an act
// leaves (a fixed aspect fitted to the stage and justified, or a fixed rectangle), the named formats read from
// <key>\Stage Manager\Stage\DefaultVideo, and the parsing of the text forms.
#pragma once

#include "base/types.h"

#include <optional>
#include <string>
#include <string_view>

struct QZVideoFormat {
  static constexpr LONG kFixedAspect = 0;
  static constexpr LONG kFixedSize = 1;
  static constexpr LONG kLeft = 0;
  static constexpr LONG kCenter = 1;
  static constexpr LONG kRight = 2;

  // fixedaspect: aspect width and height (both above 0); fixedsize: left, top, right, bottom.
  LONG first = 3;
  LONG second = 2;
  LONG third = 0;
  LONG fourth = 0;
  LONG mode = kFixedAspect;
  LONG justify = kCenter;

  friend bool operator==(const QZVideoFormat&, const QZVideoFormat&) = default;
};

namespace qz::videoformat {

// "w:h" with both sides above 0 (a side of 0 or less would make a window of no width or divide by zero).
std::optional<std::pair<LONG, LONG>> ParseAspect(std::u16string_view text);
// "l t r b".
std::optional<QZVideoFormat> ParseSizePos(std::u16string_view text);
// "left" 0, "center" 1, "right" 2 (any case); none for another word.
std::optional<LONG> ParseJustify(std::u16string_view text);
bool SameWord(std::u16string_view a, std::u16string_view b);
bool StartsWithWord(std::u16string_view text, std::u16string_view prefix);

}  // namespace qz::videoformat
