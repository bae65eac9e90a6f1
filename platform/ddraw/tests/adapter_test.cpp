// Tests of what the adapter offers and who owns it: device enumeration and creation, capabilities, display
// modes, cooperative levels, setting and giving back the mode, injected failures and Reset.
#include "ddrawtest.h"

#include <string>

namespace qz::ddraw {
namespace {

using testing::DisplayTest;
using testing::TestWindow;

// What one enumeration callback was told. The GUID is kept just as "was there one", which is what
// tells the primary driver (null) from another device. The strings are copies, so a record does
// not depend on the callback's pointers once it has returned.
struct Seen {
  bool guid = false;
  std::string description;
  std::string name;
};

// Appends to the std::vector<Seen> that the caller passes as context, so that vector has to
// outlive the enumeration. Description and name must not be null, because std::string is built
// from them. TRUE asks for the next device, so the list ends up holding every device reported.
BOOL RecordDevice(GUID* guid, LPSTR description, LPSTR name, LPVOID context, void*) {
  static_cast<std::vector<Seen>*>(context)->push_back({guid != nullptr, description, name});
  return TRUE;
}

// Taking the primary away leaves one device in the list, so the count is 1 both before and after.
// The GUID makes the difference: null at first, set afterwards.
TEST_F(DisplayTest, EnumerationReportsThePrimaryDriverUnlessItIsTakenAway) {
  std::vector<Seen> seen;
  ASSERT_EQ(DirectDrawEnumerateExA(RecordDevice, &seen, 0), DD_OK);
  // An assertion rather than an expectation: seen[0] is read next and must exist.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].guid);
  EXPECT_EQ(seen[0].description, "Primary Display Driver");
  EXPECT_EQ(seen[0].name, "display");
  EXPECT_EQ(DirectDrawEnumerateExA(RecordDevice, &seen, 1), DDERR_INVALIDPARAMS);

  display().SetPrimaryPresent(false);
  // RecordDevice appends, so without this the first run's entry would still be at seen[0] and the
  // size would be 2.
  seen.clear();
  ASSERT_EQ(DirectDrawEnumerateExA(RecordDevice, &seen, 0), DD_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].guid);
  IDirectDraw* device = nullptr;
  // A null GUID asks for the primary driver. With that gone the call fails although another device
  // is still listed, and the out pointer stays null.
  EXPECT_EQ(DirectDrawCreate(nullptr, &device, nullptr), DDERR_NOTFOUND);
  EXPECT_EQ(device, nullptr);
}

TEST_F(DisplayTest, DeviceObjectAnswersIDirectDraw7AsTheSameObject) {
  ComPtr<IDirectDraw> first;
  ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
  ComPtr<IDirectDraw7> seven = first.As<IDirectDraw7>();
  ASSERT_TRUE(seven);
  EXPECT_TRUE(IsSameObject(first.Get(), seven.Get()));

  // One null out pointer serves both refused calls, and the last check shows that neither wrote to
  // it. The first is refused for a GUID that names no device, the second for its outer object,
  // which would ask for COM aggregation.
  IDirectDraw* none = nullptr;
  GUID some = QZ_GUID("11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(DirectDrawCreate(&some, &none, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(DirectDrawCreate(nullptr, &none, first.Get()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DisplayTest, CapsReportWhatTheAdapterWasGiven) {
  ComPtr<IDirectDraw7> device = testing::NewDevice();
  DDCAPS driver{}, emulation{};
  // GetCaps reads dwSize before it fills the structure: a size other than sizeof(DDCAPS) is
  // refused, as the end of this test shows.
  driver.dwSize = emulation.dwSize = sizeof(DDCAPS);
  ASSERT_EQ(device->GetCaps(&driver, &emulation), DD_OK);
  for (const DDCAPS* caps : {&driver, &emulation}) {
    EXPECT_TRUE(caps->ddsCaps.dwCaps & DDSCAPS_FLIP);
    EXPECT_TRUE(caps->ddsCaps.dwCaps & DDSCAPS_OFFSCREENPLAIN);
    EXPECT_TRUE(caps->dwSVBCaps & DDCAPS_BLT);
    EXPECT_TRUE(caps->dwCaps & DDCAPS_BLTSTRETCH);
  }

  // Each set loses something different, the driver its flip bit and the emulation its blit caps,
  // so the checks below can tell which set came back in which argument.
  DDCAPS noFlip = Display::DefaultCaps();
  noFlip.ddsCaps.dwCaps &= ~DDSCAPS_FLIP;
  DDCAPS noBlit = Display::DefaultCaps();
  noBlit.dwSVBCaps = 0;
  noBlit.dwSize = 0;  // filled in by the display
  display().SetCaps(noFlip, noBlit);
  DDCAPS onlyEmulation{};
  onlyEmulation.dwSize = sizeof(DDCAPS);
  ASSERT_EQ(device->GetCaps(nullptr, &onlyEmulation), DD_OK);
  // noBlit was handed over with dwSize 0. Had GetCaps copied it out unchanged, the caller's size
  // would have been overwritten with 0 here.
  EXPECT_EQ(onlyEmulation.dwSize, sizeof(DDCAPS));
  EXPECT_EQ(onlyEmulation.dwSVBCaps, 0u);
  // Either pointer may be null, but not both. driver still holds the flip bit from the first call,
  // so a call that succeeded without writing anything would fail the next check.
  ASSERT_EQ(device->GetCaps(&driver, nullptr), DD_OK);
  EXPECT_FALSE(driver.ddsCaps.dwCaps & DDSCAPS_FLIP);

  DDCAPS wrongSize{};
  wrongSize.dwSize = 380;
  EXPECT_EQ(device->GetCaps(&wrongSize, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(device->GetCaps(nullptr, nullptr), DDERR_INVALIDPARAMS);
}

// Context of RecordMode: the modes collected so far and the count at which to cancel. The default,
// SIZE_MAX, is out of reach, so such a list takes all that is offered.
struct ModeList {
  std::vector<DDSURFACEDESC2> modes;
  size_t stopAfter = SIZE_MAX;
};

// The mode is stored before the count is compared, so the call that cancels is recorded too. With
// stopAfter 3 the first two calls return DDENUMRET_OK, the third DDENUMRET_CANCEL, and three modes
// are in the list.
HRESULT RecordMode(DDSURFACEDESC2* mode, LPVOID context) {
  auto* list = static_cast<ModeList*>(context);
  list->modes.push_back(*mode);
  return list->modes.size() >= list->stopAfter ? DDENUMRET_CANCEL : DDENUMRET_OK;
}

// Each enumeration below collects into a ModeList of its own, since RecordMode appends to whatever
// the list already holds.
TEST_F(DisplayTest, ModeEnumerationOffersEveryModeOrThoseMatchingTheFilter) {
  ComPtr<IDirectDraw7> device = testing::NewDevice();
  ModeList all;
  ASSERT_EQ(device->EnumDisplayModes(0, nullptr, &all, RecordMode), DD_OK);
  ASSERT_EQ(all.modes.size(), 16u);
  EXPECT_EQ(all.modes[0].dwWidth, 640u);
  EXPECT_EQ(all.modes[0].ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_EQ(all.modes[1].ddpfPixelFormat.dwRGBBitCount, 16u);
  EXPECT_EQ(all.modes[15].dwWidth, 1920u);
  // A reference into all.modes, used again for the filter below. Another enumeration into all
  // could move the vector's storage and leave it dangling.
  const DDSURFACEDESC2& first = all.modes[0];
  // Masked, so the mode may carry further flags; these three have to be set.
  EXPECT_EQ(first.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT), DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT);
  EXPECT_TRUE(first.ddpfPixelFormat.dwFlags & DDPF_RGB);
  EXPECT_EQ(first.ddpfPixelFormat.dwRBitMask, 0xFF0000u);
  EXPECT_EQ(first.ddpfPixelFormat.dwGBitMask, 0xFF00u);
  EXPECT_EQ(first.ddpfPixelFormat.dwBBitMask, 0xFFu);
  // 640 pixels of 4 bytes each: 640 * 4 = 2560, with no padding.
  EXPECT_EQ(first.lPitch, 2560);

  // The stage device's query: one size, 32-bit RGB with its masks.
  DDSURFACEDESC2 filter = testing::EmptyDesc();
  filter.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  filter.dwWidth = 800;
  filter.dwHeight = 600;
  filter.ddpfPixelFormat = first.ddpfPixelFormat;
  ModeList one;
  ASSERT_EQ(device->EnumDisplayModes(0, &filter, &one, RecordMode), DD_OK);
  ASSERT_EQ(one.modes.size(), 1u);
  EXPECT_EQ(one.modes[0].dwWidth, 800u);
  EXPECT_EQ(one.modes[0].ddpfPixelFormat.dwRGBBitCount, 32u);

  DDSURFACEDESC2 sixteen = testing::EmptyDesc();
  // dwFlags names the pixel format alone, so size plays no part in the match. A bit count without
  // colour masks is enough: 8 of the 16 modes are 16-bit.
  sixteen.dwFlags = DDSD_PIXELFORMAT;
  sixteen.ddpfPixelFormat.dwRGBBitCount = 16;
  ModeList low;
  ASSERT_EQ(device->EnumDisplayModes(0, &sixteen, &low, RecordMode), DD_OK);
  EXPECT_EQ(low.modes.size(), 8u);

  ModeList cancelled;
  cancelled.stopAfter = 3;
  // Cancelling from the callback is not an error; the enumeration still returns DD_OK.
  ASSERT_EQ(device->EnumDisplayModes(0, nullptr, &cancelled, RecordMode), DD_OK);
  EXPECT_EQ(cancelled.modes.size(), 3u);

  // The new list replaces the old one rather than adding to it, and a device made before the
  // change sees it.
  display().SetModes({{1000, 480, 32}});
  ModeList replaced;
  ASSERT_EQ(device->EnumDisplayModes(0, nullptr, &replaced, RecordMode), DD_OK);
  ASSERT_EQ(replaced.modes.size(), 1u);
  EXPECT_EQ(replaced.modes[0].dwWidth, 1000u);

  EXPECT_EQ(device->EnumDisplayModes(1, nullptr, &replaced, RecordMode), DDERR_INVALIDPARAMS);
  EXPECT_EQ(device->EnumDisplayModes(0, nullptr, &replaced, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(DisplayTest, CooperativeLevelRefusesBadFlagsAndBadWindows) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::NewDevice();
  const DWORD bad[] = {
      0,
      DDSCL_EXCLUSIVE,                               // exclusive needs full screen
      DDSCL_FULLSCREEN,                              // and full screen needs exclusive
      DDSCL_NORMAL | DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN,
      DDSCL_NORMAL | DDSCL_FULLSCREEN,
      testing::kExclusive | 0x00000800,              // a level this layer does not know
  };
  for (DWORD flags : bad) {
    // The flags are streamed in hex so that a failure tells which entry of the table it came from.
    EXPECT_EQ(device->SetCooperativeLevel(window.hwnd(), flags), DDERR_INVALIDPARAMS) << std::hex << flags;
  }
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, testing::kExclusive), DDERR_INVALIDPARAMS);
  // The handle is copied out of a window whose scope then ends. It is not null but no longer names
  // a live window, which is a different case from the null handle above.
  HWND gone = nullptr;
  {
    TestWindow shortLived;
    gone = shortLived.hwnd();
  }
  EXPECT_EQ(device->SetCooperativeLevel(gone, testing::kExclusive), DDERR_INVALIDPARAMS);
  // None of the refused calls may have taken the display. The normal level that follows works
  // without a window, while the exclusive one above was refused for lacking it.
  EXPECT_EQ(display().Owner(), nullptr);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_MULTITHREADED), DD_OK);
}

TEST_F(DisplayTest, ExclusiveModeBelongsToOneDeviceObjectAtATime) {
  TestWindow first, second;
  ComPtr<IDirectDraw7> a = testing::NewDevice();
  ComPtr<IDirectDraw7> b = testing::NewDevice();
  EXPECT_EQ(a->TestCooperativeLevel(), DD_OK);  // nobody owns the display yet

  ASSERT_EQ(a->SetCooperativeLevel(first.hwnd(), testing::kExclusive | DDSCL_ALLOWREBOOT), DD_OK);
  EXPECT_EQ(display().Owner(), first.hwnd());
  EXPECT_EQ(GetForegroundWindow(), first.hwnd());
  // Exactly one activation: the comparison is with the whole list, so a second message would fail
  // it as well.
  EXPECT_EQ(first.TakeActivations(), std::vector<WPARAM>{WA_ACTIVE});
  EXPECT_EQ(a->TestCooperativeLevel(), DD_OK);
  EXPECT_EQ(a->SetCooperativeLevel(first.hwnd(), testing::kExclusive), DD_OK);  // again: no change

  EXPECT_EQ(b->SetCooperativeLevel(second.hwnd(), testing::kExclusive), DDERR_EXCLUSIVEMODEALREADYSET);
  EXPECT_EQ(b->TestCooperativeLevel(), DDERR_EXCLUSIVEMODEALREADYSET);
  EXPECT_EQ(display().Owner(), first.hwnd());

  // a is the one reference this test holds to the device, so clearing it destroys the owner. A
  // further pointer to the device kept in this test would leave the display taken, and b would be
  // refused again.
  a = nullptr;  // releasing the owner gives the display back
  EXPECT_EQ(display().Owner(), nullptr);
  EXPECT_EQ(b->SetCooperativeLevel(second.hwnd(), testing::kExclusive), DD_OK);
  EXPECT_EQ(display().Owner(), second.hwnd());
  EXPECT_EQ(second.TakeActivations(), std::vector<WPARAM>{WA_ACTIVE});
}

TEST_F(DisplayTest, SetDisplayModeTakesOnlyListed32BitModesInExclusiveMode) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::NewDevice();
  // The size and depth are ones the adapter accepts, so the missing exclusive level is the sole
  // reason for this refusal. It has to come before SetCooperativeLevel.
  EXPECT_EQ(device->SetDisplayMode(640, 480, 32, 0, 0), DDERR_NOEXCLUSIVEMODE);
  ASSERT_EQ(device->SetCooperativeLevel(window.hwnd(), testing::kExclusive), DD_OK);

  // One refused request per row. The error tells the cases apart: DDERR_INVALIDMODE for a mode or
  // refresh rate not on offer, DDERR_UNSUPPORTEDMODE for a listed 16-bit mode, DDERR_INVALIDPARAMS
  // for flags other than 0.
  struct Case {
    DWORD width, height, bpp, refresh, flags;
    HRESULT expected;
  };
  const Case cases[] = {
      {1000, 480, 32, 0, 0, DDERR_INVALIDMODE},      // not offered
      {640, 480, 24, 0, 0, DDERR_INVALIDMODE},
      {640, 480, 16, 0, 0, DDERR_UNSUPPORTEDMODE},   // offered, but surfaces are 32-bit
      {640, 480, 32, 75, 0, DDERR_INVALIDMODE},      // the adapter runs at 60 Hz only
      {640, 480, 32, 0, 1, DDERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device->SetDisplayMode(c.width, c.height, c.bpp, c.refresh, c.flags), c.expected)
        << c.width << "x" << c.height << "x" << c.bpp << " @" << c.refresh;
    // The parentheses around DisplayMode{...} are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(display().CurrentMode(), (DisplayMode{1024, 768, 32}));  // a refused mode changes nothing
  }
  // Naming the adapter's own rate, 60, is accepted just as 0 is elsewhere.
  EXPECT_EQ(device->SetDisplayMode(800, 600, 32, 60, 0), DD_OK);
  EXPECT_EQ(display().CurrentMode(), (DisplayMode{800, 600, 32}));
}

// Mode and ownership are given back separately. RestoreDisplayMode returns the mode and keeps the
// owner; dropping to DDSCL_NORMAL or releasing the device returns both.
TEST_F(DisplayTest, TheOwnerGivesTheDisplayBackByEveryRoute) {
  TestWindow window;
  const DisplayMode desktop{1024, 768, 32};
  {
    ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
    EXPECT_EQ(display().CurrentMode(), (DisplayMode{640, 480, 32}));
    EXPECT_EQ(device->RestoreDisplayMode(), DD_OK);
    EXPECT_EQ(display().CurrentMode(), desktop);
    EXPECT_EQ(display().Owner(), window.hwnd());  // the mode went back; the ownership stays
  }
  EXPECT_EQ(display().Owner(), nullptr);

  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  // The device lives on at the normal level, and no longer being the owner it may not restore the
  // mode either.
  ASSERT_EQ(device->SetCooperativeLevel(window.hwnd(), DDSCL_NORMAL), DD_OK);
  EXPECT_EQ(display().Owner(), nullptr);
  EXPECT_EQ(display().CurrentMode(), desktop);
  EXPECT_EQ(device->RestoreDisplayMode(), DDERR_NOEXCLUSIVEMODE);

  // device still exists here, for the same window but without ownership. If its release restored
  // the desktop regardless of who owns the display, the mode would read 1024 x 768 instead of 800
  // x 600.
  ComPtr<IDirectDraw7> owner = testing::ExclusiveDevice(window.hwnd(), 800, 600);
  device = nullptr;  // releasing another device object leaves the owner alone
  EXPECT_EQ(display().CurrentMode(), (DisplayMode{800, 600, 32}));
  owner = nullptr;
  EXPECT_EQ(display().CurrentMode(), desktop);
}

// Each operation that can be made to fail, with a call of it that succeeds when nothing is injected and a
// check that the failed calls changed nothing.
TEST_F(DisplayTest, InjectedFailuresFailTheNextCallsAndChangeNothing) {
  // All objects are made before any failure is injected, as an injected failure hits the next call
  // of its operation, whoever makes it.
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd());
  ComPtr<IDirectDrawSurface7> front = testing::MakeSurface(device.Get(), testing::ChainDesc());
  ComPtr<IDirectDrawSurface7> back = testing::BackBuffer(front.Get());
  ComPtr<IDirectDrawSurface7> plain = testing::MakeSurface(device.Get(), testing::OffscreenDesc(8, 8));
  const HRESULT injected = MakeDirectDrawResult(999);

  // The lambdas capture the window, device and surfaces by reference, so those must stay set until
  // the loop over the cases has ended.
  struct Case {
    Operation op;
    std::function<HRESULT()> call;
    std::function<void()> unchanged;
  };
  const auto noCheck = [] {};
  // The rows share one device and its surfaces, so a check may rely on what earlier rows left
  // behind. The blit's check expects pixel (0, 0) to be 0, which holds until its third call fills
  // the surface.
  std::vector<Case> cases = {
      {Operation::kEnumerate, [] { return DirectDrawEnumerateExA([](GUID*, LPSTR, LPSTR, LPVOID, void*) -> BOOL { return TRUE; }, nullptr, 0); }, noCheck},
      {Operation::kCreate,
       [] {
         ComPtr<IDirectDraw> d;
         return DirectDrawCreate(nullptr, &d, nullptr);
       },
       noCheck},
      {Operation::kGetCaps,
       [&] {
         DDCAPS caps{};
         caps.dwSize = sizeof(caps);
         return device->GetCaps(&caps, nullptr);
       },
       noCheck},
      {Operation::kEnumDisplayModes, [&] { return device->EnumDisplayModes(0, nullptr, nullptr, [](DDSURFACEDESC2*, LPVOID) -> HRESULT { return DDENUMRET_OK; }); }, noCheck},
      {Operation::kSetCooperativeLevel, [&] { return device->SetCooperativeLevel(window.hwnd(), DDSCL_NORMAL); },
       [&] { EXPECT_EQ(display().Owner(), window.hwnd()); }},
      {Operation::kSetDisplayMode, [&] { return device->SetDisplayMode(640, 480, 32, 0, 0); },
       [&] { EXPECT_EQ(display().CurrentMode(), (DisplayMode{640, 480, 32})); }},
      {Operation::kCreateOffscreenSurface,
       [&] {
         ComPtr<IDirectDrawSurface7> s;
         DDSURFACEDESC2 d = testing::OffscreenDesc(4, 4);
         return device->CreateSurface(&d, &s, nullptr);
       },
       noCheck},
      {Operation::kTestCooperativeLevel, [&] { return device->TestCooperativeLevel(); }, noCheck},
      {Operation::kGetAttachedSurface,
       [&] {
         DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
         ComPtr<IDirectDrawSurface7> s;
         return front->GetAttachedSurface(&caps, &s);
       },
       noCheck},
      {Operation::kGetSurfaceDesc,
       [&] {
         DDSURFACEDESC2 d = testing::EmptyDesc();
         return plain->GetSurfaceDesc(&d);
       },
       noCheck},
      {Operation::kBlt, [&] { return testing::Fill(plain.Get(), 0x123456); },
       [&] { EXPECT_EQ(testing::Read(plain.Get()).At(0, 0), 0u); }},
      {Operation::kFlip, [&] { return front->Flip(nullptr, DDFLIP_WAIT); },
       [&] { EXPECT_EQ(display().FlipCount(), 0u); }},
      {Operation::kLock,
       [&] {
         DDSURFACEDESC2 d = testing::EmptyDesc();
         HRESULT hr = plain->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
         // A lock that succeeded is released at once so that the surface is free for later use.
         // After an injected failure there is nothing to release, which the row's check confirms
         // with DDERR_NOTLOCKED.
         if (hr == DD_OK) plain->Unlock(nullptr);
         return hr;
       },
       [&] { EXPECT_EQ(plain->Unlock(nullptr), DDERR_NOTLOCKED); }},
      {Operation::kRestore, [&] { return front->Restore(); }, noCheck},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // Two failures are queued and both are used up by the two calls that follow, so a third call
    // reaches the real operation and nothing spills over into the next row.
    display().FailNext(c.op, injected, 2);
    EXPECT_EQ(c.call(), injected);
    c.unchanged();
    EXPECT_EQ(c.call(), injected);
    c.unchanged();
    // The flip row also checks the count: still 0 after two failed flips, then 1. The cooperative
    // level is not called a third time, because its success would give up the display that the
    // mode and flip rows need.
    if (c.op == Operation::kFlip) {
      EXPECT_EQ(c.call(), DD_OK);
      EXPECT_EQ(display().FlipCount(), 1u);
    } else if (c.op != Operation::kSetCooperativeLevel) {
      EXPECT_EQ(c.call(), DD_OK);
    }
  }

  // Unlock: the lock stays held while its release fails.
  DDSURFACEDESC2 d = testing::EmptyDesc();
  ASSERT_EQ(plain->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // Without a count one failure is queued: the first Unlock fails, the second succeeds. The fill
  // in between is refused with DDERR_LOCKEDSURFACES, which proves that the lock is still held.
  display().FailNext(Operation::kUnlock, injected);
  EXPECT_EQ(plain->Unlock(nullptr), injected);
  EXPECT_EQ(testing::Fill(plain.Get(), 1), DDERR_LOCKEDSURFACES);
  EXPECT_EQ(plain->Unlock(nullptr), DD_OK);

  // A primary failing to be made: the device may make it afterwards.
  front = nullptr;
  // The back buffer goes as well, so this test holds no part of the old chain when it asks for a
  // new one.
  back = nullptr;
  display().FailNext(Operation::kCreatePrimarySurface, injected);
  ComPtr<IDirectDrawSurface7> again;
  DDSURFACEDESC2 chain = testing::ChainDesc();
  EXPECT_EQ(device->CreateSurface(&chain, &again, nullptr), injected);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(device->CreateSurface(&chain, &again, nullptr), DD_OK);

  // ClearFailures drops what is left.
  display().FailNext(Operation::kTestCooperativeLevel, injected, 5);
  // Five failures were queued and none used, so without this the next call would return the
  // injected result.
  display().ClearFailures();
  EXPECT_EQ(device->TestCooperativeLevel(), DD_OK);
}

// The device and its surface are kept alive across Reset on purpose, to show what becomes of them.
// The settings are first moved away from their defaults, since a check for a default proves little
// if nothing had changed it.
TEST_F(DisplayTest, ResetBringsTheAdapterBackAndLiveDevicesLoseTheDisplay) {
  TestWindow window;
  ComPtr<IDirectDraw7> device = testing::ExclusiveDevice(window.hwnd(), 800, 600);
  ComPtr<IDirectDrawSurface7> front = testing::MakeSurface(device.Get(), testing::ChainDesc());
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  display().SetModes({{640, 480, 32}});
  display().SetPrimaryPresent(false);
  display().SetRowPadding(64);
  display().SetKeptFrames(1);
  display().FailNext(Operation::kGetCaps, E_FAIL, 3);

  display().Reset();
  EXPECT_EQ(display().Modes().size(), 16u);
  EXPECT_EQ(display().CurrentMode(), (DisplayMode{1024, 768, 32}));
  EXPECT_EQ(display().Owner(), nullptr);
  EXPECT_EQ(display().FlipCount(), 0u);
  // Frames are numbered from 1, so 0 means that there has been no flip since the reset.
  EXPECT_EQ(display().LastFrame().number, 0u);
  EXPECT_TRUE(display().Frames().empty());
  EXPECT_EQ(display().KeptFrames(), 16u);
  EXPECT_EQ(display().CurrentOutput(), Output::kHeadless);
  DDCAPS caps{};
  caps.dwSize = sizeof(caps);
  // Three failures of GetCaps were still queued when Reset ran; success here shows that they were
  // dropped.
  EXPECT_EQ(device->GetCaps(&caps, nullptr), DD_OK);
  ComPtr<IDirectDrawSurface7> plain = testing::MakeSurface(device.Get(), testing::OffscreenDesc(640, 1));
  DDSURFACEDESC2 desc = testing::EmptyDesc();
  ASSERT_EQ(plain->GetSurfaceDesc(&desc), DD_OK);
  // A row of 640 pixels takes 640 * 4 = 2560 bytes; padding left over from SetRowPadding(64) would
  // show up in the pitch.
  EXPECT_EQ(desc.lPitch, 2560);  // no row padding any more

  // The device object still works, but has lost the display and its video memory.
  EXPECT_EQ(device->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);
  EXPECT_EQ(front->IsLost(), DDERR_SURFACELOST);
  // The way back has a fixed order: the exclusive level first, because SetDisplayMode is refused
  // without it, then the mode the chain was made in, then Restore for the lost surfaces, and the
  // flip last.
  ASSERT_EQ(device->SetCooperativeLevel(window.hwnd(), testing::kExclusive), DD_OK);
  ASSERT_EQ(device->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
  ASSERT_EQ(front->Restore(), DD_OK);
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(display().LastFrame().number, 1u);  // numbered from 1 again
}

}  // namespace
}  // namespace qz::ddraw
