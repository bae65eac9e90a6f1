/*
 * Keeps act rows in memory by act id and builds an act object from one row on request. LoadMaps
 * fills either the map in use or an alternate one, and MoveAlternateIn puts the alternate in
 * place. PrepareCreate fetches the class object that Make needs before it can build anything. Both
 * creation methods go through Make, and GetInfo reads the same map; all of them hold the object
 * lock until they are done with the row.
 */
#include "coqzactfactory.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"

void CQZActFactory::LoadMapFromDB(Map& map) {
  CQZMethodContext ctx(CLSID_QZActFactory, u"CQZActFactory::LoadMapFromDB");
  qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] {
    const LONG count = RunLoad(ctx, 1, u"ActFactory");
    IQZTelePrompter* rows = Rows();
    for (LONG row = 0; row < count; ++row) {
      auto data = std::make_unique<CQZActData>();
      data->m_lActID = qz::setworks::ReadLong(ctx, rows, u"ActInstanceID", row, u"GetLongValue on TelePrompter - ActInstanceID");
      // The map key is ActID, while m_lActID holds ActInstanceID: a row with ActID 7 and
      // ActInstanceID 40 is found under 7 and yields 40.
      const LONG actId = qz::setworks::ReadLong(ctx, rows, u"ActID", row, u"GetLongValue on TelePrompter - ActID");
      data->m_pwszName = qz::setworks::ReadText(ctx, rows, u"ActName", row, u"GetBSTRValue on TelePrompter - ActName");
      data->m_pwszQuery = qz::setworks::ReadText(ctx, rows, u"ActQuery", row, u"GetBSTRValue on TelePrompter - ActQuery");
      data->m_rctPosition.left = qz::setworks::ReadLong(ctx, rows, u"X1", row, u"GetLongValue on TelePrompter - X1");
      data->m_rctPosition.top = qz::setworks::ReadLong(ctx, rows, u"Y1", row, u"GetLongValue on TelePrompter - Y1");
      data->m_rctPosition.right = qz::setworks::ReadLong(ctx, rows, u"X2", row, u"GetLongValue on TelePrompter - X2");
      data->m_rctPosition.bottom = qz::setworks::ReadLong(ctx, rows, u"Y2", row, u"GetLongValue on TelePrompter - Y2");
      // Copied before the move, because data may be empty after emplace and the error below still
      // needs the id.
      const LONG instance = data->m_lActID;
      if (!map.emplace(actId, std::move(data)).second) {
        qz::ErrorItem(ctx, qz::setworks::kMsgDuplicateAct, E_FAIL, u"QZActFactory CQZActData creation failure",
                      qz::kCategoryDatabase)
            .Param(u"wszActInstanceID", qz::setworks::Decimal(instance))
            .Param(u"wszActID", qz::setworks::Decimal(actId))
            .Throw();
      }
    }
    ReportCount(ctx, qz::setworks::kMsgActRowsLoaded, count);
  }), ctx, u"");
}

void CQZActFactory::LoadMaps(const CQZMethodContext& ctx, bool alternate) {
  Map& map = alternate ? m_mapActDataAlt : m_mapActData;
  // Without this, act ids read again would be refused as duplicates of the old rows.
  map.clear();
  qz::ChainedStep(ctx, alternate ? u"LoadMapFromDB - m_mapActDataAlt" : u"LoadMapFromDB", [&] { LoadMapFromDB(map); });
}

void CQZActFactory::EmptyMaps(bool alternate) { (alternate ? m_mapActDataAlt : m_mapActData).clear(); }

void CQZActFactory::MoveAlternateIn() {
  // The assignment frees the old rows; the clear follows because a moved-from map has no
  // guaranteed contents. No lock is taken here, so the caller must hold the object lock.
  m_mapActData = std::move(m_mapActDataAlt);
  m_mapActDataAlt.clear();
}

void CQZActFactory::PrepareCreate(const CQZMethodContext& ctx) {
  qz::ChainIfFailed(CoGetClassObject(CLSID_QZAct, CLSCTX_INPROC_SERVER, nullptr, QZ_IID_PPV_ARGS(&m_pActClassObject)),
                    ctx, u"QZActFactory");
}

// Shared body of plain and proxy creation: find the row, make the object, get the requested
// interface, initialise it, and hand it out last. When a step fails, the smart pointers release
// the half-built act and *ppvObject stays null.
HRESULT CQZActFactory::Make(LPCWSTR method, LONG lNodeID, REFIID riid, void** ppvObject, bool proxy, HRESULT absent,
                            IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    // The caller must set *ppvObject to null beforehand; overwriting another value could lose a
    // reference.
    if (*ppvObject) {
      qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer")
          .Param(u"PARAM", u"*ppvObject argument failure")
          .Throw();
    }
    // Held through the act's Create, because data points into the map and its text is passed on
    // without copying.
    std::lock_guard lock(ObjectLock());
    qz::CheckPointer(ctx, m_pActClassObject.Get(), u"m_pActClassObject argument failure");
    auto it = m_mapActData.find(lNodeID);
    if (it == m_mapActData.end()) {
      qz::ErrorItem(ctx, qz::setworks::kMsgActNotFound, absent, u"", qz::kCategoryDatabase)
          .Param(u"Act ID", qz::setworks::Decimal(lNodeID))
          .Throw();
    }
    CQZActData* data = it->second.get();
    qz::ComPtr<IQZAct> made;        // an act
    qz::ComPtr<IQZAct2> madeProxy;  // a proxy act
    HRESULT hr = proxy ? m_pActClassObject->CreateInstance(nullptr, QZ_IID_PPV_ARGS(&madeProxy))
                       : m_pActClassObject->CreateInstance(nullptr, QZ_IID_PPV_ARGS(&made));
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateEnumerator, hr, u"m_pActClassObject->CreateInstance").Throw();
    }
    qz::ComPtr<IUnknown> out;
    // Asking for riid first makes an unsupported interface fail before the act is set up. out is
    // typed IUnknown but carries the riid pointer, so it is only passed on.
    hr = proxy ? madeProxy->QueryInterface(riid, out.ReleaseAndGetVoidAddress())
               : made->QueryInterface(riid, out.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get an Act pointer from the map").Param(u"IID", riid).Throw();
    }
    // The act gets a pointer to this copy, so writing through it cannot change the row. The name
    // and query point at the row's own text, which the act must not modify.
    RECT position = data->m_rctPosition;
    if (proxy) {
      IQZAct2* act = madeProxy.Get();
      qz::ChainIfFailed(act->CreateProxy(Producer(), data->m_lActID, &position,
                                         const_cast<LPWSTR>(data->m_pwszName.c_str()),
                                         const_cast<LPWSTR>(data->m_pwszQuery.c_str()), pTake, pTelePrompter,
                                         pIUnkADOConnection, lNodeID),
                        act, ctx, u"pAct->CreateProxy");
    } else {
      IQZAct* act = made.Get();
      qz::ChainIfFailed(act->Create(Producer(), data->m_lActID, &position,
                                    const_cast<LPWSTR>(data->m_pwszName.c_str()),
                                    const_cast<LPWSTR>(data->m_pwszQuery.c_str())),
                        act, ctx, u"pAct->Create");
    }
    *ppvObject = out.Detach();
  });
}

HRESULT CQZActFactory::CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) {
  return Make(u"CreateInstance", lNodeID, riid, ppvObject, false, qz::setworks::kHrActNotFound, nullptr, nullptr, nullptr);
}

HRESULT CQZActFactory::CreateProxyActInstance(LONG lNodeID, REFIID riid, IQZTake* pTake, IQZTelePrompter* pTelePrompter,
                                              IUnknown* pIUnkADOConnection, void** ppvObject) {
  // A missing act gives the message id itself as the HRESULT here, whereas CreateInstance gives
  // kHrActNotFound.
  return Make(u"CreateProxyInstance", lNodeID, riid, ppvObject, true, static_cast<HRESULT>(qz::setworks::kMsgActNotFound),
              pTake, pTelePrompter, pIUnkADOConnection);
}

HRESULT CQZActFactory::GetInfo(LONG lActID, LONG* plActInstanceID, BSTR* pbstrName, BSTR* pbstrQuery,
                               RECT* prcPosition) {
  return MethodOf<IQZActFactory>(u"GetInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plActInstanceID, u"plActInstanceID");
    qz::CheckPointer(ctx, prcPosition, u"prcPosition");
    std::lock_guard lock(ObjectLock());
    auto it = m_mapActData.find(lActID);
    if (it == m_mapActData.end()) {
      qz::ErrorItem(ctx, qz::setworks::kMsgActNotFound, E_FAIL, u"", qz::kCategoryDatabase)
          .Param(u"Act ID", qz::setworks::Decimal(lActID))
          .Throw();
    }
    const CQZActData& data = *it->second;
    *plActInstanceID = data.m_lActID;
    // The two texts are optional, and a null pointer skips that one; the instance id and position
    // pointers are required.
    if (pbstrName) qz::ReplaceBstr(pbstrName, qz::Bstr(data.m_pwszName));
    if (pbstrQuery) qz::ReplaceBstr(pbstrQuery, qz::Bstr(data.m_pwszQuery));
    *prcPosition = data.m_rctPosition;
  });
}
