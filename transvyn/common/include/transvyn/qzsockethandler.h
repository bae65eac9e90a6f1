// QZSocketHandlerImpl: the UDP engine of the delivery family. One socket, one thread that completes its
// receives and sends and calls the owner's hooks, a receive pool and a transmit pool, the socket properties
// and the 44-byte socket part of the owner's persisted form. The file receiver and transmitter derive from
// it, and the command receiver's and transmitter's engines.
//
// Linux form of the completion port: receives are "posted" by queuing a buffer; the thread polls the socket
// only while a buffer is posted and receives the waiting datagrams in batches (recvmmsg, up to 64 posted
// buffers at a time) straight into each buffer's two parts (a datagram longer than both parts completes as a
// failed receive); after each batch's OnReceive calls the owner's OnReceiveBatch runs once. When the socket
// ran dry after datagrams came, the thread pauses 300 us before it looks again, so a steady stream is taken
// in batches rather than one wake-up per datagram. A send goes out
// at once and its completion reaches the thread through an event descriptor, as do the stop and kill keys.
// The descriptor is written only when the thread would not otherwise look: a posted buffer wakes it only
// while it waits without the socket, a completion only when none was waiting already.
//
// Receivers of a multicast group bind the group and port (SO_REUSEADDR, IP_MULTICAST_ALL 0) and join it on
// the local address, or, when that is 0.0.0.0, on every up, multicast-capable, non-loopback, non-point-to-
// point interface; when the owner has an `Interfaces` list, on every up, multicast-capable interface it names
// (a loopback or point-to-point link too). It joins each interface once, by its index, however many
// addresses it carries; an interface that refuses the join is passed over. When no interface is joined, the
// receiver logs "The group was joined on no interface" (kNoInterfaceJoined) with the group, the Interfaces
// setting and each interface it passed over and why, and goes on (hearing nothing). SO_RCVBUF holds at least as many
// datagrams as there are receive buffers; what the kernel drops when it is full is counted (TakeSocketDropped).
// When the owner names allowed senders, a datagram from any other source is dropped and its buffer posted again
// ("Sender not allowed", logged at most once a minute).
#pragma once

#include "base/clock.h"
#include "transvyn/qzbytes.h"
#include "transvyn/qzsocketbuffer.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qz::beam {

// Message codes of the transfer family.
inline constexpr uint32_t kOpenFileFailed = 0xC0003004;
inline constexpr uint32_t kFragmentStoreFailed = 0xC0003012;  // the fragment bitmask or missing-fragment list
inline constexpr uint32_t kReadObjectFailed = 0xC0003015;
inline constexpr uint32_t kWriteObjectFailed = 0xC0003016;
inline constexpr uint32_t kSocketCallFailed = 0xC0003017;
inline constexpr uint32_t kAddressRefused = 0xC000301C;  // a local or remote address that cannot be set
inline constexpr uint32_t kMoveFileFailed = 0xC0003023;
inline constexpr uint32_t kReceiveTimeout = 0xC0003026;
inline constexpr uint32_t kDeleteFileFailed = 0xC0003029;
inline constexpr uint32_t kCompletionStatusFailed = 0xC0003030;
inline constexpr uint32_t kPoolExhausted = 0xC0003033;  // no buffer left in the transmission pool
inline constexpr uint32_t kArrivalCommandFailed = 0xC0003035;
inline constexpr uint32_t kWriteFileFailed = 0xC0003037;
inline constexpr uint32_t kOtherTransfer = 0xC0003051;  // fragments of another transmission than the one received
inline constexpr uint32_t kSetEndOfFileFailed = 0xC0003052;
inline constexpr uint32_t kNoFreeBuffers = 0xC0003053;
inline constexpr uint32_t kDecompressFailed = 0xC0003059;
inline constexpr uint32_t kReadFragmentRetry = 0xC000307F;
inline constexpr uint32_t kCookieRefused = 0xC000305D;  // an object header without the expected cookie
inline constexpr uint32_t kVersionTooNew = 0xC000305A;  // an object header of a version above 1
inline constexpr uint32_t kVersionZero = 0xC000305C;    // an object header of version 0
inline constexpr uint32_t kReceptionStarted = 0x00003039;
inline constexpr uint32_t kFileReceived = 0x00003025;       // a file arrived whole and was moved to its place
inline constexpr uint32_t kSocketUserStarted = 0x0000303D;  // an object started using a socket
inline constexpr uint32_t kSocketUserStopped = 0x0000303E;  // an object stopped using a socket
inline constexpr uint32_t kDefragmenting = 0x00003058;      // a file that arrived is defragmented
inline constexpr uint32_t kPathOutsideRoot = 0xC00030A0;
inline constexpr uint32_t kTransferSizeRefused = 0xC00030A1;
inline constexpr uint32_t kMalformedFragment = 0xC00030A2;
inline constexpr uint32_t kSenderNotAllowed = 0xC00030A3;
inline constexpr uint32_t kClassNotAllowed = 0xC00030A4;
inline constexpr uint32_t kStaleFragmentList = 0x800030A5;
inline constexpr uint32_t kNoInterfaceJoined = 0xC00030A6;
inline constexpr uint32_t kInboundDirectoryUnusable = 0xC00030A7;
inline constexpr HRESULT kPreconditionNotMet = static_cast<HRESULT>(0xC0040400);

// One item for the process log: category, message code, result, description and named parameters.
struct LogReport {
  int category = 1;
  uint32_t code = 0;
  HRESULT hr = S_OK;
  std::u16string text;
  std::vector<std::pair<std::u16string, std::u16string>> params;
};

// Writes the report to standard error as "[code] who: text name=value ...": where an engine's reports go
// when no component takes them.
void PrintReport(std::u16string_view who, const LogReport& report);

// Holds back a record that each datagram or fragment could repeat (a refused sender, a failed write, another
// transfer's datagrams): the first occurrence is recorded at once, later ones at most once a period on the
// platform's monotonic clock, each record counting the occurrences it stands for (itself and those held back
// since the last one). Its owner asks at the end of its work for what is still held back, so every
// occurrence is counted in some record. `Detail` is what the record says of an occurrence; the latest held
// back is kept for that last record. Safe from any thread.
template <class Detail>
class RecordLimiter {
 public:
  static constexpr uint64_t kPeriodNanos = 60ull * 1000 * 1000 * 1000;

  // Counts one occurrence: true when its record goes now, standing for *count occurrences.
  bool Admit(const Detail& detail, uint64_t* count) {
    std::lock_guard lock(lock_);
    ++held_;
    latest_ = detail;
    const uint64_t now = qz::MonotonicNanos();
    if (recorded_ && now - last_record_ < kPeriodNanos) return false;
    recorded_ = true;
    last_record_ = now;
    *count = std::exchange(held_, 0);
    return true;
  }
  // The occurrences held back since the last record (0: none), and the latest of them; they count as recorded.
  uint64_t TakeHeld(Detail* latest) {
    std::lock_guard lock(lock_);
    if (held_ != 0) *latest = latest_;
    return std::exchange(held_, 0);
  }
  // Admit, then log(make(detail, count)) when the record goes.
  template <class Make, class Log>
  void Count(const Detail& detail, const Make& make, const Log& log) {
    uint64_t count = 0;
    if (Admit(detail, &count)) log(make(detail, count));
  }
  // TakeHeld, then log(make(latest, count)) when any was held back.
  template <class Make, class Log>
  void Flush(const Make& make, const Log& log) {
    Detail latest{};
    if (const uint64_t count = TakeHeld(&latest)) log(make(latest, count));
  }

 private:
  std::mutex lock_;
  uint64_t held_ = 0;        // guarded by lock_
  Detail latest_{};          // guarded by lock_
  uint64_t last_record_ = 0;  // guarded by lock_
  bool recorded_ = false;    // guarded by lock_
};

// An IPv4 address with the family's text form (dotted quad); a host name resolves to its first address.
struct SocketAddress {
  sockaddr_in sin{AF_INET, 0, {0}, {0}};
  // False (and the address 255.255.255.255) when the text neither parses nor resolves.
  bool SetAddress(std::u16string_view text);
  std::u16string AddressText() const;
  void SetPort(uint16_t port) { sin.sin_port = htons(port); }
  uint16_t Port() const { return ntohs(sin.sin_port); }
  bool IsMulticast() const { return (ntohl(sin.sin_addr.s_addr) >> 28) == 0xE; }
  void Save(ByteWriter& out) const;
  HRESULT Load(ByteReader& in);
};

// An allowed sender: an address with a prefix length ("192.0.2.7" is /32, "192.0.2.0/24").
struct SenderRule {
  uint32_t address = 0;  // host order
  int prefix = 32;
  static bool Parse(std::u16string_view text, SenderRule* out);
  bool Admits(uint32_t host_order) const;
};

class QZSocketHandlerImpl {
 public:
  enum State { kInitial = 1, kCreated = 2, kRunning = 3, kStopped = 4, kDestroyed = 5 };

  explicit QZSocketHandlerImpl(std::u16string object_name);
  virtual ~QZSocketHandlerImpl();
  QZSocketHandlerImpl(const QZSocketHandlerImpl&) = delete;
  QZSocketHandlerImpl& operator=(const QZSocketHandlerImpl&) = delete;

  // mode 0 receive only, 1 transmit only, other both; timeout_ms -1 waits without end.
  HRESULT Create(int32_t mode, int32_t buffers, int32_t header_size, int32_t data_size, int32_t timeout_ms);
  HRESULT Start();
  HRESULT Stop();
  HRESULT Destroy();

  HRESULT GetTransmitBuffer(CQZSocketBuffer** out, uint32_t wait_ms);
  HRESULT ReleaseReceiveBuffer(CQZSocketBuffer* buffer);
  HRESULT ReleaseTransmitBuffer(CQZSocketBuffer* buffer);
  // Posts a receive into the buffer (the thread fills it and calls OnReceive); the span form posts many at once.
  HRESULT RecvFrom(CQZSocketBuffer* buffer);
  HRESULT RecvFrom(std::span<CQZSocketBuffer* const> buffers);
  // Sends header and data as one datagram to the remote address; the completion reaches OnSendComplete.
  HRESULT SendTo(CQZSocketBuffer* buffer);

  // The socket part: cookie, version, mode, local and remote address records, scope (44 bytes).
  void SaveSocketPart(ByteWriter& out) const;
  HRESULT LoadSocketPart(ByteReader& in);

  // Socket properties (any state; used by the next Create).
  SocketAddress local_address;
  SocketAddress remote_address;
  int32_t multicast_scope = 10;
  int32_t thread_priority = 0;
  // Where receivers listen and whom they hear (empty: every interface, every sender).
  std::vector<std::u16string> interfaces;
  std::vector<SenderRule> allowed_senders;

  State GetState();
  // True once Stop began: the hooks then return buffers to the pool instead of posting them again.
  bool Stopping() const { return stopping_.load(); }
  const std::u16string& ObjectName() const { return object_name_; }
  uint16_t BoundPort() const;
  // The datagrams the receiving socket's buffer dropped (the kernel's count, found on each datagram read after
  // them, and when the socket closes) since the last call; any thread.
  uint64_t TakeSocketDropped();
  // Whether any such drop was found that no TakeSocketDropped took yet.
  bool SocketDroppedPending() const { return socket_dropped_.load() != 0; }

 protected:
  virtual HRESULT OnTimeout(uint32_t timeout_ms) { return S_OK; }
  virtual HRESULT OnReceive(CQZSocketBuffer* buffer, bool succeeded);
  virtual HRESULT OnSendComplete(CQZSocketBuffer* buffer, bool succeeded);
  // After the OnReceive calls of one batch of received datagrams, on the handler's thread.
  virtual void OnReceiveBatch() {}
  // Every report of the handler and its owner goes here (the process log by default).
  virtual void Log(const LogReport& report);
  // Posts the buffer (or buffers) again, or returns it to the pool while stopping.
  HRESULT Repost(CQZSocketBuffer* buffer);
  HRESULT Repost(std::span<CQZSocketBuffer* const> buffers);

 private:
  HRESULT OpenSocket();
  HRESULT JoinGroup();
  void CloseSocket();
  void RunThread();
  // Receives batches until the socket is empty or no buffer is posted; true when it received and the socket
  // ran dry.
  bool ReceiveBatches(uint64_t* quiet_since);
  void Wake();
  bool SenderAllowed(const sockaddr_in& source);
  // Counts what the kernel's running count of the socket's drops adds to the one seen last.
  void NoteSocketDrops(uint32_t count);

  const std::u16string object_name_;
  std::mutex lock_;  // serialises Create, Start, Stop and Destroy
  State state_ = kInitial;      // guarded by lock_
  int32_t mode_ = 0;            // set by Create and LoadSocketPart
  int32_t timeout_ms_ = -1;
  int32_t buffers_ = 0;
  int socket_ = -1;             // receives; closed by the thread on the stop key
  int send_socket_ = -1;        // sends (a duplicate, blocking)
  int wake_ = -1;               // event descriptor: completed sends and the stop key
  CQZSocketBufferPool receive_pool_;
  CQZSocketBufferPool transmit_pool_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex queue_lock_;
  std::deque<CQZSocketBuffer*> posted_;                       // guarded by queue_lock_
  std::deque<std::pair<CQZSocketBuffer*, bool>> sent_;        // guarded by queue_lock_
  bool stop_key_ = false;                                     // guarded by queue_lock_
  bool idle_ = false;  // guarded by queue_lock_: the thread waits without watching the socket
  RecordLimiter<in_addr> refused_senders_;
  uint32_t socket_drops_seen_ = 0;  // the kernel's count last seen; used by whoever holds the socket (the thread)
  std::atomic<uint64_t> socket_dropped_{0};  // found and not taken yet
};

}  // namespace qz::beam
