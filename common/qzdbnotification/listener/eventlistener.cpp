// The PostgreSQL site database's event listener; see qzdbnotification/eventlistener.h.
#include "qzdbnotification/eventlistener.h"

#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodcontext.h"
#include "idl/qzdbnotification.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <libpq-fe.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

namespace qz::dbnotification {
namespace {

// Carries notifications from a PostgreSQL connection to the notifier on a thread of its own.
// StartSiteListener reads the connection string and hands it to Start, whose thread executes Run:
// take the machine lock, connect, then pass each payload to ApplyEventNotification. Stop sets
// stop_ and then writes to wake_fd_. Nothing reads that descriptor, so it stays readable and ends
// every later poll at once, wherever the thread is waiting. The pause below spaces out both lock
// attempts and connection attempts.
constexpr int kReconnectPauseMs = 5000;

// Run makes one of these per round. libpq requires PQfinish even for a connection that failed, so
// the destructor checks only for null.
struct Connection {
  PGconn* conn = nullptr;
  ~Connection() {
    if (conn) PQfinish(conn);
  }
};

// explicit_bzero is used because the compiler may drop an ordinary memset on memory that is about
// to be discarded. The size is in bytes: ten char16_t characters clear 20.
template <typename Text>
void Wipe(Text& text) {
  explicit_bzero(text.data(), text.size() * sizeof(text[0]));
  text.clear();
}

// The machine's one applying listener: an exclusive lock on a file of the state directory, which goes with
// the descriptor (and so with the process, however it ends).
class MachineLock {
 public:
  ~MachineLock() {
    if (fd_ >= 0) close(fd_);
  }
  // Run calls this every round, so a lock already held counts as success. LOCK_NB matters because
  // a blocking flock could not be ended through wake_fd_. flock belongs to the open file, not the
  // process, so two listeners within one process exclude each other too.
  bool Take() {
    if (fd_ >= 0) return true;
    const std::string directory = StateDirectory() + "/services";
    MakeDirectories(directory, 0770);
    const int fd = OpenSharedFile(directory + "/DBNotification.lock", true, 0660);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Without this close, every retry while another listener holds the lock would leak a
      // descriptor.
      close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

 private:
  int fd_ = -1;
};

CQZMethodContext ListenerContext() {
  return CQZMethodContext(CLSID_QZDBNotification, IID_IQZDBNotification, u"EventListener");
}

// Whether libpq can read the string. Its own message may quote the string, so it is not kept.
bool ReadableConnectionString(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (message) {
    explicit_bzero(message, strlen(message));
    PQfreemem(message);
  }
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

// Connects without blocking Stop: false when the connection failed (conn then holds the reason) or Stop
// asked.
bool Connect(Connection& c, const std::string& conninfo, int wake_fd, const std::atomic<bool>& stop) {
  c.conn = PQconnectStart(conninfo.c_str());
  if (!c.conn || PQstatus(c.conn) == CONNECTION_BAD) return false;
  // libpq asks callers to behave at first as if PQconnectPoll had returned PGRES_POLLING_WRITING,
  // so the first wait is for a writable socket.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED || stop) return false;
    // The socket is asked for anew each round, since libpq may replace it while connecting, for
    // instance when it tries the next address.
    pollfd fds[2] = {{PQsocket(c.conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                     {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return false;
    state = PQconnectPoll(c.conn);
  }
  PGresult* r = PQexec(c.conn, "LISTEN qz_event");
  const bool listening = r && PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return listening;
}

// The server's reason for a failed connection, one line.
std::u16string Reason(const Connection& c) {
  std::string text = c.conn ? PQerrorMessage(c.conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing newlines are gone by now; those left inside a message of several lines become spaces,
  // so "a\nb\n" is logged as "a b".
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  return ToUtf16(text);
}

}  // namespace

// Splits at the first colon, so "set:cfg_reload" calls SetEventViaDB with "cfg_reload", and
// "set:a:b" names the event "a:b". Verbs are compared exactly: "Set:cfg_reload" gives
// E_INVALIDARG, and nothing is logged. The name is not checked here; the notifier does that.
long ApplyEventNotification(const std::string& payload) {
  const size_t colon = payload.find(':');
  if (colon == std::string::npos) return E_INVALIDARG;
  const std::string verb = payload.substr(0, colon);
  HRESULT (IQZDBNotification::*method)(BSTR) = nullptr;
  if (verb == "set") method = &IQZDBNotification::SetEventViaDB;
  if (verb == "pulse") method = &IQZDBNotification::PulseEventViaDB;
  if (verb == "reset") method = &IQZDBNotification::ResetEvent;
  if (!method) return E_INVALIDARG;
  const CQZMethodContext ctx = ListenerContext();
  ComPtr<IQZDBNotification> notifier;
  HRESULT hr = CreateInstance(CLSID_QZDBNotification, &notifier, CLSCTX_INPROC_SERVER);
  LogIfFailed(hr, ctx, u"Create Notifier");
  if (FAILED(hr)) return hr;
  Bstr name(ToUtf16(payload.substr(colon + 1)));
  hr = (notifier.Get()->*method)(name);
  LogIfFailed(hr, notifier, ctx, u"Apply Event Notification");
  return hr;
}

HRESULT StartSiteListener(EventListener* listener) {
  const CQZMethodContext ctx = ListenerContext();
  ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kListenerKey) != ERROR_SUCCESS) return S_FALSE;
  std::u16string text;
  const LONG read = RegReadString(key.Get(), kListenerValue, &text);
  // Only a missing value means "not configured". Other read errors go on with an empty conninfo
  // and end as E_INVALIDARG below.
  if (read == ERROR_FILE_NOT_FOUND) return S_FALSE;
  std::string conninfo = read == ERROR_SUCCESS ? ToUtf8(text) : std::string();
  // Wiped before the next return, so that no later path leaves the UTF-16 copy behind.
  Wipe(text);
  if (read == ERROR_SUCCESS && conninfo.empty()) return S_FALSE;
  const bool readable = read == ERROR_SUCCESS && ReadableConnectionString(conninfo);
  HRESULT hr = S_OK;
  if (!readable) {
    hr = E_INVALIDARG;
    ErrorItem(ctx, kMsgInvalidConfiguration, hr, u"Reading the connection string of the event listener")
        .Param(u"Key", std::u16string(u"HKEY_LOCAL_MACHINE\\") + kListenerKey)
        .Param(u"Value", std::u16string(kListenerValue))
        .Log();
  } else if (!listener->Start(conninfo)) {
    // Start also refuses a listener that is already running, so a second call with the same
    // listener ends here.
    hr = E_FAIL;
    ErrorItem(ctx, kMsgStartThread, hr, u"Starting the event listener").Log();
  }
  // The thread works on its own copy, so this one can go whether or not Start succeeded.
  Wipe(conninfo);
  return hr;
}

// A joinable thread_ marks the listener as running until Stop has joined it; after that it can be
// started again. The eventfd, stop_ and observer_ must be set before the thread is created,
// because Run uses them at once.
bool EventListener::Start(const std::string& conninfo, Observer observer) {
  if (thread_.joinable() || !ReadableConnectionString(conninfo)) return false;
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

// Does nothing when not running, so the destructor may follow an explicit call. stop_ is set
// before the write so that the woken thread sees it, and the descriptor is closed only after the
// join, since the thread may still poll it. It must not be called from the observer, which runs on
// the thread being joined.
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

bool EventListener::Pause(int ms) const {
  pollfd wake = {wake_fd_, POLLIN, 0};
  poll(&wake, 1, ms);
  // The flag decides, not poll's result: an interrupted poll merely shortens the pause.
  return stop_;
}

void EventListener::Run(std::string conninfo) {
  // Declared outside the loop so that it outlives each Connection: the connection is closed before
  // another listener can take the lock.
  MachineLock lock;
  bool failure_logged = false;  // a failed connection is logged once until one is made
  while (!stop_) {
    if (!lock.Take()) {  // another listener of the machine applies the notifications
      if (Pause(kReconnectPauseMs)) break;
      continue;
    }
    Connection c;
    ++attempts_;
    bool ready = Connect(c, conninfo, wake_fd_, stop_);
    // Stop also makes Connect return false; leaving here keeps that from being logged as a failed
    // connection.
    if (stop_) break;
    if (!ready && !failure_logged) {
      const CQZMethodContext ctx = ListenerContext();
      ErrorItem(ctx, kMsgNoConnection, E_FAIL, u"Connecting the event listener")
          .Param(u"Reason", Reason(c))
          .Log();
      failure_logged = true;
    }
    if (ready) failure_logged = false;
    listening_ = ready;
    while (ready && !stop_) {
      pollfd fds[2] = {{PQsocket(c.conn), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      if (!PQconsumeInput(c.conn)) break;  // the connection is gone: open it again
      // One read can bring several notifications. All are drained before the next poll, which
      // watches only the socket and would not report those libpq has already queued.
      while (PGnotify* n = PQnotifies(c.conn)) {
        const std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        const long result = ApplyEventNotification(payload);
        if (observer_) observer_(payload, result);
      }
    }
    listening_ = false;
    // Reached after a failed attempt and after a lost connection alike. The old Connection is
    // closed when this round ends, after the pause.
    if (stop_ || Pause(kReconnectPauseMs)) break;
  }
  // The connection string may hold a password.
  Wipe(conninfo);
}

}  // namespace qz::dbnotification
