// CoQZGridScene: buffer descriptors and the set frame (surfaces, the scene's own actors, completing a set and
// refreshing). See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzfailmodeimpl.h"

#include <algorithm>

namespace {

// Builds the frame of a set and hands out what a refresh needs afterwards. InitializeSetActor
// makes the vector that holds the rows, CreateBufferDescriptor records the strips, and
// CompleteSetBuild builds the actors and files strips, rectangle and promo time under
// m_ulSetNumber. CreateGraphicPair in refresh mode and LoadEnumeratorInGraphicPair look a set up
// under m_ulRefreshSetNumber and remove what they hand over, so it can be fetched once.
// m_dtBuildTime serves as the clock: completing a set moves it on by the time that set stays on
// screen, and the next set is built for that later moment.
constexpr DWORD kMsgBadRect = 0xC0002105;
constexpr DWORD kMsgNoDescriptors = 0xC0002101;
// The scroll action that marks a strip as held; CreateBufferDescriptor gives a pause time to
// strips with exactly this value.
constexpr DWORD kHold = 16;

}  // namespace

// ---- buffer descriptors --------------------------------------------------------------------------------------------

HRESULT CoQZGridScene::CreateBufferDescriptor(QZBufferDescriptorVector* pVector, RECT* pRect, tagQZBufferType eType,
                                              DWORD dwScrollAction, LONG lNextRight, LPCWSTR lpwsChannelNumber) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateBufferDescriptor");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pVector != nullptr, u"pVector");
    qz::CheckPointer(ctx, pRect, u"pRect");
    // An empty or inverted rectangle is an error, not a strip to skip. A caller that may have
    // collected nothing has to test first, as CompleteSummaryScrollingSet does with
    // set_rect.bottom.
    if (pRect->right - pRect->left <= 0 || pRect->bottom - pRect->top <= 0) {
      qz::ErrorItem(ctx, kMsgBadRect, E_FAIL, u"Bad rect", qz::halvora::kCategoryGrid)
          .Param(u"Scene Name", m_wsName)
          .Param(u"Scene ID", m_lSceneInstanceID)
          .Param(u"Scene Type", static_cast<LONG>(m_eSceneType))
          .Param(u"Left", pRect->left)
          .Param(u"Top", pRect->top)
          .Param(u"Right", pRect->right)
          .Param(u"Bottom", pRect->bottom)
          .Throw();
    }
    qz::ComPtr<CoQZBufferDescriptor> descriptor;
    const HRESULT made = CoQZBufferDescriptor::CreateObject(&descriptor);
    if (FAILED(made)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, made, u"Create instance QZBufferDescriptor Object",
                    qz::halvora::kCategoryGrid)
          .Throw();
    }
    // The caller counts from the top of the body, the descriptor from the same origin as m_rcBody.
    // With a body top of 60, a strip from 0 to 40 is stored as 60 to 100.
    pRect->top += m_rcBody.top;
    pRect->bottom += m_rcBody.top;
    descriptor->SetBufferRect(*pRect);
    descriptor->m_eBufferType = eType;
    descriptor->m_dwScrollAction = dwScrollAction;
    // A held strip carries its own pause, the page pause when paging and the scroll pause
    // otherwise. The height gathered since the last hold starts again at 0 here, so the code that
    // decides on holds must add to m_lHeightSinceHold only after this call for rows that follow
    // the strip.
    if (dwScrollAction == kHold) {
      descriptor->m_lPauseTime = m_boPaging ? m_lPagePause : m_lPauseTime;
      m_lHeightSinceHold = 0;
    }
    descriptor->SetSceneName(m_wsName);
    // A null channel number leaves the descriptor without one.
    if (lpwsChannelNumber) descriptor->SetChannelNumber(lpwsChannelNumber);
    qz::ComPtr<IQZBufferDescriptor> reader;
    const HRESULT queried = descriptor->GetUnknown()->QueryInterface(&reader);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI on QZBufferDescriptor to get a IQZBufferDescriptor")
          .Param(u"IID", IID_IQZBufferDescriptor)
          .Throw();
    }
    // Added last, so a failure above leaves the vector as it was. The rectangle is then set back
    // to zero height with lNextRight as its right edge: the caller can add up the next strip from
    // 0, but must give it some height before calling again.
    pVector->push_back(reader);
    *pRect = RECT{0, 0, lNextRight, 0};
  });
}

// Wraps the strips of the set being refreshed in an enumerator and gives that to the graphic pair.
// The set must have been completed with descriptors; sets completed as pages have no entry in the
// map and end in the error below.
HRESULT CoQZGridScene::LoadEnumeratorInGraphicPair(IQZGraphicPair* pPair) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"LoadEnumeratorInGraphicPair");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pPair != nullptr, u"pPair");
    auto found = m_mapBDVectors.find(m_ulRefreshSetNumber);
    if (found == m_mapBDVectors.end() || !found->second) {
      qz::ErrorItem(ctx, kMsgNoDescriptors, E_FAIL, FormatLogMessage(u"Unable to find buffer descriptors."),
                    qz::halvora::kCategoryGrid)
          .Param(u"Map", u"m_mapBDVectors")
          .Param(u"Key", static_cast<LONG>(m_ulRefreshSetNumber))
          .Throw();
    }
    qz::ComPtr<QZEnumBufferDescriptors> enumerator;
    const HRESULT made = QZEnumBufferDescriptors::CreateObject(&enumerator);
    if (FAILED(made)) {
      qz::ErrorItem(ctx, qz::kMsgCreateEnumerator, made, FormatLogMessage(u"Create Enumeration Object")).Throw();
    }
    std::vector<IUnknown*> elements;
    // These are plain pointers without a reference of their own. The vector in the map keeps the
    // descriptors alive, which is one reason the entry is erased only at the end.
    for (const auto& d : *found->second) elements.push_back(d.Get());
    qz::ChainIfFailed(enumerator->Init(elements.begin(), static_cast<ULONG>(elements.size())), ctx,
                      u"Init on descriptor enumerator");
    qz::ComPtr<IQZEnumBufferDescriptors> strips;
    const HRESULT queried = enumerator->GetUnknown()->QueryInterface(&strips);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI enum object for interface")
          .Param(u"IID", IID_IQZEnumBufferDescriptors)
          .Throw();
    }
    qz::ChainIfFailed(pPair->SetEnumerator(strips), pPair, ctx, u"Setting enumerator");
    // Erased only after the pair took the enumerator, so a failed call leaves the strips in the
    // map and can be repeated.
    m_mapBDVectors.erase(found);
  });
}

// Drops the strips of every set still waiting for a refresh; the rectangles and promo times filed
// with them stay.
HRESULT CoQZGridScene::ClearDescriptors() {
  m_mapBDVectors.clear();
  return S_OK;
}

// ---- surfaces --------------------------------------------------------------------------------------------------------

HRESULT CoQZGridScene::CreateGraphic(IQZGraphic** ppIQZGraphic) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateGraphic");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, ppIQZGraphic != nullptr, u"ppIQZGraphic");
    *ppIQZGraphic = nullptr;
    qz::ComPtr<IQZGraphic> surface;
    // CLSCTX_ALL accepts any kind of server for the class, in process or out of it.
    qz::CreateInstanceOrRaise(ctx, CLSID_QZGraphic, &surface, u"CoCreate QZGraphic failed", CLSCTX_ALL);
    // Handed out before Create and SetOrigin run, so the caller can hold a surface even when the
    // call returns a failure.
    surface.CopyTo(ppIQZGraphic);
    // The surface is as large as m_rcAct, and SetOrigin then places it at that rectangle's corner.
    // An area from 100 to 740 across and 50 to 410 down gives a surface of 640 by 360 with its
    // origin at 100, 50.
    qz::ChainIfFailed(surface->Create(m_rcAct.right - m_rcAct.left, m_rcAct.bottom - m_rcAct.top, nullptr), surface, ctx,
                      u"IQZGraphic Create");
    qz::ChainIfFailed(surface->SetOrigin(m_rcAct.left, m_rcAct.top), surface, ctx, u"SetOrigin");
  });
}

// Makes the header and body surfaces for one of two uses. Mode 0 is for building and takes the
// whole body rectangle; mode 1 is for a refresh and takes the rectangle CompleteSetBuild filed for
// m_ulRefreshSetNumber, which for a scrolling set can be taller or shorter than the body.
HRESULT CoQZGridScene::CreateGraphicPair(IQZGraphicPair** ppPair, LONG lMode) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateGraphicPair");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, ppPair, u"ppPair");
    *ppPair = nullptr;
    qz::ComPtr<IQZGraphicPair> pair;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZGraphicPair, &pair, u"CoCreate IQZGraphicPair failed");
    pair.CopyTo(ppPair);
    if (lMode == 0) {
      qz::ChainIfFailed(pair->Create(m_rcHeader, m_rcBody), pair, ctx, u"IQZGraphicPair create for build");
      return S_OK;
    }
    // Any other mode returns E_FAIL without an error item of its own.
    if (lMode != 1) return E_FAIL;
    auto found = m_mapSetRects.find(m_ulRefreshSetNumber);
    if (found == m_mapSetRects.end()) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridNoRefreshTime, E_FAIL, u"Unable to find the refresh time.",
                    qz::halvora::kCategoryGrid)
          .Param(u"Scene Name", m_wsName)
          .Param(u"Scene Instance ID", m_lSceneInstanceID)
          .Param(u"Scene Type", static_cast<LONG>(m_eSceneType))
          .Param(u"Current Set Number", static_cast<LONG>(m_ulRefreshSetNumber))
          .Throw();
    }
    qz::ChainIfFailed(pair->Create(m_rcHeader, found->second), pair, ctx, u"IQZGraphicPair create for refresh");
    // The rectangle is used up by a successful refresh. It stays when the pair could not be
    // created, so that the call can be repeated; a second call after success finds no entry.
    m_mapSetRects.erase(found);
    return S_OK;
  });
}

// ---- set and row actors --------------------------------------------------------------------------------------------

HRESULT CoQZGridScene::CreateContainerSet(IQZGridScene* pGridScene, IQZActor** ppActor, IQZActorContainer** ppContainer,
                                          IQZActor* pParentActor, RECT* pRect, LPCWSTR pwszName,
                                          tagQZVectorOrientation eOrientation, tagQZVectorAlign eAlignment,
                                          LONG lSeqOrder) {
  // Creates a vector actor and returns it through two interfaces, as an actor for parenting and
  // building and as a container for adding children. Sets use it with a vertical orientation,
  // banner rows with a horizontal one.
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateContainerSet");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pGridScene != nullptr, u"pGridScene");
    qz::CheckParameter(ctx, ppActor != nullptr, u"ppActor");
    qz::CheckParameter(ctx, ppContainer != nullptr, u"ppContainer");
    qz::ComPtr<IQZActor> actor;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZAVector, &actor, u"CoCreate QZAVector failed", CLSCTX_ALL);
    // Filled before Create, so that a caller whose call fails in a later step still has the actor
    // to destroy. SummaryCleanUp relies on this for the set actor in QZSetFill.
    actor.CopyTo(ppActor);
    // The rectangle is read relative to the parent. A null parent is used for sets and for rows
    // that get their parent later.
    qz::ChainIfFailed(actor->Create(pGridScene, pParentActor, 0, CS_ParentRelative_e, pRect, lSeqOrder,
                                    const_cast<LPWSTR>(pwszName)),
                      actor, ctx, u"Create On QZActor");
    HRESULT hr = actor->QueryInterface(ppContainer);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Container").Param(u"IID", IID_IQZActorContainer).Throw();
    qz::ComPtr<IQZAVector> vector;
    hr = actor->QueryInterface(&vector);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Vector").Param(u"IID", IID_IQZAVector).Throw();
    // The struct starts zeroed and dwValidFields names the two fields that are filled in, so a
    // further attribute needs its flag as well as its value.
    tagQZAVectorStruct layout{};
    layout.dwValidFields = QZAV_Alignment | QZAV_Orientation;
    layout.vaAlignment = eAlignment;
    layout.voOrientation = eOrientation;
    qz::ChainIfFailed(vector->SetAttributes(&layout), vector, ctx, u"Set vector's attributes");
  });
}

// Makes the empty top-level vector of a set, which stacks its children from top to bottom. The
// graphic is checked but not drawn on: building happens in CompleteSetBuild, once the rows are in.
HRESULT CoQZGridScene::InitializeSetActor(IQZGraphic* pIQZGraphic, IQZGridScene* pIQZThisScene,
                                          IQZActor** ppIQZSetActor, IQZActorContainer** ppIQZSetContainer) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"InitializeSetActor");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, pIQZThisScene != nullptr, u"pIQZThisScene");
    qz::CheckParameter(ctx, ppIQZSetActor != nullptr, u"ppIQZSetActor");
    qz::CheckParameter(ctx, ppIQZSetContainer != nullptr, u"ppIQZSetContainer");
    *ppIQZSetActor = nullptr;
    *ppIQZSetContainer = nullptr;
    // A copy, because CreateContainerSet takes a pointer to a rectangle that is not const and
    // m_rcSetVector has to stay the same for the next set.
    RECT rect = m_rcSetVector;
    qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, ppIQZSetActor, ppIQZSetContainer, nullptr, &rect,
                                         u"Set Vector", VO_TopToBottom_e, VA_AlignNone_e, 0),
                      ctx, u"CreateContainerSet");
  });
}

// ---- the scene's own actors ----------------------------------------------------------------------------------------

HRESULT CoQZGridScene::BuildActorList(LPCWSTR method, std::vector<qz::ComPtr<IQZActor>>& list, IQZGraphic* graphic,
                                      bool need_graphic, std::u16string_view step, std::u16string_view status_step,
                                      bool remove_tolerated) {
  // The shared loop behind the header, body and autonomous builds. Actors already built are passed
  // over, so it can run again over the same list after new actors were added. The two step texts
  // only serve the error reports.
  CQZMethodContext ctx(CLSID_QZGridScene, method);
  return qz::FunctionFrame(ctx, [&] {
    if (need_graphic) qz::CheckParameter(ctx, graphic != nullptr, u"pIQZGraphic");
    // Read once, so that all actors of the list are built for the same moment.
    const FILETIME when = m_dtBuildTime.GetValue();
    // The index moves on only when the entry stays. After an erase the next actor slides into
    // position i, and stepping on would skip it.
    for (size_t i = 0; i < list.size();) {
      // A reference of its own, since erasing the entry below would otherwise release the actor
      // while it is still in use.
      const qz::ComPtr<IQZActor> actor = list[i];
      DWORD status = 0;
      qz::ChainIfFailed(actor->GetStatus(&status), actor, ctx, status_step);
      if (status >= AS_Built_e) {
        ++i;
        continue;
      }
      const HRESULT hr = actor->Build(graphic, when);
      if (SUCCEEDED(hr)) {
        ++i;
        continue;
      }
      // DropFailedChild decides whether the failure may be tolerated. If not, the error is raised
      // here and the rest of the list stays unbuilt.
      if (!DropFailedChild(actor.Get(), hr, ctx, step)) qz::ChainIfFailed(hr, actor, ctx, step);
      if (remove_tolerated) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  });
}

// A header actor whose failure was tolerated keeps its place in m_vecHeaderActors.
HRESULT CoQZGridScene::BuildHeaderActors(IQZGraphic* pIQZGraphic) {
  return BuildActorList(u"BuildHeaderActors", m_vecHeaderActors, pIQZGraphic, true, u"Header Actor build", u"GetStatus",
                        false);
}

// A body actor whose failure was tolerated leaves m_vecBodyActors, so later walks over that list,
// such as the cloning in MakeBannerRow or RefreshBodyActors, no longer meet it.
HRESULT CoQZGridScene::BuildBodyActors(IQZGraphic* pIQZGraphic) {
  return BuildActorList(u"BuildBodyActors", m_vecBodyActors, pIQZGraphic, true, u"Body Actor build",
                        u"Getting actor status", true);
}

// Autonomous actors are built without a surface, hence the null graphic and the check that is
// switched off.
HRESULT CoQZGridScene::BuildAutonomousActors() {
  return BuildActorList(u"BuildAutonomousActors", m_vecAutonomousActors, nullptr, false, u"Autonomous Actor build",
                        u"Getting actor status", false);
}

// ---- completing a set ----------------------------------------------------------------------------------------------

HRESULT CoQZGridScene::CompleteSetBuild(IQZGraphic* pIQZGraphic, IQZActor* pIQZSetActor, IQZActor* pIQZHeaderSetActor,
                                        LONG lSetHeight, std::unique_ptr<QZBufferDescriptorVector> descriptors) {
  // Takes over the set actor, the optional header actor and the descriptors. On failure it
  // destroys both actors itself, so a caller must let go of its own pointers before the call or
  // its cleanup would destroy them a second time.
  CQZMethodContext ctx(CLSID_QZGridScene, u"CompleteSetBuild");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, pIQZSetActor != nullptr, u"pIQZSetActor");
    const FILETIME when = m_dtBuildTime.GetValue();
    // Paging passes a header actor for each page; scrolling passes null because its header is a
    // row inside the set.
    if (pIQZHeaderSetActor) {
      qz::ChainIfFailed(pIQZHeaderSetActor->Build(pIQZGraphic, when), pIQZHeaderSetActor, ctx, u"Set Actor build");
      qz::ChainIfFailed(pIQZHeaderSetActor->SetStatus(AS_Built_e), pIQZHeaderSetActor, ctx, u"Set Actor SetStatus");
      m_vecHeaderSetActors.emplace_back(pIQZHeaderSetActor);
    }
    qz::ChainIfFailed(pIQZSetActor->Build(pIQZGraphic, when), pIQZSetActor, ctx, u"Set Actor build");
    m_vecBodySetActors.emplace_back(pIQZSetActor);
    // A page always takes the full body, a scrolling set its own height. With a body top of 60 and
    // lSetHeight 900, the scrolling set is filed as 60 to 960.
    RECT rect{m_rcBody.left, m_rcBody.top, m_rcBody.right,
              m_boPaging ? m_rcBody.bottom : static_cast<LONG>(m_rcBody.top + lSetHeight)};
    // Taken before the move below. Moving the unique_ptr into the map does not move the vector
    // itself, so this pointer stays good for UpdateScenePromoTime.
    const QZBufferDescriptorVector* strips = descriptors.get();
    if (descriptors) {
      // Tested before emplace, because emplace may consume the unique_ptr even when the key is
      // already there.
      if (m_mapBDVectors.count(m_ulSetNumber)) {
        qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Inserting buffer descriptor in map.").Throw();
      }
      m_mapBDVectors.emplace(m_ulSetNumber, std::move(descriptors));
    }
    if (!m_mapSetRects.emplace(m_ulSetNumber, rect).second) {
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Inserting set rect in map.").Throw();
    }
    // The time filed is the one at which this set starts; the clock is advanced only afterwards.
    if (!m_mapPromoTimes.emplace(m_ulSetNumber, when).second) {
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Inserting promo time in map.").Throw();
    }
    if (m_boPaging) {
      // A page stays for m_lPagePause seconds, so a pause of 8 moves the clock by 8000 ms.
      m_dtBuildTime.AddMilliseconds(int64_t{m_lPagePause} * 1000);
    } else {
      qz::ChainIfFailed(UpdateScenePromoTime(strips), ctx, u"Updating promo time from complete set build");
    }
    // The last step, with nothing after it that can fail. The cleanup below therefore still finds
    // the failed set under the same number.
    ++m_ulSetNumber;
  });
  if (SUCCEEDED(hr)) return hr;

  // Undo what was filed under the set number; the caller still receives the failure that started this.
  CQZErrorInfoKeeper keep;
  CQZMethodContext clean(CLSID_QZGridScene, u"CompleteSetBuild");
  qz::LoggingFrame(clean, [&] {
    // Takes the actor off the list only if it is the last entry, since a failure may have come
    // before it was added. It is destroyed in either case, and a failing Destroy is logged without
    // stopping the remaining steps.
    auto drop = [&](std::vector<qz::ComPtr<IQZActor>>& list, IQZActor* actor) {
      if (!actor) return;
      if (!list.empty() && list.back().Get() == actor) list.pop_back();
      qz::LogIfFailed(actor->Destroy(), actor, clean, u"Destroy set actor after error");
    };
    drop(m_vecHeaderSetActors, pIQZHeaderSetActor);
    drop(m_vecBodySetActors, pIQZSetActor);
    m_mapBDVectors.erase(m_ulSetNumber);  // a vector filed above; one never filed went with `descriptors`
    m_mapSetRects.erase(m_ulSetNumber);
    m_mapPromoTimes.erase(m_ulSetNumber);
  });
  return hr;
}

// Moves the clock on by the time a scrolling set takes: its height at the scroll rate plus the
// pauses of its strips. Null descriptors are an error, so a scrolling set cannot be completed
// without them.
HRESULT CoQZGridScene::UpdateScenePromoTime(const QZBufferDescriptorVector* pVector) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"UpdateScenePromoTime");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, !m_boPaging, u"m_boPaging == false");
    qz::CheckPointer(ctx, pVector, u"pVector");
    uint64_t height = 0;
    int64_t pause = 0;
    for (const auto& strip : *pVector) {
      RECT rc{};
      qz::ChainIfFailed(strip->GetBufferRect(&rc), strip, ctx, u"GetBufferRect");
      height += static_cast<uint32_t>(rc.bottom - rc.top);
      LONG seconds = 0;
      qz::ChainIfFailed(strip->GetPauseTime(&seconds), strip, ctx, u"GetPauseTime");
      pause += seconds;
    }
    // Height times 1000 divided by the rate gives seconds, and the second factor makes them
    // milliseconds. For 480 lines at a rate of 60000 that is 8 seconds or 8000 ms, and strips with
    // pauses of 5 in total add another 5000 ms. A rate of 0 counts as 1 to avoid dividing by zero.
    const double ms = static_cast<double>(static_cast<uint32_t>(height)) * 1000.0 /
                      static_cast<double>(m_dwScrollRate == 0 ? 1 : m_dwScrollRate) * 1000.0;
    m_dtBuildTime.AddMilliseconds(static_cast<int64_t>(ms));
    m_dtBuildTime.AddMilliseconds(pause * 1000);
  });
}

// ---- refreshing ------------------------------------------------------------------------------------------------------

HRESULT CoQZGridScene::RefreshHeaderActors(IQZGraphic* pIQZGraphic, const FILETIME* pftRefresh) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"RefreshHeaderActors");
  return qz::FunctionFrame(ctx, [&] {
    // The scene stays locked during the whole walk, so the list cannot change under the loop
    // through other methods that take the same lock.
    qz::ObjectLockGuard guard(this);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pftRefresh, u"pftRefresh");
    for (const auto& actor : m_vecHeaderActors) {
      // When scrolling, the grid header is passed over here. Other header actors are refreshed in
      // both modes, and the first failing one ends the walk.
      if (!m_boPaging) {
        qz::ComPtr<IQZAGridHeader> header;
        if (SUCCEEDED(actor->QueryInterface(&header)) && header) continue;
      }
      qz::ChainIfFailed(actor->Refresh(pIQZGraphic, *pftRefresh), actor, ctx, FormatLogMessage(u"Refresh Header Actors"));
    }
  });
}

HRESULT CoQZGridScene::RefreshBodyActors(IQZGraphic* pIQZGraphic, const FILETIME* pftRefresh) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"RefreshBodyActors");
  return qz::FunctionFrame(ctx, [&] {
    qz::ObjectLockGuard guard(this);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pftRefresh, u"pftRefresh");
    for (const auto& actor : m_vecBodyActors) {
      qz::ChainIfFailed(actor->Refresh(pIQZGraphic, *pftRefresh), actor, ctx, u"Refresh Body Actors");
    }
  });
}

// Refreshes one actor given by the caller instead of walking a list. The second argument is not
// used, and the actor gets no surface, as in BuildAutonomousActors.
HRESULT CoQZGridScene::RefreshAutonomousActor(IQZActor* pIQZActor, LONG, const FILETIME* pftRefresh) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"RefreshAutonomousActor");
  return qz::FunctionFrame(ctx, [&] {
    qz::ObjectLockGuard guard(this);
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    qz::CheckPointer(ctx, pftRefresh, u"pftRefresh");
    qz::ChainIfFailed(pIQZActor->Refresh(nullptr, *pftRefresh), pIQZActor, ctx,
                      FormatLogMessage(u"Refresh Autonomous Actors"));
  });
}

HRESULT CoQZGridScene::FindHeaderRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"FindHeaderRect");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, pRect, u"pRect");
    // Walks the children as Snapshot returns them and takes the bounds of the first one that
    // offers IQZAGridHeader; later headers are not looked at.
    for (const auto& child : Snapshot()) {
      qz::ComPtr<IQZAGridHeader> header;
      if (FAILED(child->QueryInterface(&header)) || !header) continue;
      qz::ChainIfFailed(header->GetBoundsRect(eCoordSys, pRect), header, ctx, FormatLogMessage(u"Get header bounds"));
      return S_OK;
    }
    // No header among the children is a success code. The caller's rectangle was not written, so
    // callers must tell S_FALSE from S_OK.
    return S_FALSE;
  });
}
