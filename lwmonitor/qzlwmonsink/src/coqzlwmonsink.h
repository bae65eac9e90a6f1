// CoQZLWMonSink (QZCommon.QZLWMonSink): the log sink that forwards log items to live monitors. Every item that
// passes the sink's filters and its pipe filter (qzlwmonfilter.h) becomes a QZLWMonitor.LogItem, persisted into
// a stream buffer, and is sent as one message to every connected monitor.
//
// Settings under the sink's key: TimeOut (seconds, used above 10; the period of the sweep that accepts
// waiting monitors and drops gone ones), MaxInstances (above 0), BufferSize (above 4096), PipeBase, the
// stored filter FilterMethod, Severity, Category and Code, and the Filters key.
//
// Threads: LogItem runs on the logger's thread. Two worker threads run from Create to Destroy: the socket
// thread (accepts monitors, serves control requests, notices monitors that left) and the sweep thread (the
// reset event and the periodic sweep, on the platform's time source). filter_lock_ guards the pipe filter,
// table_lock_ the monitor table and the accepting on the data socket.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzlogfilterconsumer.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/lwmonitor.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"
#include "kernel/handle.h"
#include "qzlwmonfilter.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CoQZLWMonSink
    : public qz::ComClass<CoQZLWMonSink, IQZServiceImpl<CoQZLWMonSink>, IQZLogItemSink,
                          IQZServiceManagerImpl<CoQZLWMonSink>,
                          qz::SupportsErrorInfo<IQZService, IQZLogItemSink, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public QZLogFilterConsumer<CoQZLWMonSink>,
      public qz::ClassMethods<CoQZLWMonSink, IQZLogItemSink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLWMonSink,
      .progid = u"QZCommon.QZLWMonSink",
      .version_independent_progid = u"QZCommon.QZLWMonSink",
      .description = u"QZLWMonSink Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogSinkCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // Control requests "N:TEXT", replies "S:TEXT": 1 apply TEXT to the in-memory filter and announce it, 2 describe
  // the in-memory filter, 3 store TEXT as the filter in the registry, 4 describe the stored filter, 5 reload the
  // stored filter and announce it. Announcements are log items with code 0x40047004, which always pass the
  // pipe filter. Setting the named event "ResetLWMon_<application>" reloads the stored filter silently.
  //
  // The code of a filter-change announcement, and of a failed conversion of an item.
  static constexpr DWORD kMsgFilterChanged = 0x40047004;
  static constexpr DWORD kMsgCreateLogItem = 0xC0047005;
  // The endpoints were taken over from a process that still served them (warning).
  static constexpr DWORD kMsgEndpointsTakenOver = 0x80047006;
  // Most parameters of an item that reach the monitors.
  static constexpr LONG kMaxParameters = 16;
  // The longest request read and reply sent on the control socket.
  static constexpr size_t kMaxControlBytes = 4095;
  // How long the socket thread waits for a control request once a monitor connected.
  static constexpr int kControlWaitMs = 3000;
  // The endpoints' listen backlogs.
  static constexpr int kDataBacklog = 64;
  static constexpr int kControlBacklog = 8;

  CoQZLWMonSink();
  ~CoQZLWMonSink() override;

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IQZLogItemSink ----------------------------------------------------------------------------------------
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

  // What Create derived from the key (for tests and the monitor that looks for the endpoints).
  const std::string& DataPath() const { return data_path_; }
  const std::string& ControlPath() const { return control_path_; }

 protected:
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;

 private:
  // One of the sink's two threads, running a body of the sink's.
  class Thread : public CQZWorkerThread {
   public:
    using Body = DWORD (CoQZLWMonSink::*)(HANDLE stop_event);
    Thread(CoQZLWMonSink* sink, Body body) : sink_(sink), body_(body) {}
    ~Thread() override { StopAndJoin(); }

   protected:
    DWORD RunThread() override { return (sink_->*body_)(GetStopEvent()); }

   private:
    CoQZLWMonSink* const sink_;
    const Body body_;
  };

  // The sweep thread's body: the reset event and the periodic sweep.
  DWORD WatchResetAndSweep(HANDLE stop_event);
  // The socket thread's body.
  DWORD ServeSockets(HANDLE stop_event);

  HRESULT CheckPipeFilter(IQZLogItem* item, const CQZMethodContext& ctx);
  HRESULT ReadPipeFilter();
  HRESULT SetFilter(std::u16string_view text, bool persist);
  HRESULT GetFilter(std::u16string* text, bool from_registry);
  HRESULT LogFilterChange();
  qz::ComPtr<IQZLWMonLogItem> CreateLWMonLogItem(IQZLogItem* item, const CQZMethodContext& ctx);

  // Endpoints: Unix-domain SOCK_SEQPACKET sockets (one message per item, one request and one reply per control
  // connection, mode 0660, the site's service group's) in the directory of the sink's account in
  // $QZ_STATE_DIR/lwmon (base/statefiles.h AccountDirectory: lwmon/<account>, 0750, where only that account
  // makes files), named after the logging application (the key component before "\Logger\Sinks", or the key's
  // last component):
  //   data     <PipeBase><application>   (PipeBase by default "QZLWMon_")
  //   control  QZLWMonCtl_<application>
  // Names are encoded as named events are (letters, digits, '-' and '_' kept, every other byte as %XX), so a
  // name never leaves the directory. Every accepted peer, data or control, passes the account check of the
  // calls between processes; a refused one is closed, and refusals are logged at most once a minute.
  void CreateEndpoints(const CQZMethodContext& ctx);
  void CloseEndpoints();
  // A sink that starts while another process of the same application still serves the endpoints (the last
  // logger, writing out its queue) takes them over: each socket is put in place whole under the endpoint's name,
  // monitors that connect from then on reach the new sink, and those connected to the other process stay with it
  // until it ends; a sink removes an endpoint's file only while it is still its own. The takeover is logged
  // (0x80047006, PIPENAME, PID). When the sink that took them over ends first, the one still running puts its
  // endpoints back at once (it watches the directory), and after a sweep when that sink was killed and left a
  // socket nobody serves. A monitor looks for an application's endpoints in the site's accounts' directories
  // (base/statefiles.h LookUpDirectories), never at a name another member of the group could make.
  //
  // On the socket thread: whether the watch tells that an endpoint's name was removed or renamed away (read
  // to its end), and the endpoints put back in place where nobody serves them any more.
  bool EndpointRemoved();
  void ReclaimEndpoints();
  // Monitors: at most MaxInstances are connected; more wait in the listen backlog until a slot frees. A write
  // never waits: each monitor gets a non-blocking send of the whole message, and a monitor whose buffer
  // (BufferSize) is full misses that message alone. A message larger than the buffer grows it to fit; one the
  // system cannot take in one piece (larger than any buffer it grants, or than the largest message it can
  // allocate) fails the item, and the monitor stays. A monitor that has gone is dropped by the next write or by
  // the socket thread at once.
  // False when a connected monitor's socket could not take the message in one piece (see above).
  bool WriteToMonitors(const void* data, size_t size);
  // Accepts waiting monitors into free slots and drops monitors that left. Takes table_lock_.
  void Sweep();
  // Under table_lock_: whether a slot is free.
  bool HasFreeSlotLocked() const;
  void AcceptMonitorsLocked();
  void DropGoneMonitorsLocked();
  void DropMonitorLocked(size_t slot);
  void ServeControl(int fd);
  std::string Answer(const std::string& request);
  // The peer check of an accepted connection; false (and the connection closed) when refused.
  bool AdmitPeer(int fd, const char* where, const std::string& endpoint);
  void Wake();

  // Settings, written by OnServiceCreate before the threads start, read-only afterwards.
  DWORD timeout_ms_ = 30000;
  DWORD max_instances_ = 2;
  DWORD buffer_size_ = 16384;
  std::u16string application_ = u"Unknown";
  std::u16string machine_name_ = u"localhost";  // written by FinalConstruct
  std::string data_name_;
  std::string control_name_;
  // Written by OnServiceCreate (CreateEndpoints), read-only afterwards.
  std::string data_path_;
  std::string control_path_;

  std::mutex filter_lock_;
  qz::lwmon::PipeFilter filter_;  // guarded by filter_lock_

  std::mutex table_lock_;
  std::vector<int> monitors_;  // guarded by table_lock_: one socket per slot, -1 for a free slot

  // Endpoints: made by OnServiceCreate, closed by OnServiceDestroy after both threads ended. The socket thread
  // replaces them when it takes the names back (data_fd_ and data_inode_ under table_lock_).
  int data_fd_ = -1;
  int control_fd_ = -1;
  int wake_fd_ = -1;   // an eventfd that wakes the socket thread
  int watch_fd_ = -1;  // an inotify descriptor watching the endpoints' directory
  ino_t data_inode_ = 0;
  ino_t control_inode_ = 0;
  std::atomic<bool> check_endpoints_{false};    // set by the sweep: the socket thread looks at the names
  HANDLE reset_event_ = nullptr;
  std::atomic<bool> stopping_{false};           // tells the socket thread to end
  std::atomic<uint64_t> next_refusal_log_{0};  // monotonic ns before which refusals are not logged again

  Thread sweep_thread_{this, &CoQZLWMonSink::WatchResetAndSweep};
  Thread socket_thread_{this, &CoQZLWMonSink::ServeSockets};
};
