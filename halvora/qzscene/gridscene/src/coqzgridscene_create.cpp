// CoQZGridScene: creation from the act, the producer, the costume and the storyboard, the general settings, the
// header and body rectangles, and Destroy. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

#include <mutex>

HRESULT CoQZGridScene::Create(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                              LPWSTR lpwsQuery) {
  const HRESULT hr = MethodOf<IQZScene>(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZAParentAct != nullptr, u"pIQZParentAct");
    m_pIQZParentAct = nullptr;
    const HRESULT queried = pIQZAParentAct->QueryInterface(&m_pIQZParentAct);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for Parent Act").Param(u"IID", IID_IQZVentryGrid).Throw();
    }
    m_lSceneInstanceID = lSceneInstanceID;
    m_lSequence = lSeqOrder;
    if (lpwsName) m_wsName = lpwsName;
    if (lpwsQuery) m_wsQuery = lpwsQuery;

    m_pIQZProducer = nullptr;
    qz::ChainIfFailed(pIQZAParentAct->GetProducer(QZ_IID_PPV_ARGS(&m_pIQZProducer)),
                      pIQZAParentAct, ctx, u"GetProducer failed");
    qz::Bstr key;
    qz::ChainIfFailed(m_pIQZProducer->GetRegistryKey(&key), m_pIQZProducer, ctx, u"Get Registry Key failed");
    const std::u16string key_text = key.ToU16();
    qz::ChainIfFailed(LoadRegistryValues(key_text.c_str()), ctx, u"Get registry values in Grid Scene Create");
    m_pIQZDBConnectionPool = nullptr;
    qz::ChainIfFailed(m_pIQZProducer->GetDBConnectionPool(&m_pIQZDBConnectionPool), m_pIQZProducer, ctx,
                      u"Get Connection Pool failed");

    qz::ComPtr<IQZFactory> costumes;
    qz::ChainIfFailed(m_pIQZProducer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&costumes)),
                      m_pIQZProducer, ctx, u"Get Costume Factory failed");
    qz::ComPtr<IQZCostume> costume;
    const HRESULT got = costumes->CreateInstance(m_lSceneInstanceID, QZ_IID_PPV_ARGS(&costume));
    if (FAILED(got) || !costume) {
      // A scene without a costume goes on with its defaults; its type check below then refuses it.
      qz::LogIfFailed(FAILED(got) ? got : E_POINTER, costumes, ctx, u"Get Costume Failed");
    } else {
      qz::ChainIfFailed(SetCostume(costume), ctx, u"Unable to SetCostume");
    }
    qz::ChainIfFailed(LoadActors(false), ctx, u"Loading actors from create method.");
    qz::ChainIfFailed(GetConfigurationData(), ctx, u"Unable to set configuration data");
    qz::ChainIfFailed(CalcBufferRects(), ctx, u"CalcBufferRects");
    m_pIQZMetricGraphic = nullptr;
    qz::ChainIfFailed(CreateGraphic(&m_pIQZMetricGraphic), ctx, u"Build metric graphic failed");
    m_eStatus = SS_Created_e;
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    const HRESULT destroyed = Destroy();
    if (FAILED(destroyed)) {
      CQZMethodContext ctx(CLSID_QZGridScene, IID_IQZScene, u"Create");
      qz::LogIfFailed(destroyed, static_cast<IQZScene*>(this), ctx, u"Calling Destroy from begin catch clean up.");
    }
  }
  return hr;
}

HRESULT CoQZGridScene::LoadActors(bool bReload) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"LoadActors");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZGridScene> self;
    const HRESULT own = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(own)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, own, u"_InternalQI failed").Param(u"IID", IID_IQZGridScene).Throw();
    }
    qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(m_pIQZProducer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&factory)),
                      m_pIQZProducer, ctx, u"Get Actor Factory failed");
    qz::ComPtr<IQZEnumFactoryObjects> created;
    qz::ChainIfFailed(factory->CreateChildInstances(self.Get(), CLSID_QZGridScene, m_lSceneInstanceID, &created),
                      factory, ctx, u"CreateChildInstances failed");
    for (;;) {
      IUnknown* object = nullptr;
      ULONG fetched = 0;
      const HRESULT next = created->Next(1, &object, &fetched);
      qz::ComPtr<IUnknown> held = qz::ComPtr<IUnknown>::Adopt(fetched == 1 ? object : nullptr);
      if (FAILED(next) || fetched != 1 || !held) break;
      qz::ComPtr<IQZActor> actor;
      const HRESULT queried = held->QueryInterface(&actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor").Param(u"IID", IID_IQZActor).Throw();
      }
      if (bReload) {
        qz::ChainIfFailed(InternalAddActor(actor, true, false), ctx, u"AddActor");
      } else {
        qz::ChainIfFailed(QZActorContainerImpl::AddActor(actor), static_cast<IQZActorContainer*>(this), ctx,
                          u"AddActor");
      }
    }
    qz::DiscardErrorInfo();  // an enumerator that ends with an error ends the list
  });
}

HRESULT CoQZGridScene::GetConfigurationData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    {
      auto pm = PropertyManager(ctx);
      ReadLong(ctx, pm, u"grd_page_pause", &m_lPagePause, false, u"Getting page pause");
      ReadLong(ctx, pm, u"grd_post_timeslot_var", &m_lPostTimeslotVariance, true,
               u"Getting the number of minutes after a timeslot we will allow a program to start");
      ReadLong(ctx, pm, u"gen_safe_text_area_left", &m_lSafeTextAreaLeft, true, u"Getting safe text area left");
      ReadLong(ctx, pm, u"gen_safe_text_area_top", &m_lSafeTextAreaTop, true, u"Getting safe text area top");
      ReadLong(ctx, pm, u"gen_safe_text_area_right", &m_lSafeTextAreaRight, true, u"Getting safe text area right");
      ReadLong(ctx, pm, u"gen_safe_text_area_bottom", &m_lSafeTextAreaBottom, true, u"Getting safe text area bottom");
      ReadLong(ctx, pm, u"grd_no_query_timespan", &m_lNoQueryTimespan, true, u"Getting no query timespan");
      qz::Bstr media;
      const HRESULT read = pm->GetStringValue(u"umi_locpath", &media);
      qz::ChainIfFailed(read, pm, ctx, u"Getting media path");
      if (read == S_OK) m_wsMediaPath = media.ToU16();
      ReadFlag(ctx, pm, u"grd_hold_scene_change", &m_boHoldSceneChange, true, u"Getting hold value");
      ReadFlag(ctx, pm, u"grd_fill_blank_space", &m_boFillBlankSpace, true, u"Getting fill blank space", true);
    }  // the property manager is let go before the scene type's own settings
    switch (m_eSceneType) {
      case ST_ProgramListing_e:
        qz::ChainIfFailed(GetListingConfigurationData(), ctx, u"Get listing config data");
        break;
      case ST_Summary_e:
        qz::ChainIfFailed(GetSummaryConfigurationData(), ctx, u"Get summary config data");
        break;
      case ST_Other_e:
        m_boFillBlankSpace = false;
        qz::ChainIfFailed(GetOtherConfigurationData(), ctx, u"Get other config data");
        break;
      case ST_Logo_e:
        m_boFillBlankSpace = false;
        qz::ChainIfFailed(GetLogoConfigurationData(), ctx, u"Get logo config data");
        break;
      case ST_Banner_e:
        m_boFillBlankSpace = false;
        qz::ChainIfFailed(GetBannerConfigurationData(), ctx, u"Get banner config data");
        break;
      default:
        qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"m_eSceneType was not valid", qz::halvora::kCategoryGrid)
            .Throw();
    }
  });
}

HRESULT CoQZGridScene::CalcBufferRects() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CalcBufferRects");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZParentAct.Get(), u"m_pIQZParentAct");
    qz::ComPtr<IQZAct> act;
    const HRESULT queried = m_pIQZParentAct->QueryInterface(&act);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZAct failed").Param(u"IID", IID_IQZAct).Throw();
    }
    qz::ChainIfFailed(act->GetRect(&m_rcAct), act, ctx, u"Can't get rectangle from parent");
    const bool body_from_act = m_rcBody.right == 0 || m_rcBody.bottom == 0;
    if (body_from_act) {
      m_rcBody.left = m_rcAct.left;
      m_rcBody.right = m_rcAct.right;
      m_rcBody.bottom = m_rcAct.bottom;
    }
    const HRESULT found = FindHeaderRect(CS_StageRelative_e, &m_rcHeader);
    if (found == S_OK) {
      m_rcHeader.left = m_rcAct.left;
      if (body_from_act) m_rcBody.top = m_rcHeader.bottom;
      return;
    }
    // No grid header (or none that answers): the header stays empty, and an open body starts at the act's top.
    qz::DiscardErrorInfo();
    m_rcHeader = RECT{0, 0, 0, 0};
    if (body_from_act) m_rcBody.top = m_rcAct.top;
  });
}

HRESULT CoQZGridScene::Destroy() {
  return MethodOf<IQZScene>(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ObjectLockGuard scene_lock(this);
    std::lock_guard container_lock(m_csActors);
    qz::LogIfFailed(DestroySources(), ctx, u"Grid Scene Destroy calling DestroySources");
    qz::LogIfFailed(DestroyTemplates(), ctx, FormatLogMessage(u"Destroying templates from the destroy method"));
    qz::LogIfFailed(DestroySets(), ctx, FormatLogMessage(u"Grid Scene Destroy calling DestroySets"));
    qz::LogIfFailed(DestroyActors(), ctx, FormatLogMessage(u"Grid Scene Destroy calling DestroyActors"));
    qz::LogIfFailed(ClearDescriptors(), ctx, FormatLogMessage(u"Grid Scene Destroy calling ClearDescriptors."));
    m_vecHeaderInfo.clear();
    m_vecHeaderInfo.shrink_to_fit();
    m_mapFillerImages.clear();
    m_itNextFiller = m_mapFillerImages.end();
    m_pIQZParentAct = nullptr;
    m_pIQZProducer = nullptr;
    m_pIQZMetricGraphic = nullptr;
    m_pIQZDBConnectionPool = nullptr;
    if (m_pIQZTelePrompter) {
      qz::LogIfFailed(m_pIQZTelePrompter->Destroy(), m_pIQZTelePrompter, ctx, u"Destroy teleprompter.");
      m_pIQZTelePrompter = nullptr;
    }
    m_wsPassword.assign(m_wsPassword.size(), u'\0');
    m_wsPassword.clear();
    m_eStatus = SS_None_e;
  });
}
