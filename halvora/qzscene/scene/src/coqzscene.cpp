// CoQZScene: see coqzscene.h.
#include "coqzscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzcostumereaders.h"

#include <mutex>
#include <string>

namespace {

// Copies text into a new BSTR that the caller owns. The length is passed explicitly, so an empty
// text gives a zero-length string rather than null, and null can be read as a failed allocation
// and raised.
BSTR AllocOrRaise(const CQZMethodContext& ctx, std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  return copy;
}

std::u16string VersionText(WORD a, WORD b, WORD c, WORD d) {
  std::string s = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// ---- construction and lifecycle ---------------------------------------------------------------------------------

void CoQZScene::FinalRelease() {
  // Resetting here as well means that a scene released without a Destroy still destroys its actors
  // and empties its container.
  CQZErrorInfoKeeper keep;
  Reset();
}

// The copy holds its own reference to each child, so an actor taken out of the container during a
// walk stays alive until the copy goes. Children added after the copy was made are not seen by
// that walk.
std::vector<qz::ComPtr<IQZActor>> CoQZScene::Snapshot() {
  std::lock_guard lock(m_csActors);
  std::vector<qz::ComPtr<IQZActor>> actors;
  actors.reserve(m_setActors.size());
  for (auto& [order, actor] : m_setActors) actors.push_back(actor);
  return actors;
}

void CoQZScene::Reset() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZScene, u"Reset");
  // A failing Destroy is logged and the loop goes on, so one bad actor cannot keep the ones after
  // it from being destroyed.
  for (const auto& actor : Snapshot()) {
    qz::LogIfFailed(actor->Destroy(), actor, ctx, u"IQZActorContainerImpl::Destroy");
  }
  // The container is emptied after the walk, so the children are still its members while their
  // Destroy runs.
  qz::LogIfFailed(QZActorContainerImpl::RemoveAll(), static_cast<IQZActorContainer*>(this), ctx,
                  u"IQZActorContainerImpl::RemoveAll");
  m_wsName.clear();
  m_wsQuery.clear();
  // The act is let go after the actors are destroyed, so GetParentAct can still answer an actor
  // that asks for it during its own Destroy.
  m_pIQZParentAct = nullptr;
  m_lSceneInstanceID = 0;
  m_lSeqOrder = 0;
  m_ftPlayTime = FILETIME{0, 0};
  m_lDuration = 0;
}

HRESULT CoQZScene::Create(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                          LPWSTR lpwsQuery) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZAParentAct != nullptr, u"pIQZAParentAct");
    // Identity and act are stored before the two init steps because those read them back: both use
    // m_lSceneInstanceID as the key for the factories, and InitCostume may ask the act for its
    // take.
    m_pIQZParentAct = pIQZAParentAct;
    m_lSceneInstanceID = lSceneInstanceID;
    m_lSeqOrder = lSeqOrder;
    // A null name or query is accepted and leaves the member as it was, which is empty for a new
    // scene or one that has been reset.
    if (lpwsName) m_wsName = lpwsName;
    if (lpwsQuery) m_wsQuery = lpwsQuery;
    qz::ComPtr<IQZProducer> producer;
    qz::ChainIfFailed(pIQZAParentAct->GetProducer(QZ_IID_PPV_ARGS(&producer)),
                      pIQZAParentAct, ctx, u"GetProducer failed");
    // The costume comes first, so the scene's fail mode and duration are settled before any actor
    // is created and added.
    qz::ChainedStep(ctx, u"InitCostume", [&] { InitCostume(producer); });
    qz::ChainedStep(ctx, u"InitActors", [&] { InitActors(producer); });
  });
}

// Reads the fail mode and then the duration from the scene's costume. A missing costume or a
// missing duration is normal and ends the step quietly; a missing costume factory, or a failure to
// set the fail mode, fails Create.
void CoQZScene::InitCostume(IQZProducer* producer) {
  CQZMethodContext ctx(CLSID_QZScene, u"InitCostume");
  qz::ComPtr<IQZFactory> costumes;
  qz::ChainIfFailed(producer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&costumes)), producer,
                    ctx, u"Get Costume Factory");
  qz::ComPtr<IQZCostume> costume;
  if (FAILED(costumes->CreateInstance(m_lSceneInstanceID, QZ_IID_PPV_ARGS(&costume)))) {
    qz::DiscardErrorInfo();  // a scene without a costume keeps its fail mode and duration
    return;
  }
  // Set before the duration is looked up, because a costume without a duration returns early below
  // and its fail mode must still apply.
  qz::ChainIfFailed(QZFailModeImpl::SetCostume(costume), ctx, u"Set fail mode");
  qz::Bstr duration;
  if (FAILED(GetCostumeString(costume, const_cast<LPWSTR>(u"duration"), &duration))) {
    qz::DiscardErrorInfo();
    return;
  }
  const std::u16string text = duration.ToU16();
  const LONG value = CostumeNumber(text);
  // Without a percent sign the number is the duration itself. With one it is a share of the
  // duration of the act's take, so the take is fetched in that case alone.
  if (text.find(u'%') == std::u16string::npos) {
    m_lDuration = value;
    return;
  }
  qz::ComPtr<IQZTake> take;
  qz::ChainIfFailed(m_pIQZParentAct->GetTake(&take), m_pIQZParentAct, ctx, u"Get Take from Act");
  LONG take_duration = 0;
  qz::ChainIfFailed(take->GetDuration(&take_duration), take, ctx, u"Get Act duration from Take");
  // For a take of 30000 and a value of 50 the result is 30000 * 50 / 100 = 15000. The product is
  // formed in 64 bits because it can exceed a LONG before the division: 50000000 * 100 is
  // 5000000000. The division drops the fraction, so 50 percent of 999 is 499. A percentage or take
  // duration below 1 gives 0, which means no duration.
  m_lDuration = value >= 1 && take_duration >= 1
                    ? static_cast<LONG>(static_cast<int64_t>(take_duration) * value / 100)
                    : 0;
}

// Has the actor factory create the children that belong to this scene's class and instance ID,
// then moves them one by one from the enumerator into the container. The scene passes its own
// IUnknown along with the request.
void CoQZScene::InitActors(IQZProducer* producer) {
  CQZMethodContext ctx(CLSID_QZScene, u"InitActors");
  qz::ComPtr<IQZFactory> actors;
  qz::ChainIfFailed(producer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&actors)), producer,
                    ctx, u"Get Actor Factory failed");
  qz::ComPtr<IQZEnumFactoryObjects> created;
  qz::ChainIfFailed(actors->CreateChildInstances(GetUnknown(), CLSID_QZScene, m_lSceneInstanceID, &created), actors,
                    ctx, u"CreateChildInstances failed");
  for (;;) {
    IUnknown* object = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = created->Next(1, &object, &fetched);
    // Next hands over a reference. It is adopted before the result is tested, so it is released on
    // every way out of the iteration, including a raise further down.
    qz::ComPtr<IUnknown> held = qz::ComPtr<IUnknown>::Adopt(fetched == 1 ? object : nullptr);
    if (FAILED(hr) || fetched != 1) break;
    qz::ComPtr<IQZActor> actor;
    const HRESULT queried = held->QueryInterface(&actor);
    // An object that is not an actor fails the whole step instead of being skipped. Actors added
    // before it stay in the container until Reset.
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for Actor's IQZActor interface")
          .Param(u"IID", IID_IQZActor)
          .Throw();
    }
    qz::ChainIfFailed(QZActorContainerImpl::AddActor(actor), static_cast<IQZActorContainer*>(this), ctx,
                      u"Add Actor to container");
  }
}

// Sets up a scene without the storyboard factories: no costume is read and no actors are created.
// The duration comes in as an argument, and the actors are added afterwards, one per
// InitProxyActor call.
HRESULT CoQZScene::CreateProxy(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSceneDuration, LONG lSeqOrder,
                               LPWSTR lpwsName, LPWSTR lpwsQuery, LONG) {
  return MethodOf<IQZScene2>(u"CreateProxy", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZAParentAct != nullptr, u"pIQZAParentAct");
    m_pIQZParentAct = pIQZAParentAct;
    m_lSceneInstanceID = lSceneInstanceID;
    m_lSeqOrder = lSeqOrder;
    if (lpwsName) m_wsName = lpwsName;
    if (lpwsQuery) m_wsQuery = lpwsQuery;
    // Zero means that no duration was given, so the present value is kept.
    if (lSceneDuration != 0) m_lDuration = lSceneDuration;
  });
}

// Creates one actor from the given scene, actor and style IDs and adds it to this container. The
// factory is told pScene as the scene, which is the caller's choice and is not compared with this
// object. The prompter, row and row count are ignored here; content arrives through
// InitProxyContent.
HRESULT CoQZScene::InitProxyActor(IQZProducer* pProducer, LONG lSceneID, LONG lActorID, LONG lStyleID,
                                  IQZScene* pScene, IQZTelePrompter*, LONG, LONG) {
  return MethodOf<IQZScene2>(u"InitProxyActor", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pProducer, u"pProducer");
    qz::ComPtr<IQZFactory2> actors;
    qz::ChainIfFailed(pProducer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&actors)),
                      pProducer, ctx, u"Get Actor Factory failed");
    qz::ComPtr<IQZActor> actor;
    qz::ChainIfFailed(actors->CreateProxyActorInstance(pScene, lSceneID, lActorID, lStyleID, IID_IQZActor, nullptr,
                                                       actor.ReleaseAndGetVoidAddress()),
                      actors, ctx, u"CreateProxyActorInstance failed");
    qz::ChainIfFailed(QZActorContainerImpl::AddActor(actor), static_cast<IQZActorContainer*>(this), ctx,
                      u"Add Actor to container");
  });
}

// Reset logs the failures of actors instead of raising them, so they do not show in the result of
// Destroy.
HRESULT CoQZScene::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) { Reset(); });
}

HRESULT CoQZScene::GetParentAct(REFIID riid, void** ppInterface) {
  return Method(u"GetParentAct", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppvInterface");
    *ppInterface = nullptr;
    // The caller's pointer is already cleared at this point, so a scene without an act returns
    // null along with the failure.
    qz::CheckPointer(ctx, m_pIQZParentAct.Get(), u"m_pIQZParentAct");
    // QueryInterface adds the reference that the caller must release.
    const HRESULT hr = m_pIQZParentAct->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Request Parent Act for interface").Param(u"IID", riid).Throw();
    }
  });
}

// ---- identity and timing ----------------------------------------------------------------------------------------

HRESULT CoQZScene::GetInstanceID(LONG* pID) {
  return Method(u"GetInstanceID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pID, u"pID");
    *pID = m_lSceneInstanceID;
  });
}

HRESULT CoQZScene::GetSequence(LONG* pSequence) {
  return Method(u"GetSequence", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSequence, u"pSequence");
    *pSequence = m_lSeqOrder;
  });
}

// Returns a copy that the caller frees with SysFreeString. The out pointer is cleared first, so a
// failed allocation leaves null behind. A scene without a name returns an empty string, not null.
HRESULT CoQZScene::GetName(BSTR* pbstrName) {
  return Method(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    *pbstrName = nullptr;
    *pbstrName = AllocOrRaise(ctx, m_wsName);
  });
}

HRESULT CoQZScene::GetQuery(BSTR* pbstrQuery) {
  return Method(u"GetQuery", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrQuery, u"pbstrQuery");
    *pbstrQuery = nullptr;
    *pbstrQuery = AllocOrRaise(ctx, m_wsQuery);
  });
}

HRESULT CoQZScene::GetPlayTime(FILETIME* pftPlayTime) {
  return Method(u"GetPlayTime", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pftPlayTime, u"pftPlayTime");
    *pftPlayTime = m_ftPlayTime;
  });
}

// Just stores the time. The actors receive it as an argument of InitContent, Cue, Build and
// Refresh, so a new time reaches them with the next of those calls.
HRESULT CoQZScene::SetPlayTime(FILETIME ftPlayTime) {
  return Method(u"SetPlayTime", [&](const CQZMethodContext&) { m_ftPlayTime = ftPlayTime; });
}

HRESULT CoQZScene::GetDuration(LONG* plDuration) {
  return Method(u"GetDuration", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plDuration, u"plDuration");
    *plDuration = m_lDuration;
  });
}

// Replaces a duration taken from the costume or from CreateProxy. The value is not checked against
// a range.
HRESULT CoQZScene::SetDuration(LONG lDuration) {
  return Method(u"SetDuration", [&](const CQZMethodContext&) { m_lDuration = lDuration; });
}

// ---- content, build, refresh and staging -------------------------------------------------------------------------

template <class Call>
void CoQZScene::WalkActors(const CQZMethodContext& ctx, std::u16string_view step, Call&& call) {
  // There is no undo: when an actor fails, those before it have already been called and those
  // after it are not reached.
  for (const auto& actor : Snapshot()) qz::ChainIfFailed(call(actor.Get()), actor, ctx, step);
}

// Each actor gets the same base row and row count, so all of them see the whole data source.
// InitProxyContent differs in giving each actor a row of its own.
HRESULT CoQZScene::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow == 0, u"lBaseRow");
    WalkActors(ctx, u"Container Actors InitContent", [&](IQZActor* actor) {
      return actor->InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, m_ftPlayTime);
    });
  });
}

HRESULT CoQZScene::InitProxyContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG, IQZScene*,
                                    LONG lSeqOrder, LPWSTR) {
  return MethodOf<IQZScene2>(u"InitProxyContent", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow == 0, u"lBaseRow");
    LONG rows = 0;
    qz::ChainIfFailed(pIQZTPDataSource->GetRowCount(&rows), pIQZTPDataSource, ctx, u"GetRowCount on TelePrompter");
    // Looks for the first row whose SceneID equals the lSeqOrder argument; the member m_lSeqOrder
    // plays no part. With SceneIDs 7, 7, 8, 8 and lSeqOrder 8 the match is row 2, so the first
    // actor gets row 2 and the second row 3. If no row matches, or there are no rows, the call
    // succeeds without touching an actor.
    for (LONG r = 0; r < rows; ++r) {
      LONG scene = 0;
      qz::ChainIfFailed(pIQZTPDataSource->GetLongValue(const_cast<LPWSTR>(u"SceneID"), r, &scene), pIQZTPDataSource,
                        ctx, u"GetLongValue on TelePrompter - ProxySceneID");
      if (scene != lSeqOrder) continue;
      // From here rows are handed out by position and SceneID is not read again. The rows of a
      // scene must therefore be adjacent and in the order of its actors.
      LONG row = r;
      WalkActors(ctx, u"Container Actors InitContent", [&](IQZActor* actor) {
        // The third argument is the row count of the whole source, not the number of rows left
        // after this one.
        return actor->InitContent(pIQZTPDataSource, row++, rows, m_ftPlayTime);
      });
      return;
    }
  });
}

HRESULT CoQZScene::Cue(IUnknown* pIUnkStageManager) {
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    WalkActors(ctx, u"Container Actors Cue",
               [&](IQZActor* actor) { return actor->Cue(pIUnkStageManager, m_ftPlayTime); });
  });
}

// May be called again: actors that are already built are passed over, so a later call picks up
// those added since or left unbuilt by an earlier failure.
HRESULT CoQZScene::Build(IQZGraphic* pIQZGraphic) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // Walking a copy is what allows a failed actor to be removed from the container inside the
    // loop.
    for (const auto& actor : Snapshot()) {
      DWORD status = 0;
      qz::ChainIfFailed(actor->GetStatus(&status), actor, ctx, u"GetStatus");
      // Relies on the order of the status values: AS_Built_e and anything above it count as built.
      if (status >= AS_Built_e) continue;
      const HRESULT hr = actor->Build(pIQZGraphic, m_ftPlayTime);
      if (SUCCEEDED(hr)) continue;
      // The decision to drop the actor or fail the build is made here. On false the failure is
      // raised and the walk ends; actors built so far stay in the container.
      if (!DropFailedChild(actor.Get(), hr, ctx, u"Actor build")) {
        qz::ChainIfFailed(hr, actor, ctx, u"Actor build");
      }
      // Dropped: the actor goes for good; its own clean-up failure is nobody's.
      {
        CQZErrorInfoKeeper keep;
        actor->Destroy();
        // The copy being walked still holds a reference, so the actor outlives its removal from
        // the container.
        QZActorContainerImpl::RemoveActor(actor.Get());
      }
    }
  });
}

// An actor is picked by comparing its answer with the one this pass wants. One that has IQZMuppet
// but answers S_FALSE counts as ordinary and waits for the second pass. A failing IsMuppet ends
// the refresh instead of being taken as a no.
void CoQZScene::RefreshPass(const CQZMethodContext& ctx, IQZGraphic* graphic, bool muppets) {
  for (const auto& actor : Snapshot()) {
    qz::ComPtr<IQZMuppet> muppet;
    HRESULT answer = S_FALSE;  // no IQZMuppet: an ordinary actor
    if (SUCCEEDED(actor->QueryInterface(&muppet)) && muppet) {
      answer = muppet->IsMuppet();
      qz::ChainIfFailed(answer, muppet, ctx, u"Check to see if actor is a muppet");
    } else if (muppets) {
      continue;
    }
    if (answer != (muppets ? S_OK : S_FALSE)) continue;
    qz::ChainIfFailed(actor->Refresh(graphic, m_ftPlayTime), actor, ctx, u"Refreshing the Actors");
  }
}

HRESULT CoQZScene::Refresh(IQZGraphic* pIQZGraphic) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZGraphic, u"pIQZGraphic");
    // The order of the passes matters, and so does the fact that each takes its own copy of the
    // children: the second pass sees any change to the container made during the first. A failure
    // among the muppets is raised before an ordinary actor is refreshed.
    RefreshPass(ctx, pIQZGraphic, true);
    RefreshPass(ctx, pIQZGraphic, false);
  });
}

HRESULT CoQZScene::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    WalkActors(ctx, u"Tell Actor to go OnStage", [](IQZActor* actor) { return actor->OnStage(); });
  });
}

HRESULT CoQZScene::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    WalkActors(ctx, u"Tell Actor to go OffStage", [](IQZActor* actor) { return actor->OffStage(); });
  });
}

// ---- muppets -----------------------------------------------------------------------------------------------------

HRESULT CoQZScene::TransferMuppets(IQZMuppetStage* pIQZMSDestination) {
  return MethodOf<IQZMuppetStage>(u"TransferMuppets", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZMSDestination, u"pIQZMSDestination");
    // Each actor is handled in one of two ways: a muppet is offered to the destination directly,
    // while a muppeteer is asked to pass on the muppet it holds. Other actors stay where they are.
    for (const auto& actor : Snapshot()) {
      qz::ComPtr<IQZMuppet> muppet;
      if (SUCCEEDED(actor->QueryInterface(&muppet)) && muppet) {
        const HRESULT is = muppet->IsMuppet();
        qz::ChainIfFailed(is, muppet, ctx, u"Check to see if actor is a muppet");
        // An actor that has IQZMuppet but is not a muppet now stays here, and is not tried as a
        // muppeteer either.
        if (is != S_OK) continue;
        const HRESULT added = pIQZMSDestination->AddMuppet(muppet);
        qz::ChainIfFailed(added, pIQZMSDestination, ctx, u"Add muppet to destination muppet stage");
        // Removed after the destination has taken it, so the muppet is never without a holder in
        // between. On S_FALSE the destination declined and the muppet remains a child of this
        // scene.
        if (added == S_OK) QZActorContainerImpl::RemoveActor(actor.Get());
        continue;
      }
      qz::ComPtr<IQZMuppeteer> master;
      if (SUCCEEDED(actor->QueryInterface(&master)) && master) {
        qz::ChainIfFailed(master->TransferMuppet(pIQZMSDestination), master, ctx, u"Transfer muppet to next scene");
      }
    }
    // Asking an actor for an interface it lacks is expected here, so any error information left by
    // those queries is dropped before success is returned.
    qz::DiscardErrorInfo();
  });
}

// Tries the muppeteers of this scene first, then falls back to holding the muppet as a child of
// its own. Both interfaces needed for the later steps are fetched before anything is changed, so a
// muppet or scene lacking one fails with nothing moved.
HRESULT CoQZScene::AddMuppet(IQZMuppet* pIQZMuppet) {
  return MethodOf<IQZMuppetStage>(u"AddMuppet", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZMuppet != nullptr, u"pIQZMuppet");
    { std::lock_guard lock(m_csActors); }  // waits for a container change on another thread
    qz::ComPtr<IQZScene> self;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get own IQZScene interface").Param(u"IID", IID_IQZScene).Throw();
    qz::ComPtr<IQZActor> actor;
    hr = pIQZMuppet->QueryInterface(&actor);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get muppets IQZActor interface").Param(u"IID", IID_IQZActor).Throw();
    }

    bool taken = false;
    // The first muppeteer in container order that answers S_OK gets the muppet; the rest are not
    // asked.
    for (const auto& entry : Snapshot()) {
      qz::ComPtr<IQZMuppeteer> master;
      if (FAILED(entry->QueryInterface(&master)) || !master) continue;
      const HRESULT can = master->CanAcceptMuppet(pIQZMuppet);
      qz::ChainIfFailed(can, master, ctx, u"");
      if (can != S_OK) continue;
      qz::ChainIfFailed(master->AcceptMuppet(pIQZMuppet), master, ctx, u"");
      // The muppeteer becomes the parent actor. The muppet is not added to this scene's container
      // on this route.
      qz::ChainIfFailed(actor->SetParentActor(entry), actor, ctx, u"Set muppet actor's parent actor to the muppeteer");
      taken = true;
      break;
    }
    if (!taken) {
      qz::ComPtr<IQZMuppeteer> old_master;
      // The parent actor is asked for as IQZMuppeteer, so a failure means that no muppet master
      // holds this muppet. That is a normal answer, and its error information is dropped.
      if (FAILED(actor->GetParentActor(QZ_IID_PPV_ARGS(&old_master)))) {
        qz::DiscardErrorInfo();
        old_master = nullptr;
      }
      // Leaves before the parent scene is changed, so a declined muppet still belongs fully to its
      // old scene. TransferMuppets relies on this S_FALSE to keep it there.
      if (old_master) return S_FALSE;  // it stays with the muppet master of its old scene
      qz::ChainIfFailed(QZActorContainerImpl::AddActor(actor), static_cast<IQZActorContainer*>(this), ctx,
                        u"Add muppet actor to self");
      // Held by the scene directly, the muppet has no parent actor. A later AddMuppet on another
      // scene then finds no old master and can take it.
      qz::ChainIfFailed(actor->SetParentActor(nullptr), actor, ctx, u"Set muppet actor's parent actor to NULL");
    }
    // Both accepting routes end here, so the parent scene changes only once the muppet has a new
    // holder.
    qz::ChainIfFailed(actor->SetParentScene(self), actor, ctx, u"Set muppet actor's parent scene to this scene");
    return S_OK;
  });
}

// ---- storyboard registration ---------------------------------------------------------------------------------------

HRESULT CoQZScene::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    const std::u16string version =
        VersionText(QZ_MODULE_VERSION_MAJOR, QZ_MODULE_VERSION_MINOR, QZ_MODULE_VERSION_BUILD, QZ_MODULE_VERSION_REVISION);
    // This version is a fixed text of the class, separate from the module version that fills the
    // file and product versions below. The caller owns the strings.
    pInfo->bstrVersion = AllocOrRaise(ctx, u"1.1");
    pInfo->bstrClassName = AllocOrRaise(ctx, u"QZScene");
    pInfo->bstrDisplayName = AllocOrRaise(ctx, u"Scene used by QZAct");
    pInfo->bstrDescription = AllocOrRaise(ctx, u"Controls building and refreshing actors.");
    pInfo->eObjectType = OT_Scene_e;
    pInfo->bstrFileVersion = AllocOrRaise(ctx, version);
    pInfo->bstrProductVersion = AllocOrRaise(ctx, version);
  });
}

HRESULT CoQZScene::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    // The calls that follow name no attribute, so the default and the valid values must come
    // directly after the attribute they belong to, before the fail mode attribute is added.
    m_attributes.AddAttribute(u"duration", AT_Int_Percent_e);
    m_attributes.SetDefaultValue(u"0");
    for (const char16_t* v : {u"0", u"36000", u"0", u"100"}) m_attributes.AddValidValue(v);
    AddFailModeAttribute(m_attributes);
    // The enumerator has to be made while the list is still filled, before the scope above ends.
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

// ---- resize site ---------------------------------------------------------------------------------------------------

RECT CoQZScene::SitePadding(const CQZMethodContext& ctx) {
  // Without an act there is no rectangle to resize against, so this fails before Create and after
  // Destroy. The rectangle is read from the act on each call and not kept, so a change in the act
  // takes effect at the next one.
  qz::CheckPointer(ctx, m_pIQZParentAct.Get(), u"m_pIQZParentAct");
  RECT act{};
  qz::ChainIfFailed(m_pIQZParentAct->GetRect(&act), m_pIQZParentAct, ctx, u"Get bounding rectangle from Act");
  return act;
}

// Shared body of the four limit queries. The method name is passed in so that the frame carries
// the name of the public method that was called. The limit is set to 0 before the actor is
// checked, so a null actor still leaves a defined value.
HRESULT CoQZScene::Limit(QZEdge edge, LPCWSTR method, IQZActor* actor, DWORD options, LONG* plLimit) {
  return MethodOf<IQZActorResizeSite>(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plLimit, u"plLimit");
    *plLimit = 0;
    qz::CheckParameter(ctx, actor != nullptr, u"pIQZAObject");
    // The mask keeps the option bits of this edge and drops those meant for others. The scene
    // passes itself as the site owner, which supplies the act's rectangle, the children and a
    // growth of 0.
    return ResizeSiteLimit(ctx, *this, edge, actor, options & EdgeMask(edge), plLimit);
  });
}

// Shared body of the four resize calls, with the same masking as Limit. As SiteGrowth answers 0
// and SiteGrow does nothing, the scene offers no extra room when an actor is resized.
HRESULT CoQZScene::Resize(QZEdge edge, LPCWSTR method, IQZActor* actor, DWORD options, LONG offset) {
  return MethodOf<IQZActorResizeSite>(method, [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, actor != nullptr, u"pIQZAObject");
    return ResizeSiteResize(ctx, *this, edge, actor, options & EdgeMask(edge), offset);
  });
}

// Each of these eight methods pairs an edge with its own name. The two must be kept in step, since
// the edge selects the work and the name is what the frame is given.
HRESULT CoQZScene::GetActorLeftResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kLeft, u"GetActorLeftResizeLimit", a, o, p);
}
HRESULT CoQZScene::GetActorRightResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kRight, u"GetActorRightResizeLimit", a, o, p);
}
HRESULT CoQZScene::GetActorTopResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kTop, u"GetActorTopResizeLimit", a, o, p);
}
HRESULT CoQZScene::GetActorBottomResizeLimit(IQZActor* a, DWORD o, LONG* p) {
  return Limit(QZEdge::kBottom, u"GetActorBottomResizeLimit", a, o, p);
}
HRESULT CoQZScene::ResizeActorLeft(IQZActor* a, DWORD o, LONG offset) {
  return Resize(QZEdge::kLeft, u"ResizeActorLeft", a, o, offset);
}
HRESULT CoQZScene::ResizeActorRight(IQZActor* a, DWORD o, LONG offset) {
  return Resize(QZEdge::kRight, u"ResizeActorRight", a, o, offset);
}
HRESULT CoQZScene::ResizeActorTop(IQZActor* a, DWORD o, LONG offset) {
  return Resize(QZEdge::kTop, u"ResizeActorTop", a, o, offset);
}
HRESULT CoQZScene::ResizeActorBottom(IQZActor* a, DWORD o, LONG offset) {
  return Resize(QZEdge::kBottom, u"ResizeActorBottom", a, o, offset);
}
