// Pixel arithmetic: premultiplying a drawing colour, BlendOver of a straight colour on a stored pixel with its
// rounding, and the exact division by 255 behind it.
#include "halvora/pixels.h"

#include <gtest/gtest.h>

namespace {

using namespace qz::pixels;

TEST(Pixels, PremultiplyTruncatesEachChannelAndKeepsAlpha) {
  struct Case {
    DWORD color, stored;
  } const cases[] = {
      {0x80FF0000, 0x80800000},  // (255 * 128 + 127) / 255 = 128
      {0x40FFFFFF, 0x40404040},
      {0xFF123456, 0xFF123456},  // opaque colours are the same in both forms
      {0x00FFFFFF, 0x00000000},
      {0x01FFFFFF, 0x01010101},
      {0x7F010101, 0x7F000000},  // (1 * 127 + 127) / 255 = 0
      {0x80010203, 0x80010102},  // (3 * 128 + 127) / 255 = 2, (1 * 128 + 127) / 255 = 1
  };
  for (const Case& c : cases) EXPECT_EQ(PremultiplyColorAlpha(c.color), c.stored) << std::hex << c.color;
}

TEST(Pixels, BlendOverMixesAStraightColourIntoAPremultipliedPixel) {
  struct Case {
    DWORD source, destination, result;
  } const cases[] = {
      {0x80FF0000, 0xFF0000FF, 0xFF80007F},  // half red over opaque blue
      {0x80FF0000, 0x00000000, 0x80800000},  // over transparent black: the premultiplied colour
      {0xFF00FF00, 0x80402010, 0xFF00FF00},  // an opaque source replaces
      {0x00FFFFFF, 0x80402010, 0x80402010},  // a transparent source changes nothing
      {0x40FFFFFF, 0x80404040, 0xA0707070},  // 64 + r(128 * 191) = 160; r(64 * 191 + 255 * 64) = 112
      {0xFE000000, 0xFFFFFFFF, 0xFF010101},  // rounding keeps the last step of alpha
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlendOver(c.source, c.destination), c.result) << std::hex << c.source << " over " << c.destination;
}

TEST(Pixels, DivisionBy255RoundsHalfUpForEveryProductThatOccurs) {
  for (DWORD v = 0; v <= 255 * 255; ++v) ASSERT_EQ(Div255Round(v), (2 * v + 255) / 510) << v;
}

TEST(Pixels, WriterReplacesWithAnOpaqueDecidingColourAndBlendsOtherwise) {
  DWORD pixel = 0xFF0000FF;
  PixelWriter(0xFF000000).Write(&pixel, 0x80FF0000);  // the deciding colour is opaque: stored as given
  EXPECT_EQ(pixel, 0x80FF0000u);
  pixel = 0xFF0000FF;
  PixelWriter(0x80000000).Write(&pixel, 0xFFFF0000);  // a translucent deciding colour blends even opaque pixels
  EXPECT_EQ(pixel, 0xFFFF0000u);
  pixel = 0xFF0000FF;
  PixelWriter(0x80000000).Write(&pixel, 0x80FF0000);
  EXPECT_EQ(pixel, 0xFF80007Fu);
}

}  // namespace
