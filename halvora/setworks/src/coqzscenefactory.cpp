/*
 * Keeps the storyboard's scene rows in a multimap by act instance id and turns them, or the rows
 * of a proxy act's take, into scene objects returned through one enumerator. The factory base
 * opens the database and calls LoadMaps for the live or the alternate set; create calls read the
 * live set only, under the object lock. Both public create operations go through Create, which
 * picks the source and collects the finished scenes in a list. If a later step fails, Create
 * destroys the scenes in that list before it returns the error.
 */
#include "coqzscenefactory.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzplugin.h"

namespace {

// A null class id is what ParseClassId gives for a row without class text, so it marks a row that
// leaves the class to the caller.
bool IsNull(const GUID& g) { return g == GUID{}; }

// Makes a scene of a registered in-process scene class.
template <class I>
qz::ComPtr<I> MakeScene(const CQZMethodContext& ctx, REFCLSID clsid, const char16_t* step) {
  // The category is checked before the object is made, and for the caller's class as well as for a
  // row's own, since both creation paths come through here.
  qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraSceneObjects);
  qz::ComPtr<I> scene;
  qz::CreateInstanceOrRaise(ctx, clsid, &scene, step);
  return scene;
}

}  // namespace

// Fills the given map from load kind 2. An error part way leaves the rows read so far in the map;
// for the alternate set the base then never marks the load complete, so they cannot be switched
// in.
void CQZSceneFactory::LoadMapFromDB(Map& map) {
  CQZMethodContext ctx(CLSID_QZSceneFactory, u"CQZSceneFactory::LoadMapFromDB");
  qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] {
    const LONG count = RunLoad(ctx, 2, u"SceneFactory");
    IQZTelePrompter* rows = Rows();
    for (LONG row = 0; row < count; ++row) {
      auto data = std::make_unique<QZSceneData>();
      data->m_lSceneInstanceID =
          qz::setworks::ReadLong(ctx, rows, u"SceneInstanceID", row, u"GetLongValue on TelePrompter - SceneInstanceID");
      const LONG act =
          qz::setworks::ReadLong(ctx, rows, u"ActInstanceID", row, u"GetLongValue on TelePrompter - ActInstanceID");
      qz::Bstr classText;
      // This is the one column whose read failure is tolerated; a failure on the others ends the
      // load.
      if (FAILED(rows->GetBSTRValue(u"ClassID", row, &classText))) {
        qz::DiscardErrorInfo();  // no class column: the row names no class
        classText = nullptr;
      }
      data->m_clsidScene = qz::setworks::ParseClassId(ctx, classText.IsNull() ? std::u16string() : classText.ToU16());
      data->m_pwszName = qz::setworks::ReadText(ctx, rows, u"SceneName", row, u"GetBSTRValue on TelePrompter - SceneName");
      data->m_pwszQuery =
          qz::setworks::ReadText(ctx, rows, u"SceneQuery", row, u"GetBSTRValue on TelePrompter - SceneQuery");
      data->m_lSequenceOrder = qz::setworks::ReadLong(ctx, rows, u"SeqOrder", row, u"GetLongValue on TelePrompter - SeqOrder");
      // Several scenes may share an act, and a multimap keeps equal keys in insertion order. If
      // rows for act 5 arrive as scenes 11 and 12, a later lookup of 5 yields 11, then 12.
      // SeqOrder is only stored, not sorted by.
      map.emplace(act, std::move(data));
    }
    ReportCount(ctx, qz::setworks::kMsgSceneRowsLoaded, count);
  }), ctx, u"");
}

void CQZSceneFactory::LoadMaps(const CQZMethodContext& ctx, bool alternate) {
  Map& map = alternate ? m_mapSceneDataAlt : m_mapSceneData;
  // Loading appends, so without this a second load of an act with 3 scenes would leave 6.
  map.clear();
  qz::ChainedStep(ctx, alternate ? u"LoadMapFromDB - m_mapSceneDataAlt" : u"LoadMapFromDB", [&] { LoadMapFromDB(map); });
}

void CQZSceneFactory::EmptyMaps(bool alternate) { (alternate ? m_mapSceneDataAlt : m_mapSceneData).clear(); }

void CQZSceneFactory::MoveAlternateIn() {
  m_mapSceneData = std::move(m_mapSceneDataAlt);
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly. The old
  // live rows are freed by the move, which is why it runs under the object lock.
  m_mapSceneDataAlt.clear();
}

void CQZSceneFactory::CreateFromMap(const CQZMethodContext& ctx, IQZAct* act, GUID rClsID, LONG lNodeID,
                                    bool forceClass, std::vector<qz::ComPtr<IUnknown>>& made) {
  // Held over the whole loop, scene creation included: data points into the live map, and a switch
  // in between would free the row. The lock is re-entrant, so a call back into this factory on the
  // same thread does not block.
  std::lock_guard lock(ObjectLock());
  auto [first, last] = m_mapSceneData.equal_range(lNodeID);
  for (auto it = first; it != last; ++it) {
    QZSceneData* data = it->second.get();
    // The row's class wins only if it has one and the caller does not force its own. With
    // forceClass, or with a null row class, rClsID is used.
    const bool own = !forceClass && !IsNull(data->m_clsidScene);
    const CLSID clsid = own ? data->m_clsidScene : rClsID;
    qz::ComPtr<IQZScene> scene =
        MakeScene<IQZScene>(ctx, clsid, own ? u"CoCreate pSceneData->m_clsidScene Object" : u"CoCreate rClsID Object");
    qz::ChainIfFailed(scene->Create(act, data->m_lSceneInstanceID, data->m_lSequenceOrder,
                                    const_cast<LPWSTR>(data->m_pwszName.c_str()),
                                    const_cast<LPWSTR>(data->m_pwszQuery.c_str())),
                      scene, ctx, u"pScene->Create");
    // Listed only after Create succeeded, so the cleanup calls Destroy on created scenes only.
    made.emplace_back(scene.Get());
  }
}

// Builds proxy scenes from rows that the caller has already loaded. The rows come one per actor,
// and neighbouring rows with the same SceneID form one scene. The take must not be null; Create
// sees to that.
void CQZSceneFactory::CreateFromTake(const CQZMethodContext& ctx, IQZAct* act, GUID rClsID, IQZTake* pTake,
                                     IQZProducer* pProducer, IQZTelePrompter* rows,
                                     std::vector<qz::ComPtr<IUnknown>>& made) {
  qz::Bstr procedure;
  qz::ChainIfFailed(pTake->GetStoredProcedure(&procedure), pTake, ctx, u"Get Act Stored Procedure from Take");
  // The procedure name only tells whether the take has proxy data; it is not run here. Without one
  // no scene is made, and Create then raises its no-scenes error.
  if (procedure.IsNull() || procedure.ToU16().empty()) return;
  LONG count = 0;
  qz::ChainIfFailed(rows->GetRowCount(&count), rows, ctx, u"GetRowCount on TelePrompter");
  if (count < 1) {
    CQZMethodContext report(CLSID_QZSceneFactory, GUID{}, u"ReportNoData");
    // The report is raised in a frame of its own and its result chained below, so the error
    // carries both the ReportNoData context and the caller's.
    const HRESULT hr = qz::FunctionFrame(report, [&] {
      qz::ErrorItem(report, qz::setworks::kMsgReloadFailure, E_FAIL, u"Reload failure.", qz::kCategoryDatabase)
          .Param(u"Factory", u"SceneFactory")
          .Param(u"StartingNode", StartingNode())
          .Throw();
    });
    qz::ChainIfFailed(hr, ctx, u"No Proxy data.");
  }
  qz::ComPtr<IQZScene2> current;
  LONG currentInstance = 0;
  LONG counter = 0;
  LONG previous = 0;
  for (LONG row = 0; row < count; ++row) {
    const LONG sceneId = qz::setworks::ReadLong(ctx, rows, u"SceneID", row, u"GetLongValue on TelePrompter - ProxySceneID");
    // Rows of a scene must be adjacent. SceneIDs 7, 7, 9 give two scenes, numbered 1 and 2, with
    // two actor calls on the first; 7, 9, 7 would give three. The test on current covers the first
    // row, whose id could equal the initial previous of 0.
    if (!current || sceneId != previous) {
      ++counter;
      // Read on the first row of a scene only; the scene's later rows reuse it.
      currentInstance = qz::setworks::ReadLong(ctx, rows, u"scene_instance_id", row, u"scene_instance_id");
      const LONG duration =
          qz::setworks::ReadLong(ctx, rows, u"SceneDuration", row, u"GetLongValue on TelePrompter - SceneDuration");
      const std::u16string query =
          qz::setworks::ReadText(ctx, rows, u"SceneQuery", row, u"GetBSTRValue on TelePrompter - ProxySceneQuery");
      current = MakeScene<IQZScene2>(ctx, rClsID, u"CoCreate rClsID Object");
      qz::ChainIfFailed(current->CreateProxy(act, currentInstance, duration, counter, const_cast<LPWSTR>(u"ProxyScene"),
                                             const_cast<LPWSTR>(query.c_str()), sceneId),
                        current, ctx, u"pScene->CreateProxy");
      // Listed before its actors are set up, so a failure in InitProxyActor also gets this scene
      // destroyed.
      made.emplace_back(current.Get());
    }
    const LONG actor = qz::setworks::ReadLong(ctx, rows, u"ActorID", row, u"GetLongValue on TelePrompter - ProxyActorID");
    const LONG style = qz::setworks::ReadLong(ctx, rows, u"StyleID", row, u"GetLongValue on TelePrompter - ProxyStyleID");
    qz::ChainIfFailed(current->InitProxyActor(pProducer, currentInstance, actor, style, current.Get(), rows, row, count),
                      current, ctx, u"pScene->InitProxyActor");
    previous = sceneId;
  }
}

HRESULT CQZSceneFactory::Create(IUnknown* pParent, GUID rClsID, LONG lNodeID, IQZTake* pTake, IQZProducer* pProducer,
                                IQZTelePrompter* pTelePrompter, bool proxy, IQZEnumFactoryObjects** ppEnumObjects) {
  // Declared outside the frame so that the scenes made so far outlive a failure inside it and can
  // be destroyed below.
  std::vector<qz::ComPtr<IUnknown>> made;
  const HRESULT hr = Method(u"CQZSceneFactory::CreateChildInstances", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pParent, u"pUnkParent argument failure");
    qz::CheckPointer(ctx, ppEnumObjects, u"ppEnumObjects argument failure");
    // Required for a proxy call even when there is no take and the rows would not be read.
    if (proxy) qz::CheckPointer(ctx, pTelePrompter, u"pTelePrompter argument failure");
    *ppEnumObjects = nullptr;
    qz::ComPtr<IQZAct> act;
    const HRESULT queried = pParent->QueryInterface(&act);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI Act from the parent for validation")
          .Param(u"IID", IID_IQZAct)
          .Throw();
    }
    // A proxy call without a take falls back to the live map, with proxy passed as forceClass so
    // that the rows' own classes are ignored.
    if (proxy && pTake) {
      CreateFromTake(ctx, act.Get(), rClsID, pTake, pProducer, pTelePrompter, made);
    } else {
      CreateFromMap(ctx, act.Get(), rClsID, lNodeID, proxy, made);
    }
    if (made.empty()) {
      qz::ErrorItem(ctx, qz::setworks::kMsgNoScenes, static_cast<HRESULT>(qz::setworks::kMsgNoScenes), u"",
                    qz::kCategoryDatabase)
          .Param(u"Act ID", qz::setworks::Decimal(lNodeID))
          .Throw();
    }
    CreateEnumObject(ctx, made, QZ_IID_PPV_ARGS(ppEnumObjects));
    // From here on the scenes belong to the caller's enumerator; an empty list also keeps the
    // cleanup below from touching them.
    made.clear();
  });
  if (FAILED(hr) && !made.empty()) {
    // Cleanup makes further calls that can set error info, so the error info of the original
    // failure is kept across it.
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZSceneFactory, IID_IQZFactory, u"CQZSceneFactory::CreateChildInstances");
    for (auto& object : made) {
      qz::ComPtr<IQZScene> scene;
      const HRESULT queried = object->QueryInterface(&scene);
      if (FAILED(queried)) {
        qz::ErrorItem(clean, qz::kMsgQueryInterface, queried, u"QI for scene interface in catch cleanup.")
            .Param(u"IID", IID_IQZScene)
            .Log();
        // A scene that cannot be reached is logged and passed over, so that the remaining ones are
        // still destroyed.
        continue;
      }
      qz::LogIfFailed(scene->Destroy(), scene.Get(), clean, u"Destroying in catch cleanup.");
    }
    made.clear();
  }
  return hr;
}

HRESULT CQZSceneFactory::CreateChildInstances(IUnknown* pParent, GUID rClsID, LONG lNodeID,
                                              IQZEnumFactoryObjects** ppEnumObjects) {
  return Create(pParent, rClsID, lNodeID, nullptr, nullptr, nullptr, false, ppEnumObjects);
}

HRESULT CQZSceneFactory::CreateProxyChildInstances(IUnknown* pParent, GUID rClsID, LONG lNodeID, IQZTake* pTake,
                                                   IQZProducer* pProducer, IQZTelePrompter* pTelePrompter, IUnknown*,
                                                   IQZEnumFactoryObjects** ppEnumObjects) {
  return Create(pParent, rClsID, lNodeID, pTake, pProducer, pTelePrompter, true, ppEnumObjects);
}
