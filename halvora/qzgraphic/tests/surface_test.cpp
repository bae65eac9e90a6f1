// The surface contract on memory surfaces: creation, clearing and reading rows with clipping and origins,
// copies (direct between memory surfaces, row by row from a foreign surface, onto the surface itself and in
// both directions at once), the pointer lock and the readers-writer lock.
#include "halvora/testing/surfacedoubles.h"
#include "framework/qzparamtext.h"
#include "halvora/qzmessagecodes.h"
#include "surfaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace qz::testing;

// Sixteen by eight gives the 128 zero pixels compared at the end. The size is asked of the created
// surface, the default origin of another object.
TEST(SurfaceCreate, NewSurfaceIsTransparentBlackAndSizedAtOriginZero) {
  auto s = NewSurface(16, 8);
  // The origin variables start at -1 because the expected zero would also be what an untouched
  // output holds.
  LONG w = 0, h = 0, x = -1, y = -1;
  ASSERT_EQ(S_OK, s->GetSize(&w, &h));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  // NewSurface calls SetOrigin itself, so the default origin can be seen only on an object that
  // has had no such call.
  qz::ComPtr<IQZGraphic> fresh;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &fresh, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, fresh->GetOrigin(&x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(Pixels(s), std::vector<DWORD>(128, 0u));
}

// A refused Create must leave no half-made state: the size reads 0 x 0 and there is no pixel
// pointer to hand out.
TEST(SurfaceCreate, RefusesASizeBelowOneAndStaysEmpty) {
  // One dimension is bad at a time, so the reported parameter name shows which check refused it.
  // The first element spells out std::tuple because the list's element type is deduced from it;
  // the other braces convert to that type.
  for (auto [width, height, param] : {std::tuple{0, 5, u"nWidth"}, {-3, 5, u"nWidth"}, {5, 0, u"nHeight"}}) {
    qz::ComPtr<IQZGraphic> s;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &s, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(E_INVALIDARG, s->Create(width, height, nullptr));
    Failure f = TakeFailure();
    EXPECT_EQ(f.code, 0xC000100Du);
    EXPECT_EQ(f.param, param);
    // Starting at -1 proves that GetSize succeeds and writes zeros on an empty surface.
    LONG w = -1, h = -1;
    ASSERT_EQ(S_OK, s->GetSize(&w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    DWORD* bits = nullptr;
    EXPECT_EQ(E_POINTER, s->GetBitsPtr(&bits));
    EXPECT_EQ(TakeFailure().param, u"m_pBits");
  }
}

// A non-null third argument makes Create work directly on the caller's buffer, without clearing
// it: memory[0] keeps its old value. The vector is declared before the surface, so it is destroyed
// after it and the pointer stays valid for the surface's whole life.
TEST(SurfaceCreate, CallerMemoryIsTheSurfacesPixels) {
  std::vector<DWORD> memory(6 * 4, 0x11111111);
  qz::ComPtr<IQZGraphic> s;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &s, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, s->Create(6, 4, memory.data()));
  EXPECT_EQ(Bits(s), memory.data());
  ASSERT_EQ(S_OK, s->Clear(1, 1, 2, 2, 0xFF00FF00));
  // Rows follow each other without padding, so pixel (x, y) is at y * 6 + x. Indexes 7 and 14 are
  // the opposite corners (1, 1) and (2, 2) of the cleared square.
  EXPECT_EQ(memory[1 * 6 + 1], 0xFF00FF00u);
  EXPECT_EQ(memory[2 * 6 + 2], 0xFF00FF00u);
  EXPECT_EQ(memory[0], 0x11111111u);
}

// The rectangle is cut at the surface's edges and the call still succeeds. Past the left, -3 with
// width 5 ends at 2, leaving columns 0 and 1; past the top, -4 with height 6 also ends at 2,
// leaving rows 0 and 1.
TEST(SurfaceClear, FillsOnlyThePartInsideWithThePremultipliedColour) {
  struct Case {
    const char* what;
    LONG left, top, width, height;
    RECT expected;  // in surface pixels
  } const cases[] = {
      {"inside", 2, 1, 3, 2, {2, 1, 5, 3}},
      {"past the left", -3, 1, 5, 2, {0, 1, 2, 3}},
      {"past the top", 1, -4, 2, 6, {1, 0, 3, 2}},
      {"past the right", 6, 0, 10, 1, {6, 0, 8, 1}},
      {"past the bottom", 0, 3, 1, 10, {0, 3, 1, 4}},
      {"over everything", -100, -100, 1000, 1000, {0, 0, 8, 4}},
  };
  for (const Case& c : cases) {
    auto s = NewSurface(8, 4, 100, 200);  // stage coordinates are offset by the origin
    ASSERT_EQ(S_OK, s->Clear(100 + c.left, 200 + c.top, c.width, c.height, 0x80FF0000)) << c.what;
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 8; ++x) {
        // Right and bottom are exclusive. The loops visit the whole surface, so a fill that spills
        // outside fails as surely as one that falls short.
        const bool inside = x >= c.expected.left && x < c.expected.right && y >= c.expected.top && y < c.expected.bottom;
        ASSERT_EQ(Pixel(s, x, y), inside ? 0x80800000u : 0u) << c.what << " at " << x << "," << y;
      }
  }
  // The two clears overlap on purpose: blending 0x80FF0000 over the stored 0x40404040 would give
  // alpha 128 + 32 = 160, while replacing gives 128.
  auto s = NewSurface(2, 2);
  ASSERT_EQ(S_OK, s->Clear(0, 0, 2, 2, 0x40FFFFFF));
  EXPECT_EQ(Pixel(s, 1, 1), 0x40404040u);
  ASSERT_EQ(S_OK, s->Clear(0, 0, 1, 1, 0x80FF0000));  // no blending: the pixel is replaced
  EXPECT_EQ(Pixel(s, 0, 0), 0x80800000u);
}

// These cases sit exactly on the limits: column 8 is the first one outside, and -5 with width 5
// ends at 0, which is exclusive. Zero and negative extents count as empty too, not as rectangles
// to be turned round.
TEST(SurfaceClear, NothingInsideFailsWithCheckRectAndChangesNothing) {
  struct Case {
    LONG left, top, width, height;
  } const cases[] = {{8, 0, 2, 2}, {-5, 0, 5, 2}, {0, 4, 2, 2}, {0, -9, 2, 9}, {1, 1, 0, 2}, {1, 1, 2, 0}, {1, 1, -2, 2}};
  for (const Case& c : cases) {
    auto s = NewSurface(8, 4);
    EXPECT_EQ(E_FAIL, s->Clear(c.left, c.top, c.width, c.height, 0xFFFFFFFF));
    ItemRecord item = TakeThreadItem();
    EXPECT_EQ(item.code, qz::halvora::kMsgRectangle);
    // Calling front() on an empty list is undefined, so the test stops here if no context was
    // recorded.
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(item.contexts.front().description, u"CheckRect");
    EXPECT_EQ(item.Param(u"LEFT"), qz::ParamText(c.left));  // the requested rectangle
    EXPECT_EQ(item.Param(u"WIDTH"), qz::ParamText(c.width));
    // HSIZE and VSIZE carry the surface's own size, so the item shows both the request and what it
    // was held against.
    EXPECT_EQ(item.Param(u"HSIZE"), u"8");
    EXPECT_EQ(item.Param(u"VSIZE"), u"4");
    EXPECT_EQ(Pixels(s), std::vector<DWORD>(32, 0u));
  }
}

// Stage column 48 lies two left of the origin at 50, so of five requested pixels three remain.
// They are packed from row[0]; the caller gets no gap for the hidden columns and must use the
// count to know how much was filled.
TEST(SurfaceGetBits, ReturnsTheVisiblePartOfARowFromTheFirstElement) {
  auto s = NewSurface(8, 4, 50, 60);
  FillWithCoordinates(s);
  DWORD row[8] = {};
  LONG count = -1;
  ASSERT_EQ(S_OK, s->GetBits(50 - 2, 61, 5, row, &count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(row[0], At(0, 1));
  EXPECT_EQ(row[2], At(2, 1));
  // Stage position (56, 63) is surface pixel (6, 3), which leaves columns 6 and 7 of the five
  // requested.
  ASSERT_EQ(S_OK, s->GetBits(56, 63, 5, row, &count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(row[1], At(7, 3));

  // Row 64 - 60 = 4 is the first below a surface four high. A row with nothing visible is an error
  // here, not a success with count zero.
  EXPECT_EQ(E_FAIL, s->GetBits(50, 64, 5, row, &count));
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(item.code, qz::halvora::kMsgRectangle);
  EXPECT_EQ(item.contexts.front().description, u"Check Extents");
  // The two missing outputs give different codes: E_POINTER for the pixel buffer, E_INVALIDARG for
  // the count.
  EXPECT_EQ(E_POINTER, s->GetBits(50, 60, 5, nullptr, &count));
  EXPECT_EQ(TakeFailure().param, u"pOutBits");
  EXPECT_EQ(E_INVALIDARG, s->GetBits(50, 60, 5, row, nullptr));
  EXPECT_EQ(TakeFailure().param, u"pnCount");
}

// Copies between memory surfaces and from a foreign surface. Destination 10 x 6 at origin (0, 0) cleared to
// 0xFF0000FF; source pixels tell their source coordinates.
TEST(SurfaceCopy, DirectCopyClipsTheDestinationAndTheSourceAsDocumented) {
  // Clipping treats the two sides differently. Cutting the destination moves the source start
  // along: left -4 with width 7 leaves columns 0 to 2 exclusive, filled from source column 4.
  // Cutting the source's left narrows the copy but keeps the destination corner: 96 is four before
  // the origin 100, so width 6 becomes 2 and source column 0 lands on column 2.
  struct Case {
    const char* what;
    LONG left, top, width, height, srcLeft, srcTop;
    // Destination pixels that receive source pixels: [dl, dr) x [dt, db), taking source (x - dl + sx, y - dt + sy).
    LONG dl, dt, dr, db, sx, sy;
  } const cases[] = {
      {"source origin read at its own pixel (0, 0)", 1, 1, 3, 2, 100, 50, 1, 1, 4, 3, 0, 0},
      {"destination starting 4 left skips 4 source columns", -4, 0, 7, 1, 100, 51, 0, 0, 2, 1, 4, 1},
      {"destination starting above skips source rows", 2, -2, 2, 4, 100, 50, 2, 0, 4, 2, 0, 2},
      {"source starting 4 left copies 4 narrower to the same corner", 2, 1, 6, 2, 96, 50, 2, 1, 4, 3, 0, 0},
      {"source past its right edge is cut", 5, 0, 5, 1, 104, 50, 5, 0, 7, 1, 4, 0},
      {"destination past its bottom is cut", 0, 4, 2, 5, 100, 50, 0, 4, 2, 6, 0, 0},
  };
  for (const Case& c : cases) {
    auto dest = NewSurface(10, 6);
    ASSERT_EQ(S_OK, dest->Clear(0, 0, 10, 6, 0xFF0000FF));
    auto source = NewSurface(6, 4, 100, 50);
    FillWithCoordinates(source);
    ASSERT_EQ(S_OK, dest->CopyBits(c.left, c.top, c.width, c.height, source, c.srcLeft, c.srcTop)) << c.what;
    for (LONG y = 0; y < 6; ++y)
      for (LONG x = 0; x < 10; ++x) {
        const bool copied = x >= c.dl && x < c.dr && y >= c.dt && y < c.db;
        // Pixels outside the expected area must still hold the background, so a copy that is too
        // large is caught as well.
        ASSERT_EQ(Pixel(dest, x, y), copied ? At(x - c.dl + c.sx, y - c.dt + c.sy) : 0xFF0000FFu)
            << c.what << " at " << x << "," << y;
      }
  }
}

TEST(SurfaceCopy, NothingToCopyNamesTheSideThatMissed) {
  auto dest = NewSurface(10, 6);
  auto source = NewSurface(6, 4, 100, 50);
  // The source rectangle is valid here and column 20 lies beyond a destination 10 wide, so the
  // destination check alone can refuse.
  EXPECT_EQ(E_FAIL, dest->CopyBits(20, 0, 3, 3, source, 100, 50));
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(item.code, qz::halvora::kMsgRectangle);
  EXPECT_EQ(item.contexts.front().description, u"Check Destination Extents");
  // Now the destination is valid, but (0, 0) is far from a source that covers 100 to 106 by 50 to
  // 54. The reported HSIZE of 6 is therefore the source's width, not the destination's 10.
  EXPECT_EQ(E_FAIL, dest->CopyBits(0, 0, 3, 3, source, 0, 0));
  item = TakeThreadItem();
  EXPECT_EQ(item.contexts.front().description, u"Check Source Extents");
  EXPECT_EQ(item.Param(u"HSIZE"), u"6");
  EXPECT_EQ(E_INVALIDARG, dest->CopyBits(0, 0, 3, 3, nullptr, 0, 0));
  EXPECT_EQ(TakeFailure().param, u"pSource");
  // Both surfaces are free again afterwards.
  EXPECT_EQ(S_OK, dest->CopyBits(0, 0, 3, 3, source, 100, 50));
  // The copy back makes the former source the written side, so a shared lock left on it by a
  // refusal would block here.
  EXPECT_EQ(S_OK, source->CopyBits(100, 50, 3, 3, dest, 0, 0));
}

// From column 2 of a source 6 wide, four of the ten requested columns exist. They land in columns
// 1 to 4, and the other six are overwritten with zero, unlike the direct copy, which leaves the
// destination alone where the source ends.
TEST(SurfaceCopy, ForeignSourceIsReadRowByRowUnderItsSharedLockAndShortRowsEndInZero) {
  auto dest = NewSurface(12, 4);
  ASSERT_EQ(S_OK, dest->Clear(0, 0, 12, 4, 0xFF0000FF));
  qz::ComPtr<ForeignSurface> foreign;
  ASSERT_EQ(S_OK, ForeignSurface::CreateObject(&foreign, 6, 3));
  ASSERT_EQ(S_OK, dest->CopyBits(1, 0, 10, 2, foreign.Get(), 2, 1));
  for (LONG y = 0; y < 2; ++y) {
    for (LONG x = 1; x < 5; ++x) EXPECT_EQ(Pixel(dest, x, y), At(x + 1, y + 1)) << x << "," << y;
    for (LONG x = 5; x < 11; ++x) EXPECT_EQ(Pixel(dest, x, y), 0u) << x << "," << y;
    EXPECT_EQ(Pixel(dest, 0, y), 0xFF0000FFu);
    EXPECT_EQ(Pixel(dest, 11, y), 0xFF0000FFu);
  }
  // A count of zero shows that the shared locks taken on the source during the copy were released.
  EXPECT_EQ(foreign->readers, 0);
  EXPECT_EQ(Pixel(dest, 1, 2), 0xFF0000FFu);

  // A row the source refuses fails the copy with the source's failure chained; both locks are given back.
  EXPECT_EQ(E_FAIL, dest->CopyBits(0, 0, 2, 4, foreign.Get(), 0, 1));
  // Four rows from source row 1 ask for rows 1 to 4 of a source three high, so row 3 is the first
  // one refused.
  ItemRecord item = TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(item.contexts.front().description, u"Get Bits");
  EXPECT_EQ(foreign->readers, 0);
  EXPECT_EQ(S_OK, dest->Clear(0, 0, 1, 1, 0));
}

// The result must match the pixels as they were before the copy. With {1, 1, 0, 0}, writing (1, 1)
// first would destroy the source of (2, 2), so a plain forward copy fails there, and a plain
// backward one fails for {0, 0, 1, 1}.
TEST(SurfaceCopy, OntoItselfMovesOverlappingPixelsInEitherDirection) {
  struct Case {
    LONG left, top, srcLeft, srcTop;
  } const cases[] = {{1, 1, 0, 0}, {0, 0, 1, 1}, {2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 2}};
  for (const Case& c : cases) {
    auto s = NewSurface(8, 8, 30, 40);
    FillWithCoordinates(s);
    // Source and destination are one object, so asking for a shared and an exclusive lock
    // separately would make the copy wait for itself.
    ASSERT_EQ(S_OK, s->CopyBits(30 + c.left, 40 + c.top, 5, 5, s.Get(), 30 + c.srcLeft, 40 + c.srcTop));
    for (LONG y = 0; y < 5; ++y)
      for (LONG x = 0; x < 5; ++x)
        ASSERT_EQ(Pixel(s, c.left + x, c.top + y), At(c.srcLeft + x, c.srcTop + y)) << x << "," << y;
    EXPECT_EQ(S_OK, s->Clear(30, 40, 1, 1, 0));  // the lock was given back
  }
}

// If a copy held its destination's lock while waiting for its source's, these two threads could
// each hold what the other needs. The 3000 rounds make that meeting likely.
TEST(SurfaceCopy, CopiesInOppositeDirectionsAtOnceDoNotDeadlock) {
  auto a = NewSurface(64, 64);
  auto b = NewSurface(64, 64);
  FillWithCoordinates(a);
  FillWithCoordinates(b);
  std::atomic<int> failures{0};
  auto copy = [&](IQZGraphic2* to, IQZGraphic2* from) {
    for (int i = 0; i < 3000; ++i)
      if (to->CopyBits(0, 0, 64, 64, from, 0, 0) != S_OK) ++failures;
  };
  std::thread ab(copy, b.Get(), a.Get());
  std::thread ba(copy, a.Get(), b.Get());
  // A deadlock shows up as a join that does not return, not as a failed expectation.
  ab.join();
  ba.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(SurfacePointerLock, HandsOutTheRectanglesFirstPixelAndRefusesRectanglesOutside) {
  auto s = NewSurface(8, 4, 10, 20);
  FillWithCoordinates(s);
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  // The rectangle is in stage coordinates: (12, 21) less the origin (10, 20) is pixel (2, 1). The
  // pitch counts pixels, not bytes, so it equals the width of 8.
  ASSERT_EQ(S_OK, s->GetBitsPtrLock(&bits, &pitch, RECT{12, 21, 15, 23}));
  EXPECT_EQ(pitch, 8u);
  EXPECT_EQ(*bits, At(2, 1));
  ASSERT_EQ(S_OK, s->GetBitsPtrUnlock(bits));

  // These rectangles each pass one edge by one: right 19 over 18, left 9 under 10, top 19 under
  // 20, bottom 25 over 24. Clear would cut them; here a caller would write through a raw pointer,
  // so partly outside is refused.
  for (RECT rc : {RECT{10, 20, 19, 21}, RECT{9, 20, 12, 21}, RECT{10, 19, 12, 21}, RECT{10, 20, 12, 25}}) {
    // A non-null value is put in first, so the later nullptr proves that the refusal resets the
    // output.
    bits = reinterpret_cast<DWORD*>(&pitch);
    EXPECT_EQ(E_FAIL, s->GetBitsPtrLock(&bits, &pitch, rc));
    ItemRecord item = TakeThreadItem();
    EXPECT_EQ(item.code, qz::halvora::kMsgRectangle);
    EXPECT_EQ(item.contexts.front().description, u"CheckRect");
    EXPECT_EQ(bits, nullptr);
  }
  // No lock was kept by the refusals: the surface can still be locked.
  ASSERT_EQ(S_OK, s->GetBitsPtrLock(&bits, &pitch, RECT{10, 20, 18, 24}));
  ASSERT_EQ(S_OK, s->GetBitsPtrUnlock(bits));
  EXPECT_EQ(E_INVALIDARG, s->GetBitsPtrUnlock(nullptr));
  EXPECT_EQ(TakeFailure().param, u"pBits");
}

TEST(SurfaceLock, ReadersShareTheLockAndAWriterWaitsForTheLastOne) {
  auto s = NewSurface(4, 4);
  ASSERT_EQ(S_OK, s->ReadLock());
  // The second read lock outlives the thread that took it and is released from the main thread
  // below, so the test relies on a lock that belongs to no particular thread.
  std::thread second([&] { EXPECT_EQ(S_OK, s->ReadLock()); });  // a second reader proceeds
  second.join();

  // The writer raises its flag before it calls WriteLock, so the flag says only that it is about
  // to ask. The yielding loop that follows gives it time to get in wrongly.
  std::atomic<bool> trying{false}, written{false};
  std::thread writer([&] {
    trying = true;
    s->WriteLock();
    written = true;
    s->WriteUnlock();
  });
  while (!trying) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) {
    ASSERT_FALSE(written) << "a writer entered while readers held the lock";
    std::this_thread::yield();
  }
  ASSERT_EQ(S_OK, s->ReadUnlock());
  // One of two readers is still inside; a lock that released the writer on the first unlock would
  // fail here.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_FALSE(written) << "a writer entered while one reader held the lock";
    std::this_thread::yield();
  }
  ASSERT_EQ(S_OK, s->ReadUnlock());  // the last reader out, not the first one in, lets the writer in
  // This join returns only if the last unlock woke the writer.
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
