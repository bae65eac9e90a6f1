// CoQZProducer (Halvora.QZProducer): the root object of one rendering engine. The service host creates one per
// configured producer, calls Start with itself and the producer's key and Stop when the service stops. Between
// the two the producer owns the engine's long-lived components (stage manager, connection pool, property
// manager, the four storyboard factories, executive director, automation channel), hands them out through its
// getters and keeps them by name in the diagnostics registry it aggregates ("Stage Manager", "DB Connection
// Pool", "Property Manager", "Act Factory", "Scene Factory", "Actor Factory", "Costume Factory", "Executive
// Director", "Automation Channel"). It reloads the storyboard when the property manager reports changed
// configuration, and rewrites the device configuration and restarts the service when the machine's role
// changes. In the library's object map file: QZ_OBJECT_ENTRY(CoQZProducer).
//
// Sources: coqzproducer.cpp (construction, Start, Stop, Destroy, getters, events), coqzproducer_factories.cpp
// (factories and the storyboard reload), coqzproducer_properties.cpp (property manager, starting node,
// locale), coqzproducer_machineusage.cpp (machine usage and the device keys, the receiver record),
// coqzproducer_thread.cpp (registry values, the worker thread, the service restart).
//
// Threads: Start and Stop run on the host's thread; ConfigurationDataChanged (and with it the reload and the
// machine-usage rewrite) on the property manager's thread; the getters on any component's thread. The members
// the getters read are written by Start before the components made after them run, and emptied by Destroy
// after the components that use them are destroyed; each is read and written under members_lock_. The object
// lock guards the two sink lists (the connection points).
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "kernel/handle.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class CoQZProducer
    : public qz::ComClass<CoQZProducer, IQZProducer,
                          qz::SupportsErrorInfoWithInner<CoQZProducer, IQZProducer, IQZMonitor, IQZConfigurationEvents>,
                          IQZServiceManagerImpl<CoQZProducer>, IQZConfigurationEvents, IQZMonitorImpl<CoQZProducer>,
                          IConnectionPointContainer, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZProducer, IQZProducer>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZProducer,
      .progid = u"Halvora.QZProducer",
      .description = u"QZProducer Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
      .typelib = LIBID_Halvora,
  };

  // The category of the items on a service's life and of a reload's outcome.
  static constexpr LONG kCategoryOperation = 2;

  // ---- message codes of the producer -------------------------------------------------------------------------
  static constexpr DWORD kMsgFactoryIdNotFound = 0xC0002004;   // GetFactory with an unknown identifier
  static constexpr DWORD kMsgReloadStarted = 0x40002079;       // information: a storyboard reload begins
  static constexpr DWORD kMsgReloadSwitched = 0x40002080;      // information: the four factories switched
  static constexpr DWORD kMsgSetLocale = 0x80002082;           // a locale name the run-time refused (warning)
  static constexpr DWORD kMsgReloadUnsuccessful = 0xC000213F;  // no try of a reload loaded all four maps
  static constexpr DWORD kMsgSetRegistryValue = 0xC0001084;    // a registry value could not be written
  static constexpr DWORD kMsgDeleteKey = 0xC00040FF;           // a device key could not be deleted
  static constexpr DWORD kMsgMachineUsage = 0x80002084;        // warning: a machine usage outside 0-4 refused
  // What a storyboard-reload sink answers for an act its new storyboard does not hold.
  static constexpr HRESULT kHrActNotInStoryboard = static_cast<HRESULT>(0xC004020D);

  // The pause before every try of a reload but the first, and the delay the service restart is given.
  static constexpr DWORD kReloadPauseMs = 10000;
  static constexpr DWORD kRestartDelayMs = 10000;
  // How long Start waits for the worker thread to report that it runs.
  static constexpr DWORD kThreadStartWaitMs = 60000;
  // The service that a machine-usage rewrite restarts.
  static constexpr char16_t kServiceName[] = u"Halvora";

  CoQZProducer();
  ~CoQZProducer() override;
  HRESULT FinalConstruct();
  void FinalRelease();
  // Every interface the producer does not name is the aggregated registry's (blind aggregation).
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  IUnknown* ErrorInfoInner() const { return m_pUnkDiagnostics.Get(); }

  // ---- IQZProducer -------------------------------------------------------------------------------------------
  HRESULT Start(IQZHalvora* pHalvora, LPWSTR pwszRegKey) override;
  HRESULT Stop() override;
  HRESULT GetHalvora(IQZHalvora** ppHalvora) override;
  HRESULT GetFactory(LONG lFactoryId, REFIID riid, void** ppvObject) override;
  HRESULT GetDBConnectionPool(IQZDBConnectionPool** ppDBConnectionPool) override;
  HRESULT GetStageManager(REFIID riid, void** ppvObject) override;
  HRESULT GetRegistryKey(BSTR* pbRegistryKey) override;
  HRESULT GetPropertyManager(IQZPropertyManager** ppPropertyManager) override;

  // ---- IQZConfigurationEvents --------------------------------------------------------------------------------
  HRESULT ConfigurationDataChanged() override;

  // ---- IConnectionPointContainer: IQZProducerEvent, then IQZStoryboardReloadEvent ----------------------------
  QZ_CONNECTION_POINT_MAP(&producer_events_, &reload_events_)

 protected:
  // ---- CQZWorkerThread ---------------------------------------------------------------------------------------
  DWORD RunThread() override;

 private:
  // The receiver settings carried across a machine-usage rewrite (the construction values are the defaults).
  struct IRDValues {
    DWORD AudioConnection = 1;
    DWORD AudioLevel = 0;
    DWORD CheckAudioLevel = 1;
    DWORD AudioMode = 4;
    DWORD CheckVideoChannel = 1;
    std::u16string CLSID = u"{DABAC038-1998-11D1-B9E5-00805FCD9693}";
    std::u16string ComPortSource = u"COM1";
    DWORD Frequency = 1290000;
    DWORD InformationTimerInterval = 900000;
    DWORD PollingFrequency = 60000;
    DWORD SampleSize = 16;
    DWORD SetVideoChannelRetryMaxTime = 1800000;
    DWORD SignalThreshold = 50;
    DWORD SignalToNoiseThreshold = 5;
    DWORD StatusTimerInterval = 30000;
    DWORD TuneOnStartUp = 1;
    DWORD TuningMaxTime = 300000;
    DWORD VideoChannel = 600;
    DWORD VCTID = 0;
    DWORD PreChangeIRDSignalDelay = 0;
    DWORD ClearRebootDelay = 0;
    DWORD TuneDelay = 0;
    DWORD AltFrequency = 0;
    DWORD AltVideoChannel = 0;
    DWORD LostSignalCount = 0;
  };

  // ---- start, stop and the named-object registry (coqzproducer.cpp) ------------------------------------------
  void StartSteps(const CQZMethodContext& ctx, IQZHalvora* pHalvora, LPWSTR pwszRegKey);
  // Stops the thread, unadvises (when advised) and destroys; every step runs, the first failure is thrown.
  void TearDown(const CQZMethodContext& ctx);
  HRESULT CreateProcessObject(LPCWSTR pwszName, REFCLSID clsid, REFIID iid, void** lpInterface);
  template <class I>
  HRESULT CreateProcessObject(LPCWSTR pwszName, REFCLSID clsid, qz::ComPtr<I>* member);
  HRESULT CreateEvents();
  HRESULT DestroyEvents();
  HRESULT Destroy();
  void Fire_OnStartupComplete();
  void Fire_OnBeginShutdown(LONG nReasonCode);
  void Fire_OnShutdownComplete();
  // Reads a member under members_lock_.
  template <class I>
  qz::ComPtr<I> Held(const qz::ComPtr<I>& member) const {
    std::lock_guard lock(members_lock_);
    return member;
  }
  // Empties a member under members_lock_ and hands its reference to the caller.
  template <class I>
  qz::ComPtr<I> Take(qz::ComPtr<I>& member) {
    std::lock_guard lock(members_lock_);
    return std::move(member);
  }

  // ---- factories and the storyboard reload (coqzproducer_factories.cpp) --------------------------------------
  HRESULT CreateFactories(LPCWSTR pwszRegKey);
  HRESULT DestroyFactories();
  HRESULT ReloadFactories();
  HRESULT Fire_OnStoryboardReloaded(LONG nOptions);
  // The four factory members in identifier order.
  std::array<qz::ComPtr<IQZFactory>*, 4> FactoryMembers() {
    return {std::addressof(m_pActFactory), std::addressof(m_pSceneFactory), std::addressof(m_pActorFactory),
            std::addressof(m_pCostumeFactory)};
  }

  // ---- property manager, starting node and locale (coqzproducer_properties.cpp) ------------------------------
  HRESULT CreatePropertyManager();
  HRESULT GetConfigurationData();
  HRESULT SetLocale();

  // ---- machine usage and the device keys (coqzproducer_machineusage.cpp) -------------------------------------
  HRESULT CheckMachineUsage(bool* pbRestarting);
  HRESULT GetMachineUsageFromReg();
  HRESULT SetMachineUsageFromReg();
  // The rewrite of the device keys for configured_usage_, MachineUsage last; raises the first failure.
  void RewriteDeviceKeys();
  HRESULT DeleteUnusedDevices(LONG lNewUsage);
  HRESULT CreateAudioSwitch();
  HRESULT GetDIODeviceName(std::u16string* name);
  HRESULT CreateDIODevice(const std::u16string& name);
  HRESULT AdjustSource(const std::u16string& source);
  HRESULT GetIRDPersistantInformation(const std::u16string& name);
  HRESULT CreateIRDReg(const std::u16string& name, const std::u16string& port, DWORD audioChannel);

  // ---- registry values, worker thread, service restart (coqzproducer_thread.cpp) -----------------------------
  HRESULT LoadRegistryValues();
  HRESULT RestartHalvora();

  qz::ConnectionPoint<IQZProducerEvent> producer_events_{this};        // sinks guarded by the object lock
  qz::ConnectionPoint<IQZStoryboardReloadEvent> reload_events_{this};  // sinks guarded by the object lock

  // FinalConstruct to FinalRelease.
  qz::ComPtr<IUnknown> m_pUnkDiagnostics;

  // Written by Start, emptied by Destroy; guarded by members_lock_ (see the file comment).
  mutable std::mutex members_lock_;
  qz::ComPtr<IQZHalvora> m_pHalvora;
  qz::ComPtr<IQZExecutiveDirector> m_pExecutiveDirector;
  qz::ComPtr<IQZStageManager> m_pStageManager;
  qz::ComPtr<IQZFactory> m_pActFactory;
  qz::ComPtr<IQZFactory> m_pSceneFactory;
  qz::ComPtr<IQZFactory> m_pActorFactory;
  qz::ComPtr<IQZFactory> m_pCostumeFactory;
  qz::ComPtr<IQZDBConnectionPool> m_pIQZDBConnectionPool;
  qz::ComPtr<IQZPropertyManager> m_pPropertyManager;
  qz::ComPtr<IQZService> m_pIQZPropertyManagerService;
  qz::ComPtr<IQZAutomationChannel> m_pAutomationChannel;
  std::u16string m_strRegKey;

  // Start and Stop only (the host's thread).
  bool started_ = false;  // Start has begun once: a second Start is refused
  DWORD m_dwConfigEventsCookie = 0;
  HANDLE m_hSTBReload = nullptr;  // also read by the worker thread, which runs only while it is open
  LONG m_lStartingNode = 1;
  DWORD STBReloadTries = 3;  // written by Start before the property manager can report a change

  // The property manager's thread only (ConfigurationDataChanged).
  LONG registry_usage_ = 0;
  LONG configured_usage_ = 0;
  IRDValues IRDPersistentValues;
  // The registry usage whose receiver settings IRDPersistentValues holds for a rewrite not finished yet.
  std::optional<LONG> record_read_for_;
};
