// QZSocketTCP: a blocking IPv4 TCP endpoint with a five-state life (Unstarted, Started, Ready, Listening,
// Connected) that listens, connects, or takes over an accepted connection. Failures are bare HRESULTs
// (errno e becomes HRESULT_FROM_WIN32(e)); a wrong state is E_FAIL.
#pragma once

#include "base/hresult.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace qz::beam {

class QZSocketTCP {
 public:
  enum State { kUnstarted = 0, kStarted = 1, kReady = 2, kListening = 3, kConnected = 4 };

  QZSocketTCP() { Initialize(); }
  ~QZSocketTCP() { Close(); }
  QZSocketTCP(const QZSocketTCP&) = delete;
  QZSocketTCP& operator=(const QZSocketTCP&) = delete;

  HRESULT Initialize();
  // Empty text: any address. A name that does not resolve fails with E_FAIL and leaves the address.
  HRESULT SetLocalAddress(std::u16string_view text) { return SetAddress(&local_, text); }
  HRESULT SetRemoteAddress(std::u16string_view text) { return SetAddress(&remote_, text); }
  HRESULT SetLocalPort(uint16_t port);
  HRESULT SetRemotePort(uint16_t port);
  HRESULT GetLocalPort(uint16_t* port) const;
  HRESULT Listen();
  // Blocks until connected or refused.
  HRESULT Connect();
  // Takes one pending connection into target (Ready); S_OK without effect when not listening.
  HRESULT Accept(QZSocketTCP* target, sockaddr_in* peer = nullptr);
  HRESULT Attach(int fd);
  // One send; *sent says how much went.
  HRESULT Send(const void* data, int length, uint32_t* sent);
  // S_OK with data, S_FALSE when the peer closed in order, a failure otherwise (time-out included).
  HRESULT Receive(void* buffer, int size, uint32_t* received);
  HRESULT Block(bool blocking);
  State GetState() const { return state_.load(); }
  // Ends a blocked Receive or Accept from another thread (the socket stays to be closed).
  void Interrupt();
  HRESULT Close();
  const sockaddr_in& Remote() const { return remote_; }
  int Handle() const { return fd_; }

  uint32_t send_buffer = 65536;
  uint32_t receive_buffer = 65536;
  uint32_t receive_timeout_ms = 20000;

 private:
  HRESULT SetAddress(sockaddr_in* address, std::u16string_view text);
  void SetOptions();

  std::atomic<int> fd_{-1};
  sockaddr_in local_{};
  sockaddr_in remote_{};
  std::atomic<State> state_{kStarted};
};

}  // namespace qz::beam
