// Ports over termios: the table of open ports, the service thread of each port, and the calls.
//
// Locking: the table's mutex guards the table of ports; each Port's mutex_ guards everything of the port the
// calls and its service thread share. Neither lock is held while an event is set by the other.
//
// Lifetime: the table holds one reference to each open port and every call holds another while it runs, so
// a port goes once, with the last of them. Closing stops the service thread, ends the outstanding operations,
// ends the owner's waits that serve the input (closed_event_) and, once they have left their poll of the device,
// closes the descriptors; a call still running on the port then is refused rather than left pending.
// The table itself is never destroyed: threads of a component that never closed its port may still call
// it while the process exits.
#include "serial/serial.h"

#include "base/asciicase.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "kernel/descriptorwait.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kSerialDeviceKind = 0;
constexpr DWORD kDefaultQueue = 4096;

struct Speed {
  DWORD baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                             {150, B150},       {200, B200},       {300, B300},       {600, B600},
                             {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                             {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                             {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

void Complete(OVERLAPPED* ov, DWORD error, DWORD bytes) {
  ov->InternalHigh = bytes;
  std::atomic_ref<ULONG_PTR>(ov->Internal).store(error, std::memory_order_release);
  if (ov->hEvent) SetEvent(ov->hEvent);
}

class Port {
 public:
  Port(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Port() { Shutdown(); }

  bool Start();
  void Shutdown();

  BOOL Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED* ov);
  BOOL Write(const void* buffer, DWORD length, DWORD* written, OVERLAPPED* ov);
  BOOL WaitEvent(DWORD* events, OVERLAPPED* ov);
  void Cancel();
  BOOL SetState(const DCB& dcb);
  DCB GetState() {
    std::lock_guard lock(mutex_);
    return dcb_;
  }
  void SetTimeouts(const COMMTIMEOUTS& t) {
    std::lock_guard lock(mutex_);
    timeouts_ = t;
    Wake();
  }
  COMMTIMEOUTS GetTimeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  void SetQueues(DWORD in) {
    std::lock_guard lock(mutex_);
    in_size_ = in ? in : kDefaultQueue;
    Wake();
  }
  DWORD GetMask() {
    std::lock_guard lock(mutex_);
    return mask_;
  }
  void SetMask(DWORD mask);
  void ClearErrors(DWORD* errors, COMSTAT* stat);
  DWORD Modem() {
    std::lock_guard lock(mutex_);
    return modem_;
  }
  void Escape(DWORD function) {
    std::lock_guard lock(mutex_);
    escapes_.push_back(function);
  }
  BOOL Flush();
  // qz::serial::WaitForMultipleObjectsOnPort until `deadline`.
  DWORD WaitServingInput(DWORD count, const HANDLE* handles, uint64_t deadline);
  std::vector<DWORD> WriteLog() {
    std::lock_guard lock(mutex_);
    return write_log_;
  }
  bool ReadOutstanding() {
    std::lock_guard lock(mutex_);
    return read_ov_ != nullptr;
  }
  const std::string& path() const { return path_; }
  termios Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  void Run();
  void Wake() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  DWORD OutQueue() const {
    int n = 0;
    return fd_ >= 0 && ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<DWORD>(n) : 0;
  }
  // mutex_ held: adds events to the history and completes a waiting WaitCommEvent.
  void Raise(DWORD events, std::vector<HANDLE>* wake);
  void ServeRead(Clock::time_point now, std::vector<HANDLE>* wake);
  // mutex_ held: takes what the device holds into the queue, as far as it has room, given what poll reported
  // for the device (`ready`); a hang-up with nothing more to take is the line gone.
  void TakeInput(short ready, std::vector<HANDLE>* wake);
  void TryWrite(std::vector<HANDLE>* wake);
  void OnLines(const uint8_t* data, size_t size, std::vector<HANDLE>* wake);
  // mutex_ held: the port is closing; the call is refused (ERROR_INVALID_HANDLE, as after the close).
  bool Closed() const {
    if (!closing_) return false;
    SetLastError(ERROR_INVALID_HANDLE);
    return true;
  }
  // mutex_ held: the line is gone for good; the device is no longer watched.
  void LineGone(int error) {
    if (!line_gone_) line_gone_ = qz::Win32ErrorFromErrno(error);
  }

  int fd_;  // -1 once closed (mutex_ while calls may run)
  const std::string path_;
  int wake_fd_ = -1;   // as fd_
  int lines_fd_ = -1;  // as fd_
  std::string lines_path_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable drained_;  // mutex_; output emptied or the port closed
  bool closing_ = false;             // mutex_
  DCB dcb_{};                        // mutex_
  termios written_{};                // mutex_; the settings last written to the terminal
  COMMTIMEOUTS timeouts_{};          // mutex_
  DWORD in_size_ = kDefaultQueue;    // mutex_
  std::deque<uint8_t> in_;           // mutex_; bytes received and not yet read
  Clock::time_point last_rx_{};      // mutex_; when bytes last arrived
  bool device_drained_ = false;      // mutex_; the last read of the device took all it held
  DWORD mask_ = 0;                   // mutex_
  DWORD history_ = 0;                // mutex_; events of the mask not yet reported
  DWORD errors_ = 0;                 // mutex_; CE_* since the last ClearCommError
  DWORD modem_ = 0;                  // mutex_
  std::vector<DWORD> escapes_;       // mutex_
  std::vector<DWORD> write_log_;     // mutex_
  bool tx_busy_ = false;             // mutex_; bytes written whose draining is not yet seen
  DWORD line_gone_ = 0;              // mutex_; the error of a line that went away (its far end hung up), else 0
  int flush_waiters_ = 0;            // mutex_
  // Input served by the owner's waits (WaitServingInput) from its first such wait until CancelIo or the close:
  // the service thread leaves the device's input to them.
  bool direct_input_ = false;            // mutex_
  int direct_waiters_ = 0;               // mutex_; threads in such a wait, whose poll may name fd_
  std::condition_variable waiters_gone_;  // mutex_; direct_waiters_ fell to 0 while the port closes
  HANDLE closed_event_ = nullptr;         // manual reset, set as the port closes; ends the waits serving input

  // The outstanding operations (mutex_).
  OVERLAPPED* read_ov_ = nullptr;
  uint8_t* read_buf_ = nullptr;
  DWORD read_len_ = 0;
  DWORD read_got_ = 0;
  Clock::time_point read_start_{};
  OVERLAPPED* write_ov_ = nullptr;
  std::vector<uint8_t> write_data_;
  size_t write_done_ = 0;
  OVERLAPPED* wait_ov_ = nullptr;
  DWORD* wait_out_ = nullptr;
};

bool Port::Start() {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  written_ = t;
  dcb_.DCBlength = sizeof(DCB);
  dcb_.BaudRate = 9600;
  for (const Speed& s : kSpeeds)
    if (s.code == cfgetospeed(&t)) dcb_.BaudRate = s.baud;
  dcb_.fBinary = 1;
  dcb_.ByteSize = 8;
  dcb_.fDtrControl = DTR_CONTROL_ENABLE;
  dcb_.fRtsControl = RTS_CONTROL_ENABLE;
  dcb_.XonChar = 0x11;
  dcb_.XoffChar = 0x13;

  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  closed_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!closed_event_) return false;
  lines_path_ = qz::serial::LinesSocketPath(path_);
  const std::string dir = qz::StateDirectory() + "/serial";
  if (qz::MakeDirectories(dir, 0770) != 0) return false;
  lines_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (lines_fd_ < 0 || lines_path_.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, lines_path_.c_str(), lines_path_.size() + 1);
  struct stat st{};
  if (lstat(lines_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(lines_path_.c_str());
  if (bind(lines_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  chmod(lines_path_.c_str(), 0660);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Port::Shutdown() {
  std::vector<HANDLE> wake;
  {
    std::lock_guard lock(mutex_);
    if (closing_ && !thread_.joinable()) return;
    closing_ = true;
  }
  if (thread_.joinable()) {
    Wake();
    thread_.join();
  }
  if (closed_event_) SetEvent(closed_event_);
  Cancel();
  {
    // Under the lock: a call still running on the port sees the descriptors gone, never a reused number; a
    // wait serving input has left its poll of the device first.
    std::unique_lock lock(mutex_);
    waiters_gone_.wait(lock, [&] { return direct_waiters_ == 0; });
    if (lines_fd_ >= 0) {
      close(lines_fd_);
      unlink(lines_path_.c_str());
      lines_fd_ = -1;
    }
    if (wake_fd_ >= 0) close(wake_fd_), wake_fd_ = -1;
    if (fd_ >= 0) close(fd_), fd_ = -1;
  }
  // No new wait names the event once closing_ is set, and the last one has left.
  if (closed_event_) CloseHandle(std::exchange(closed_event_, nullptr));
  drained_.notify_all();
}

void Port::Raise(DWORD events, std::vector<HANDLE>*) {
  history_ |= events & mask_;
  if (wait_ov_ && history_) {
    *wait_out_ = std::exchange(history_, 0);
    Complete(std::exchange(wait_ov_, nullptr), 0, 0);
    wait_out_ = nullptr;
  }
}

void Port::ServeRead(Clock::time_point now, std::vector<HANDLE>*) {
  if (!read_ov_) return;
  if (line_gone_ && in_.empty()) {
    // Nothing more will come: the read ends with what it has, or with the line's error when it has nothing.
    Complete(std::exchange(read_ov_, nullptr), read_got_ ? 0 : line_gone_, read_got_);
    read_buf_ = nullptr;
    return;
  }
  const DWORD take = std::min<DWORD>(read_len_ - read_got_, static_cast<DWORD>(in_.size()));
  std::copy_n(in_.begin(), take, read_buf_ + read_got_);
  in_.erase(in_.begin(), in_.begin() + take);
  read_got_ += take;
  bool done = read_got_ == read_len_;
  const COMMTIMEOUTS& t = timeouts_;
  if (!done && t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0)
    done = true;  // return at once with what is there
  // The interval: the line has paused. A pseudo-terminal carries no timing between bytes (a burst arrives in
  // one piece), so a device that holds no further byte counts as paused as well.
  if (!done && read_got_ > 0 && t.ReadIntervalTimeout != 0 &&
      (device_drained_ || now - last_rx_ >= std::chrono::milliseconds(t.ReadIntervalTimeout)))
    done = true;
  const uint64_t total = uint64_t{t.ReadTotalTimeoutMultiplier} * read_len_ + t.ReadTotalTimeoutConstant;
  if (!done && total != 0 && now - read_start_ >= std::chrono::milliseconds(total)) done = true;
  if (done) {
    Complete(std::exchange(read_ov_, nullptr), 0, read_got_);
    read_buf_ = nullptr;
  }
}

void Port::TakeInput(short ready, std::vector<HANDLE>* wake) {
  bool took = false;  // bytes came from the device
  if (fd_ >= 0 && !line_gone_ && (ready & (POLLIN | POLLHUP | POLLERR)) && in_.size() < in_size_) {
    uint8_t buf[4096];
    const size_t room = in_size_ - in_.size();
    const size_t want = std::min(room, sizeof buf);
    const ssize_t n = read(fd_, buf, want);
    device_drained_ = (n >= 0 && static_cast<size_t>(n) < want) || (n < 0 && errno == EAGAIN);
    if (n < 0 && errno != EAGAIN && errno != EINTR) LineGone(errno);
    if (n > 0) {
      took = true;
      in_.insert(in_.end(), buf, buf + n);
      last_rx_ = Clock::now();
      DWORD events = EV_RXCHAR;
      if (std::find(buf, buf + n, static_cast<uint8_t>(dcb_.EvtChar)) != buf + n) events |= EV_RXFLAG;
      Raise(events, wake);
    }
  }
  // Hung up with nothing more to read (what was still buffered is taken first, pass by pass).
  if ((ready & (POLLHUP | POLLERR)) && !took) LineGone(EIO);
}

void Port::TryWrite(std::vector<HANDLE>*) {
  while (write_ov_ && write_done_ < write_data_.size()) {
    const ssize_t n = write(fd_, write_data_.data() + write_done_, write_data_.size() - write_done_);
    if (n > 0) {
      write_done_ += static_cast<size_t>(n);
      tx_busy_ = true;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Complete(std::exchange(write_ov_, nullptr), qz::Win32ErrorFromErrno(errno),
                 static_cast<DWORD>(write_done_));
      }
      return;
    }
  }
  if (write_ov_) Complete(std::exchange(write_ov_, nullptr), 0, static_cast<DWORD>(write_done_));
}

void Port::OnLines(const uint8_t* d, size_t size, std::vector<HANDLE>* wake) {
  if (size != qz::serial::kLinesMessageSize) return;
  const DWORD value = DWORD{d[1]} | DWORD{d[2]} << 8 | DWORD{d[3]} << 16 | DWORD{d[4]} << 24;
  switch (static_cast<qz::serial::LinesKind>(d[0])) {
    case qz::serial::LinesKind::kBreak:
      errors_ |= CE_BREAK;
      Raise(EV_BREAK, wake);
      break;
    case qz::serial::LinesKind::kLineError: {
      const DWORD bits = value & (CE_FRAME | CE_RXPARITY | CE_OVERRUN);
      if (!bits) break;
      errors_ |= bits;
      Raise(EV_ERR, wake);
      break;
    }
    case qz::serial::LinesKind::kModemLines: {
      const DWORD lines = value & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
      const DWORD changed = lines ^ modem_;
      modem_ = lines;
      DWORD events = 0;
      if (changed & MS_CTS_ON) events |= EV_CTS;
      if (changed & MS_DSR_ON) events |= EV_DSR;
      if (changed & MS_RLSD_ON) events |= EV_RLSD;
      if (changed & lines & MS_RING_ON) events |= EV_RING;
      Raise(events, wake);
      break;
    }
  }
}

void Port::Run() {
  std::vector<HANDLE> wake;
  uint8_t buf[4096];
  for (;;) {
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {lines_fd_, POLLIN, 0}, {fd_, 0, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      // A line that went away reports its hang-up at every poll: it is not watched any more.
      if (line_gone_) fds[2].fd = -1;
      if (in_.size() < in_size_ && !direct_input_) fds[2].events |= POLLIN;
      if (write_ov_) fds[2].events |= POLLOUT;
      const auto now = Clock::now();
      if (read_ov_) {
        if (read_got_ > 0 && timeouts_.ReadIntervalTimeout && timeouts_.ReadIntervalTimeout != MAXDWORD) {
          const auto left = last_rx_ + std::chrono::milliseconds(timeouts_.ReadIntervalTimeout) - now;
          timeout = static_cast<int>(std::max<int64_t>(
              1, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        const uint64_t total = uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * read_len_ +
                               timeouts_.ReadTotalTimeoutConstant;
        if (total) {
          const auto left = read_start_ + std::chrono::milliseconds(total) - now;
          const int ms = static_cast<int>(
              std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      }
      // Output draining cannot be polled for: look again shortly while somebody waits for it.
      if ((tx_busy_ && (mask_ & EV_TXEMPTY)) || flush_waiters_) timeout = timeout < 0 ? 2 : std::min(timeout, 2);
    }
    const int r = poll(fds, 3, timeout);
    if (r < 0 && errno != EINTR) return;
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = read(wake_fd_, &v, sizeof v);
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        const ssize_t n = recv(lines_fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        OnLines(buf, static_cast<size_t>(n), &wake);
      }
    }
    TakeInput(fds[2].revents, &wake);
    if (write_ov_ && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) TryWrite(&wake);
    ServeRead(Clock::now(), &wake);
    // The drain is looked at only for somebody who waits for it: a mask that asks for EV_TXEMPTY later looks
    // itself (SetMask), and output sent before then is not reported.
    if (((tx_busy_ && (mask_ & EV_TXEMPTY)) || flush_waiters_) && !write_ov_ && OutQueue() == 0) {
      if (std::exchange(tx_busy_, false)) Raise(EV_TXEMPTY, &wake);
      drained_.notify_all();
    }
  }
}

BOOL Port::Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED* ov) {
  std::unique_lock lock(mutex_);
  if (Closed()) return FALSE;
  if (read_ov_ || !ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ov->hEvent) ResetEvent(ov->hEvent);
  ov->InternalHigh = 0;
  if (line_gone_ && in_.empty()) {
    std::atomic_ref<ULONG_PTR>(ov->Internal).store(line_gone_);
    if (read) *read = 0;
    SetLastError(line_gone_);
    return FALSE;
  }
  std::atomic_ref<ULONG_PTR>(ov->Internal).store(STATUS_PENDING);
  read_ov_ = ov;
  read_buf_ = static_cast<uint8_t*>(buffer);
  read_len_ = length;
  read_got_ = 0;
  read_start_ = Clock::now();
  std::vector<HANDLE> wake;
  const bool at_once = timeouts_.ReadIntervalTimeout == MAXDWORD && timeouts_.ReadTotalTimeoutMultiplier == 0 &&
                       timeouts_.ReadTotalTimeoutConstant == 0;  // answers with what is there, even nothing
  // With the input left to the owner's waits, what waits in the terminal is taken here for an answer at once.
  if (at_once && direct_input_) TakeInput(POLLIN, &wake);
  if (length == 0 || in_.size() >= length || at_once) ServeRead(read_start_, &wake);
  if (!read_ov_) {
    // Room was made in the queue: the service thread takes what waits in the terminal.
    if (ov->InternalHigh > 0) Wake();
    if (read) *read = static_cast<DWORD>(ov->InternalHigh);
    return TRUE;
  }
  // The service thread serves the read when bytes arrive (it watches the device while the queue has room). It
  // is told now only when it must act without new bytes: queued bytes to hand over, or a total timeout to keep.
  const uint64_t total = uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * length + timeouts_.ReadTotalTimeoutConstant;
  if (!in_.empty() || total != 0) Wake();
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL Port::Write(const void* buffer, DWORD length, DWORD* written, OVERLAPPED* ov) {
  std::unique_lock lock(mutex_);
  if (Closed()) return FALSE;
  if (write_ov_ || !ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  write_log_.push_back(length);
  if (ov->hEvent) ResetEvent(ov->hEvent);
  std::atomic_ref<ULONG_PTR>(ov->Internal).store(STATUS_PENDING);
  ov->InternalHigh = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  write_data_.assign(bytes, bytes + length);
  write_done_ = 0;
  write_ov_ = ov;
  std::vector<HANDLE> wake;
  TryWrite(&wake);
  if (!write_ov_) {
    // Done at once. The service thread watches the output drain for a comm-event waiter; Flush tells it itself.
    if (mask_ & EV_TXEMPTY) Wake();
    if (written) *written = static_cast<DWORD>(ov->InternalHigh);
    const DWORD error = static_cast<DWORD>(ov->Internal);
    if (error) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  }
  Wake();
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL Port::WaitEvent(DWORD* events, OVERLAPPED* ov) {
  std::lock_guard lock(mutex_);
  if (Closed()) return FALSE;
  if (!ov || !events || mask_ == 0 || wait_ov_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ov->hEvent) ResetEvent(ov->hEvent);
  std::atomic_ref<ULONG_PTR>(ov->Internal).store(STATUS_PENDING);
  ov->InternalHigh = 0;
  if (history_) {
    *events = std::exchange(history_, 0);
    Complete(ov, 0, 0);
    return TRUE;
  }
  wait_ov_ = ov;
  wait_out_ = events;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

void Port::SetMask(DWORD mask) {
  std::lock_guard lock(mutex_);
  mask_ = mask;
  history_ = 0;
  // Output sent before the mask asked for EV_TXEMPTY is not reported; output still going out is, once drained.
  if (tx_busy_ && (mask & EV_TXEMPTY)) {
    if (OutQueue() == 0)
      tx_busy_ = false;
    else
      Wake();
  }
  if (wait_ov_) {
    *wait_out_ = 0;
    wait_out_ = nullptr;
    Complete(std::exchange(wait_ov_, nullptr), 0, 0);
  }
}

void Port::Cancel() {
  std::lock_guard lock(mutex_);
  // The owner that served the input ends its I/O: the service thread takes the input again.
  if (std::exchange(direct_input_, false)) Wake();
  if (read_ov_) {
    Complete(std::exchange(read_ov_, nullptr), ERROR_OPERATION_ABORTED, read_got_);
    read_buf_ = nullptr;
  }
  if (write_ov_) Complete(std::exchange(write_ov_, nullptr), ERROR_OPERATION_ABORTED, static_cast<DWORD>(write_done_));
  if (wait_ov_) {
    wait_out_ = nullptr;
    Complete(std::exchange(wait_ov_, nullptr), ERROR_OPERATION_ABORTED, 0);
  }
}

void Port::ClearErrors(DWORD* errors, COMSTAT* stat) {
  std::lock_guard lock(mutex_);
  if (errors) *errors = std::exchange(errors_, 0);
  if (stat) {
    *stat = COMSTAT{};
    stat->cbInQue = static_cast<DWORD>(in_.size());
    stat->cbOutQue = OutQueue();
  }
}

BOOL Port::Flush() {
  std::unique_lock lock(mutex_);
  if (closing_ || (!write_ov_ && OutQueue() == 0)) return TRUE;  // sent already: nothing to watch
  ++flush_waiters_;
  Wake();
  drained_.wait(lock, [&] { return closing_ || (!write_ov_ && OutQueue() == 0); });
  --flush_waiters_;
  return TRUE;
}

DWORD Port::WaitServingInput(DWORD count, const HANDLE* handles, uint64_t deadline) {
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  std::copy_n(handles, count, all);
  std::vector<HANDLE> wake;
  for (;;) {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (closing_) break;
      direct_input_ = true;
      // The device is watched while the queue has room and the line is there (a queue made full waits for a
      // read, as with the service thread).
      if (!line_gone_ && in_.size() < in_size_) fd = fd_;
      all[count] = closed_event_;
      ++direct_waiters_;
    }
    short ready = 0;
    const DWORD r = fd >= 0 ? qz::WaitForMultipleObjectsOrDescriptorUntil(count + 1, all, fd, POLLIN, &ready, deadline)
                            : qz::WaitForMultipleObjectsUntil(count + 1, all, FALSE, deadline);
    const DWORD error = GetLastError();
    {
      std::lock_guard lock(mutex_);
      if (--direct_waiters_ == 0 && closing_) waiters_gone_.notify_all();
      if (fd >= 0 && r == WAIT_OBJECT_0 + count + 1) {
        // The line is ready: its bytes complete the read (its event set, which the next pass returns) and
        // raise EV_RXCHAR here, on the owner's thread.
        if (closing_) break;
        TakeInput(ready, &wake);
        ServeRead(Clock::now(), &wake);
        // A read left waiting for more keeps its interval on the service thread, which sees the bytes only now.
        if (read_ov_ && read_got_ > 0 && timeouts_.ReadIntervalTimeout && timeouts_.ReadIntervalTimeout != MAXDWORD)
          Wake();
        continue;
      }
    }
    if (r == WAIT_OBJECT_0 + count) break;  // the port closed
    if (r == WAIT_FAILED) SetLastError(error);
    return r;
  }
  // The port closes: a plain wait for what is left.
  return qz::WaitForMultipleObjectsUntil(count, handles, FALSE, deadline);
}

BOOL Port::SetState(const DCB& dcb) {
  speed_t speed = 0;
  bool found = false;
  for (const Speed& s : kSpeeds)
    if (s.baud == dcb.BaudRate) speed = s.code, found = true;
  if (!found || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(mutex_);
  if (Closed()) return FALSE;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return qz::SetLastErrorFromErrno(), FALSE;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | IXON | IXOFF);
  if (dcb.fParity && dcb.Parity != NOPARITY) t.c_iflag |= INPCK;
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  // Straight to the driver: the C library refuses a terminal that keeps its own byte size and parity (a
  // pseudo-terminal does), though everything else was set.
  if (ioctl(fd_, TCSETS, &t) != 0) return qz::SetLastErrorFromErrno(), FALSE;
  written_ = t;
  dcb_ = dcb;
  dcb_.DCBlength = sizeof(DCB);
  return TRUE;
}

// ---- the table of open ports -----------------------------------------------------------------------------
struct PortTable {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<Port>> ports;  // mutex
  uintptr_t next = 1;                                 // mutex
};

// Made on first use and never destroyed (see the top of the file).
PortTable& Ports() {
  static PortTable* const table = new PortTable;
  return *table;
}

BOOL ClosePort(HANDLE handle) {
  std::shared_ptr<Port> port;
  {
    PortTable& table = Ports();
    std::lock_guard lock(table.mutex);
    auto it = table.ports.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.ports.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    port = std::move(it->second);
    table.ports.erase(it);
  }
  port->Shutdown();
  return TRUE;
}

std::shared_ptr<Port> Find(HANDLE handle) {
  PortTable& table = Ports();
  std::lock_guard lock(table.mutex);
  auto it = table.ports.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.ports.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool IsComName(std::u16string_view name) {
  if (name.size() < 4 || !qz::EqualsIgnoringAsciiCase(name.substr(0, 3), u"COM")) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::atomic<qz::serial::DriverOpener> g_driver_opener{nullptr};

// The device path of a port name, or empty with the last error set.
std::string ResolvePort(std::u16string_view name) {
  if (name.substr(0, 4) == u"\\\\.\\") name.remove_prefix(4);
  if (!name.empty() && name[0] == u'/') return qz::ToUtf8(name);
  if (!IsComName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM") == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      WCHAR value_name[256];
      DWORD name_len = 256, type = 0;
      BYTE data[256];
      DWORD data_len = sizeof data;
      if (RegEnumValueW(key.Get(), i, value_name, &name_len, nullptr, &type, data, &data_len) != ERROR_SUCCESS)
        break;
      if (type != REG_SZ || data_len < 2) continue;
      std::u16string text(data_len / 2, u'\0');
      for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char16_t>(data[2 * k] | data[2 * k + 1] << 8);
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      if (qz::EqualsIgnoringAsciiCase(text, name)) return qz::ToUtf8(std::u16string_view(value_name, name_len));
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return {};
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                   HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view view(name);
  if (view.substr(0, 4) == u"\\\\.\\" && !IsComName(view.substr(4))) {
    const qz::serial::DriverOpener opener = g_driver_opener.load();
    if (!opener) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return opener(view.substr(4), access, share);
  }
  const std::string path = ResolvePort(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    qz::SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (!isatty(fd)) {
    close(fd);
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto port = std::make_shared<Port>(fd, path);
  if (!port->Start()) {
    const int err = errno;
    port->Shutdown();
    qz::SetLastErrorFromErrno(err ? err : EIO);
    return INVALID_HANDLE_VALUE;
  }
  static const bool installed = [] {
    qz::kernel::SetDeviceHandleCloser(kSerialDeviceKind, ClosePort);
    return true;
  }();
  (void)installed;
  PortTable& table = Ports();
  std::lock_guard lock(table.mutex);
  const uintptr_t value = (table.next++ << 4) | (kSerialDeviceKind << 2) | 1;
  table.ports.emplace(value, std::move(port));
  return reinterpret_cast<HANDLE>(value);
}

#define QZ_PORT_OR_FAIL(handle)     \
  auto port = Find(handle);         \
  if (!port) return FALSE

BOOL ReadFile(HANDLE handle, void* buffer, DWORD length, DWORD* read, LPOVERLAPPED overlapped) {
  QZ_PORT_OR_FAIL(handle);
  if (overlapped) return port->Read(buffer, length, read, overlapped);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BOOL ok = port->Read(buffer, length, read, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(handle, &ov, read, TRUE);
  CloseHandle(ov.hEvent);
  return ok;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD length, DWORD* written, LPOVERLAPPED overlapped) {
  QZ_PORT_OR_FAIL(handle);
  if (overlapped) return port->Write(buffer, length, written, overlapped);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BOOL ok = port->Write(buffer, length, written, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(handle, &ov, written, TRUE);
  CloseHandle(ov.hEvent);
  return ok;
}

BOOL WaitCommEvent(HANDLE handle, DWORD* events, LPOVERLAPPED overlapped) {
  QZ_PORT_OR_FAIL(handle);
  return port->WaitEvent(events, overlapped);
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED ov, DWORD* transferred, BOOL wait) {
  if (!ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::atomic_ref<ULONG_PTR> status(ov->Internal);
  if (status.load(std::memory_order_acquire) == STATUS_PENDING) {
    if (!wait || !ov->hEvent) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    while (status.load(std::memory_order_acquire) == STATUS_PENDING)
      if (WaitForSingleObject(ov->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
  }
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  const DWORD error = static_cast<DWORD>(status.load(std::memory_order_acquire));
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIo(HANDLE handle) {
  QZ_PORT_OR_FAIL(handle);
  port->Cancel();
  return TRUE;
}

BOOL SetupComm(HANDLE handle, DWORD in_queue, DWORD) {
  QZ_PORT_OR_FAIL(handle);
  port->SetQueues(in_queue);
  return TRUE;
}

BOOL GetCommState(HANDLE handle, LPDCB dcb) {
  QZ_PORT_OR_FAIL(handle);
  if (!dcb) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *dcb = port->GetState();
  return TRUE;
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
  QZ_PORT_OR_FAIL(handle);
  if (!dcb) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return port->SetState(*dcb);
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  QZ_PORT_OR_FAIL(handle);
  if (!timeouts) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *timeouts = port->GetTimeouts();
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  QZ_PORT_OR_FAIL(handle);
  if (!timeouts) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  port->SetTimeouts(*timeouts);
  return TRUE;
}

BOOL GetCommMask(HANDLE handle, DWORD* mask) {
  QZ_PORT_OR_FAIL(handle);
  if (!mask) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *mask = port->GetMask();
  return TRUE;
}

BOOL SetCommMask(HANDLE handle, DWORD mask) {
  QZ_PORT_OR_FAIL(handle);
  port->SetMask(mask);
  return TRUE;
}

BOOL ClearCommError(HANDLE handle, DWORD* errors, LPCOMSTAT stat) {
  QZ_PORT_OR_FAIL(handle);
  port->ClearErrors(errors, stat);
  return TRUE;
}

BOOL GetCommModemStatus(HANDLE handle, DWORD* modem_status) {
  QZ_PORT_OR_FAIL(handle);
  if (!modem_status) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *modem_status = port->Modem();
  return TRUE;
}

BOOL EscapeCommFunction(HANDLE handle, DWORD function) {
  QZ_PORT_OR_FAIL(handle);
  if (function < SETXOFF || function > CLRBREAK || function == 7) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  port->Escape(function);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  QZ_PORT_OR_FAIL(handle);
  return port->Flush();
}

namespace qz::serial {

void SetDriverOpener(DriverOpener opener) { g_driver_opener.store(opener); }

std::vector<uint8_t> LinesMessage(LinesKind kind, DWORD value) {
  return {static_cast<uint8_t>(kind), static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::string LinesSocketPath(const std::string& device_path) {
  std::string name = device_path.rfind("/dev/", 0) == 0 ? device_path.substr(5) : device_path;
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  std::replace(name.begin(), name.end(), '/', '-');
  return qz::StateDirectory() + "/serial/" + name + ".lines";
}

std::vector<DWORD> WriteLog(HANDLE handle) {
  auto port = Find(handle);
  return port ? port->WriteLog() : std::vector<DWORD>{};
}

DWORD WaitForMultipleObjectsOnPort(HANDLE handle, DWORD count, const HANDLE* handles, DWORD milliseconds) {
  const uint64_t deadline = milliseconds == INFINITE
                                ? qz::kNoDeadline
                                : qz::CurrentTimeSource().MonotonicNanos() + uint64_t{milliseconds} * 1000000ull;
  if (count == 0 || count >= MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto port = Find(handle);
  if (!port) return qz::WaitForMultipleObjectsUntil(count, handles, FALSE, deadline);
  return port->WaitServingInput(count, handles, deadline);
}

bool ReadOutstanding(HANDLE handle) {
  auto port = Find(handle);
  return port && port->ReadOutstanding();
}

}  // namespace qz::serial

bool qz::serial::LineSettings(HANDLE handle, termios* settings) {
  auto port = Find(handle);
  if (!port || !settings) return false;
  *settings = port->Written();
  return true;
}

HANDLE qz::serial::PortOfDevice(const std::string& device_path) {
  PortTable& table = Ports();
  std::lock_guard lock(table.mutex);
  for (const auto& [value, port] : table.ports)
    if (port->path() == device_path) return reinterpret_cast<HANDLE>(value);
  return INVALID_HANDLE_VALUE;
}
