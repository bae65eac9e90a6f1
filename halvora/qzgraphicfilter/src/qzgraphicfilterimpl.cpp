// QZGraphicFilterImpl: the shared filter operations and the preparation of a run; see qzgraphicfilterimpl.h.
#include "qzgraphicfilterimpl.h"

#include "filterpixels.h"

HRESULT QZGraphicFilterImpl::Filter(IQZGraphic* pGraphic, IQZGraphic* pOutput) {
  return Method(u"Filter", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pGraphic, u"pSource");
    SurfaceRun run;
    qz::ChainIfFailed(run.source.Init(pGraphic), ctx, u"Init Source");
    // Moves the stored stage rectangle into the surface's own pixels. With origin (100, 0) and
    // size 40 x 40, {110, 20, 150, 60} becomes {10, 20, 40, 40}. A rectangle wholly off the
    // surface comes out empty, and each RunFilter has to deal with that.
    run.S = ValidateRect(m_rcSource, run.source.originX, run.source.originY, run.source.width, run.source.height);
    // Without an output the filter works in place: both halves of the run then describe the same
    // surface, so a pixel routine may read pixels it has already written.
    if (!pOutput) pOutput = pGraphic;
    qz::ChainIfFailed(run.output.Init(pOutput), ctx, u"Init Output");
    run.O = ValidateRect(m_rcOutput, run.output.originX, run.output.originY, run.output.width, run.output.height);
    // A filter that does not use the mask skips this read, so a stored mask that has become
    // unreadable cannot fail its run.
    if (m_pFilterMask && UsesFilterMask()) qz::ChainIfFailed(run.filterMask.Init(m_pFilterMask.Get()), ctx, u"Init Mask");
    qz::ChainIfFailed(RunFilter(run), ctx, u"Run Filter");
  });
}

HRESULT QZGraphicFilterImpl::FilterMask(IQZFilterMask* pSource, IQZFilterMask* pOutput) {
  return Method(u"FilterMask", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSource, u"pSource");
    MaskRun run;
    qz::ChainIfFailed(run.source.Init(pSource), ctx, u"Init Source");
    // Masks have no stage origin, so the stored rectangles are taken directly as mask positions
    // and only clamped to the size.
    run.S = ValidateRect(m_rcSource, 0, 0, run.source.width, run.source.height);
    if (!pOutput) pOutput = pSource;
    qz::ChainIfFailed(run.output.Init(pOutput), ctx, u"Init Output");
    run.O = ValidateRect(m_rcOutput, 0, 0, run.output.width, run.output.height);
    qz::ChainIfFailed(RunFilterMask(run), ctx, u"Run Filter");
  });
}

// Bit 0 of dwFlags picks the output rectangle, otherwise the source one is set; the other bits
// have no effect. The rectangle is stored unclamped because the surface is known only at the run,
// and an empty one then means the whole surface.
HRESULT QZGraphicFilterImpl::SetFilterRect(RECT* lprc, DWORD dwFlags) {
  return Method(u"SetFilterRect", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lprc != nullptr, u"lprc");
    ((dwFlags & 1) ? m_rcOutput : m_rcSource) = *lprc;
  });
}

HRESULT QZGraphicFilterImpl::SetSelection(RECT* lprc) {
  return Method(u"SetSelection", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lprc != nullptr, u"lprc");
    m_rcSelection = *lprc;
  });
}

void QZGraphicFilterImpl::CheckAttributeArgs(const CQZMethodContext& ctx, LPWSTR pwszName, LPWSTR pwszValue) {
  qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
  qz::CheckParameter(ctx, pwszValue != nullptr, u"pwszValue");
}

void QZGraphicFilterImpl::RaiseInvalidAttribute(const CQZMethodContext& ctx, std::u16string_view param,
                                                std::u16string_view text) {
  // The message code doubles as the HRESULT, so the caller of SetAttribute receives that specific
  // code instead of a general failure.
  qz::ErrorItem(ctx, qz::filter::kMsgInvalidAttribute, static_cast<HRESULT>(qz::filter::kMsgInvalidAttribute),
                u"Invalid Attribute")
      .Param(param, text)
      .Throw();
}

HRESULT QZGraphicFilterImpl::SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) {
  return Method(u"SetAttribute", [&](const CQZMethodContext& ctx) {
    // Must come first: the name is turned into a string view below, which would read through a
    // null pointer.
    CheckAttributeArgs(ctx, pwszName, pwszValue);
    RaiseInvalidAttribute(ctx, u"NAME", pwszName);
  });
}

HRESULT QZGraphicFilterImpl::SetMask(IQZFilterMask* pMask, LONG, LONG) {
  return Method(u"SetMask", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pMask != nullptr, u"pMask");
    QZMaskData probe;  // a mask that cannot be read now is refused; the filter keeps the one it had
    qz::ChainIfFailed(probe.Init(pMask), ctx, u"Init Mask");
    m_pFilterMask = pMask;
  });
}

HRESULT QZGraphicFilterImpl::SetColorMask(DWORD dwColor, DWORD dwFlags) {
  m_dwColorMaskColor = dwColor;
  m_dwColorMaskFlags = dwFlags;
  return S_OK;
}

HRESULT QZGraphicFilterImpl::SetColorInfo(DWORD dwForeColor, DWORD dwBackColor) {
  m_dwForeColor = dwForeColor;
  m_dwBackColor = dwBackColor;
  return S_OK;
}

HRESULT QZGraphicFilterImpl::SetTileInfo(LONG nOrgX, LONG nOrgY, LONG nWidth, LONG nHeight) {
  m_nTileOrgX = nOrgX;
  m_nTileOrgY = nOrgY;
  m_nTileWidth = nWidth;
  m_nTileHeight = nHeight;
  // Tells tile values set to 0 apart from values never set, since the four fields also start at 0.
  m_bTileInfoSet = true;
  return S_OK;
}

void QZGraphicFilterImpl::RaiseNotImpl(const CQZMethodContext& ctx) {
  qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"NotImpl").Throw();
}

// Reached when a filter does not override the surface routine. Filter calls it only after reading
// the surfaces, so a bad surface is reported before "NotImpl". The frame turns the raised error
// into an HRESULT, which Filter then chains as "Run Filter".
HRESULT QZGraphicFilterImpl::RunFilter(SurfaceRun&) {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] { RaiseNotImpl(ctx); });
}

HRESULT QZGraphicFilterImpl::RunFilterMask(MaskRun&) {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZGraphicFilter, u"RunFilterMask");
  return qz::FunctionFrame(ctx, [&] { RaiseNotImpl(ctx); });
}
