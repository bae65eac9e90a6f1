// CoQZDX7GraphicsCard: construction, start-up, the card window and its messages (activation recovery,
// cursor parking) and shut-down. The surfaces, the presentation and the clipping are in
// coqzdx7graphicscard_surfaces.cpp.
#include "coqzdx7graphicscard.h"

#include "base/utf.h"
#include "cardicon.h"
#include "com/activation.h"
#include "com/marshal.h"
#include "ddraw/display.h"
#include "dx7codes.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzparamtext.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// DirectDraw accepts exclusive mode only together with full screen. The multithreaded flag is
// needed because the display objects are used both from the thread that calls the card and from
// the window's thread, in OnActivate.
constexpr DWORD kCooperativeLevel = DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_MULTITHREADED;
constexpr DWORD kPrimaryCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
// System memory is not lost when the display mode changes, unlike the primary chain's video
// memory, which is why OnActivate tests and restores m_pPrimary alone. It is also why
// CheckCapabilities asks for system to video memory blitting.
constexpr DWORD kTargetCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;

// For registry results, which are Win32 codes and not HRESULTs: ERROR_FILE_NOT_FOUND is 2, a
// positive number that the SUCCEEDED macro would take for success.
bool Succeeded(LONG rc) { return rc == static_cast<LONG>(ERROR_SUCCESS); }

// A colour fill of the whole surface.
HRESULT FillSurface(IDirectDrawSurface7* surface, DWORD width, DWORD height, DWORD color) {
  return qz::dx7::ColorFill(surface, RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}, color);
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::FinalConstruct() {
  CQZMethodContext ctx(kClassInfo.clsid, u"FinalConstruct");
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    // The diagnostics object is aggregated: the card's controlling unknown is passed as its outer
    // object, so its interfaces appear as the card's own, by way of QueryInterfaceExtra.
    HRESULT made = qz::CreateInstance(CLSID_QZDiagnostics, &m_pDiagnostics, CLSCTX_INPROC_SERVER,
                                      GetControllingUnknown());
    if (FAILED(made)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, made, u"CoCreate CLSID_QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
    made = QZDX7DeviceLink::CreateObject(&m_pLink, static_cast<IQZDX7GraphicNotify*>(this));
    if (FAILED(made)) qz::ErrorItem(ctx, qz::kMsgCreateObject, made, u"Create Device Link").Throw();
  });
  return FAILED(hr) ? E_FAIL : S_OK;
}

// Takes everything down by itself, since Destroy may never have been called. After a completed
// Destroy many steps find nothing left: the window handle is null and the display pointers are
// already cleared.
void CoQZDX7GraphicsCard::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // First no surface and no window message may reach the card any more.
  if (m_pLink) m_pLink->Detach();
  // Once this returns, no other thread is inside a message handler, so the icons and display
  // objects below can go without OnActivate using them.
  DestroyCardWindow();
  StopFrameFiles();
  if (m_hIconBig) DestroyIcon(std::exchange(m_hIconBig, nullptr));
  if (m_hIconSmall) DestroyIcon(std::exchange(m_hIconSmall, nullptr));

  // The table is emptied by a swap under the lock and cleared after it, so whatever the entries
  // let go runs without the card's lock held.
  std::map<IQZGraphic*, Placement> graphics;
  {
    std::lock_guard lock(ObjectLock());
    graphics.swap(m_graphics);
  }
  graphics.clear();
  ReleaseDisplayObjects();
  m_pDiagnostics = nullptr;
  m_pHalvora = nullptr;
}

HRESULT CoQZDX7GraphicsCard::QueryInterfaceExtra(REFIID iid, void** ppv) {
  // This has to be the inner unknown kept in m_pDiagnostics: the aggregated object's other
  // interfaces delegate QueryInterface to the outer object and would lead back to the card.
  return m_pDiagnostics ? m_pDiagnostics->QueryInterface(iid, ppv) : E_NOINTERFACE;
}

HRESULT CoQZDX7GraphicsCard::QueryInterface(REFIID iid, void** ppv) {
  // Refused before Base is asked, so no answer that Base or the diagnostics object might give for
  // it reaches the caller. The out pointer is nulled, as COM requires on failure.
  if (iid == IID_IQZDestroy) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return Base::QueryInterface(iid, ppv);
}

HRESULT CoQZDX7GraphicsCard::Create(LONG, LONG, DWORD*) {
  // Callers cannot size the card, as its size comes from the configuration. Initialize calls
  // QZDX7GraphicBase::Create by its qualified name, which bypasses this override.
  return MethodOf<IQZGraphic>(u"Create", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"NotImpl").Throw();
  });
}

// ---- start-up ---------------------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  // The order of the steps matters: the configuration supplies the sizes, the checks need
  // DirectDraw and run before any window appears, the cooperative level needs the window, and the
  // surfaces need the display mode.
  return MethodOf<IQZDevice>(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, strRegistrySource != nullptr, u"strRegistrySource");
    // A card starts once: a second start-up, after a success or a failure, is refused and changes nothing.
    qz::CheckPrecondition(ctx, !m_bInitializeCalled, u"Initialize");
    // A null key is refused above this line and does not use up the one start; any failure below
    // it does.
    m_bInitializeCalled = true;
    m_pHalvora = pHalvora;
    m_strRegistryKey = strRegistrySource;
    m_strWindowTitle = u"Halvora";

    ReadConfiguration(ctx);
    FindPrimaryDevice(ctx);

    qz::ComPtr<IDirectDraw> first;  // let go when Initialize ends
    HRESULT hr = DirectDrawCreate(nullptr, &first, nullptr);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Create primary DirectDraw device.");
    qz::ComPtr<IDirectDraw7> directDraw;
    hr = first->QueryInterface(&directDraw);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IDirectDraw7 interface.")
          .Param(u"IID", IID_IDirectDraw7)
          .Throw();
    }
    {
      std::lock_guard lock(ObjectLock());
      m_pDirectDraw = directDraw;
    }

    CheckCapabilities(ctx);
    CheckDisplayMode(ctx);
    MakeWindow(ctx);
    StartFrameFiles();

    qz::ComPtr<IDirectDrawSurface7> target;
    {
      // The window's thread may already be recovering from an activation.
      std::lock_guard lock(ObjectLock());
      qz::ChainIfFailed(InitDisplayMode(), ctx, u"Initialize our display mode");
      qz::ChainIfFailed(InitPrimarySurface(), ctx, u"Create our primary surface");
      qz::ChainIfFailed(InitOffscreenSurface(), ctx, u"Create our offscreen surface");
      target = m_pTarget;
    }

    // The card's own surface covers the whole target. Its results are not checked: it reports to a card
    // that does not hold it in its table.
    PreCreate(m_pLink.Get(), target.Get());
    (void)QZDX7GraphicBase::Create(static_cast<LONG>(m_dwTargetWidth), static_cast<LONG>(m_dwTargetHeight), nullptr);

    qz::ChainIfFailed(CreateGlobalSurfaces(), ctx, u"Create our global surface objects");
  });
}

void CoQZDX7GraphicsCard::ReadConfiguration(const CQZMethodContext& ctx) {
  const LPCWSTR keyPath = m_strRegistryKey.c_str();
  qz::ScopedRegKey key;
  if (!Succeeded(key.OpenForRead(HKEY_LOCAL_MACHINE, keyPath)))
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open DX7GraphicsCard Key").Param(u"RegKey", keyPath).Throw();

  // A missing or mistyped value keeps its default and is logged.
  auto readLogged = [&](LPCWSTR name, DWORD* value) {
    // Tells whether the value was read, which TargetTransferFixed needs; the other calls rely on
    // the default left in place.
    if (Succeeded(qz::RegReadDword(key.Get(), name, value))) return true;
    qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query " + std::u16string(name))
        .Param(u"RegKey", keyPath)
        .Param(u"RegValue", name)
        .Log();
    return false;
  };
  readLogged(u"DisplayModeWidth", &m_dwDisplayWidth);
  readLogged(u"DisplayModeHeight", &m_dwDisplayHeight);
  readLogged(u"TargetSurfaceWidth", &m_dwTargetWidth);
  readLogged(u"TargetSurfaceHeight", &m_dwTargetHeight);
  DWORD fixed = 0;
  // Only the value 1 switches this on: a missing value, 0 and 2 all give false. HideCursorDisabled
  // below differs, as any non-zero value counts there.
  m_bTargetTransferFixed = readLogged(u"TargetTransferFixed", &fixed) && fixed == 1;
  readLogged(u"InitialFillColor", &m_dwInitialFillColor);

  // Optional values: nothing is reported when they are absent.
  DWORD hideCursorDisabled = 0;
  if (Succeeded(qz::RegReadDword(key.Get(), u"HideCursorDisabled", &hideCursorDisabled)))
    m_bHideCursorDisabled = hideCursorDisabled != 0;
  std::u16string title;
  if (Succeeded(qz::RegReadString(key.Get(), u"WindowName", &title)) && !title.empty()) m_strWindowTitle = title;

  if (!Succeeded(key.Close()))
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close DX7GraphicsCard Key").Param(u"RegKey", keyPath).Log();
}

void CoQZDX7GraphicsCard::FindPrimaryDevice(const CQZMethodContext& ctx) {
  // The primary display driver is the device without a GUID.
  auto callback = [](GUID* guid, LPSTR, LPSTR, LPVOID context, void*) -> BOOL {
    // TRUE asks for the next device, FALSE ends the enumeration at the one looked for. The lambda
    // captures nothing, so it can serve as a plain callback, and the card arrives through the
    // context pointer.
    if (guid) return TRUE;
    static_cast<CoQZDX7GraphicsCard*>(context)->m_bPrimaryFound = true;
    return FALSE;
  };
  const HRESULT hr = DirectDrawEnumerateExA(callback, this, 0);
  if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Enumerate DirectDraw devices.");
  if (!m_bPrimaryFound) {
    qz::ErrorItem(ctx, qz::dx7::kMsgNoPrimaryDevice, E_FAIL, u"Enumerate DirectDraw devices.", qz::dx7::kCategoryDevice)
        .Param(u"Required Device", u"Primary")
        .Throw();
  }
}

void CoQZDX7GraphicsCard::CheckCapabilities(const CQZMethodContext& ctx) {
  DDCAPS driver{}, emulation{};
  driver.dwSize = emulation.dwSize = sizeof(DDCAPS);
  const HRESULT hr = m_pDirectDraw->GetCaps(&driver, &emulation);
  if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Get device capabilities.");

  struct Required {
    const char16_t* text;
    bool driver;
    bool emulation;
  };
  const Required required[] = {
      {u"Surface flipping", (driver.ddsCaps.dwCaps & DDSCAPS_FLIP) != 0,
       (emulation.ddsCaps.dwCaps & DDSCAPS_FLIP) != 0},
      {u"Offscreen plain surfaces", (driver.ddsCaps.dwCaps & DDSCAPS_OFFSCREENPLAIN) != 0,
       (emulation.ddsCaps.dwCaps & DDSCAPS_OFFSCREENPLAIN) != 0},
      {u"System to video memory blitting", (driver.dwSVBCaps & DDCAPS_BLT) != 0,
       (emulation.dwSVBCaps & DDCAPS_BLT) != 0},
  };
  std::u16string missing;
  for (const Required& r : required) {
    // There are three outcomes. Offered by the driver, nothing is said; offered by emulation
    // alone, it is logged and the start goes on; offered by neither, it is collected. Collecting
    // instead of throwing at once lets a single error name them all, as in "Surface flipping,
    // Offscreen plain surfaces".
    if (r.driver) continue;
    if (r.emulation) {
      qz::ErrorItem(ctx, qz::dx7::kMsgCapabilityEmulated, E_FAIL, u"Check device capabilities.", qz::dx7::kCategoryDevice)
          .Param(u"Required Capability", r.text)
          .Log();
      continue;
    }
    if (!missing.empty()) missing += u", ";
    missing += r.text;
  }
  if (!missing.empty()) {
    qz::ErrorItem(ctx, qz::dx7::kMsgCapabilitiesMissing, E_FAIL, u"Check device capabilities.", qz::dx7::kCategoryDevice)
        .Param(u"Required Capabilities", missing)
        .Throw();
  }
}

// Used both for the mode search and for the target surface, so the target has the same pixel
// layout as the display mode.
DDPIXELFORMAT CoQZDX7GraphicsCard::PixelFormat() const {
  DDPIXELFORMAT format{};
  format.dwSize = sizeof(format);
  format.dwFlags = DDPF_RGB;
  format.dwRGBBitCount = m_dwPixelDepth;
  format.dwRBitMask = m_dwRedMask;
  format.dwGBitMask = m_dwGreenMask;
  format.dwBBitMask = m_dwBlueMask;
  return format;
}

// Looks for a mode with the configured size and the card's depth and colour masks. Depth alone
// would not tell modes apart: a 16-bit mode may be 5-5-5 with green mask 0x03E0 or 5-6-5 with
// 0x07E0.
void CoQZDX7GraphicsCard::CheckDisplayMode(const CQZMethodContext& ctx) {
  DDSURFACEDESC2 wanted{};
  wanted.dwSize = sizeof(wanted);
  wanted.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  wanted.dwWidth = m_dwDisplayWidth;
  wanted.dwHeight = m_dwDisplayHeight;
  wanted.ddpfPixelFormat = PixelFormat();

  auto callback = [](DDSURFACEDESC2* mode, LPVOID context) -> HRESULT {
    auto* card = static_cast<CoQZDX7GraphicsCard*>(context);
    const DDPIXELFORMAT& pf = mode->ddpfPixelFormat;
    const bool match = (mode->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) != 0 &&
                       mode->dwWidth == card->m_dwDisplayWidth && mode->dwHeight == card->m_dwDisplayHeight &&
                       (pf.dwFlags & DDPF_RGB) != 0 && pf.dwRGBBitCount == card->m_dwPixelDepth &&
                       pf.dwRBitMask == card->m_dwRedMask && pf.dwGBitMask == card->m_dwGreenMask &&
                       pf.dwBBitMask == card->m_dwBlueMask;
    if (!match) return static_cast<HRESULT>(DDENUMRET_OK);
    card->m_bModeFound = true;
    return static_cast<HRESULT>(DDENUMRET_CANCEL);
  };
  const HRESULT hr = m_pDirectDraw->EnumDisplayModes(0, &wanted, this, callback);
  if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Enumerate display modes.");
  // Finding no mode is not an error to EnumDisplayModes, so it is detected by the flag the
  // callback sets. The report names the mode in the form 1024x768x16.
  if (!m_bModeFound) {
    const std::u16string mode = qz::ParamTextUInt64(m_dwDisplayWidth) + u"x" + qz::ParamTextUInt64(m_dwDisplayHeight) +
                                u"x" + qz::ParamTextUInt64(m_dwPixelDepth);
    qz::ErrorItem(ctx, qz::dx7::kMsgModeNotOffered, E_FAIL, u"Enumerate DirectDraw display modes.",
                  qz::dx7::kCategoryDevice)
        .Param(u"Required Mode", mode)
        .Throw();
  }
}

void CoQZDX7GraphicsCard::MakeWindow(const CQZMethodContext& ctx) {
  const RECT rc{0, 0, static_cast<LONG>(m_dwDisplayWidth), static_cast<LONG>(m_dwDisplayHeight)};
  HWND hwnd = CreateCardWindow(m_strWindowTitle.c_str(), rc, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
  if (!hwnd) qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"Create GDI window.", qz::dx7::kCategoryDevice).Throw();

  const LPCWSTR icon = MAKEINTRESOURCEW(qz::dx7::kCardIconResource);
  // The handles are kept in members because WM_SETICON does not hand ownership to the window;
  // FinalRelease destroys them once the window is gone. A failed load does not stop the start.
  m_hIconBig = static_cast<HICON>(LoadImageW(qz::dx7::CardLibrary(), icon, IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIconBig));
  m_hIconSmall = static_cast<HICON>(LoadImageW(qz::dx7::CardLibrary(), icon, IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
}

// With QZ_DISPLAY_FRAMES naming a directory, the frames the display shows are kept there (the display's frame
// files, ddraw/framefiles.h) from the card's activation to its Destroy.
void CoQZDX7GraphicsCard::StartFrameFiles() { qz::ddraw::Display::Get().StartFrameFiles(); }

void CoQZDX7GraphicsCard::StopFrameFiles() { qz::ddraw::Display::Get().StopFrameFiles(); }

// ---- the display objects ------------------------------------------------------------------------------------

HRESULT CoQZDX7GraphicsCard::InitDisplayMode() {
  CQZMethodContext ctx(kClassInfo.clsid, u"InitDisplayMode");
  return qz::FunctionFrame(ctx, [&] {
    // The window must exist by now, and exclusive mode must be held before SetDisplayMode.
    // Initialize and OnActivate both call this with the card's lock held.
    HRESULT hr = m_pDirectDraw->SetCooperativeLevel(Window(), kCooperativeLevel);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Set cooperative level.");
    hr = m_pDirectDraw->SetDisplayMode(m_dwDisplayWidth, m_dwDisplayHeight, m_dwPixelDepth, 0, 0);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Set display mode.");
  });
}

HRESULT CoQZDX7GraphicsCard::InitPrimarySurface() {
  CQZMethodContext ctx(kClassInfo.clsid, u"InitPrimarySurface");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    // A chain already in place is kept. To get a new one the caller first clears m_pPrimary, as
    // OnActivate does when Restore fails.
    if (m_pPrimary) return S_FALSE;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    // No width or height is given: a primary surface takes the size of the current display mode,
    // so InitDisplayMode has to come first.
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = kPrimaryCaps;
    desc.dwBackBufferCount = 1;
    const HRESULT hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Create primary surface.");
    qz::ChainIfFailed(ColorFillSurfaces(), ctx, u"Fill the primary surface with an initial color");
    return S_OK;
  });
}

HRESULT CoQZDX7GraphicsCard::InitOffscreenSurface() {
  CQZMethodContext ctx(kClassInfo.clsid, u"InitOffscreenSurface");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (m_pTarget) return S_FALSE;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = kTargetCaps;
    desc.dwWidth = m_dwTargetWidth;
    desc.dwHeight = m_dwTargetHeight;
    desc.ddpfPixelFormat = PixelFormat();
    HRESULT hr = m_pDirectDraw->CreateSurface(&desc, &m_pTarget, nullptr);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Create offscreen plain surface.");
    hr = FillSurface(m_pTarget, m_dwTargetWidth, m_dwTargetHeight, m_dwInitialFillColor);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Fill the surface with a default color.");
    return S_OK;
  });
}

// The texts of the steps say "black"; the fill colour is InitialFillColor.
HRESULT CoQZDX7GraphicsCard::ColorFillSurfaces() {
  CQZMethodContext ctx(kClassInfo.clsid, u"ColorFillSurfaces");
  return qz::FunctionFrame(ctx, [&] {
    HRESULT hr = FillSurface(m_pPrimary, m_dwDisplayWidth, m_dwDisplayHeight, m_dwInitialFillColor);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Clear front buffer to black.");
    qz::ComPtr<IDirectDrawSurface7> back;
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    // The back buffer has no member of its own; it belongs to the chain and is reached through the
    // front. Without its fill, the first flip could show undefined memory.
    hr = m_pPrimary->GetAttachedSurface(&caps, &back);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Get back buffer.");
    hr = FillSurface(back, m_dwDisplayWidth, m_dwDisplayHeight, m_dwInitialFillColor);
    if (FAILED(hr)) qz::dx7::RaiseDirectDraw(ctx, hr, u"Clear back buffer to black.");
  });
}

// ---- the card window ----------------------------------------------------------------------------------------

bool CoQZDX7GraphicsCard::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  struct Entry {
    UINT msg;
    LRESULT (CoQZDX7GraphicsCard::*handler)(WPARAM, LPARAM);
  };
  static constexpr Entry kMessageMap[] = {
      {WM_ACTIVATE, &CoQZDX7GraphicsCard::OnActivate},
      {WM_CLOSE, &CoQZDX7GraphicsCard::OnClose},
      {WM_ERASEBKGND, &CoQZDX7GraphicsCard::OnNothing},   // the display shows the stage: nothing to erase
      {WM_SETCURSOR, &CoQZDX7GraphicsCard::OnNothing},    // the cursor stays as parked
      {WM_USER, &CoQZDX7GraphicsCard::OnParkCursor},
  };
  for (const Entry& e : kMessageMap) {
    if (e.msg == msg) {
      *result = (this->*e.handler)(wParam, lParam);
      // Handled even when the result is 0, which keeps DefWindowProcW out: it would destroy the
      // window on WM_CLOSE and set the class's arrow on WM_SETCURSOR.
      return true;
    }
  }
  return false;
}

// Activation: exclusive mode and the primary chain are repaired (another program may have had the
// display) and the stage is shown again. Failures are logged; the message's result is 0 in every case.
LRESULT CoQZDX7GraphicsCard::OnActivate(WPARAM wParam, LPARAM) {
  // The whole wParam is compared, so deactivation, activation by a click (WA_CLICKACTIVE) and a
  // non-zero high word, which marks a minimised window, all end here.
  if (wParam != WA_ACTIVE) return 0;
  CQZMethodContext ctx(kClassInfo.clsid, u"OnActivate");
  qz::LoggingFrame(ctx, [&] {
    // Held through the whole repair, so that Destroy cannot release the display objects between
    // the steps.
    std::lock_guard lock(ObjectLock());
    if (!m_pDirectDraw) return;  // shut down (or never started): nothing to repair
    // The mode is repaired before the surfaces because a lost surface can be restored only in the
    // display mode it was made in.
    if (m_pDirectDraw->TestCooperativeLevel() == DDERR_NOEXCLUSIVEMODE)
      qz::ChainIfFailed(InitDisplayMode(), ctx, u"Reinitialize the display mode");
    if (m_pPrimary && m_pPrimary->IsLost() == DDERR_SURFACELOST) {
      if (FAILED(m_pPrimary->Restore())) {
        // Build a new chain instead; how that goes shows at the next presentation.
        m_pPrimary = nullptr;
        (void)InitPrimarySurface();
      } else {
        // Restore brings back the memory but not the picture, so both buffers are filled again.
        qz::ChainIfFailed(ColorFillSurfaces(), ctx, u"Fill the primary surface with an initial color");
      }
    }
    // The reference keeps the frame buffer alive after m_csFrameBuffer is released; that lock is
    // not held while the picture is presented. The order here, the card's lock first and
    // m_csFrameBuffer inside it, is also the one Destroy follows through ReleaseDisplayObjects.
    qz::ComPtr<IQZGraphic> shown;
    {
      std::lock_guard frameBuffer(m_csFrameBuffer);
      shown = m_pFrameBuffer;
    }
    if (!shown) shown = Self();
    qz::ChainIfFailed(ContentChanged(shown.Get()), static_cast<IQZDX7GraphicNotify*>(this), ctx,
                      u"Update primary display");
    // Stops other programs from taking the foreground with SetForegroundWindow, which would cost
    // the card its exclusive mode.
    LockSetForegroundWindow(LSFW_LOCK);
    // Posted, not called, so the cursor is parked after this activation has been handled; the
    // message comes back through the map to OnParkCursor.
    if (!m_bHideCursorDisabled) PostMessageW(Window(), WM_USER, 0, 0);
  });
  return 0;
}

// Closing the card window only minimises it: the card owns the display until Destroy.
LRESULT CoQZDX7GraphicsCard::OnClose(WPARAM, LPARAM) {
  if (HWND hwnd = Window()) ShowWindow(hwnd, SW_MINIMIZE);
  return 0;
}

LRESULT CoQZDX7GraphicsCard::OnNothing(WPARAM, LPARAM) { return 0; }

// The cursor is hidden and held on the pixel just beyond the bottom-right corner of the visible mode.
LRESULT CoQZDX7GraphicsCard::OnParkCursor(WPARAM, LPARAM) {
  // The mode's pixels end at width - 1 and height - 1. For 1024 x 768 the cursor goes to (1024,
  // 768), and the clip {1024, 768, 1025, 769}, exclusive at right and bottom, leaves it that one
  // pixel.
  const LONG x = static_cast<LONG>(m_dwDisplayWidth);
  const LONG y = static_cast<LONG>(m_dwDisplayHeight);
  SetCursor(nullptr);
  SetCursorPos(x, y);
  const RECT clip{x, y, x + 1, y + 1};
  ClipCursor(&clip);
  return 0;
}

// ---- shut-down ------------------------------------------------------------------------------------------------

// The frame buffer, the target (the card's own surface included), the primary chain and DirectDraw, which
// gives the display back.
void CoQZDX7GraphicsCard::ReleaseDisplayObjects() {
  // Swapped out under its lock and released outside it, so a clean-up set off by this release does
  // not run with m_csFrameBuffer held.
  qz::ComPtr<IQZGraphic> frameBuffer;
  {
    std::lock_guard lock(m_csFrameBuffer);
    frameBuffer.Swap(m_pFrameBuffer);
  }
  frameBuffer = nullptr;
  PreCreate(m_pLink.Get(), nullptr);
  // Destroy already holds this lock when it calls here, so it must be one that the same thread can
  // take again.
  std::lock_guard lock(ObjectLock());
  // The surfaces go before the DirectDraw object that made them. A null m_pDirectDraw is also what
  // tells a late OnActivate to do nothing.
  m_pTarget = nullptr;
  m_pPrimary = nullptr;
  m_pDirectDraw = nullptr;
}

HRESULT CoQZDX7GraphicsCard::Destroy() {
  return MethodOf<IQZDevice>(u"Destroy", [&](const CQZMethodContext& ctx) {
    {
      std::lock_guard lock(ObjectLock());
      qz::ComPtr<IQZDiagnostics> diagnostics;
      const HRESULT hr = GetControllingUnknown()->QueryInterface(&diagnostics);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get aggregated QZDiagnostics object.")
            .Param(u"IID", IID_IQZDiagnostics)
            .Throw();
      }
      qz::ChainIfFailed(diagnostics->ReleaseAllObjects(), diagnostics, ctx, u"Release all objects in QZDiagnostics");
      ReleaseDisplayObjects();
      StopFrameFiles();
    }
    // After the card lock: the window's thread may be waiting for it inside a message.
    DestroyCardWindow();
  });
}
