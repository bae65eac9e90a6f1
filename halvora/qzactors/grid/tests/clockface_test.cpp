// The clock's straight-alpha pass: its table with the shortcuts for clear and opaque pixels, and each of its
// wide forms, give the same pixel as the plain formula for every alpha and every channel value; the pass
// reports where it left pixels drawn.
#include "actorframework/qzactorhelpers.h"
#include "qzclockface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ClockFace, StraightMatchesThePlainFormulaForEveryAlphaAndChannel) {
  int mismatches = 0;
  for (DWORD a = 0; a < 256; ++a) {
    for (DWORD c = 0; c < 256; ++c) {
      // Each channel takes its own value, so a swapped or shared channel shows too.
      const DWORD pixel = (a << 24) | (c << 16) | ((255 - c) << 8) | ((c * 7 + 13) & 0xFF);
      const DWORD want = UnpremultiplyRGBA(pixel);
      const DWORD got = qz::clockface::Straight(pixel);
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "pixel " << pixel << ": " << got << ", formula " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ClockFace, StraightKeepsClearAndOpaquePixels) {
  const struct {
    DWORD in, out;
  } cases[] = {
      {0x00000000, 0x00000000},  // clear stays clear
      {0x00FF8040, 0x00000000},  // colour under zero alpha is dropped
      {0xFF123456, 0xFF123456},  // opaque is already straight
      {0xFFFFFFFF, 0xFFFFFFFF},
      {0x80404040, 0x80808080},  // half alpha doubles the channels (rounded)
      {0x01010101, 0x01FFFFFF},  // the least alpha: a full channel
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, qz::clockface::Straight(c.in)) << std::hex << c.in;
}

constexpr qz::clockface::PassWidth kWidths[] = {qz::clockface::PassWidth::kWidest, qz::clockface::PassWidth::kBaseline};

const char* Name(qz::clockface::PassWidth w) { return w == qz::clockface::PassWidth::kWidest ? "widest" : "baseline"; }

// Every alpha (rows) and channel value (columns) through the whole pass, each channel with its own value: the
// wide forms divide in floating point, which must come out as the integer formula everywhere.
TEST(ClockFace, EveryPassWidthMatchesThePlainFormulaForEveryAlphaAndChannel) {
  for (qz::clockface::PassWidth width : kWidths) {
    SCOPED_TRACE(Name(width));
    std::vector<DWORD> image(256 * 256);
    for (DWORD a = 0; a < 256; ++a)
      for (DWORD c = 0; c < 256; ++c) image[a * 256 + c] = (a << 24) | (c << 16) | ((255 - c) << 8) | ((c * 7 + 13) & 0xFF);
    std::vector<DWORD> want = image;
    for (DWORD& p : want) p = UnpremultiplyRGBA(p);
    qz::clockface::StraightenRows(image.data(), 256, 256, 256, width);
    int mismatches = 0;
    for (size_t i = 0; i < image.size(); ++i) {
      if (image[i] != want[i] && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "pixel " << (i / 256 << 24) << "+" << i % 256 << ": " << image[i] << ", formula "
                      << want[i];
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The pass over an image: rows of any width (whole wide runs, runs of 16, groups of 4 and single pixels), pixels
// between rows left alone, cleared runs and groups of cleared and opaque pixels kept, every other pixel as
// Straight gives it; the rectangle it gives holds every pixel left non-zero and lies inside the image.
TEST(ClockFace, StraightenRowsConvertsEachPixelOfTheRowsOnly) {
  constexpr size_t kPitch = 80;
  constexpr LONG kHeight = 3;
  for (qz::clockface::PassWidth pass : kWidths) {
    for (LONG width : {1, 15, 16, 17, 33, 40, 64, 71}) {
      SCOPED_TRACE(std::string(Name(pass)) + " width " + std::to_string(width));
      std::vector<DWORD> image(kPitch * kHeight);
      for (size_t i = 0; i < image.size(); ++i) {
        // Stretches like a rendered text's: mostly clear, with partial, opaque and colour-under-zero-alpha
        // pixels scattered through; opaque; opaque with a clear pixel; opaque with one partial pixel.
        const DWORD a = (i * 37) % 5 == 0 ? DWORD((i * 53) % 256) : 0;
        const DWORD opaque = 0xFF000000u | DWORD(i * 2654435761u >> 8);
        switch (i / 24 % 4) {
          case 0:
            image[i] = a ? (a << 24) | (DWORD(i * 11 % (a + 1)) << 16) | (DWORD(i * 3 % (a + 1)) << 8) | (i % (a + 1))
                         : (i % 7 == 0 ? 0x00102030u : 0u);
            break;
          case 1:
            image[i] = opaque;
            break;
          case 2:
            image[i] = i % 24 == 9 ? 0u : opaque;
            break;
          default:
            image[i] = i % 24 == 13 ? 0x80406080u : opaque;
        }
      }
      std::vector<DWORD> want = image;
      for (LONG y = 0; y < kHeight; ++y)
        for (LONG x = 0; x < width; ++x) want[y * kPitch + x] = UnpremultiplyRGBA(want[y * kPitch + x]);
      const RECT drawn = qz::clockface::StraightenRows(image.data(), width, kHeight, kPitch, pass);
      EXPECT_EQ(want, image);
      EXPECT_TRUE(drawn.left >= 0 && drawn.top >= 0 && drawn.right <= width && drawn.bottom <= kHeight);
      for (LONG y = 0; y < kHeight; ++y)
        for (LONG x = 0; x < width; ++x) {
          const bool inside = x >= drawn.left && x < drawn.right && y >= drawn.top && y < drawn.bottom;
          if (!inside) {
            EXPECT_EQ(0u, image[y * kPitch + x]) << "outside the drawn rectangle at " << x << "," << y;
          }
        }
    }
  }
}

// The rectangle follows what is drawn: nothing for a clear image, and no more than the run around a lone pixel,
// wherever it is.
TEST(ClockFace, TheDrawnRectangleIsTheRunsThatHoldPixels) {
  constexpr LONG kWidth = 200, kHeight = 50;
  struct Case {
    LONG x, y;
    DWORD pixel;  // 0: none
  };
  const Case cases[] = {{0, 0, 0}, {0, 0, 0x80402010}, {199, 49, 0xFF000000},
                        {100, 20, 0x01010101}, {195, 0, 0x40404040}, {31, 7, 0x20000000}};
  for (qz::clockface::PassWidth pass : kWidths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(pass)) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
      std::vector<DWORD> image(kWidth * kHeight);
      image[c.y * kWidth + c.x] = c.pixel;
      const RECT drawn = qz::clockface::StraightenRows(image.data(), kWidth, kHeight, kWidth, pass);
      if (c.pixel == 0) {
        EXPECT_TRUE(drawn.right <= drawn.left || drawn.bottom <= drawn.top) << "an empty rectangle";
        continue;
      }
      EXPECT_EQ(c.y, drawn.top);
      EXPECT_EQ(c.y + 1, drawn.bottom);
      EXPECT_LE(drawn.left, c.x);
      EXPECT_GT(drawn.right, c.x);
      EXPECT_LE(drawn.right - drawn.left, 32);
      EXPECT_LE(drawn.right, kWidth);
    }
  }
}

}  // namespace
