// Start-up of the stage device from its registry key: defaults and their logged queries, the checks of the
// display device, a failing display call at each step, the global surfaces, and a card given up after a
// failed start.
#include "cardtest.h"

#include "base/utf.h"
#include "dx7codes.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using cardtest::CardTest;
using cardtest::FirstStep;
using qz::testing::HasStep;
using cardtest::LastStep;
using cardtest::WriteDeviceKey;
using cardtest::WriteGlobalSurface;

// The empty value string leaves the key without any values, while its Surfaces subkey is still
// written; start-up cannot do without that one, as
// AKeyWithoutSurfacesFailsAndTheReleasedCardLeavesNoWindow shows.
TEST_F(CardTest, AKeyWithOnlySurfacesStartsTheDefaultsAndLogsEachMissingValue) {
  WriteDeviceKey("");
  ASSERT_EQ(S_OK, Start());

  std::vector<std::u16string> queries;
  // A missing value is no error for the caller: Start returned S_OK, and the E_FAIL of the query
  // appears only in the logged item.
  for (const auto& item : LoggedWithCode(0xC000100A)) {
    EXPECT_EQ(1, item.category);
    EXPECT_EQ(E_FAIL, item.hr);
    EXPECT_EQ(cardtest::kDeviceKey, item.Param(u"RegKey"));
    queries.push_back(FirstStep(item));
  }
  // ElementsAre fixes the order and the number of the queries. WindowName and HideCursorDisabled
  // are missing from the key as well, but must not be logged.
  EXPECT_THAT(queries, ::testing::ElementsAre(u"Query DisplayModeWidth", u"Query DisplayModeHeight",
                                              u"Query TargetSurfaceWidth", u"Query TargetSurfaceHeight",
                                              u"Query TargetTransferFixed", u"Query InitialFillColor"));

  EXPECT_EQ((qz::ddraw::DisplayMode{640, 480, 32}), Screen().CurrentMode());
  HWND window = Screen().Owner();
  ASSERT_NE(nullptr, window);
  char16_t title[32] = {};
  GetWindowTextW(window, title, 32);
  EXPECT_EQ(std::u16string(u"Halvora"), title);
  RECT rc{};
  ASSERT_TRUE(GetWindowRect(window, &rc));
  EXPECT_EQ(640, rc.right - rc.left);
  EXPECT_EQ(480, rc.bottom - rc.top);

  // The card's own surface is the whole target, filled with the default colour, and is the frame buffer.
  LONG width = 0, height = 0;
  EXPECT_EQ(S_OK, Card<IQZGraphic>()->GetSize(&width, &height));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  EXPECT_EQ(cardtest::kFill, TargetAt(0, 0));
  EXPECT_EQ(cardtest::kFill, TargetAt(639, 479));
  qz::ComPtr<IQZGraphic> frameBuffer;
  EXPECT_EQ(S_OK, Card<IQZVideoCard>()->GetFrameBuffer(IID_IQZGraphic, frameBuffer.ReleaseAndGetVoidAddress()));
  // No surface here is named global, so the card itself serves as the frame buffer.
  EXPECT_TRUE(qz::IsSameObject(frameBuffer.Get(), card_.Get()));

  // The activation exclusive mode gave the window shows the stage once and parks the cursor.
  const uint64_t flips = Flips();
  // The activation waits in the message queue until this pump, so the flip count has to be read
  // before it.
  qz::testing::PumpMessages();
  EXPECT_EQ(flips + 1, Flips());
  EXPECT_EQ(0x0F0F0Fu, Screen().LastFrame().At(320, 240) & 0xFFFFFF);
  EXPECT_EQ(nullptr, GetCursor());
}

// HideCursorDisabled set to 1 switches off what the default start does on activation: the cursor
// must stay visible, unclipped and where it was.
TEST_F(CardTest, WindowNameAndHideCursorDisabledAreRead) {
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480) + "\"WindowName\"=\"Channel 4 Stage\"\n" +
                 cardtest::Dword("HideCursorDisabled", 1));
  ASSERT_EQ(S_OK, Start());
  EXPECT_TRUE(LoggedWithCode(0xC000100A).empty());
  char16_t title[32] = {};
  GetWindowTextW(Screen().Owner(), title, 32);
  EXPECT_EQ(std::u16string(u"Channel 4 Stage"), title);

  // The position is taken before the pump because the activation handled there is what would move
  // the cursor.
  POINT before{};
  GetCursorPos(&before);
  qz::testing::PumpMessages();
  EXPECT_NE(nullptr, GetCursor());
  RECT clip{};
  EXPECT_FALSE(GetClipCursor(&clip));
  POINT after{};
  GetCursorPos(&after);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y, after.y);
}

// This start fails late, when the window exists and the display already has an owner. Releasing
// the card must undo such a half-finished start without the help of Destroy.
TEST_F(CardTest, AKeyWithoutSurfacesFailsAndTheReleasedCardLeavesNoWindow) {
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480), /*surfaces=*/false);
  EXPECT_EQ(E_FAIL, Start());
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001008u, item.code);
  EXPECT_EQ(u"Open Device Key", FirstStep(item));
  EXPECT_EQ(std::u16string(cardtest::kDeviceKey) + u"\\Surfaces", item.Param(u"RegKey"));
  EXPECT_TRUE(HasStep(item, u"Create our global surface objects"));

  // The handle is fetched while the card still lives, since Owner returns null once the display is
  // given back.
  HWND window = Screen().Owner();
  ASSERT_TRUE(IsWindow(window));
  card_ = nullptr;  // no Destroy
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(nullptr, Screen().Owner());  // the display is given back too
}

// A missing Surfaces subkey gives the same code, so the first step and RegKey are what tell the
// two failures apart. The null owner shows that the display was not yet taken.
TEST_F(CardTest, AMissingDeviceKeyFailsBeforeAnythingIsMade) {
  EXPECT_EQ(E_FAIL, Start());
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001008u, item.code);
  EXPECT_EQ(u"Open DX7GraphicsCard Key", FirstStep(item));
  EXPECT_EQ(cardtest::kDeviceKey, item.Param(u"RegKey"));
  EXPECT_EQ(nullptr, Screen().Owner());
}

TEST_F(CardTest, AModeTheAdapterDoesNotOfferFails) {
  WriteDeviceKey(cardtest::DeviceValues(1000, 480, 640, 480));
  EXPECT_EQ(E_FAIL, Start());
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::dx7::kMsgModeNotOffered, item.code);
  EXPECT_EQ(2, item.category);
  // The text is built from the width and height in the key and the colour depth: 1000, 480 and 32
  // give 1000x480x32.
  EXPECT_EQ(u"1000x480x32", item.Param(u"Required Mode"));
}

TEST_F(CardTest, WithoutAPrimaryDisplayDeviceStartUpFails) {
  // The device is taken away before Start and the key is complete, so nothing else can be the
  // cause of the failure.
  Screen().SetPrimaryPresent(false);
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
  EXPECT_EQ(E_FAIL, Start());
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::dx7::kMsgNoPrimaryDevice, item.code);
  EXPECT_EQ(u"Primary", item.Param(u"Required Device"));
}

TEST_F(CardTest, ACapabilityOnlyEmulatedIsAWarning) {
  DDCAPS driver = qz::ddraw::Display::DefaultCaps();
  DDCAPS emulation = qz::ddraw::Display::DefaultCaps();
  // Only the driver loses the flip bit. The emulation still offers it, so start-up goes on with a
  // single warning; a capability that both lack stops it, as in the next test.
  driver.ddsCaps.dwCaps &= ~DDSCAPS_FLIP;
  Screen().SetCaps(driver, emulation);
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
  ASSERT_EQ(S_OK, Start());
  const auto warnings = LoggedWithCode(qz::dx7::kMsgCapabilityEmulated);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(u"Surface flipping", warnings[0].Param(u"Required Capability"));
  EXPECT_EQ(2, warnings[0].category);
}

TEST_F(CardTest, MissingCapabilitiesAreListedInCheckOrder) {
  DDCAPS caps = qz::ddraw::Display::DefaultCaps();
  caps.ddsCaps.dwCaps &= ~DDSCAPS_OFFSCREENPLAIN;
  // dwSVBCaps covers blits from system to video memory only, so just that direction is lost and
  // the list names no other blit.
  caps.dwSVBCaps &= ~DDCAPS_BLT;
  // The same reduced set is passed for driver and emulation, so neither can make up for the other.
  Screen().SetCaps(caps, caps);
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
  EXPECT_EQ(E_FAIL, Start());
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::dx7::kMsgCapabilitiesMissing, item.code);
  EXPECT_EQ(u"Offscreen plain surfaces, System to video memory blitting", item.Param(u"Required Capabilities"));
}

// A display call that fails stops start-up with an item carrying the call's own result.
TEST_F(CardTest, EachFailingDisplayCallStopsStartUpWithItsResult) {
  using Op = qz::ddraw::Operation;
  struct Case {
    Op op;
    const char16_t* step;
    // Null only leaves out the check for a surrounding step; it does not assert that there is
    // none.
    const char16_t* chainedAs;  // the start-up step around it, or null
  };
  const Case cases[] = {
      {Op::kEnumerate, u"Enumerate DirectDraw devices.", nullptr},
      {Op::kCreate, u"Create primary DirectDraw device.", nullptr},
      {Op::kGetCaps, u"Get device capabilities.", nullptr},
      {Op::kEnumDisplayModes, u"Enumerate display modes.", nullptr},
      {Op::kSetCooperativeLevel, u"Set cooperative level.", u"Initialize our display mode"},
      {Op::kSetDisplayMode, u"Set display mode.", u"Initialize our display mode"},
      {Op::kCreatePrimarySurface, u"Create primary surface.", u"Create our primary surface"},
      {Op::kGetAttachedSurface, u"Get back buffer.", u"Create our primary surface"},
      {Op::kCreateOffscreenSurface, u"Create offscreen plain surface.", u"Create our offscreen surface"},
  };
  // A made-up result that Start has to hand back unchanged: replacing it with a general code such
  // as E_FAIL would break the comparisons below.
  constexpr HRESULT kInjected = MakeDirectDrawResult(777);
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.step));
    // The card of the previous round goes first, because even after a failed start it can still
    // hold the window and the display. The failure is armed last, directly before the Start it has
    // to hit.
    card_ = nullptr;
    Screen().Reset();
    Screen().FailNext(c.op, kInjected);
    EXPECT_EQ(kInjected, Start());
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::dx7::kMsgDirectDraw, item.code);
    EXPECT_EQ(2, item.category);
    EXPECT_EQ(kInjected, item.hr);
    // The first step is the failing call itself and the start-up step around it comes later in the
    // same item: a failing kGetAttachedSurface begins with "Get back buffer." and also holds
    // "Create our primary surface".
    EXPECT_EQ(c.step, FirstStep(item));
    if (c.chainedAs) {
      EXPECT_TRUE(HasStep(item, c.chainedAs));
    }
  }
}

// A started card must not be initialized again, even with the same key. The key is copied into a
// non-const string so that data() gives a writable pointer.
TEST_F(CardTest, ASecondInitializeIsRefused) {
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
  ASSERT_EQ(S_OK, Start());
  std::u16string key(cardtest::kDeviceKey);
  EXPECT_EQ(qz::kHrPreconditionNotMet, card_->Initialize(key.data(), nullptr));
}

// ---- global surfaces ----------------------------------------------------------------------------------------

TEST_F(CardTest, GlobalSurfacesAreBuiltRegisteredAndTheOneNamedGlobalIsTheFrameBuffer) {
  // Both spellings must make the surface the frame buffer, so the name is matched without regard
  // to case.
  for (const char* globalName : {"global", "GLOBAL"}) {
    SCOPED_TRACE(globalName);
    card_ = nullptr;
    Screen().Reset();
    // The minus sign deletes the key with everything below it, so the surfaces of the first round
    // are not left over for the second.
    qz::testing::LoadRegistry("[-" + std::string(cardtest::kDeviceKeyText) + "]\n");
    WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
    WriteGlobalSurface(globalName, cardtest::Dword("Top", 0) + cardtest::Dword("Left", 0) +
                                       cardtest::Dword("Width", 640) + cardtest::Dword("Height", 480) +
                                       cardtest::Dword("Color", 0xFF204060));
    WriteGlobalSurface("ticker", cardtest::Dword("Top", 400) + cardtest::Dword("Left", 20) +
                                     cardtest::Dword("Width", 600) + cardtest::Dword("Height", 60) +
                                     cardtest::Dword("Color", 0xFF00FF00));
    // The second round may still find the items of the first in the log. Counting from here leaves
    // each round with its own two surfaces.
    const size_t infoBefore = LoggedWithCode(qz::dx7::kMsgSurfaceInfo).size();
    ASSERT_EQ(S_OK, Start());

    const std::u16string name = qz::ToUtf16(globalName);
    qz::ComPtr<IQZDiagnostics> diagnostics = Card<IQZDiagnostics>();
    qz::ComPtr<IQZGraphic> global, ticker, frameBuffer;
    ASSERT_EQ(S_OK, diagnostics->GetObject(name.c_str(), IID_IQZGraphic, global.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, diagnostics->GetObject(u"ticker", IID_IQZGraphic, ticker.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, Card<IQZVideoCard>()->GetFrameBuffer(IID_IQZGraphic, frameBuffer.ReleaseAndGetVoidAddress()));
    EXPECT_TRUE(qz::IsSameObject(global.Get(), frameBuffer.Get()));

    LONG x = 0, y = 0;
    EXPECT_EQ(S_OK, ticker->GetOrigin(&x, &y));
    EXPECT_EQ(20, x);
    EXPECT_EQ(400, y);
    // Each surface filled its visible part: the smaller ticker lies in front of the full-screen surface.
    EXPECT_EQ(0xFF204060u, TargetAt(10, 10));
    // The ticker covers columns 20 to 619 and rows 400 to 459. Column 30 of row 420 lies in it,
    // while column 10 of the same row is left of it and shows the surface behind.
    EXPECT_EQ(0xFF00FF00u, TargetAt(30, 420));
    EXPECT_EQ(0xFF204060u, TargetAt(10, 420));

    std::vector<std::u16string> named;
    const auto infos = LoggedWithCode(qz::dx7::kMsgSurfaceInfo);
    for (size_t i = infoBefore; i < infos.size(); ++i) {
      const auto& info = infos[i];
      EXPECT_EQ(2, info.category);
      EXPECT_EQ(S_OK, info.hr);
      named.push_back(info.Param(u"Surface Name"));
    }
    // The order in which the surfaces are built is left open; each must be reported exactly once.
    EXPECT_THAT(named, ::testing::UnorderedElementsAre(name, u"ticker"));
  }
}

TEST_F(CardTest, ASurfaceWithoutColorIsClearedToZeroAndOneWithoutWidthStopsStartUp) {
  WriteDeviceKey(cardtest::DeviceValues(640, 480, 640, 480));
  WriteGlobalSurface("a", cardtest::Dword("Top", 0) + cardtest::Dword("Left", 0) + cardtest::Dword("Width", 10) +
                              cardtest::Dword("Height", 10));
  ASSERT_EQ(S_OK, Start());
  const auto queries = LoggedWithCode(0xC000100A);
  // Color is the only value missing from the key and the surface, so a second item would mean that
  // a value present was not read.
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ(u"Query Color", FirstStep(queries[0]));
  EXPECT_EQ(u"Color", queries[0].Param(u"RegValue"));
  // Zero differs from the fill colour of the target, so this pixel shows that the surface was
  // cleared and not just skipped. The pixel at 15,15 lies outside its 10 by 10 area and keeps the
  // fill.
  EXPECT_EQ(0u, TargetAt(5, 5));
  EXPECT_EQ(cardtest::kFill, TargetAt(15, 15));

  card_ = nullptr;
  Screen().Reset();
  // Unlike Color, Width has no default that works: without it the size check of the surface
  // refuses nWidth and the whole start fails. Surface a is still in the key, but it started
  // without trouble before.
  WriteGlobalSurface("b", cardtest::Dword("Top", 0) + cardtest::Dword("Left", 0) + cardtest::Dword("Height", 10) +
                              cardtest::Dword("Color", 0));
  EXPECT_EQ(E_INVALIDARG, Start());
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"Checking Parameter", FirstStep(item));
  EXPECT_EQ(u"nWidth", item.Param(u"PARAM"));
  EXPECT_TRUE(HasStep(item, u"Create Surface"));
  // The steps run from the inside out: the parameter check comes first, then the creation of the
  // surface, and the start-up step that called it is last.
  EXPECT_EQ(u"Create our global surface objects", LastStep(item));
}

}  // namespace
