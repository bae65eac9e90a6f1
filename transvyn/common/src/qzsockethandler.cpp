#include "transvyn/qzsockethandler.h"

#include "base/clock.h"
#include "base/utf.h"
#include "transvyn/qzerrnohresult.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <linux/sock_diag.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qz::beam {
namespace {

constexpr uint16_t kCookie = 0xAA55;
// Datagrams one recvmmsg takes at most.
constexpr int kReceiveBatch = 64;
// The pause after a batch that emptied the socket: at a gigabit, about 40 fragments gather meanwhile, far
// fewer than the socket's receive buffer holds.
constexpr long kCoalesceNanos = 300 * 1000;

}  // namespace

bool SocketAddress::SetAddress(std::u16string_view text) {
  const std::string narrow = qz::ToUtf8(text);
  in_addr addr{};
  if (narrow.empty()) {
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, narrow.c_str(), &addr) == 1) {
    sin.sin_addr = addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(narrow.c_str(), nullptr, &hints, &result) == 0 && result) {
    sin.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
  }
  sin.sin_addr.s_addr = INADDR_NONE;
  return false;
}

std::u16string SocketAddress::AddressText() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  return qz::ToUtf16(text);
}

void SocketAddress::Save(ByteWriter& out) const {
  out.U16(AF_INET);
  out.Raw(&sin.sin_port, 2);  // network order, as held
  out.Raw(&sin.sin_addr, 4);
  const uint8_t zero[8] = {};
  out.Raw(zero, 8);
}

HRESULT SocketAddress::Load(ByteReader& in) {
  uint16_t family = 0;
  uint8_t zero[8];
  HRESULT hr = in.U16(&family);
  if (SUCCEEDED(hr)) hr = in.Raw(&sin.sin_port, 2);
  if (SUCCEEDED(hr)) hr = in.Raw(&sin.sin_addr, 4);
  if (SUCCEEDED(hr)) hr = in.Raw(zero, 8);
  if (SUCCEEDED(hr) && family != AF_INET) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  sin.sin_family = AF_INET;
  return hr;
}

bool SenderRule::Parse(std::u16string_view text, SenderRule* out) {
  std::string narrow = qz::ToUtf8(text);
  int prefix = 32;
  if (auto slash = narrow.find('/'); slash != std::string::npos) {
    const std::string bits = narrow.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
    prefix = std::stoi(bits);
    if (prefix > 32) return false;
    narrow.resize(slash);
  }
  in_addr addr{};
  if (inet_pton(AF_INET, narrow.c_str(), &addr) != 1) return false;
  out->address = ntohl(addr.s_addr);
  out->prefix = prefix;
  return true;
}

bool SenderRule::Admits(uint32_t host_order) const {
  if (prefix == 0) return true;
  const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  return (host_order & mask) == (address & mask);
}

QZSocketHandlerImpl::QZSocketHandlerImpl(std::u16string object_name) : object_name_(std::move(object_name)) {}

QZSocketHandlerImpl::~QZSocketHandlerImpl() {
  // Owners destroy the handler in their own destructor, while their hooks still exist; this is the last net.
  Destroy();
}

QZSocketHandlerImpl::State QZSocketHandlerImpl::GetState() {
  std::lock_guard lock(lock_);
  return state_;
}

uint16_t QZSocketHandlerImpl::BoundPort() const {
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  int fd = socket_ >= 0 ? socket_ : send_socket_;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return 0;
  return ntohs(bound.sin_port);
}

void PrintReport(std::u16string_view who, const LogReport& report) {
  std::string line = qz::ToUtf8(who) + ": " + qz::ToUtf8(report.text);
  for (const auto& [name, value] : report.params) line += " " + qz::ToUtf8(name) + "=" + qz::ToUtf8(value);
  std::fprintf(stderr, "[%08X] %s\n", report.code, line.c_str());
}

void QZSocketHandlerImpl::Log(const LogReport& report) { PrintReport(object_name_, report); }

HRESULT QZSocketHandlerImpl::OpenSocket() {
  const bool receives = mode_ != 1;
  const bool sends = mode_ != 0;
  const bool multicast = remote_address.IsMulticast();
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (socket_ < 0) return SocketErrnoHResult(errno);
  const int one = 1;
  const int zero = 0;
  setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in bind_to = local_address.sin;
  if (receives && multicast) {
    // Hear the group on its port, and only the groups this socket joined.
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    bind_to.sin_addr = remote_address.sin.sin_addr;
  }
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&bind_to), sizeof bind_to) != 0) return SocketErrnoHResult(errno);
  if (receives) {
    // Each datagram tells how many the socket's buffer dropped before it (SO_RXQ_OVFL), so none is lost unseen.
    setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
    socket_drops_seen_ = 0;
    // The kernel queues at least a full set of buffers' worth of datagrams while the thread is busy.
    const int want = buffers_ * 2048 + 65536;
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0) {
      setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    }
  }
  const int pmtu = IP_PMTUDISC_DO;
  if (setsockopt(socket_, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) return SocketErrnoHResult(errno);
  send_socket_ = fcntl(socket_, F_DUPFD_CLOEXEC, 0);
  if (send_socket_ < 0) return SocketErrnoHResult(errno);
  if (sends) {
    // The duplicate shares the open file description, so it is made blocking through a socket of its own.
    ::close(send_socket_);
    send_socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (send_socket_ < 0) return SocketErrnoHResult(errno);
    setsockopt(send_socket_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(send_socket_, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    if (bind(send_socket_, reinterpret_cast<const sockaddr*>(&local_address.sin), sizeof local_address.sin) != 0) {
      return SocketErrnoHResult(errno);
    }
    if (multicast) {
      const int ttl = multicast_scope;
      if (setsockopt(send_socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        return SocketErrnoHResult(errno);
      if (setsockopt(send_socket_, IPPROTO_IP, IP_MULTICAST_IF, &local_address.sin.sin_addr,
                     sizeof local_address.sin.sin_addr) != 0) {
        return SocketErrnoHResult(errno);
      }
    }
  }
  return S_OK;
}

HRESULT QZSocketHandlerImpl::JoinGroup() {
  if (local_address.sin.sin_addr.s_addr != htonl(INADDR_ANY)) {
    ip_mreq request{};
    request.imr_multiaddr = remote_address.sin.sin_addr;
    request.imr_interface = local_address.sin.sin_addr;
    if (setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
      return SocketErrnoHResult(errno);
    return S_OK;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return SocketErrnoHResult(errno);
  // The group is joined once per interface, however many addresses it carries: a second join of the same
  // interface is refused (EADDRINUSE).
  std::vector<unsigned> joined;
  std::u16string passed_over;  // each interface seen and why it was not joined
  auto pass_over = [&](const ifaddrs* entry, const char* text, std::u16string why) {
    if (!passed_over.empty()) passed_over += u", ";
    passed_over += qz::ToUtf16(std::string(entry->ifa_name) + " " + text) + u" (" + why + u")";
  };
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    const in_addr address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    bool listed = false;
    for (const auto& name : interfaces) {
      const std::string wanted = qz::ToUtf8(name);
      listed = listed || wanted == entry->ifa_name || wanted == text;
    }
    // Loopback and point-to-point links are joined only when the owner's list names them.
    const char16_t* why = nullptr;
    if (!interfaces.empty() && !listed) why = u"not listed";
    else if (!(flags & IFF_UP)) why = u"down";
    else if (!(flags & IFF_MULTICAST)) why = u"no multicast";
    else if (interfaces.empty() && (flags & IFF_LOOPBACK)) why = u"loopback";
    else if (interfaces.empty() && (flags & IFF_POINTOPOINT)) why = u"point-to-point";
    if (why) {
      pass_over(entry, text, why);
      continue;
    }
    const unsigned index = if_nametoindex(entry->ifa_name);  // an address's label ("eth0:1") names its interface
    if (index == 0) {
      pass_over(entry, text, u"no interface index: " + qz::ToUtf16(std::strerror(errno)));
      continue;
    }
    if (std::find(joined.begin(), joined.end(), index) != joined.end()) continue;
    ip_mreqn request{};
    request.imr_multiaddr = remote_address.sin.sin_addr;
    request.imr_ifindex = static_cast<int>(index);
    if (setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
      // One interface that refuses leaves the others joined; a receiver that joined none says so below.
      pass_over(entry, text, u"join refused: " + qz::ToUtf16(std::strerror(errno)));
      continue;
    }
    joined.push_back(index);
  }
  freeifaddrs(list);
  if (joined.empty()) {
    // Nothing sent to the group can arrive: say so, with what was looked at and the setting that chose it.
    std::u16string setting;
    for (const auto& name : interfaces) setting += (setting.empty() ? u"" : u", ") + name;
    if (setting.empty()) setting = u"(not set: every up, multicast-capable interface but loopback and point-to-point)";
    Log({3, kNoInterfaceJoined, HRESULT_FROM_WIN32(ERROR_NOT_FOUND), u"The group was joined on no interface",
         {{u"Group", remote_address.AddressText() + u":" + qz::ToUtf16(std::to_string(local_address.Port()))},
          {u"Interfaces", setting},
          {u"Tried", passed_over.empty() ? u"(no IPv4 interface)" : passed_over}}});
  }
  return S_OK;
}

void QZSocketHandlerImpl::NoteSocketDrops(uint32_t count) {
  // The kernel's count runs from the socket's opening and wraps at 2^32.
  const uint32_t newly = count - socket_drops_seen_;
  if (newly == 0 || newly > 0x80000000u) return;  // none, or a count older than one already seen
  socket_drops_seen_ = count;
  socket_dropped_ += newly;
}

uint64_t QZSocketHandlerImpl::TakeSocketDropped() { return socket_dropped_.exchange(0); }

void QZSocketHandlerImpl::CloseSocket() {
  if (socket_ >= 0) {
    // The drops since the last datagram read are counted too, before the count goes with the socket.
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof memory;
    if (mode_ != 1 && getsockopt(socket_, SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 &&
        size > SK_MEMINFO_DROPS * sizeof(uint32_t))
      NoteSocketDrops(memory[SK_MEMINFO_DROPS]);
    shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    socket_ = -1;
  }
  if (send_socket_ >= 0) {
    ::close(send_socket_);
    send_socket_ = -1;
  }
}

HRESULT QZSocketHandlerImpl::Create(int32_t mode, int32_t buffers, int32_t header_size, int32_t data_size,
                                    int32_t timeout_ms) {
  std::lock_guard lock(lock_);
  if (state_ != kInitial && state_ != kDestroyed) return kPreconditionNotMet;
  mode_ = mode;
  timeout_ms_ = timeout_ms;
  buffers_ = buffers;
  stopping_ = false;
  HRESULT hr = OpenSocket();
  if (SUCCEEDED(hr) && mode_ != 1) {
    hr = receive_pool_.Create(header_size, data_size, buffers);
    if (SUCCEEDED(hr) && remote_address.IsMulticast()) hr = JoinGroup();
  }
  if (SUCCEEDED(hr) && mode_ != 0) hr = transmit_pool_.Create(header_size, data_size, buffers);
  if (SUCCEEDED(hr)) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) hr = SocketErrnoHResult(errno);
  }
  if (FAILED(hr)) {
    // A failed Create keeps nothing: the socket, the pools and the port are let go at once.
    CloseSocket();
    receive_pool_.Destroy();
    transmit_pool_.Destroy();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    return hr;
  }
  Log({3, kSocketUserStarted, S_OK, u"An object started using a QZSocket",
       {{u"ObjectName", object_name_},
        {u"LocalAddress", local_address.AddressText()},
        {u"LocalPort", qz::ToUtf16(std::to_string(local_address.Port()))},
        {u"RemoteAddress", remote_address.AddressText()},
        {u"RemotePort", qz::ToUtf16(std::to_string(remote_address.Port()))}}});
  state_ = kCreated;
  return S_OK;
}

HRESULT QZSocketHandlerImpl::Start() {
  std::lock_guard lock(lock_);
  if (state_ != kCreated) return kPreconditionNotMet;
  {
    std::lock_guard queue(queue_lock_);
    stop_key_ = false;
  }
  thread_ = std::thread([this] { RunThread(); });
  if (mode_ != 1) {
    CQZSocketBuffer* buffer = nullptr;
    while (SUCCEEDED(receive_pool_.Get(&buffer, 0))) RecvFrom(buffer);
  }
  state_ = kRunning;
  return S_OK;
}

HRESULT QZSocketHandlerImpl::Stop() {
  std::lock_guard lock(lock_);
  if (state_ != kRunning) return S_OK;
  stopping_ = true;
  {
    std::lock_guard queue(queue_lock_);
    stop_key_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  state_ = kStopped;
  return S_OK;
}

HRESULT QZSocketHandlerImpl::Destroy() {
  if (GetState() == kRunning) Stop();
  std::lock_guard lock(lock_);
  if (state_ == kInitial || state_ == kDestroyed) return S_OK;
  Log({3, kSocketUserStopped, S_OK, u"An object stopped using a QZSocket",
       {{u"ObjectName", object_name_},
        {u"LocalAddress", local_address.AddressText()},
        {u"LocalPort", qz::ToUtf16(std::to_string(local_address.Port()))},
        {u"RemoteAddress", remote_address.AddressText()},
        {u"RemotePort", qz::ToUtf16(std::to_string(remote_address.Port()))}}});
  // A handler created but never run still holds its socket; it goes here.
  CloseSocket();
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  {
    std::lock_guard queue(queue_lock_);
    for (CQZSocketBuffer* buffer : posted_) receive_pool_.Release(buffer);
    posted_.clear();
    for (auto& [buffer, ok] : sent_) transmit_pool_.Release(buffer);
    sent_.clear();
  }
  receive_pool_.Destroy();
  transmit_pool_.Destroy();
  state_ = kDestroyed;
  return S_OK;
}

HRESULT QZSocketHandlerImpl::GetTransmitBuffer(CQZSocketBuffer** out, uint32_t wait_ms) {
  return transmit_pool_.Get(out, wait_ms);
}

HRESULT QZSocketHandlerImpl::ReleaseReceiveBuffer(CQZSocketBuffer* buffer) { return receive_pool_.Release(buffer); }

HRESULT QZSocketHandlerImpl::ReleaseTransmitBuffer(CQZSocketBuffer* buffer) {
  return transmit_pool_.Release(buffer);
}

HRESULT QZSocketHandlerImpl::RecvFrom(CQZSocketBuffer* buffer) {
  if (!buffer) return E_INVALIDARG;
  return RecvFrom(std::span<CQZSocketBuffer* const>(&buffer, 1));
}

HRESULT QZSocketHandlerImpl::RecvFrom(std::span<CQZSocketBuffer* const> buffers) {
  bool wake = false;
  {
    std::lock_guard queue(queue_lock_);
    for (CQZSocketBuffer* buffer : buffers) {
      if (buffer) posted_.push_back(buffer);
    }
    // Only a thread that waits without the socket needs telling; one that watches it finds the buffers itself.
    wake = idle_ && !posted_.empty();
    if (wake) idle_ = false;
  }
  if (wake) Wake();
  return S_OK;
}

HRESULT QZSocketHandlerImpl::SendTo(CQZSocketBuffer* buffer) {
  if (!buffer) return E_INVALIDARG;
  iovec parts[2];
  int count = 0;
  if (buffer->header_length > 0) parts[count++] = {buffer->header.get(), static_cast<size_t>(buffer->header_length)};
  parts[count++] = {buffer->data.get(), static_cast<size_t>(buffer->data_length)};
  msghdr message{};
  sockaddr_in to = remote_address.sin;
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = parts;
  message.msg_iovlen = count;
  const ssize_t sent = sendmsg(send_socket_, &message, MSG_NOSIGNAL);
  if (sent < 0) return SocketErrnoHResult(errno);
  bool wake = false;
  {
    std::lock_guard queue(queue_lock_);
    // The thread is woken once for as many completions as half the pool holds (and takes all that wait by
    // then): a sender that finds the pool empty has always had the thread woken for what it sent, and a
    // steady run of sends costs one wake-up for a batch rather than one for each.
    sent_.emplace_back(buffer, true);
    wake = sent_.size() == static_cast<size_t>(std::max(1, buffers_ / 2));
  }
  if (wake) Wake();
  return S_OK;
}

HRESULT QZSocketHandlerImpl::Repost(CQZSocketBuffer* buffer) {
  return Stopping() ? ReleaseReceiveBuffer(buffer) : RecvFrom(buffer);
}

HRESULT QZSocketHandlerImpl::Repost(std::span<CQZSocketBuffer* const> buffers) {
  if (!Stopping()) return RecvFrom(buffers);
  for (CQZSocketBuffer* buffer : buffers) ReleaseReceiveBuffer(buffer);
  return S_OK;
}

HRESULT QZSocketHandlerImpl::OnReceive(CQZSocketBuffer* buffer, bool) { return Repost(buffer); }

HRESULT QZSocketHandlerImpl::OnSendComplete(CQZSocketBuffer* buffer, bool) { return ReleaseTransmitBuffer(buffer); }

void QZSocketHandlerImpl::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

bool QZSocketHandlerImpl::SenderAllowed(const sockaddr_in& source) {
  if (allowed_senders.empty()) return true;
  const uint32_t address = ntohl(source.sin_addr.s_addr);
  for (const auto& rule : allowed_senders) {
    if (rule.Admits(address)) return true;
  }
  uint64_t count = 0;
  if (refused_senders_.Admit(source.sin_addr, &count)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    Log({3, kSenderNotAllowed, E_ACCESSDENIED, u"Sender not allowed", {{u"Sender", qz::ToUtf16(text)}}});
  }
  return false;
}

void QZSocketHandlerImpl::RunThread() {
  if (thread_priority != 0) setpriority(PRIO_PROCESS, 0, -thread_priority);
  uint64_t quiet_since = qz::MonotonicNanos();
  for (;;) {
    bool want_socket = false;
    bool stop = false;
    std::deque<std::pair<CQZSocketBuffer*, bool>> sent;
    {
      std::lock_guard queue(queue_lock_);
      want_socket = !posted_.empty() && socket_ >= 0;
      idle_ = !want_socket;
      sent.swap(sent_);
      stop = stop_key_;
    }
    for (auto& [buffer, ok] : sent) {
      HRESULT hr = OnSendComplete(buffer, ok);
      if (FAILED(hr)) Log({1, kSocketCallFailed, hr, u"Calling OnSendComplete with overlapped buffer", {}});
    }
    if (stop) {
      // Stop key: close the socket; every posted receive completes as failed, then the thread ends.
      CloseSocket();
      std::deque<CQZSocketBuffer*> aborted;
      {
        std::lock_guard queue(queue_lock_);
        aborted.swap(posted_);
      }
      for (CQZSocketBuffer* buffer : aborted) {
        buffer->header_length = buffer->data_length = 0;
        HRESULT hr = OnReceive(buffer, false);
        if (FAILED(hr)) Log({1, kSocketCallFailed, hr, u"Calling OnReceive with overlapped buffer", {}});
      }
      return;
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {want_socket ? socket_ : -1, POLLIN, 0}};
    int wait_ms = -1;
    if (timeout_ms_ >= 0) {
      const uint64_t elapsed_ms = (qz::MonotonicNanos() - quiet_since) / 1000000;
      wait_ms = elapsed_ms >= static_cast<uint64_t>(timeout_ms_) ? 0 : static_cast<int>(timeout_ms_ - elapsed_ms);
    }
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Log({1, kCompletionStatusFailed, SocketErrnoHResult(errno), u"Getting queued completion status", {}});
      return;
    }
    if (ready == 0) {
      quiet_since = qz::MonotonicNanos();
      HRESULT hr = OnTimeout(static_cast<uint32_t>(timeout_ms_));
      if (FAILED(hr)) Log({1, kSocketCallFailed, hr, u"Calling OnTimeout", {}});
      continue;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
    }
    if (!(fds[1].revents & (POLLIN | POLLERR))) continue;
    if (ReceiveBatches(&quiet_since)) {
      // The socket ran dry while datagrams flow: let the next ones gather instead of waking for each of them.
      const timespec pause{0, kCoalesceNanos};
      nanosleep(&pause, nullptr);
    }
  }
}

bool QZSocketHandlerImpl::ReceiveBatches(uint64_t* quiet_since) {
  // Up to kReceiveBatch posted buffers are filled by one recvmmsg; the socket is read until it is empty or no
  // buffer is posted, and the owner hears of the end of each batch once.
  CQZSocketBuffer* batch[kReceiveBatch];
  mmsghdr messages[kReceiveBatch];
  iovec parts[kReceiveBatch][2];
  alignas(cmsghdr) uint8_t control[kReceiveBatch][CMSG_SPACE(sizeof(uint32_t))];
  bool received_any = false;
  for (;;) {
    int taken = 0;
    {
      std::lock_guard queue(queue_lock_);
      while (taken < kReceiveBatch && !posted_.empty()) {
        batch[taken++] = posted_.front();
        posted_.pop_front();
      }
    }
    if (taken == 0) return false;
    for (int i = 0; i < taken; ++i) {
      CQZSocketBuffer* buffer = batch[i];
      int count = 0;
      if (buffer->header_capacity > 0) {
        parts[i][count++] = {buffer->header.get(), static_cast<size_t>(buffer->header_capacity)};
      }
      parts[i][count++] = {buffer->data.get(), static_cast<size_t>(buffer->data_capacity)};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &buffer->source;
      messages[i].msg_hdr.msg_namelen = sizeof buffer->source;
      messages[i].msg_hdr.msg_iov = parts[i];
      messages[i].msg_hdr.msg_iovlen = static_cast<size_t>(count);
      messages[i].msg_hdr.msg_control = control[i];
      messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    const int received = recvmmsg(socket_, messages, static_cast<unsigned>(taken), MSG_DONTWAIT, nullptr);
    const int filled = received > 0 ? received : 0;
    if (filled < taken) {
      // The buffers left unfilled go back to the front, in their order.
      std::lock_guard queue(queue_lock_);
      for (int i = taken - 1; i >= filled; --i) posted_.push_front(batch[i]);
    }
    if (filled > 0) *quiet_since = qz::MonotonicNanos();
    for (int i = 0; i < filled; ++i) {
      msghdr& header = messages[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL || c->cmsg_len < CMSG_LEN(sizeof(uint32_t)))
          continue;
        uint32_t count = 0;
        std::memcpy(&count, CMSG_DATA(c), sizeof count);
        NoteSocketDrops(count);
      }
    }
    for (int i = 0; i < filled; ++i) {
      CQZSocketBuffer* buffer = batch[i];
      const int32_t size = static_cast<int32_t>(messages[i].msg_len);
      buffer->header_length = std::min(size, buffer->header_capacity);
      buffer->data_length = size - buffer->header_length;
      if (!SenderAllowed(buffer->source)) {
        Repost(buffer);
        continue;
      }
      const bool ok = !(messages[i].msg_hdr.msg_flags & MSG_TRUNC);
      HRESULT hr = OnReceive(buffer, ok);
      if (FAILED(hr)) Log({1, kSocketCallFailed, hr, u"Calling OnReceive with overlapped buffer", {}});
    }
    if (filled > 0) OnReceiveBatch();
    received_any = received_any || filled > 0;
    if (filled < taken) return received_any;
  }
}

void QZSocketHandlerImpl::SaveSocketPart(ByteWriter& out) const {
  out.U16(kCookie);
  out.U16(1);
  out.I32(mode_);
  local_address.Save(out);
  remote_address.Save(out);
  out.I32(multicast_scope);
}

HRESULT QZSocketHandlerImpl::LoadSocketPart(ByteReader& in) {
  HRESULT hr = in.Cookie();
  if (FAILED(hr) || FAILED(hr = in.Version())) return hr;
  if (FAILED(hr = in.I32(&mode_))) return hr;
  if (FAILED(hr = local_address.Load(in))) return hr;
  if (FAILED(hr = remote_address.Load(in))) return hr;
  return in.I32(&multicast_scope);
}

}  // namespace qz::beam
