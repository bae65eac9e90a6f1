/*
 * Keeps actor rows in two multimaps, one for actors placed directly in a scene and one for actors
 * inside a container, and creates live actors from them. CreateChildInstances picks the map by the
 * kind of parent, creates the matching rows and returns an enumerator over them. Creating a
 * container can lead back into that method on the same thread, so a per-thread list of ids detects
 * cycles and bounds the depth. CreateProxyActorInstance makes a single scene-level actor. Both try
 * to destroy the actors they still hold when a later step fails.
 */
#include "coqzactorfactory.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzplugin.h"

#include <algorithm>
#include <vector>

namespace {

// The instance ids whose Create runs on this thread, outermost first.
thread_local std::vector<LONG> t_creationPath;

// Keeps an instance on the thread's creation path while its Create runs.
class PathEntry {
 public:
  // The destructor also runs when an error is thrown during Create; an id left behind would make a
  // later creation on this thread look like a cycle. Copying is deleted because a copy would pop a
  // second time.
  explicit PathEntry(LONG id) { t_creationPath.push_back(id); }
  ~PathEntry() { t_creationPath.pop_back(); }
  PathEntry(const PathEntry&) = delete;
  PathEntry& operator=(const PathEntry&) = delete;
};

// Runs before the id is pushed, so the size counts the enclosing actors only: with 31 on the path
// another may start, with 32 it is refused. If actor 7 holds 9 and 9 holds 7, the path is 7, 9
// when 7 comes up again, and the search finds it.
void CheckCreationPath(const CQZMethodContext& ctx, LONG id) {
  const bool cycle = std::find(t_creationPath.begin(), t_creationPath.end(), id) != t_creationPath.end();
  if (cycle || t_creationPath.size() >= CQZActorFactory::kMaxNesting) {
    qz::ErrorItem(ctx, qz::setworks::kMsgCreationCycle, E_FAIL,
                  cycle ? u"Actor already being created on this path: the rows nest in a cycle."
                        : u"Actors nest too deep.",
                  qz::kCategoryDatabase)
        .Param(u"ActorInstanceID", qz::setworks::Decimal(id))
        .Param(u"Depth", qz::setworks::Decimal(static_cast<LONG>(t_creationPath.size())))
        .Throw();
  }
}

template <class I>
qz::ComPtr<I> MakeActor(const CQZMethodContext& ctx, REFCLSID clsid) {
  // Checked before the object is made, because the class id comes from a database row and could
  // name a class that is not an actor.
  qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraActorObjects);
  qz::ComPtr<I> actor;
  qz::CreateInstanceOrRaise(ctx, clsid, &actor, u"CoCreate pQZActorData->m_clsidActor Object");
  return actor;
}

}  // namespace

void CQZActorFactory::LoadMapFromDB(Map& top, Map& children) {
  CQZMethodContext ctx(CLSID_QZActorFactory, u"CQZActorFactory::LoadMapFromDB");
  qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] {
    const LONG count = RunLoad(ctx, 3, u"ActorFactory");
    IQZTelePrompter* rows = Rows();
    for (LONG row = 0; row < count; ++row) {
      auto data = std::make_unique<QZActorData>();
      data->m_lActorInstanceID =
          qz::setworks::ReadLong(ctx, rows, u"ActorInstanceID", row, u"GetLongValue on TelePrompter - ActorInstanceID");
      const LONG scene =
          qz::setworks::ReadLong(ctx, rows, u"SceneInstanceID", row, u"GetLongValue on TelePrompter - SceneInstanceID");
      data->m_clsidActor = qz::setworks::ParseClassId(
          ctx, qz::setworks::ReadText(ctx, rows, u"ClassID", row, u"GetCLSIDValue on TelePrompter - ccbstrClassId"));
      data->m_pwszName = qz::setworks::ReadText(ctx, rows, u"ActorName", row, u"GetBSTRValue on TelePrompter - ActorName");
      data->m_rctPosition.left = qz::setworks::ReadLong(ctx, rows, u"X1", row, u"GetLongValue on TelePrompter - rcActor.left");
      data->m_rctPosition.top = qz::setworks::ReadLong(ctx, rows, u"Y1", row, u"GetLongValue on TelePrompter - rcActor.top");
      data->m_rctPosition.right =
          qz::setworks::ReadLong(ctx, rows, u"X2", row, u"GetLongValue on TelePrompter - rcActor.right");
      data->m_rctPosition.bottom =
          qz::setworks::ReadLong(ctx, rows, u"Y2", row, u"GetLongValue on TelePrompter - rcActor.bottom");
      data->m_lSequenceOrder = qz::setworks::ReadLong(ctx, rows, u"SeqOrder", row, u"GetLongValue on TelePrompter - lSeqOrder");
      data->m_lParentActorInstanceID = qz::setworks::ReadLong(ctx, rows, u"ParentActorInstanceID", row,
                                                          u"GetLongValue on TelePrompter - ParentActorInstanceID");
      // A parent id of 0 marks an actor placed directly in the scene. For scene 5, parent 0 files
      // the row under 5 in top; parent 12 files it under 12 in children, and the scene id is not
      // kept.
      if (data->m_lParentActorInstanceID != 0) {
        const LONG parent = data->m_lParentActorInstanceID;
        // Equal keys in a multimap keep insertion order, so siblings are later created in the
        // order their rows were read.
        children.emplace(parent, std::move(data));
      } else {
        top.emplace(scene, std::move(data));
      }
    }
    ReportCount(ctx, qz::setworks::kMsgActorRowsLoaded, count);
  }), ctx, u"");
}

void CQZActorFactory::LoadMaps(const CQZMethodContext& ctx, bool alternate) {
  Map& top = alternate ? m_mapActorDataAlt : m_mapActorData;
  Map& children = alternate ? m_mapActorChildDataAlt : m_mapActorChildData;
  top.clear();
  children.clear();
  qz::ChainedStep(ctx, alternate ? u"LoadMapFromDB - m_mapActorDataAlt" : u"LoadMapFromDB",
                  [&] { LoadMapFromDB(top, children); });
}

void CQZActorFactory::EmptyMaps(bool alternate) {
  (alternate ? m_mapActorDataAlt : m_mapActorData).clear();
  (alternate ? m_mapActorChildDataAlt : m_mapActorChildData).clear();
}

void CQZActorFactory::MoveAlternateIn() {
  // Both maps move together, so that the container ids in the child map belong to the same load as
  // the top-level actors.
  m_mapActorData = std::move(m_mapActorDataAlt);
  m_mapActorChildData = std::move(m_mapActorChildDataAlt);
  m_mapActorDataAlt.clear();
  m_mapActorChildDataAlt.clear();
}

HRESULT CQZActorFactory::CreateChildInstances(IUnknown* pParent, GUID, LONG lNodeID,
                                              IQZEnumFactoryObjects** ppEnumObjects) {
  // Lives outside the frame so that actors finished before a failure can still be destroyed after
  // it.
  std::vector<qz::ComPtr<IUnknown>> made;
  const HRESULT hr = Method(u"CQZActorFactory::CreateChildInstances", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pParent, u"pUnkParent argument failure");
    qz::CheckPointer(ctx, ppEnumObjects, u"ppEnumObjects argument failure");
    *ppEnumObjects = nullptr;
    qz::ComPtr<IQZActor> parentActor;
    qz::ComPtr<IQZScene> scene;
    // A parent that is an actor supplies its scene and selects the child map; otherwise the parent
    // must itself be a scene. lNodeID is an actor instance id in the first case and a scene
    // instance id in the second.
    if (SUCCEEDED(pParent->QueryInterface(&parentActor))) {
      qz::ChainIfFailed(parentActor->GetParentScene(QZ_IID_PPV_ARGS(&scene)), parentActor, ctx,
                        u"pParentActor->GetParentScene");
    } else if (FAILED(pParent->QueryInterface(&scene))) {
      // Checking a literal null raises the usual pointer error for a parent that is neither actor
      // nor scene.
      qz::CheckPointer(ctx, static_cast<IUnknown*>(nullptr), u"pUnkParent argument failure");
    }
    {
      // The lock is recursive: a container's Create may call this method again on the same thread
      // while the outer loop still walks its range.
      std::lock_guard lock(ObjectLock());
      Map& map = parentActor ? m_mapActorChildData : m_mapActorData;
      auto [first, last] = map.equal_range(lNodeID);
      for (auto it = first; it != last; ++it) {
        QZActorData* data = it->second.get();
        CheckCreationPath(ctx, data->m_lActorInstanceID);
        qz::ComPtr<IQZActor> actor = MakeActor<IQZActor>(ctx, data->m_clsidActor);
        RECT position = data->m_rctPosition;
        {
          // Covers only this actor's own Create, so siblings do not count towards depth or cycles.
          PathEntry entry(data->m_lActorInstanceID);
          qz::ChainIfFailed(actor->Create(scene.Get(), parentActor.Get(), data->m_lActorInstanceID,
                                          CS_ParentRelative_e, &position, data->m_lSequenceOrder,
                                          const_cast<LPWSTR>(data->m_pwszName.c_str())),
                            actor, ctx, u"pActor->Create");
        }
        // Added only after Create succeeded; an actor whose Create failed is released without
        // Destroy.
        made.emplace_back(actor.Get());
      }
    }
    // Runs after the lock is released, and also when no row matched, so made may be empty here.
    const HRESULT built = qz::FunctionFrame(ctx, [&] {
      CreateEnumObject(ctx, made, QZ_IID_PPV_ARGS(ppEnumObjects));
    });
    if (FAILED(built)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgCreateObject, built, u"CreateEnumObject QZActor Object", qz::kCategoryDatabase).Throw();
    }
    made.clear();
  });
  // A failure during cleanup is logged and the loop goes on to the next actor; the caller still
  // gets the original hr.
  if (FAILED(hr) && !made.empty()) {
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZActorFactory, IID_IQZFactory, u"CQZActorFactory::CreateChildInstances");
    for (auto& object : made) {
      qz::ComPtr<IQZActor> actor;
      const HRESULT queried = object->QueryInterface(&actor);
      if (FAILED(queried)) {
        qz::ErrorItem(clean, qz::kMsgQueryInterface, queried, u"QI for scene interface in catch cleanup.")
            .Param(u"IID", IID_IQZActor)
            .Log();
        continue;
      }
      qz::LogIfFailed(actor->Destroy(), actor.Get(), clean, u"Destroying in catch cleanup.");
    }
    made.clear();
  }
  return hr;
}

HRESULT CQZActorFactory::CreateProxyActorInstance(IQZScene* pScene, LONG lSceneID, LONG lActorID, LONG lStyleID,
                                                  REFIID riid, IQZTake*, void** ppActor) {
  qz::ComPtr<IQZActor2> actor;
  const HRESULT hr = Method(u"CQZActorFactory::CreateProxyActorInstance", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pScene, u"pScene");
    qz::CheckPointer(ctx, ppActor, u"ppIQZActor");
    *ppActor = nullptr;
    qz::ComPtr<IQZScene> scene(pScene);
    std::lock_guard lock(ObjectLock());
    auto [first, last] = m_mapActorData.equal_range(lSceneID);
    // The scene id narrows the range and the instance id picks the row, so an actor inside a
    // container, or in another scene, is reported as not found.
    auto it = std::find_if(first, last, [&](const auto& entry) { return entry.second->m_lActorInstanceID == lActorID; });
    if (it == last) {
      qz::ErrorItem(ctx, qz::setworks::kMsgNotInMap, static_cast<HRESULT>(qz::setworks::kMsgNotInMap),
                    u"Can't find actor ID in actor map.")
          .Param(u"SceneID", qz::setworks::Decimal(lSceneID))
          .Param(u"ActorID", qz::setworks::Decimal(lActorID))
          .Throw();
    }
    QZActorData* data = it->second.get();
    // From here a failure leaves actor set, so the code after the frame calls Destroy even if
    // CreateProxy itself failed, unlike in CreateChildInstances.
    actor = MakeActor<IQZActor2>(ctx, data->m_clsidActor);
    RECT position = data->m_rctPosition;
    qz::ChainIfFailed(actor->CreateProxy(pScene, data->m_lActorInstanceID, lStyleID, CS_ParentRelative_e, &position,
                                         data->m_lSequenceOrder, const_cast<LPWSTR>(data->m_pwszName.c_str())),
                      actor, ctx, u"pActor->CreateProxy");
    const HRESULT queried = actor->QueryInterface(riid, ppActor);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query Interface On An Actor Object").Param(u"IID", riid).Throw();
    }
    actor = nullptr;
  });
  if (FAILED(hr) && actor) {
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZActorFactory, IID_IQZFactory, u"CQZActorFactory::CreateProxyActorInstance");
    qz::LogIfFailed(actor->Destroy(), actor.Get(), clean, u"Destroying in catch cleanup.");
    actor = nullptr;
  }
  return hr;
}
