// The device's surfaces on the target: sizing, fills, copies (pieces, source offsets, clipping to the
// source, the surface and the target), the pointer lock and the operations a device surface does not offer.
#include "cardtest.h"

#include "com/guid.h"
#include "com/object.h"
#include "dx7codes.h"
#include "halvora/testing/surfacestubs.h"

#include <functional>
#include <vector>

namespace {

using cardtest::CardTest;
using cardtest::FirstStep;
using qz::testing::HasStep;
using cardtest::kBlue;
using cardtest::kRed;
using cardtest::Pattern;
using cardtest::PatternAt;

// A surface that offers IQZGraphic only, so a copy cannot read its pixels directly.
class PlainGraphic : public qz::ComClass<PlainGraphic, qz::testing::GraphicStub<>> {
 public:
  HRESULT GetSize(LONG* w, LONG* h) override {
    *w = *h = 10;
    return S_OK;
  }
  HRESULT GetOrigin(LONG* x, LONG* y) override {
    *x = *y = 0;
    return S_OK;
  }
};

// Source pixels that tell where they came from: 0xFF, then the row, then the column.

using SurfaceTest = cardtest::StartedCardTest;

TEST_F(SurfaceTest, CreateIsClampedToTheTargetWithALoggedWarning) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 10, 10);
  EXPECT_EQ(S_OK, g->Create(800, 600, nullptr));
  LONG width = 0, height = 0;
  EXPECT_EQ(S_OK, g->GetSize(&width, &height));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  const auto warnings = LoggedWithCode(qz::dx7::kMsgSurfaceReduced);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(2, warnings[0].category);
  EXPECT_EQ(S_OK, warnings[0].hr);
  EXPECT_EQ(u"Creating a surface", FirstStep(warnings[0]));
  EXPECT_EQ(u"800x600", warnings[0].Param(u"Attempted Size"));
  EXPECT_EQ(u"640x480", warnings[0].Param(u"Adjusted Size"));
}

TEST_F(SurfaceTest, CreateChecksItsArgumentsInOrder) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 10, 10);
  DWORD pixel = 0;
  struct Case {
    LONG width, height;
    DWORD* bits;
    const char16_t* param;
  };
  for (const Case& c : {Case{0, 10, &pixel, u"pUserBits"}, Case{0, 0, nullptr, u"nWidth"},
                        Case{10, 0, nullptr, u"nHeight"}}) {
    EXPECT_EQ(E_INVALIDARG, g->Create(c.width, c.height, c.bits));
    EXPECT_EQ(c.param, qz::testing::TakeThreadItem().Param(u"PARAM"));
  }
  LONG width = 0, height = 0;
  EXPECT_EQ(S_OK, g->GetSize(&width, &height));
  EXPECT_EQ(10, width);  // a refused Create changes nothing
}

TEST_F(SurfaceTest, ClearStoresTheColourPremultiplied) {
  qz::ComPtr<IQZGraphic> card = Card<IQZGraphic>();
  struct Case {
    DWORD color, stored;
  };
  for (const Case& c : {Case{0x80FF0000, 0x80800000}, Case{0x00FFFFFF, 0x00000000}, Case{0xFF123456, 0xFF123456},
                        Case{0x40FF8001, 0x40402000}}) {
    EXPECT_EQ(S_OK, card->Clear(5, 5, 3, 3, c.color));
    EXPECT_EQ(c.stored, TargetAt(6, 6)) << std::hex << c.color;
  }
}

TEST_F(SurfaceTest, EachDrawingShowsTheTargetOnce) {
  qz::ComPtr<IQZGraphic> g = Local(100, 100, 50, 50);
  std::vector<DWORD> pixels = Pattern(10, 10);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(10, 10, pixels.data());
  const std::function<HRESULT()> drawings[] = {
      [&] { return g->Clear(100, 100, 10, 10, kRed); },
      [&] { return g->CopyBits(100, 100, 10, 10, source.Get(), 0, 0); },
      [&] { return Card<IQZGraphic>()->Clear(0, 0, 4, 4, kBlue); },
  };
  for (const auto& draw : drawings) {
    const uint64_t before = Flips();
    EXPECT_EQ(S_OK, draw());
    EXPECT_EQ(before + 1, Flips());
  }
  EXPECT_EQ(PatternAt(9, 9) & 0xFFFFFF, Screen().LastFrame().At(109, 109) & 0xFFFFFF);
}

TEST_F(SurfaceTest, ClearOutsideAnUnclippedSurfaceFailsAndShowsNothing) {
  qz::ComPtr<IQZGraphic> card = Card<IQZGraphic>();  // the card's own surface never gets a clip list
  const uint64_t before = Flips();
  EXPECT_EQ(E_FAIL, card->Clear(700, 10, 5, 5, kRed));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::surface::kMsgRectangle, item.code);
  EXPECT_EQ(u"CheckRect", FirstStep(item));
  EXPECT_EQ(u"700", item.Param(u"LEFT"));
  EXPECT_EQ(u"0", item.Param(u"WIDTH"));
  EXPECT_EQ(u"640", item.Param(u"HSIZE"));
  EXPECT_EQ(u"480", item.Param(u"VSIZE"));
  EXPECT_TRUE(HasStep(item, u"Call InternalClear"));
  EXPECT_EQ(before, Flips());
}

TEST_F(SurfaceTest, CopyBitsNeedsASourceWithDirectPixelAccess) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 20, 20);
  qz::ComPtr<PlainGraphic> plain;
  ASSERT_EQ(S_OK, PlainGraphic::CreateObject(&plain));
  const uint64_t before = Flips();
  EXPECT_EQ(E_NOINTERFACE, g->CopyBits(0, 0, 10, 10, plain.Get(), 0, 0));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"Get IQZGraphic2 interface", FirstStep(item));
  EXPECT_EQ(0xC0001005u, item.code);
  EXPECT_EQ(qz::GuidToString(IID_IQZGraphic2), item.Param(u"IID"));
  EXPECT_EQ(before, Flips());
  EXPECT_EQ(cardtest::kFill, TargetAt(0, 0));

  EXPECT_EQ(E_INVALIDARG, g->CopyBits(0, 0, 10, 10, nullptr, 0, 0));
  EXPECT_EQ(u"pSource", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

// A band in front of a surface splits its clip list into an upper and a lower band; the lower band reads the
// source rows as far below the requested source row as the band lies below the requested top.
TEST_F(SurfaceTest, CopyBitsReadsEachPieceAtItsOwnSourceOffset) {
  qz::ComPtr<IQZGraphic> a = Local(0, 0, 100, 100);
  qz::ComPtr<IQZGraphic> band = Local(0, 40, 100, 20);
  ASSERT_EQ(S_OK, band->Clear(0, 40, 100, 20, kBlue));
  std::vector<DWORD> pixels = Pattern(120, 120);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(120, 120, pixels.data());

  ASSERT_EQ(S_OK, a->CopyBits(0, 0, 100, 100, source.Get(), 7, 5));
  EXPECT_EQ(PatternAt(7, 5), TargetAt(0, 0));
  EXPECT_EQ(PatternAt(7 + 30, 5 + 39), TargetAt(30, 39));
  EXPECT_EQ(kBlue, TargetAt(30, 40));
  EXPECT_EQ(kBlue, TargetAt(30, 59));
  EXPECT_EQ(PatternAt(7 + 30, 5 + 60), TargetAt(30, 60));
  EXPECT_EQ(PatternAt(7 + 99, 5 + 99), TargetAt(99, 99));
  EXPECT_EQ(cardtest::kFill, TargetAt(100, 99));
}

TEST_F(SurfaceTest, ASourceRectangleLeftOfTheSourceIsCutAndStartsAtTheDestinationsLeftEdge) {
  qz::ComPtr<IQZGraphic> card = Card<IQZGraphic>();
  std::vector<DWORD> pixels = Pattern(40, 40);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(40, 40, pixels.data());
  ASSERT_EQ(S_OK, card->CopyBits(10, 10, 20, 5, source.Get(), -3, 0));
  EXPECT_EQ(PatternAt(0, 0), TargetAt(10, 10));
  EXPECT_EQ(PatternAt(16, 4), TargetAt(26, 14));
  EXPECT_EQ(cardtest::kFill, TargetAt(27, 10));  // 3 pixels narrower
  EXPECT_EQ(cardtest::kFill, TargetAt(29, 14));
}

// A surface may reach beyond the target: only its part on the target is painted, and a copy moves its
// source position with the cut edge.
TEST_F(SurfaceTest, DrawingIsCutToTheTarget) {
  qz::ComPtr<IQZGraphic> corner = Local(-10, -10, 50, 50);
  ASSERT_EQ(S_OK, corner->Clear(-10, -10, 50, 50, kRed));
  EXPECT_EQ(kRed, TargetAt(0, 0));
  EXPECT_EQ(kRed, TargetAt(39, 39));
  EXPECT_EQ(cardtest::kFill, TargetAt(40, 40));

  std::vector<DWORD> pixels = Pattern(60, 60);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(60, 60, pixels.data());
  ASSERT_EQ(S_OK, corner->CopyBits(-10, -10, 50, 50, source.Get(), 0, 0));
  EXPECT_EQ(PatternAt(10, 10), TargetAt(0, 0));
  EXPECT_EQ(PatternAt(49, 49), TargetAt(39, 39));

  qz::ComPtr<IQZGraphic> edge = Local(620, 470, 50, 50);
  ASSERT_EQ(S_OK, edge->Clear(620, 470, 50, 50, kBlue));
  EXPECT_EQ(kBlue, TargetAt(639, 479));
  ASSERT_EQ(S_OK, edge->CopyBits(620, 470, 50, 50, source.Get(), 0, 0));
  EXPECT_EQ(PatternAt(19, 9), TargetAt(639, 479));

  // The pointer lock must lie on the target as well.
  qz::ComPtr<IQZGraphic2> lockable;
  ASSERT_EQ(S_OK, corner->QueryInterface(&lockable));
  DWORD* bits = reinterpret_cast<DWORD*>(1);
  DWORD pitch = 1;
  EXPECT_EQ(E_FAIL, lockable->GetBitsPtrLock(&bits, &pitch, RECT{-10, -10, 0, 0}));
  EXPECT_EQ(u"CheckRect", FirstStep(qz::testing::TakeThreadItem()));
  EXPECT_EQ(nullptr, bits);
}

TEST_F(SurfaceTest, ThePointerLockMustLieInsideTheSurface) {
  qz::ComPtr<IQZGraphic> g = Local(10, 10, 100, 100);
  qz::ComPtr<IQZGraphic2> lockable;
  ASSERT_EQ(S_OK, g->QueryInterface(&lockable));
  DWORD* bits = reinterpret_cast<DWORD*>(1);
  DWORD pitch = 1;
  EXPECT_EQ(E_FAIL, lockable->GetBitsPtrLock(&bits, &pitch, RECT{10, 10, 111, 20}));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"CheckRect", FirstStep(item));
  EXPECT_EQ(u"10", item.Param(u"LEFT"));
  EXPECT_EQ(u"101", item.Param(u"WIDTH"));
  EXPECT_EQ(u"100", item.Param(u"HSIZE"));
  EXPECT_EQ(nullptr, bits);
  EXPECT_EQ(0u, pitch);
  // Nothing is locked: this thread can still draw.
  EXPECT_EQ(S_OK, g->Clear(10, 10, 5, 5, kRed));

  ASSERT_EQ(S_OK, lockable->GetBitsPtrLock(&bits, &pitch, RECT{20, 30, 110, 110}));
  EXPECT_EQ(640u, pitch);
  bits[0] = 0xFF010203;
  bits[pitch + 1] = 0xFF040506;
  ASSERT_EQ(S_OK, lockable->GetBitsPtrUnlock(bits));
  EXPECT_EQ(0xFF010203u, TargetAt(20, 30));
  EXPECT_EQ(0xFF040506u, TargetAt(21, 31));
}

TEST_F(SurfaceTest, AnUnlockWithoutAnAddressIsRefusedAndTheLockStays) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 100, 100);
  qz::ComPtr<IQZGraphic2> lockable;
  ASSERT_EQ(S_OK, g->QueryInterface(&lockable));
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  ASSERT_EQ(S_OK, lockable->GetBitsPtrLock(&bits, &pitch, RECT{0, 0, 10, 10}));
  EXPECT_EQ(E_INVALIDARG, lockable->GetBitsPtrUnlock(nullptr));
  EXPECT_EQ(u"pBits", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Still locked by this thread: the blitter refuses to fill the target.
  EXPECT_EQ(DDERR_LOCKEDSURFACES, g->Clear(50, 50, 5, 5, kRed));
  EXPECT_EQ(S_OK, lockable->GetBitsPtrUnlock(bits));
  EXPECT_EQ(S_OK, g->Clear(50, 50, 5, 5, kRed));
}

// A copy within one surface holds two pointer locks of it at once; each unlock lets go of its own.
TEST_F(SurfaceTest, ACopyWithinOneSurfaceReleasesBothLocks) {
  qz::ComPtr<IQZGraphic> g = Local(0, 0, 100, 50);
  ASSERT_EQ(S_OK, g->Clear(0, 0, 50, 50, kRed));
  ASSERT_EQ(S_OK, g->CopyBits(50, 0, 50, 50, g.Get(), 0, 0));
  EXPECT_EQ(kRed, TargetAt(99, 49));
  EXPECT_EQ(S_OK, g->Clear(0, 0, 100, 50, kBlue));  // no lock left behind
  EXPECT_EQ(kBlue, TargetAt(99, 49));
}

TEST_F(SurfaceTest, OperationsADeviceSurfaceDoesNotOfferAreNotImplemented) {
  qz::ComPtr<IQZGraphic> local = Local(0, 0, 10, 10);
  DWORD* bits = nullptr;
  LONG count = 0;
  DWORD row[4] = {};
  for (IQZGraphic* g : {local.Get(), Card<IQZGraphic>().Get()}) {
    const std::function<HRESULT()> calls[] = {
        [&] { return g->GetBits(0, 0, 4, row, &count); }, [&] { return g->GetBitsPtr(&bits); },
        [&] { return g->ReadLock(); },                    [&] { return g->ReadUnlock(); },
        [&] { return g->WriteLock(); },                   [&] { return g->WriteUnlock(); },
    };
    for (const auto& call : calls) {
      EXPECT_EQ(E_NOTIMPL, call());
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(qz::kMsgNotImplemented, item.code);
      EXPECT_EQ(u"NotImpl", FirstStep(item));
    }
  }
  // The card's own surface is sized by start-up only; it has no video windows.
  EXPECT_EQ(E_NOTIMPL, Card<IQZGraphic>()->Create(10, 10, nullptr));
  EXPECT_EQ(u"NotImpl", FirstStep(qz::testing::TakeThreadItem()));
  qz::ComPtr<IUnknown> window;
  EXPECT_EQ(E_NOTIMPL, Card<IQZVideoCard>()->GetVideoWindow(0, IID_IUnknown, window.ReleaseAndGetVoidAddress()));
  LONG windows = -1;
  EXPECT_EQ(S_OK, Card<IQZVideoCard>()->GetNumberOfVideoWindows(&windows));
  EXPECT_EQ(0, windows);
  EXPECT_EQ(E_POINTER, Card<IQZVideoCard>()->GetNumberOfVideoWindows(nullptr));
  EXPECT_EQ(u"pRetVal", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

class PaddedTargetTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    Screen().SetRowPadding(64);
    StartWith(640, 480, 640, 480);
  }
};

TEST_F(PaddedTargetTest, ThePitchIsTheTargetsRowLengthInPixels) {
  qz::ComPtr<IQZGraphic2> card = Card<IQZGraphic2>();
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  ASSERT_EQ(S_OK, card->GetBitsPtrLock(&bits, &pitch, RECT{0, 0, 640, 480}));
  EXPECT_EQ(656u, pitch);
  EXPECT_EQ(S_OK, card->GetBitsPtrUnlock(bits));
  // Copies step by each side's own pitch.
  std::vector<DWORD> pixels = Pattern(30, 30);
  qz::ComPtr<IQZGraphic> source = cardtest::MemorySurface(30, 30, pixels.data());
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->CopyBits(0, 0, 30, 30, source.Get(), 0, 0));
  EXPECT_EQ(PatternAt(29, 29), TargetAt(29, 29));
}

}  // namespace
