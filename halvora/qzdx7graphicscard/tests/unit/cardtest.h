// The fixture of the stage device's unit tests: a fresh simulated display and window layer, a fake process
// logger, the device key written into the test's registry store, a card made in process and started from
// it, the card window's messages pumped on the test thread, and the target's pixels read back through the
// card's own surface.
#pragma once

#include "com/activation.h"
#include "com/errorinfo.h"
#include "ddraw/display.h"
#include "idl/halvora.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "user/user.h"
#include "testing/messagepump.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cardtest {

using qz::testing::Dword;

// Opaque colours as the surfaces store them (ARGB).
inline constexpr DWORD kRed = 0xFFFF0000;
inline constexpr DWORD kGreen = 0xFF00FF00;
inline constexpr DWORD kBlue = 0xFF0000FF;

// A test pattern: every pixel opaque, its row in bits 12 and up, its column below.
inline DWORD PatternAt(LONG x, LONG y) { return 0xFF000000u | (static_cast<DWORD>(y) << 12) | static_cast<DWORD>(x); }
inline std::vector<DWORD> Pattern(LONG width, LONG height) {
  std::vector<DWORD> p;
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x < width; ++x) p.push_back(PatternAt(x, y));
  return p;
}
// A pixel's colour without its alpha.
inline DWORD Rgb(DWORD pixel) { return pixel & 0xFFFFFF; }

inline constexpr char16_t kDeviceKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";
inline constexpr char kDeviceKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\Stage)";
inline constexpr DWORD kFill = 0x000F0F0F;  // the default InitialFillColor

// A device key holding `values` (registry-editor value lines), with an empty Surfaces sub-key unless
// `surfaces` is false.
inline void WriteDeviceKey(std::string_view values, bool surfaces = true) {
  std::string text = "[" + std::string(kDeviceKeyText) + "]\n" + std::string(values) + "\n";
  if (surfaces) text += "[" + std::string(kDeviceKeyText) + "\\Surfaces]\n";
  qz::testing::LoadRegistry(text);
}

// A global surface under the device key's Surfaces sub-key.
inline void WriteGlobalSurface(std::string_view name, std::string_view values) {
  qz::testing::LoadRegistry("[" + std::string(kDeviceKeyText) + "\\Surfaces\\" + std::string(name) + "]\n" +
                            std::string(values) + "\n");
}


// The values of a complete device key: a display mode, a target and a fill colour.
inline std::string DeviceValues(DWORD displayWidth, DWORD displayHeight, DWORD targetWidth, DWORD targetHeight,
                                DWORD fixed = 1, DWORD fill = kFill) {
  return Dword("DisplayModeWidth", displayWidth) + Dword("DisplayModeHeight", displayHeight) +
         Dword("TargetSurfaceWidth", targetWidth) + Dword("TargetSurfaceHeight", targetHeight) +
         Dword("TargetTransferFixed", fixed) + Dword("InitialFillColor", fill);
}

// Reads rc (stage coordinates) of a surface through its pointer lock; pixels row by row.
inline std::vector<DWORD> ReadPixels(IQZGraphic* graphic, RECT rc) {
  qz::ComPtr<IQZGraphic2> g2;
  EXPECT_EQ(S_OK, graphic->QueryInterface(&g2));
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  std::vector<DWORD> pixels;
  EXPECT_EQ(S_OK, g2->GetBitsPtrLock(&bits, &pitch, rc));
  if (!bits) return pixels;
  for (LONG y = 0; y < rc.bottom - rc.top; ++y)
    for (LONG x = 0; x < rc.right - rc.left; ++x) pixels.push_back(bits[static_cast<size_t>(y) * pitch + x]);
  EXPECT_EQ(S_OK, g2->GetBitsPtrUnlock(bits));
  return pixels;
}

// A memory surface of width x height whose pixels the test fills: the PNG image class's surface over the
// caller's pixels (which must outlive it).
inline qz::ComPtr<IQZGraphic> MemorySurface(LONG width, LONG height, DWORD* pixels) {
  qz::ComPtr<IQZGraphic> surface;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZPNGFile, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                   surface.ReleaseAndGetVoidAddress()));
  if (surface) {
    EXPECT_EQ(S_OK, surface->Create(width, height, pixels));
  }
  return surface;
}

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
  }

  // Makes the card and starts it from the device key.
  HRESULT Start() {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    if (!card_) return E_FAIL;
    std::u16string key(kDeviceKey);
    return card_->Initialize(key.data(), nullptr);
  }
  // Writes a device key of the given mode and target and starts the card on it, then lets the card window
  // take the activation that exclusive mode gave it.
  void StartWith(DWORD displayWidth, DWORD displayHeight, DWORD targetWidth, DWORD targetHeight, DWORD fixed = 1) {
    WriteDeviceKey(DeviceValues(displayWidth, displayHeight, targetWidth, targetHeight, fixed));
    ASSERT_EQ(S_OK, Start());
    qz::testing::PumpMessages();
  }


  template <class I>
  qz::ComPtr<I> Card() {
    qz::ComPtr<I> i;
    EXPECT_EQ(S_OK, card_->QueryInterface(&i));
    return i;
  }

  // A new local surface of the card, sized and placed.
  qz::ComPtr<IQZGraphic> Local(LONG left, LONG top, LONG width, LONG height) {
    qz::ComPtr<IQZGraphic> graphic;
    EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&graphic));
    if (!graphic) return graphic;
    EXPECT_EQ(S_OK, graphic->Create(width, height, nullptr));
    EXPECT_EQ(S_OK, graphic->SetOrigin(left, top));
    return graphic;
  }

  // The target's pixel at (x, y).
  DWORD TargetAt(LONG x, LONG y) {
    const std::vector<DWORD> p = ReadPixels(Card<IQZGraphic>().Get(), RECT{x, y, x + 1, y + 1});
    return p.empty() ? 0xDEADBEEF : p[0];
  }

  // The items handed to the process logger, read back.
  std::vector<qz::testing::ItemRecord> Logged() { return logger_.Records(); }
  std::vector<qz::testing::ItemRecord> LoggedWithCode(DWORD code) {
    std::vector<qz::testing::ItemRecord> found;
    for (auto& r : Logged())
      if (r.code == code) found.push_back(r);
    return found;
  }

  static uint64_t Flips() { return qz::ddraw::Display::Get().FlipCount(); }
  static qz::ddraw::Display& Screen() { return qz::ddraw::Display::Get(); }

  qz::testing::ScopedFakeLogger logger_;  // outlives the card, which may log as it goes
  qz::ComPtr<IQZDevice> card_;
};

// The description of an item's first context: the step that failed first.
inline std::u16string FirstStep(const qz::testing::ItemRecord& r) {
  return r.contexts.empty() ? u"<none>" : r.contexts.front().description;
}
// The description of an item's last context: the outermost step.
inline std::u16string LastStep(const qz::testing::ItemRecord& r) {
  return r.contexts.empty() ? u"<none>" : r.contexts.back().description;
}

// A card already started on a 640 x 480 mode with a 640 x 480 target.
class StartedCardTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    StartWith(640, 480, 640, 480);
  }
};

}  // namespace cardtest
