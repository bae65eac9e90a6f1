// QZGraphicFilterImpl: what every pixel filter shares — the whole filter state (rectangles, colours, mask,
// every filter's attributes), the IQZGraphicFilter operations and the preparation of a run. A concrete filter
// supplies its class identity, its pixel routine (RunFilter for surfaces, RunFilterMask for masks) and, when
// it has attributes, its own SetAttribute. QZGfxFilterClass<Derived> adds the class frame.
//
// A run works on copies: the surfaces' (or masks') pointers and sizes and the filter mask's bytes are read
// afresh at the start of every run, and the stored rectangles are validated into per-run copies, so the
// stored state is the same after a run as before it (apart from what a filter says it changes).
#pragma once

#include "com/errorinfo.h"
#include "com/marshal.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzgraphicdata.h"
#include "qzmaskdata.h"
#include "idl/halvoracategories.h"

#include <array>

class QZGraphicFilterImpl;

// Lets qz::ComClass answer IQZGraphicFilter with the shared class.
template <>
struct qz_interface_traits<QZGraphicFilterImpl> {
  static constexpr const IID& iid = IID_IQZGraphicFilter;
  using base = IUnknown;
};

// What a surface run hands to RunFilter: both surfaces, the filter mask (empty when none is set) and the
// validated rectangles in each surface's own pixels, inside the surface.
struct SurfaceRun {
  QZGraphicData source, output;
  QZMaskData filterMask;
  RECT S{}, O{};
};

// What a mask run hands to RunFilterMask.
struct MaskRun {
  QZMaskData source, output;
  RECT S{}, O{};
};

class QZGraphicFilterImpl : public IQZGraphicFilter, public qz::ObjectMethods<QZGraphicFilterImpl, IQZGraphicFilter> {
 public:
  virtual ~QZGraphicFilterImpl() = default;

  // ---- IQZGraphicFilter ----------------------------------------------------------------------------------
  HRESULT Filter(IQZGraphic* pGraphic, IQZGraphic* pOutput) override;
  HRESULT FilterMask(IQZFilterMask* pSource, IQZFilterMask* pOutput) override;
  HRESULT SetFilterRect(RECT* lprc, DWORD dwFlags) override;
  HRESULT SetSelection(RECT* lprc) override;
  // Knows no name: every name fails with "Invalid Attribute".
  HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) override;
  HRESULT SetMask(IQZFilterMask* pMask, LONG nOrgX, LONG nOrgY) override;
  HRESULT SetColorMask(DWORD dwColor, DWORD dwFlags) override;
  HRESULT SetColorInfo(DWORD dwForeColor, DWORD dwBackColor) override;
  HRESULT SetTileInfo(LONG nOrgX, LONG nOrgY, LONG nWidth, LONG nHeight) override;

  // ---- the concrete filter -------------------------------------------------------------------------------
  virtual const CLSID& GetObjectCLSID() const = 0;
  // The pixel routines; by default "NotImpl". They follow the method frame.
  virtual HRESULT RunFilter(SurfaceRun& run);
  virtual HRESULT RunFilterMask(MaskRun& run);
  // True for the filters that weight their work by the filter mask; only they read it at a run.
  virtual bool UsesFilterMask() const { return false; }

  // An empty rectangle becomes (0, 0, width, height); any other is moved by (-originX, -originY) and each
  // side clamped on its own to the surface (left and right to 0..width, top and bottom to 0..height).
  static RECT ValidateRect(const RECT& rc, LONG originX, LONG originY, LONG width, LONG height) {
    if (rc.right <= rc.left || rc.bottom <= rc.top) return RECT{0, 0, width, height};
    // In 64 bits: a rectangle far out on the stage minus the origin must not wrap round.
    const auto clamp = [](int64_t v, LONG limit) { return static_cast<LONG>(v < 0 ? 0 : v > limit ? limit : v); };
    return RECT{clamp(int64_t{rc.left} - originX, width), clamp(int64_t{rc.top} - originY, height),
                clamp(int64_t{rc.right} - originX, width), clamp(int64_t{rc.bottom} - originY, height)};
  }

 protected:
  // Raises "NotImpl" for the named pixel routine.
  [[noreturn]] void RaiseNotImpl(const CQZMethodContext& ctx);
  // Raises "Invalid Attribute" with the parameter (NAME or VALUE) and its text.
  [[noreturn]] static void RaiseInvalidAttribute(const CQZMethodContext& ctx, std::u16string_view param,
                                                 std::u16string_view text);
  // The shared checks of every SetAttribute.
  static void CheckAttributeArgs(const CQZMethodContext& ctx, LPWSTR pwszName, LPWSTR pwszValue);

  // ---- state; one caller at a time, no lock ----------------------------------------------------------------
  qz::ComPtr<IQZFilterMask> m_pFilterMask;  // read afresh at every run
  DWORD m_dwColorMaskColor = 0, m_dwColorMaskFlags = 0;
  DWORD m_dwForeColor = 0xFFFFFFFF;
  DWORD m_dwBackColor = 0xFF000000;
  DWORD m_dwShadowColor = 0x80000000;
  LONG m_nTileOrgX = 0, m_nTileOrgY = 0, m_nTileWidth = 0, m_nTileHeight = 0;
  bool m_bTileInfoSet = false;
  RECT m_rcSource{};     // stage coordinates, as set
  RECT m_rcSelection{};
  RECT m_rcOutput{};     // stage coordinates, as set
  LONG m_nShadowOffsetX = 3, m_nShadowOffsetY = 3;
  std::array<int32_t, 9> m_aBlurKernel{};
  DWORD m_dwGradientTopLeft = 0xFF000000, m_dwGradientTopRight = 0xFF808080;
  DWORD m_dwGradientBottomLeft = 0xFF808080, m_dwGradientBottomRight = 0xFFFFFFFF;
  LONG m_nGradientDirection = 3;  // 1 horizontal, 2 vertical, 3 quad
};

// The class frame of one filter class: the free-threaded marshaler, ISupportErrorInfo, no aggregation.
template <class Derived>
class QZGfxFilterClass : public qz::ComClass<Derived, QZGraphicFilterImpl, qz::SupportsErrorInfo<IQZGraphicFilter>,
                                              qz::FreeThreadedMarshaler> {
 public:
  const CLSID& GetObjectCLSID() const override { return Derived::kClassInfo.clsid; }
};

// The registration categories of every filter class.
