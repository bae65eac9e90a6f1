// Shared pieces of the display layer tests: a fresh display per test, a window to own the display, device
// objects in the usual states, surfaces, and reading and writing pixels through locks.
#pragma once

#include "ddraw/ddraw.h"
#include "ddraw/display.h"
#include "user/user.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qz::ddraw::testing {

// A top-level window of the calling thread, destroyed with the object.
class TestWindow {
 public:
  TestWindow() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"QZDisplayTestWindow";
      return RegisterClassExW(&wc);
    }();
    hwnd_ = CreateWindowExW(0, MAKEINTRESOURCEW(atom), u"display test", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                            nullptr, nullptr);
  }
  ~TestWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

  // The wParam of every WM_ACTIVATE waiting in the queue, oldest first (taken out of the queue).
  std::vector<WPARAM> TakeActivations() const { return Take(WM_ACTIVATE); }
  std::vector<WPARAM> Take(UINT message) const {
    std::vector<WPARAM> found;
    MSG msg;
    while (PeekMessageW(&msg, hwnd_, message, message, PM_REMOVE)) found.push_back(msg.wParam);
    return found;
  }
  // Waits (pumping, at most `limit`) for `message` posted from another thread.
  bool WaitFor(UINT message, std::chrono::milliseconds limit) const {
    MSG msg;
    return qz::testing::WaitUntil([&] { return PeekMessageW(&msg, hwnd_, message, message, PM_REMOVE) != FALSE; },
                                  limit);
  }

 private:
  HWND hwnd_ = nullptr;
};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { display().Reset(); }
  static Display& display() { return Display::Get(); }
};

inline ComPtr<IDirectDraw7> NewDevice() {
  ComPtr<IDirectDraw> first;
  EXPECT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
  ComPtr<IDirectDraw7> device = first.As<IDirectDraw7>();
  EXPECT_TRUE(device);
  return device;
}

constexpr DWORD kExclusive = DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_MULTITHREADED;

// A device object owning the display through window, in width x height x 32.
inline ComPtr<IDirectDraw7> ExclusiveDevice(HWND window, DWORD width = 640, DWORD height = 480) {
  ComPtr<IDirectDraw7> device = NewDevice();
  EXPECT_EQ(device->SetCooperativeLevel(window, kExclusive), DD_OK);
  EXPECT_EQ(device->SetDisplayMode(width, height, 32, 0, 0), DD_OK);
  return device;
}

inline DDSURFACEDESC2 EmptyDesc() {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  return d;
}

inline DDSURFACEDESC2 ChainDesc() {
  DDSURFACEDESC2 d = EmptyDesc();
  d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
  d.dwBackBufferCount = 1;
  return d;
}

inline DDSURFACEDESC2 OffscreenDesc(DWORD width, DWORD height) {
  DDSURFACEDESC2 d = EmptyDesc();
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  d.dwWidth = width;
  d.dwHeight = height;
  d.ddpfPixelFormat.dwFlags = DDPF_RGB;
  d.ddpfPixelFormat.dwRGBBitCount = 32;
  d.ddpfPixelFormat.dwRBitMask = 0xFF0000;
  d.ddpfPixelFormat.dwGBitMask = 0xFF00;
  d.ddpfPixelFormat.dwBBitMask = 0xFF;
  return d;
}

inline ComPtr<IDirectDrawSurface7> MakeSurface(IDirectDraw7* device, DDSURFACEDESC2 desc) {
  ComPtr<IDirectDrawSurface7> surface;
  EXPECT_EQ(device->CreateSurface(&desc, &surface, nullptr), DD_OK);
  return surface;
}

inline ComPtr<IDirectDrawSurface7> BackBuffer(IDirectDrawSurface7* front) {
  DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
  ComPtr<IDirectDrawSurface7> back;
  EXPECT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
  return back;
}

inline HRESULT Fill(IDirectDrawSurface7* surface, DWORD colour, RECT* rect = nullptr) {
  DDBLTFX fx{};
  fx.dwSize = sizeof(fx);
  fx.dwFillColor = colour;
  return surface->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

// The whole surface's pixels, read through a lock (rows top-down, no padding).
struct Pixels {
  DWORD width = 0;
  DWORD height = 0;
  std::vector<DWORD> data;
  DWORD At(DWORD x, DWORD y) const { return data[static_cast<size_t>(y) * width + x]; }
};

inline Pixels Read(IDirectDrawSurface7* surface) {
  Pixels p;
  DDSURFACEDESC2 d = EmptyDesc();
  if (surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) {
    ADD_FAILURE() << "cannot lock the surface to read it";
    return p;
  }
  p.width = d.dwWidth;
  p.height = d.dwHeight;
  for (DWORD y = 0; y < d.dwHeight; ++y) {
    auto* row = reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch);
    p.data.insert(p.data.end(), row, row + d.dwWidth);
  }
  EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
  return p;
}

// Writes value(x, y) into every pixel through a lock.
template <class F>
void Write(IDirectDrawSurface7* surface, F value) {
  DDSURFACEDESC2 d = EmptyDesc();
  ASSERT_EQ(surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  for (DWORD y = 0; y < d.dwHeight; ++y) {
    auto* row = reinterpret_cast<DWORD*>(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch);
    for (DWORD x = 0; x < d.dwWidth; ++x) row[x] = value(x, y);
  }
  ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
}

}  // namespace qz::ddraw::testing
