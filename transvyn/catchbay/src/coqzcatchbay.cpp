// CoQZCatchbay: construction, Start and Stop, and the two command queues (see coqzcatchbay.h).
#include "coqzcatchbay.h"

#include "base/lasterror.h"
#include "base/statefiles.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/itemcontainer.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzprogramwatch.h"
#include "framework/qzregistryreaders.h"
#include "framework/qzsitecaller.h"
#include "kernel/event.h"
#include "kernel/semaphore.h"
#include "kernel/wait.h"
#include "machinecontrol/machinecontrol.h"
#include "registry/scopedregkey.h"

namespace {

constexpr DWORD kMsgReceiverLimit = 0xC0003090;
constexpr DWORD kMsgOwnChannel = 0xC0003091;
constexpr DWORD kMsgCommandAlreadyFinished = 0x40003092;  // "Command already finished" (information)

void CloseLogged(const CQZMethodContext& ctx, HANDLE* handle, std::u16string_view what) {
  if (!*handle) return;
  if (!CloseHandle(*handle)) qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), what).Log();
  *handle = nullptr;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------------------------

HRESULT CoQZCatchbay::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &diagnostics_, CLSCTX_INPROC_SERVER, GetControllingUnknown());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
    arrived_semaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!arrived_semaphore_)
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Create Arrived Semaphore").Throw();
    finished_semaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!finished_semaphore_)
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Create Finished Semaphore").Throw();
    // Who may open and set the event is the named-object directory's access: the service's account and group.
    new_configuration_event_ = CreateEventW(nullptr, FALSE, FALSE, kNewConfigurationEvent);
    if (!new_configuration_event_) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(),
                    u"Creating Catchbay new Configuration data event")
          .Throw();
    }

    RegisterInRot(ctx);
  });
}

void CoQZCatchbay::RegisterInRot(const CQZMethodContext& ctx) {
  std::lock_guard lock(rot_lock_);
  if (rot_cookie_) return;
  // Other parts of the process find the running service under its class moniker.
  qz::ComPtr<IBindCtx> bind;
  HRESULT hr = CreateBindCtx(0, &bind);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Creating bind context").Throw();
  qz::ComPtr<IRunningObjectTable> rot;
  hr = bind->GetRunningObjectTable(&rot);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Getting ROT").Throw();
  qz::ComPtr<IMoniker> moniker;
  hr = CreateClassMoniker(CLSID_QZCatchbay, &moniker);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Creating class moniker").Throw();
  DWORD cookie = 0;
  hr = rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, GetUnknown(), moniker.Get(), &cookie);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Registering self in ROT").Throw();
  rot_ = rot;
  rot_cookie_ = cookie;
}

void CoQZCatchbay::RevokeFromRot(const CQZMethodContext& ctx) {
  qz::ComPtr<IRunningObjectTable> rot;
  DWORD cookie = 0;
  {
    std::lock_guard lock(rot_lock_);
    rot.Swap(rot_);
    cookie = rot_cookie_;
    rot_cookie_ = 0;
  }
  if (rot && cookie) {
    const HRESULT hr = rot->Revoke(cookie);  // may release this object's last reference but the caller's
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Revoking registration in ROT").Log();
  }
}

void CoQZCatchbay::FinalRelease() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZCatchbay, u"FinalRelease");
  StopAndJoin();  // the worker uses this object's members
  qz::LoggingFrame(ctx, [&] {
    DrainQueues();
    CloseLogged(ctx, &arrived_semaphore_, u"Close Arrived Semaphore");
    CloseLogged(ctx, &finished_semaphore_, u"Close Finished Semaphore");
    CloseLogged(ctx, &new_configuration_event_, u"Close Container Semaphore");
    RevokeFromRot(ctx);
    diagnostics_ = nullptr;
  });
}

HRESULT CoQZCatchbay::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if ((iid == IID_IQZDiagnostics || iid == IID_IOleItemContainer) && diagnostics_) {
    return diagnostics_->QueryInterface(iid, ppv);
  }
  return E_NOINTERFACE;
}

qz::ComPtr<IQZDiagnostics> CoQZCatchbay::Diagnostics() const {
  qz::ComPtr<IQZDiagnostics> registry;
  if (diagnostics_) diagnostics_->QueryInterface(&registry);
  return registry;
}

// ---- IQZTransvyn ----------------------------------------------------------------------------------------------

HRESULT CoQZCatchbay::Start() {
  return Method(u"Start", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    for (const auto& [privilege, lookup] :
         {std::pair{SE_SHUTDOWN_NAME, u"Adjust Token Privilege"}, std::pair{SE_SYSTEMTIME_NAME, u"Adjust Token Privilege"}}) {
      if (!qz::EnableMachinePrivilege(privilege)) {
        qz::ErrorItem(ctx, qz::kMsgPrivilege, qz::HResultFromLastError(), lookup, qz::kCategoryStatus)
            .Param(u"Privilege", privilege)
            .Throw();
      }
    }

    RegisterInRot(ctx);  // again after a Stop
    // Programs the last run started and left running are recorded before anything new arrives.
    qz::KeepProgramJournal(ctx, qz::StateDirectory() + "/catchbay/programs");
    const std::u16string key_path = kServiceKey;
    qz::ScopedRegKey key;
    LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str());
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Open Transvyn Key")
          .Param(u"RegKey", key_path)
          .Throw();
    }
    const std::u16string database_path = key_path + u"\\Database";
    qz::ScopedRegKey database;
    rc = database.OpenForRead(HKEY_LOCAL_MACHINE, database_path.c_str());
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Open Database Key")
          .Param(u"RegKey", database_path)
          .Throw();
    }
    std::u16string dsn;
    qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZCatchbay, database.Get(), database_path.c_str(), u"ConfigDSN", &dsn),
                      ctx, u"ConfigDSN");
    Channel command_channel;
    HRESULT hr = QueryStringFromRegistry(CLSID_QZCatchbay, key.Get(), key_path.c_str(), u"CommandChannelAddress",
                                         &command_channel.address, kMaxAddressChars);
    if (FAILED(hr)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, hr, u"Query command channel address")
          .Param(u"RegKey", key_path)
          .Throw();
    }
    hr = QueryDWORDFromRegistry(CLSID_QZCatchbay, key.Get(), key_path.c_str(), u"CommandChannelPort",
                                &command_channel.port);
    if (FAILED(hr)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, hr, u"Query command channel port").Param(u"RegKey", key_path).Throw();
    }
    DWORD max_receivers = kDefaultMaxReceivers;
    if (FAILED(QueryDWORDFromRegistry(CLSID_QZCatchbay, key.Get(), key_path.c_str(), u"MaxReceivers", &max_receivers))) {
      qz::DiscardErrorInfo();  // the default stands
      max_receivers = kDefaultMaxReceivers;
    }
    {
      std::lock_guard lock(parts_lock_);
      data_source_ = dsn;
    }
    {
      std::lock_guard lock(network_lock_);
      max_receivers_ = max_receivers;
    }

    if (FAILED(CQZWorkerThread::Start())) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();

    qz::ComPtr<IQZClockUpdater> clock_updater;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZClockUpdater, &clock_updater, u"Create QZClockUpdater Object");
    {
      std::lock_guard lock(parts_lock_);
      clock_updater_ = clock_updater;  // Stop destroys what a failed Start left
    }
    std::u16string updater_key = key_path;
    qz::ChainIfFailed(clock_updater->Create(updater_key.data()), clock_updater, ctx, u"Calling Create on QZClockUpdater");

    qz::ComPtr<IQZCompressor> compressor;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZCompressor, &compressor, u"Create QZCompressor Object");
    {
      std::lock_guard lock(parts_lock_);
      compressor_ = compressor;
    }
    std::u16string compressor_key = key_path;
    qz::ChainIfFailed(compressor->Create(compressor_key.data()), compressor, ctx, u"Creating compressor");

    qz::ChainIfFailed(CreateCommandReceiver(command_channel), ctx, u"Creating command channel command receiver");
    qz::LogIfFailed(StartReceiveChannels(), ctx, u"Starting command receivers for all receive channels");
  });
}

HRESULT CoQZCatchbay::Stop() {
  return Method(u"Stop", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    // The worker first: nothing is registered, run or retired from now on.
    if (FAILED(CQZWorkerThread::Stop())) qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Thread").Log();
    DrainQueues();

    // Every registered command stops while the compressor and the clock updater still serve it: a file
    // receiver that stops writes its list and may wait for a compressor job.
    qz::ComPtr<IQZDiagnostics> registry = Diagnostics();
    if (!registry) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Getting diagnostics interface")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    }
    qz::ComPtr<IQZEnumObjects> objects;
    qz::ChainIfFailed(registry->EnumObjects(&objects), registry, ctx,
                      u"Getting enumeration interface from QZDiagnostics object");
    for (;;) {
      tagQZOBJECTDATA entry{};
      ULONG fetched = 0;
      if (objects->Next(1, &entry, &fetched) != S_OK || fetched != 1) break;
      qz::ComPtr<IQZCommand> command;
      if (entry.pIUnknown && SUCCEEDED(entry.pIUnknown->QueryInterface(&command))) {
        qz::LogIfFailed(command->Stop(), command, ctx, u"Stopping command object before streaming it out");
      }
      objects->FreeElems(1, &entry);
    }
    objects = nullptr;
    // Stopped commands are let go: they hold the service in turn, and a later Start registers its receivers
    // afresh instead of taking them for duplicates of stopped ones.
    qz::LogIfFailed(registry->ReleaseAllObjects(), registry, ctx, u"Releasing stopped commands");
    qz::DiscardErrorInfo();
    {
      std::lock_guard lock(network_lock_);
      from_network_.clear();
      own_channels_.clear();
      refusal_reported_ = false;
    }

    qz::ComPtr<IQZCompressor> compressor;
    qz::ComPtr<IQZClockUpdater> clock_updater;
    {
      std::lock_guard lock(parts_lock_);
      compressor.Swap(compressor_);
      clock_updater.Swap(clock_updater_);
    }
    if (compressor) qz::LogIfFailed(compressor->Destroy(), compressor, ctx, u"Destroying compressor");
    if (clock_updater) qz::LogIfFailed(clock_updater->Destroy(), clock_updater, ctx, u"Calling Destroy on QZClockUpdater");
    // The table's entry would keep the object alive for ever once its host lets it go.
    RevokeFromRot(ctx);
  });
}

HRESULT CoQZCatchbay::Pause() { return E_NOTIMPL; }
HRESULT CoQZCatchbay::Continue() { return E_NOTIMPL; }

// ---- IQZReceiveService ----------------------------------------------------------------------------------------

HRESULT CoQZCatchbay::CommandArrived(IQZCommand* pCommand) {
  return MethodOf<IQZReceiveService>(u"CommandArrived", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    qz::CheckPointer(ctx, pCommand, u"pCommand");
    QueueArrival(ctx, pCommand, false);
  });
}

void CoQZCatchbay::QueueArrival(const CQZMethodContext& ctx, IQZCommand* command, bool own) {
  std::lock_guard lock(arrival_lock_);
  arrival_queue_.push_back({qz::ComPtr<IQZCommand>(command), own});
  if (!ReleaseSemaphore(arrived_semaphore_, 1, nullptr)) {
    const HRESULT hr = qz::HResultFromLastError();
    arrival_queue_.pop_back();
    qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, hr, u"Notifying thread of newly arrived command").Throw();
  }
}

HRESULT CoQZCatchbay::CommandFinished(BSTR bstrName) {
  return MethodOf<IQZReceiveService>(u"CommandFinished", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    QueueCompletion(ctx, bstrName ? std::u16string(bstrName) : std::u16string(), false);
  });
}

void CoQZCatchbay::QueueCompletion(const CQZMethodContext& ctx, const std::u16string& name, bool own) {
  std::lock_guard lock(completion_lock_);
  completion_queue_.push_back({name, own});
  if (!ReleaseSemaphore(finished_semaphore_, 1, nullptr)) {
    const HRESULT hr = qz::HResultFromLastError();
    completion_queue_.pop_back();
    qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, hr, u"Notifying thread of completed command").Throw();
  }
}

HRESULT CoQZCatchbay::GetCompressor(IQZCompressor** ppCompressor) {
  return MethodOf<IQZReceiveService>(u"GetCompressor", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    qz::CheckPointer(ctx, ppCompressor, u"ppCompressor");
    *ppCompressor = nullptr;
    std::lock_guard lock(parts_lock_);
    qz::CheckPrecondition(ctx, compressor_ != nullptr, u"Compressor");
    *ppCompressor = compressor_.Get();
    (*ppCompressor)->AddRef();
  });
}

// ---- the queues -------------------------------------------------------------------------------------------

HRESULT CoQZCatchbay::CommandArrival() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"CommandArrival");
  return qz::FunctionFrame(ctx, [&] {
    Arrival arrival;
    {
      std::lock_guard lock(arrival_lock_);
      if (arrival_queue_.empty())
        qz::ErrorItem(ctx, qz::kMsgQueue, E_FAIL, u"Arrived Command Queue", qz::kCategoryStatus).Throw();
      arrival = std::move(arrival_queue_.front());
      arrival_queue_.pop_front();
    }
    const qz::ComPtr<IQZCommand>& command = arrival.command;
    qz::ComPtr<IQZDiagnostics> registered_in;  // the registry the command was entered in, if it was
    std::u16string name;
    qz::ComPtr<IQZRegisterWithRxSvc> named;
    if (SUCCEEDED(command->QueryInterface(&named))) {
      qz::Bstr text;
      HRESULT hr = named->MyName(text.GetAddress());
      name = text.ToU16();
      qz::LogIfFailed(hr, named, ctx, u"Getting name from command to be registered");
      qz::ComPtr<IQZDiagnostics> registry = Diagnostics();
      if (!registry) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Getting diagnostics interface")
            .Param(u"IID", IID_IQZDiagnostics)
            .Log();
      } else if (SUCCEEDED(hr)) {
        qz::ComPtr<IQZCommand> running;
        if (SUCCEEDED(registry->GetObject(name.c_str(), QZ_IID_PPV_ARGS(&running)))) {
          // A duplicate of a running command: released unrun. When the service's own channel is one a
          // receiver from the network already hears, that receiver now hears it for the service.
          if (arrival.own) KeepAsOwnChannel(name);
          return;
        }
        qz::DiscardErrorInfo();
        if (!arrival.own && !AdmitFromNetwork(ctx, name)) return;  // past the bound: released unrun
        hr = registry->AddObject(name.c_str(), command.Get());
        if (FAILED(hr)) {
          ForgetFromNetwork(name);
          qz::LogIfFailed(hr, registry, ctx, u"Adding command object to QZDiagnostics");
          return;
        }
        if (arrival.own) KeepAsOwnChannel(name);
        registered_in = registry;
      }
    }
    const HRESULT hr = command->Run();
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, command, ctx, u"Running command");
      qz::LogIfFailed(command->Stop(), command, ctx, u"Stopping command");
      // A refused command keeps neither its name nor a place: the next good command of that name runs.
      if (registered_in) {
        qz::LogIfFailed(registered_in->ReleaseObject(name.c_str()), registered_in, ctx,
                        u"Releasing command in QZDiagnostics");
        ForgetFromNetwork(name);
        RememberFinished(name);
      }
    }
  });
}

bool CoQZCatchbay::AdmitFromNetwork(const CQZMethodContext& ctx, const std::u16string& name) {
  DWORD limit = 0;
  std::u16string holding;
  {
    std::lock_guard lock(network_lock_);
    if (from_network_.size() < max_receivers_) {
      from_network_.insert(name);
      return true;
    }
    if (refusal_reported_) return false;  // one record for a run of refusals
    refusal_reported_ = true;
    limit = max_receivers_;
    for (const std::u16string& running : from_network_) holding += (holding.empty() ? u"" : u"; ") + running;
  }
  qz::ErrorItem(ctx, kMsgReceiverLimit, E_ACCESSDENIED, u"Receiver limit reached", qz::kCategoryStatus)
      .Param(u"MaxReceivers", limit)
      .Param(u"Refused", name)
      .Param(u"Running", holding)
      .Log();
  return false;
}

void CoQZCatchbay::ForgetFromNetwork(const std::u16string& name) {
  std::lock_guard lock(network_lock_);
  own_channels_.erase(name);
  if (from_network_.erase(name) != 0) refusal_reported_ = false;
}

void CoQZCatchbay::KeepAsOwnChannel(const std::u16string& name) {
  std::lock_guard lock(network_lock_);
  own_channels_.insert(name);
  if (from_network_.erase(name) != 0) refusal_reported_ = false;  // the service's own take no place
}

bool CoQZCatchbay::RefuseOwnChannelStop(const CQZMethodContext& ctx, const std::u16string& name) {
  {
    std::lock_guard lock(network_lock_);
    if (own_channels_.count(name) == 0) return false;
  }
  qz::ErrorItem(ctx, kMsgOwnChannel, E_ACCESSDENIED, u"Own channel not stopped", qz::kCategoryStatus)
      .Param(u"Name", name)
      .Log();
  return true;
}

HRESULT CoQZCatchbay::CommandCompletion() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"CommandCompletion");
  return qz::FunctionFrame(ctx, [&] {
    Completion completion;
    {
      std::lock_guard lock(completion_lock_);
      if (completion_queue_.empty())
        qz::ErrorItem(ctx, qz::kMsgQueue, E_FAIL, u"Finished Command Queue", qz::kCategoryStatus).Throw();
      completion = std::move(completion_queue_.front());
      completion_queue_.pop_front();
    }
    const std::u16string& name = completion.name;
    // The service's own channels stop only when the service retires them: whoever else asks, they go on.
    if (!completion.own && RefuseOwnChannelStop(ctx, name)) return;
    qz::ComPtr<IQZDiagnostics> registry = Diagnostics();
    if (!registry) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"Getting diagnostics interface")
          .Param(u"IID", IID_IQZDiagnostics)
          .Log();
      return;
    }
    // A name that ran and is no longer registered finished already: a stop that came after its file completed,
    // say. Any other unregistered name fails the look-up below.
    qz::ComPtr<IOleItemContainer> items;
    std::u16string item = name;  // the container takes a writable name
    if (HasFinished(name) &&
        SUCCEEDED(registry->QueryInterface(&items)) &&
        items->IsRunning(item.data()) == MK_E_NOOBJECT) {
      qz::ErrorItem(ctx, kMsgCommandAlreadyFinished, S_OK, u"Command already finished", qz::kCategoryStatus)
          .Param(u"Name", name)
          .Log();
      return;
    }
    qz::ComPtr<IQZCommand> command;
    qz::ChainIfFailed(registry->GetObject(name.c_str(), QZ_IID_PPV_ARGS(&command)), registry,
                      ctx, u"Getting object from QZDiagnostics");
    qz::LogIfFailed(command->Stop(), command, ctx, u"Stopping command before removing it from QZDiagnostics");
    qz::ChainIfFailed(registry->ReleaseObject(name.c_str()), registry, ctx, u"Releasing command in QZDiagnostics");
    ForgetFromNetwork(name);
    RememberFinished(name);
  });
}

void CoQZCatchbay::RememberFinished(const std::u16string& name) {
  std::lock_guard lock(finished_lock_);
  if (!finished_names_.insert(name).second) return;
  finished_order_.push_back(name);
  if (finished_order_.size() > kFinishedNamesKept) {
    finished_names_.erase(finished_order_.front());
    finished_order_.pop_front();
  }
}

bool CoQZCatchbay::HasFinished(const std::u16string& name) {
  std::lock_guard lock(finished_lock_);
  return finished_names_.count(name) != 0;
}

void CoQZCatchbay::DrainQueues() {
  std::deque<Arrival> commands;
  {
    std::lock_guard lock(arrival_lock_);
    commands.swap(arrival_queue_);
    while (WaitForSingleObject(arrived_semaphore_, 0) == WAIT_OBJECT_0) {
    }
  }
  {
    std::lock_guard lock(completion_lock_);
    completion_queue_.clear();
    while (WaitForSingleObject(finished_semaphore_, 0) == WAIT_OBJECT_0) {
    }
  }
  commands.clear();  // released outside the lock: a command's release may call back in
}
