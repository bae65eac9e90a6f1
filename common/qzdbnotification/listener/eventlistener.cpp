// The PostgreSQL site database's event listener; see dbnotification/eventlistener.h.
#include "dbnotification/eventlistener.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodcontext.h"
#include "idl/qzdbnotification.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qz::dbnotification {
namespace {

constexpr int kReconnectPauseMs = 5000;

struct Connection {
  PGconn* conn = nullptr;
  ~Connection() {
    if (conn) PQfinish(conn);
  }
};

}  // namespace

long ApplyEventNotification(const std::string& payload) {
  const size_t colon = payload.find(':');
  if (colon == std::string::npos) return E_INVALIDARG;
  const std::string verb = payload.substr(0, colon);
  HRESULT (IQZDBNotification::*method)(BSTR) = nullptr;
  if (verb == "set") method = &IQZDBNotification::SetEventViaDB;
  if (verb == "pulse") method = &IQZDBNotification::PulseEventViaDB;
  if (verb == "reset") method = &IQZDBNotification::ResetEvent;
  if (!method) return E_INVALIDARG;
  CQZMethodContext ctx(CLSID_QZDBNotification, IID_IQZDBNotification, u"EventListener");
  ComPtr<IQZDBNotification> notifier;
  HRESULT hr = CreateInstance(CLSID_QZDBNotification, &notifier, CLSCTX_INPROC_SERVER);
  LogIfFailed(hr, ctx, u"Create Notifier");
  if (FAILED(hr)) return hr;
  Bstr name(ToUtf16(payload.substr(colon + 1)));
  hr = (notifier.Get()->*method)(name);
  LogIfFailed(hr, notifier, ctx, u"Apply Event Notification");
  return hr;
}

bool EventListener::Start(const std::string& conninfo, Observer observer) {
  if (thread_.joinable()) return false;
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) return false;
  stop_ = false;
  observer_ = std::move(observer);
  try {
    thread_ = std::thread(&EventListener::Run, this, conninfo);
  } catch (...) {
    close(wake_fd_);
    wake_fd_ = -1;
    return false;
  }
  return true;
}

void EventListener::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
  wake_fd_ = -1;
  listening_ = false;
}

void EventListener::Run(std::string conninfo) {
  while (!stop_) {
    Connection c;
    c.conn = PQconnectdb(conninfo.c_str());
    bool ready = c.conn && PQstatus(c.conn) == CONNECTION_OK;
    if (ready) {
      PGresult* r = PQexec(c.conn, "LISTEN qz_event");
      ready = r && PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    listening_ = ready;
    while (ready && !stop_) {
      pollfd fds[2] = {{PQsocket(c.conn), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      if (!PQconsumeInput(c.conn)) break;  // the connection is gone: open it again
      while (PGnotify* n = PQnotifies(c.conn)) {
        const std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        const long result = ApplyEventNotification(payload);
        if (observer_) observer_(payload, result);
      }
    }
    listening_ = false;
    if (stop_) break;
    pollfd wake = {wake_fd_, POLLIN, 0};
    poll(&wake, 1, kReconnectPauseMs);
  }
  // The connection string may hold a password.
  std::fill(conninfo.begin(), conninfo.end(), '\0');
}

}  // namespace qz::dbnotification
