// QZGraphicData: reading a surface for a filter run; see qzgraphicdata.h.
#include "qzgraphicdata.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

HRESULT QZGraphicData::Init(IQZGraphic* pGraphic) {
  CQZMethodContext ctx(CLSID_QZGraphicFilter, u"Init");
  return qz::LoggingFrame(ctx, [&] {
    qz::CheckParameter(ctx, pGraphic != nullptr, u"pGraphic");
    qz::ChainIfFailed(pGraphic->GetBitsPtr(&bits), pGraphic, ctx, u"Get Bits");
    qz::ChainIfFailed(pGraphic->GetOrigin(&originX, &originY), pGraphic, ctx, u"Get Origin");
    qz::ChainIfFailed(pGraphic->GetSize(&width, &height), pGraphic, ctx, u"Get Size");
    // The counted reference is taken last, once all three reads have succeeded. After a failure
    // graphic is unchanged, though bits or the origin may already hold values from the reads
    // before it.
    graphic = pGraphic;
  }) == S_OK ? S_OK : E_FAIL;
}
