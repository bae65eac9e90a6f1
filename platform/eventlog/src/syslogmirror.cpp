// The syslog copy of each event-log record.
#include "syslogmirror.h"

#include "base/clock.h"
#include "base/utf.h"
#include "eventlog/eventlog.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qz::eventlog {
namespace {

constexpr size_t kDataBytesShown = 64;
// How long the link waits before it looks again for a system log that could not be reached.
constexpr uint64_t kLookAgainNs = 1'000'000'000;

// Replaces control characters with spaces, so a record never spans lines of the system log.
std::string OneLine(const std::u16string& text) {
  std::string s = ToUtf8(text);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

}  // namespace

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_WARNING;
    case EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    default:
      return LOG_INFO;
  }
}

std::string SyslogLine(const EventRecord& record) {
  const char* type = EventTypeName(record.type);
  char head[96];
  std::snprintf(head, sizeof head, " %s event 0x%08X category %u", type ? type : "unknown",
                static_cast<unsigned>(record.event_id), static_cast<unsigned>(record.category));
  std::string line = OneLine(record.source) + head;
  for (size_t i = 0; i < record.strings.size(); ++i) {
    line += i == 0 ? ": " : " | ";
    line += OneLine(record.strings[i]);
  }
  if (!record.data.empty()) {
    line += " data";
    for (size_t i = 0; i < record.data.size() && i < kDataBytesShown; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", record.data[i]);
      line += hex;
    }
    if (record.data.size() > kDataBytesShown) line += " ...";
  }
  return line;
}

SyslogLink::SyslogLink(std::string socket_path) : path_(std::move(socket_path)) {}

SyslogLink::~SyslogLink() {
  std::lock_guard lock(mutex_);
  DisconnectLocked();
}

void SyslogLink::DisconnectLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SyslogLink::ConnectLocked() {
  // Nothing to connect to (no log daemon on this machine): no socket is made for it.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      stream_ = type == SOCK_STREAM;
      return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EPROTOTYPE) return false;  // a daemon that reads a stream answers a datagram socket so
  }
  return false;
}

bool SyslogLink::SendLocked(const std::string& message) {
  const size_t size = message.size() + (stream_ ? 1 : 0);  // a stream's messages end with their NUL
  for (;;) {
    if (::send(fd_, message.c_str(), size, MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    // The message alone was refused (too large, no buffer for it now): the connection stands.
    return errno == EMSGSIZE || errno == ENOBUFS || errno == ENOMEM;
  }
}

void SyslogLink::Send(const EventRecord& record) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) {
    const uint64_t now = qz::MonotonicNanos();
    if (looked_ && now - looked_at_ < kLookAgainNs) return;
    if (!ConnectLocked()) {
      looked_ = true;
      looked_at_ = now;
      return;
    }
    looked_ = false;
  }
  // "<priority>Mmm dd hh:mm:ss program[pid]: line", the time local as the system log writes it.
  const auto seconds = static_cast<time_t>((qz::WallTicks() - kUnixEpochTicks) / 10'000'000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char head[64];
  const size_t stamped = std::strftime(head, sizeof head, "%h %e %T ", &local);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "<%d>", LOG_DAEMON | SyslogPriority(record.type));
  std::string message = prefix;
  message.append(head, stamped);
  message += program_invocation_short_name;
  message += '[' + std::to_string(::getpid()) + "]: ";
  message += SyslogLine(record);
  if (SendLocked(message)) return;
  // The daemon went away, or restarted and listens on a new socket: one more try at once, then not before a
  // second has passed.
  DisconnectLocked();
  if (ConnectLocked() && SendLocked(message)) return;
  DisconnectLocked();
  looked_ = true;
  looked_at_ = qz::MonotonicNanos();
}

void MirrorToSyslog(const EventRecord& record) {
  static auto* link = new SyslogLink;  // kept for the life of the process
  link->Send(record);
}

}  // namespace qz::eventlog
