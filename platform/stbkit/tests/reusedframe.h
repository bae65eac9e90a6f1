// The board's output as the presenting thread makes it: composed into a frame that still holds another picture
// (the display hands out reused frames), so a pixel the composition leaves alone shows as the poison colour.
// Each call also composes into one of two frames kept from call to call with the history of the picture they
// hold, as the display's reused frames come back: the rows that history lets the composition keep must show the
// same picture as the frame written whole.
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
  if (!state) return frame;
  detail::Compose(*state, frame);
  static qz::ddraw::Frame withHistory[2];
  static size_t next = 0;
  qz::ddraw::Frame& again = withHistory[next++ % 2];
  detail::Compose(*state, again);
  EXPECT_TRUE(again.pixels == frame.pixels) << "a frame composed over its last picture, with its history";
  return frame;
}

}  // namespace qz::stbkit::kittest
