// QZMaskData: reading a filter mask for a filter run; see qzmaskdata.h.
#include "qzmaskdata.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

HRESULT QZMaskData::Init(IQZFilterMask* pMask) {
  CQZMethodContext ctx(CLSID_QZGraphicFilter, u"Init");
  return qz::LoggingFrame(ctx, [&] {
    qz::CheckParameter(ctx, pMask != nullptr, u"pMask");
    qz::ChainIfFailed(pMask->GetMaskDataPtr(&data), pMask, ctx, u"Get Data");
    qz::ChainIfFailed(pMask->GetSize(&width, &height), pMask, ctx, u"Get Size");
    mask = pMask;
  }) == S_OK ? S_OK : E_FAIL;
}
