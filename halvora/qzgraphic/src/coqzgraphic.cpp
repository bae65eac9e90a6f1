// CoQZGraphic: the memory surface's life, pixel memory, device context and views; see coqzgraphic.h. The text
// operations are in coqzgraphic_text.cpp, the rectangle and the fills in coqzgraphic_fills.cpp.
#include "coqzgraphic.h"

#include "base/lasterror.h"
#include "com/marshal.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzmessagecodes.h"

namespace {

// Value-initialisation leaves pdwBits null and the size zero, so a context has no pixels until
// SetRenderTarget fills them in. Both colours start as opaque black, and a pitch of -1 stands for
// rows exactly as wide as the surface.
tagQZRenderContext DefaultRenderContext() {
  tagQZRenderContext rc{};
  rc.dwTextColor = 0xFF000000;
  rc.dwOutlineColor = 0xFF000000;
  rc.dwStyle = QZRCS_Kerning;
  rc.eCursorAlign = CA_Top_e;
  rc.lPitch = -1;
  return rc;
}

// Raises a failed system call with the thread's last error as its result.
[[noreturn]] void RaiseSystemCall(const CQZMethodContext& ctx, std::u16string_view call,
                                  std::source_location loc = std::source_location::current()) {
  // The last error is read here, so call this straight after the failed function; another API call
  // in between may overwrite it. The defaulted loc records the caller's position, not this
  // helper's.
  qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), call, qz::kCategoryError, loc).Throw();
}

}  // namespace

CoQZGraphic::CoQZGraphic() : m_rc(DefaultRenderContext()) {}

CoQZGraphic::~CoQZGraphic() {
  CQZErrorInfoKeeper keep;
  Reset();
}

// ---- pixel memory ---------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) {
  const HRESULT hr = QZGraphicBase::Create(nWidth, nHeight, pUserBits);
  // Runs only after the base has accepted the caller's memory, so a failed call does not give up
  // the GDI objects here.
  if (SUCCEEDED(hr) && pUserBits) {
    // Caller memory: no device context describes these pixels.
    ReleaseGdiObjects();
    SetRenderTarget(-1);
  }
  return hr;
}

HRESULT CoQZGraphic::InternalCreate(LONG nWidth, LONG nHeight) {
  CQZMethodContext ctx(CLSID_QZGraphic, u"InternalCreate");
  HDC screen = nullptr;
  // Failures inside the frame are thrown and come back as hr. The screen handle is declared
  // outside it so that the release at the end runs on success and on failure.
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    ReleaseGdiObjects();
    screen = GetDC(nullptr);
    if (!screen) RaiseSystemCall(ctx, u"GetDC");
    m_hMemDC = CreateCompatibleDC(screen);
    if (!m_hMemDC) RaiseSystemCall(ctx, u"CreateCompatibleDC");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = nWidth;
    info.bmiHeader.biHeight = -nHeight;  // rows run top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, rows are DWORD-aligned without padding, so the pitch equals the width
    // and SetRenderTarget can be given -1.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_hBitmap = CreateDIBSection(m_hMemDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_hBitmap) RaiseSystemCall(ctx, u"CreateDIBSection");
    // The section arrives zero-filled: every pixel transparent black.
    m_pBits = static_cast<DWORD*>(bits);
    m_bUserBits = false;
    m_hPrevBitmap = SelectObject(m_hMemDC, m_hBitmap);
    if (!m_hPrevBitmap) RaiseSystemCall(ctx, u"SelectObject");
    SetRenderTarget(-1);
    // Holds only while nothing else can write to the section; GetHandle and GetView clear it.
    pixels_blank_ = true;
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    m_pBits = nullptr;
    m_hPrevBitmap = nullptr;
    // Selecting the bitmap is the last step that can raise, so on this path the section is not
    // selected into the device context and can be deleted without restoring a previous bitmap.
    if (m_hBitmap) DeleteObject(m_hBitmap);
    if (m_hMemDC) DeleteDC(m_hMemDC);
    m_hBitmap = nullptr;
    m_hMemDC = nullptr;
    m_rc.pdwBits = nullptr;  // the renderer's target must not outlive the pixels
    m_rc.szSize = {0, 0};
    m_rc.lPitch = -1;
  }
  if (screen) ReleaseDC(nullptr, screen);
  return hr;
}

HRESULT CoQZGraphic::CreateView(LONG nWidth, LONG nHeight, LONG nPitch, DWORD* pBits, IUnknown* pOwner) {
  CQZMethodContext ctx(CLSID_QZGraphic, u"CreateView");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(QZGraphicBase::CreateView(nWidth, nHeight, nPitch, pBits, pOwner), ctx, u"Call base CreateView");
    // Must follow the base call, which supplies the pixels and size copied here. The parent's
    // pitch is passed on: a view 100 wide on a surface 400 wide steps 400 pixels per row, where -1
    // would step 100.
    SetRenderTarget(nPitch);
  });
}

// The context holds copies, so this must run again whenever the pixels, size or pitch change, or
// the font renderer would draw to the old target.
void CoQZGraphic::SetRenderTarget(LONG pitch) {
  m_rc.pdwBits = m_pBits;
  m_rc.szSize = {m_nWidth, m_nHeight};
  m_rc.lPitch = pitch;
}

void CoQZGraphic::ReleaseGdiObjects() {
  if (!m_hMemDC && !m_hBitmap) return;
  CQZMethodContext ctx(CLSID_QZGraphic, u"Reset");
  // GDI does not delete a bitmap properly while it is selected, so the previous one goes back
  // first. Failures are logged rather than thrown, so the remaining objects are still released and
  // the destructor can use this path.
  if (m_hMemDC && m_hPrevBitmap && !SelectObject(m_hMemDC, m_hPrevBitmap))
    qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"SelectObject").Log();
  if (m_hBitmap && !DeleteObject(m_hBitmap))
    qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"DeleteObject").Log();
  if (m_hMemDC && !DeleteDC(m_hMemDC))
    qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"DeleteDC").Log();
  m_hPrevBitmap = nullptr;
  m_hBitmap = nullptr;
  m_hMemDC = nullptr;
}

void CoQZGraphic::Reset() {
  m_pIQZPFont = nullptr;
  m_pIQZPCText = nullptr;
  m_pIQZPCExtrusion = nullptr;
  m_pIQZPCOutline = nullptr;
  m_pIQZFontRenderer = nullptr;
  ReleaseGdiObjects();
  m_lLineHeight = 0;
  m_lOutlineDepth = 0;
  // Stored as 100 minus the percentage: 50 means 50 percent inside, 0 means 100 percent outside.
  m_l3DContrast[TDL_Inner_e] = 50;
  m_l3DContrast[TDL_Outer_e] = 0;
  m_dwEffects = 0;
  // Also drops the pointer to the section released above.
  m_rc = DefaultRenderContext();
}

// ---- IQZGraphic ---------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) {
  return MethodOf<IQZGraphic>(u"Clear", [&](const CQZMethodContext& ctx) {
    GdiFlush();
    qz::ChainIfFailed(QZGraphicBase::Clear(nLeft, nTop, nWidth, nHeight, nColor), ctx, u"Clear");
  });
}

// ---- IQZGraphicDC ---------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::GetHandle(HDC* pHDC) {
  return MethodOf<IQZGraphicDC>(u"GetHandle", [&](const CQZMethodContext& ctx) {
    constexpr HRESULT kInvalidMemoryDC = QZ_HR(0xC0040400);
    // Checked before the pointer, so a view or a surface on caller memory reports the missing
    // device context even when pHDC is null. The handle stays owned by the surface and ends with
    // its section.
    if (!m_hMemDC) qz::ErrorItem(ctx, qz::kMsgCheckStatus, kInvalidMemoryDC, u"Invalid Memory DC").Throw();
    qz::CheckPointer(ctx, pHDC, u"pHDC");
    pixels_blank_ = false;  // GDI may draw into the section through the handle at any time
    *pHDC = m_hMemDC;
  });
}

// ---- IQZGraphicView ---------------------------------------------------------------------------------------------

HRESULT CoQZGraphic::GetView(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic** ppIQZGraphic) {
  return MethodOf<IQZGraphicView>(u"GetView", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppIQZGraphic, u"pIQZGraphic");
    *ppIQZGraphic = nullptr;
    const POINT origin = Origin();
    // Turns caller coordinates into surface ones: nLeft 30 with origin 10 gives 20. Unsigned
    // subtraction wraps on extreme input, where signed overflow would be undefined.
    LONG left = static_cast<LONG>(static_cast<uint32_t>(nLeft) - static_cast<uint32_t>(origin.x));
    LONG top = static_cast<LONG>(static_cast<uint32_t>(nTop) - static_cast<uint32_t>(origin.y));
    LONG width = nWidth, height = nHeight;
    if (!m_pBits || !ClipExtentToSurface(left, top, width, height, nullptr, nullptr)) {
      qz::ErrorItem(ctx, qz::halvora::kMsgRectangle, E_FAIL, u"Check coordinates")
          .Param(u"LEFT", left)
          .Param(u"TOP", top)
          .Param(u"WIDTH", width)
          .Param(u"HEIGHT", height)
          .Param(u"HSIZE", m_nWidth)
          .Param(u"VSIZE", m_nHeight)
          .Throw();
    }
    // Uses the clipped corner. With a pitch of 400, left 20 and top 3 give pixel 1220; ptrdiff_t
    // widens the product beyond 32 bits.
    DWORD* bits = m_pBits + left + ptrdiff_t{top} * m_nPitch;
    pixels_blank_ = false;  // the view writes these pixels under its own lock

    qz::ComPtr<CoQZGraphic> view;
    HRESULT hr = CoQZGraphic::CreateObject(&view);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateInternalObject, hr, u"Create new QZGraphic object")
          .Param(u"CLSID", CLSID_QZGraphic)
          .Throw();
    }
    // Passing this surface's controlling unknown as owner ties the view to the object whose pixels
    // it shares.
    qz::ChainIfFailed(view->CreateView(width, height, m_nPitch, bits, GetControllingUnknown()), ctx,
                      u"Call protected CreateView function on new QZGraphic object.");
    // The caller receives its own reference; the local one is dropped on return, so a failed query
    // also destroys the new view.
    hr = view->GetControllingUnknown()->QueryInterface(ppIQZGraphic);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return IQZGraphic interface.").Param(u"IID", IID_IQZGraphic).Throw();
    }
  });
}
