// CoQZCatchbay (Transvyn.QZCatchbay): the receive service of a site, the one object of the Catchbay program.
// It owns the site's clock updater and compressor between Start and Stop, starts one command receiver per
// receive channel, and has its worker thread register, run and retire the commands that arrive. Every
// creation of the class in the process gets the same object (singleton class factory).
//
// Settings under HKEY_LOCAL_MACHINE\Software\Ventry Networks\Transvyn\Catchbay:
//   CommandChannelAddress, CommandChannelPort        the command channel, always started
//   EmergencyChannelAddress, EmergencyChannelPort    the channel used when neither the database nor the
//                                                    last-known list names any
//   PreviousAddresses\<n>  Address, Port             the channels the database listed last (a key from
//                                                    which no channel can be read lists none)
//   Database  ConfigDSN                              the site database ("EXEC now_showing..
//                                                    usp_get_address_descriptions" lists the channels)
//   MemStatInterval (minutes, 15), MemStatFile, CleanUpInterval (days) (3), Timer (hr) (12, at most 596)
//   MaxReceivers (64)                                the most named commands (receivers) from the network
//                                                    that run at once; read at Start
//
// What changes the service answers only root and the site's accounts (and calls inside the process): Start,
// Stop, CommandArrived, CommandFinished, GetCompressor (the compressor the receivers share), and entering or
// releasing objects in the named registry it answers as IQZDiagnostics. Any other caller is refused with
// E_ACCESSDENIED and one record naming its uid and the method (framework/qzsitecaller.h). Members of the
// site's group still read it: the registry's enumeration and look-ups, IQZMonitor, the status interfaces.
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "com/rot.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzcommon.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "kernel/handle.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CoQZCatchbay
    : public qz::ComClass<CoQZCatchbay, IQZTransvyn, IQZReceiveService, IConnectionPointContainer,
                          IQZServiceManagerImpl<CoQZCatchbay>,
                          qz::SupportsErrorInfoWithInner<CoQZCatchbay, IQZTransvyn, IQZReceiveService,
                                                         IQZServiceManager, IQZMonitor>,
                          IQZMonitorImpl<CoQZCatchbay>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZCatchbay, IQZTransvyn>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZCatchbay,
      .progid = u"Transvyn.QZCatchbay",
      .version_independent_progid = u"Transvyn.QZCatchbay",
      .description = u"QZCatchbay Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynCategories,
      .factory = qz::FactoryKind::kSingleton,
      .aggregatable = false,
      .app_id = APPID_Catchbay,
      .app_name = u"Catchbay",
  };

  static constexpr char16_t kServiceKey[] = u"Software\\Ventry Networks\\Transvyn\\Catchbay";
  static constexpr char16_t kNewConfigurationEvent[] = u"CatchbayNewConfiguration";
  static constexpr char16_t kAddressQuery[] = u"EXEC now_showing..usp_get_address_descriptions";
  static constexpr DWORD kMaxAddressChars = 63;
  static constexpr DWORD kMemoryTickMs = 15000;
  static constexpr DWORD kMaxCleanupHours = 596;  // the period in milliseconds fits a signed 32-bit value
  static constexpr DWORD kDefaultMaxReceivers = 64;
  static constexpr size_t kFinishedNamesKept = 4096;

  // A receive channel: a multicast address and a port. Two are the same when both are equal (the address
  // character for character).
  struct Channel {
    std::u16string address;
    DWORD port = 0;
    bool operator==(const Channel&) const = default;
  };

  HRESULT FinalConstruct();
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  IUnknown* ErrorInfoInner() const { return diagnostics_.Get(); }

  // ---- IQZTransvyn ---------------------------------------------------------------------------------------------
  // Programs the service starts and does not wait for (exec commands, the actions of arriving files) are kept
  // in <state dir>/catchbay/programs while they run. A program that fails or is killed is recorded when it
  // ends; one still listed there at Start was cut by the end of the last run, and is recorded then
  // (framework/qzprogramwatch.h).
  //
  // Setting the named event "CatchbayNewConfiguration" makes the worker read the channels again: channels the
  // database now lists start, those it no longer lists stop. Runs of the channel selection never overlap.
  HRESULT Start() override;
  // Stop ends the worker, drops what is still queued, stops every registered command (receivers close their
  // sockets, file receivers write their lists) and lets them go, and only then lets the compressor and the
  // clock updater go.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Continue() override;

  // ---- IQZReceiveService ---------------------------------------------------------------------------------------
  // Commands reach it through IQZReceiveService from any thread: CommandArrived queues a command to be
  // registered under its name (IQZRegisterWithRxSvc::MyName) in the aggregated named-object registry and run;
  // CommandFinished queues a name whose command is to be stopped and removed. The worker thread alone runs,
  // stops and registers commands, one at a time.
  //
  // Named commands that arrive from the network (file receivers, command receivers sent as commands) are
  // bounded: past MaxReceivers a new one is refused unrun, with one record for the run of refusals that names
  // the commands holding the places (an operator stops one with a stop command naming it). The receivers the
  // service makes for its own channels do not count. A command whose Run fails is stopped and leaves the named
  // registry at once, so a later good command of the same name is not taken for a duplicate.
  HRESULT CommandArrived(IQZCommand* pCommand) override;
  // The receivers of the service's own channels (the command channel, the channels the database or the
  // last-known list names, the emergency channel) are stopped only by the service itself, when a channel is
  // no longer listed and at Stop. A CommandFinished naming one of them (a stop command from the network, an
  // empty stop command a channel's receiver hears) is refused with one record, "Own channel not stopped"
  // (0xC0003091, parameter Name), and the channel goes on; file receivers, receivers sent as commands and
  // other named commands stop as before.
  //
  // A CommandFinished naming a command the service ran and that has finished since (a stop that came after its
  // file completed) writes the information record "Command already finished" (0x40003092, parameter Name); the
  // newest kFinishedNamesKept such names are remembered. Any other name that is not registered (a typo, a
  // channel that never started) fails the look-up, "Getting object from QZDiagnostics", and nothing is stopped.
  HRESULT CommandFinished(BSTR bstrName) override;
  HRESULT GetCompressor(IQZCompressor** ppCompressor) override;

  // ---- IConnectionPointContainer: no connection points -----------------------------------------------------
  QZ_CONNECTION_POINT_MAP()

  // ---- the worker's steps (also for tests) -------------------------------------------------------------------
  // Registers and runs the command at the front of the arrival queue.
  HRESULT CommandArrival();
  // Stops and removes the command named at the front of the completion queue.
  HRESULT CommandCompletion();
  // The whole channel selection; runs one at a time.
  HRESULT StartReceiveChannels();
  // One clean-up pass over the incoming directory.
  HRESULT CleanupFiles();

 protected:
  DWORD RunThread() override;

 private:
  // ---- receive channels ----------------------------------------------------------------------------------------
  HRESULT ReadAddressesFromRegistry(bool collect);
  HRESULT ReadAddressesFromDB();
  HRESULT CompareRegistryToDB();
  HRESULT ClearContainers();
  HRESULT ReadEmergencyAddresses();
  HRESULT CreateCommandReceiver(const Channel& channel);
  // Queues a command for the worker; own marks the receivers of the service's own channels.
  void QueueArrival(const CQZMethodContext& ctx, IQZCommand* command, bool own);
  // Whether a named command from the network may take a place among the running ones (under the bound).
  bool AdmitFromNetwork(const CQZMethodContext& ctx, const std::u16string& name);
  // The named command has left the registry: its place, if it held one, is free again, and it hears none of
  // the service's own channels.
  void ForgetFromNetwork(const std::u16string& name);
  // The named (registered) command hears one of the service's own channels; it takes no place under the bound.
  void KeepAsOwnChannel(const std::u16string& name);
  // The named command ran and has left the registry; whether a name is one of those.
  void RememberFinished(const std::u16string& name);
  bool HasFinished(const std::u16string& name);
  HRESULT ClearCommandFromContainers(const Channel& channel);
  // Queues a name for the worker to stop; own marks the service's own requests, which may stop the receivers
  // of its channels.
  void QueueCompletion(const CQZMethodContext& ctx, const std::u16string& name, bool own);
  // Whether the named command hears one of the service's own channels and the request may not stop it (one
  // record when so).
  bool RefuseOwnChannelStop(const CQZMethodContext& ctx, const std::u16string& name);
  // A command receiver for the channel, with its name (not queued).
  void MakeReceiver(const CQZMethodContext& ctx, const Channel& channel, qz::ComPtr<IQZCommand>& receiver,
                    std::u16string* name);
  // The rows of the address query, all read before anything changes.
  std::vector<Channel> QueryDatabaseChannels(const CQZMethodContext& ctx);
  // Replaces PreviousAddresses with the rows; false when the key cannot be made anew.
  void WritePreviousAddresses(const CQZMethodContext& ctx, const std::vector<Channel>& rows);

  // ---- worker ----------------------------------------------------------------------------------------------------
  struct WorkerSettings {
    DWORD memstat_minutes = 15;
    std::u16string memstat_file;
    DWORD cleanup_days = 3;
    DWORD cleanup_hours = 12;
  };
  WorkerSettings ReadWorkerSettings(const CQZMethodContext& ctx);
  HRESULT MinimzeHeap();
  // Drops what the queues still hold (after the worker has ended).
  void DrainQueues();
  qz::ComPtr<IQZDiagnostics> Diagnostics() const;
  // The entry under the class moniker in the running object table: made in FinalConstruct (and at a Start
  // after a Stop), revoked by Stop, since the entry holds a reference to the object.
  void RegisterInRot(const CQZMethodContext& ctx);
  void RevokeFromRot(const CQZMethodContext& ctx);

  // Made in FinalConstruct, let go in FinalRelease; read by any thread in between.
  qz::ComPtr<IUnknown> diagnostics_;  // the aggregated named-object registry's own unknown
  HANDLE arrived_semaphore_ = nullptr;
  HANDLE finished_semaphore_ = nullptr;
  HANDLE new_configuration_event_ = nullptr;

  std::mutex rot_lock_;
  qz::ComPtr<IRunningObjectTable> rot_;  // guarded by rot_lock_
  DWORD rot_cookie_ = 0;                 // guarded by rot_lock_

  struct Arrival {
    qz::ComPtr<IQZCommand> command;
    bool own = false;  // a receiver of the service's own channels, outside the bound
  };
  std::mutex arrival_lock_;
  std::deque<Arrival> arrival_queue_;  // guarded by arrival_lock_
  struct Completion {
    std::u16string name;
    bool own = false;  // asked by the service itself
  };
  std::mutex completion_lock_;
  std::deque<Completion> completion_queue_;  // guarded by completion_lock_

  std::mutex parts_lock_;
  qz::ComPtr<IQZCompressor> compressor_;      // guarded by parts_lock_; present between Start and Stop
  qz::ComPtr<IQZClockUpdater> clock_updater_;  // guarded by parts_lock_; present between Start and Stop
  std::u16string data_source_;                 // guarded by parts_lock_; read at Start

  // One run of the channel selection at a time (Start's and the worker's).
  std::mutex channels_run_lock_;
  Channel emergency_;  // guarded by channels_run_lock_; empty address: none runs

  std::mutex address_sets_lock_;
  std::vector<Channel> previous_addresses_;  // guarded by address_sets_lock_
  std::vector<Channel> database_addresses_;  // guarded by address_sets_lock_

  // Written by the worker when it starts, read by CleanupFiles on the worker.
  DWORD cleanup_days_ = 3;

  // The named commands from the network that hold a place, and the bound on them; and the registered names of
  // the receivers that hear the service's own channels.
  std::mutex network_lock_;
  std::set<std::u16string> from_network_;        // guarded by network_lock_
  std::set<std::u16string> own_channels_;        // guarded by network_lock_
  DWORD max_receivers_ = kDefaultMaxReceivers;  // guarded by network_lock_; read at Start
  bool refusal_reported_ = false;               // guarded by network_lock_; re-armed when a place frees

  // The names of registered commands that ran and left the registry, oldest first, at most kFinishedNamesKept.
  std::mutex finished_lock_;
  std::deque<std::u16string> finished_order_;  // guarded by finished_lock_
  std::set<std::u16string> finished_names_;    // guarded by finished_lock_
};
