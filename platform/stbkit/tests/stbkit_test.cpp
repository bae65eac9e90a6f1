// The simulated STB Rurer kit as its users see it: the boards its key configures, the board and audio
// control on the virtual clock, the DirectDraw emulation's surfaces in video memory, locks, overlays and
// their stacking, the surface extension, and the composed output read back pixel for pixel.
#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/unknown.h"
#include "compose.h"
#include "ddraw/display.h"
#include "reusedframe.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace qz::stbkit;

namespace {

constexpr DWORD kMiB = 1024 * 1024;

struct Reported {
  GUID clsid;
  std::string description;
};

BOOL Collect(GUID* guid, LPSTR description, LPSTR, LPVOID context) {
  static_cast<std::vector<Reported>*>(context)->push_back(Reported{*guid, description});
  return TRUE;
}

STBBoardInitRecord Record(bool pal) {
  STBBoardInitRecord r{};
  r.words[0] = 4;
  r.words[1] = 524288;
  r.words[2] = 33;
  r.words[8] = pal ? 1 : 0;
  return r;
}

DDSURFACEDESC Desc() {
  DDSURFACEDESC d{};
  d.dwSize = sizeof(DDSURFACEDESC);
  return d;
}

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, ConfigureKit(2, 8 * kMiB)); }
  void TearDown() override { ResetKit(); }

  template <class T>
  qz::ComPtr<T> Make(REFCLSID clsid) {
    qz::ComPtr<T> p;
    EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &p, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER));
    return p;
  }
  qz::ComPtr<IBoardControl> Control(DWORD b = 0) { return Make<IBoardControl>(CLSID_STBRurerControl[b]); }
  qz::ComPtr<IDirectDraw2> Rgb(DWORD b = 0) { return Make<IDirectDraw2>(CLSID_STBRurerRGBEmulation[b]); }
  qz::ComPtr<IDirectDraw2> Yuv(DWORD b = 0) { return Make<IDirectDraw2>(CLSID_STBRurerYUVEmulation[b]); }

  static qz::ComPtr<IDirectDrawSurface> Primary(IDirectDraw2* dd, DWORD backBuffers = 0) {
    DDSURFACEDESC d = Desc();
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (backBuffers) {
      d.dwFlags |= DDSD_BACKBUFFERCOUNT;
      d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | DDSCAPS_FLIP;
      d.dwBackBufferCount = backBuffers;
    }
    qz::ComPtr<IDirectDrawSurface> s;
    EXPECT_EQ(DD_OK, dd->CreateSurface(&d, &s, nullptr));
    return s;
  }
  static HRESULT Overlay(IDirectDraw2* dd, DWORD w, DWORD h, IDirectDrawSurface** out,
                         DWORD backBuffers = 0) {
    DDSURFACEDESC d = Desc();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
    d.dwWidth = w;
    d.dwHeight = h;
    d.ddpfPixelFormat.dwSize = 32;
    d.ddpfPixelFormat.dwFlags = DDPF_RGB;
    d.ddpfPixelFormat.dwRGBBitCount = 32;
    if (backBuffers) {
      d.dwFlags |= DDSD_BACKBUFFERCOUNT;
      d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | DDSCAPS_FLIP;
      d.dwBackBufferCount = backBuffers;
    }
    return dd->CreateSurface(&d, out, nullptr);
  }
  // Fills a surface with one pixel value through Lock.
  static void Fill(IDirectDrawSurface* s, DWORD pixel) {
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    auto* p = static_cast<DWORD*>(d.lpSurface);
    for (DWORD y = 0; y < d.dwHeight; ++y) {
      for (DWORD x = 0; x < d.dwWidth; ++x) p[y * (d.lPitch / 4) + x] = pixel;
    }
    ASSERT_EQ(DD_OK, s->Unlock(d.lpSurface));
  }
  static void Put(IDirectDrawSurface* s, DWORD x, DWORD y, DWORD pixel) {
    DDSURFACEDESC d = Desc();
    RECT r{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + 1), static_cast<LONG>(y + 1)};
    ASSERT_EQ(DD_OK, s->Lock(&r, &d, DDLOCK_WAIT, nullptr));
    DWORD* p = static_cast<DWORD*>(d.lpSurface) + y * (d.lPitch / 4) + x;
    *p = pixel;
    ASSERT_EQ(DD_OK, s->Unlock(p));
  }
  static HRESULT Show(IDirectDrawSurface* overlay, IDirectDrawSurface* primary, RECT src, RECT dst,
                      DWORD flags = DDOVER_SHOW | DDOVER_ALPHASRC) {
    return overlay->UpdateOverlay(&src, primary, &dst, flags, nullptr);
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
};

// ---- enumeration ---------------------------------------------------------------------------------------------
TEST_F(KitTest, EnumeratorsReportEachConfiguredBoardsObjectsWithTheDigitAndProcessorInTheDescription) {
  struct Case {
    DWORD boards;
    size_t controls;
  } cases[] = {{1, 1}, {4, 4}, {0, 0}, {7, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boards);
    ASSERT_EQ(S_OK, ConfigureKit(c.boards));
    std::vector<Reported> controls, emulations;
    ASSERT_EQ(S_OK, StbRurerControlEnumerate(&Collect, &controls));
    ASSERT_EQ(S_OK, DirectDrawEmulationEnumerateEx(&Collect, &emulations, 0));
    ASSERT_EQ(c.controls, controls.size());
    ASSERT_EQ(2 * c.controls, emulations.size());
    for (size_t b = 0; b < c.controls; ++b) {
      EXPECT_EQ(CLSID_STBRurerControl[b], controls[b].clsid);
      EXPECT_EQ('0' + b, static_cast<size_t>(controls[b].description.back()));
      const std::string& rgb = emulations[2 * b].description;
      const std::string& yuv = emulations[2 * b + 1].description;
      EXPECT_EQ(CLSID_STBRurerRGBEmulation[b], emulations[2 * b].clsid);
      EXPECT_EQ(CLSID_STBRurerYUVEmulation[b], emulations[2 * b + 1].clsid);
      EXPECT_EQ("RGB", rgb.substr(24, 3));
      EXPECT_EQ("YUV", yuv.substr(24, 3));
      EXPECT_EQ('0' + b, static_cast<size_t>(yuv.back()));
    }
  }
  // A board the key does not configure cannot be made.
  ASSERT_EQ(S_OK, ConfigureKit(1));
  qz::ComPtr<IBoardControl> none;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, qz::CreateInstance(CLSID_STBRurerControl[1], &none, CLSCTX_INPROC_SERVER));
}

TEST_F(KitTest, AHiddenYuvObjectIsLeftOutOfTheEmulationEnumeration) {
  HideObject(1, KitObject::kYuv);
  std::vector<Reported> emulations;
  ASSERT_EQ(S_OK, DirectDrawEmulationEnumerateEx(&Collect, &emulations, 0));
  ASSERT_EQ(3u, emulations.size());
  EXPECT_EQ(CLSID_STBRurerRGBEmulation[1], emulations[2].clsid);
  EXPECT_EQ(DDERR_INVALIDPARAMS, DirectDrawEmulationEnumerateEx(&Collect, &emulations, 1));
}

// ---- board control --------------------------------------------------------------------------------------------
TEST_F(KitTest, InitBoardChecksTheRecordAndTheBoardRunsAfterTheReadyDelay) {
  qz::ComPtr<IBoardControl> control = Control();
  struct Case {
    DWORD word, value;
    HRESULT expected;
  } refused[] = {{0, 3, E_INVALIDARG}, {0, 0, E_INVALIDARG}, {8, 2, E_INVALIDARG}};
  for (const Case& c : refused) {
    STBBoardInitRecord r = Record(false);
    r.words[c.word] = c.value;
    EXPECT_EQ(c.expected, control->InitBoard(&r));
  }
  DWORD status = 99;
  ASSERT_EQ(S_OK, control->GetBoardStatus(&status));
  EXPECT_EQ(STB_BOARD_STATUS_DOWN, status);

  STBBoardInitRecord r = Record(false);
  r.words[4] = 53;
  ASSERT_EQ(S_OK, control->InitBoard(&r));
  ASSERT_EQ(S_OK, control->GetBoardStatus(&status));
  EXPECT_EQ(STB_BOARD_STATUS_STARTING, status);
  clock_.Advance(199ms);
  ASSERT_EQ(S_OK, control->GetBoardStatus(&status));
  EXPECT_EQ(STB_BOARD_STATUS_STARTING, status);
  clock_.Advance(1ms);
  ASSERT_EQ(S_OK, control->GetBoardStatus(&status));
  EXPECT_EQ(STB_BOARD_STATUS_RUNNING, status);

  const BoardSnapshot snap = Snapshot(0);
  EXPECT_EQ(4u, snap.initCalls);
  EXPECT_EQ(53u, snap.initRecord[4]);
  EXPECT_EQ(524288u, snap.initRecord[1]);
  EXPECT_FALSE(snap.pal);

  STBBoardVersion version{};
  ASSERT_EQ(S_OK, control->GetBoardVersion(&version));
  EXPECT_EQ(0x0002000Fu, version.dwRomVersion);
}

TEST_F(KitTest, InjectedBoardFailuresRefuseInitAndKeepABoardFromEverRunning) {
  qz::ComPtr<IBoardControl> control = Control();
  FailNext(0, Operation::kInitBoard, E_FAIL, 2);
  STBBoardInitRecord r = Record(true);
  EXPECT_EQ(E_FAIL, control->InitBoard(&r));
  EXPECT_EQ(E_FAIL, control->InitBoard(&r));
  EXPECT_EQ(STB_BOARD_STATUS_DOWN, Snapshot(0).status);
  SetNeverRunning(0, true);
  ASSERT_EQ(S_OK, control->InitBoard(&r));
  clock_.Advance(60s);
  DWORD status = 0;
  ASSERT_EQ(S_OK, control->GetBoardStatus(&status));
  EXPECT_EQ(STB_BOARD_STATUS_STARTING, status);
  EXPECT_EQ(3u, Snapshot(0).initCalls);

  FailNext(0, Operation::kGetBoardStatus, E_UNEXPECTED);
  EXPECT_EQ(E_UNEXPECTED, control->GetBoardStatus(&status));
  EXPECT_EQ(S_OK, control->GetBoardStatus(&status));
  FailNext(0, Operation::kCreateObject, E_OUTOFMEMORY);
  qz::ComPtr<IDirectDraw2> dd;
  EXPECT_EQ(E_OUTOFMEMORY, qz::CreateInstance(CLSID_STBRurerRGBEmulation[0], &dd, CLSCTX_INPROC_SERVER));
}

TEST_F(KitTest, VerticalsCountFieldsOfTheBoardsStandardOnTheClock) {
  struct Case {
    bool pal;
    std::chrono::milliseconds after;
    uint64_t verticals;
  } cases[] = {{false, 1000ms, 59}, {false, 1001ms, 60}, {false, 10010ms, 600}, {true, 1000ms, 50}, {true, 19ms, 0},
               {true, 20ms, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after.count());
    ResetKit();
    qz::ComPtr<IBoardControl> control = Control();
    STBBoardInitRecord r = Record(c.pal);
    ASSERT_EQ(S_OK, control->InitBoard(&r));
    clock_.Advance(c.after);
    EXPECT_EQ(c.verticals, Snapshot(0).verticals);
  }
}

TEST_F(KitTest, AudioControlAndBypassAreKeptAsState) {
  qz::ComPtr<IBoardControl> control = Control();
  qz::ComPtr<STBAudioControl> audio;
  ASSERT_EQ(S_OK, control->QueryInterface(&audio));
  STBBoardInitRecord r = Record(false);
  ASSERT_EQ(S_OK, control->InitBoard(&r));
  DWORD source = 9;
  ASSERT_EQ(S_OK, audio->GetSource(&source));
  EXPECT_EQ(STB_AUDIO_SOURCE_MPEG, source);
  ASSERT_EQ(S_OK, audio->SetAudio(STB_AUDIO_SOURCE_EXTERNAL, 40));
  ASSERT_EQ(S_OK, audio->SetSource(STB_AUDIO_SOURCE_EXTERNAL));
  ASSERT_EQ(S_OK, audio->SetDelay(12));
  EXPECT_EQ(E_INVALIDARG, audio->SetSource(2));
  ASSERT_EQ(S_OK, control->EnableBypass(1));
  const BoardSnapshot snap = Snapshot(0);
  EXPECT_EQ(STB_AUDIO_SOURCE_EXTERNAL, snap.audioSource);
  EXPECT_EQ(40u, snap.volumes[STB_AUDIO_SOURCE_EXTERNAL]);
  EXPECT_EQ(12u, snap.audioDelay);
  EXPECT_TRUE(snap.bypass);
  FailNext(0, Operation::kSetAudio, E_FAIL);
  EXPECT_EQ(E_FAIL, audio->SetAudio(0, 1));
  EXPECT_EQ(0u, Snapshot(0).volumes[0]);
}

// ---- DirectDraw emulation -----------------------------------------------------------------------------------
TEST_F(KitTest, DisplayModesAndThePrimarysSize) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb(), yuv = Yuv();
  struct Case {
    IDirectDraw2* dd;
    DWORD w, h, bpp, rate;
    HRESULT expected;
  } cases[] = {{rgb.Get(), 720, 480, 32, 60, DD_OK},  {rgb.Get(), 720, 576, 32, 50, DD_OK},
               {yuv.Get(), 720, 576, 16, 50, DD_OK},  {rgb.Get(), 720, 576, 16, 50, DDERR_INVALIDMODE},
               {yuv.Get(), 720, 480, 32, 60, DDERR_INVALIDMODE}, {rgb.Get(), 640, 480, 32, 60, DDERR_INVALIDMODE},
               {rgb.Get(), 720, 480, 32, 50, DDERR_INVALIDMODE}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.dd->SetDisplayMode(c.w, c.h, c.bpp, c.rate, 0)) << c.w << "x" << c.h << "x" << c.bpp;
  }
  qz::ComPtr<IDirectDrawSurface> primary = Primary(rgb.Get());
  DDSURFACEDESC d{};
  d.dwSize = 108;
  ASSERT_EQ(DD_OK, primary->GetSurfaceDesc(&d));
  EXPECT_EQ(720u, d.dwWidth);
  EXPECT_EQ(576u, d.dwHeight);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
  DDSURFACEDESC again = Desc();
  again.dwFlags = DDSD_CAPS;
  again.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  qz::ComPtr<IDirectDrawSurface> second;
  EXPECT_EQ(DDERR_PRIMARYSURFACEALREADYEXISTS, rgb->CreateSurface(&again, &second, nullptr));
  EXPECT_TRUE(Snapshot(0).rgbPrimary);
}

TEST_F(KitTest, SurfacesLiveInVideoMemoryUntilTheirLastReferenceGoes) {
  ASSERT_EQ(S_OK, ConfigureKit(1, 3 * 100 * 100 * 4));
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> a, b, c;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 100, 100, &a, 1));
  EXPECT_EQ(E_OUTOFMEMORY, Overlay(rgb.Get(), 100, 100, &b, 1));  // a chain of two does not fit any more
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 100, 100, &b));
  EXPECT_EQ(3u * 40000, Snapshot(0).videoMemoryUsed);
  EXPECT_EQ(E_OUTOFMEMORY, Overlay(rgb.Get(), 1, 1, &c));
  qz::ComPtr<IDirectDrawSurface> back;
  DDSCAPS caps{DDSCAPS_BACKBUFFER};
  ASSERT_EQ(DD_OK, a->GetAttachedSurface(&caps, &back));
  a.Reset();
  EXPECT_EQ(3u * 40000, Snapshot(0).videoMemoryUsed);  // the back buffer still holds the chain
  back.Reset();
  EXPECT_EQ(40000u, Snapshot(0).videoMemoryUsed);
  EXPECT_EQ(DD_OK, Overlay(rgb.Get(), 100, 100, &c, 1));
  SetVideoMemory(0, 0);
  EXPECT_EQ(E_OUTOFMEMORY, Overlay(rgb.Get(), 1, 1, &a));
}

TEST_F(KitTest, FlipHandsTheChainsContentsOnAndLocksPointAtTheFirstPixel) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> front;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 8, 4, &front, 2));
  DDSCAPS caps{DDSCAPS_BACKBUFFER};
  qz::ComPtr<IDirectDrawSurface> back1, back2;
  ASSERT_EQ(DD_OK, front->GetAttachedSurface(&caps, &back1));
  ASSERT_EQ(DD_OK, back1->GetAttachedSurface(&caps, &back2));
  Put(front.Get(), 0, 0, 0xF0);
  Put(back1.Get(), 0, 0, 0xB1);
  Put(back2.Get(), 0, 0, 0xB2);
  ASSERT_EQ(DD_OK, front->Flip(nullptr, DDFLIP_WAIT));
  auto first = [](IDirectDrawSurface* s) {
    DDSURFACEDESC d = Desc();
    RECT r{2, 1, 3, 2};
    EXPECT_EQ(DD_OK, s->Lock(&r, &d, DDLOCK_WAIT, nullptr));
    const DWORD v = *static_cast<DWORD*>(d.lpSurface);
    EXPECT_EQ(32, d.lPitch);
    EXPECT_EQ(DD_OK, s->Unlock(d.lpSurface));
    return v;
  };
  EXPECT_EQ(0xB1u, first(front.Get()));
  EXPECT_EQ(0xB2u, first(back1.Get()));
  EXPECT_EQ(0xF0u, first(back2.Get()));
  EXPECT_EQ(DDERR_NOTFLIPPABLE, back1->Flip(nullptr, DDFLIP_WAIT));

  // Locked: the chain does not flip.
  DDSURFACEDESC d = Desc();
  ASSERT_EQ(DD_OK, back1->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  EXPECT_EQ(DDERR_SURFACEBUSY, front->Flip(nullptr, DDFLIP_WAIT));
  ASSERT_EQ(DD_OK, back1->Unlock(d.lpSurface));
  EXPECT_EQ(DDERR_NOTLOCKED, back1->Unlock(d.lpSurface));
}

TEST_F(KitTest, LockRefusesRectanglesOffTheSurface) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> s;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 10, 6, &s));
  struct Case {
    RECT r;
    HRESULT expected;
  } cases[] = {{{0, 0, 10, 6}, DD_OK},           {{9, 5, 10, 6}, DD_OK},           {{3, 3, 3, 3}, DD_OK},
               {{-1, 0, 2, 2}, DDERR_INVALIDRECT}, {{0, -1, 2, 2}, DDERR_INVALIDRECT}, {{0, 0, 11, 2}, DDERR_INVALIDRECT},
               {{0, 0, 2, 7}, DDERR_INVALIDRECT},  {{5, 0, 4, 2}, DDERR_INVALIDRECT}};
  for (const Case& c : cases) {
    DDSURFACEDESC d = Desc();
    RECT r = c.r;
    const HRESULT hr = s->Lock(&r, &d, DDLOCK_WAIT, nullptr);
    EXPECT_EQ(c.expected, hr) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(DD_OK, s->Unlock(d.lpSurface));
    }
  }
  FailNext(0, Operation::kLock, DDERR_SURFACELOST);
  DDSURFACEDESC d = Desc();
  EXPECT_EQ(DDERR_SURFACELOST, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  d.dwSize = 7;
  EXPECT_EQ(DDERR_INVALIDPARAMS, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
}

TEST_F(KitTest, UpdateOverlayChecksItsRectanglesAndTarget) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> primary = Primary(rgb.Get());
  qz::ComPtr<IDirectDrawSurface> ov, other;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 10, 10, &ov));
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 10, 10, &other));
  struct Case {
    RECT src, dst;
    DWORD flags;
    HRESULT expected;
  } cases[] = {
      {{0, 0, 9, 9}, {700, 470, 730, 490}, DDOVER_SHOW | DDOVER_ALPHASRC, DD_OK},  // reaches off the primary
      {{0, 0, 10, 9}, {0, 0, 9, 9}, DDOVER_SHOW, DDERR_INVALIDRECT},               // source off the overlay
      {{0, 0, 10, 9}, {0, 0, 9, 9}, DDOVER_HIDE, DD_OK},                           // hidden: not checked
      {{0, 0, -1, -1}, {0, 0, -1, -1}, DDOVER_SHOW, DD_OK},                        // empty: shows nothing
      {{0, 0, -2, 0}, {0, 0, 0, 0}, DDOVER_SHOW, DDERR_INVALIDRECT},
      {{0, 0, 9, 9}, {0, 0, 9, 9}, DDOVER_SHOW | DDOVER_HIDE, DDERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Show(ov.Get(), primary.Get(), c.src, c.dst, c.flags)) << c.src.right << " " << c.flags;
  }
  RECT r{0, 0, 9, 9};
  EXPECT_EQ(DDERR_INVALIDSURFACETYPE, ov->UpdateOverlay(&r, other.Get(), &r, DDOVER_SHOW, nullptr));
  EXPECT_EQ(DDERR_NOTAOVERLAYSURFACE, primary->UpdateOverlay(&r, primary.Get(), &r, DDOVER_SHOW, nullptr));
  FailNext(0, Operation::kUpdateOverlay, E_FAIL);
  EXPECT_EQ(E_FAIL, Show(ov.Get(), primary.Get(), {0, 0, 9, 9}, {0, 0, 9, 9}));
  const OverlaySnapshot snap = Snapshot(0).overlays[0];
  EXPECT_EQ(SurfaceId(ov.Get()), snap.id);
  EXPECT_TRUE(snap.shown);
  EXPECT_EQ(-1, snap.source.right);  // the failed update changed nothing
}

TEST_F(KitTest, ZOrderSendsToBackAndInsertsInFrontOfAReference) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> a, b, c;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 4, 4, &a));
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 4, 4, &b));
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 4, 4, &c));
  auto order = [&] {
    std::vector<uint64_t> ids;
    for (const OverlaySnapshot& o : Snapshot(0).overlays) ids.push_back(o.id);
    return ids;
  };
  const uint64_t ia = SurfaceId(a.Get()), ib = SurfaceId(b.Get()), ic = SurfaceId(c.Get());
  EXPECT_EQ((std::vector<uint64_t>{ia, ib, ic}), order());
  ASSERT_EQ(DD_OK, c->UpdateOverlayZOrder(DDOVERZ_SENDTOBACK, nullptr));
  EXPECT_EQ((std::vector<uint64_t>{ic, ia, ib}), order());
  ASSERT_EQ(DD_OK, b->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, c.Get()));
  EXPECT_EQ((std::vector<uint64_t>{ic, ib, ia}), order());
  ASSERT_EQ(DD_OK, c->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, a.Get()));
  EXPECT_EQ((std::vector<uint64_t>{ib, ia, ic}), order());
  EXPECT_EQ(DDERR_INVALIDPARAMS, a->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, nullptr));
  EXPECT_EQ(DDERR_INVALIDPARAMS, a->UpdateOverlayZOrder(2, nullptr));
  b.Reset();
  EXPECT_EQ((std::vector<uint64_t>{ia, ic}), order());
}

// ---- the surface extension ------------------------------------------------------------------------------------
TEST_F(KitTest, ExtensionKeepsTheRecordAndHoldsOverlayUpdatesWhileSuspended) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> primary = Primary(rgb.Get());
  qz::ComPtr<IDirectDrawSurface> ov;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 10, 10, &ov));
  qz::ComPtr<ISTBTDDSurfaceExt> ext;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBTDDExtension, &ext, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER));
  SurfaceExtDesc rec{};
  rec.dwSize = 44;
  EXPECT_EQ(DDERR_INVALIDOBJECT, ext->SetSurfaceDescExt(&rec));
  ASSERT_EQ(S_OK, ext->AssignSurface(ov.Get()));
  rec.dwFlags = 1;
  rec.lEndLine = 77;
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&rec));
  SurfaceExtDesc back{};
  back.dwSize = sizeof(SurfaceExtDesc);
  ASSERT_EQ(S_OK, ext->GetSurfaceDescEx(&back));
  EXPECT_EQ(77, back.lEndLine);
  EXPECT_EQ(1u, back.dwFlags);

  ASSERT_EQ(S_OK, ext->SuspendUpdates(1));
  ASSERT_EQ(DD_OK, Show(ov.Get(), primary.Get(), {0, 0, 9, 9}, {5, 5, 14, 14}));
  EXPECT_FALSE(Snapshot(0).overlays[0].shown);
  ASSERT_EQ(S_OK, ext->SuspendUpdates(0));
  EXPECT_TRUE(Snapshot(0).overlays[0].shown);
  EXPECT_EQ(14, Snapshot(0).overlays[0].destination.right);
}

TEST_F(KitTest, FlickerFilterAnswersAsInjected) {
  qz::ComPtr<IDirectDraw2> rgb = Rgb();
  qz::ComPtr<IDirectDrawSurface> ov;
  ASSERT_EQ(DD_OK, Overlay(rgb.Get(), 10, 10, &ov));
  qz::ComPtr<ISTBTDDSurfaceExt> ext;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBTDDExtension, &ext, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, ext->AssignSurface(ov.Get()));
  POINT at{1, 2};
  SIZE size{3, 4};
  DWORD done = 0, value = 0;

  // By default the filter is done two fields after it started.
  ASSERT_EQ(S_OK, ext->StartFlickerFilter(&at, &size, 0));
  ASSERT_EQ(S_OK, ext->QueryFlickerFilterDone(&done, &value));
  EXPECT_EQ(0u, done);
  clock_.Advance(34ms);
  ASSERT_EQ(S_OK, ext->QueryFlickerFilterDone(&done, &value));
  EXPECT_EQ(1u, done);
  EXPECT_EQ(S_OK, ext->StopFlickerFilter());

  SetFlickerFilterOutcome(0, FlickerFilterOutcome{S_OK, S_OK, -1, S_OK});
  ASSERT_EQ(S_OK, ext->StartFlickerFilter(&at, &size, 0));
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(S_OK, ext->QueryFlickerFilterDone(&done, &value));
    ASSERT_EQ(0u, done);
  }
  SetFlickerFilterOutcome(0, FlickerFilterOutcome{S_FALSE, S_OK, 1, E_FAIL});
  EXPECT_EQ(S_FALSE, ext->StartFlickerFilter(&at, &size, 0));
  EXPECT_EQ(E_FAIL, ext->StopFlickerFilter());
  SetFlickerFilterOutcome(0, FlickerFilterOutcome{S_OK, E_UNEXPECTED, 1, S_OK});
  ASSERT_EQ(S_OK, ext->StartFlickerFilter(&at, &size, 0));
  EXPECT_EQ(E_UNEXPECTED, ext->QueryFlickerFilterDone(&done, &value));
  const OverlaySnapshot snap = Snapshot(0).overlays[0];
  EXPECT_EQ(4u, snap.flickerStarts);
  EXPECT_EQ(4, snap.flickerRect.right);
  EXPECT_EQ(6, snap.flickerRect.bottom);
}

// ---- the output ------------------------------------------------------------------------------------------------
TEST(KitOver, IsPixmansPremultipliedOver) {
  struct Case {
    DWORD s, d, expected;
  } cases[] = {{0x80402010, 0xFF808080, 0xFF806050}, {0xFF112233, 0xFF445566, 0xFF112233},
               {0x00000000, 0xFF445566, 0xFF445566}, {0x80808080, 0xFF000000, 0xFF808080},
               {0x40404040, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFF000000, 0x00000000, 0xFF000000}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, qz::stbkit::detail::Over(c.s, c.d)) << std::hex << c.s;
}

TEST(KitOver, RowsGiveThePixelOverForEveryAlphaAndDestinationValue) {
  // Every alpha over every destination channel value, in rows whose length leaves a tail, with source channels
  // below, at and above the alpha (the last saturates).
  std::vector<DWORD> src, dst;
  for (DWORD a = 0; a < 256; ++a) {
    for (DWORD v = 0; v < 256; ++v) {
      src.push_back(a << 24 | (a / 2) << 16 | a << 8 | 0xFF);
      dst.push_back(v << 24 | v << 16 | (255 - v) << 8 | v);
    }
  }
  src.resize(src.size() - 3);
  dst.resize(src.size());
  std::vector<DWORD> row = dst;
  qz::stbkit::detail::OverRow(row.data(), src.data(), row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    ASSERT_EQ(qz::stbkit::detail::Over(src[i], dst[i]), row[i]) << std::hex << src[i] << " over " << dst[i];
  }
}

// The card's stacking: a global surface (the primary), an opaque overlay at z 0, a half-transparent one at z 10
// and one at z -1, which compares as the largest unsigned z and so lies in front.
class KitFrameTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    control_ = Control();
    STBBoardInitRecord r = Record(false);
    ASSERT_EQ(S_OK, control_->InitBoard(&r));
    rgb_ = Rgb();
    ASSERT_EQ(DD_OK, rgb_->SetDisplayMode(720, 480, 32, 60, 0));
    primary_ = Primary(rgb_.Get());
    ASSERT_EQ(DD_OK, Overlay(rgb_.Get(), 100, 100, &z0_));
    ASSERT_EQ(DD_OK, Overlay(rgb_.Get(), 100, 100, &z10_));
    ASSERT_EQ(DD_OK, Overlay(rgb_.Get(), 20, 20, &front_));
    Fill(primary_.Get(), 0x00000000);
    for (DWORD x = 0; x < 720; ++x) Put(primary_.Get(), x, 0, 0x80800000);  // a half-transparent red line
    Fill(z0_.Get(), 0x200000FF);    // opaque without ALPHASRC: shows blue
    Fill(z10_.Get(), 0x80008000);   // half green, premultiplied
    Fill(front_.Get(), 0xFFFFFFFF);
    // Stacked as the card's restack does it, lowest z first.
    ASSERT_EQ(DD_OK, z0_->UpdateOverlayZOrder(DDOVERZ_SENDTOBACK, nullptr));
    ASSERT_EQ(DD_OK, z10_->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, z0_.Get()));
    ASSERT_EQ(DD_OK, front_->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, z10_.Get()));
    ASSERT_EQ(DD_OK, Show(z0_.Get(), primary_.Get(), {0, 0, 99, 99}, {100, 100, 199, 199}, DDOVER_SHOW));
    ASSERT_EQ(DD_OK, Show(z10_.Get(), primary_.Get(), {0, 0, 99, 99}, {150, 150, 249, 249}));
    ASSERT_EQ(DD_OK, Show(front_.Get(), primary_.Get(), {0, 0, 19, 19}, {190, 190, 209, 209}));
  }

  qz::ComPtr<IBoardControl> control_;
  qz::ComPtr<IDirectDraw2> rgb_;
  qz::ComPtr<IDirectDrawSurface> primary_, z0_, z10_, front_;
};

constexpr DWORD kBlack = 0xFF000000, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
constexpr DWORD kGreenOnBlack = 0xFF008000;  // 0x80008000 over black
constexpr DWORD kGreenOnBlue = 0xFF00807F;   // over blue: 0xFF * 127 / 255 = 0x7F
constexpr DWORD kRedOnBlack = 0xFF800000;

TEST_F(KitFrameTest, EachPixelIsTheOverOfItsLayersAtTheRectanglesExactEdges) {
  const qz::ddraw::Frame f = ComposeFrame(0);
  ASSERT_EQ(720u, f.width);
  ASSERT_EQ(480u, f.height);
  EXPECT_TRUE(f.pixels == qz::stbkit::kittest::ComposeReused(0).pixels) << "the same picture in a reused frame";
  struct Case {
    DWORD x, y, expected;
  } cases[] = {
      {0, 0, kRedOnBlack},   {719, 0, kRedOnBlack},  {0, 1, kBlack},          {99, 100, kBlack},
      {100, 100, kBlue},     {199, 100, kBlue},      {200, 100, kBlack},      {100, 199, kBlue},
      {100, 200, kBlack},    {149, 149, kBlue},      {150, 150, kGreenOnBlue}, {199, 160, kGreenOnBlue},
      {200, 160, kGreenOnBlack}, {249, 249, kGreenOnBlack}, {250, 249, kBlack}, {189, 189, kGreenOnBlue},
      {190, 190, kWhite},    {209, 209, kWhite},     {210, 209, kGreenOnBlack}, {209, 210, kGreenOnBlack},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, f.At(c.x, c.y)) << c.x << "," << c.y;
}

// A frame that comes back with its history keeps the parts of rows drawn from layers nothing has changed since (a
// poisoned pixel shows it was not written), and redraws the columns of the rows a change reaches.
TEST_F(KitFrameTest, AReusedFrameRedrawsOnlyThePartsAChangeReaches) {
  using qz::stbkit::kittest::kPoison;
  const std::shared_ptr<qz::stbkit::detail::BoardState> board = qz::stbkit::detail::ReportedBoard(0);
  ASSERT_TRUE(board);
  qz::ddraw::Frame f;
  qz::stbkit::detail::Compose(*board, f);
  const auto poison = [&](DWORD y) { std::fill_n(f.pixels.begin() + y * 720, 720, kPoison); };
  // Which of the given columns of row y were left alone.
  const auto poisoned = [&](DWORD y, std::vector<DWORD> columns) {
    std::vector<bool> left;
    for (DWORD x : columns) left.push_back(f.At(x, y) == kPoison);
    return left;
  };
  using Left = std::vector<bool>;
  poison(0);    // the primary's line
  poison(120);  // z 0 alone at 100 .. 199
  poison(160);  // z 0 at 100 .. 199 and z 10 at 150 .. 249
  poison(300);  // no overlay
  qz::stbkit::detail::Compose(*board, f);
  for (DWORD y : {0u, 120u, 160u, 300u}) {
    EXPECT_EQ(Left(5, true), poisoned(y, {0, 120, 160, 240, 719})) << "row " << y << ", nothing changed";
  }
  Fill(z10_.Get(), 0x40400000);  // z 10's part: 150 .. 249 x 150 .. 249
  qz::stbkit::detail::Compose(*board, f);
  EXPECT_EQ(Left(3, true), poisoned(0, {0, 160, 719}));
  EXPECT_EQ(Left(3, true), poisoned(120, {0, 160, 719}));
  EXPECT_EQ((Left{true, true, true, false, false, false, false, true, true}),
            poisoned(160, {0, 120, 149, 150, 199, 200, 249, 250, 719}))
      << "z 10's columns, over z 0 and beside it";
  EXPECT_EQ(Left(3, true), poisoned(300, {0, 160, 719}));
  poison(120);
  poison(160);
  ASSERT_EQ(DD_OK, Show(z0_.Get(), primary_.Get(), {0, 0, 99, 99}, {300, 280, 399, 379}, DDOVER_SHOW));  // moved
  qz::stbkit::detail::Compose(*board, f);
  EXPECT_EQ(Left(3, true), poisoned(0, {0, 160, 719}));
  EXPECT_EQ((Left{true, false, false, true}), poisoned(120, {99, 100, 199, 200})) << "the columns it left";
  EXPECT_EQ((Left{true, false, false, true}), poisoned(160, {99, 100, 149, 250})) << "the columns it left";
  EXPECT_EQ((Left{true, false, false, true}), poisoned(300, {299, 300, 399, 400})) << "the columns it reached";
  EXPECT_EQ(0xFF0000FFu, f.At(300, 300));
  EXPECT_EQ(0xFF400000u, f.At(150, 160));  // z 10 over black where z 0 was
  Put(primary_.Get(), 0, 0, 0xFF00FF00);  // the primary is under every column
  qz::stbkit::detail::Compose(*board, f);
  EXPECT_EQ(Left(3, false), poisoned(0, {0, 360, 719}));
  EXPECT_EQ(0xFF00FF00u, f.At(0, 0));
  poison(400);
  f.history.reset();  // a frame without history is written whole
  qz::stbkit::detail::Compose(*board, f);
  EXPECT_EQ(Left(3, false), poisoned(400, {0, 360, 719}));
  EXPECT_TRUE(f.pixels == ComposeFrame(0).pixels);
}

// A blended layer is drawn only between the first and last pixel of each row that is not transparent; what it learnt
// of its rows goes when its buffer is written or it moves, so a pixel put anywhere shows in the next frame.
TEST_F(KitFrameTest, ABlendedLayersTransparentColumnsAreLearntAnewAfterEachChange) {
  Fill(z10_.Get(), 0);
  Put(z10_.Get(), 50, 10, 0xFFFF0000);  // frame 200, 160
  struct Step {
    DWORD x, y, pixel;   // put into z 10 (at 150, 150 on the frame), or none when pixel is 0
    RECT dst;            // where z 10 shows
    DWORD fx, fy, shows;  // a frame pixel and what it shows
  } steps[] = {
      {0, 0, 0, {150, 150, 249, 249}, 200, 160, 0xFFFF0000},
      {0, 0, 0, {150, 150, 249, 249}, 160, 160, kBlue},          // z 0 under the transparent columns
      {99, 10, 0xFF00FF00, {150, 150, 249, 249}, 249, 160, 0xFF00FF00},  // right of what was there
      {0, 10, 0xFF0000FF, {150, 150, 249, 249}, 150, 160, 0xFF0000FF},   // left of it, over z 0
      {0, 0, 0, {160, 150, 259, 249}, 259, 160, 0xFF00FF00},              // moved
      {0, 0, 0, {160, 150, 259, 249}, 150, 160, kBlue},
  };
  for (const Step& step : steps) {
    if (step.pixel) Put(z10_.Get(), step.x, step.y, step.pixel);
    ASSERT_EQ(DD_OK, Show(z10_.Get(), primary_.Get(), {0, 0, 99, 99}, step.dst));
    const qz::ddraw::Frame f = qz::stbkit::kittest::ComposeReused(0);
    EXPECT_EQ(step.shows, f.At(step.fx, step.fy)) << step.fx << "," << step.fy;
    EXPECT_TRUE(f.pixels == ComposeFrame(0).pixels);
  }
}

TEST_F(KitFrameTest, RestackHideMoveAndBlendShowInTheNextFrame) {
  // z 10 behind z 0: the opaque blue covers the green where they meet.
  ASSERT_EQ(DD_OK, z10_->UpdateOverlayZOrder(DDOVERZ_SENDTOBACK, nullptr));
  EXPECT_EQ(kBlue, ComposeFrame(0).At(150, 150));
  EXPECT_EQ(kGreenOnBlack, ComposeFrame(0).At(220, 220));
  // Hidden: the layers below show.
  ASSERT_EQ(DD_OK, Show(front_.Get(), primary_.Get(), {0, 0, 19, 19}, {190, 190, 209, 209}, DDOVER_HIDE));
  EXPECT_EQ(kGreenOnBlack, ComposeFrame(0).At(205, 205));
  // Moved: the old place is uncovered, the new edges are exact.
  ASSERT_EQ(DD_OK, Show(z0_.Get(), primary_.Get(), {0, 0, 99, 99}, {300, 10, 399, 109}, DDOVER_SHOW));
  qz::ddraw::Frame f = ComposeFrame(0);
  EXPECT_EQ(kGreenOnBlack, f.At(150, 150));
  EXPECT_EQ(kBlack, f.At(299, 10));
  EXPECT_EQ(kBlue, f.At(300, 10));
  EXPECT_EQ(kBlue, f.At(399, 109));
  EXPECT_EQ(kBlack, f.At(400, 109));
  // Blend off: the half-transparent overlay shows its pixels opaque.
  ASSERT_EQ(DD_OK, Show(z10_.Get(), primary_.Get(), {0, 0, 99, 99}, {150, 150, 249, 249}, DDOVER_SHOW));
  EXPECT_EQ(0xFF008000u, ComposeFrame(0).At(150, 150));
}

TEST_F(KitFrameTest, ScaledOverlaysTakeTheSourcePixelUnderEachCentre) {
  // A 2 x 2 checker of the front overlay's top-left quarter, stretched to 40 x 40.
  Put(front_.Get(), 0, 0, 0xFFFF0000);
  Put(front_.Get(), 1, 0, 0xFF00FF00);
  Put(front_.Get(), 0, 1, 0xFF0000FF);
  Put(front_.Get(), 1, 1, 0xFF000000);
  ASSERT_EQ(DD_OK, Show(front_.Get(), primary_.Get(), {0, 0, 1, 1}, {400, 300, 439, 339}));
  const qz::ddraw::Frame f = ComposeFrame(0);
  EXPECT_EQ(0xFFFF0000u, f.At(400, 300));
  EXPECT_EQ(0xFFFF0000u, f.At(419, 319));
  EXPECT_EQ(0xFF00FF00u, f.At(420, 319));
  EXPECT_EQ(0xFF0000FFu, f.At(419, 320));
  EXPECT_EQ(0xFF000000u, f.At(439, 339));
  EXPECT_EQ(kBlack, f.At(440, 339));
}

// Shown at half its width, an overlay's every pixel is the source pixel under its centre: the second of each two,
// up to the source rectangle's right edge (also where that is the surface's), blended or opaque.
TEST_F(KitFrameTest, HalvedOverlaysTakeTheSecondPixelOfEachTwo) {
  DDSURFACEDESC d = Desc();
  ASSERT_EQ(DD_OK, z0_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  auto* p = static_cast<DWORD*>(d.lpSurface);
  const auto source = [](DWORD x, DWORD y) { return 0xFF000000u | (y << 8) | x; };  // each pixel its own
  for (DWORD y = 0; y < 100; ++y) {
    for (DWORD x = 0; x < 100; ++x) p[y * (d.lPitch / 4) + x] = source(x, y);
  }
  ASSERT_EQ(DD_OK, z0_->Unlock(d.lpSurface));
  struct Case {
    RECT src, dst;
    DWORD flags;
  } cases[] = {
      {{0, 0, 99, 0}, {300, 20, 349, 20}, DDOVER_SHOW},                   // the surface's whole width
      {{0, 0, 99, 0}, {300, 20, 349, 20}, DDOVER_SHOW | DDOVER_ALPHASRC},  // blended
      {{3, 5, 90, 5}, {301, 20, 344, 20}, DDOVER_SHOW},                   // an inner rectangle, odd edges
      {{0, 0, 97, 0}, {-7, 20, 41, 20}, DDOVER_SHOW},                     // off the frame's left edge
  };
  for (const Case& c : cases) {
    ASSERT_EQ(DD_OK, Show(z0_.Get(), primary_.Get(), c.src, c.dst, c.flags));
    const qz::ddraw::Frame f = qz::stbkit::kittest::ComposeReused(0);
    for (LONG x = std::max<LONG>(c.dst.left, 0); x <= c.dst.right; ++x) {
      const DWORD sx = static_cast<DWORD>(c.src.left + 2 * (x - c.dst.left) + 1);
      ASSERT_EQ(source(sx, static_cast<DWORD>(c.src.top)), f.At(static_cast<DWORD>(x), 20))
          << "column " << x << " of " << c.dst.left << ".." << c.dst.right;
    }
    EXPECT_EQ(kBlack, f.At(static_cast<DWORD>(c.dst.right + 1), 20));
  }
}

TEST_F(KitFrameTest, VideoPlaneShowsThroughTheTransparentPrimaryAndBypassShowsTheInputAlone) {
  SetVideoPlane(0, std::vector<DWORD>(720 * 480, 0x00102030));
  qz::ddraw::Frame f = ComposeFrame(0);
  EXPECT_EQ(0xFF102030u, f.At(5, 5));
  EXPECT_EQ(kBlue, f.At(100, 100));
  EXPECT_TRUE(f.pixels == qz::stbkit::kittest::ComposeReused(0).pixels) << "the same picture in a reused frame";
  SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF445566));
  ASSERT_EQ(S_OK, control_->EnableBypass(1));
  f = ComposeFrame(0);
  EXPECT_EQ(0xFF445566u, f.At(100, 100));
  EXPECT_EQ(0xFF445566u, f.At(0, 0));
  EXPECT_TRUE(f.pixels == qz::stbkit::kittest::ComposeReused(0).pixels) << "the same picture in a reused frame";
  SetExternalInput(0, {});  // the input's own picture
  f = qz::stbkit::kittest::ComposeReused(0);
  EXPECT_TRUE(f.pixels == ComposeFrame(0).pixels) << "the input's picture in a reused frame";
  ASSERT_EQ(S_OK, control_->EnableBypass(0));
  EXPECT_EQ(kBlue, ComposeFrame(0).At(100, 100));
}

TEST_F(KitFrameTest, ThePresentingBoardShowsAFrameOnTheDisplayEachFramePeriod) {
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  StartPresenting(0);
  for (uint64_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(clock_.WaitForTimedWaiters(1, 30s));
    EXPECT_EQ(n - 1, display.FlipCount());  // nothing before the frame period is over
    clock_.Advance(34ms);
    ASSERT_TRUE(display.WaitForFlips(n, 30s));
  }
  StopPresenting();
  const qz::ddraw::Frame f = display.LastFrame();
  EXPECT_EQ(720u, f.width);
  EXPECT_EQ(kBlue, f.At(100, 100));
  EXPECT_EQ(kWhite, f.At(200, 200));
  EXPECT_GE(display.FlipCount(), 2u);
  display.Reset();
}

// The output going over to bypass is on the display when EnableBypass returns, without the frame period waited
// for: the frame before it is the whole composed picture and the switch the newest, so what is taken down behind
// the bypass afterwards is never seen. Going back to the composed output, or bypass asked for again, waits for no
// frame.
TEST_F(KitFrameTest, TheSwitchToBypassIsPresentedBeforeEnableBypassReturns) {
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF445566));
  StartPresenting(0);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1, 30s));
  clock_.Advance(34ms);
  ASSERT_TRUE(display.WaitForFlips(1, 30s));
  ASSERT_EQ(S_OK, control_->EnableBypass(1));  // the clock stands: the frame period is not over
  ASSERT_EQ(2u, display.FlipCount());
  EXPECT_EQ(kBlue, display.Frames()[0].At(100, 100));
  EXPECT_EQ(0xFF445566u, display.LastFrame().At(100, 100));
  ASSERT_EQ(S_OK, control_->EnableBypass(1));
  ASSERT_EQ(S_OK, control_->EnableBypass(0));
  EXPECT_EQ(2u, display.FlipCount());
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1, 30s));
  clock_.Advance(34ms);  // the composed output comes back with the frame period
  ASSERT_TRUE(display.WaitForFlips(3, 30s));
  StopPresenting();
  EXPECT_EQ(kBlue, display.LastFrame().At(100, 100));
  display.Reset();
}

// Bypass asked for again while its switch is on the display leaves no frame asked for: not even one the presenting
// thread would still present as it stops (a switch asked for is shown before the stop).
TEST_F(KitFrameTest, BypassAskedForAgainLeavesNoFrameAskedFor) {
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF445566));
  StartPresenting(0);
  ASSERT_EQ(S_OK, control_->EnableBypass(1));
  ASSERT_EQ(1u, display.FlipCount()) << "the switch is shown at once";
  ASSERT_EQ(S_OK, control_->EnableBypass(1));
  StopPresenting();
  EXPECT_EQ(1u, display.FlipCount());
  display.Reset();
}

// A presenting thread held up (here inside a frame it presents) past the two frame periods EnableBypass waits for
// it: EnableBypass returns all the same, and the switch is the first frame the thread presents when it goes on,
// also when it is told to stop at once, so a stop under load still ends on the bypass picture.
TEST_F(KitFrameTest, AHeldUpPresenterShowsTheSwitchToBypassBeforeItStops) {
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  SetExternalInput(0, std::vector<DWORD>(720 * 480, 0xFF445566));
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  const uint64_t token = display.AddFrameListener([&](const qz::ddraw::Frame&) {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  StartPresenting(0);
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1, 30s));
  clock_.Advance(34ms);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held; }));
  }
  std::thread bypass([&] { EXPECT_EQ(S_OK, control_->EnableBypass(1)); });
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1, 30s));  // EnableBypass waiting for the held presenter
  clock_.Advance(67ms);                            // two frame periods
  bypass.join();
  EXPECT_EQ(1u, display.FlipCount()) << "the presenter is still held";
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  StopPresenting();
  display.RemoveFrameListener(token);
  const std::vector<qz::ddraw::Frame> frames = display.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(kBlue, frames[0].At(100, 100)) << "the whole picture before the switch";
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(0xFF445566u, frames[i].At(100, 100)) << "frame " << i;
  display.Reset();
}

TEST_F(KitTest, TheKitKeyNamesTheBoardThatPresents) {
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  ASSERT_EQ(S_OK, ConfigureKit(2, 8 * kMiB, kDefaultReadyDelayMs, 2));
  qz::ComPtr<IBoardControl> control = Control(1);  // the first use of the kit starts the presenting board
  STBBoardInitRecord r = Record(true);
  ASSERT_EQ(S_OK, control->InitBoard(&r));
  ASSERT_EQ(S_OK, control->EnableBypass(1));
  EXPECT_EQ(1u, display.FlipCount()) << "the switch to bypass is shown at once";
  SetExternalInput(1, std::vector<DWORD>(720 * 576, 0xFF0A0B0C));
  ASSERT_TRUE(clock_.WaitForTimedWaiters(1, 30s));
  clock_.Advance(40ms);  // one PAL frame period
  ASSERT_TRUE(display.WaitForFlips(2, 30s));
  ResetKit();  // stops presenting
  const qz::ddraw::Frame f = display.LastFrame();
  EXPECT_EQ(576u, f.height);
  EXPECT_EQ(0xFF0A0B0Cu, f.At(719, 575));
  display.Reset();
}

TEST_F(KitFrameTest, TheOutputWaitsForALockedSurfaceAndShowsWhatWasDrawnUnderTheLock) {
  DDSURFACEDESC d = Desc();
  ASSERT_EQ(DD_OK, z0_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  qz::ddraw::Frame f;
  std::thread composer([&] { f = ComposeFrame(0); });
  static_cast<DWORD*>(d.lpSurface)[0] = 0xFFABCDEF;
  ASSERT_EQ(DD_OK, z0_->Unlock(d.lpSurface));
  composer.join();
  EXPECT_EQ(0xFFABCDEFu, f.At(100, 100));
}

TEST_F(KitFrameTest, FramesAreComposedWhileOtherThreadsDrawMoveRestackAndFlip) {
  // Drawn chains and moved overlays against a composing thread: each frame shows whole pixels of one state or
  // the other, and nothing is read while a thread writes under its lock.
  qz::ComPtr<IDirectDrawSurface> chain;
  ASSERT_EQ(DD_OK, Overlay(rgb_.Get(), 64, 64, &chain, 1));
  ASSERT_EQ(DD_OK, Show(chain.Get(), primary_.Get(), {0, 0, 63, 63}, {500, 300, 563, 363}));
  DDSCAPS caps{DDSCAPS_BACKBUFFER};
  qz::ComPtr<IDirectDrawSurface> back;
  ASSERT_EQ(DD_OK, chain->GetAttachedSurface(&caps, &back));
  constexpr int kRounds = 60;
  std::thread composer([&] {
    for (int i = 0; i < kRounds; ++i) {
      const DWORD px = ComposeFrame(0).At(530, 330);
      EXPECT_TRUE(px == 0xFF00FF00u || px == 0xFFFF0000u || px == kBlack) << std::hex << px;
    }
  });
  std::thread drawer([&] {
    for (int i = 0; i < kRounds; ++i) {
      Fill(back.Get(), i % 2 ? 0xFF00FF00u : 0xFFFF0000u);
      EXPECT_EQ(DD_OK, chain->Flip(nullptr, DDFLIP_WAIT));  // only this thread locks the chain
    }
  });
  std::thread mover([&] {
    for (int i = 0; i < kRounds; ++i) {
      const LONG x = 100 + (i % 50);
      EXPECT_EQ(DD_OK, Show(z10_.Get(), primary_.Get(), {0, 0, 99, 99}, {x, 150, x + 99, 249}));
      EXPECT_EQ(DD_OK, (i % 2 ? z0_ : front_)->UpdateOverlayZOrder(DDOVERZ_SENDTOBACK, nullptr));
      (void)Snapshot(0);
    }
  });
  composer.join();
  drawer.join();
  mover.join();
}

}  // namespace
