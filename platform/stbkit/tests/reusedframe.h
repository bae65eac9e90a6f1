// The board's output as the presenting thread makes it: composed into a frame that still holds another picture
// (the display hands out reused frames), so a pixel the composition leaves alone shows as the poison colour.
#pragma once

#include "compose.h"
#include "ddraw/display.h"
#include "kitstate.h"

#include <gtest/gtest.h>

#include <memory>

namespace qz::stbkit::kittest {

inline constexpr DWORD kPoison = 0x5AA5C33Cu;

inline qz::ddraw::Frame ComposeReused(DWORD board) {
  qz::ddraw::Frame frame;
  frame.pixels.assign(720 * 576, kPoison);  // larger than a 480-line frame: it shrinks to the board's size
  const std::shared_ptr<detail::BoardState> state = detail::ReportedBoard(board);
  if (state) detail::Compose(*state, frame);
  return frame;
}

}  // namespace qz::stbkit::kittest
