// The listener of a PostgreSQL site database: database code there signals named events with qz_set_event,
// qz_pulse_event and qz_reset_event, which notify "<verb>:<name>" on the channel qz_event (db/postgres). The
// service that opens the site database starts one listener; it holds its own connection (libpq, LISTEN
// qz_event) and applies each notification through QZCommon.QZDBNotification, so the same allow-list, results
// and logging apply as for a call from the database itself. A notification of another form is ignored. A
// lost connection is opened again after a pause, until the listener stops.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace qz::dbnotification {

class EventListener {
 public:
  // What became of one notification (for tests): the verb and name as received, and the notifier's result.
  using Observer = std::function<void(const std::string& payload, long result)>;

  EventListener() = default;
  ~EventListener() { Stop(); }
  EventListener(const EventListener&) = delete;
  EventListener& operator=(const EventListener&) = delete;

  // Starts listening on the database that the libpq connection string names (the string is kept only by
  // the listener's thread and never logged). Returns false when it is already running or the thread cannot
  // start. The first connection is made on the listener's thread: Listening() tells when LISTEN is in place.
  bool Start(const std::string& conninfo, Observer observer = nullptr);
  // Ends the thread and its connection; notifications not yet received are lost.
  void Stop();
  bool Listening() const { return listening_.load(); }

 private:
  void Run(std::string conninfo);

  std::thread thread_;
  int wake_fd_ = -1;                  // eventfd that ends the thread's wait; owned by Start/Stop
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  Observer observer_;                 // set before the thread starts, then read by it alone
};

// Applies one payload "<verb>:<name>" through the notifier; E_INVALIDARG for another form.
long ApplyEventNotification(const std::string& payload);

}  // namespace qz::dbnotification
