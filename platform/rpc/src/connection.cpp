// A connection between two processes (see connection.h).
#include "connection.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "clienttable.h"
#include "errorwire.h"
#include "localclasses.h"
#include "objref.h"
#include "proxymanager.h"
#include "rpc/proxy.h"
#include "rpc/rpc.h"
#include "runtime.h"
#include "serverlock.h"
#include "settings.h"
#include "socketaddress.h"
#include "watcher.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qz::rpc {
namespace {

// The deadline the calls of this thread share (SharedCallDeadline), or none.
thread_local uint64_t tSharedDeadline = qz::kNoDeadline;
// Whether this thread's last call was given up unsent (LastCallWasNotSent).
thread_local bool tLastCallNotSent = false;

constexpr HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
constexpr HRESULT kCallFailed = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
constexpr HRESULT kCallFailedDne = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
// The connection whose call this thread runs after reading it (its reply disarms the watcher).
thread_local const Connection* t_running_for = nullptr;
// How long a client waits for a server's greeting after connecting.
constexpr int kGreetingTimeoutMs = 10000;

bool ReadAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    ssize_t got = read(fd, b, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    b += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Moves the pieces on past the `sent` bytes a write took.
void Advance(iovec** iov, int* count, size_t sent) {
  while (*count > 0 && sent >= (*iov)->iov_len) {
    sent -= (*iov)->iov_len;
    ++*iov;
    --*count;
  }
  if (*count > 0) {
    (*iov)->iov_base = static_cast<uint8_t*>((*iov)->iov_base) + sent;
    (*iov)->iov_len -= sent;
  }
}

bool WriteAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    Advance(&iov, &count, static_cast<size_t>(sent));
  }
  return true;
}

// Waits until the socket has room to write or deadline (qz::MonotonicNanos) passes; false once it passed. An error
// on the socket counts as room: the next write reports it.
bool WaitForRoomBy(int fd, uint64_t deadline) {
  for (;;) {
    const uint64_t now = qz::MonotonicNanos();
    if (now >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    // In steps, so that the time source's clock is read again.
    const int step_ms = static_cast<int>(std::min<uint64_t>((deadline - now + 999999) / 1000000, 100));
    const int ready = poll(&p, 1, step_ms);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Writes the pieces whole without blocking past deadline: the socket is written without waiting, and polled for
// room until the deadline.
Written WriteAllBy(int fd, iovec* iov, int count, uint64_t deadline) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitForRoomBy(fd, deadline)) return Written::kNoRoom;
      continue;
    }
    if (sent <= 0) return Written::kFailed;
    Advance(&iov, &count, static_cast<size_t>(sent));
  }
  return Written::kWhole;
}

// Reads one frame from a socket that may not have sent anything yet, waiting at most timeout_ms.
bool ReadFirstFrame(int fd, int timeout_ms, FrameKind* kind, std::vector<uint8_t>* body) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  uint8_t head[kFrameHeaderSize];
  if (!ReadAll(fd, head, sizeof(head))) return false;
  uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  if (size < 1 || size > 1024) return false;
  *kind = static_cast<FrameKind>(head[4]);
  body->resize(size - 1);
  return ReadAll(fd, body->data(), body->size());
}

void PutHomeIds(WireWriter& w, const std::vector<uint64_t>& ids) {
  w.PutU16(static_cast<uint16_t>(ids.size()));
  for (uint64_t id : ids) w.PutU64(id);
}

bool WriteSmallFrame(int fd, FrameKind kind, const WireWriter& body) {
  WireWriter head;
  head.PutU32(static_cast<uint32_t>(body.Size() + 1));
  head.PutU8(static_cast<uint8_t>(kind));
  iovec iov[2] = {{const_cast<uint8_t*>(head.Data().data()), head.Size()},
                  {const_cast<uint8_t*>(body.Data().data()), body.Size()}};
  return WriteAll(fd, iov, 2);
}

// A process that exits stops answering its peers before it tears down what their calls need: the static
// objects that register interfaces and classes are destroyed after this handler runs (it is registered at the
// first connection, once they exist), and a call answered meanwhile would meet tables half gone (an object
// the process still exports would answer E_NOINTERFACE for an interface its class has). Every connection is
// closed as it stands, as if the process had died: a peer's call fails with an RPC code, and a peer that was
// activating starts a new server. What the peers held here goes with the process, unreleased. A child of
// fork that exits leaves them alone: the sockets it inherited are still its parent's.
pid_t g_closing_process = 0;

void CloseConnectionsAtExit() {
  if (getpid() != g_closing_process) return;
  for (const std::shared_ptr<Connection>& conn : Watcher::Get().CloseAll()) conn->Close();
}

bool CloseConnectionsAtExitOnce() {
  g_closing_process = getpid();
  return std::atexit(&CloseConnectionsAtExit) == 0;
}

}  // namespace

uint64_t OperatorCallDeadline() {
  return qz::MonotonicNanos() + uint64_t{Settings::Get().operator_call_timeout_ms} * 1000000;
}

SharedCallDeadline::SharedCallDeadline(uint64_t deadline) : outer_(tSharedDeadline) {
  tSharedDeadline = std::min(deadline, outer_);
}

SharedCallDeadline::~SharedCallDeadline() { tSharedDeadline = outer_; }

bool LastCallWasNotSent() { return tLastCallNotSent; }

Pins& Pins::operator=(Pins&& o) noexcept {
  if (this != &o) {
    Release();
    ids_ = std::move(o.ids_);
  }
  return *this;
}

void Pins::Release() {
  if (ids_.empty()) return;
  ExportTable::Dropped dropped;
  for (uint64_t id : ids_) Runtime::Get().exports.Unpin(id, &dropped);
  ids_.clear();
  ReleaseLater(std::move(dropped));
}

Pins Pins::Read(WireReader& r) {
  uint16_t count = r.GetU16();
  std::vector<uint64_t> pinned;
  for (uint16_t i = 0; i < count && !r.Failed(); ++i) {
    uint64_t id = r.GetU64();
    if (!r.Failed() && Runtime::Get().exports.Pin(id)) pinned.push_back(id);
  }
  return Pins(std::move(pinned));
}

Connection::Connection(int fd, std::string endpoint, PeerCredentials peer)
    : fd_(fd), endpoint_(std::move(endpoint)), peer_(peer) {}

Connection::~Connection() {
  if (watch_key_) Watcher::Get().Remove(fd_, watch_key_);
  close(fd_);
}

HRESULT Connection::Open(const std::string& path, std::shared_ptr<Connection>* out) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  SocketAddress addr;
  HRESULT hr = addr.Open(path.substr(0, slash), path.substr(slash + 1));
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
    return kServerUnavailable;  // no endpoint directory: nothing listens
  if (FAILED(hr)) return hr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return qz::HResultFromErrno(errno);
  int rc;
  do {
    rc = connect(fd, addr.Get(), addr.Size());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    return err == EACCES || err == EPERM ? E_ACCESSDENIED : kServerUnavailable;
  }
  // The process that listens here must be one that may serve, whoever made the socket's file or its link:
  // this is checked before a byte is read from it or sent to it.
  PeerCredentials peer;
  if (!PeerPolicy::Get().Allows(fd, PeerPolicy::Role::kServer, &peer)) {
    LogRefusedPeer("server", peer, path);
    close(fd);
    return E_ACCESSDENIED;
  }
  FrameKind kind{};
  std::vector<uint8_t> body;
  if (!ReadFirstFrame(fd, kGreetingTimeoutMs, &kind, &body)) {
    close(fd);
    return kServerUnavailable;
  }
  WireReader r(body);
  if (kind == FrameKind::kRefused) {
    hr = r.Get<HRESULT>();
    close(fd);
    return FAILED(hr) ? hr : E_ACCESSDENIED;
  }
  if (kind != FrameKind::kHello || r.GetU16() != kProtocolVersion || r.Failed()) {
    close(fd);
    return kServerUnavailable;
  }
  std::shared_ptr<Connection> conn(new Connection(fd, path, peer));
  conn->callers_read_ = true;
  if (!conn->StartReader()) return kServerUnavailable;
  *out = std::move(conn);
  return S_OK;
}

void Connection::Accept(int fd, const std::string& endpoint) {
  PeerCredentials peer;
  if (!PeerPolicy::Get().Allows(fd, PeerPolicy::Role::kCaller, &peer)) {
    LogRefusedPeer("client", peer, endpoint);
    WireWriter refused;
    refused.Put<HRESULT>(E_ACCESSDENIED);
    WriteSmallFrame(fd, FrameKind::kRefused, refused);
    close(fd);
    return;
  }
  WireWriter hello;
  hello.PutU16(kProtocolVersion);
  hello.PutU32(static_cast<uint32_t>(getpid()));
  if (!WriteSmallFrame(fd, FrameKind::kHello, hello)) {
    close(fd);
    return;
  }
  std::shared_ptr<Connection> conn(new Connection(fd, endpoint, peer));
  // A peer that may not serve is an operator's process: what this process calls in it is given a time limit.
  if (!PeerPolicy::Get().MayServe(peer.uid)) conn->call_limit_ms_ = Settings::Get().operator_call_timeout_ms;
  conn->StartReader();
}

bool Connection::StartReader() {
  static const bool closed_at_exit = CloseConnectionsAtExitOnce();
  static_cast<void>(closed_at_exit);
  watch_key_ = Watcher::Get().Add(fd_, weak_from_this());
  if (!watch_key_) {  // the process is exiting
    Close();
    return false;
  }
  // A client's connection is read by a caller waiting for its reply, and by the watcher's pool once the peer
  // holds an object of this process (NoteExport).
  if (!callers_read_) std::thread([self = shared_from_this()] { self->ReadLoop(); }).detach();
  return true;
}

void Connection::NoteExport() {
  if (exported_.exchange(true)) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (callers_read_ && callers_ == 0 && !reading_ && !IsDead()) Watcher::Get().Arm(fd_, watch_key_, true);
}

void Connection::CallersDone() {
  if (!callers_read_ || IsDead()) return;
  if (buffered_) {
    Runtime::Get().workers.Post([self = shared_from_this()] { self->ReadLoop(); });
  } else if (exported_) {
    Watcher::Get().Arm(fd_, watch_key_, true);
  }
}

bool Connection::ReadSome() {
  if (inbox_begin_ == inbox_end_) {
    inbox_begin_ = inbox_end_ = 0;
  } else if (inbox_begin_ > 0) {
    std::memmove(inbox_.get(), inbox_.get() + inbox_begin_, inbox_end_ - inbox_begin_);
    inbox_end_ -= inbox_begin_;
    inbox_begin_ = 0;
  }
  ssize_t got;
  do {
    got = read(fd_, inbox_.get() + inbox_end_, kInboxSize - inbox_end_);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  inbox_end_ += static_cast<size_t>(got);
  return true;
}

bool Connection::ReadFrame(FrameKind* kind, std::vector<uint8_t>* body) {
  while (inbox_end_ - inbox_begin_ < kFrameHeaderSize) {
    if (!ReadSome()) return false;
  }
  const uint8_t* head = inbox_.get() + inbox_begin_;
  uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  if (size < 1 || size > kMaxFrameSize) return false;
  *kind = static_cast<FrameKind>(head[4]);
  inbox_begin_ += kFrameHeaderSize;
  // The body: what the inbox holds of it, the rest straight from the socket.
  const size_t want = size - 1;
  const size_t have = std::min(inbox_end_ - inbox_begin_, want);
  TakeWireBuffer(want, body);
  if (have) std::memcpy(body->data(), inbox_.get() + inbox_begin_, have);
  inbox_begin_ += have;
  return have == want || ReadAll(fd_, body->data() + have, want - have);
}

bool Connection::Handle(FrameKind kind, std::vector<uint8_t> body, IncomingCall* call) {
  if (kind == FrameKind::kCall) return OnCall(std::move(body), call);
  if (kind == FrameKind::kReply) {
    OnReply(std::move(body));
    return !IsDead();
  }
  if (kind == FrameKind::kRelease) {
    OnRelease(body);
    GiveWireBuffer(std::move(body));
    return true;
  }
  return false;  // a peer that speaks something else is not talked to any longer
}

bool Connection::ReadTurn(IncomingCall* call) {
  FrameKind kind{};
  std::vector<uint8_t> body;
  const bool ok = ReadFrame(&kind, &body) && Handle(kind, std::move(body), call);
  std::lock_guard<std::mutex> guard(lock_);
  reading_ = false;
  buffered_ = inbox_begin_ != inbox_end_;
  // A caller still waiting for its reply may read next.
  for (auto& [id, pending] : pending_)
    if (!pending->done) pending->done_cv.notify_one();
  return ok;
}

void Connection::Run(IncomingCall call) {
  if (call.object == kActivatorId) {
    RunActivation(call.call_id, call.method, std::move(call.body), call.args_at);
  } else {
    RunCall(call.call_id, call.object, call.iid, call.method, std::move(call.body), call.args_at,
            std::move(call.pins));
  }
}

void Connection::PostCall(IncomingCall call) {
  auto held = std::make_shared<IncomingCall>(std::move(call));
  Runtime::Get().workers.Post([self = shared_from_this(), held] { self->Run(std::move(*held)); });
}

void Connection::ReadLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Whoever has the turn reads on, and waiting callers read their own replies.
      if (IsDead() || reading_ || (callers_read_ && callers_ > 0)) return;
      if (callers_read_) {
        // Nobody waits for a reply: a thread reads only what has come, and the watcher waits for the rest.
        pollfd p{fd_, POLLIN, 0};
        if (!buffered_ && poll(&p, 1, 0) == 0) {
          if (exported_) Watcher::Get().Arm(fd_, watch_key_, true);
          return;
        }
      }
      reading_ = true;
    }
    IncomingCall call;
    if (!ReadTurn(&call)) break;
    if (call.ready) {
      // The call runs on this thread, which read it; frames that come meanwhile are read by a thread of the
      // pool (so the method may call back into the process that called it, and nothing waits for it), and so
      // are those this thread's read already brought in.
      Watcher::Get().Arm(fd_, watch_key_, true);
      bool buffered;
      {
        std::lock_guard<std::mutex> guard(lock_);
        buffered = buffered_ && !reading_;
      }
      if (buffered) Runtime::Get().workers.Post([self = shared_from_this()] { self->ReadLoop(); });
      t_running_for = this;
      Run(std::move(call));
      if (t_running_for == this) Watcher::Get().Arm(fd_, watch_key_, false);
      t_running_for = nullptr;
    }
  }
  Die();
}

Written Connection::WriteFrame(FrameKind kind, const WireWriter& head, const WireWriter* body, uint64_t deadline) {
  size_t size = 1 + head.Size() + (body ? body->Size() : 0);
  if (size > kMaxFrameSize) return Written::kFailed;
  uint8_t prefix[kFrameHeaderSize] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                      static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                                      static_cast<uint8_t>(kind)};
  iovec iov[3] = {{prefix, sizeof(prefix)},
                  {const_cast<uint8_t*>(head.Data().data()), head.Size()},
                  {body ? const_cast<uint8_t*>(body->Data().data()) : nullptr, body ? body->Size() : 0}};
  {
    // The turn to write: a writer that holds it while the peer reads nothing holds the others until their
    // deadlines, and no longer.
    std::unique_lock<std::mutex> guard(write_lock_);
    while (writing_) {
      if (deadline == qz::kNoDeadline) {
        write_cv_.wait(guard);
        continue;
      }
      const uint64_t now = qz::MonotonicNanos();
      if (now >= deadline) return Written::kTurnNotCome;
      write_cv_.wait_for(guard, std::chrono::nanoseconds(std::min<uint64_t>(deadline - now, 100000000)));
    }
    writing_ = true;
  }
  Written written = Written::kFailed;
  if (!IsDead()) {
    written = deadline == qz::kNoDeadline ? (WriteAll(fd_, iov, body ? 3 : 2) ? Written::kWhole : Written::kFailed)
                                          : WriteAllBy(fd_, iov, body ? 3 : 2, deadline);
  }
  // Dead before the next writer has the turn: nothing is written after a frame left half-written.
  if (written != Written::kWhole) Die();
  {
    std::lock_guard<std::mutex> guard(write_lock_);
    writing_ = false;
  }
  write_cv_.notify_all();
  return written;
}

HRESULT Connection::Call(uint64_t object, REFIID iid, uint16_t method, WireWriter& args, Reply* reply) {
  // Only a server's connections have a limit, and their callers never read: the reader thread brings the reply.
  // A deadline this thread's calls share (SharedCallDeadline) comes first when it is earlier.
  // The deadline covers writing the call too: a peer that reads nothing holds it no longer.
  tLastCallNotSent = false;
  const uint64_t began = qz::MonotonicNanos();
  const uint64_t deadline = call_limit_ms_ == 0 ? qz::kNoDeadline
                                                : std::min(began + uint64_t{call_limit_ms_} * 1000000, tSharedDeadline);
  if (deadline <= began) {  // the shared deadline passed: the call is not even sent
    LogUnsentCall(peer_, endpoint_);
    tLastCallNotSent = true;
    return RPC_E_TIMEOUT;
  }
  PendingCall pending;
  uint32_t call_id;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (IsDead()) return kServerUnavailable;
    call_id = next_call_id_++;
    pending_.emplace_back(call_id, &pending);
    // The caller reads its reply: the watcher need not wake for it.
    if (callers_++ == 0 && callers_read_ && exported_) Watcher::Get().Arm(fd_, watch_key_, false);
  }
  WireWriter head;
  head.PutU32(call_id);
  head.PutU64(object);
  head.Put(iid);
  head.PutU16(method);
  PutHomeIds(head, args.HomeIds());
  if (args.Size() + head.Size() + 1 > kMaxFrameSize) {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetPending(call_id);
    if (--callers_ == 0) CallersDone();
    return HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
  }
  const Written written = WriteFrame(FrameKind::kCall, head, &args, deadline);
  const bool sent = written == Written::kWhole;
  const bool not_sent = written == Written::kTurnNotCome;
  // Given up at the deadline: with the peer taking nothing in (the connection ended), or with no reply.
  bool unanswered = written == Written::kNoRoom;
  std::unique_lock<std::mutex> guard(lock_);
  if (sent) {
    // The caller reads the connection itself while nobody else does: its reply reaches it without passing
    // through another thread. Calls the peer makes meanwhile go to the worker pool.
    while (!pending.done) {
      if (reading_ || !callers_read_) {
        if (deadline == qz::kNoDeadline) {
          pending.done_cv.wait(guard);
          continue;
        }
        const uint64_t now = qz::MonotonicNanos();
        if (now >= deadline) {
          unanswered = true;
          break;
        }
        // In steps, so that the time source's clock is read again.
        pending.done_cv.wait_for(guard, std::chrono::nanoseconds(std::min<uint64_t>(deadline - now, 100000000)));
        continue;
      }
      reading_ = true;
      guard.unlock();
      IncomingCall call;
      const bool ok = ReadTurn(&call);
      if (call.ready) PostCall(std::move(call));
      if (!ok) Die();
      guard.lock();
    }
  }
  ForgetPending(call_id);  // a reply that comes after this is dropped
  if (--callers_ == 0) CallersDone();
  if (not_sent) {
    guard.unlock();
    LogUnsentCall(peer_, endpoint_);
    tLastCallNotSent = true;
    return RPC_E_TIMEOUT;
  }
  if (unanswered) {
    guard.unlock();
    // Rounded up: a call given less than a millisecond was still sent and waited for.
    LogUnansweredCall(peer_, endpoint_, static_cast<unsigned>((deadline - began + 999999) / 1000000));
    return RPC_E_TIMEOUT;
  }
  if (!sent) return kCallFailedDne;
  if (pending.failed) return kCallFailed;
  *reply = std::move(pending.reply);
  return S_OK;
}

void Connection::ForgetPending(uint32_t call_id) {
  for (auto& entry : pending_) {
    if (entry.first == call_id) {
      entry = pending_.back();
      pending_.pop_back();
      return;
    }
  }
}

void Connection::SendRelease(uint64_t object, uint32_t count) {
  if (IsDead()) return;
  WireWriter head;
  head.PutU64(object);
  head.PutU32(count);
  WriteFrameWithinLimit(FrameKind::kRelease, head);
}

bool Connection::WriteFrameWithinLimit(FrameKind kind, const WireWriter& head) {
  if (call_limit_ms_ == 0) return WriteFrame(kind, head, nullptr) == Written::kWhole;
  const uint64_t deadline = qz::MonotonicNanos() + uint64_t{call_limit_ms_} * 1000000;
  const Written written = WriteFrame(kind, head, nullptr, deadline);
  if (written == Written::kTurnNotCome) Die();  // one left unwritten (kNoRoom) ended it already
  return written != Written::kTurnNotCome && written != Written::kNoRoom;
}

void Connection::OnReply(std::vector<uint8_t> body) {
  // call id, HRESULT, home references, size of the [out] values, the values, the error info
  WireReader r(body);
  uint32_t call_id = r.GetU32();
  HRESULT hr = r.Get<HRESULT>();
  Pins pins = Pins::Read(r);
  uint32_t outs_size = r.GetU32();
  if (r.Failed() || outs_size > r.Remaining()) {
    Die();  // a peer that sends malformed replies is not talked to any longer
    return;
  }
  size_t outs_at = body.size() - r.Remaining();
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == call_id; });
  if (it == pending_.end() || it->second->done) return;
  Reply& reply = it->second->reply;
  reply.hr = hr;
  reply.outs_at = outs_at;
  reply.outs_size = outs_size;
  reply.error_at = outs_at + outs_size;
  reply.body = std::move(body);
  reply.pins = std::move(pins);
  it->second->done = true;
  it->second->done_cv.notify_one();
}

void Connection::OnRelease(const std::vector<uint8_t>& body) {
  WireReader r(body);
  uint64_t object = r.GetU64();
  uint32_t count = r.GetU32();
  if (r.Failed()) return;
  ExportTable::Dropped dropped;
  Runtime::Get().exports.Release(object, this, count, &dropped);
  ReleaseLater(std::move(dropped));
}

bool Connection::OnCall(std::vector<uint8_t> body, IncomingCall* call) {
  WireReader r(body);
  call->call_id = r.GetU32();
  call->object = r.GetU64();
  call->iid = r.Get<GUID>();
  call->method = r.GetU16();
  Pins pins = Pins::Read(r);
  if (r.Failed()) {
    Die();
    return false;
  }
  call->args_at = body.size() - r.Remaining();
  // The activator's calls name no objects of this process to hold.
  if (call->object != kActivatorId) call->pins = std::move(pins);
  call->body = std::move(body);
  call->ready = true;
  return true;
}

void Connection::RunCall(uint32_t call_id, uint64_t object, GUID iid, uint16_t method, std::vector<uint8_t> body,
                         size_t args_at, Pins pins) {
  // The method may ask who called it (com/callcontext.h): the peer, as the kernel reported it.
  CallerScope caller(PeerCaller());
  ComPtr<IUnknown> itf;
  bool class_object = false;
  HRESULT hr = Runtime::Get().exports.Resolve(object, iid, itf.GetAddressOf(), &class_object);
  caller.SetCallee(itf.Get());  // the interface the stub calls: what the call is made on
  WireWriter outs(this);
  ClearThreadErrorInfo();
  // A call to a class object may make an object or lock the server: like an activation, it pins the server
  // until its [out] values exported what it made, and is refused once the server went idle.
  bool pinned = false;
  if (SUCCEEDED(hr) && method != kMethodQueryInterface && class_object) {
    pinned = ServerLock::Get().Pin();
    if (!pinned) hr = CO_E_SERVER_STOPPING;
  }
  if (SUCCEEDED(hr) && method != kMethodQueryInterface) {
    const InterfaceEntry* entry = FindInterface(iid);
    if (!entry) {
      hr = E_NOINTERFACE;
    } else {
      WireReader in(body.data() + args_at, body.size() - args_at, this);
      hr = entry->stub(itf.Get(), method, in, outs);
      if (FAILED(in.Status())) hr = in.Status();
    }
  }
  itf.Reset();
  pins.Release();
  SendReply(call_id, hr, &outs);
  // Only once the answer is written: a LockServer(FALSE) that makes the server idle must not let it end
  // before its caller has the answer.
  if (pinned) ServerLock::Get().Unpin();
  GiveWireBuffer(std::move(body));
}

void Connection::RunActivation(uint32_t call_id, uint16_t method, std::vector<uint8_t> body, size_t args_at) {
  const CallerScope caller(PeerCaller());
  WireReader in(body.data() + args_at, body.size() - args_at, this);
  CLSID clsid = in.Get<GUID>();
  IID iid = in.Get<GUID>();
  WireWriter outs(this);
  ClearThreadErrorInfo();
  HRESULT hr = in.Status();
  bool pinned = false;
  if (SUCCEEDED(hr)) {
    ComPtr<IUnknown> result;
    bool class_object = method == kActivatorGetClassObject;
    if (method == kActivatorGetClassObject || method == kActivatorCreateInstance) {
      // Pinned until the object is exported, which counts it as held (see serverlock.h).
      pinned = ServerLock::Get().Pin();
      if (pinned) {
        hr = LocalClasses::Get().Activate(clsid, iid, class_object, &result);
        if (SUCCEEDED(hr)) hr = MarshalInterface(outs, result.Get(), iid, class_object);
      } else {
        hr = CO_E_SERVER_STOPPING;
      }
    } else {
      hr = RPC_S_PROCNUM_OUT_OF_RANGE_HR;
    }
  }
  SendReply(call_id, hr, &outs);
  if (pinned) ServerLock::Get().Unpin();  // after the answer, as in RunCall
  GiveWireBuffer(std::move(body));
}

void Connection::SendReply(uint32_t call_id, HRESULT hr, WireWriter* outs) {
  if (FAILED(outs->Status())) {
    // [out] values that could not be written: the call fails, and references they named are taken back.
    if (SUCCEEDED(hr)) hr = outs->Status();
    outs->Rollback();
    outs->Data().clear();
  }
  WireWriter reply(this);
  reply.PutU32(call_id);
  reply.Put<HRESULT>(hr);
  static const std::vector<uint64_t> kNoHomeIds;
  PutHomeIds(reply, outs->Data().empty() ? kNoHomeIds : outs->HomeIds());
  reply.PutU32(static_cast<uint32_t>(outs->Size()));
  reply.PutBytes(outs->Data().data(), outs->Size());
  if (FAILED(hr)) {
    WriteThreadErrorInfo(reply);
  } else {
    ClearThreadErrorInfo();
    reply.PutU8(0);
  }
  if (t_running_for == this) {
    // The thread reads on as soon as the call is done: the next call, sent once this reply is there, need
    // not wake the watcher.
    Watcher::Get().Arm(fd_, watch_key_, false);
    t_running_for = nullptr;
  }
  // An operator's process that takes nothing in (a stopped process, or one that calls on without reading its
  // replies) holds this worker no longer than a call's limit.
  if (!WriteFrameWithinLimit(FrameKind::kReply, reply) && call_limit_ms_ != 0)
    LogUntakenReply(peer_, endpoint_, call_limit_ms_);
  outs->Commit();
  reply.Commit();
}

bool Connection::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (dead_.exchange(true)) return false;
    for (auto& [id, pending] : pending_) {
      if (!pending->done) {
        pending->done = true;
        pending->failed = true;
        pending->done_cv.notify_one();
      }
    }
  }
  shutdown(fd_, SHUT_RDWR);
  return true;
}

void Connection::Die() {
  if (!Close()) return;
  ExportTable::Dropped dropped;
  Runtime::Get().exports.ReleaseAll(this, &dropped);
  ReleaseLater(std::move(dropped));
  ForgetClientConnection(this);
}

ComPtr<ProxyManager> Connection::ProxyFor(uint64_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = proxies_.find(id);
  if (it != proxies_.end() && it->second->TryAddRef()) {
    ++it->second->peer_refs;
    return ComPtr<ProxyManager>::Adopt(it->second);
  }
  // None, or the one there is going away: a new proxy takes over the id.
  auto* proxy = new ProxyManager(shared_from_this(), id);
  proxy->peer_refs = 1;
  proxies_[id] = proxy;
  return ComPtr<ProxyManager>::Adopt(proxy);
}

uint32_t Connection::ForgetProxy(ProxyManager* proxy, uint64_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = proxies_.find(id);
  if (it != proxies_.end() && it->second == proxy) proxies_.erase(it);
  return proxy->peer_refs;
}

}  // namespace qz::rpc
