// The syslog copy of each event-log record: its priority, its one-line text, and the connection to the system
// log that carries it.
#pragma once

#include "base/types.h"
#include "eventlog/reader.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace qz::eventlog {

// The syslog priority of an event type: error LOG_ERR, warning and audit failure LOG_WARNING, audit
// success LOG_NOTICE, information and success LOG_INFO.
int SyslogPriority(WORD type);

// The line written for a record: "<source> <type> event 0x<id, 8 hex digits> category <n>", then
// ": " and the insertion strings joined by " | ", then " data <hex bytes>" when it has data (at most 64
// bytes, then "..."). Control characters (line breaks included) become spaces, so one record is one line.
std::string SyslogLine(const EventRecord& record);

// A connection to the system log's socket, kept while the log takes what is sent (a log daemon that restarts is
// connected to again at once). While nothing listens there (no socket, or nobody behind it) records are left
// out, and the socket is looked at again at most once a second (the process's monotonic clock): a process
// pays for a failed connection once a second, never once a record. The event log itself holds every record.
class SyslogLink {
 public:
  explicit SyslogLink(std::string socket_path = "/dev/log");
  ~SyslogLink();
  SyslogLink(const SyslogLink&) = delete;
  SyslogLink& operator=(const SyslogLink&) = delete;

  // Sends the record's line (facility daemon, the program's name and process id in the line), or leaves it
  // out while the log cannot be reached.
  void Send(const EventRecord& record);

 private:
  // Connects to the socket (datagram, else stream); false when nothing listens there.
  bool ConnectLocked();
  // Sends one message on the connection; false when the connection is gone.
  bool SendLocked(const std::string& message);
  void DisconnectLocked();

  const std::string path_;
  std::mutex mutex_;
  int fd_ = -1;             // guarded by mutex_: the connection, -1: none
  bool stream_ = false;     // guarded by mutex_: fd_ is a stream socket (each message ends with a NUL)
  bool looked_ = false;     // guarded by mutex_: a connection was tried and failed at looked_at_
  uint64_t looked_at_ = 0;  // guarded by mutex_: monotonic ns
};

// Sends the record to the system log through the process's link to /dev/log.
void MirrorToSyslog(const EventRecord& record);

}  // namespace qz::eventlog
