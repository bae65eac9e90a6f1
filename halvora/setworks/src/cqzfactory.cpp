/*
 * Runs the parts common to the storyboard factories: opening the database for one load, reading
 * rows, reporting, wrapping children in an enumerator, and switching reloaded rows in. A load goes
 * from SetupDatabaseAccess through the derived factory's LoadMaps, which calls RunLoad, to
 * ReleaseDatabaseAccess, which is also reached when a step throws. The first load runs in
 * FactoryServiceCreate under the object lock and fills the live set. Later loads run in LoadAltMap
 * under the reload lock and fill the alternate set, which SwitchToAltMap then moves in.
 */
#include "cqzfactory.h"

#include "ado/ado.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"

namespace qz::setworks {

LONG ReadLong(const CQZMethodContext& ctx, IQZTelePrompter* rows, LPCWSTR column, LONG row,
              std::u16string_view step) {
  LONG value = 0;
  const HRESULT hr = rows->GetLongValue(column, row, &value);
  qz::ChainIfFailed(hr, rows, ctx, step);
  // Only S_OK counts as a value; a success code such as S_FALSE gives 0 whatever the table wrote
  // to value.
  return hr == S_OK ? value : 0;
}

std::u16string ReadText(const CQZMethodContext& ctx, IQZTelePrompter* rows, LPCWSTR column, LONG row,
                        std::u16string_view step) {
  qz::Bstr value;
  qz::ChainIfFailed(rows->GetBSTRValue(column, row, &value), rows, ctx, step);
  return value.IsNull() ? std::u16string() : value.ToU16();
}

CLSID ParseClassId(const CQZMethodContext& ctx, const std::u16string& text) {
  CLSID clsid{};
  // No text is not an error here: callers take the null id to mean that the row names no class.
  if (text.empty()) return clsid;
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) {
    qz::ErrorItem(ctx, kMsgClsidFromString, E_FAIL, u"CLSIDFromString", qz::kCategoryDatabase).Throw();
  }
  return clsid;
}

std::u16string Decimal(LONG value) {
  const std::string text = std::to_string(value);
  // The text holds only ASCII digits and perhaps a minus sign, so widening it character by
  // character is exact: -12 becomes the three characters of -12.
  return std::u16string(text.begin(), text.end());
}

}  // namespace qz::setworks

CQZFactory::~CQZFactory() = default;

// ---- database access -----------------------------------------------------------------------------------------

void CQZFactory::SetupDatabaseAccess(const CQZMethodContext& caller) {
  CQZMethodContext ctx(GetObjectCLSID(), GUID{}, u"SetupDatabaseAcess");
  qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(producer_->GetDBConnectionPool(&pool_), producer_, ctx,
                      u"Getting Connection pool from producer");
    const std::u16string keyPath = registry_key_ + u"\\Setworks\\Database";
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, keyPath.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Starting Node Key")
          .Param(u"RegKey", u"HKEY_LOCAL_MACHINE\\" + keyPath)
          .Throw();
    }
    // The value name doubles as the step text, so an error shows which setting could not be read.
    for (auto [name, field] : {std::pair<LPCWSTR, std::u16string*>{u"DSN", &dsn_}, {u"UserId", &user_id_},
                               {u"Password", &password_}}) {
      qz::ChainIfFailed(QueryStringFromRegistry(GetObjectCLSID(), key.Get(), keyPath.c_str(), name, field, 127),
                        ctx, name);
    }
    qz::ChainIfFailed(pool_->RequestConnection(dsn_.c_str(), user_id_.c_str(), password_.c_str(),
                                               &pooled_connection_, &connection_id_),
                      pool_, ctx, u"RequestConnection");
    // A frame of its own turns a missing starting node into a result that is chained with this
    // step, and the setup stops before the recordset table is made.
    qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] { SetStartingNode(ctx); }), ctx, u"Calling Set Starting Node");
    const HRESULT queried = pooled_connection_->QueryInterface(&ado_connection_);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get ADO Interface").Param(u"IID", IID__Connection).Throw();
    }
    // The recordset table is made in this process only: its class is the framework's own.
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &rows_, u"CoCreate CLSID_QZTelePrompter Object");
    qz::ChainIfFailed(rows_->Create(), rows_, ctx, u"Create on TelePrompter");
    if (key.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::setworks::kMsgCloseKey, E_FAIL, u"Close Starting Node Key")
          .Param(u"RegKey", u"HKEY_LOCAL_MACHINE\\" + keyPath)
          .Throw();
    }
  }), caller, u"CQZFactory::SetupDatabaseAccess");
}

void CQZFactory::SetStartingNode(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZPropertyManager> properties;
  qz::ChainIfFailed(producer_->GetPropertyManager(&properties), producer_, ctx,
                    u"Getting PropertyManager from producer");
  LONG node = 0;
  // A property that is merely absent may answer with a success code, so anything but S_OK stops
  // the load. The property manager's error info is dropped in favour of the factory's own message.
  if (properties->GetLongValue(u"gen_starting_node", &node) != S_OK) {
    qz::DiscardErrorInfo();
    qz::ErrorItem(ctx, qz::setworks::kMsgNoStartingNode, E_FAIL, u"Factories cannot proceed without a starting node.",
                  qz::kCategoryDatabase)
        .Param(u"Property Name", u"gen_starting_node")
        .Throw();
  }
  // Kept as text because it is used only inside the load command and the reports.
  starting_node_ = qz::setworks::Decimal(node);
}

// Undoes the setup in reverse: the recordset table first, then the references to the connection,
// and last the connection id goes back to the pool. The members are nulled on the way, so a second
// call, as at service destroy after a finished load, does nothing.
void CQZFactory::ReleaseDatabaseAccess() {
  CQZMethodContext ctx(GetObjectCLSID(), GUID{}, u"ReleaseDatabaseAcess");
  if (rows_) {
    qz::LogIfFailed(rows_->Destroy(), rows_.Get(), ctx, u"Destroy on TelePrompter");
    rows_ = nullptr;
  }
  ado_connection_ = nullptr;
  pooled_connection_ = nullptr;
  if (pool_) {
    qz::LogIfFailed(pool_->ReleaseConnection(connection_id_), pool_.Get(), ctx, u"Connection Pool");
    connection_id_ = 0;
    pool_ = nullptr;
  }
}

LONG CQZFactory::RunLoad(const CQZMethodContext& ctx, LONG kind, const char16_t* factoryName, bool allowEmpty) {
  // With starting node 12 and kind 2 the command reads usp_nodes_to_memory 12, 2.
  const std::u16string text = u"usp_nodes_to_memory " + starting_node_ + u", " + qz::setworks::Decimal(kind);
  qz::ChainIfFailed(rows_->LoadDBWithConn(pooled_connection_.Get(), text.c_str()), rows_, ctx,
                    u"LoadDBWithConn on TelePrompter");
  LONG count = 0;
  qz::ChainIfFailed(rows_->GetRowCount(&count), rows_, ctx, u"GetRowCount on TelePrompter");
  // An empty result normally counts as a failed load, so that a reload without rows cannot replace
  // the live storyboard with nothing.
  if (count < 1 && !allowEmpty) {
    CQZMethodContext report(GetObjectCLSID(), GUID{}, u"ReportNoData");
    const HRESULT hr = qz::FunctionFrame(report, [&] {
      qz::ErrorItem(report, qz::setworks::kMsgReloadFailure, E_FAIL, u"Reload failure.", qz::kCategoryDatabase)
          .Param(u"Factory", factoryName)
          .Param(u"StartingNode", starting_node_)
          .Throw();
    });
    qz::ChainIfFailed(hr, ctx, u"No data after reload.");
  }
  // With allowEmpty a negative count can get this far; it becomes 0 so that callers can use the
  // result as a loop bound.
  return count < 0 ? 0 : count;
}

void CQZFactory::ReportCount(const CQZMethodContext& ctx, DWORD code, LONG count) {
  CQZMethodContext report(GetObjectCLSID(), GUID{}, u"ReportCount");
  qz::ErrorItem item(report, code, S_OK, u"", qz::kCategoryDatabase);
  item.Param(u"Count", qz::setworks::Decimal(count)).Param(u"Starting Node", starting_node_);
  // If the item could not be allocated, an out-of-memory error is logged in the caller's context
  // instead, and the load goes on.
  if (!item.Get()) {
    qz::ErrorItem(ctx, qz::kMsgCreateObject, E_OUTOFMEMORY, u"").Log();
    return;
  }
  item.Log();
}

void CQZFactory::CreateEnumObject(const CQZMethodContext& ctx, const std::vector<qz::ComPtr<IUnknown>>& children,
                                  REFIID riid, void** out) {
  // Holds plain pointers without references of its own; the children vector keeps the objects
  // alive while Init reads the list.
  std::vector<IUnknown*> list;
  list.reserve(children.size());
  for (const auto& child : children) list.push_back(child.Get());
  qz::ComPtr<QZEnumFactoryObjects> made;
  HRESULT hr = QZEnumFactoryObjects::CreateObject(&made);
  if (SUCCEEDED(hr)) hr = made->Init(list.begin(), static_cast<ULONG>(list.size()));
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::setworks::kMsgClsidFromString, hr, u"Create Enumeration Object", qz::kCategoryDatabase).Throw();
  }
  // The caller's reference comes from this query; the local one is dropped on return, so a failed
  // query also frees the enumerator.
  hr = made->QueryInterface(riid, out);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query Interface On An Enumeration Object")
        .Param(u"IID", riid)
        .Throw();
  }
}

// ---- service hooks --------------------------------------------------------------------------------------------

HRESULT CQZFactory::FactoryServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) {
  // Kept in a local because the context is given a pointer into this text, which must stay valid
  // for the whole call.
  const std::u16string name = Context(u"OnServiceCreate");
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZService, name.c_str());
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pManager != nullptr, u"bad pointer - pManager");
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"bad pointer - pwszRegistryKey");
    registry_key_ = pwszRegKey;
    const HRESULT queried = pManager->QueryInterface(&producer_);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get IQZProducer").Param(u"IID", IID_IQZProducer).Throw();
    }
    // Taken before the load because this one writes the live set directly, which create calls read
    // under the same lock.
    std::lock_guard lock(FactoryLock());
    try {
      SetupDatabaseAccess(ctx);
      // Runs with the database already open and before any rows are loaded. Reloads do not repeat
      // it.
      PrepareCreate(ctx);
      LoadMaps(ctx, false);
    } catch (...) {
      // Releasing makes calls that can replace the error info, so that of the failed load is kept
      // until the exception is rethrown.
      CQZErrorInfoKeeper keep;
      ReleaseDatabaseAccess();
      throw;
    }
    ReleaseDatabaseAccess();
  });
}

HRESULT CQZFactory::FactoryServiceDestroy() {
  const std::u16string name = Context(u"OnServiceDestroy");
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZService, name.c_str());
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(FactoryLock());
    ReleaseOwn();
    EmptyMaps(false);
    ReleaseDatabaseAccess();
    // Dropped last. A null producer also marks the factory as not created, which makes a later
    // LoadAltMap fail its precondition.
    producer_ = nullptr;
  });
}

// Backs the hooks that have nothing to do; it still runs an empty frame under the hook's name, as
// the other hooks do.
HRESULT CQZFactory::FactoryServiceNothing(LPCWSTR hook) {
  const std::u16string name = Context(hook);
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZService, name.c_str());
  return qz::FunctionFrame(ctx, [] {});
}

// ---- the alternate-map protocol ------------------------------------------------------------------------------

HRESULT CQZFactory::LoadAltMap() {
  return Method(u"LoadAltMap", [&](const CQZMethodContext& ctx) {
    std::lock_guard reload(reload_lock_);
    // Cleared before anything can fail, because LoadMaps empties the alternate set first. If one
    // load succeeds and the next fails, the switch finds the flag false and the live rows stay.
    alternate_complete_ = false;
    qz::CheckPrecondition(ctx, producer_ != nullptr, u"the factory is not created");
    try {
      // The object lock is not taken, so create calls go on reading the live set during a slow
      // load. The reload lock guards the database members here.
      SetupDatabaseAccess(ctx);
      LoadMaps(ctx, true);
    } catch (...) {
      CQZErrorInfoKeeper keep;
      ReleaseDatabaseAccess();
      throw;
    }
    ReleaseDatabaseAccess();
    // Set as the very last step, so it is true only when every map of the alternate set was
    // loaded.
    alternate_complete_ = true;
  });
}

HRESULT CQZFactory::EmptyAltMap() {
  return Method(u"EmptyAltMap", [&](const CQZMethodContext& ctx) {
    std::lock_guard reload(reload_lock_);
    alternate_complete_ = false;
    EmptyMaps(true);
  });
}

HRESULT CQZFactory::SwitchToAltMap() {
  return Method(u"SwitchToLoadAltMap", [&](const CQZMethodContext& ctx) {
    std::lock_guard reload(reload_lock_);
    // Not treated as a failure: the warning is logged and the method ends without raising.
    if (!alternate_complete_) {
      qz::ErrorItem(ctx, qz::setworks::kMsgSwitchWithoutLoad, qz::setworks::kMsgSwitchWithoutLoad,
                    u"No complete reload to switch to; the live storyboard stays.", qz::kCategoryStatus)
          .Log();
      return;
    }
    // One load allows one switch. A second one would move the now empty alternate set over the
    // live rows, so it must find the flag false.
    alternate_complete_ = false;
    const HRESULT hr = qz::LoggingFrame(ctx, [&] {
      // The object lock is taken inside the reload lock and only for the move, so create calls
      // wait for that short step alone. Code that needs both locks must keep this order.
      std::lock_guard lock(FactoryLock());
      MoveAlternateIn();
    });
    (void)hr;
  });
}
