// CoQZHalvora: construction, Start and Stop, the font engine and the producers (see coqzhalvora.h).
#include "coqzhalvora.h"

#include "com/activation.h"
#include "com/guid.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzplugin.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

namespace {


// The longest CLSID text of a Services entry (the buffer holds 40 characters with the terminator).
constexpr size_t kServiceClsidChars = 39;

}  // namespace

// ---- construction -----------------------------------------------------------------------------------------------

HRESULT CoQZHalvora::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    // Passing the controlling unknown aggregates the diagnostics object into this one. COM then
    // requires that IUnknown is asked for, and diagnostics_ holds the inner object's own IUnknown,
    // which does not delegate to this object.
    const HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &diagnostics_, CLSCTX_INPROC_SERVER,
                                          GetControllingUnknown());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
  });
}

// The thread is joined before the members are released, because it may still call into this object
// until then.
void CoQZHalvora::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the memory thread answers this object's monitor
  {
    std::lock_guard lock(font_engine_lock_);
    font_engine_ = nullptr;
  }
  diagnostics_ = nullptr;
}

// IQZDiagnostics is the one interface exposed from the aggregated object; any other IID is refused
// here, even if the inner object has it. A null diagnostics_, as after a failed construction, also
// gives E_NOINTERFACE.
HRESULT CoQZHalvora::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if (iid == IID_IQZDiagnostics && diagnostics_) return diagnostics_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

// The pointer is fetched anew for each use. Under aggregation its reference counts on this object,
// so keeping it in a member would make the object hold itself alive.
qz::ComPtr<IQZDiagnostics> CoQZHalvora::Registry(const CQZMethodContext& ctx) const {
  qz::ComPtr<IQZDiagnostics> registry;
  const HRESULT hr = diagnostics_ ? diagnostics_->QueryInterface(&registry)
                                  : E_NOINTERFACE;
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDiagnostics Pointer")
        .Param(u"IID", IID_IQZDiagnostics)
        .Throw();
  }
  return registry;
}

// ---- IQZHalvora -------------------------------------------------------------------------------------------------

HRESULT CoQZHalvora::Start() {
  // Builds up in order of dependence: devices are loaded, then connected, then come the font
  // engine, the producers and last the worker thread. A step that fails throws, so the later ones
  // do not run and the handler below undoes the earlier ones.
  return Method(u"Start", [&](const CQZMethodContext& ctx) {
    try {
      qz::ScopedRegKey key;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, kHalvoraKey) != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Halvora Key").Param(u"RegKey", kHalvoraKey).Throw();
      }
      qz::ChainIfFailed(LoadDevices(key.Get(), kHalvoraKey), ctx, u"Loading Devices");
      qz::ChainIfFailed(ConnectDevices(), ctx, u"Connecting Devices");
      qz::ChainIfFailed(StartFontEngine(kHalvoraKey), ctx, u"Starting Font Engine");
      qz::ChainIfFailed(StartServices(key.Get(), kHalvoraKey), ctx, u"Starting Services");
      if (key.Close() != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close registry key")
            .Param(u"RegKey", kHalvoraKey)
            .Throw();
      }
      // The thread comes last, so no step after it can fail and the handler below has no running
      // thread to stop.
      const HRESULT hr = CQZWorkerThread::Start();
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread").Throw();
    } catch (...) {
      // The producers that started are stopped and the devices that registered are unloaded; their failures
      // are logged and leave the start's failure as it is.
      qz::LogIfFailed(BypassBoards(), ctx, u"Bypass Boards");
      // This also drops the font engine, which StopServices releases even when its own work fails,
      // so the engine needs no step here.
      qz::LogIfFailed(StopServices(), ctx, u"Stop Services");
      qz::LogIfFailed(UnloadDevices(), ctx, u"Unload Devices");
      throw;
    }
  });
}

HRESULT CoQZHalvora::Stop() {
  return Method(u"Stop", [&](const CQZMethodContext& ctx) {
    // The worker thread stops first, so it no longer runs while the services and devices it may
    // look at are taken down. Each later step only logs its failure, so one that fails does not
    // keep the others from running.
    CQZWorkerThread::Stop();
    // Off air first: the stage is taken down behind the board's bypass picture, never on air.
    qz::LogIfFailed(BypassBoards(), ctx, u"Bypass Boards");
    qz::LogIfFailed(StopServices(), ctx, u"Stopping Services");
    // The markup parser's class object keeps shared tables for the life of the process: they go now, while
    // the devices and the logger still run. A parser class that is not registered is not looked for.
    qz::ComPtr<IQZService> parser;
    if (SUCCEEDED(CoGetClassObject(CLSID_QZHTMLParser, CLSCTX_INPROC_SERVER, nullptr, QZ_IID_PPV_ARGS(&parser)))) {
      qz::LogIfFailed(parser->Destroy(), parser, ctx, u"Destroy HTML Parser");
    } else {
      qz::DiscardErrorInfo();
    }
    // Devices go last, after the producers that may still use them have been stopped.
    qz::LogIfFailed(UnloadDevices(), ctx, u"Unloading Devices");
  });
}

// ---- the font engine ---------------------------------------------------------------------------------------------

HRESULT CoQZHalvora::StartFontEngine(LPCWSTR pwszHalvoraKeyName) {
  CQZMethodContext ctx(CLSID_QZHalvora, u"StartFontEngine");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszHalvoraKeyName != nullptr, u"pwszHalvoraKeyName");
    qz::ComPtr<IQZFontEngine> engine;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZFontEngine, &engine, u"CoCreate CLSID_QZFontEngine Object");
    // Create is given a writable pointer, so it gets a private copy and not the caller's constant
    // text.
    std::u16string key = pwszHalvoraKeyName;
    qz::ChainIfFailed(engine->Create(key.data()), engine, ctx, u"Creating Font Engine");
    {
      // The engine is published only after Create has succeeded, so nobody can pick up one that is
      // half set up. The lock covers just the assignment and is not held during the creation.
      std::lock_guard lock(font_engine_lock_);
      font_engine_ = engine;
    }
    qz::ErrorItem(ctx, qz::kMsgServiceStarted, S_OK, u"Service started", 2).Param(u"Service", u"Font Engine").Log();
  });
}

// ---- the producers -----------------------------------------------------------------------------------------------

HRESULT CoQZHalvora::StartServices(HKEY hHalvoraKey, LPCWSTR pwszHalvoraKeyName) {
  CQZMethodContext ctx(CLSID_QZHalvora, u"StartServices");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszHalvoraKeyName != nullptr, u"pwszHalvoraKeyName");
    // The path ends in a backslash, so the name of a subkey can be appended directly to give the
    // full key of that service.
    const std::u16string services_path = std::u16string(pwszHalvoraKeyName) + u"\\Services\\";
    qz::ComPtr<IQZDiagnostics> registry = Registry(ctx);
    qz::ScopedRegKey services;
    if (services.Open(hHalvoraKey, u"Services", KEY_READ) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Services Key").Param(u"RegKey", services_path).Throw();
    }
    // The two counts let every service be tried before the result is judged. With three subkeys of
    // which one fails, attempted is 3 and started is 2: this method fails, and the handler in
    // Start then stops the two that run.
    DWORD attempted = 0, started = 0;
    for (DWORD index = 0;; ++index) {
      char16_t name[kNameChars] = {};
      // RegEnumKeyExW overwrites this with the length of the name it found, so it must be set back
      // to the full buffer size on each pass.
      DWORD chars = kNameChars;
      const LONG rc = RegEnumKeyExW(services.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, E_FAIL, u"Enum Services").Param(u"RegKey", services_path).Log();
        continue;
      }
      ++attempted;
      // StartService throws on failure, which skips the assignment inside the frame, so ok stays
      // false and the frame has logged the reason.
      bool ok = false;
      qz::LoggingFrame(ctx, [&] { ok = StartService(ctx, registry.Get(), name, services_path + name); });
      if (ok) ++started;
    }
    if (services.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Services Key")
          .Param(u"RegKey", services_path)
          .Throw();
    }
    if (started < attempted) {
      qz::ErrorItem(ctx, qz::kMsgServiceStartFailure, E_FAIL, u"Service Start Failure", qz::kCategoryStatus).Throw();
    }
    // With no subkeys the test above compares 0 < 0 and passes, so an empty Services key needs its
    // own check to count as a failure.
    if (attempted == 0) {
      qz::ErrorItem(ctx, qz::kMsgNoServicesConfigured, E_FAIL, u"No Services Configured", qz::kCategoryStatus).Throw();
    }
  });
}

bool CoQZHalvora::StartService(const CQZMethodContext& ctx, IQZDiagnostics* registry, const std::u16string& name,
                               const std::u16string& key_path) {
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Service Key").Param(u"RegKey", key_path).Throw();
  }
  // The default class stays in use when the CLSID value cannot be read or is longer than the
  // limit. Text that fits the limit but does not parse as a CLSID is an error instead.
  CLSID clsid = kDefaultProducerClass;
  std::u16string text;
  DWORD type = 0;
  if (qz::RegReadString(key.Get(), u"CLSID", &text, &type) == ERROR_SUCCESS && text.size() <= kServiceClsidChars) {
    const HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Convert value to CLSID").Param(u"CLSID", text).Throw();
  }
  if (key.Close() != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Service Key").Param(u"RegKey", key_path).Throw();
  }
  // The category is checked before the object is created, so a class that is not registered as a
  // Halvora object is refused before an instance of it exists.
  qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraObjects);
  qz::ComPtr<IQZProducer> producer;
  qz::CreateInstanceOrRaise(ctx, clsid, &producer, u"Create Service Object");
  std::u16string start_key = key_path;
  // The producer is started before it is registered, so a failed start leaves no entry behind. The
  // price is the case below, where a running producer has to be stopped again.
  qz::ChainIfFailed(producer->Start(this, start_key.data()), producer, ctx, u"Starting Service");
  const HRESULT added = registry->AddObject(name.c_str(), producer.Get());
  if (FAILED(added)) {
    // A producer that runs but cannot be registered is stopped here: nothing else would ever stop it.
    qz::PendingFailure failure;
    try {
      qz::ChainIfFailed(added, registry, ctx, u"Adding Service to Diagnostics");
    } catch (...) {
      failure.Capture();
    }
    qz::LogIfFailed(producer->Stop(), producer, ctx, u"Stopping Service");
    failure.RethrowIfAny();
  }
  qz::ErrorItem(ctx, qz::kMsgServiceStarted, S_OK, u"Service started", 2).Param(u"Service", name).Log();
  // False is never returned: each failure above leaves by an exception.
  return true;
}

// Works from the entries in the diagnostics registry, not from a list of what StartServices
// started. It can therefore run after a partial start, and it also stops property managers that
// others registered.
HRESULT CoQZHalvora::StopServices() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"StopServices");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDiagnostics> registry = Registry(ctx);
    qz::ComPtr<IQZEnumObjects> entries;
    qz::ChainIfFailed(registry->EnumObjects(&entries), registry, ctx, u"Enum Diagnostics");
    for (;;) {
      tagQZOBJECTDATA entry{};
      ULONG fetched = 0;
      if (entries->Next(1, &entry, &fetched) != S_OK || fetched != 1) break;
      // Next hands over a reference with the entry. Adopt takes it over without adding another, so
      // it is released at the end of each pass.
      qz::ComPtr<IUnknown> object = qz::ComPtr<IUnknown>::Adopt(entry.pIUnknown);
      const std::u16string name = entry.wszName;
      // Each entry has its own frame, so a producer that fails to stop is logged and the loop goes
      // on. Its ReleaseObject is then skipped, and the entry stays in the registry.
      qz::LoggingFrame(ctx, [&] {
        // The producer interface is asked for first, so an object that offers both is only stopped
        // and not destroyed. An entry with neither interface, or without an object, is left
        // registered.
        if (qz::ComPtr<IQZProducer> producer; object && SUCCEEDED(object->QueryInterface(&producer))) {
          qz::ChainIfFailed(producer->Stop(), producer, ctx, u"Stopping Service");
          qz::ChainIfFailed(registry->ReleaseObject(name.c_str()), registry, ctx, u"Releasing Object");
        } else if (qz::ComPtr<IQZService> service; object && SUCCEEDED(object->QueryInterface(&service))) {
          qz::ChainIfFailed(service->Stop(), service, ctx, u"Stopping Property Manager");
          qz::ChainIfFailed(service->Destroy(), service, ctx, u"Destroying Property Manager");
          qz::ChainIfFailed(registry->ReleaseObject(name.c_str()), registry, ctx, u"Releasing Object");
        }
      });
    }
  });
  // This stands outside the frame so that the font engine is released even when the registry could
  // not be read; the frame's result is still what the caller gets.
  std::lock_guard lock(font_engine_lock_);
  font_engine_ = nullptr;
  return hr;
}
