// The act's finishing of its rectangle for a blended track: premultiplied pixels into straight alpha.
#include "qzactgraphic.h"
#include "coqzact.h"
#include "framework/qzerrors.h"
#include "halvora/testing/surfacestubs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ActGraphicTest, StraightensPremultipliedPixels) {
  struct Case {
    DWORD in;
    DWORD out;
  } const cases[] = {
      {0x80800000, 0x80FF0000},  // half alpha, red at alpha: full red
      {0x40202020, 0x40808080},  // quarter alpha, channels 32: 128 (rounded)
      {0x00FFFFFF, 0x00000000},  // no alpha: nothing, whatever the channels held
      {0x00000000, 0x00000000},
      {0xFF123456, 0xFF123456},  // opaque: unchanged
      {0x01010000, 0x01FF0000},  // the least alpha with its channel
      {0x7F400000, 0x7F810000},  // 64 * 255 / 127 = 128.5: rounded up to 129
      // A channel above alpha (not a premultiplied pixel) stays in its own byte: the other channels and
      // alpha are untouched.
      {0x10FF0801, 0x10FF8010},
      {0x01FFFFFF, 0x01FFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, StraightenPixel(c.in)) << std::hex << c.in;
  }
}

TEST(ActGraphicTest, RowsStraightenOnlyTheRectangle) {
  // A 3 by 2 rectangle inside rows 5 pixels apart: the pixels between the rows stay as they are.
  constexpr DWORD kOutside = 0x10FFFFFF;
  std::vector<DWORD> bits(5 * 3, kOutside);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) bits[y * 5 + x] = 0x80808080;
  }
  StraightenRows(bits.data(), 3, 2, 5);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = y < 2 && x < 3;
      EXPECT_EQ(inside ? 0x80FFFFFFu : kOutside, bits[y * 5 + x]) << x << "," << y;
    }
  }
  // An empty or inverted rectangle writes nothing.
  std::vector<DWORD> untouched(4, 0x80808080);
  StraightenRows(untouched.data(), 0, 2, 2);
  StraightenRows(untouched.data(), 2, -1, 2);
  StraightenRows(nullptr, 2, 2, 2);
  EXPECT_EQ(std::vector<DWORD>(4, 0x80808080), untouched);
}

// An off-screen buffer whose surface is a 4 by 3 block of pixels at stage (100, 50); GetBitsPtrLock can fail.
class PixelBuffer : public qz::ComClass<PixelBuffer, IQZOffScreenBuffer, qz::testing::GraphicStub<IQZGraphic2>> {
 public:
  std::vector<DWORD> pixels = std::vector<DWORD>(12, 0x80808080);
  HRESULT lockResult = S_OK;
  RECT lockedRect{};
  int locks = 0;
  int unlocks = 0;

  HRESULT GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) override {
    if (FAILED(lockResult)) return lockResult;
    ++locks;
    lockedRect = rc;
    *ppBits = pixels.data() + (rc.top - 50) * 4 + (rc.left - 100);
    *pdwPitch = 4;
    return S_OK;
  }
  HRESULT GetBitsPtrUnlock(DWORD*) override { return ++unlocks, S_OK; }

  HRESULT Create(IUnknown*, LONG, LONG, LONG, LONG, DWORD) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT InvalidateRect(RECT*, FILETIME, LONG*) override { return E_NOTIMPL; }
  HRESULT GetOptions(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetStageSurface(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT ReadLock() override { return S_OK; }
  HRESULT ReadUnlock() override { return S_OK; }
  HRESULT WriteLock() override { return S_OK; }
  HRESULT WriteUnlock() override { return S_OK; }
};

TEST(ActGraphicTest, FinalizingTheActsRectangle) {
  qz::ComPtr<CoQZAct> act;
  ASSERT_EQ(S_OK, CoQZAct::CreateObject(&act));
  // Blended: only the act's 2 by 2 rectangle at stage (101, 51) changes, and the surface is unlocked again.
  qz::ComPtr<PixelBuffer> buffer;
  ASSERT_EQ(S_OK, PixelBuffer::CreateObject(&buffer));
  ASSERT_EQ(S_OK, act->FinalizeForTest(buffer.Get(), RECT{101, 51, 103, 53}, 1));
  EXPECT_EQ(101, buffer->lockedRect.left);
  EXPECT_EQ(53, buffer->lockedRect.bottom);
  EXPECT_EQ(1, buffer->unlocks);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1;
      EXPECT_EQ(inside ? 0x80FFFFFFu : 0x80808080u, buffer->pixels[y * 4 + x]) << x << "," << y;
    }
  }

  // A track that is not blended: the surface is not even locked.
  for (LONG blended : {0, 2}) {
    qz::ComPtr<PixelBuffer> plain;
    ASSERT_EQ(S_OK, PixelBuffer::CreateObject(&plain));
    ASSERT_EQ(S_OK, act->FinalizeForTest(plain.Get(), RECT{100, 50, 104, 53}, blended));
    EXPECT_EQ(0, plain->locks);
    EXPECT_EQ(std::vector<DWORD>(12, 0x80808080), plain->pixels);
  }

  // A lock that fails is the finishing's failure, with nothing written or unlocked.
  qz::ComPtr<PixelBuffer> failing;
  ASSERT_EQ(S_OK, PixelBuffer::CreateObject(&failing));
  failing->lockResult = E_ACCESSDENIED;
  EXPECT_EQ(E_ACCESSDENIED, act->FinalizeForTest(failing.Get(), RECT{100, 50, 104, 53}, 1));
  EXPECT_EQ(0, failing->unlocks);
  EXPECT_EQ(std::vector<DWORD>(12, 0x80808080), failing->pixels);
  qz::DiscardErrorInfo();
  ASSERT_EQ(S_OK, act->FinalizeForTest(nullptr, RECT{}, 0));
}

}  // namespace
