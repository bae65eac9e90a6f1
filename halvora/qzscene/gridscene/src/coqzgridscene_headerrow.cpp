// CoQZGridScene: the header row of a listing set: the clock's filler background and a clone of the scene's grid
// header, which draws the set's time boxes. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

// Builds the header row that opens a scrolling listing. CreateRowForListingHeader adds a row actor
// to the set, puts a filler background in it when the clock filler is on, and then adds a copy of
// the scene's grid header made by CloneGridHeader. The caller owns that copy through *ppClone.
// CloneGridHeader throws its failures instead of returning them, so it has to run inside a
// FunctionFrame, which turns the throw into the HRESULT the row's cleanup tests.
HRESULT CoQZGridScene::CloneGridHeader(const CQZMethodContext& ctx, IQZAGridHeader* pHeader, IQZActor** ppClone) {
  *ppClone = nullptr;
  qz::ComPtr<IQZAGridHeader> clone;
  qz::ChainIfFailed(pHeader->Clone(&clone), pHeader, ctx, u"Cloning");
  qz::ComPtr<IQZActor> actor;
  const HRESULT queried = clone->QueryInterface(&actor);
  if (FAILED(queried)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for actor interface").Param(u"IID", IID_IQZActor).Throw();
  }
  *ppClone = actor.Detach();
  return S_OK;
}

HRESULT CoQZGridScene::CreateRowForListingHeader(IQZGridScene* pIQZThisScene, IQZActor* pIQZSetActor,
                                                 IQZActorContainer* pIQZSetContainer, RECT* pRowRect) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateRowForListingHeader");
  // These pointers live outside the frame so that the failure path can tell how far the build got:
  // a null one means its step was not reached and there is nothing to undo.
  qz::ComPtr<IQZActor> row;
  qz::ComPtr<IQZActorContainer> row_container;
  qz::ComPtr<IQZActor> filler;
  qz::ComPtr<IQZActor> clone;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZThisScene != nullptr, u"pIQZThisScene");
    qz::CheckParameter(ctx, pIQZSetActor != nullptr, u"pIQZSetActor");
    qz::CheckParameter(ctx, pIQZSetContainer != nullptr, u"pIQZSetContainer");
    qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, &row, &row_container, pIQZSetActor, pRowRect, u"Row Vector",
                                         VO_LeftToRight_e, VA_AlignNone_e, 0),
                      ctx, u"CreateContainerSet");
    qz::ChainIfFailed(pIQZSetContainer->AddActor(row), pIQZSetContainer, ctx, u"Add Row Actor to Set Container");
    if (m_boClockFiller) {
      qz::ComPtr<IQZATemplate2> templ;
      qz::ChainIfFailed(FindCorrectTemplate(TT_FillerBackground_e, 0, ST_Normal_e, u"TT_Filler background_e.", &templ),
                        ctx, u"Finding correct template");
      qz::ComPtr<IQZActor> templ_actor;
      const HRESULT queried = templ->QueryInterface(&templ_actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Getting actor interface.").Param(u"IID", IID_IQZActor).Throw();
      }
      // The filler is sized from its template's own box, not from pRowRect.
      RECT rect{};
      qz::ChainIfFailed(templ_actor->GetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, &rect), templ_actor, ctx,
                        u"Getting template rectangle.");
      qz::ComPtr<IQZScene> scene;
      pIQZThisScene->QueryInterface(&scene);
      qz::ChainIfFailed(CreateActorFromTemplate(CLSID_QZABackgroundPainter, scene, &filler, row, u"", &rect, 0,
                                                u"Filler actor", templ, true),
                        ctx, u"Creating actor from template.");
      qz::ChainIfFailed(row_container->AddActor(filler), row_container, ctx, u"Adding filler");
    }
    // The first child that answers for IQZAGridHeader is cloned and the loop ends there. With no
    // such child the row stays without time boxes, and that still counts as success.
    for (const auto& child : Snapshot()) {
      qz::ComPtr<IQZAGridHeader> header;
      if (FAILED(child->QueryInterface(&header)) || !header) continue;
      CloneGridHeader(ctx, header, &clone);
      // The clone gets the row as its parent in place of whatever parent the copied header had,
      // before the row's container takes it in.
      qz::ChainIfFailed(clone->SetParentActor(row), clone, ctx, u"Setting parent.");
      qz::ChainIfFailed(row_container->AddActor(clone), row_container, ctx, u"Adding header");
      break;
    }
  });
  if (FAILED(hr)) {
    // Take the row apart again; the first failure is what the caller receives.
    CQZErrorInfoKeeper keep;
    qz::LoggingFrame(ctx, [&] {
      // The contents go before the row that holds them: first the filler, then the clone, and last
      // the row itself, which also leaves the set's container.
      if (filler && row_container) {
        qz::LogIfFailed(row_container->RemoveActor(filler), row_container, ctx, u"Removing filler actor.");
        qz::LogIfFailed(filler->Destroy(), filler, ctx, u"Destroy on filler actor.");
      }
      if (clone && row_container) {
        qz::ChainIfFailed(clone->SetParentActor(nullptr), clone, ctx, u"Setting parent to NULL.");
        qz::LogIfFailed(row_container->RemoveActor(clone), row_container, ctx, u"Removing clonee");
      }
      if (clone) qz::LogIfFailed(clone->Destroy(), clone, ctx, u"Destroy on clone.");
      if (row) {
        qz::LogIfFailed(pIQZSetContainer->RemoveActor(row), pIQZSetContainer, ctx,
                        u"Remove Row Actor from Set Container");
        qz::LogIfFailed(row->Destroy(), row, ctx, u"Destroy on Row Actor.");
      }
    });
  }
  // The cleanup works on its own results and never assigns hr.
  return hr;
}
