// Tests of surfaces: which descriptions make a primary chain or an off-screen surface, row pitch and padding,
// the blitter (colour fill, nearest-pixel stretch, bounds), locks and the answers a locked surface gives.
#include "ddrawtest.h"

#include <future>
#include <string>

namespace qz::ddraw {
namespace {

using testing::DisplayTest;
using testing::TestWindow;

// Each refused case starts from the chain description that succeeds further down and changes one
// aspect of it, so the error can be put down to that change. The same device object serves the
// whole test, so a refused creation must also leave nothing behind that would block the real
// chain.
TEST_F(DisplayTest, PrimaryChainIsMadeOnlyAsAskedForAndOnlyOnce) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  struct Case {
    const char* what;
    std::function<void(DDSURFACEDESC2&)> change;
    HRESULT expected;
  };
  // Two error codes are kept apart here. Capability bits that contradict each other or ask for an
  // unsupported kind of surface give DDERR_INVALIDCAPS; a missing flag, a wrong count, a size of
  // its own or a wrong record size gives DDERR_INVALIDPARAMS.
  const Case cases[] = {
      {"flip without complex", [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps &= ~DDSCAPS_COMPLEX; }, DDERR_INVALIDCAPS},
      {"two back buffers", [](DDSURFACEDESC2& d) { d.dwBackBufferCount = 2; }, DDERR_INVALIDPARAMS},
      {"no back-buffer count", [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_BACKBUFFERCOUNT; }, DDERR_INVALIDPARAMS},
      {"system memory", [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY; }, DDERR_INVALIDCAPS},
      {"own size", [](DDSURFACEDESC2& d) { d.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT; d.dwWidth = 320; d.dwHeight = 240; },
       DDERR_INVALIDPARAMS},
      {"no caps", [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_CAPS; }, DDERR_INVALIDPARAMS},
      {"neither primary nor off-screen", [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps = DDSCAPS_VIDEOMEMORY; },
       DDERR_INVALIDCAPS},
      {"size of a 32-bit Windows record", [](DDSURFACEDESC2& d) { d.dwSize = 124; }, DDERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    DDSURFACEDESC2 desc = testing::ChainDesc();
    c.change(desc);
    // A raw pointer that starts as null, so the second check shows that a refused call handed out
    // no surface.
    IDirectDrawSurface7* surface = nullptr;
    EXPECT_EQ(device->CreateSurface(&desc, &surface, nullptr), c.expected) << c.what;
    EXPECT_EQ(surface, nullptr) << c.what;
  }

  DDSURFACEDESC2 chain = testing::ChainDesc();
  ComPtr<IDirectDrawSurface7> front;
  ASSERT_EQ(device->CreateSurface(&chain, &front, nullptr), DD_OK);
  DDSURFACEDESC2 desc = testing::EmptyDesc();
  ASSERT_EQ(front->GetSurfaceDesc(&desc), DD_OK);
  EXPECT_EQ(desc.dwWidth, 640u);  // the mode's size
  EXPECT_EQ(desc.dwHeight, 480u);
  // 640 pixels of 4 bytes make 2560, which is already a multiple of 64, so no rounding shows here.
  EXPECT_EQ(desc.lPitch, 2560);
  EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_TRUE(desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
  EXPECT_TRUE(desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
  // Describing a surface does not lock it, so no pixel address is given; the tests below get
  // theirs from Lock.
  EXPECT_EQ(desc.lpSurface, nullptr);

  // The back buffer: one object, handed out as a new reference each time; it has no attached surface.
  ComPtr<IDirectDrawSurface7> back = testing::BackBuffer(front.Get());
  EXPECT_EQ(testing::BackBuffer(front.Get()), back);
  DDSURFACEDESC2 backDesc = testing::EmptyDesc();
  ASSERT_EQ(back->GetSurfaceDesc(&backDesc), DD_OK);
  EXPECT_TRUE(backDesc.ddsCaps.dwCaps & DDSCAPS_BACKBUFFER);
  EXPECT_EQ(backDesc.dwWidth, 640u);
  DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
  IDirectDrawSurface7* none = nullptr;
  EXPECT_EQ(back->GetAttachedSurface(&caps, &none), DDERR_NOTFOUND);
  DDSCAPS2 offscreen{DDSCAPS_OFFSCREENPLAIN, 0, 0, 0};
  // The front surface does have an attached back buffer, but the caps asked for must match it; an
  // off-screen request finds nothing.
  EXPECT_EQ(front->GetAttachedSurface(&offscreen, &none), DDERR_NOTFOUND);
  EXPECT_EQ(none, nullptr);

  // One primary per device object, until it is released.
  EXPECT_EQ(device->CreateSurface(&chain, &none, nullptr), DDERR_PRIMARYSURFACEALREADYEXISTS);
  // Both references are dropped before the chain is made again. The test therefore does not settle
  // whether a back buffer held alone would keep the primary in existence.
  front = nullptr;
  back = nullptr;
  ComPtr<IDirectDrawSurface7> again;
  EXPECT_EQ(device->CreateSurface(&chain, &again, nullptr), DD_OK);
  // A non-null third argument asks for COM aggregation. It is refused with its own code, although
  // the same description was accepted just above.
  EXPECT_EQ(device->CreateSurface(&chain, &again, &*device), CLASS_E_NOAGGREGATION);
}

// One device is taken through its states in order: no cooperative level, then the normal level.
// The order matters, because the first loop needs a device on which SetCooperativeLevel has not
// yet been called.
TEST_F(DisplayTest, PrimaryNeedsACooperativeLevelAndAChainNeedsExclusiveMode) {
  ComPtr<IDirectDraw7> device = testing::NewDevice();
  DDSURFACEDESC2 chain = testing::ChainDesc();
  DDSURFACEDESC2 plain = testing::EmptyDesc();
  plain.dwFlags = DDSD_CAPS;
  plain.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  DDSURFACEDESC2 offscreen = testing::OffscreenDesc(4, 4);
  ComPtr<IDirectDrawSurface7> surface;
  // The missing level is reported ahead of anything specific to the description: even the chain
  // gets this code here, and gets DDERR_NOEXCLUSIVEMODE only once a level is set.
  for (DDSURFACEDESC2* d : {&chain, &plain, &offscreen}) {
    EXPECT_EQ(device->CreateSurface(d, &surface, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  }

  // The normal level is accepted without a window.
  ASSERT_EQ(device->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  EXPECT_EQ(device->CreateSurface(&chain, &surface, nullptr), DDERR_NOEXCLUSIVEMODE);
  ASSERT_EQ(device->CreateSurface(&plain, &surface, nullptr), DD_OK);
  DDSURFACEDESC2 desc = testing::EmptyDesc();
  ASSERT_EQ(surface->GetSurfaceDesc(&desc), DD_OK);
  EXPECT_EQ(desc.dwWidth, 1024u);  // the desktop's mode
  EXPECT_EQ(desc.dwHeight, 768u);
  DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
  ComPtr<IDirectDrawSurface7> back;
  EXPECT_EQ(surface->GetAttachedSurface(&caps, &back), DDERR_NOTFOUND);
  // A primary made without a back buffer has nothing to flip to, which is a different error from a
  // busy or locked chain.
  EXPECT_EQ(surface->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
  EXPECT_EQ(device->CreateSurface(&offscreen, &surface, nullptr), DD_OK);
}

TEST_F(DisplayTest, OffscreenSurfacesHaveAPaddedPitchAndRefuseOtherFormats) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::NewDevice();
  ASSERT_EQ(device->SetCooperativeLevel(window.hwnd(), DDSCL_NORMAL), DD_OK);
  // The pitch is the width times 4 bytes, rounded up to a multiple of 64, plus the display's
  // padding rounded up to whole pixels. For 100 pixels, 400 becomes 448. For 640 pixels with
  // padding 5, it is 2560 + 8 = 2568. The padding is added after the rounding, so 2572 need not be
  // a multiple of 64.
  struct Case {
    const char* what;
    DWORD width, height, padding;
    std::function<void(DDSURFACEDESC2&)> change;
    HRESULT expected;
    LONG pitch;
  };
  const auto same = [](DDSURFACEDESC2&) {};
  const Case cases[] = {
      {"640 wide", 640, 480, 0, same, DD_OK, 2560},
      {"rows rounded up to 64 bytes", 100, 10, 0, same, DD_OK, 448},
      {"one pixel", 1, 1, 0, same, DD_OK, 64},
      {"padding", 640, 480, 12, same, DD_OK, 2572},
      {"padding in whole pixels", 640, 480, 5, same, DD_OK, 2568},
      {"no pixel format given", 32, 32, 0, [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_PIXELFORMAT; }, DD_OK, 128},
      {"zero width", 0, 10, 0, same, DDERR_INVALIDPARAMS, 0},
      {"too wide", 16385, 10, 0, same, DDERR_INVALIDPARAMS, 0},
      {"no height", 10, 10, 0, [](DDSURFACEDESC2& d) { d.dwFlags &= ~DDSD_HEIGHT; }, DDERR_INVALIDPARAMS, 0},
      {"24-bit", 10, 10, 0, [](DDSURFACEDESC2& d) { d.ddpfPixelFormat.dwRGBBitCount = 24; },
       DDERR_INVALIDPIXELFORMAT, 0},
      {"BGR masks", 10, 10, 0,
       [](DDSURFACEDESC2& d) {
         // Only red and blue change places while the bit count stays at 32, so this case fails on
         // the masks alone and not on the depth that the 24-bit case covers.
         d.ddpfPixelFormat.dwRBitMask = 0xFF;
         d.ddpfPixelFormat.dwBBitMask = 0xFF0000;
       },
       DDERR_INVALIDPIXELFORMAT, 0},
      {"video memory", 10, 10, 0, [](DDSURFACEDESC2& d) { d.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY; },
       DDERR_INVALIDCAPS, 0},
      {"a back buffer", 10, 10, 0,
       [](DDSURFACEDESC2& d) {
         d.dwFlags |= DDSD_BACKBUFFERCOUNT;
         d.dwBackBufferCount = 1;
       },
       DDERR_INVALIDPARAMS, 0},
  };
  for (const Case& c : cases) {
    // Set before the surface is created, and on each pass, so that the padding of one case does
    // not carry over into the pitch of the next.
    display().SetRowPadding(c.padding);
    DDSURFACEDESC2 desc = testing::OffscreenDesc(c.width, c.height);
    c.change(desc);
    ComPtr<IDirectDrawSurface7> surface;
    ASSERT_EQ(device->CreateSurface(&desc, &surface, nullptr), c.expected) << c.what;
    // Refused cases end here; the pitch of 0 in their table rows is never compared.
    if (c.expected != DD_OK) {
      EXPECT_EQ(surface, nullptr) << c.what;
      continue;
    }
    DDSURFACEDESC2 got = testing::EmptyDesc();
    ASSERT_EQ(surface->GetSurfaceDesc(&got), DD_OK);
    EXPECT_EQ(got.lPitch, c.pitch) << c.what;
    EXPECT_EQ(got.dwWidth, c.width) << c.what;
    EXPECT_EQ(got.ddsCaps.dwCaps, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY) << c.what;
    // Lock must report the same pitch as GetSurfaceDesc. The write below then lands in the padding
    // of the last row: for 100 by 10 it is byte 4479, while the last pixel ends before byte 4432.
    DDSURFACEDESC2 locked = testing::EmptyDesc();
    ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(locked.lPitch, c.pitch) << c.what;
    // The last byte of the padded memory is ours to write (AddressSanitizer would object otherwise).
    static_cast<uint8_t*>(locked.lpSurface)[static_cast<size_t>(c.pitch) * c.height - 1] = 0xAA;
    ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
  }
}

TEST_F(DisplayTest, ColourFillWritesTheValueAsItIsIntoTheRectangleOnly) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> surface = testing::MakeSurface(device.Get(), testing::OffscreenDesc(8, 6));
  ASSERT_EQ(testing::Fill(surface.Get(), 0x11111111), DD_OK);
  // Right and bottom are exclusive, so this covers columns 2 to 4 and rows 1 to 3, nine pixels.
  // All 48 pixels are then compared, so a fill that spills by one row or column is caught.
  RECT r{2, 1, 5, 4};
  ASSERT_EQ(testing::Fill(surface.Get(), 0xAB123456, &r), DD_OK);  // the top byte is carried
  const testing::Pixels p = testing::Read(surface.Get());
  for (DWORD y = 0; y < 6; ++y) {
    for (DWORD x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
      EXPECT_EQ(p.At(x, y), inside ? 0xAB123456u : 0x11111111u) << x << "," << y;
    }
  }

  DDBLTFX fx{};
  fx.dwSize = 100;  // not this layer's record
  EXPECT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPARAMS);
  EXPECT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
  // With the record size now right, the refusal that follows comes from passing a source surface
  // together with a colour fill.
  fx.dwSize = sizeof(fx);
  EXPECT_EQ(surface->Blt(nullptr, surface.Get(), nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPARAMS);
  EXPECT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);  // no source
}

// Source pixels name their own position, so every destination pixel shows which source pixel it took.
DWORD SourcePixel(DWORD x, DWORD y) { return 0x5A000000u | (x << 8) | y; }

TEST_F(DisplayTest, StretchCopyTakesTheSourcePixelUnderEachDestinationPixelsCentre) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> src = testing::MakeSurface(device.Get(), testing::OffscreenDesc(8, 8));
  ComPtr<IDirectDrawSurface7> dst = testing::MakeSurface(device.Get(), testing::OffscreenDesc(16, 16));
  // The pattern puts x in the second-lowest byte and y in the lowest: pixel (3, 5) holds
  // 0x5A000305. Swapped axes or an offset of one therefore show up in the failing value.
  testing::Write(src.Get(), SourcePixel);

  struct Case {
    const char* what;
    RECT srcRect, dstRect;
    // The test indexes these lists by the offset from the destination's left and top, so their
    // lengths must equal the width and height of dstRect.
    std::vector<LONG> columns;  // source column of each destination column of dstRect
    std::vector<LONG> rows;     // source row of each destination row
  };
  // For destination offset i, the source offset is (2i + 1) * source size / (2 * destination
  // size), rounded down. Three onto two gives 3/4 and 9/4, so offsets 0 and 2, and columns 2 and
  // 4. Two onto three gives 2/6, 6/6 and 10/6, so 0, 1, 1; the middle one falls exactly on a whole
  // number, where a slightly low floating-point result would pick the wrong pixel.
  const Case cases[] = {
      {"one to one, moved", {1, 2, 4, 4}, {5, 6, 8, 8}, {1, 2, 3}, {2, 3}},
      {"doubled", {0, 0, 4, 2}, {0, 0, 8, 4}, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1}},
      {"halved", {0, 0, 4, 4}, {3, 3, 5, 5}, {1, 3}, {1, 3}},
      {"three onto two", {2, 0, 5, 3}, {0, 0, 2, 2}, {2, 4}, {0, 2}},
      {"two onto three", {6, 6, 8, 8}, {10, 10, 13, 13}, {6, 7, 7}, {6, 7, 7}},
      {"one pixel over a block", {7, 0, 8, 1}, {0, 0, 3, 2}, {7, 7, 7}, {0, 0}},
      {"a row to a column", {0, 5, 8, 6}, {0, 0, 1, 4}, {4}, {5, 5, 5, 5}},
      {"whole onto whole", {0, 0, 8, 8}, {0, 0, 16, 16},
       {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
  };
  constexpr DWORD kUntouched = 0xDEADBEEF;
  for (const Case& c : cases) {
    // Refilled for each case, so pixels copied by an earlier case cannot pass for a correct
    // result. The marker's top byte differs from the pattern's 0x5A, so the two cannot be
    // confused.
    ASSERT_EQ(testing::Fill(dst.Get(), kUntouched), DD_OK);
    RECT s = c.srcRect, d = c.dstRect;
    ASSERT_EQ(dst->Blt(&d, src.Get(), &s, DDBLT_WAIT, nullptr), DD_OK) << c.what;
    const testing::Pixels p = testing::Read(dst.Get());
    for (LONG y = 0; y < 16; ++y) {
      for (LONG x = 0; x < 16; ++x) {
        const bool inside = x >= d.left && x < d.right && y >= d.top && y < d.bottom;
        const DWORD expected =
            inside ? SourcePixel(c.columns[x - d.left], c.rows[y - d.top]) : kUntouched;
        // ASSERT stops at the first wrong pixel, which keeps a broken scaler from reporting up to
        // 256 failures per case.
        ASSERT_EQ(p.At(x, y), expected) << c.what << " at " << x << "," << y;
      }
    }
  }

  // Null rectangles: the whole source over the whole destination.
  ASSERT_EQ(dst->Blt(nullptr, src.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  const testing::Pixels whole = testing::Read(dst.Get());
  // Eight onto sixteen: offset 15 gives 31 * 8 / 32, rounded down to 7. In the next check, offsets
  // 2 and 1 give 1 and 0.
  EXPECT_EQ(whole.At(15, 15), SourcePixel(7, 7));
  EXPECT_EQ(whole.At(2, 1), SourcePixel(1, 0));
}

TEST_F(DisplayTest, CopyWithinOneSurfaceReadsTheSourceBeforeWritingIt) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> surface = testing::MakeSurface(device.Get(), testing::OffscreenDesc(8, 1));
  testing::Write(surface.Get(), SourcePixel);
  // A plain left-to-right copy would overwrite pixels 2 and 3 before reading them and repeat 0, 1
  // across the row. The expected result keeps 2, 3, 4, 5 at the end, as if the source had been
  // read in full first.
  RECT from{0, 0, 6, 1}, to{2, 0, 8, 1};  // overlapping, moving right
  ASSERT_EQ(surface->Blt(&to, surface.Get(), &from, DDBLT_WAIT, nullptr), DD_OK);
  const testing::Pixels p = testing::Read(surface.Get());
  const DWORD expected[] = {SourcePixel(0, 0), SourcePixel(1, 0), SourcePixel(0, 0), SourcePixel(1, 0),
                            SourcePixel(2, 0), SourcePixel(3, 0), SourcePixel(4, 0), SourcePixel(5, 0)};
  for (DWORD x = 0; x < 8; ++x) EXPECT_EQ(p.At(x, 0), expected[x]) << x;
}

TEST_F(DisplayTest, RectanglesMustLieInsideTheirSurface) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> a = testing::MakeSurface(device.Get(), testing::OffscreenDesc(10, 8));
  ComPtr<IDirectDrawSurface7> b = testing::MakeSurface(device.Get(), testing::OffscreenDesc(10, 8));
  ASSERT_EQ(testing::Fill(a.Get(), 7), DD_OK);
  const RECT bad[] = {
      {-1, 0, 5, 5},   // left of the surface
      {0, -1, 5, 5},   // above it
      {0, 0, 11, 5},   // one past the right edge
      {0, 0, 5, 9},    // one past the bottom
      {3, 3, 3, 5},    // empty
      {5, 5, 2, 2},    // upside down
      {20, 20, 30, 30},
  };
  const RECT good{0, 0, 10, 8};
  // Each bad rectangle is tried in four roles: fill target, copy destination, copy source and lock
  // area. The other rectangle of each copy is valid, so the error belongs to the bad one. Nothing
  // is clipped to fit, not even when part of the rectangle lies inside.
  for (const RECT& r : bad) {
    SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                 std::to_string(r.bottom));
    RECT rect = r, whole = good;
    EXPECT_EQ(testing::Fill(b.Get(), 1, &rect), DDERR_INVALIDRECT);
    EXPECT_EQ(b->Blt(&rect, a.Get(), &whole, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(b->Blt(&whole, a.Get(), &rect, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    DDSURFACEDESC2 d = testing::EmptyDesc();
    EXPECT_EQ(b->Lock(&rect, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT);
  }
  // Surface b is never successfully written, so this also relies on a new surface reading as zero.
  // Surface a was filled with 7, so a copy that went through would show.
  for (DWORD v : testing::Read(b.Get()).data) ASSERT_EQ(v, 0u);  // nothing was written by the refused calls
}

TEST_F(DisplayTest, LockGivesTheRectanglesTopLeftPixelAndThePitch) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  display().SetRowPadding(24);
  ComPtr<IDirectDrawSurface7> surface = testing::MakeSurface(device.Get(), testing::OffscreenDesc(640, 480));

  DDSURFACEDESC2 whole = testing::EmptyDesc();
  ASSERT_EQ(surface->Lock(nullptr, &whole, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr), DD_OK);
  // 640 * 4 = 2560, plus the padding of 24.
  ASSERT_EQ(whole.lPitch, 2584);
  // Kept after the unlock purely for comparing addresses, not for access. The checks below
  // therefore need later locks to show the surface at the same place.
  auto* base = static_cast<uint8_t*>(whole.lpSurface);
  ASSERT_EQ(surface->Unlock(nullptr), DD_OK);

  // Two rectangles of one surface at once, as a copy within the target does.
  RECT source{10, 20, 110, 70}, destination{300, 20, 400, 70};
  DDSURFACEDESC2 s = testing::EmptyDesc(), d = testing::EmptyDesc();
  ASSERT_EQ(surface->Lock(&source, &s, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr), DD_OK);
  ASSERT_EQ(surface->Lock(&destination, &d, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr), DD_OK);
  // Row 20 and column 10 give 20 * 2584 + 10 * 4 = 51720 bytes from the start of the surface.
  EXPECT_EQ(s.lpSurface, base + 20 * 2584 + 10 * 4);
  EXPECT_EQ(d.lpSurface, base + 20 * 2584 + 300 * 4);
  EXPECT_EQ(s.lPitch, 2584);
  // The description is of the whole surface; the width of the locked rectangle, 100, is not
  // reported.
  EXPECT_EQ(s.dwWidth, 640u);
  *static_cast<DWORD*>(d.lpSurface) = 0x00ABCDEF;

  // Overlapping what this thread holds, and unlocking what it does not hold, are refused.
  RECT overlapping{100, 60, 120, 80};
  DDSURFACEDESC2 o = testing::EmptyDesc();
  EXPECT_EQ(surface->Lock(&overlapping, &o, DDLOCK_WAIT, nullptr), DDERR_LOCKEDSURFACES);
  EXPECT_EQ(surface->Lock(nullptr, &o, DDLOCK_WAIT, nullptr), DDERR_LOCKEDSURFACES);
  // One row taller than the locked source. Unlock wants the exact rectangle of a held lock, and a
  // null rectangle stands for a whole-surface lock, not for all locks held.
  RECT other{10, 20, 110, 71};
  EXPECT_EQ(surface->Unlock(&other), DDERR_NOTLOCKED);
  EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);
  // The calling thread's own locks make the blitter refuse the surface.
  EXPECT_EQ(testing::Fill(surface.Get(), 1), DDERR_LOCKEDSURFACES);

  ASSERT_EQ(surface->Unlock(&source), DD_OK);
  EXPECT_EQ(surface->Unlock(&source), DDERR_NOTLOCKED);
  ASSERT_EQ(surface->Unlock(&destination), DD_OK);
  EXPECT_EQ(testing::Read(surface.Get()).At(300, 20), 0x00ABCDEFu);

  DDSURFACEDESC2 wrong = testing::EmptyDesc();
  wrong.dwSize = 124;
  EXPECT_EQ(surface->Lock(nullptr, &wrong, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
  // A non-null last argument is refused. No lock is held by now, so the error can only concern the
  // arguments.
  int event = 0;
  EXPECT_EQ(surface->Lock(nullptr, &o, DDLOCK_WAIT, &event), DDERR_INVALIDPARAMS);
}

// Holds a lock of `rect` of surface on its own thread until released.
class LockHolder {
 public:
  // The constructor may return before the new thread has its lock, so callers must wait on
  // Locked() before relying on it. The lock is taken and released on the same thread because locks
  // belong to the thread that took them. The lambda is mutable because Lock and Unlock take a
  // pointer to a non-const rectangle.
  LockHolder(IDirectDrawSurface7* surface, RECT rect)
      : thread_([this, surface, rect]() mutable {
          DDSURFACEDESC2 d = testing::EmptyDesc();
          locked_.set_value(surface->Lock(&rect, &d, DDLOCK_WAIT, nullptr));
          release_.get_future().wait();
          unlocked_ = surface->Unlock(&rect);
        }) {}
  // Lets the thread finish when a test leaves early through a failed ASSERT; destroying a joinable
  // std::thread would end the program.
  ~LockHolder() { Release(); }
  // To be called once per holder, since get() uses up the future.
  HRESULT Locked() { return locked_future_.get(); }
  HRESULT Release() {
    // After the join the thread is no longer joinable, so a second call, such as the destructor's
    // after an explicit Release, skips setting the promise again, which would throw. The join also
    // makes it sound to read unlocked_ without a mutex.
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
    return unlocked_;
  }

 private:
  std::promise<HRESULT> locked_;
  std::future<HRESULT> locked_future_ = locked_.get_future();
  std::promise<void> release_;
  HRESULT unlocked_ = E_FAIL;
  // Declared last because members are initialised in declaration order: the thread starts running
  // at once and uses the promises and unlocked_, which must exist by then.
  std::thread thread_;
};

TEST_F(DisplayTest, SurfaceLockedByAnotherThreadIsBusy) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> front = testing::MakeSurface(device.Get(), testing::ChainDesc());
  ComPtr<IDirectDrawSurface7> back = testing::BackBuffer(front.Get());
  ComPtr<IDirectDrawSurface7> target = testing::MakeSurface(device.Get(), testing::OffscreenDesc(640, 480));

  {
    LockHolder holder(target.Get(), RECT{0, 0, 10, 10});
    ASSERT_EQ(holder.Locked(), DD_OK);
    DDSURFACEDESC2 d = testing::EmptyDesc();
    RECT elsewhere{100, 100, 110, 110};  // another thread's lock makes the whole surface busy
    // Flags of 0 mean no waiting, so the busy answer comes back at once. With DDLOCK_WAIT this
    // thread would block, since the holder is not released until later.
    EXPECT_EQ(target->Lock(&elsewhere, &d, 0, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(testing::Fill(target.Get(), 1), DDERR_SURFACEBUSY);                          // as destination
    // Unlike Lock, the blitter does not wait out another thread's lock even with its wait flag; it
    // reports the surface as busy.
    EXPECT_EQ(back->Blt(nullptr, target.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);  // as source
    EXPECT_EQ(target->Unlock(nullptr), DDERR_NOTLOCKED);  // not this thread's lock
    EXPECT_EQ(holder.Release(), DD_OK);
  }
  EXPECT_EQ(back->Blt(nullptr, target.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);

  {
    LockHolder holder(back.Get(), RECT{0, 0, 640, 480});
    ASSERT_EQ(holder.Locked(), DD_OK);
    // The flip is asked of the front surface while the lock is on the back buffer, so a flip must
    // look at the locks of both. The holder's destructor gives the lock back at the end of this
    // block.
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
  }
  DDSURFACEDESC2 d = testing::EmptyDesc();
  ASSERT_EQ(front->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // The code tells whose lock is in the way: DDERR_LOCKEDSURFACES for the calling thread's own,
  // DDERR_SURFACEBUSY for another thread's.
  EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DDERR_LOCKEDSURFACES);
  ASSERT_EQ(front->Unlock(nullptr), DD_OK);
  EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  // One flip succeeded; the two refused ones must not have reached the display.
  EXPECT_EQ(display().FlipCount(), 1u);
}

TEST_F(DisplayTest, LockWithWaitWaitsForTheOtherThreadsUnlock) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> target = testing::MakeSurface(device.Get(), testing::OffscreenDesc(64, 64));
  LockHolder holder(target.Get(), RECT{0, 0, 64, 64});
  ASSERT_EQ(holder.Locked(), DD_OK);

  auto waiter = std::async(std::launch::async, [&] {
    DDSURFACEDESC2 d = testing::EmptyDesc();
    RECT r{0, 0, 8, 8};
    HRESULT hr = target->Lock(&r, &d, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr);
    // Unlocked on the waiter's own thread, as the lock would not be found from the test's thread.
    if (hr == DD_OK) target->Unlock(&r);
    return hr;
  });
  // Still waiting after 100 ms shows that the lock call really blocks. Keep this an EXPECT: an
  // early return would destroy the waiter's future first, which blocks until its task ends, while
  // the holder, destroyed later, still has the lock.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(holder.Release(), DD_OK);
  EXPECT_EQ(waiter.get(), DD_OK);
}

TEST_F(DisplayTest, LockWaitingForAnotherThreadEndsWhenTheSurfaceIsLost) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> front = testing::MakeSurface(device.Get(), testing::ChainDesc());
  LockHolder holder(front.Get(), RECT{0, 0, 64, 64});
  ASSERT_EQ(holder.Locked(), DD_OK);
  auto waiter = std::async(std::launch::async, [&] {
    DDSURFACEDESC2 d = testing::EmptyDesc();
    return front->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The holder keeps its lock across the loss, so what ends the wait is the loss and not an
  // unlock. That is why the waiter's result is fetched before Release is called.
  display().LoseSurfaces();
  EXPECT_EQ(waiter.get(), DDERR_SURFACELOST);
  // The lock taken before the loss can still be given back, so the surface can be restored and used.
  EXPECT_EQ(holder.Release(), DD_OK);
  ASSERT_EQ(front->Restore(), DD_OK);
  DDSURFACEDESC2 d = testing::EmptyDesc();
  // Without the wait flag, success at once shows that neither the holder nor the ended waiter left
  // a lock behind.
  EXPECT_EQ(front->Lock(nullptr, &d, 0, nullptr), DD_OK);
  EXPECT_EQ(front->Unlock(nullptr), DD_OK);
}

}  // namespace
}  // namespace qz::ddraw
