// The listener of a PostgreSQL site database: database code there signals named events with qz_set_event,
// qz_pulse_event and qz_reset_event, which notify "<verb>:<name>" on the channel qz_event (db/postgres). The
// service that opens the site database starts one listener (StartSiteListener); it holds its own connection
// (libpq, LISTEN qz_event) and applies each notification through QZCommon.QZDBNotification, so the same
// allow-list, results and logging apply as for a call from the database itself. A notification of another
// form is ignored. A lost connection is opened again after a pause, until the listener stops.
//
// One listener of the machine applies notifications at a time: a listener first takes the lock
// <state dir>/services/DBNotification.lock and keeps it until it stops (or its process ends), so a second
// listener, in the same or another service, waits and takes over within a pause when the first one goes. A
// request is never applied twice, and one made while no listener is connected is lost.
#pragma once

#include "base/hresult.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace qz::dbnotification {

// Where the service hosts find the site database's listener: the REG_SZ value ConnectionString, a libpq
// connection string ("host=/run/postgresql dbname=site user=qzsite"). Missing or empty: the site database is
// the embedded one, whose code calls the notifier in the process that runs it, and no listener runs. A
// password belongs in the account's password file (PGPASSFILE) rather than here; one written here is never
// logged and is wiped from memory when the listener ends.
inline constexpr char16_t kListenerKey[] = u"SOFTWARE\\Ventry Networks\\DBNotification\\Database";
inline constexpr char16_t kListenerValue[] = u"ConnectionString";

class EventListener {
 public:
  // What became of one notification (for tests): the verb and name as received, and the notifier's result.
  using Observer = std::function<void(const std::string& payload, long result)>;

  EventListener() = default;
  ~EventListener() { Stop(); }
  EventListener(const EventListener&) = delete;
  EventListener& operator=(const EventListener&) = delete;

  // Starts listening on the database that the libpq connection string names (the string is kept only by
  // the listener's thread and never logged). Returns false when it is already running, the string is not
  // one libpq can read, or the thread cannot start. The connection is made on the listener's thread, once it
  // holds the machine's lock: Listening() tells when LISTEN is in place. A connection that cannot be made is
  // logged once (with the server's reason), and again only after one has been made.
  bool Start(const std::string& conninfo, Observer observer = nullptr);
  // Ends the thread and its connection, also while it connects; notifications not yet received are lost.
  void Stop();
  bool Listening() const { return listening_.load(); }
  // How many connections the thread has begun since Start (for tests that wait for a retry).
  int Attempts() const { return attempts_.load(); }

 private:
  void Run(std::string conninfo);
  // Waits up to ms for Stop; true when Stop asked.
  bool Pause(int ms) const;

  std::thread thread_;
  int wake_fd_ = -1;                  // eventfd that ends the thread's wait; owned by Start/Stop
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::atomic<int> attempts_{0};
  Observer observer_;                 // set before the thread starts, then read by it alone
};

// Starts the listener as a service host does: S_OK when started, S_FALSE when no connection string is set,
// E_INVALIDARG for one libpq cannot read or that is not text (logged, without the text), E_FAIL when the
// thread cannot start (logged). The host keeps running either way.
HRESULT StartSiteListener(EventListener* listener);

// Applies one payload "<verb>:<name>" through the notifier; E_INVALIDARG for another form.
long ApplyEventNotification(const std::string& payload);

}  // namespace qz::dbnotification
