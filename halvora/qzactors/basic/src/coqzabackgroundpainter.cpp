// CoQZABackgroundPainter; see coqzabackgroundpainter.h.
#include "coqzabackgroundpainter.h"

#include "framework/qzerrors.h"

// Wraps an inner text actor so that only its background box is painted. Calls go through status
// rules kept in m_dwStatus: Create comes first, InitContent and Build are accepted between
// AS_Created_e and AS_Built_e, and Render and Refresh need AS_Built_e. Each of the first three
// passes its arguments on to the base, which works on the inner actor. Render instead asks that
// actor for its background object and bounds and draws the one into the other. Destroy returns the
// status to AS_None_e, even if the base reports a failure.
HRESULT CoQZABackgroundPainter::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                                       tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder,
                                       LPWSTR lpwsName) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
    // The status check stands before the try. Inside it, a second Create on a live painter would
    // reach the catch and destroy that painter.
    try {
      qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
      qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
      // An interim value for the length of the base call: the catch turns it into AS_None_e, the
      // last line into AS_Created_e.
      m_dwStatus = AS_Invalid_e;
      qz::ChainIfFailed(QZActorAggBase<CoQZAText>::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID,
                                                          eCoordSys, pRect, lSeqOrder, lpwsName),
                        static_cast<IQZActor*>(this), ctx, u"Calling base class Create");
    } catch (...) {
      m_dwStatus = AS_None_e;
      CQZErrorInfoKeeper keep;  // the caller sees the first failure
      qz::LoggingFrame(ctx, [&] {
        qz::ChainIfFailed(Destroy(), static_cast<IQZActor*>(this), ctx, u"Call class Destroy");
      });
      throw;
    }
    m_dwStatus = AS_Created_e;
  });
}

HRESULT CoQZABackgroundPainter::Destroy() {
  HRESULT hr = Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::Destroy(), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Destroy");
  });
  // A destroyed painter must not pass Render's status rule.
  m_dwStatus = AS_None_e;
  return hr;
}

HRESULT CoQZABackgroundPainter::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                            FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime),
                      static_cast<IQZActor*>(this), ctx, u"Call base class InitContent");
  });
}

HRESULT CoQZABackgroundPainter::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    // Equality, not a minimum, so a second Build is refused. The status does not record whether
    // InitContent ran.
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::Build(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Build");
    // Set last, so a failing base Build leaves AS_Created_e and Render stays barred.
    m_dwStatus = AS_Built_e;
  });
}

HRESULT CoQZABackgroundPainter::Render(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ComPtr<IQZActor> self;
    // Asks the controlling unknown, so an outer object answers if the painter is itself
    // aggregated. The result serves only as the source named in the errors below.
    HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for actor").Param(u"IID", IID_IQZActor).Throw();
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::GetBackground(QZ_IID_PPV_ARGS(&background)),
                      self, ctx, u"Get aggregated Text Actor's background");
    // A success code with a null background is stopped here, before the pointer is used.
    qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
    RECT rc{};
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), self, ctx,
                      u"Get aggregated Text Actor's background");
    qz::ChainIfFailed(background->DrawBackground(pIQZGraphic, &rc), background, ctx, u"Drawing background background");
  });
}

HRESULT CoQZABackgroundPainter::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // A refresh is a full Render, which ignores the play time.
    qz::ChainIfFailed(static_cast<IQZActor*>(this)->Render(pIQZGraphic, ftPlayTime), ctx, u"Render");
  });
}
