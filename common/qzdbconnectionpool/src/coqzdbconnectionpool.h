// CoQZDBConnectionPool (QZCommon.QZDBConnectionPool): the process's one pool of open ADO connections (a
// singleton class). Components borrow a connection for one unit of work with RequestConnection (data source
// or connection string, user name, password), receive the connection's IUnknown and an identifier, and give
// it back with ReleaseConnection; the connection stays open in the pool for the next request with the same
// three texts (compared exactly).
//
// Before lending a pooled connection again the pool proves with one cheap query that it still reaches its
// database (qzavailabilityprobe.h); a connection that fails is closed and dropped with a warning item
// (0x80001078) and the next candidate is tried. With no candidate a new connection is opened: up to 10 tries
// (RequestConnectionEx: the caller's count) kPauseBetweenAttemptsMs apart, then "No Connection" (0xC0001060).
// Identifiers count from 1 after each Create or Destroy; the pool sets no limit on the number of connections.
//
// Settings: "Connection Timeout" (s, default 60), "Command Timeout" (s, default 600) and "Dormancy Period"
// (min, default 60), REG_DWORD values of the sub-key "Connection Pool" below the key given to Create (or
// kDefaultRegistryKey), read when the pool starts; a missing key or value, or a value out of range, keeps
// what the pool had. The first Create of a process configures the pool; later ones answer S_FALSE until
// Destroy. A request to a pool that was never created creates it from the default key.
//
// Idle connections: the worker thread checks the table once per dormancy period on a fixed schedule of the
// monotonic clock (monitor probes answered meanwhile do not move it) and closes every free connection whose
// last hand-out lies more than one dormancy period (64-bit FILETIME ticks) before the wall-clock time of the
// check, with an information item (0x4000105E). A free connection is therefore closed at most two dormancy
// periods after it was last lent.
//
// Lock order: table_lock_ is the pool's only lock; it is held while a pooled connection is tested and while
// the idle check runs, never while a new connection is being opened.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "cqzpooledconnection.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class CoQZDBConnectionPool
    : public qz::ComClass<CoQZDBConnectionPool, IQZDBConnectionPool2, IQZMonitorImpl<CoQZDBConnectionPool>,
                          qz::SupportsErrorInfo<IQZDBConnectionPool, IQZDBConnectionPool2, IQZMonitor>,
                          qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZDBConnectionPool, IQZDBConnectionPool2> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDBConnectionPool,
      .progid = u"QZCommon.QZDBConnectionPool",
      .description = u"QZDBConnectionPool Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .factory = qz::FactoryKind::kSingletonKeepsFailure,
      .aggregatable = false,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  static constexpr const char16_t* kDefaultRegistryKey = u"SOFTWARE\\Ventry Networks\\Connection Pool";
  static constexpr DWORD kDefaultConnectionTimeout = 60;  // seconds
  static constexpr DWORD kDefaultCommandTimeout = 600;    // seconds
  static constexpr DWORD kDefaultDormancyPeriod = 60;     // minutes
  static constexpr LONG kDefaultAttempts = 10;
  static constexpr DWORD kPauseBetweenAttemptsMs = 3000;

  void FinalRelease();

  // ---- IQZDBConnectionPool ---------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR lpcwstrRegKey) override;
  HRESULT Destroy() override;
  HRESULT RequestConnection(LPCWSTR inSZDSN, LPCWSTR inSZUserName, LPCWSTR inSZPassWord,
                            IUnknown** ppUnkADOConnection, LONG* plConnectionID) override;
  HRESULT ReleaseConnection(LONG lConnectionID) override;
  // ---- IQZDBConnectionPool2 --------------------------------------------------------------------------------
  HRESULT RequestConnectionEx(LPCWSTR inSZDSN, LONG lAttempts, IUnknown** ppUnkADOConnection,
                              LONG* plConnectionID) override;

 protected:
  // ---- CQZWorkerThread -------------------------------------------------------------------------------------
  DWORD RunThread() override;

 private:
  using Table = std::map<LONG, std::unique_ptr<CQZPooledConnection>>;  // by ascending identifier

  // The body of both request methods: creates the pool when needed, lends a tested pooled connection or
  // opens a new one. The outputs are set only on success.
  void Lend(const CQZMethodContext& ctx, LPCWSTR dsn, LPCWSTR user, LPCWSTR password, LONG attempts,
            IUnknown** ppUnk, LONG* pId);
  // S_OK with a pooled connection lent out, S_FALSE when no free matching connection passed its test.
  HRESULT CheckAvailability(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, IUnknown** ppUnk, LONG* pId);
  // Opens a new connection with up to `attempts` tries and lends it.
  HRESULT CreateConnection(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, LONG attempts, IUnknown** ppUnk,
                           LONG* pId);
  // Fills the entry's database and provider from its data source's ODBC definition, when it has one.
  HRESULT FindDatabase(CQZPooledConnection* pConnection);
  HRESULT LoadRegistryValues(LPCWSTR pwszRegistryKey);
  // Stops the worker and closes every connection, lent or not; identifiers restart at 1.
  HRESULT Reset();
  // One pass of the idle check.
  HRESULT CheckConnectionActivity();
  // The next identifier to give out (with table_lock_ held).
  LONG NextConnectionId();

  std::recursive_mutex table_lock_;
  Table table_;                                         // guarded by table_lock_
  LONG last_connection_id_ = 0;                         // guarded by table_lock_
  DWORD connection_timeout_ = kDefaultConnectionTimeout;  // guarded by table_lock_
  DWORD command_timeout_ = kDefaultCommandTimeout;        // guarded by table_lock_
  DWORD dormancy_period_ = kDefaultDormancyPeriod;        // guarded by table_lock_
};
