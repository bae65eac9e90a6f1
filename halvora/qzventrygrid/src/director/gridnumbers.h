// The grid director's numbers: the scroll rate's defaults and measurement, the delay between drift corrections,
// the frame buffers' heights, and the pixel rules of its frame buffers (32-bit ARGB words). Pure functions.
#pragma once

#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qz::grid {

// Lines per 1000 s at a configured speed 0 to 9 (a speed outside that range counts as 6).
DWORD DefaultScrollRate(DWORD speed);
inline DWORD DefaultScrollRate6() { return DefaultScrollRate(6); }

// The width (right less left) and height (bottom less top) of a rectangle.
inline LONG Width(const RECT& r) { return r.right - r.left; }
inline LONG Height(const RECT& r) { return r.bottom - r.top; }

// The rate a finished measurement gives (lines per 1000 s): the lines counted plus the queue's shrinkage over
// the scrolling time (the elapsed time less the holds). Nothing when the measurement cannot give a rate (holds
// not below the elapsed time, or no lines): the rate in force stays. Clamped to 32 bits.
std::optional<DWORD> MeasuredScrollRate(int64_t lineTotal, int64_t beginQueue, int64_t endQueue, uint64_t elapsedMs,
                                        uint64_t holdMs);

// The body scroll buffer's height in quarter heights of the body rect: 12 up to 240 lines, 8 above.
LONG BodyQuarterHeights(LONG bodyHeight);
// A frame buffer's height: the rect's height times quarter heights / 4, made even.
LONG FrameBufferHeight(LONG rectHeight, LONG quarterHeights);

// Twice the time the card takes through the body buffer and the build queue at `rate`, plus five minutes, in
// milliseconds (clamped to 32 bits; a rate of 0 takes the speed-6 default).
DWORD DelayBetweenCorrections(LONG bodyHeight, LONG scrollQueueSize, DWORD rate);

// Whether a build time is corrected by the drift: the drift is at least the maximum, and the correction delay
// has passed since the last corrected build time.
bool DriftCorrectionDue(int64_t driftMs, DWORD maxDriftMs, int64_t lastCorrectedMs, DWORD delayMs, int64_t nowMs);

// Straight and premultiplied alpha, and a straight pixel over a premultiplied one.
DWORD Premultiply(DWORD argb);
DWORD Unpremultiply(DWORD argb);
DWORD BlendOver(DWORD straight, DWORD premultiplied);
// pixels[i] = BlendOver(pixels[i], premultiplied) for n pixels, several at a time where the processor allows.
void BlendOverRow(DWORD* pixels, size_t n, DWORD premultiplied);

}  // namespace qz::grid
