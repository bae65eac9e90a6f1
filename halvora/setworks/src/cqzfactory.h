// CQZFactory: what the four storyboard factories share. It is the factory object's IQZFactory and IQZFactory2
// (every operation a factory does not override answers E_NOTIMPL without error info), its access to the
// storyboard database during one load (registry settings under <key>\Setworks\Database, a pooled connection,
// one recordset table, the starting node), the load reports, the enumerator of created children, the service
// hooks common to all four and the alternate-map protocol of a reload.
//
// A factory keeps its rows twice, as a live set that its create operations read under the object lock and an
// alternate set that a reload fills without the lock; the switch moves the alternate set in under the lock, so
// one create call sees either the old rows or the new ones. The reload calls of one factory are serialised,
// and a switch takes effect only after a complete load since the last switch or empty; otherwise it changes
// nothing and logs a warning, so a stray switch never empties the live storyboard.
#pragma once

#include "ado/ado.h"
#include "com/object.h"
#include "framework/qzenumimpl.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/qzcommon.h"

#include <mutex>
#include <string>
#include <vector>

class CQZFactory;

// Lets qz::ComClass answer IQZFactory and IQZFactory2 with the base listed among a class's interfaces.
template <>
struct qz_interface_traits<CQZFactory> {
  static constexpr const IID& iid = IID_IQZFactory2;
  using base = IQZFactory;
};

using QZEnumFactoryObjects = QZEnumXXXXImpl<IQZEnumFactoryObjects, CLSID_QZEnumFactoryObjects, IUnknown*,
                                            QZEnumInterfacePolicy<IUnknown>>;

namespace qz::setworks {

// Message codes of the factories.
inline constexpr DWORD kMsgActRowsLoaded = 0x4000201E;
inline constexpr DWORD kMsgSceneRowsLoaded = 0x40002020;
inline constexpr DWORD kMsgActorRowsLoaded = 0x40002022;
inline constexpr DWORD kMsgCostumeRowsLoaded = 0x40002024;
inline constexpr DWORD kMsgStyleRowsLoaded = 0x4000215E;
inline constexpr DWORD kMsgNoStartingNode = 0xC0001072;
inline constexpr DWORD kMsgCloseKey = 0xC000105D;
inline constexpr DWORD kMsgReloadFailure = 0xC000213E;
inline constexpr DWORD kMsgClsidFromString = 0xC0002025;
inline constexpr DWORD kMsgDuplicateAct = 0xC000200B;
inline constexpr DWORD kMsgActNotFound = 0xC000206F;
inline constexpr HRESULT kHrActNotFound = static_cast<HRESULT>(0xC004020D);
inline constexpr DWORD kMsgNotInMap = 0xC0002141;  // also the HRESULT
inline constexpr DWORD kMsgNoScenes = 0xC0002142;  // also the HRESULT
inline constexpr DWORD kMsgCostumeDuplicate = 0x8000200C;
// A switch without a complete load since the last switch or empty (warning; the live rows stay).
inline constexpr DWORD kMsgSwitchWithoutLoad = 0x800021E8;
// A creation path that meets an instance already being created on it, or nests too deep.
inline constexpr DWORD kMsgCreationCycle = 0xC00021E9;

// Reads a column as a number; NULL reads as 0. A failure is chained onto the table's error with step.
LONG ReadLong(const CQZMethodContext& ctx, IQZTelePrompter* rows, LPCWSTR column, LONG row,
              std::u16string_view step);
// Reads a column as text; NULL gives the empty text.
std::u16string ReadText(const CQZMethodContext& ctx, IQZTelePrompter* rows, LPCWSTR column, LONG row,
                        std::u16string_view step);
// A braced class identifier; an empty text gives the null GUID; a text that does not parse raises
// "CLSIDFromString" (0xC0002025, E_FAIL, category 4).
CLSID ParseClassId(const CQZMethodContext& ctx, const std::u16string& text);
std::u16string Decimal(LONG value);

}  // namespace qz::setworks

class CQZFactory : public IQZFactory2, public qz::ObjectMethods<CQZFactory, IQZFactory> {
 public:
  CQZFactory() = default;
  virtual ~CQZFactory();
  CQZFactory(const CQZFactory&) = delete;
  CQZFactory& operator=(const CQZFactory&) = delete;

  // ---- IQZFactory, IQZFactory2: the defaults ------------------------------------------------------------
  HRESULT CreateInstance(LONG, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT CreateChildInstances(IUnknown*, GUID, LONG, IQZEnumFactoryObjects**) override { return E_NOTIMPL; }
  HRESULT LoadAltMap() override;
  HRESULT EmptyAltMap() override;
  HRESULT SwitchToAltMap() override;
  HRESULT CreateProxyInstance(LONG, REFIID, IQZTake*, void**) override { return E_NOTIMPL; }
  HRESULT CreateProxyChildInstances(IUnknown*, GUID, LONG, IQZTake*, IQZProducer*, IQZTelePrompter*, IUnknown*,
                                    IQZEnumFactoryObjects**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxyActInstance(LONG, REFIID, IQZTake*, IQZTelePrompter*, IUnknown*, void**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxyActorInstance(IQZScene*, LONG, LONG, LONG, REFIID, IQZTake*, void**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxyCostumeInstance(LONG, LONG, REFIID, void**) override { return E_NOTIMPL; }

  // The factory's class identifier, named in every method context (the frames are qz::ObjectMethods').
  virtual const CLSID& GetObjectCLSID() const = 0;

 protected:
  // ---- what each factory supplies -------------------------------------------------------------------------
  // The class name in the hooks' contexts ("CQZActFactory").
  virtual const char16_t* FactoryClassName() const = 0;
  // The object lock (re-entrant).
  virtual std::recursive_mutex& FactoryLock() = 0;
  // Empties and loads every map of the live set (alternate = false) or of the alternate set, with the
  // factory's step texts. Runs with the database access open.
  virtual void LoadMaps(const CQZMethodContext& ctx, bool alternate) = 0;
  // Empties every map of one set.
  virtual void EmptyMaps(bool alternate) = 0;
  // Under the object lock: the live set takes over the alternate set's records; the alternate set is empty.
  virtual void MoveAlternateIn() = 0;
  // The factory's own preparation before the first load, and its own release at destroy (under the lock).
  virtual void PrepareCreate(const CQZMethodContext&) {}
  virtual void ReleaseOwn() {}

  // ---- the service hooks, as every factory runs them -----------------------------------------------------
  HRESULT FactoryServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey);
  HRESULT FactoryServiceDestroy();
  HRESULT FactoryServiceNothing(LPCWSTR hook);

  // ---- the database access of one load ---------------------------------------------------------------------
  void SetupDatabaseAccess(const CQZMethodContext& caller);
  // Never fails; logs what fails on the way.
  void ReleaseDatabaseAccess();
  // Runs "usp_nodes_to_memory <node>, <kind>" on the recordset table and returns its row count; fewer than one
  // row raises the no-data report (chained "No data after reload.") unless allowEmpty.
  LONG RunLoad(const CQZMethodContext& ctx, LONG kind, const char16_t* factoryName, bool allowEmpty = false);
  // Logs the size of a finished load (information).
  void ReportCount(const CQZMethodContext& ctx, DWORD code, LONG count);
  IQZTelePrompter* Rows() const { return rows_.Get(); }
  const std::u16string& StartingNode() const { return starting_node_; }
  IQZProducer* Producer() const { return producer_.Get(); }

  // Wraps created children in a new enumerator (creation order) for riid.
  static void CreateEnumObject(const CQZMethodContext& ctx, const std::vector<qz::ComPtr<IUnknown>>& children,
                               REFIID riid, void** out);

  std::u16string Context(const char16_t* hook) const { return std::u16string(FactoryClassName()) + u"::" + hook; }

 private:
  void SetStartingNode(const CQZMethodContext& ctx);

  // The database access: open only during one load (guarded by the reload lock or the object lock of the
  // initial load; never used by create operations).
  std::u16string registry_key_;
  std::u16string dsn_;
  std::u16string user_id_;
  std::u16string password_;  // goes to the pool only, never logged
  std::u16string starting_node_;
  LONG connection_id_ = 0;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<_Connection> ado_connection_;
  qz::ComPtr<IQZTelePrompter> rows_;
  qz::ComPtr<IUnknown> pooled_connection_;

  qz::ComPtr<IQZProducer> producer_;  // held from the service's Create to its Destroy

  // Serialises LoadAltMap, EmptyAltMap and SwitchToAltMap of this factory.
  std::mutex reload_lock_;
  bool alternate_complete_ = false;  // guarded by reload_lock_: a complete load waits to be switched in
};
