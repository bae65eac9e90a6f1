// One connection between two processes, over a Unix stream socket. Both ends serve and call: a client that
// passed a callback object to a server receives the server's calls to it on the same connection, also while
// it waits for the reply of its own call (calls nest).
//
// One thread at a time reads a connection's frames: replies go to the waiting caller, releases lower the
// peer's counts, and a call is resolved against the export table and run by the thread that read it, after
// it handed the reading on to a thread of the worker pool. When the peer goes away
// (end of stream, a failed write, a malformed frame) the connection dies: waiting callers fail with
// RPC_S_CALL_FAILED, later calls with RPC_S_SERVER_UNAVAILABLE, and every reference the peer held in this
// process is released. When the process exits, its connections are closed before its static objects go, so
// that no peer is answered by a process half torn down.
#pragma once

#include "com/callcontext.h"
#include "com/unknown.h"
#include "peerpolicy.h"
#include "protocol.h"
#include "rpc/wire.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz::rpc {

class ProxyManager;

// What became of a frame to write.
enum class Written {
  kWhole,
  kFailed,       // the connection dies (or was dead)
  kTurnNotCome,  // the deadline passed while another frame was being written: none of it was, the connection stays
  kNoRoom,       // the deadline passed before the peer took it all in (it reads nothing): the connection dies
};

// Objects of this process that a received message names (its own objects coming home), kept in the export
// table until the message has been read.
class Pins {
 public:
  Pins() = default;
  explicit Pins(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
  Pins(Pins&& o) noexcept : ids_(std::move(o.ids_)) {}
  Pins& operator=(Pins&& o) noexcept;
  ~Pins() { Release(); }
  void Release();

  // Reads a message's list of home references and pins each (on the reader, before the next frame).
  static Pins Read(WireReader& r);

 private:
  std::vector<uint64_t> ids_;
};

// The reply to a call: the method's result, the [out] values, the error info, and the pins of the objects
// of this process it names, held until the reply has been read.
struct Reply {
  HRESULT hr = S_OK;
  std::vector<uint8_t> body;
  size_t outs_at = 0;
  size_t outs_size = 0;
  size_t error_at = 0;
  Pins pins;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Client side: connects to the endpoint socket at path, checks the server's account and waits (bounded)
  // for its greeting. RPC_S_SERVER_UNAVAILABLE when nothing listens there, E_ACCESSDENIED when either side
  // refuses the other.
  static HRESULT Open(const std::string& path, std::shared_ptr<Connection>* out);
  // Server side: checks the account of the peer of an accepted socket (which this takes over), then greets
  // and serves it, or tells it it was refused and closes.
  static void Accept(int fd, const std::string& endpoint);

  // Sends a call and waits for its reply. S_OK with the reply in *reply (whose hr is the method's result),
  // or the transport's failure. A call to a peer that may not serve (an operator's process: its subscribers and
  // callbacks) waits at most the OperatorCallTimeout setting: then it fails with RPC_E_TIMEOUT, with a record,
  // and a reply that comes later is dropped, so no operator holds a service's thread. Calls to the accounts that
  // serve wait as long as they take. A deadline the calling thread's calls share (rpc/rpc.h, SharedCallDeadline)
  // comes first when it is earlier. The deadline covers the call's writing as well: a call whose deadline passed
  // before it began, or while other frames were being written, fails with RPC_E_TIMEOUT unsent
  // (LastCallWasNotSent); one that the peer left no room for until its deadline fails with RPC_E_TIMEOUT as
  // unanswered, and ends the connection.
  HRESULT Call(uint64_t object, REFIID iid, uint16_t method, WireWriter& args, Reply* reply);
  // Tells the peer this process dropped count references to its object (nothing when the peer is gone). To a peer
  // with a call limit, the release too is written within the limit, or the connection ends.
  void SendRelease(uint64_t object, uint32_t count);

  bool IsDead() const { return dead_.load(); }
  // How long a call waits for its reply, in milliseconds; 0 when it waits as long as it takes.
  uint32_t CallLimitMs() const { return call_limit_ms_; }
  const PeerCredentials& Peer() const { return peer_; }
  // The peer as the caller of the calls it sends (com/callcontext.h).
  CallerIdentity PeerCaller() const { return {peer_.pid, peer_.uid, peer_.gid, true}; }
  // The process id the server announced (client side), or the peer's pid from its credentials.
  pid_t PeerProcessId() const { return peer_.pid; }

  // The connection's reading: one thread at a time has the turn (reading_) and reads one frame. A server's
  // connection has a thread reading it whenever no call runs on that thread. On a client's connection a
  // caller waiting for its reply reads itself, and while none waits the watcher (watcher.h) waits for the
  // next frame, once the peer holds an object of this process. A thread that read a call runs it, the
  // watcher armed meanwhile, then reads on. A read takes what the socket holds, up to the inbox's room:
  // frames it brought in past the one handed on are read next, by a thread of the pool when no caller or
  // reader is left to.
  void ReadLoop();

  // The proxy of the peer's object id, created when this process holds none, with one reference for the
  // caller and one more peer reference recorded on it (the one the message that named it carried).
  ComPtr<ProxyManager> ProxyFor(uint64_t id);
  // Called by a proxy when its last reference goes: forgets it and returns the peer references it held.
  uint32_t ForgetProxy(ProxyManager* proxy, uint64_t id);

  // An object of this process was handed to the peer: from now on the peer may call it or release it at any
  // time, so a client's connection is watched whenever nobody reads it. Until the first such object nothing
  // comes unasked and a client's idle connection is not watched: a peer that went away is found by the next
  // call, which fails with an RPC code (an activation then starts a new server).
  void NoteExport();

  // Marks the connection dead, fails the callers waiting on it and shuts its socket, releasing nothing (Die
  // releases what the peer held; a process that exits closes its connections with this alone). False when
  // it was already dead.
  bool Close();

 private:
  struct PendingCall {
    std::condition_variable done_cv;
    bool done = false;    // guarded by Connection::lock_
    bool failed = false;  // guarded by Connection::lock_
    Reply reply;          // guarded by Connection::lock_ until done
  };
  // A call the peer sent, read and to run (by the thread that read it, or by one of the pool).
  struct IncomingCall {
    bool ready = false;  // a call was read
    uint32_t call_id = 0;
    uint64_t object = 0;
    GUID iid{};
    uint16_t method = 0;
    std::vector<uint8_t> body;
    size_t args_at = 0;  // where the [in] values begin in body
    Pins pins;           // the home references the call named, held until it ran
  };

  Connection(int fd, std::string endpoint, PeerCredentials peer);
  // Watches and starts reading the connection; false (the connection closed) once the process is exiting.
  bool StartReader();
  // Reads and handles one frame with the turn, then gives the turn up. A call it read is put in *call, to
  // run after the turn. False when the connection must die.
  bool ReadTurn(IncomingCall* call);
  bool Handle(FrameKind kind, std::vector<uint8_t> body, IncomingCall* call);
  bool ReadFrame(FrameKind* kind, std::vector<uint8_t>* body);
  // One read of what the socket holds into the inbox (at most its room); false at the end of the stream.
  bool ReadSome();
  // The last caller's call is over (lock_ held): the watcher waits for what comes unasked, or a thread of the
  // pool reads frames a caller's read already brought in.
  void CallersDone();
  // Writes one frame made of a header and an optional body, waiting for the turn to write and for room in the
  // socket at most until deadline (qz::MonotonicNanos) when one is given. A peer that left no room for the frame
  // until then is taken for dead: a frame half-written would leave the stream unreadable, and one not begun would
  // leave the next writer waiting on the same full socket.
  Written WriteFrame(FrameKind kind, const WireWriter& head, const WireWriter* body,
                     uint64_t deadline = UINT64_MAX);
  // Writes a frame the peer did not ask to wait for (a release, a reply). To a peer with a call limit (an operator's
  // process) within one call's limit: a frame that cannot be written by then (the peer takes nothing in) ends the
  // connection, which lets go of all the peer was told of, rather than hold the writing thread; false then.
  bool WriteFrameWithinLimit(FrameKind kind, const WireWriter& head);
  // The call a Call frame asks for, to run; false (and the connection dies) when the frame is malformed.
  bool OnCall(std::vector<uint8_t> body, IncomingCall* call);
  // Runs a call that was read, on this thread.
  void Run(IncomingCall call);
  // Hands a call that was read to a thread of the pool.
  void PostCall(IncomingCall call);
  void OnReply(std::vector<uint8_t> body);
  void OnRelease(const std::vector<uint8_t>& body);
  void RunCall(uint32_t call_id, uint64_t object, GUID iid, uint16_t method, std::vector<uint8_t> body,
               size_t args_at, Pins pins);
  void RunActivation(uint32_t call_id, uint16_t method, std::vector<uint8_t> body, size_t args_at);
  void SendReply(uint32_t call_id, HRESULT hr, WireWriter* outs);
  // The call's reply is no longer waited for (lock_ held).
  void ForgetPending(uint32_t call_id);
  // Close, and every reference the peer held in this process is released.
  void Die();

  const int fd_;
  const std::string endpoint_;
  const PeerCredentials peer_;
  std::atomic<bool> dead_{false};

  // Whole frames on fd_ one at a time: the writer holds the turn (writing_) while it writes, without the lock, so
  // that another writer can give up waiting for it at its deadline.
  std::mutex write_lock_;
  std::condition_variable write_cv_;  // writing_ went false
  bool writing_ = false;              // guarded by write_lock_

  std::mutex lock_;
  uint32_t next_call_id_ = 1;                                  // guarded by lock_
  // Calls waiting for their replies, by call id: a few at most (one per calling thread), so a list.
  std::vector<std::pair<uint32_t, PendingCall*>> pending_;      // guarded by lock_
  std::unordered_map<uint64_t, ProxyManager*> proxies_;         // guarded by lock_ (not owning)
  bool callers_read_ = false;  // set before the reading starts: callers read their replies themselves
  uint32_t call_limit_ms_ = 0;  // set before the reading starts: how long a call waits for its reply, 0 unbounded
                                // (only a server's connections have one: callers never read them)
  uint64_t watch_key_ = 0;     // set before the reading starts
  bool reading_ = false;       // guarded by lock_; some thread has the turn to read
  int callers_ = 0;            // guarded by lock_; calls waiting for their replies
  std::atomic<bool> exported_{false};  // the peer was handed an object of this process (NoteExport)

  // Bytes read from the socket past the frames handed on (the start of the next ones), so that one read
  // brings a small frame whole: the turn's holder's alone. buffered_ tells the others whether any wait.
  static constexpr size_t kInboxSize = 4096;
  std::unique_ptr<uint8_t[]> inbox_{new uint8_t[kInboxSize]};
  size_t inbox_begin_ = 0;
  size_t inbox_end_ = 0;
  bool buffered_ = false;  // guarded by lock_
};

}  // namespace qz::rpc
