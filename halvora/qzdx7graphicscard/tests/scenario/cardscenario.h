// Shared parts of the whole-device scenarios of the full-screen stage device: its device key written into
// the test's registry, the device made and started as the rendering host does it, the message pump of the
// window's thread, and an independent model of the stage that says, pixel by pixel, what the display must
// show after each drawing.
//
// The model knows only the device's rules as a host sees them: every surface is a rectangle of one target;
// a pixel of a surface is visible unless another surface in front covers it; the smaller surface is in front,
// and of two of equal area the one handed out earlier; drawing reaches only the visible pixels that lie on the
// target; the device's own surface covers the whole target and paints everywhere; Clear stores its colour
// premultiplied by its alpha; every drawing shows the whole target.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/unknown.h"
#include "ddraw/display.h"
#include "ddraw/framefiles.h"
#include "idl/halvora.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/messagepump.h"
#include "testing/registry.h"
#include "user/user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dx7scenario {

inline constexpr char16_t kDeviceKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";
inline constexpr char kDeviceKeyText[] = "SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";

// ---- configuration ----------------------------------------------------------------------------------------

struct GlobalSurface {
  std::string name;
  LONG left, top, width, height;
  DWORD color;  // straight alpha 0xAARRGGBB
};

struct DeviceConfig {
  DWORD modeWidth = 640;
  DWORD modeHeight = 480;
  DWORD targetWidth = 640;
  DWORD targetHeight = 480;
  DWORD transferFixed = 0;
  DWORD fillColor = 0x00203040;
  std::vector<GlobalSurface> globals;  // sub-keys of Surfaces (the key itself is always written)
};

inline std::string DwordLine(const char* name, DWORD value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "\"%s\"=dword:%08x\n", name, value);
  return buf;
}

// Writes the device key, its Surfaces key and one sub-key per global surface.
inline void WriteDeviceKey(const DeviceConfig& c) {
  const std::string key = std::string("[HKEY_LOCAL_MACHINE\\") + kDeviceKeyText;
  std::string text = key + "]\n";
  text += DwordLine("DisplayModeWidth", c.modeWidth);
  text += DwordLine("DisplayModeHeight", c.modeHeight);
  text += DwordLine("TargetSurfaceWidth", c.targetWidth);
  text += DwordLine("TargetSurfaceHeight", c.targetHeight);
  text += DwordLine("TargetTransferFixed", c.transferFixed);
  text += DwordLine("InitialFillColor", c.fillColor);
  text += key + "\\Surfaces]\n";
  for (const GlobalSurface& g : c.globals) {
    text += key + "\\Surfaces\\" + g.name + "]\n";
    text += DwordLine("Left", static_cast<DWORD>(g.left));
    text += DwordLine("Top", static_cast<DWORD>(g.top));
    text += DwordLine("Width", static_cast<DWORD>(g.width));
    text += DwordLine("Height", static_cast<DWORD>(g.height));
    text += DwordLine("Color", g.color);
  }
  qz::testing::LoadRegistry(text);
}

// ---- the device -------------------------------------------------------------------------------------------

// The thread's pending error item as one line, for failure messages.
inline std::string DescribeThreadError(HRESULT hr) {
  std::ostringstream out;
  out << "hr 0x" << std::hex << static_cast<uint32_t>(hr);
  qz::ComPtr<IErrorInfo> pending;
  if (GetErrorInfo(0, &pending) != S_OK || !pending) return out.str();
  if (auto item = pending.As<IQZErrorInfo>()) {
    const qz::testing::ItemRecord r = qz::testing::ReadItem(item);
    out << ", code 0x" << r.code << " hr 0x" << static_cast<uint32_t>(r.hr) << ":";
    for (const auto& c : r.contexts) out << " / " << qz::ToUtf8(c.description);
  }
  return out.str();
}

// The device as the rendering host holds it. Start makes it in process and initialises it from the device
// key on the calling thread, which then owns the card window and must pump its messages (as Start does once
// at its end, and the tests do after each change of the display).
class Card {
 public:
  Card() = default;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  ~Card() { Stop(); }

  HRESULT Start() {
    HRESULT hr = CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                  reinterpret_cast<void**>(device_.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    std::u16string key(kDeviceKey);
    hr = device_->Initialize(key.data(), nullptr);
    if (FAILED(hr)) return hr;
    retriever_ = device_.As<IQZGraphicRetriever>();
    video_ = device_.As<IQZVideoCard>();
    own_ = device_.As<IQZGraphic>();
    window_ = qz::ddraw::Display::Get().Owner();
    // Taking the display activated the card window; the host's message loop runs that activation now.
    qz::testing::PumpMessages();
    return retriever_ && video_ && own_ && window_ ? S_OK : E_NOINTERFACE;
  }

  // Gives every local surface back, destroys the device and releases it, as the host does at shut-down.
  void Stop() {
    if (!device_) return;
    for (auto& g : locals_) EXPECT_EQ(S_OK, retriever_->ReleaseIQZGraphicObject(g)) << "giving back a surface";
    locals_.clear();
    EXPECT_EQ(S_OK, device_->Destroy());
    own_ = nullptr;
    video_ = nullptr;
    retriever_ = nullptr;
    device_ = nullptr;
  }

  // A new local surface of w x h at (x, y); null (and a test failure) when a step fails.
  qz::ComPtr<IQZGraphic> NewSurface(LONG x, LONG y, LONG w, LONG h) {
    qz::ComPtr<IQZGraphic> g;
    HRESULT hr = retriever_->GetIQZGraphicObject(&g);
    EXPECT_EQ(S_OK, hr) << "GetIQZGraphicObject: " << DescribeThreadError(hr);
    if (FAILED(hr) || !g) return nullptr;
    locals_.push_back(g);
    hr = g->Create(w, h, nullptr);
    EXPECT_EQ(S_OK, hr) << "Create: " << DescribeThreadError(hr);
    hr = g->SetOrigin(x, y);
    EXPECT_EQ(S_OK, hr) << "SetOrigin: " << DescribeThreadError(hr);
    return g;
  }

  // Gives a local surface back to the device.
  HRESULT Release(const qz::ComPtr<IQZGraphic>& g) {
    std::erase(locals_, g);
    return retriever_->ReleaseIQZGraphicObject(g);
  }

  IQZDevice* Device() const { return device_.Get(); }
  IQZGraphicRetriever* Retriever() const { return retriever_.Get(); }
  IQZVideoCard* Video() const { return video_.Get(); }
  // The device's own surface: the whole target.
  IQZGraphic* Own() const { return own_.Get(); }
  HWND Window() const { return window_; }

 private:
  qz::ComPtr<IQZDevice> device_;
  qz::ComPtr<IQZGraphicRetriever> retriever_;
  qz::ComPtr<IQZVideoCard> video_;
  qz::ComPtr<IQZGraphic> own_;
  HWND window_ = nullptr;
  std::vector<qz::ComPtr<IQZGraphic>> locals_;  // handed out and not yet given back
};

// ---- pixels -----------------------------------------------------------------------------------------------

inline DWORD Premultiplied(DWORD argb) {
  const DWORD a = argb >> 24;
  auto channel = [a](DWORD c) { return (c * a + 127) / 255; };
  return a << 24 | channel((argb >> 16) & 0xFF) << 16 | channel((argb >> 8) & 0xFF) << 8 | channel(argb & 0xFF);
}

// A memory image placed on the stage: pixel (i, j) lies at stage (originX + i, originY + j).
struct Image {
  LONG originX = 0, originY = 0, width = 0, height = 0;
  std::vector<DWORD> pixels;

  // A pattern in which neighbouring pixels, rows and columns all differ.
  static Image Pattern(LONG w, LONG h, DWORD seed) {
    Image im;
    im.width = w;
    im.height = h;
    im.pixels.resize(static_cast<size_t>(w) * h);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        im.pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | ((x * 7 + seed) & 0xFF) << 16 |
                                                    ((y * 5 + seed * 3) & 0xFF) << 8 | ((x + y * 3) & 0xFF);
    return im;
  }
  std::optional<DWORD> AtStage(LONG x, LONG y) const {
    const LONG i = x - originX, j = y - originY;
    if (i < 0 || j < 0 || i >= width || j >= height) return std::nullopt;
    return pixels[static_cast<size_t>(j) * width + i];
  }
};

// A memory surface (the PNG image-file class) over an image's pixels, placed at the image's origin. The
// image must outlive the surface.
inline qz::ComPtr<IQZGraphic> MemorySurface(Image& image) {
  qz::ComPtr<IQZGraphic> g;
  HRESULT hr = CoCreateInstance(CLSID_QZPNGFile, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                reinterpret_cast<void**>(g.ReleaseAndGetAddressOf()));
  EXPECT_EQ(S_OK, hr) << "memory surface";
  if (FAILED(hr)) return nullptr;
  EXPECT_EQ(S_OK, g->Create(image.width, image.height, image.pixels.data()));
  EXPECT_EQ(S_OK, g->SetOrigin(image.originX, image.originY));
  return g;
}

// Keeps a picture as a PNG file under the build tree for a person to look at; returns the file's path.
inline std::string KeepPicture(const qz::ddraw::Frame& picture, const std::string& label) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = QZDX7_SCENARIO_PICTURES;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + "/" + test->test_suite_name() + "." + test->name() + "-" +
                           std::to_string(picture.number) + "-" + label + ".png";
  return SUCCEEDED(WriteFramePng(picture, qz::ToUtf16(path))) ? path : "(not written: " + path + ")";
}

// Compares a presented frame with the expected picture on red, green and blue (the top byte is not shown).
// When they differ, both are kept as PNG files.
inline ::testing::AssertionResult SamePicture(const std::vector<DWORD>& expected, DWORD width, DWORD height,
                                              const qz::ddraw::Frame& frame) {
  if (frame.width != width || frame.height != height || frame.pixels.size() != expected.size())
    return ::testing::AssertionFailure() << "frame " << frame.number << " is " << frame.width << "x"
                                         << frame.height << ", expected " << width << "x" << height;
  size_t wrong = 0;
  std::ostringstream first;
  for (DWORD y = 0; y < height; ++y) {
    for (DWORD x = 0; x < width; ++x) {
      const DWORD want = expected[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
      const DWORD got = frame.At(x, y) & 0xFFFFFF;
      if (want == got) continue;
      if (wrong++ < 8)
        first << "\n  (" << x << ", " << y << "): 0x" << std::hex << got << ", expected 0x" << want << std::dec;
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  qz::ddraw::Frame want{frame.number, width, height, expected};
  return ::testing::AssertionFailure() << "frame " << frame.number << ": " << wrong << " pixels differ"
                                       << first.str() << "\n  expected: " << KeepPicture(want, "expected")
                                       << "\n  shown: " << KeepPicture(frame, "shown");
}

// ---- the stage model --------------------------------------------------------------------------------------

class StageModel {
 public:
  static constexpr int kOwn = -1;  // the device's own surface

  explicit StageModel(const DeviceConfig& c)
      : config_(c), target_(static_cast<size_t>(c.targetWidth) * c.targetHeight, c.fillColor) {}

  // A surface handed out now (later than every earlier one); returns its id.
  int Add() {
    surfaces_.push_back(Surface{});
    return static_cast<int>(surfaces_.size()) - 1;
  }
  // Create: the size, cut to the target's.
  void Create(int id, LONG w, LONG h) {
    surfaces_[id].w = std::min<LONG>(w, static_cast<LONG>(config_.targetWidth));
    surfaces_[id].h = std::min<LONG>(h, static_cast<LONG>(config_.targetHeight));
  }
  void SetOrigin(int id, LONG x, LONG y) {
    surfaces_[id].x = x;
    surfaces_[id].y = y;
  }
  // A surface handed out now, sized and placed; returns its id.
  int Place(LONG x, LONG y, LONG w, LONG h) {
    const int id = Add();
    Create(id, w, h);
    SetOrigin(id, x, y);
    return id;
  }
  void Release(int id) { surfaces_[id].live = false; }
  // A global surface from the registry: created, placed and cleared.
  int AddGlobal(const GlobalSurface& g) {
    const int id = Add();
    Create(id, g.width, g.height);
    SetOrigin(id, g.left, g.top);
    Clear(id, g.left, g.top, g.width, g.height, g.color);
    return id;
  }

  void Clear(int id, LONG left, LONG top, LONG w, LONG h, DWORD argb) {
    const DWORD color = Premultiplied(argb);
    Paint(id, left, top, w, h, [&](LONG, LONG) { return std::optional<DWORD>(color); });
  }
  void CopyBits(int id, LONG left, LONG top, LONG w, LONG h, const Image& source, LONG srcLeft, LONG srcTop) {
    Paint(id, left, top, w, h,
          [&](LONG x, LONG y) { return source.AtStage(srcLeft + (x - left), srcTop + (y - top)); });
  }

  // What the display shows: the target at the top left, unscaled when the transfer is fixed (the rest keeps
  // the fill colour), or over the whole display when target and mode have one size.
  std::vector<DWORD> Picture() const {
    std::vector<DWORD> out(static_cast<size_t>(config_.modeWidth) * config_.modeHeight, config_.fillColor);
    EXPECT_TRUE(config_.transferFixed == 1 ||
                (config_.targetWidth == config_.modeWidth && config_.targetHeight == config_.modeHeight))
        << "the model does not scale";
    const DWORD w = std::min(config_.targetWidth, config_.modeWidth);
    const DWORD h = std::min(config_.targetHeight, config_.modeHeight);
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < w; ++x)
        out[static_cast<size_t>(y) * config_.modeWidth + x] = target_[static_cast<size_t>(y) * config_.targetWidth + x];
    return out;
  }
  ::testing::AssertionResult Shows(const qz::ddraw::Frame& frame) const {
    return SamePicture(Picture(), config_.modeWidth, config_.modeHeight, frame);
  }

 private:
  struct Surface {
    LONG x = 0, y = 0, w = 0, h = 0;
    bool live = true;
  };

  bool Contains(const Surface& s, LONG x, LONG y) const {
    return s.live && x >= s.x && y >= s.y && x < s.x + s.w && y < s.y + s.h;
  }
  // Larger key in front: the target's area less the surface's, in wrapping 32-bit arithmetic.
  uint32_t Key(const Surface& s) const {
    return config_.targetWidth * config_.targetHeight - static_cast<uint32_t>(s.w) * static_cast<uint32_t>(s.h);
  }
  bool Visible(int id, LONG x, LONG y) const {
    if (id == kOwn) return true;
    const Surface& s = surfaces_[id];
    if (!Contains(s, x, y)) return false;
    for (int other = 0; other < static_cast<int>(surfaces_.size()); ++other) {
      if (other == id || !Contains(surfaces_[other], x, y)) continue;
      const uint32_t mine = Key(s), theirs = Key(surfaces_[other]);
      if (theirs > mine || (theirs == mine && other < id)) return false;
    }
    return true;
  }
  template <class Source>
  void Paint(int id, LONG left, LONG top, LONG w, LONG h, Source&& source) {
    for (LONG y = std::max<LONG>(top, 0); y < std::min<LONG>(top + h, config_.targetHeight); ++y) {
      for (LONG x = std::max<LONG>(left, 0); x < std::min<LONG>(left + w, config_.targetWidth); ++x) {
        if (!Visible(id, x, y)) continue;
        if (auto v = source(x, y)) target_[static_cast<size_t>(y) * config_.targetWidth + x] = *v;
      }
    }
  }

  DeviceConfig config_;
  std::vector<DWORD> target_;
  std::vector<Surface> surfaces_;  // in the order handed out
};

// ---- the fixture -------------------------------------------------------------------------------------------

// Every scenario starts on a display in its first state, with a logger that keeps what the device logs.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { Display().Reset(); }

  static qz::ddraw::Display& Display() { return qz::ddraw::Display::Get(); }

  // The items logged from the index-th on, one line each (empty when none).
  std::string LoggedSince(size_t index) {
    std::string out;
    const auto items = logger_.Items();
    for (size_t i = index; i < items.size(); ++i) {
      auto item = items[i].As<IQZErrorInfo>();
      if (!item) continue;
      const qz::testing::ItemRecord r = qz::testing::ReadItem(item);
      char code[16];
      std::snprintf(code, sizeof code, "0x%08x", r.code);
      out += std::string("\n  ") + code + ":";
      for (const auto& c : r.contexts) out += " / " + qz::ToUtf8(c.description);
    }
    return out;
  }
  size_t LoggedCount() { return logger_.Items().size(); }

  qz::testing::ScopedFakeLogger logger_;
};

}  // namespace dx7scenario
